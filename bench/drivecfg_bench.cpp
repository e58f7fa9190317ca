// The start-up wizard's serial backup against the simulated drive on a pseudo-terminal at
// 9600 baud: one DUMP request and its listing read line by line to the prompt. Reported: the
// time of one backup, the lines and bytes it moved, its round trips, and the time the line
// rate alone would need on a real cable (10 bits per character, the request echoed). A
// pseudo-terminal does not pace characters, so the gap to that limit is the protocol's own
// cost.
#include "comm/comm_library.h"
#include "comm/globals.h"
#include "comm/td3_routines.h"
#include "comm/vqapi.h"
#include "motor/drive/backup.h"
#include "sim/serial.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>
#include <string>

using namespace tunedeck;
using namespace tunedeck::configurator;

namespace {

constexpr int kCom = 8;
constexpr int kBaud = 9600;

int32_t serialProductType(VQHANDLE) { return VQ_PRODUCT_DRIVE; }

void BM_WizardSerialBackup(benchmark::State& state) {
    VqApi api;
    api.VQGetDeviceProductType = &serialProductType;
    ScopedVqApi scoped(api);
    sim::SerialDriveSim drive;
    drive.start();
    ::setenv(("TUNEDECK_COM" + std::to_string(kCom)).c_str(), drive.slavePath().c_str(), 1);
    resetGlobals();
    globals().gCurrentDevice = 1;
    TD3Routines::OpenComPort(int16_t{kCom}, kBaud);

    std::string text;
    int lines = 0;
    int64_t failures = 0;
    for (auto _ : state) {
        failures += drivecfg::ReadSerialDump(text, {}, &lines) != drivecfg::DumpResult::Complete;
        benchmark::DoNotOptimize(text);
    }
    // On the line: the flush's CR, "DUMP" CR, its echo with CR LF, the listing (as received,
    // CR LF per line) and the prompt.
    const double chars = 1 + 5 + 6 + static_cast<double>(text.size()) + 3;
    state.counters["lines"] = lines;
    state.counters["bytes"] = static_cast<double>(text.size());
    state.counters["round_trips"] = 1;
    state.counters["line_rate_limit_s"] = chars * 10.0 / kBaud;
    state.counters["failures"] = static_cast<double>(failures);
    resetGlobals();
    drive.stop();
}
BENCHMARK(BM_WizardSerialBackup)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
