// The mouse wheel over every control that stands for a value (drop-down lists, scroll bars and
// sliders of their own), on every screen of the serial road and of the SERCOS road, and on the
// main window: with the focus where the screen left it as it opened (the user clicked
// nothing), three notches down and three up with the pointer over the control, on every page
// of the screen. No value changes, no handler runs, nothing goes to the drive, no box comes up
// and the focus stays where it was. Then the same on each screen fitted into the room a
// laptop's panel leaves at 150 % (1280x800): where the content scrolls, each notch scrolls
// it (or a list under the pointer) while the content can still move that way.
#include "openers_fixture.h"

#include "app/real_screens.h"
#include "comm/td3_routines.h"
#include "context/screen_ids.h"
#include "kit/controls.h"
#include "kit/placement.h"
#include "kit/screen.h"
#include "kit/tabcontrol.h"
#include "kit/wheel.h"
#include "testkit/wheel.h"

#ifdef TUNEDECK_REAL_ETHERNET_ROAD
#include "sim/controller.h"
#include "sim/controller_commands.h"
#include "sim/serial_controller.h"
#include "testkit/ethernet_road.h"
#endif

#include <QAbstractScrollArea>
#include <QApplication>
#include <QComboBox>
#include <QPointer>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>

#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace tunedeck::configurator::test {
namespace {

using testkit::underPointer;
using testkit::wheel;

// Windows placed and fitted into their screen as the program has them. The checks on a small
// room fit each screen into it themselves (the placement would fit it into the test's screen,
// larger than that room, again): each test runs in a process of its own.
void ensurePlacement() {
    static bool installed = false;
    if (!installed) kit::installWindowPlacement(*QApplication::instance());
    installed = true;
}

// The room a laptop's panel at 150 % leaves a window's content: 1280x800 less a desktop
// panel and the window's title bar, about what 1280x720 gives (853x480).
const QRect kLaptopRoom(0, 0, 853, 480);

std::string nameOf(const QWidget* w) {
    return w ? w->window()->objectName().toStdString() + "." + w->objectName().toStdString() +
                   " (" + w->metaObject()->className() + ")"
             : std::string("nothing");
}

// What a control shows as its value.
QString valueOf(QWidget* w) {
    if (auto* c = qobject_cast<QComboBox*>(w)) return QString::number(c->currentIndex()) + ":" + c->currentText();
    if (auto* s = qobject_cast<QAbstractSlider*>(w)) return QString::number(s->value());
    return {};
}

// The window's controls that stand for a value and show now.
std::vector<QWidget*> valueControls(QWidget& window) {
    std::vector<QWidget*> out;
    for (QWidget* w : window.findChildren<QWidget*>())
        if (w->window() == &window && w->isVisible() && kit::standsForValue(*w)) out.push_back(w);
    return out;
}

// Counts the runs of every handler of a window's controls while it lives (the kit's lists
// and scroll bars, a slider's value signal), and puts the handlers back afterwards.
class HandlerRuns {
public:
    explicit HandlerRuns(QWidget& window) {
        for (auto* c : window.findChildren<kit::ComboBox*>()) {
            combos_.emplace_back(c, c->Click);
            c->Click = [this, c, h = c->Click] {
                ++runs_[c];
                if (h) h();
            };
        }
        for (auto* b : window.findChildren<kit::ScrollBar*>()) {
            bars_.emplace_back(b, b->Change);
            b->Change = [this, b, h = b->Change] {
                ++runs_[b];
                if (h) h();
            };
        }
        for (auto* s : window.findChildren<QAbstractSlider*>())
            if (!qobject_cast<kit::ScrollBar*>(s))
                connections_.push_back(QObject::connect(s, &QAbstractSlider::valueChanged, [this, s] { ++runs_[s]; }));
    }
    ~HandlerRuns() {
        for (auto& [c, h] : combos_)
            if (c) c->Click = h;
        for (auto& [b, h] : bars_)
            if (b) b->Change = h;
        for (auto& c : connections_) QObject::disconnect(c);
    }
    int of(QWidget* w) const {
        auto it = runs_.find(w);
        return it == runs_.end() ? 0 : it->second;
    }

private:
    std::vector<std::pair<QPointer<kit::ComboBox>, std::function<void()>>> combos_;
    std::vector<std::pair<QPointer<kit::ScrollBar>, std::function<void()>>> bars_;
    std::vector<QMetaObject::Connection> connections_;
    std::map<QWidget*, int> runs_;
};

// The values of every scroll bar that scrolls an area of the window (its content, its lists).
std::map<QScrollBar*, int> areaBars(QWidget& window) {
    std::map<QScrollBar*, int> out;
    for (auto* area : window.findChildren<QAbstractScrollArea*>())
        for (QScrollBar* b : {area->verticalScrollBar(), area->horizontalScrollBar()}) out[b] = b->value();
    return out;
}

// The far end and the windows, as the checks see them.
struct Road {
    std::function<size_t()> sent;                              // lines the drive received so far
    std::function<std::vector<std::string>(size_t)> sentSince; // the lines since
    std::function<size_t()> boxes;                             // message boxes so far
    std::function<void(QWidget&)> quiet;                       // stops the polls of the windows
};

// What the checks went through.
struct Tally {
    int controls = 0;        // controls the wheel was turned over
    int scrollingNotches = 0; // notches that scrolled a fitted window's content or a list
    std::set<std::string> scrollingWindows;
    std::set<std::string> seen;
};

// Three notches down and three up over each value control that shows in `window` now, the
// pointer held still over the control's middle.
void wheelOverEach(QWidget& window, const Road& road, Tally& tally) {
    HandlerRuns runs(window);
    QScrollArea* page = kit::fittingScrollArea(window);
    for (QWidget* c : valueControls(window)) {
        SCOPED_TRACE(nameOf(c));
        if (page) kit::scrollIntoView(*c);
        QWidget* under = underPointer(*c);
        if (under != c && !c->isAncestorOf(under)) {
            ADD_FAILURE() << "the pointer over its middle is over " << nameOf(under);
            continue;
        }
        ++tally.controls;
        tally.seen.insert(nameOf(c));
        const QPoint pointer = c->mapTo(&window, c->rect().center());
        const QString value = valueOf(c);
        QWidget* focus = QApplication::focusWidget();
        const size_t sent = road.sent();
        const size_t boxes = road.boxes();
        for (int notch : {-1, -1, -1, 1, 1, 1}) {
            const auto bars = areaBars(window);
            const bool pageCanMove = page && (notch < 0 ? page->verticalScrollBar()->value() < page->verticalScrollBar()->maximum()
                                                        : page->verticalScrollBar()->value() > page->verticalScrollBar()->minimum());
            wheel(window, notch, pointer);
            if (areaBars(window) != bars) {
                ++tally.scrollingNotches;
                tally.scrollingWindows.insert(window.objectName().toStdString());
            } else if (pageCanMove) {
                ADD_FAILURE() << "a notch " << (notch < 0 ? "down" : "up") << " scrolled nothing; under the pointer: "
                              << nameOf(underPointer(window, pointer));
            }
        }
        QCoreApplication::processEvents();
        EXPECT_EQ(valueOf(c).toStdString(), value.toStdString());
        EXPECT_EQ(runs.of(c), 0) << "its handler ran";
        EXPECT_EQ(road.sentSince(sent), std::vector<std::string>{});
        EXPECT_EQ(road.boxes(), boxes) << "a box came up";
        EXPECT_EQ(QApplication::focusWidget(), focus) << "the focus went to " << nameOf(QApplication::focusWidget());
    }
}

// Wherever the pointer is in a window whose content scrolls (a grid of points over the part
// that scrolls), a notch down and one up each scroll the content, or a list or text under the
// pointer that scrolls itself; no value control changes on the way.
void wheelAcrossTheView(QWidget& window, Tally& tally) {
    QScrollArea* page = kit::fittingScrollArea(window);
    if (!page || page->verticalScrollBar()->maximum() <= 0) return;
    HandlerRuns runs(window);
    std::map<QWidget*, QString> values;
    for (QWidget* c : valueControls(window)) values[c] = valueOf(c);
    QWidget* view = page->viewport();
    for (int row = 1; row <= 5; ++row)
        for (int column = 1; column <= 5; ++column) {
            const QPoint at(view->width() * column / 6, view->height() * row / 6);
            const QPoint pointer = view->mapTo(&window, at);
            SCOPED_TRACE("pointer at " + std::to_string(at.x()) + "," + std::to_string(at.y()) + " of the view, over " +
                         nameOf(underPointer(window, pointer)));
            QScrollBar* bar = page->verticalScrollBar();
            bar->setValue(bar->maximum() / 2);
            for (int notch : {-1, 1}) {
                const auto bars = areaBars(window);
                wheel(window, notch, pointer);
                EXPECT_NE(areaBars(window), bars) << "a notch " << (notch < 0 ? "down" : "up") << " scrolled nothing";
                ++tally.scrollingNotches;
            }
        }
    QCoreApplication::processEvents();
    for (auto& [c, value] : values) {
        EXPECT_EQ(valueOf(c).toStdString(), value.toStdString()) << nameOf(c);
        EXPECT_EQ(runs.of(c), 0) << nameOf(c) << ": its handler ran";
    }
}

// The check on the page that shows, then on each other page of the window's tab controls,
// each shown by a click on its tab (and its reads let finish).
void wheelOverEveryPage(QWidget& window, const Road& road, Tally& tally, bool across = false) {
    // The window up as the user finds it: active, its first control focused.
    EXPECT_TRUE(QTest::qWaitForWindowActive(&window));
    QCoreApplication::processEvents();
    road.quiet(window);
    wheelOverEach(window, road, tally);
    if (across) wheelAcrossTheView(window, tally);
    for (auto* tabs : window.findChildren<kit::TabControl*>()) {
        for (int i = 0; i < tabs->pageCount(); ++i) {
            QAbstractButton* tab = tabs->tabButton(i);
            if (!tabs->isVisible() || tabs->pageHidden(i) || tabs->activePage() == i) continue;
            if (!tab || !tab->isVisible() || !tab->isEnabled()) continue;
            SCOPED_TRACE("page " + tabs->pageCaption(i).toStdString());
            kit::scrollIntoView(*tab);
            QTest::mouseClick(tab, Qt::LeftButton);
            EXPECT_TRUE(testkit::eventually([&] { return !kit::communicationWaiting(); }));
            if (!window.isVisible()) return;
            road.quiet(window);
            wheelOverEach(window, road, tally);
            if (across) wheelAcrossTheView(window, tally);
        }
    }
}

// One way to a screen from the main window: its command, or (for a screen with no item of
// its own) its id; the drive's mode it needs.
struct Opening {
    const char* command;
    const char* screen;
    int opmode = -1;
};

// ---- the serial road ---------------------------------------------------------------------

const Opening kSerialScreens[] = {
    {"mnuTerminal", "frmTerminal"},       {"mnuBackup", "frmEditor"},
    {"mnuMonitor", "frmMonitor2"},        {"mnuRecord", "frmPCScope2"},
    {"mnuStatus", "frmStatus"},           {"mnuDrive", "frmDriveCfg"},
    {"mnuFeedback", "frmFeedback"},       {"mnuIO", "frmIO"},
    {"mnuTuneVelocityLoop", "frmVelocity"}, {"mnuTuneCurrentLoop", "frmCurrent"},
    {"pbtCmdGen", "frmCmdGen"},           {"mnuMotor", "frmMotrCfg3"},
    {"mnuComSet", "frmComSet"},           {"mnuLinCvt", "frmLinCvt"},
    {nullptr, "frmOpmodeCfg"},            {"pbtCmdInput", "frmCmdInput", 1},
    {"mnuTunePositionLoop", "frmPosition", 8},
    // In a position mode the generator shows its immediate, preset and homing moves.
    {"pbtCmdGen", "frmCmdGen", 8},
};

class WheelSerialRoad : public RealScreensOpenersTest {
protected:
    Tally tally;

