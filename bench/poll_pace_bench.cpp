// The polls on a serial line paced as a real one at 9600 baud (10 bits a character, about
// 1.042 ms, one character at a time either way; the simulated drive paces it), as a relay on
// the line would see them:
//   BM_PollIdle/<screen>   the main window idle, and each polling screen open on its own
//                          (I/O on its drive I/O page, command generator, monitor, scope,
//                          status) for 10 s: characters a pass (both ways), commands a pass,
//                          the line's share (characters x character time / wall time), the
//                          pause from a pass's last answer to the next pass's first command
//   BM_ClickToLine/<screen>  30 clicks of the screen's Stop at phases spread over its poll
//                          (pass and pause), each from the moment a pass began: the time from
//                          the click to the first character of its K on the line, median and
//                          largest, in milliseconds and in command times (the line time of one
//                          of that screen's poll commands: characters a pass / commands a pass
//                          x character time)
// Goals: the I/O page at most 120 characters a pass and 20 % of the line; every click at a
// median of at most 1.0 and a largest of at most 1.5 command times.
//
// Each case prints its figures beside those the program had before the polls paused after
// each pass, read what cannot change once and let a click's command through between two of a
// pass's commands (measured on this machine with this benchmark; the `before` table below).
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
#include "kit/winmsgpump.h"
#include "platform/dialogs.h"
#include "sim/serial.h"

#include <QAbstractButton>
#include <QApplication>
#include <QMouseEvent>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using namespace tunedeck;
using namespace tunedeck::configurator;
using Steady = std::chrono::steady_clock;

