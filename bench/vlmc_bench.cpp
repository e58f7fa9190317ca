// Command round trips ("?VER": command, acknowledgement, reply text, prompt) against the
// simulated card: straight into the protocol core in this process, and through the driver
// process `vlmc` over its card socket (card inside the driver process, and card in the
// simulator tool's process). Each reports round trips per second and the latency
// median and 99th percentile (microseconds) as counters.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <thread>
#include <vector>

#include "platform/rpc.h"
#include "sim/card.h"
#include "vlmc/adapter.h"
#include "vlmc/driver.h"
#include "vlmc/vlmcdd.h"

extern char** environ;

using namespace tunedeck;
using namespace tunedeck::vlmc;
using namespace std::chrono_literals;

namespace {

std::vector<uint8_t> verCommand() {
    _VLMC_COMMAND c{};
    c.OutputSize = 100;
    std::strcpy(c.CommandString, "?VER");
    c.CommandSize = 5;
    std::vector<uint8_t> rec(sizeof c);
    std::memcpy(rec.data(), &c, sizeof c);
    return rec;
}

// Runs the loop, timing every round trip, and reports the latency figures.
template <typename F>
void timed(benchmark::State& state, F roundTrip) {
    std::vector<double> us;
    us.reserve(100000);
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        if (!roundTrip()) {
            state.SkipWithError("round trip failed");
            return;
        }
        us.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count());
    }
    if (us.empty()) return;
    std::sort(us.begin(), us.end());
    state.counters["median_us"] = us[us.size() / 2];
    state.counters["p99_us"] = us[std::min(us.size() - 1, us.size() * 99 / 100)];
    state.counters["trips_per_s"] = benchmark::Counter(static_cast<double>(us.size()), benchmark::Counter::kIsRate);
}

void BM_VlmcCommandInProcess(benchmark::State& state) {
    sim::card::SimCard sim;
    Adapter adapter(sim.window(), sim.interrupts());
    adapter.VqcStartDevice();
    sim.waitIdle();
    NTSTATUS s = 0;
    auto inst = adapter.VqcOpen(s);
    sim.waitIdle();
    const auto rec = verCommand();
    timed(state, [&] { return adapter.deviceControl(*inst, IOCTL_VLMC_EXECUTE_COMMAND, rec, 200).status == 0; });
    adapter.VqcClose(inst);
    adapter.VqcStopDevice();
}
BENCHMARK(BM_VlmcCommandInProcess)->UseRealTime()->MinTime(2.0);

pid_t spawnQuiet(std::vector<std::string> args) {
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    if (posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), environ) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&fa);
    return pid;
}

void stopChild(pid_t pid) {
    if (pid > 0) {
        ::kill(pid, SIGTERM);
        ::waitpid(pid, nullptr, 0);
    }
}

// `card` is the driver's --card: the simulated card inside the driver process
// ("simlocal:"), or a card process of its own ("sim:", started here first).
void roundTripsThroughDriver(benchmark::State& state, const std::string& card, pid_t cardPid) {
    char tmpl[] = "/tmp/vlmc-bench-XXXXXX";
    const std::string dir = ::mkdtemp(tmpl);
    const pid_t pid = spawnQuiet({VLMC_EXE, "--foreground", "--socket-dir", dir + "/vlmc", "--config",
                                  dir + "/registry.ini", "--card", card});

    rpc::Client client;
    const std::string sock = dir + "/vlmc/card0.sock";
    bool up = false;
    for (int i = 0; i < 500 && !up; ++i) {
        up = client.connect(sock, 1s) == rpc::Errc::Ok;
        if (!up) std::this_thread::sleep_for(10ms);
    }
    if (up) {
        const auto rec = verCommand();
        const auto body = driver::encodeRequest(200, rec.data(), rec.size());
        timed(state, [&] {
            auto r = client.call(IOCTL_VLMC_EXECUTE_COMMAND, body);
            return r.ok() && r.reply.status == 0;
        });
        client.close();
    } else {
        state.SkipWithError("vlmc did not start");
    }
    stopChild(pid);
    stopChild(cardPid);
    std::filesystem::remove_all(dir);
}

void BM_VlmcCommandThroughDriverProcess(benchmark::State& state) {
    roundTripsThroughDriver(state, "simlocal:bench", -1);
}
BENCHMARK(BM_VlmcCommandThroughDriverProcess)->UseRealTime()->MinTime(2.0);

#ifdef TUNEDECK_SIM_EXE
// The card in the simulator tool's process: driver and card meet only in the shared window.
void BM_VlmcCommandThroughDriverProcessToCardProcess(benchmark::State& state) {
    const std::string name = "bench" + std::to_string(::getpid());
    const pid_t card = spawnQuiet({TUNEDECK_SIM_EXE, "card", "--name", name});
    // The driver takes the card once its window exists.
    const std::string segment = "/dev/shm/tunedeck-card-" + name + "-" + std::to_string(::getuid());
    for (int i = 0; i < 500 && !std::filesystem::exists(segment); ++i) std::this_thread::sleep_for(10ms);
    std::this_thread::sleep_for(50ms);
    roundTripsThroughDriver(state, "sim:" + name, card);
}
BENCHMARK(BM_VlmcCommandThroughDriverProcessToCardProcess)->UseRealTime()->MinTime(2.0);
#endif

} // namespace

BENCHMARK_MAIN();