    Road road() {
        return Road{[this] { return line->log()->count(); }, [this](size_t from) { return line->log()->since(from); },
                    [this] { return shown().size(); },
                    [this](QWidget& window) {
                        w->poll().stop();
                        if (auto* s = qobject_cast<kit::Screen*>(&window)) s->poll().stop();
                    }};
    }

    void start(bool fitted = false) {
        if (!fitted) ensurePlacement();
        prepare(kSerialDrive, kOnLine);
        startLine();
        w->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(w.get()));
        ASSERT_TRUE(testkit::eventually([&] { return line->log()->contains("STAT") && !kit::communicationWaiting(); }));
    }

    // Opens each screen in turn and checks it (fitted into the laptop's room, or as it opens).
    void everyScreen(bool fitted) {
        for (const Opening& o : kSerialScreens) {
            SCOPED_TRACE(std::string(o.screen) + (fitted ? ", fitted" : ""));
            if (o.opmode >= 0) {
                ASSERT_EQ(line->drive(5).preset("OPMODE", std::to_string(o.opmode)), "");
            }
            bool seen = false;
            auto act = [&](kit::Screen& s) {
                seen = true;
                EXPECT_EQ(s.objectName().toStdString(), o.screen);
                if (fitted) {
                    kit::fitIntoArea(s, kLaptopRoom);
                    QCoreApplication::processEvents();
                }
                wheelOverEveryPage(s, road(), tally, fitted);
            };
            if (o.command) {
                withScreenFrom(o.command, act);
            } else {
                testkit::withScreenUp([&] { w->openScreen(ScreenId{o.screen}); }, act);
            }
            EXPECT_TRUE(seen) << "it did not open";
            // Whatever a close left open (a screen chained to it) goes too.
            ASSERT_TRUE(testkit::eventually([] {
                if (QWidget* m = QApplication::activeModalWidget()) m->close();
                return QApplication::activeModalWidget() == nullptr && !kit::communicationWaiting();
            }));
        }
    }
};

