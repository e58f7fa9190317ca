// The serial drive protocol against the simulated drive on a pseudo-terminal: drive writes
// (SendCommand) and reads (GetValue) per second at 9600 and 38400 baud, next to the limit the
// line rate would set on a real cable (10 bits per character, every character echoed). A
// pseudo-terminal does not pace characters, so what is measured is the protocol's own cost:
// one echo turnaround per character.
#include "comm/comm_library.h"
#include "comm/globals.h"
#include "comm/td3_routines.h"
#include "comm/vqapi.h"
#include "sim/serial.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>
#include <string>

using namespace tunedeck;
using namespace tunedeck::configurator;

namespace {

constexpr int kCom = 7;

// The serial road needs no device API; this binding answers "serial drive" for every axis.
int32_t serialProductType(VQHANDLE) { return VQ_PRODUCT_DRIVE; }

struct Line {
    VqApi api;
    std::unique_ptr<ScopedVqApi> scoped;
    std::unique_ptr<sim::SerialDriveSim> drive;

    explicit Line(int baud) {
        api.VQGetDeviceProductType = &serialProductType;
        scoped = std::make_unique<ScopedVqApi>(api);
        drive = std::make_unique<sim::SerialDriveSim>();
        drive->start();
        ::setenv(("TUNEDECK_COM" + std::to_string(kCom)).c_str(), drive->slavePath().c_str(), 1);
        resetGlobals();
        globals().gCurrentDevice = 1;
        TD3Routines::OpenComPort(int16_t{kCom}, baud);
    }
    ~Line() {
        resetGlobals();
        drive->stop();
    }
};

// Characters on the line for one exchange: the command and its CR, the echo (text, CR, LF),
// the answer line with CR LF, and the prompt "-->".
double lineRateLimit(int baud, size_t command, size_t answer) {
    size_t chars = (command + 1) + (command + 2) + (answer ? answer + 2 : 0) + 3;
    return baud / 10.0 / static_cast<double>(chars);
}

void BM_SendCommand(benchmark::State& state) {
    const int baud = static_cast<int>(state.range(0));
    Line line(baud);
    const std::string text = "MIPEAK=1500";
    int64_t failures = 0;
    for (auto _ : state) {
        std::string cmd = text;
        int16_t err = 0;
        CommLibrary::SendCommand(cmd, err, 0);
        failures += err != 0;
    }
    state.counters["commands_per_s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["line_rate_limit_per_s"] = lineRateLimit(baud, text.size(), 0);
    state.counters["failures"] = static_cast<double>(failures);
}

void BM_GetValue(benchmark::State& state) {
    const int baud = static_cast<int>(state.range(0));
    Line line(baud);
    std::string value;
    int64_t failures = 0;
    for (auto _ : state) {
        int16_t err = 0;
        CommLibrary::GetValue("MIPEAK", value, err, 0);
        failures += err != 0;
    }
    state.counters["reads_per_s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["line_rate_limit_per_s"] = lineRateLimit(baud, 6, value.size());
    state.counters["failures"] = static_cast<double>(failures);
}

} // namespace

BENCHMARK(BM_SendCommand)->Arg(9600)->Arg(38400)->UseRealTime()->MinTime(1.0);
BENCHMARK(BM_GetValue)->Arg(9600)->Arg(38400)->UseRealTime()->MinTime(1.0);

BENCHMARK_MAIN();
