// The controller roads over a slow network, through the real device API library and the
// vqtcpip process: a simulated Ethernet controller on loopback whose every reply reaches the
// program late (the simulator's reply delay, as a plant network or a VPN gives), on the
// SERCOS road and the VLSC road.
//
// While a call waits for its reply the program's windows are served (the device API's wait
// hook): the event loop never goes unserved for long during the main window's poll pass and a
// screen's opening, and a click made during a pass is taken between two of its calls, so Stop
// reaches the controller after at most the call in flight. With the delay raised past the
// reply time-out in mid-session and back, no value, status box or command is built from
// another request's reply, and once the delay is gone the values are those of the run without
// one.
//
// These tests run in real time (the delays are the network's): each takes a few seconds.
#include "app/main_window.h"
#include "app/shell_screens.h"
#include "comm/idle.h"
#include "comm/td3_routines.h"
#include "context/screen_registry.h"
#include "kit/colors.h"
#include "shell_fixture.h"
#include "status/frmSercosStatus.h"

#ifdef TUNEDECK_REAL_ETHERNET_ROAD
#include "sim/controller.h"
#include "sim/controller_commands.h"
#include "sim/serial_controller.h"
#include "testkit/ethernet_road.h"
#endif

#include <QAction>
#include <QApplication>
#include <QElapsedTimer>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <map>

namespace tunedeck::configurator::test {
namespace {

#ifdef TUNEDECK_REAL_ETHERNET_ROAD

using namespace std::chrono_literals;
using steady = std::chrono::steady_clock;

VqApi realApi() {
    VqApi a;
#define TUNEDECK_BIND(name) a.name = &::name;
    TUNEDECK_VQAPI_EXPORTS(TUNEDECK_BIND)
#undef TUNEDECK_BIND
    return a;
}

// How long the program's event loop went unserved while some work ran: a 2 ms timer notes
// each turn it gets, and the longest time between two turns (or from the start to the first,
// or from the last to the end) is the answer. A window that asks to be repainted every 10 ms
// counts its paints.
class LoopWatch : public QObject {
public:
    explicit LoopWatch(QWidget* window) : window_(window) {
        tick_.setTimerType(Qt::PreciseTimer);
        tick_.setInterval(2);
        QObject::connect(&tick_, &QTimer::timeout, this, [this] {
            turns_.push_back(steady::now());
            if (window_ && turns_.size() % 5 == 0) window_->update();
        });
        if (window_) window_->installEventFilter(this);
    }
    struct Result {
        std::chrono::milliseconds longest{0};
        size_t turns = 0;
        int paints = 0;
        std::chrono::milliseconds took{0};
    };
    Result run(const std::function<void()>& work) {
        turns_.clear();
        paints_ = 0;
        const auto start = steady::now();
        tick_.start();
        work();
        tick_.stop();
        const auto end = steady::now();
        Result r;
        auto last = start;
        for (const auto t : turns_) {
            r.longest = std::max(r.longest, std::chrono::duration_cast<std::chrono::milliseconds>(t - last));
            last = t;
        }
        r.longest = std::max(r.longest, std::chrono::duration_cast<std::chrono::milliseconds>(end - last));
        r.turns = turns_.size();
        r.paints = paints_;
        r.took = std::chrono::duration_cast<std::chrono::milliseconds>(end - start);
        return r;
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == window_ && event->type() == QEvent::Paint) ++paints_;
        return false;
    }

private:
    QWidget* window_;
    QTimer tick_;
    std::vector<steady::time_point> turns_;
    int paints_ = 0;
};

// The bound on an unserved event loop, and how often a measurement is tried: a loaded machine
// may hold the program's thread off the processor now and then whatever the program does;
// a wait that does not serve the loop at all misses the bound every time, by a whole call.
constexpr auto kUnservedAtMost = 100ms;
constexpr int kMeasurements = 5;

enum class Road { Sercos, Vlsc };
const char* roadName(Road r) { return r == Road::Sercos ? "SERCOS" : "VLSC"; }

// The main window on axis A1 of an Ethernet controller behind the vqtcpip process, whose
// replies come as late as the test says.
class SlowNetwork : public ShellTest {
protected:
    VqApi api = realApi();
    ScopedVqApi scopedReal{api};  // the program's wait hook set in the library
    sim::SimController controller{"127.0.0.2", 0};
    testkit::EthernetRoad road;
    std::shared_ptr<sim::Transcript> transcript = std::make_shared<sim::Transcript>();
    std::shared_ptr<sim::ControllerCommands> commands;
    std::unique_ptr<frmTuneDeck3> w;
    VQHANDLE mc = 0, axis = 0;

