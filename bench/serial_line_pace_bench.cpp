// The program's share of a serial line's time, the line paced as a real one at 9600 baud
// (10 bits a character, about 1.042 ms, one character at a time either way) by the
// simulated drive. For each case: the characters that crossed the line (counted by the
// simulator) times the character time, over the wall time from the first action to the
// last character. 100 % is a line that never waits for the program; the goal is 95 %.
//
// Cases, all on the program's real screens through the main window's screen registry, as
// the menus open them (offscreen platform, the program's idle hook installed):
//   BM_OpenScreen/<screen>   from the opening until the screen stands idle in its own
//                            loop with the line quiet (its first poll pass included when
//                            it runs then); the screen is closed again, untimed
//   BM_MotorDatabaseSend     the motor screen's Send of a database motor (the sample
//                            family's encoder motor), the save offer answered No
//   BM_CmdGenPresetPage      the command generator's preset page picked on its tab
//   BM_IOPollPass            one poll pass of the I/O screen as the menu opens it
//   BM_PromptHost            the measure's ceiling: a bare host answering each echo at once
// Counters: line_share (the share, 0..1), on_line (the share from the first character's start
// to the last's end, as a relay on the line would measure it: the window's construction before
// its first command left out), chars (per case run), ms (per case run), boxes
// (message boxes the runs raised: a time-out, an echo mismatch; each is also printed once).
#include <benchmark/benchmark.h>

#include "paced_serial_road.h"

#include "app/main_window.h"
#include "app/real_screens.h"
#include "app/shell_screens.h"
#include "app/tool_screens.h"
#include "comm/globals.h"
#include "comm/td3_routines.h"
#include "context/screen_ids.h"
#include "context/waits.h"
#include "kit/boundary.h"
#include "kit/screen.h"
#include "kit/tabcontrol.h"
#include "kit/winmsgpump.h"
#include "motion/frmCmdGen.h"
#include "motor/frmMotrCfg3.h"
#include "platform/dialogs.h"
#include "sim/serial.h"

#include <QApplication>
#include <QThread>
#include <QTimer>

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <thread>

using namespace tunedeck;
using namespace tunedeck::configurator;
using Steady = std::chrono::steady_clock;

namespace {

constexpr int kBaud = 9600;
constexpr double kCharSeconds = 10.0 / kBaud;

int loopLevel() { return QThread::currentThread()->loopLevel(); }

// The program on a serial drive, as after start-up and detection.
struct Road : bench::PacedSerialRoad {
    std::set<std::string> boxesShown;

    Road() : PacedSerialRoad(kBaud) {}

    sim::SerialDriveSim::LineCount count() const { return line->lineCount(); }
    static uint64_t chars(const sim::SerialDriveSim::LineCount& c) { return c.fromHost + c.toHost; }

    // Runs events until no character has crossed the line for `quiet`, at most `bound`.
    void settle(std::chrono::milliseconds quiet = std::chrono::milliseconds(100),
                std::chrono::milliseconds bound = std::chrono::seconds(10)) {
        const auto end = Steady::now() + bound;
        uint64_t seen = chars(count());
        auto since = Steady::now();
        while (Steady::now() < end) {
            QCoreApplication::processEvents(QEventLoop::AllEvents);
            std::this_thread::sleep_for(std::chrono::milliseconds(2));  // not a spin on a shared machine
            const uint64_t now = chars(count());
            if (now != seen) {
                seen = now;
                since = Steady::now();
            } else if (Steady::now() - since >= quiet) {
                return;
            }
        }
    }