TEST_F(WheelSerialRoad, OverEveryValueControlNothingChanges) {
    start();
    {
        SCOPED_TRACE("main window");
        wheelOverEveryPage(*w, road(), tally);
    }
    everyScreen(false);
    // The lists and bars of their own met (60 when this was written): the count guards the
    // check from passing on screens that never showed their controls.
    EXPECT_GE(tally.seen.size(), 55u);
    for (const char* name : {"frmTuneDeck3.cboOpmode (tunedeck::kit::ComboBox)", "frmCmdGen.cboIN2MODE(1) (tunedeck::kit::ComboBox)",
                             "frmIO.cboIN4MODE (tunedeck::kit::ComboBox)", "frmPosition.hsbGPI (tunedeck::kit::ScrollBar)",
                             "frmCurrent.hsbIFRIC (tunedeck::kit::ScrollBar)", "frmPCScope2.hsbRate (tunedeck::kit::ScrollBar)",
                             "frmPCScope2.cboChanA (tunedeck::kit::ComboBox)"})
        EXPECT_TRUE(tally.seen.count(name)) << name;
}

TEST_F(WheelSerialRoad, OnAFittedScreenTheContentScrollsUnderTheWheel) {
    start(true);
    everyScreen(true);
    EXPECT_GT(tally.scrollingNotches, 0);
    // The screens whose content scrolls in that room (the I/O screen and the scope among them).
    EXPECT_GE(tally.scrollingWindows.size(), 3u);
    EXPECT_TRUE(tally.scrollingWindows.count("frmIO"));
    EXPECT_TRUE(tally.scrollingWindows.count("frmPCScope2"));
}

