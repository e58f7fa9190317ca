// The command generator on a serial drive at 9600 baud, over a line the simulated drive
// paces as a real one: the preset page's refresh (MAPOS, MASPEED, sixteen distance and speed
// pairs and the three input modes: 37 reads) and one poll pass on each page. Reports the
// exchanges and the characters each makes (command and echo, reply and prompt), and the
// line-rate bound those characters set at 10 bits a character.
#include <benchmark/benchmark.h>

#include "comm/globals.h"
#include "comm/td3_routines.h"
#include "context/screen_context.h"
#include "context/screen_registry.h"
#include "kit/boundary.h"
#include "motion/frmCmdGen.h"
#include "sim/serial.h"

#include <cstdlib>
#include <memory>

using namespace tunedeck;
using namespace tunedeck::configurator;

namespace {

constexpr int kBaud = 9600;

struct CmdGen : frmCmdGen {
    using frmCmdGen::frmCmdGen;
    using frmCmdGen::Form_Activate;
};

struct Bench {
    sim::SerialDriveSim line;
    ScreenRegistry registry;
    std::unique_ptr<ScreenContext> ctx;
    std::unique_ptr<CmdGen> s;

    static sim::SerialDriveSim::Options options() {
        sim::SerialDriveSim::Options o;
        o.paceLine = true;
        o.drives[0].drive.firmware = "3.5.0";
        return o;
    }
    Bench() : line(options()) {
        line.drive(0).preset("OPMODE", "8");
        line.start();
        ::setenv("TUNEDECK_COM1", line.slavePath().c_str(), 1);
        auto& g = globals();
        g.gCommMode = kOnLine;
        g.gControllerType = kSerialDrive;
        g.gDriveFamily = 3;
        g.gAmplifierType = 2;
        g.gFirmwareVersion = 350;
    }
    bool open(int page) {
        if (TD3Routines::OpenComPort(int16_t{1}, kBaud) != 0) return false;
        ctx = std::make_unique<ScreenContext>(registry);
        s = std::make_unique<CmdGen>(*ctx);
        s->load();
        s->presetPage(page);
        s->show();
        s->Form_Activate();
        s->poll().stop();
        line.log()->clear();
        return true;
    }
    ~Bench() {
        if (s) s->unload();
        s.reset();
        globals().Comm1.setPortOpen(false);
        line.stop();
    }
    // Characters on the line for the commands logged: each command and its echo with CR,
    // and an estimate of the reply with CR LF and the prompt (8 characters).
    double characters() {
        double n = 0;
        for (const auto& l : line.log()->lines()) n += 2.0 * (l.size() + 1) + 8 + 3;
        return n;
    }
};

void report(benchmark::State& state, Bench& b) {
    const double n = static_cast<double>(state.iterations());
    state.counters["exchanges"] = static_cast<double>(b.line.log()->lines().size()) / n;
    const double chars = b.characters() / n;
    state.counters["line_bound_ms"] = chars * 10.0 / kBaud * 1000.0;
    state.counters["ms"] = benchmark::Counter(n / 1000.0, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_PresetPageRefresh(benchmark::State& state) {
    Bench b;
    if (!b.open(frmCmdGen::kPreset)) {
        state.SkipWithError("cannot open the simulated drive's line");
        return;
    }
    for (auto _ : state) {
        int page = frmCmdGen::kPreset, unused = 0;
        b.s->tbpCmdGen_TabPageActivate(page, unused);
    }
    report(state, b);
}

void BM_PollPass(benchmark::State& state) {
    Bench b;
    if (!b.open(static_cast<int>(state.range(0)))) {
        state.SkipWithError("cannot open the simulated drive's line");
        return;
    }
    for (auto _ : state) b.s->pollPass();
    report(state, b);
}

} // namespace

BENCHMARK(BM_PresetPageRefresh)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_PollPass)->ArgName("page")->Arg(0)->Arg(1)->Arg(2)->Arg(5)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(6);

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    kit::Application app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