    // Message boxes raised since `before`, each new text printed once.
    int boxesSince(size_t before) {
        const auto shown = boxes->requestsOf<dialogs::MessageBoxRequest>();
        for (size_t i = before; i < shown.size(); ++i)
            if (boxesShown.insert(shown[i].title + ": " + shown[i].text).second)
                std::fprintf(stderr, "  box \"%s\": %s\n", shown[i].title.c_str(), shown[i].text.c_str());
        return static_cast<int>(shown.size() - before);
    }
    size_t boxCount() const { return boxes->requestsOf<dialogs::MessageBoxRequest>().size(); }
};

std::unique_ptr<Road> gRoad;
Road& road() {
    if (!gRoad) gRoad = std::make_unique<Road>();
    return *gRoad;
}

// One measured stretch of line use.
struct Stretch {
    double chars = 0;
    double seconds = 0;
    double fromFirst = 0;  // seconds from the first character's start to the last's end
};

// Line use from `t0` (counts `c0`) to the last character that crossed since.
Stretch since(const sim::SerialDriveSim::LineCount& c0, Steady::time_point t0,
              Steady::time_point fallbackEnd) {
    const auto c1 = road().count();
    Stretch s;
    s.chars = static_cast<double>(Road::chars(c1) - Road::chars(c0));
    const auto end = s.chars > 0 ? c1.last : fallbackEnd;
    s.seconds = std::chrono::duration<double>(end - t0).count();
    if (s.chars > 0 && c1.first.time_since_epoch().count() != 0)
        s.fromFirst = std::chrono::duration<double>(end - c1.first).count() + kCharSeconds;
    return s;
}

// Opens `screen` with `page` through the main window's registry, as its menu does, and
// measures the opening: until the screen stands idle in its own event loop (no wait, no
// child above it) and the line has been quiet for 60 ms, or it has polled for 5 s. Then
// runs `whileOpen` on it from its own loop (for measures of their own) and closes it.
Stretch openScreen(ScreenId screen, int16_t page, const std::function<void(kit::Screen&)>& whileOpen = {}) {
    Road& r = road();
    r.settle();
    // The screen opens from the event loop, as from a click: the outer loop below, then the
    // screen's own.
    const int level = loopLevel() + 2;
    Stretch result;
    bool measured = false;
    Steady::time_point firstIdle{}, lastChange{};
    uint64_t seen = 0;
    r.line->markStretch();
    const auto c0 = r.count();
    const auto t0 = Steady::now();
    QTimer probe;
    probe.setTimerType(Qt::PreciseTimer);
    probe.setInterval(1);
    QObject::connect(&probe, &QTimer::timeout, &probe, [&] {
        if (measured) return;
        const auto now = Steady::now();
        if (now - t0 > std::chrono::seconds(120)) {
            measured = true;
            std::fprintf(stderr, "  %s: no idle screen after 120 s\n", screen.name);
            if (QWidget* m = QApplication::activeModalWidget()) m->close();
            return;
        }
        auto* s = dynamic_cast<kit::Screen*>(QApplication::activeModalWidget());
        if (loopLevel() != level || !s || !s->isVisible() || s->objectName() != screen.qname()) return;
        const uint64_t chars = Road::chars(r.count());
        if (firstIdle == Steady::time_point{}) {
            firstIdle = now;
            lastChange = now;
            seen = chars;
        }
        if (chars != seen) {
            seen = chars;
            lastChange = now;
        }
        if (now - lastChange < std::chrono::milliseconds(60) && now - firstIdle < std::chrono::seconds(5)) return;
        measured = true;
        result = since(c0, t0, firstIdle);
        probe.stop();
        if (whileOpen) whileOpen(*s);
        if (!s->unload()) s->close();
    });
    probe.start();
    QEventLoop click;
    QTimer::singleShot(0, &click, [&] {
        r.window->openScreen(screen, page);
        click.quit();
    });
    click.exec();
    if (!measured) std::fprintf(stderr, "  %s: did not open\n", screen.name);
    return result;
}

void report(benchmark::State& state, const Stretch& total, int boxes) {
    const double n = static_cast<double>(state.iterations());
    // A case that put nothing on the line has no share.
    if (total.chars > 0 && total.seconds > 0) state.counters["line_share"] = total.chars * kCharSeconds / total.seconds;
    // What a relay on the line sees: from the first character to the last (the form's
    // construction before its first command is not line time).
    if (total.chars > 0 && total.fromFirst > 0)
        state.counters["on_line"] = total.chars * kCharSeconds / total.fromFirst;
    state.counters["chars"] = total.chars / n;
    state.counters["ms"] = total.seconds * 1000.0 / n;
    state.counters["boxes"] = boxes;
}

void add(Stretch& total, const Stretch& s, benchmark::State& state) {
    total.chars += s.chars;
    total.seconds += s.seconds;
    total.fromFirst += s.fromFirst;
    state.SetIterationTime(s.seconds);
}

struct ScreenCase {
    ScreenId id;
    int16_t page;
};

// The serial road's tool screens with the page their menu presets (the command generator
// as its diagram block opens it at operation mode 8; feedback at the resolver page).
const ScreenCase kScreens[] = {
    {ids::frmTerminal, kNoPagePreset}, {ids::frmEditor, kNoPagePreset},  {ids::frmMonitor2, kNoPagePreset},
    {ids::frmPCScope2, kNoPagePreset}, {ids::frmStatus, kNoPagePreset},  {ids::frmDriveCfg, kNoPagePreset},
    {ids::frmMotrCfg3, 0},             {ids::frmFeedback, 0},            {ids::frmIO, kNoPagePreset},
    {ids::frmPosition, 0},             {ids::frmVelocity, 0},            {ids::frmCurrent, 0},
    {ids::frmCmdGen, 0},
};

void BM_OpenScreen(benchmark::State& state, ScreenCase c) {
    Road& r = road();
    if (!r.ok) {
        state.SkipWithError("cannot open the simulated drive's line");
        return;
    }
    const size_t boxes0 = r.boxCount();
    Stretch total;
    for (auto _ : state) add(total, openScreen(c.id, c.page), state);
    report(state, total, r.boxesSince(boxes0));
}

// The screens that only an operation mode other than the road's 8 opens: the command input
// (its diagram block in analog velocity mode, page 0; its gearing block in gearing mode, no
// preset) and the position loop in gearing mode. The drive is put in the mode at its own end
// before the case and back in 8 after it.
struct ModeScreenCase {
    ScreenId id;
    int16_t page;
    const char* opmode;
};

const ModeScreenCase kModeScreens[] = {
    {ids::frmCmdInput, 0, "1"},
    {ids::frmCmdInput, kNoPagePreset, "4"},
    {ids::frmPosition, 0, "4"},
};

void BM_OpenScreenInMode(benchmark::State& state, ModeScreenCase c) {
    Road& r = road();
    if (!r.ok) {
        state.SkipWithError("cannot open the simulated drive's line");
        return;
    }
    r.settle();
    r.line->drive(0).preset("OPMODE", c.opmode);
    const size_t boxes0 = r.boxCount();
    Stretch total;
    for (auto _ : state) add(total, openScreen(c.id, c.page), state);
    report(state, total, r.boxesSince(boxes0));
    r.settle();
    r.line->drive(0).preset("OPMODE", "8");
}

void BM_MotorDatabaseSend(benchmark::State& state) {
    Road& r = road();
    if (!r.ok) {
        state.SkipWithError("cannot open the simulated drive's line");
        return;
    }
    // The send opens the bus-voltage and feedback screens afterwards; here they are noted,
    // not shown, so the measure is the send's own.
    auto openScreenService = r.context->shell.openScreen;
    r.context->shell.openScreen = [](QWidget*, ScreenId, int16_t) { return true; };
    int boxes = 0;
    Stretch total;
    bool sent = false;
    for (auto _ : state) {
        const size_t boxes0 = r.boxCount();
        openScreen(ids::frmMotrCfg3, 0, [&](kit::Screen& s) {
            auto* motor = dynamic_cast<frmMotrCfg3*>(&s);
            if (!motor || motor->cboMotor->listCount() < 3) return;
            motor->cboMotor->setListIndex(2);
            r.settle(std::chrono::milliseconds(60));
            r.boxes->answer(dialogs::Result::No);  // the offer to save in the drive
            r.line->markStretch();
            const auto c0 = r.count();
            const auto t0 = Steady::now();
            motor->pbtSendDrive->click();
            add(total, since(c0, t0, Steady::now()), state);
            sent = true;
        });
        const auto shown = r.boxes->requestsOf<dialogs::MessageBoxRequest>();
        for (size_t i = boxes0; i < shown.size(); ++i)
            if (shown[i].text.find("save all variables") == std::string::npos) ++boxes;
        r.boxesSince(boxes0);
        r.boxes->reset();
    }
    r.context->shell.openScreen = openScreenService;
    if (!sent) state.SkipWithError("no database motor to send (TUNEDECK_DATA_DIR)");
    report(state, total, boxes);
}

void BM_CmdGenPresetPage(benchmark::State& state) {
    Road& r = road();
    if (!r.ok) {
        state.SkipWithError("cannot open the simulated drive's line");
        return;
    }
    const size_t boxes0 = r.boxCount();
    Stretch total;
    openScreen(ids::frmCmdGen, frmCmdGen::kImmediate, [&](kit::Screen& s) {
        auto* gen = dynamic_cast<frmCmdGen*>(&s);
        if (!gen) return;
        for (auto _ : state) {
            gen->tbpCmdGen->selectPage(frmCmdGen::kImmediate);
            r.settle(std::chrono::milliseconds(60));
            r.line->markStretch();
            const auto c0 = r.count();
            const auto t0 = Steady::now();
            gen->tbpCmdGen->selectPage(frmCmdGen::kPreset);
            add(total, since(c0, t0, Steady::now()), state);
        }
    });
    report(state, total, r.boxesSince(boxes0));
}

void BM_IOPollPass(benchmark::State& state) {
    Road& r = road();
    if (!r.ok) {
        state.SkipWithError("cannot open the simulated drive's line");
        return;
    }
    const size_t boxes0 = r.boxCount();
    Stretch total;
    openScreen(ids::frmIO, kNoPagePreset, [&](kit::Screen& s) {
        s.poll().stop();
        for (auto _ : state) {
            r.settle(std::chrono::milliseconds(60));
            r.line->markStretch();
            const auto c0 = r.count();
            const auto t0 = Steady::now();
            s.poll().pollOnce();
            add(total, since(c0, t0, Steady::now()), state);
        }
    });
    report(state, total, r.boxesSince(boxes0));
}

// The method's own ceiling: a host that sends each character the moment the echo of the one
// before arrived (a blocking poll on the port, no event loop) on a line of its own, running
// "VER 2" and "BW" exchanges. What it misses of 100 % is the simulator's and the kernel's.
void BM_PromptHost(benchmark::State& state) {
    sim::SerialDriveSim::Options o;
    o.paceLine = true;
    o.paceBaud = kBaud;
    sim::SerialDriveSim line(o);
    line.start();
    const int fd = ::open(line.slavePath().c_str(), O_RDWR | O_NOCTTY);
    if (fd < 0) {
        state.SkipWithError("cannot open the line");
        return;
    }
    termios t{};
    ::tcgetattr(fd, &t);
    ::cfmakeraw(&t);
    ::cfsetspeed(&t, B9600);
    ::tcsetattr(fd, TCSANOW, &t);
    std::string got;
    auto readUntil = [&](const std::string& want) {
        while (got.find(want) == std::string::npos) {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 2000) <= 0) return false;
            char b[64];
            const ssize_t n = ::read(fd, b, sizeof b);
            if (n <= 0) return false;
            got.append(b, static_cast<size_t>(n));
        }
        got.erase(0, got.find(want) + want.size());
        return true;
    };
    Stretch total;
    bool failed = false;
    for (auto _ : state) {
        line.markStretch();
        const auto c0 = line.lineCount();
        const auto t0 = Steady::now();
        for (const std::string cmd : {"VER 2\r", "BW\r", "VER 2\r", "BW\r"}) {
            for (char ch : cmd)
                if (::write(fd, &ch, 1) != 1 || !readUntil(ch == '\r' ? "\n" : std::string(1, ch))) failed = true;
            if (!readUntil("-->")) failed = true;
        }
        const auto c1 = line.lineCount();
        Stretch s;
        s.chars = static_cast<double>(Road::chars(c1) - Road::chars(c0));
        s.seconds = std::chrono::duration<double>(c1.last - t0).count();
        s.fromFirst = std::chrono::duration<double>(c1.last - c1.first).count() + kCharSeconds;
        add(total, s, state);
    }
    ::close(fd);
    line.stop();
    if (failed) state.SkipWithError("the line stopped answering");
    report(state, total, 0);
}

} // namespace

BENCHMARK(BM_PromptHost)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MotorDatabaseSend)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CmdGenPresetPage)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_IOPollPass)->Iterations(10)->UseManualTime()->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    char tmpl[] = "/tmp/serial-line-pace-bench-XXXXXX";
    if (const char* home = ::mkdtemp(tmpl)) ::setenv("TUNEDECK_HOME", home, 1);
    // The sample motor family built beside the benchmark.
    ::setenv("TUNEDECK_DATA_DIR", TUNEDECK_BENCH_DATA_DIR, 0);
    kit::Application app(argc, argv);
    dialogs::setUiThread();
    kit::WinmsgPump pump;
    for (const ScreenCase& c : kScreens)
        benchmark::RegisterBenchmark((std::string("BM_OpenScreen/") + c.id.name).c_str(), BM_OpenScreen, c)
            ->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);
    for (const ModeScreenCase& c : kModeScreens)
        benchmark::RegisterBenchmark((std::string("BM_OpenScreen/") + c.id.name + "/opmode" + c.opmode).c_str(),
                                     BM_OpenScreenInMode, c)
            ->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    gRoad.reset();
    return 0;
}
