// The serial axis transport on a pseudo-terminal at 9600 baud, against a simulated drive
// that paces the line as a real one (10 bits a byte, one byte at a time either way).
// Reports commands per second and the line-rate limit of the same exchange, (bytes sent +
// bytes received) x 10 bits at 9600 baud, so the transport's own cost shows as the gap.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "sim/serial.h"
#include "vqapi/serial_axis.h"

using namespace tunedeck;

namespace {

constexpr int kCom = 31;
constexpr double kBaud = 9600;

// args: command index, paced (1) or not (0)
const char* const kCommands[] = {"VER 2", "BW", "DUMP"};

void BM_SerialAxisCommand(benchmark::State& state) {
    const std::string cmd = kCommands[state.range(0)];
    sim::SerialDriveSim::Options opts;
    opts.paceLine = state.range(1) != 0;
    sim::SerialDriveSim drive(opts);
    drive.start();
    ::setenv(("TUNEDECK_COM" + std::to_string(kCom)).c_str(), drive.slavePath().c_str(), 1);
    vqapi::SerialAxisLine line;
    line.portName = "COM" + std::to_string(kCom);
    if (vqapi::SerialAxisOpen(line) != 0) {
        state.SkipWithError("cannot open the simulated drive's line");
        return;
    }
    std::vector<char> reply(10000);
    // One exchange outside the timing to learn its size on the line.
    vqapi::SerialAxisCommand(line, vqapi::kCommSerial, 0, cmd.c_str(), reply.data(), 10000);
    drive.clearTranscript();

    int64_t failures = 0;
    for (auto _ : state) {
        if (vqapi::SerialAxisCommand(line, vqapi::kCommSerial, 0, cmd.c_str(), reply.data(),
                                     10000) != 0)
            ++failures;
    }
    const double n = static_cast<double>(state.iterations());
    const double sent = static_cast<double>(cmd.size() + 1);
    const double received = static_cast<double>(drive.sent(0).size()) / n;
    const double limit = kBaud / 10.0 / (sent + received);
    state.SetItemsProcessed(state.iterations());
    state.counters["bytes_sent"] = sent;
    state.counters["bytes_received"] = received;
    state.counters["cmd_per_s"] = benchmark::Counter(n, benchmark::Counter::kIsRate);
    state.counters["line_limit_cmd_per_s"] = limit;
    state.counters["failures"] = static_cast<double>(failures);
    vqapi::SerialAxisClose(line);
    drive.stop();
}

} // namespace

BENCHMARK(BM_SerialAxisCommand)
    ->ArgNames({"cmd", "paced"})
    ->Args({0, 1})
    ->Args({1, 1})
    ->Args({2, 1})
    ->Args({0, 0})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

BENCHMARK_MAIN();
