// The longest stall of the configurator's event loop (the time between two ticks of a 1 ms
// timer: nothing painted, no timer ran) while the main window polls a serial drive on a
// line paced as a real one at 9600 baud, and while a SERCOS procedure runs for a couple of
// seconds behind a controller that takes 5 ms a command. Each case runs with the program's
// idle hook (communication waits through the kit's waitWithoutInput) and without it (the
// waits blocking the thread, as before the hook). Goal: no stall longer than 50 ms.
#include <benchmark/benchmark.h>

#include "app/main_window.h"
#include "app/shell_screens.h"
#include "app/tool_screens.h"
#include "comm/globals.h"
#include "comm/td3_routines.h"
#include "comm/vqapi.h"
#include "context/waits.h"
#include "controller_sim.h"
#include "kit/boundary.h"
#include "sim/serial.h"

#include <QElapsedTimer>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <thread>

using namespace tunedeck;
using namespace tunedeck::configurator;

namespace {

// Ticks every millisecond while it lives; the longest gap between ticks (and from the start
// of a measure to the first tick, and from the last to its end) is the stall.
class StallMeter {
public:
    StallMeter() {
        timer_.setInterval(1);
        timer_.setTimerType(Qt::PreciseTimer);
        QObject::connect(&timer_, &QTimer::timeout, [this] { tick(); });
        timer_.start();
        clock_.start();
    }
    void begin() {
        last_ = clock_.nsecsElapsed();
        longest_ = 0;
    }
    double endMs() {
        tick();
        return static_cast<double>(longest_) / 1e6;
    }

private:
    void tick() {
        const qint64 now = clock_.nsecsElapsed();
        longest_ = std::max(longest_, now - last_);
        last_ = now;
    }
    QTimer timer_;
    QElapsedTimer clock_;
    qint64 last_ = 0;
    qint64 longest_ = 0;
};

void withHook(bool on) {
    if (on)
        installIdleHook();
    else
        removeIdleHook();
}

// args: idle hook (1) or not (0)
void BM_MainWindowPollOnPacedLine(benchmark::State& state) {
    resetGlobals();
    sim::SerialDriveSim::Options o;
    o.drives.clear();
    sim::SerialDriveSetup s;
    s.drive.address = 0;
    s.drive.family = 3;
    o.drives.push_back(s);
    o.paceLine = true;
    sim::SerialDriveSim line(o);
    line.start();
    ::setenv("TUNEDECK_COM1", line.slavePath().c_str(), 1);
    auto& g = globals();
    if (TD3Routines::OpenComPort(1, 9600) != 0) {
        state.SkipWithError("cannot open the simulated drive's line");
        return;
    }
    g.gControllerType = kSerialDrive;
    g.gDriveFamily = 3;
    g.gCommMode = kOnLine;
    ScreenContext context(toolScreens());
    WireStartupPlaceholders(context.shell);
    frmTuneDeck3 w(context);
    w.endProgram = [](int) {};
    withHook(state.range(0) != 0);
    StallMeter meter;
    double worst = 0;
    for (auto _ : state) {
        meter.begin();
        w.poll().pollOnce();
        worst = std::max(worst, meter.endMs());
    }
    removeIdleHook();
    state.counters["longest_stall_ms"] = worst;
    g.Comm1.setPortOpen(false);
    line.stop();
    resetGlobals();
}
BENCHMARK(BM_MainWindowPollOnPacedLine)->Arg(0)->Arg(1)->ArgName("idle_hook")->Iterations(20)->Unit(benchmark::kMillisecond);

// The controller's exports, each command taking 5 ms of real time as on a network.
test::ControllerSim* gSim = nullptr;
VqApi gInner;
VQApiErrorCode slowCmd(VQHANDLE d, const char* cmd) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return gInner.VQExecuteCmd(d, cmd);
}
VQApiErrorCode slowCmdResponse(VQHANDLE d, const char* cmd, char* reply, int32_t length) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return gInner.VQExecuteCmdResponse(d, cmd, reply, length);
}

// args: idle hook (1) or not (0)
void BM_ProcedureWait(benchmark::State& state) {
    resetGlobals();
    test::ControllerSim sim;
    gSim = &sim;
    gInner = sim.api();
    VqApi slow = sim.api();
    slow.VQExecuteCmd = &slowCmd;
    slow.VQExecuteCmdResponse = &slowCmdResponse;
    ScopedVqApi scoped(slow);
    auto& g = globals();
    g.gCurrentDevice = test::ControllerSim::kAxis;
    g.gControllerType = kSercosDrive;
    g.gCommMode = kOnLine;
    withHook(state.range(0) != 0);
    StallMeter meter;
    double worst = 0;
    for (auto _ : state) {
        sim.procedures[264] = {30, false};  // about 3 s: 30 polls, each 5 ms and a 100 ms pause
        meter.begin();
        int16_t err = 0;
        TD3Routines::ExecuteSercosProcedure(264, "SAVE", err, 0);
        worst = std::max(worst, meter.endMs());
    }
    removeIdleHook();
    state.counters["longest_stall_ms"] = worst;
    gSim = nullptr;
    resetGlobals();
}
BENCHMARK(BM_ProcedureWait)->Arg(0)->Arg(1)->ArgName("idle_hook")->Iterations(2)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    char tmpl[] = "/tmp/gui-stall-bench-XXXXXX";
    if (const char* home = ::mkdtemp(tmpl)) ::setenv("TUNEDECK_HOME", home, 1);
    kit::Application app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
