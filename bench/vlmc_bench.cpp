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
#include <condition_variable>
#include <functional>
#include <mutex>
#include <cstddef>
#include <cstring>
#include <filesystem>
#include <thread>
#include <vector>

#include "platform/kernel.h"
#include "platform/registry.h"
#include "platform/rpc.h"
#include "side_by_side.h"
#include "sim/card.h"
#include "vlmc/adapter.h"
#include "vlmc/driver.h"
#include "vlmc/vlmcdd.h"
#include "vlmc/wdm.h"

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

// The clock the driver process gives the protocol core: a wait of a few microseconds (the
// mailbox handshake's polls) stalls as a kernel driver's stall does, instead of giving up
// the thread for far longer; the in-process road is compared on the same footing.
class StallClock final : public clock::Clock {
public:
    clock::TimePoint now() override { return std::chrono::steady_clock::now(); }
    void sleepFor(clock::Duration d) override {
        if (d < std::chrono::microseconds(50)) {
            const auto end = std::chrono::steady_clock::now() + d;
            while (std::chrono::steady_clock::now() < end) {
            }
            return;
        }
        clock::system().sleepFor(d);
    }
    bool waitUntil(std::condition_variable& cv, std::unique_lock<std::mutex>& lock, clock::TimePoint deadline,
                   const std::function<bool()>& pred) override {
        return clock::system().waitUntil(cv, lock, deadline, pred);
    }
};

// The protocol core in this process, with its own simulated card.
struct InProcessCard {
    StallClock stall;
    sim::card::SimCard sim;
    Adapter adapter{sim.window(), sim.interrupts(), AdapterConfig{}, stall};
    std::shared_ptr<OpenInstance> inst;
    std::vector<uint8_t> rec = verCommand();
    InProcessCard() {
        adapter.VqcStartDevice();
        sim.waitIdle();
        NTSTATUS s = 0;
        inst = adapter.VqcOpen(s);
        sim.waitIdle();
    }
    ~InProcessCard() {
        adapter.VqcClose(inst);
        adapter.VqcStopDevice();
    }
    bool trip() { return adapter.deviceControl(*inst, IOCTL_VLMC_EXECUTE_COMMAND, rec, 200).status == 0; }
};