// The user's own choice: the main window's axis list clicked (its drop-down opened and closed
// with Escape) takes the wheel, and its handler runs.
TEST_F(WheelSerialRoad, AListTheUserClickedTakesTheWheel) {
    start();
    w->poll().stop();
    auto* list = w->findChild<kit::ComboBox*>(QStringLiteral("cboOpmode"));
    ASSERT_NE(list, nullptr);
    ASSERT_TRUE(list->isVisible());
    QTest::mouseClick(list, Qt::LeftButton);
    ASSERT_TRUE(testkit::eventually([&] { return list->view()->isVisible(); }));
    QTest::keyClick(list->view(), Qt::Key_Escape);
    ASSERT_TRUE(testkit::eventually([&] { return !list->view()->isVisible(); }));
    ASSERT_TRUE(kit::takesWheel(*list));
    const size_t boxes = shown().size();
    wheel(*list, -1);
    // The handler ran: the mode change is asked about (and, answered No, undone).
    ASSERT_EQ(shown().size(), boxes + 1);
    EXPECT_EQ(shown().back().title, "OPMODE Select");
}

// ---- the SERCOS road ---------------------------------------------------------------------

#ifdef TUNEDECK_REAL_ETHERNET_ROAD

VqApi realApi() {
    VqApi a;
#define TUNEDECK_BIND(name) a.name = &::name;
    TUNEDECK_VQAPI_EXPORTS(TUNEDECK_BIND)
#undef TUNEDECK_BIND
    return a;
}

const Opening kSercosScreens[] = {
    {"mnuFeedback", "frmFeedback"},        {"mnuIO", "frmIO"},
    {"mnuTuneVelocityLoop", "frmVelocity"}, {"mnuTuneCurrentLoop", "frmCurrent"},
    {"mnuTunePositionLoop", "frmPosition"}, {"pbtCmdGen", "frmCmdGen"},
    {"mnuDrive", "frmDriveCfg"},           {"mnuMotor", "frmMotrCfg3"},
    {"mnuMonitor", "frmMonitor2"},         {"mnuRecord", "frmPCScope2"},
    {"mnuTerminal", "frmTerminal"},        {"mnuStatus", "frmSercosStatus"},
    {"mnuBackup", "frmEditor"},            {"mnuLinCvt", "frmLinCvt"},
    {"mnuSercos", "frmVLMC"},              {"mnuComSet2", "frmComSet3"},
};