    void SetUp() override {
        ShellTest::SetUp();
        if (!testkit::EthernetRoad::serverBuilt())
            GTEST_SKIP() << testkit::EthernetRoad::serverProgram() << " was not built";
        WireStartupPlaceholders(context.shell);
        // The controller SIM0001 on 127.0.0.2, a reply time-out of a second to begin with.
        ASSERT_TRUE(road.open(home, {.handlerTable = "slow-network",
                                     .commandPort = controller.port(),
                                     .replyTimeoutMs = 1000}));
    }
    void TearDown() override {
        w.reset();
        road.close();
        ShellTest::TearDown();
    }
    // The reply time-out of IPINI.ini (the server reads it at its next discovery).
    void replyTimeout(int ms) { std::ofstream(home / "IPINI.ini") << ms << " 5\n"; }

    // The controller of `road` answering with the controllers' command set, its axis A1 the
    // current device, identified, on-line, and the main window on it (shown).
    void start(Road road) {
        sim::ControllerSetup setup;
        setup.vlsc = road == Road::Vlsc;
        setup.version = road == Road::Vlsc ? "VELTRA VLSC Ethernet 3.1.4" : "VELTRA SC Ethernet 3.1.4";
        setup.transcript = transcript;
        commands = std::make_shared<sim::ControllerCommands>(setup);
        controller.setResponder(sim::commandSetResponder(commands, controller.sharedFirmware()));
        mc = api.VQCreateController(VQ_PRODUCT_CONTROLLER, "VELTRA SC  1 SN:SIM0001", VQ_COMM_ETHERNET, 1,
                                    "SN:SIM0001");
        ASSERT_NE(mc, 0u) << boxTexts();
        axis = api.VQCreateSercosAxis(VQ_PRODUCT_SERCOS_DRIVE, "A1", mc);
        ASSERT_NE(axis, 0u);
        g.gCurrentDevice = axis;
        g.gCurrentAxisName = "A1";
        g.gCommMode = kOnLine;
        TD3Routines::IdentifyDrive();
        ASSERT_EQ(g.gControllerType, road == Road::Vlsc ? kVlscAxis : kSercosDrive);
        g.gFirmwareVersion = 350;
        w = std::make_unique<frmTuneDeck3>(context);
        w->endProgram = [](int) {};
        w->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(w.get()));
        transcript->clear();
    }
    void delay(std::chrono::milliseconds d) { controller.setFaults({.replyDelay = d}); }

    // One pass of the main window's poll, as its loop runs it.
    void pass() { w->poll().pollOnce(); }
    // The event loop's longest time unserved over the best of kMeasurements runs of `work`.
    LoopWatch::Result measure(const std::function<void()>& work) {
        LoopWatch watch(w.get());
        LoopWatch::Result best;
        for (int i = 0; i < kMeasurements; ++i) {
            const auto r = watch.run(work);
            if (i == 0 || r.longest < best.longest) best = r;
            if (best.longest < kUnservedAtMost) break;
        }
        return best;
    }

    std::string boxTexts() const {
        std::string out;
        for (const auto& b : shown()) out += "[" + b.title + ": " + b.text + "]";
        return out;
    }
    std::string allSent() const {
        std::string out;
        for (const auto& l : transcript->lines()) out += "[" + l + "]";
        return out;
    }

    // What the main window shows of the axis: the status boxes and the option pairs.
    std::map<std::string, std::string> shownState() const {
        std::map<std::string, std::string> s;
        for (QWidget* box : std::initializer_list<QWidget*>{w->lblC1DStatus, w->lblC2DStatus, w->lblMC1DStatus,
                                                           w->lblMC2DStatus, w->txtInterfaceStatus})
            s[box->objectName().toStdString()] = box->property("text").toString().toStdString();
        auto pair = [](kit::ControlArray<kit::OptionButton>& p) {
            return std::string(p(0).value() ? "0" : "") + (p(1).value() ? "1" : "");
        };
        s["optEnable"] = pair(w->optEnable);
        s["optSysEnable"] = pair(w->optSysEnable);
        s["optSysMotion"] = pair(w->optSysMotion);
        s["cboSercosPhase"] = w->cboSercosPhase->currentText().toStdString();
        s["cboSercosBaudRate"] = w->cboSercosBaudRate->currentText().toStdString();
        return s;
    }
};

