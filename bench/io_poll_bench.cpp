// One Continuous poll pass of the I/O screen's drive I/O page on a serial drive at firmware
// 3.40 (IN, six ININV, O1, RELAY, REMOTE, ANIN, sys.din.1 and the enable state), over a line
// the simulated drive paces as a real one, at 9600 and 38400 baud. Reports the exchanges a
// pass makes and its time against the screen's 500 ms poll period.
#include <benchmark/benchmark.h>

#include "comm/globals.h"
#include "comm/td3_routines.h"
#include "context/screen_context.h"
#include "context/screen_registry.h"
#include "io/frmIO.h"
#include "kit/boundary.h"
#include "sim/serial.h"

#include <cstdlib>
#include <memory>

using namespace tunedeck;
using namespace tunedeck::configurator;

namespace {

struct IO : frmIO {
    using frmIO::frmIO;
    using frmIO::Form_Activate;
};

void BM_IOPollPass(benchmark::State& state) {
    const int baud = static_cast<int>(state.range(0));
    sim::SerialDriveSim::Options opts;
    opts.paceLine = true;
    opts.drives[0].drive.firmware = "3.4.0";
    sim::SerialDriveSim line(opts);
    line.start();
    ::setenv("TUNEDECK_COM1", line.slavePath().c_str(), 1);
    auto& g = globals();
    g.gCommMode = kOnLine;
    g.gControllerType = kSerialDrive;
    g.gDriveFamily = 3;
    g.gAmplifierType = 2;
    g.gFirmwareVersion = 340;
    g.gOpmode = 3;
    if (TD3Routines::OpenComPort(int16_t{1}, baud) != 0) {
        state.SkipWithError("cannot open the simulated drive's line");
        return;
    }
    ScreenRegistry registry;
    ScreenContext ctx(registry);
    {
        IO s(ctx);
        s.load();
        s.show();
        s.Form_Activate();
        s.poll().stop();
        s.pollPass();  // one pass outside the timing
        line.log()->clear();
        for (auto _ : state) s.pollPass();
        const double n = static_cast<double>(state.iterations());
        const double exchanges = static_cast<double>(line.log()->lines().size()) / n;
        state.counters["exchanges_per_pass"] = exchanges;
        state.counters["ms_per_pass"] =
            benchmark::Counter(n / 1000.0, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
        state.counters["share_of_500ms"] =
            benchmark::Counter(n / 2.0, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
        s.unload();
    }
    g.Comm1.setPortOpen(false);
    line.stop();
}

} // namespace

BENCHMARK(BM_IOPollPass)->ArgName("baud")->Arg(9600)->Arg(38400)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    kit::Application app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