// Axis A1 of a SERCOS controller on the Ethernet road: the real device API library, the
// vqtcpip process and a simulated controller on loopback whose transcript is the drive's.
class WheelSercosRoad : public ShellTest {
protected:
    VqApi api = realApi();
    ScopedVqApi scopedReal{api};
    sim::SimController controller{"127.0.0.2", 0};
    testkit::EthernetRoad ethernet;
    std::shared_ptr<sim::Transcript> transcript = std::make_shared<sim::Transcript>();
    std::shared_ptr<sim::ControllerCommands> commands;
    std::unique_ptr<frmTuneDeck3> w;
    Tally tally;

    void SetUp() override {
        ShellTest::SetUp();
        if (!testkit::EthernetRoad::serverBuilt())
            GTEST_SKIP() << testkit::EthernetRoad::serverProgram() << " was not built";
        // The controller SIM0001 on 127.0.0.2.
        ASSERT_TRUE(ethernet.open(home, {.handlerTable = "wheel", .commandPort = controller.port()}));
        boxes->onScriptError([](const std::string&) {});
    }
    void TearDown() override {
        w.reset();
        toolScreens().reset();
        ethernet.close();
        ShellTest::TearDown();
    }

    void start(bool fitted = false) {
        if (!fitted) ensurePlacement();
        sim::ControllerSetup setup;
        setup.version = "VELTRA SC Ethernet 3.1.4";
        setup.transcript = transcript;
        commands = std::make_shared<sim::ControllerCommands>(setup);
        controller.setResponder(sim::commandSetResponder(commands, controller.sharedFirmware()));
        const VQHANDLE mc = api.VQCreateController(VQ_PRODUCT_CONTROLLER, "VELTRA SC  1 SN:SIM0001",
                                                   VQ_COMM_ETHERNET, 1, "SN:SIM0001");
        ASSERT_NE(mc, 0u);
        const VQHANDLE axis = api.VQCreateSercosAxis(VQ_PRODUCT_SERCOS_DRIVE, "A1", mc);
        ASSERT_NE(axis, 0u);
        g.gCurrentDevice = axis;
        g.gCurrentAxisName = "A1";
        g.gCommMode = kOnLine;
        TD3Routines::IdentifyDrive();
        ASSERT_EQ(g.gControllerType, kSercosDrive);
        g.gFirmwareVersion = 350;
        toolScreens().reset();
        w = std::make_unique<frmTuneDeck3>(context);
        w->endProgram = [](int) {};
        PlugToolScreens(*w, context);
        w->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(w.get()));
        ASSERT_TRUE(testkit::eventually([] { return !kit::communicationWaiting(); }));
    }

    Road road() {
        return Road{[this] { return transcript->count(); }, [this](size_t from) { return transcript->since(from); },
                    [this] { return shown().size(); },
                    [this](QWidget& window) {
                        w->poll().stop();
                        if (auto* s = qobject_cast<kit::Screen*>(&window)) s->poll().stop();
                    }};
    }

    void everyScreen(bool fitted) {
        for (const Opening& o : kSercosScreens) {
            SCOPED_TRACE(std::string(o.screen) + (fitted ? ", fitted" : ""));
            bool ran = false;
            const bool done = testkit::withScreenUp([&] { ran = w->runCommand(QString::fromLatin1(o.command)); },
                                                    [&](kit::Screen& s) {
                                                        EXPECT_EQ(s.objectName().toStdString(), o.screen);
                                                        if (fitted) {
                                                            kit::fitIntoArea(s, kLaptopRoom);
                                                            QCoreApplication::processEvents();
                                                        }
                                                        wheelOverEveryPage(s, road(), tally, fitted);
                                                    });
            ASSERT_TRUE(ran);
            EXPECT_TRUE(done) << "it did not open";
            ASSERT_TRUE(testkit::eventually([] {
                if (QWidget* m = QApplication::activeModalWidget()) m->close();
                return QApplication::activeModalWidget() == nullptr && !kit::communicationWaiting();
            }));
        }
    }
};

TEST_F(WheelSercosRoad, OverEveryValueControlNothingChanges) {
    start();
    {
        SCOPED_TRACE("main window");
        wheelOverEveryPage(*w, road(), tally);
    }
    everyScreen(false);
    // 56 when this was written.
    EXPECT_GE(tally.seen.size(), 50u);
}

TEST_F(WheelSercosRoad, OnAFittedScreenTheContentScrollsUnderTheWheel) {
    start(true);
    everyScreen(true);
    EXPECT_GT(tally.scrollingNotches, 0);
    EXPECT_GE(tally.scrollingWindows.size(), 3u);
    EXPECT_TRUE(tally.scrollingWindows.count("frmIO"));
}

#endif

} // namespace
} // namespace tunedeck::configurator::test