// The main window's poll pass with every reply 150 and 300 ms late: the event loop is served
// throughout (its longest pause well under a reply's delay), the window paints, and the pass
// reads what it reads without the delay.
TEST_F(SlowNetwork, ThePollPassKeepsTheWindowServed) {
    for (const Road road : {Road::Sercos, Road::Vlsc}) {
        SCOPED_TRACE(roadName(road));
        start(road);
        pass();
        const auto before = shownState();
        const size_t calls = transcript->count();
        ASSERT_GE(calls, 5u) << allSent();
        for (const auto d : {150ms, 300ms}) {
            SCOPED_TRACE(d.count());
            delay(d);
            const auto r = measure([&] { pass(); });
            EXPECT_LT(r.longest, kUnservedAtMost) << "a pass of " << r.took.count() << " ms";
            // The pass did wait for its replies, and the loop had many turns meanwhile.
            EXPECT_GE(r.took, d * 5);
            EXPECT_GE(r.turns, static_cast<size_t>(r.took / 20ms));
            EXPECT_GE(r.paints, 2);
            EXPECT_EQ(shownState(), before);
        }
        delay(0ms);
        EXPECT_TRUE(shown().empty()) << boxTexts();
        w.reset();
        api.VQDestroyDevice(axis);
        api.VQDestroyDevice(mc);
    }
}

// A screen's opening over the slow network (the SERCOS status screen reads its rows as it
// opens): the event loop is served throughout.
TEST_F(SlowNetwork, AScreensOpeningKeepsTheWindowsServed) {
    start(Road::Sercos);
    for (const auto d : {150ms, 300ms}) {
        SCOPED_TRACE(d.count());
        delay(d);
        const size_t before = transcript->count();
        const auto r = measure([&] {
            status::frmSercosStatus screen(context);
            QTimer closer;
            closer.setInterval(5);
            QObject::connect(&closer, &QTimer::timeout, &screen, [&] {
                if (!screen.isVisible() || screen.poll().passes() < 1 || kit::communicationWaiting()) return;
                closer.stop();
                screen.unload();
            });
            closer.start();
            showScreen(screen, 0);
        });
        EXPECT_LT(r.longest, kUnservedAtMost) << "an opening of " << r.took.count() << " ms";
        EXPECT_GE(transcript->count() - before, 5u) << allSent();
        EXPECT_GE(r.took, d * 5);
    }
    delay(0ms);
    EXPECT_TRUE(shown().empty()) << boxTexts();
}

// Stop clicked while a pass waits for one of its calls (every reply 300 ms late): the click is
// held while the call waits and taken as soon as it has ended, before the pass's next call, so
// "stop A1" reaches the controller after at most the call that was in flight; the pass then
// ends there (and starts over). No call starts inside another's wait.
TEST_F(SlowNetwork, StopClickedDuringAPassGoesOutAfterTheCallInFlight) {
    for (const Road road : {Road::Sercos, Road::Vlsc}) {
        SCOPED_TRACE(roadName(road));
        start(road);
        auto* stop = w->findChild<QPushButton*>(QStringLiteral("pbtStop"));
        ASSERT_NE(stop, nullptr);
        ASSERT_TRUE(stop->isVisible() && stop->isEnabled());
        delay(300ms);
        for (const auto at : {450ms, 1000ms}) {
            SCOPED_TRACE(at.count());
            const size_t before = transcript->count();
            size_t sentAtClick = 0;
            bool clicked = false;
            QTimer::singleShot(at, w.get(), [&] {
                sentAtClick = transcript->count();
                QTest::mouseClick(stop, Qt::LeftButton);
                clicked = true;
            });
            const int cutBefore = w->poll().passesCut();
            pass();
            ASSERT_TRUE(clicked);
            const auto lines = transcript->lines();
            const auto stopAt = std::find(lines.begin(), lines.end(), "stop A1");
            ASSERT_NE(stopAt, lines.end()) << allSent();
            const size_t stopIndex = static_cast<size_t>(stopAt - lines.begin());
            // Sent before the click: the calls done and the one in flight (which may not have
            // reached the controller yet when the click came). Then Stop, then its proceed.
            EXPECT_GT(sentAtClick, before);
            EXPECT_LE(stopIndex, sentAtClick + 1) << allSent();
            ASSERT_LT(stopIndex + 1, lines.size());
            EXPECT_EQ(lines[stopIndex + 1], "proceed A1");
            // The pass gave way there and ended.
            EXPECT_EQ(w->poll().passesCut(), cutBefore + 1);
            EXPECT_EQ(g.gAxisEnable, 0);
        }
        delay(0ms);
        EXPECT_TRUE(lineRefusals().empty());
        EXPECT_TRUE(shown().empty()) << boxTexts();
        w.reset();
        api.VQDestroyDevice(axis);
        api.VQDestroyDevice(mc);
    }
}

