// A poll pass of the feedback screen's encoder page (PRD, PFB, HALLS and the initialisation
// status; every third pass also the enable state) on a serial drive whose line is paced as a
// real one, at 9600 and 38400 baud. Reports the time of a pass and the exchanges it made,
// against the screen's poll period of 500 ms.
#include <benchmark/benchmark.h>

#include "comm/globals.h"
#include "comm/td3_routines.h"
#include "context/screen_context.h"
#include "context/screen_registry.h"
#include "feedback/feedback_rules.h"
#include "feedback/frmFeedback.h"
#include "kit/boundary.h"
#include "sim/serial.h"

#include <cstdlib>

using namespace tunedeck;
using namespace tunedeck::configurator;

namespace {

void BM_FeedbackEncoderPollPass(benchmark::State& state) {
    const int baud = static_cast<int>(state.range(0));
    auto& g = globals();
    resetGlobals();
    sim::SerialDriveSim::Options o;
    o.paceLine = true;
    o.drives[0].drive.family = 3;
    sim::SerialDriveSim line(o);
    line.start();
    ::setenv("TUNEDECK_COM1", line.slavePath().c_str(), 1);
    if (TD3Routines::OpenComPort(1, baud) != 0) {
        state.SkipWithError("cannot open the simulated drive's line");
        return;
    }
    g.gMfbdirTable = ::tunedeck::feedback::kMfbdirTable;
    g.gControllerType = kSerialDrive;
    g.gCommMode = kOnLine;
    g.gDriveFamily = 3;
    g.gAmplifierType = 2;
    g.gFirmwareVersion = 350;
    g.gFeedbackType = 1;
    ScreenRegistry registry;
    ScreenContext ctx(registry);
    frmFeedback screen(ctx);
    screen.load();
    screen.tbpFeedback->setActivePage(frmFeedback::kEncoder);
    screen.tbpEnc->setActivePage(frmFeedback::kEncInit);
    screen.mReadEncoderOffset = 0;
    line.log()->clear();
    for (auto _ : state) screen.pollPass();
    const double n = static_cast<double>(state.iterations());
    state.counters["exchanges_per_pass"] = static_cast<double>(line.log()->lines().size()) / n;
    state.counters["poll_period_ms"] = 500;
    g.Comm1.setPortOpen(false);
    line.stop();
}
BENCHMARK(BM_FeedbackEncoderPollPass)->Arg(9600)->Arg(38400)->ArgName("baud")->Iterations(9)
    ->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    char tmpl[] = "/tmp/feedback-bench-XXXXXX";
    if (const char* home = ::mkdtemp(tmpl)) ::setenv("TUNEDECK_HOME", home, 1);
    kit::Application app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