namespace {

constexpr int kBaud = 9600;
constexpr double kCharMs = 10.0 * 1000.0 / kBaud;
constexpr auto kIdleFor = std::chrono::seconds(10);
constexpr int kClicks = 30;
// A line that follows a quiet line for longer than this begins a pass.
constexpr auto kPassGap = std::chrono::milliseconds(150);

double ms(Steady::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// What the program did before, with this benchmark on this machine (a pass started every
// 500 ms whatever its length, UNITS, ININV1-6 and sys.din.1 read every pass, a click's command
// waiting for the whole pass).
struct Before {
    double bytesPerPass, commandsPerPass, lineShare, pauseMs, clickMedian, clickMax;  // clicks in command times
};
const std::map<std::string, Before> kBefore = {
    {"main", {70, 2, 0.1509, 423.9, 0, 0}},
    {"frmIO", {285, 13, 0.6060, 173.8, 5.86, 16.17}},
    {"frmCmdGen", {79.4, 4.35, 0.1644, 415.2, 0.06, 5.03}},
    {"frmMonitor2", {59.4, 3, 0.1243, 434.3, 0.08, 2.02}},
    {"frmPCScope2", {40, 2, 0.0845, 453.5, 0.09, 3.06}},
    {"frmStatus", {21, 1, 0.0450, 481.9, 0.06, 0.38}},
};

// The program on a serial drive, as after start-up; the main window's poll is started only
// by the idle case.
struct Road : bench::PacedSerialRoad {
    Road() : PacedSerialRoad(kBaud) {}
};

std::unique_ptr<Road> gRoad;
Road& road() {
    if (!gRoad) gRoad = std::make_unique<Road>();
    return *gRoad;
}

// Runs events for `d` (a loop of its own, as the program's idle time).
void runFor(Steady::duration d) {
    QEventLoop loop;
    QTimer::singleShot(static_cast<int>(ms(d)), &loop, &QEventLoop::quit);
    loop.exec();
}

// The idle figures of a stretch of polling.
struct Idle {
    double bytesPerPass = 0, commandsPerPass = 0, lineShare = 0, pauseMs = 0, commandMs = 0;
    int passes = 0;
};

// Watches the line for `d` while `passes` counts the poll's passes.
Idle watchIdle(Steady::duration d, const std::function<int()>& passes) {
    Road& r = road();
    runFor(std::chrono::seconds(1));  // the opening's own work is over
    const auto c0 = r.line->lineCount();
    const size_t lines0 = r.line->timedLines().size();
    const int p0 = passes();
    const auto t0 = Steady::now();
    runFor(d);
    const auto t1 = Steady::now();
    const auto c1 = r.line->lineCount();
    const auto lines = r.line->timedLines();
    Idle idle;
    idle.passes = passes() - p0;
    const double chars = double(c1.fromHost + c1.toHost - c0.fromHost - c0.toHost);
    const size_t commands = lines.size() - std::min(lines.size(), lines0);
    std::vector<double> pauses;
    for (size_t i = lines0; i < lines.size(); ++i) {
        const auto& l = lines[i];
        if (l.heardBefore.time_since_epoch().count() != 0 && l.start - l.heardBefore > kPassGap)
            pauses.push_back(ms(l.start - l.heardBefore) - kCharMs);
    }
    if (idle.passes > 0) {
        idle.bytesPerPass = chars / idle.passes;
        idle.commandsPerPass = double(commands) / idle.passes;
    }
    idle.lineShare = chars * kCharMs / ms(t1 - t0);
    if (!pauses.empty()) {
        std::sort(pauses.begin(), pauses.end());
        idle.pauseMs = pauses[pauses.size() / 2];
    }
    if (commands > 0) idle.commandMs = chars / double(commands) * kCharMs;
    return idle;
}

void sendClick(QAbstractButton& button) {
    const QPointF at(button.width() / 2.0, button.height() / 2.0);
    const QPointF global = button.mapToGlobal(at);
    QMouseEvent press(QEvent::MouseButtonPress, at, global, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QMouseEvent release(QEvent::MouseButtonRelease, at, global, Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&button, &press);
    QCoreApplication::sendEvent(&button, &release);
}

// Clicks `button` kClicks times, each at its phase of the poll `periodMs` after a pass
// began, and returns the times from each click to the first character of its K. A probe
// timer runs the clicks: it runs inside the program's communication waits too, as the
// window system's input arrives there.
std::vector<double> clickTimes(QAbstractButton& button, double periodMs, const std::function<int()>& passes,
                               int& missed) {
    Road& r = road();
    std::vector<double> times;
    missed = 0;
    enum { WaitPass, WaitPhase, WaitK, Rest } stage = WaitPass;
    int k = 0, p0 = passes();
    Steady::time_point passAt{}, clickAt{}, restUntil{};
    size_t lines0 = 0;
    QEventLoop loop;
    QTimer probe;
    probe.setTimerType(Qt::PreciseTimer);
    probe.setInterval(1);
    QObject::connect(&probe, &QTimer::timeout, &loop, [&] {
        const auto now = Steady::now();
        switch (stage) {
        case WaitPass:
            if (passes() == p0) return;
            passAt = now;
            stage = WaitPhase;
            [[fallthrough]];
        case WaitPhase:
            if (now < passAt + std::chrono::microseconds(
                                   static_cast<int64_t>(periodMs * 1000.0 * (k + 0.5) / kClicks)))
                return;
            lines0 = r.line->timedLines().size();
            clickAt = Steady::now();
            stage = WaitK;
            sendClick(button);
            return;
        case WaitK: {
            const auto lines = r.line->timedLines();
            bool seen = false;
            for (size_t i = lines0; i < lines.size() && !seen; ++i)
                if (lines[i].line == "K" && lines[i].start >= clickAt) {
                    times.push_back(std::max(0.0, ms(lines[i].start - clickAt) - kCharMs));
                    seen = true;
                }
            if (!seen && now - clickAt < std::chrono::seconds(5)) return;
            if (!seen) ++missed;
            stage = Rest;
            restUntil = now + std::chrono::milliseconds(30);
            return;
        }
        case Rest:
            if (now < restUntil) return;
            if (++k == kClicks) {
                loop.quit();
                return;
            }
            p0 = passes();
            stage = WaitPass;
            return;
        }
    });
    probe.start();
    loop.exec();
    return times;
}

struct ScreenCase {
    const char* name;  // the form's name, or "main"
    ScreenId id;
    int16_t page;
};

// Opens the case's screen as its menu does and runs `whileOpen` inside its loop.
void withScreen(const ScreenCase& c, const std::function<void(kit::Screen&)>& whileOpen) {
    Road& r = road();
    bool done = false;
    QTimer probe;
    probe.setInterval(5);
    QObject::connect(&probe, &QTimer::timeout, &probe, [&] {
        if (done) return;
        auto* s = dynamic_cast<kit::Screen*>(QApplication::activeModalWidget());
        // Between two passes, from the screen's own loop (not inside one of its waits).
        if (!s || !s->isVisible() || s->objectName() != c.id.qname() || s->poll().passes() == 0 ||
            kit::communicationWaiting())
            return;
        done = true;
        probe.stop();
        whileOpen(*s);
        if (!s->unload()) s->close();
    });
    probe.start();
    QEventLoop click;
    QTimer::singleShot(0, &click, [&] {
        r.window->openScreen(c.id, c.page);
        click.quit();
    });
    click.exec();
    runFor(std::chrono::milliseconds(300));
}

void printSideBySide(const char* what, double before, double after, const char* unit) {
    std::fprintf(stderr, "    %-26s before %8.2f %-3s  after %8.2f %s\n", what, before, unit, after, unit);
}

void reportIdle(benchmark::State& state, const char* name, const Idle& idle) {
    state.counters["bytes_pass"] = idle.bytesPerPass;
    state.counters["commands_pass"] = idle.commandsPerPass;
    state.counters["line_share"] = idle.lineShare;
    state.counters["pause_ms"] = idle.pauseMs;
    state.counters["passes"] = idle.passes;
    const Before b = kBefore.at(name);
    state.counters["before_bytes_pass"] = b.bytesPerPass;
    state.counters["before_line_share"] = b.lineShare;
    state.counters["before_pause_ms"] = b.pauseMs;
    std::fprintf(stderr, "  %s idle:\n", name);
    printSideBySide("characters a pass", b.bytesPerPass, idle.bytesPerPass, "");
    printSideBySide("commands a pass", b.commandsPerPass, idle.commandsPerPass, "");
    printSideBySide("line share", b.lineShare * 100, idle.lineShare * 100, "%");
    printSideBySide("pause after a pass", b.pauseMs, idle.pauseMs, "ms");
}

const ScreenCase kScreens[] = {
    {"frmIO", ids::frmIO, 0},          {"frmCmdGen", ids::frmCmdGen, 0},        {"frmMonitor2", ids::frmMonitor2, kNoPagePreset},
    {"frmPCScope2", ids::frmPCScope2, kNoPagePreset}, {"frmStatus", ids::frmStatus, kNoPagePreset},
};

void BM_PollIdleMain(benchmark::State& state) {
    Road& r = road();
    if (!r.ok) {
        state.SkipWithError("cannot open the simulated drive's line");
        return;
    }
    Idle idle;
    for (auto _ : state) {
        r.window->poll().start();
        idle = watchIdle(kIdleFor, [&] { return r.window->poll().passes(); });
        r.window->poll().stop();
        runFor(std::chrono::milliseconds(300));
        state.SetIterationTime(std::chrono::duration<double>(kIdleFor).count());
    }
    reportIdle(state, "main", idle);
}

void BM_PollIdle(benchmark::State& state, ScreenCase c) {
    Road& r = road();
    if (!r.ok) {
        state.SkipWithError("cannot open the simulated drive's line");
        return;
    }
    Idle idle;
    bool opened = false;
    for (auto _ : state) {
        withScreen(c, [&](kit::Screen& s) {
            opened = true;
            idle = watchIdle(kIdleFor, [&] { return s.poll().passes(); });
        });
        state.SetIterationTime(std::chrono::duration<double>(kIdleFor).count());
    }
    if (!opened) state.SkipWithError("the screen did not open");
    reportIdle(state, c.name, idle);
}

void BM_ClickToLine(benchmark::State& state, ScreenCase c) {
    Road& r = road();
    if (!r.ok) {
        state.SkipWithError("cannot open the simulated drive's line");
        return;
    }
    std::vector<double> times;
    Idle idle;
    int missed = 0;
    bool opened = false, buttonFound = false;
    for (auto _ : state) {
        const auto t0 = Steady::now();
        withScreen(c, [&](kit::Screen& s) {
            opened = true;
            auto passes = [&] { return s.poll().passes(); };
            idle = watchIdle(std::chrono::seconds(3), passes);
            auto* stop = s.findChild<QAbstractButton*>(QStringLiteral("pbtStop"));
            if (!stop || !stop->isVisible() || idle.passes == 0) return;
            buttonFound = true;
            times = clickTimes(*stop, 3000.0 / idle.passes, passes, missed);
        });
        state.SetIterationTime(std::chrono::duration<double>(Steady::now() - t0).count());
    }
    if (!opened || !buttonFound || times.empty()) {
        state.SkipWithError("no Stop to click on the screen");
        return;
    }
    std::sort(times.begin(), times.end());
    const double median = times[times.size() / 2], most = times.back();
    const double unit = idle.commandMs > 0 ? idle.commandMs : 1;
    state.counters["median_ms"] = median;
    state.counters["max_ms"] = most;
    state.counters["command_ms"] = idle.commandMs;
    state.counters["median_cmds"] = median / unit;
    state.counters["max_cmds"] = most / unit;
    state.counters["missed"] = missed;
    const Before b = kBefore.at(c.name);
    state.counters["before_median_cmds"] = b.clickMedian;
    state.counters["before_max_cmds"] = b.clickMax;
    std::fprintf(stderr, "  %s clicks (a command time %.1f ms, %zu clicks, %d without a K):\n", c.name, idle.commandMs,
                 times.size(), missed);
    printSideBySide("median, command times", b.clickMedian, median / unit, "");
    printSideBySide("largest, command times", b.clickMax, most / unit, "");
    std::fprintf(stderr, "    median %.1f ms, largest %.1f ms\n", median, most);
}

} // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    char tmpl[] = "/tmp/poll-pace-bench-XXXXXX";
    if (const char* home = ::mkdtemp(tmpl)) ::setenv("TUNEDECK_HOME", home, 1);
    kit::Application app(argc, argv);
    dialogs::setUiThread();
    kit::WinmsgPump pump;
    benchmark::RegisterBenchmark("BM_PollIdle/main", BM_PollIdleMain)
        ->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
    for (const ScreenCase& c : kScreens)
        benchmark::RegisterBenchmark((std::string("BM_PollIdle/") + c.name).c_str(), BM_PollIdle, c)
            ->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
    for (const ScreenCase& c : kScreens)
        benchmark::RegisterBenchmark((std::string("BM_ClickToLine/") + c.name).c_str(), BM_ClickToLine, c)
            ->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    gRoad.reset();
    return 0;
}