// The main window's reads after a screen closes (every reply 300 ms late, some twenty of
// them): a click on a menu title, sent through the window system, opens its menu between two
// of the reads, within about one request's time, and the reads go on after it; an item of the
// menu waits for them.
TEST_F(SlowNetwork, AMenuClickedWhileTheMainWindowReadsOpensBetweenTwoReads) {
    start(Road::Sercos);
    pass();
    delay(300ms);
    QAction* title = w->menuBar()->actions().value(0);
    ASSERT_NE(title, nullptr);
    const QPoint at = w->menuBar()->mapTo(w.get(), w->menuBar()->actionGeometry(title).center());
    const size_t before = transcript->count();
    QElapsedTimer since;
    qint64 clickedAt = -1, openedAt = -1;
    size_t sentAtOpen = 0;
    QTimer look;
    look.setInterval(5);
    QObject::connect(&look, &QTimer::timeout, &look, [&] {
        if (openedAt < 0 && clickedAt >= 0 && qobject_cast<QMenu*>(QApplication::activePopupWidget())) {
            openedAt = since.elapsed();
            sentAtOpen = transcript->count();
        }
    });
    since.start();
    look.start();
    QTimer::singleShot(450, w.get(), [&] {
        clickedAt = since.elapsed();
        QTest::mouseClick(w->windowHandle(), Qt::LeftButton, {}, at);
    });
    w->RebuildDisplay(true);
    const qint64 done = since.elapsed();
    look.stop();
    ASSERT_GE(clickedAt, 0);
    ASSERT_GE(openedAt, 0) << "the menu did not open";
    EXPECT_LT(openedAt, done) << "the menu opened only after the reads";
    EXPECT_LE(openedAt - clickedAt, 700) << "a request's time is 300 ms";
    EXPECT_GT(transcript->count(), sentAtOpen) << "the reads went on after the menu opened: " << allSent();
    EXPECT_GE(transcript->count() - before, 5u) << allSent();
    if (QWidget* menu = QApplication::activePopupWidget()) menu->close();
    delay(0ms);
    EXPECT_TRUE(shown().empty()) << boxTexts();
}

// The network slows down past the reply time-out in mid-session and speeds up again (a
// time-out of 300 ms, the replies first on time, then 450 ms late, then on time again): the
// requests that time out show that they failed ("ComError", no option ticked), never a
// value or state read from another request's reply; no command carries what a failed read
// returned (an empty or error-text drive address in "?IDNValue(...)"); once the delay is
// gone the window shows what it showed before.
TEST_F(SlowNetwork, RepliesLatePastTheTimeOutAreNeverTakenByAnotherRequest) {
    replyTimeout(300);
    ASSERT_EQ(api.VQTCPRefreshDevices(), 0u);  // the server reads the time-out anew
    for (const Road road : {Road::Sercos, Road::Vlsc}) {
        SCOPED_TRACE(roadName(road));
        start(road);
        pass();
        const auto before = shownState();
        const size_t calls = transcript->count();
        delay(450ms);
        for (int i = 0; i < 3; ++i) {
            pass();
            for (const auto& [name, text] : shownState()) {
                SCOPED_TRACE(name);
                if (name.rfind("opt", 0) == 0)
                    EXPECT_TRUE(text.empty() || text == before.at(name)) << text;
                else if (name.rfind("cbo", 0) == 0)
                    EXPECT_EQ(text, before.at(name));
                else
                    EXPECT_TRUE(text == "ComError" || text == before.at(name)) << text;
            }
        }
        delay(0ms);
        pass();
        EXPECT_EQ(shownState(), before);
        const size_t afterSlow = transcript->count();
        pass();
        EXPECT_EQ(shownState(), before);
        // The pass after the slow spell asks what the first one asked.
        EXPECT_EQ(transcript->count() - afterSlow, calls) << allSent();
        for (const auto& line : transcript->lines()) {
            EXPECT_EQ(line.find("Error"), std::string::npos) << line;
            EXPECT_EQ(line.find("(,"), std::string::npos) << line;
            EXPECT_EQ(line.find("drive= "), std::string::npos) << line;
        }
        EXPECT_TRUE(shown().empty()) << boxTexts();
        w.reset();
        api.VQDestroyDevice(axis);
        api.VQDestroyDevice(mc);
        transcript->clear();
    }
}

#else

TEST(SlowNetwork, NeedsTheEthernetServer) {
    GTEST_SKIP() << "vqtcpip, the controller simulator or the device API library was not built";
}

#endif

} // namespace
} // namespace tunedeck::configurator::test