void BM_VlmcCommandInProcess(benchmark::State& state) {
    InProcessCard card;
    timed(state, [&] { return card.trip(); });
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

// The driver process with one card, and a handle of it. `card` is the driver's --card:
// the simulated card inside the driver process ("simlocal:"), or a card process of its
// own ("sim:", started by the caller, whose pid is handed over to be stopped).
struct DriverRig {
    std::string dir;
    pid_t pid = -1, cardPid = -1;
    rpc::Client client;
    bool up = false;
    std::vector<uint8_t> body;
    DriverRig(const std::string& card, pid_t cardProcess) : cardPid(cardProcess) {
        char tmpl[] = "/tmp/vlmc-bench-XXXXXX";
        dir = ::mkdtemp(tmpl);
        pid = spawnQuiet({VLMC_EXE, "--foreground", "--socket-dir", dir + "/vlmc", "--config",
                          dir + "/registry.ini", "--card", card});
        const std::string sock = dir + "/vlmc/card0.sock";
        for (int i = 0; i < 500 && !up; ++i) {
            up = client.connect(sock, 1s) == rpc::Errc::Ok;
            if (!up) std::this_thread::sleep_for(10ms);
        }
        const auto rec = verCommand();
        body = driver::encodeRequest(200, rec.data(), rec.size());
    }
    ~DriverRig() {
        client.close();
        stopChild(pid);
        stopChild(cardPid);
        std::filesystem::remove_all(dir);
    }
    // One command; the driver's status and the card's error code (0: the card answered).
    bool trip(uint32_t* cardError = nullptr) {
        auto r = client.call(IOCTL_VLMC_EXECUTE_COMMAND, body);
        if (!r.ok() || r.reply.status != 0) return false;
        if (cardError) {
            _VLMC_REPLY head{};
            std::memcpy(&head, r.reply.payload.data(),
                        std::min(r.reply.payload.size(), offsetof(_VLMC_REPLY, OutputString)));
            *cardError = head.VQErrorCode;
        }
        return true;
    }
};

void BM_VlmcCommandThroughDriverProcess(benchmark::State& state) {
    DriverRig rig("simlocal:bench", -1);
    if (!rig.up) return state.SkipWithError("vlmc did not start");
    timed(state, [&] { return rig.trip(); });
}
BENCHMARK(BM_VlmcCommandThroughDriverProcess)->UseRealTime()->MinTime(2.0);

// The goal figure: the card road through the driver process against the protocol core in
// this process, alternately in one run ("ratio" = median driver / median in-process; the
// goal is at most 1.5).
void BM_VlmcCommandThroughDriverVsInProcess(benchmark::State& state) {
    DriverRig rig("simlocal:bench", -1);
    if (!rig.up) return state.SkipWithError("vlmc did not start");
    InProcessCard card;
    tunedeck::bench::sideBySide(
        state, "driver", [&] { return rig.trip(); }, "inprocess", [&] { return card.trip(); });
}
BENCHMARK(BM_VlmcCommandThroughDriverVsInProcess)->UseRealTime()->MinTime(3.0);

// The driver's own stack in this process: the kernel layer, the driver's dispatch and the
// simulated card on a shared window with doorbells, as the driver process runs them; only
// the process boundary (the card socket) is left out.
struct InProcessStack {
    std::string dir, segment;
    std::shared_ptr<kernel::SharedCard> window;
    std::unique_ptr<sim::card::SimCard> sim;
    std::unique_ptr<kernel::DeviceManager> mgr;
    std::shared_ptr<kernel::FileHandle> h;
    std::vector<uint8_t> rec = verCommand();
    InProcessStack() {
        char tmpl[] = "/tmp/vlmc-bench-stack-XXXXXX";
        dir = ::mkdtemp(tmpl);
        kernel::setTraceSink([](const std::string&) {});
        wdm::setParameterStore(std::make_shared<registry::Registry>(dir + "/registry.ini"));
        segment = "bstk" + std::to_string(::getpid());
        uint32_t status = 0;
        window = sim::card::createSharedWindow(segment, 2048, &status);
        if (!window) return;
        sim::card::Config cfg;
        cfg.heartbeatPeriod = 100ms;
        sim = std::make_unique<sim::card::SimCard>(window, cfg);
        mgr = std::make_unique<kernel::DeviceManager>();
        if (mgr->loadDriver("vlmc", wdm::DriverEntry) != kernel::STATUS_SUCCESS) return;
        kernel::CardDescription d;
        d.name = "stack";
        d.busType = BUS_ISA;
        d.irq = 5;
        d.memoryBase = 0x10000000ull;
        d.memoryLength = window->windowSize();
        d.hardware.window = "shm:" + segment;
        d.hardware.interrupt = "doorbell";
        if (mgr->addCard(d) != kernel::STATUS_SUCCESS) return;
        kernel::NTSTATUS st = 0;
        if (kernel::DeviceObject* top = mgr->topDevice("stack")) h = kernel::FileHandle::open(*top, &st);
        sim->waitIdle(500ms);
    }
    ~InProcessStack() {
        h.reset();
        mgr.reset();
        sim.reset();
        window.reset();
        kernel::SharedCard::unlink(segment);
        wdm::setParameterStore(nullptr);
        kernel::setTraceSink(nullptr);
        std::filesystem::remove_all(dir);
    }
    bool trip() { return h && h->deviceIoControl(IOCTL_VLMC_EXECUTE_COMMAND, rec, 200) == 0; }
};

// The same goal figure against the driver's stack in this process: the cost of the
// process boundary alone.
void BM_VlmcCommandThroughDriverVsInProcessStack(benchmark::State& state) {
    DriverRig rig("simlocal:bench", -1);
    if (!rig.up) return state.SkipWithError("vlmc did not start");
    InProcessStack stack;
    if (!stack.trip()) return state.SkipWithError("in-process stack did not answer");
    tunedeck::bench::sideBySide(
        state, "driver", [&] { return rig.trip(); }, "stack", [&] { return stack.trip(); });
}
BENCHMARK(BM_VlmcCommandThroughDriverVsInProcessStack)->UseRealTime()->MinTime(3.0);

#ifdef TUNEDECK_SIM_EXE
// A card process, started, with its window in place for the driver to take.
pid_t startCardProcess(const std::string& name) {
    const pid_t card = spawnQuiet({TUNEDECK_SIM_EXE, "card", "--name", name});
    const std::string segment = "/dev/shm/tunedeck-card-" + name + "-" + std::to_string(::getuid());
    for (int i = 0; i < 500 && !std::filesystem::exists(segment); ++i) std::this_thread::sleep_for(10ms);
    std::this_thread::sleep_for(50ms);
    return card;
}

// The card in the simulator tool's process: driver and card meet only in the shared window.
void BM_VlmcCommandThroughDriverProcessToCardProcess(benchmark::State& state) {
    const std::string name = "bench" + std::to_string(::getpid());
    DriverRig rig("sim:" + name, startCardProcess(name));
    if (!rig.up) return state.SkipWithError("vlmc did not start");
    timed(state, [&] { return rig.trip(); });
}
BENCHMARK(BM_VlmcCommandThroughDriverProcessToCardProcess)->UseRealTime()->MinTime(2.0);

// A command while the card is away (its process killed, the driver still holding its
// window): how long the driver takes to give up on the card's mailbox. Reported in ms.
void BM_VlmcCommandWhileTheCardIsAway(benchmark::State& state) {
    const std::string name = "away" + std::to_string(::getpid());
    const pid_t card = startCardProcess(name);
    DriverRig rig("sim:" + name, card);
    if (!rig.up) return state.SkipWithError("vlmc did not start");
    if (!rig.trip()) return state.SkipWithError("the card did not answer before it went away");
    ::kill(card, SIGKILL);
    ::waitpid(card, nullptr, 0);
    rig.cardPid = -1;
    std::vector<double> ms;
    for (auto _ : state) {
        uint32_t cardError = 0;
        const auto t0 = std::chrono::steady_clock::now();
        if (!rig.trip(&cardError) && !rig.client.connected()) return state.SkipWithError("driver gone");
        ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
        if (cardError == 0) return state.SkipWithError("a card that is away answered");
    }
    std::sort(ms.begin(), ms.end());
    state.counters["median_ms"] = ms[ms.size() / 2];
    state.counters["max_ms"] = ms.back();
}
BENCHMARK(BM_VlmcCommandWhileTheCardIsAway)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(6);
#endif

} // namespace

BENCHMARK_MAIN();
