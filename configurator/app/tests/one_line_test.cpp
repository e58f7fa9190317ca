// One command at a time on the drive line: the main window polling a simulated serial drive
// while every tool screen of the serial road is opened from its menu item or diagram button,
// left open until its own poll has turned several times, and closed by its Exit button or its
// window's close box. The drive must receive only whole commands of its table (a command
// broken by another one's characters shows in the simulator's stray lines), the line's guard
// must have refused nothing, no communication error box may come up, and every polling
// screen's poll must turn while it is open, whichever opener (with or without a page preset)
// opened it.
#include "app/real_screens.h"
#include "comm/idle.h"
#include "kit/screen.h"

using tunedeck::kit::communicationWaiting;
#include "openers_fixture.h"

#include <QAbstractButton>
#include <QToolBar>
#include <QTest>

#include <cstdio>
#include <cstdlib>
#include <optional>

namespace tunedeck::configurator::test {
namespace {

// Runs `act` once `condition` holds, looked at from a timer of the event loop that runs at
// the moment (the screen's own); fails the test when it never holds within `boundMs`.
void whenTrue(QObject* context, std::function<bool()> condition, std::function<void()> act,
              const std::string& what, int boundMs = 60000) {
    auto* timer = new QTimer(context);
    auto started = std::make_shared<QElapsedTimer>();
    started->start();
    QObject::connect(timer, &QTimer::timeout, timer, [=] {
        if (condition()) {
            timer->stop();
            timer->deleteLater();
            act();
            return;
        }
        if (started->elapsed() > boundMs) {
            timer->stop();
            timer->deleteLater();
            ADD_FAILURE() << what;
            act();
        }
    });
    timer->start(5);
}

// One opening: the main window's command, the screen it opens, whether the screen polls and
// whether its poll sends commands to the drive on the page it opens at, and the drive's
// operation mode at the time (the screens of the command input and the position loop refuse
// the modes that do not use them, and close again before they are shown).
struct Opening {
    const char* command;
    const char* screen;
    bool pollSends;
    bool polls = true;
    int opmode = 0;
};

// Every opener of the serial road's tool screens: menu items and diagram buttons, with and
// without a page preset; the command input in an analog mode and in gearing, the position
// loop in gearing and in the position mode.
const Opening kSerialOpenings[] = {
    {"mnuTerminal", "frmTerminal", false},
    {"mnuBackup", "frmEditor", false},
    {"mnuMonitor", "frmMonitor2", true},
    {"mnuRecord", "frmPCScope2", true},
    {"mnuStatus", "frmStatus", true},
    {"mnuHistory", "frmStatus", true},
    {"mnuDrive", "frmDriveCfg", true},
    {"pbtSetAmp", "frmDriveCfg", true},
    {"mnuFeedback", "frmFeedback", true},
    {"pbtFeedback", "frmFeedback", true},
    {"mnuIO", "frmIO", true},
    {"pbtEncOut", "frmIO", true},
    {"mnuConfigureVelocityLimits", "frmVelocity", true},
    {"mnuTuneVelocityLoop", "frmVelocity", true},
    {"pbtVelocity", "frmVelocity", true},
    {"mnuConfigureCurrentLimits", "frmCurrent", true},
    {"mnuTuneCurrentLoop", "frmCurrent", true},
    {"pbtCurrent", "frmCurrent", true},
    {"pbtCmdGen", "frmCmdGen", true},
    {"mnuMotor", "frmMotrCfg3", false, false},
    {"mnuComSet", "frmComSet", false, false},
    {"pbtCmdInput", "frmCmdInput", true, true, 1},
    {"pbtCmdInput", "frmCmdInput", true, true, 3},
    {"pbtGearing", "frmCmdInput", true, true, 4},
    {"mnuConfigurePositionLimits", "frmPosition", true, true, 4},
    {"mnuTunePositionLoop", "frmPosition", true, true, 8},
    {"pbtPosition", "frmPosition", true, true, 8},
};

enum class CloseBy { ExitButton, CloseBox };

class OneLineTest : public OpenersTest {
protected:
    void SetUp() override {
        OpenersTest::SetUp();
        PlugToolScreens(*w, context);
        // Boxes are answered with their default; the texts are checked at the end.
        boxes->onScriptError([](const std::string&) {});
        clearLineRefusals();
    }
    void TearDown() override {
        clearLineRefusals();
        OpenersTest::TearDown();
    }

    // The boxes shown so far that report a failed exchange.
    std::vector<std::string> errorBoxes() const {
        std::vector<std::string> out;
        for (const auto& b : shown())
            if (b.text.find("** Error") != std::string::npos || b.text.find("Time Out") != std::string::npos)
                out.push_back(b.title + ": " + b.text);
        return out;
    }

    // Opens `o` from the main window, waits until the screen's poll has run `passes` passes
    // (and, when it sends, the drive received commands after its first pass), then closes it
    // the way `by` says. `pollMs`: the screen's poll interval.
    void openPollClose(const Opening& o, CloseBy by, int pollMs, int passes = 4) {
        SCOPED_TRACE(std::string(o.command) + " -> " + o.screen + " in mode " + std::to_string(o.opmode));
        // The mode as set at the drive beforehand (from the terminal, say); the
        // openers and the screens read it from the drive.
        if (line) {
            ASSERT_EQ(line->drive(5).preset("OPMODE", std::to_string(o.opmode)), "");
        }
        QObject watch;  // ends the watchers below when this opening is over
        bool seen = false, polled = false, forced = false;
        QPointer<kit::Screen> opened;
        std::optional<size_t> linesAtFirstPass;
        whenTrue(
            &watch,
            [] {
                auto* s = qobject_cast<kit::Screen*>(QApplication::activeModalWidget());
                return s && s->isVisible();
            },
            [&] {
                auto* s = qobject_cast<kit::Screen*>(QApplication::activeModalWidget());
                if (!s) return;
                seen = true;
                opened = s;
                EXPECT_EQ(s->objectName().toStdString(), o.screen);
                s->poll().setInterval(pollMs);
                whenTrue(
                    &watch,
                    [&, s] {
                        // A user's click or close box comes between exchanges.
                        if (communicationWaiting()) return false;
                        if (!o.polls) return true;
                        if (!linesAtFirstPass && s->poll().passes() >= 1)
                            linesAtFirstPass = line ? line->log()->count() : 0;
                        if (s->poll().passes() < passes) return false;
                        return !o.pollSends || (line && line->log()->count() > *linesAtFirstPass);
                    },
                    [&, s] {
                        polled = !o.polls || s->poll().passes() >= passes;
                        if (by == CloseBy::CloseBox) {
                            s->close();
                        } else {
                            auto* exit = s->findChild<QAbstractButton*>(QStringLiteral("pbtExit"));
                            if (!exit) exit = s->findChild<QAbstractButton*>(QStringLiteral("cmdCancel"));
                            ASSERT_NE(exit, nullptr);
                            QTest::mouseClick(exit, Qt::LeftButton);
                        }
                        // A screen that would not close is hidden hard, so the test goes on.
                        QPointer<kit::Screen> screen(s);
                        whenTrue(
                            &watch, [screen] { return !screen || (!screen->isVisible() && !screen->isLoaded()); },
                            [&, screen] {
                                if (!screen || !screen->isLoaded()) return;
                                forced = true;
                                screen->hide();
                            },
                            std::string(o.screen) + " did not close", 30000);
                    },
                    std::string(o.screen) + ": its poll did not turn while it was open");
            },
            std::string(o.screen) + " did not open");
        QElapsedTimer took;
        took.start();
        ASSERT_TRUE(w->runCommand(QString::fromLatin1(o.command)));
        if (std::getenv("TUNEDECK_TEST_TIMES")) std::fprintf(stderr, "%s: %lld ms\n", o.command, took.elapsed());
        EXPECT_TRUE(seen) << "the screen opened";
        EXPECT_TRUE(polled) << "its poll turned";
        EXPECT_TRUE(!forced && (!opened || !opened->isLoaded())) << "closed by " << (by == CloseBy::CloseBox ? "its close box" : "its button");
    }

    void expectOneCommandAtATime() {
        // The I/O screen's poll reads the controllers' system input on every device kind; a
        // serial drive refuses it, as it should.
        std::vector<std::string> strays;
        for (const auto& l : line->strayLines())
            if (l != "sys.din.1") strays.push_back(l);
        EXPECT_EQ(strays, std::vector<std::string>{});
        EXPECT_EQ(lineRefusals(), std::vector<std::string>{});
        EXPECT_EQ(errorBoxes(), std::vector<std::string>{});
    }
};

// The main window opened on the drive keeps its width when the terminal, opened from the
// toolbar's key, has closed again.
TEST_F(OneLineTest, TerminalKeyLeavesTheMainWindowItsWidth) {
    startLine();
    w->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(w.get()));
    const QSize before = w->size();
    QAction* key = w->Toolbar1Button(QStringLiteral("TerminalScreen"));
    ASSERT_NE(key, nullptr);
    QWidget* button = w->Toolbar1->widgetForAction(key);
    ASSERT_TRUE(button && button->isVisible() && button->isEnabled());
    QObject watch;
    bool closed = false;
    whenTrue(
        &watch,
        [] {
            QWidget* s = QApplication::activeModalWidget();
            return s && s->objectName() == QLatin1String("frmTerminal") && s->isVisible() && !communicationWaiting();
        },
        [&] {
            auto* exit = QApplication::activeModalWidget()->findChild<QAbstractButton*>(QStringLiteral("pbtExit"));
            ASSERT_NE(exit, nullptr);
            QTest::mouseClick(exit, Qt::LeftButton);
            closed = true;
        },
        "the terminal did not open");
    QTest::mouseClick(button, Qt::LeftButton);
    ASSERT_TRUE(closed);
    EXPECT_EQ(w->width(), before.width());
    EXPECT_EQ(w->height(), before.height());
}

// The main window polls the drive all along (between the screens, and in the gaps of their
// exchanges when nothing guards the line); each screen polls while it is open.
TEST_F(OneLineTest, EveryToolScreenOfTheSerialRoadInTurnOnlyWholeCommands) {
    prepare(kSerialDrive, kOnLine);
    startLine();
    w->show();
    ASSERT_TRUE(testkit::eventually([&] { return line->log()->contains("STAT"); }))
        << "the main window polls";
    for (const auto& o : kSerialOpenings) openPollClose(o, CloseBy::ExitButton, kit::kPollIntervalMs, 2);
    expectOneCommandAtATime();
    // Again with short poll intervals: the passes now fall due inside every exchange.
    w->poll().setInterval(5);
    for (const auto& o : kSerialOpenings) openPollClose(o, CloseBy::CloseBox, 5, 6);
    const size_t before = line->log()->count();
    ASSERT_TRUE(testkit::eventually([&] { return line->log()->count() > before + 3; }))
        << "the main window polls again after the screens";
    expectOneCommandAtATime();
}

// The controller roads (an axis behind a controller, through the stand-in device API, which
// records no drive reads: the passes are counted): every polling screen's poll turns while it
// is open, from each of its openers, page preset or not.
TEST_F(OneLineTest, PollTurnsOnTheControllerRoadsFromEveryOpener) {
    const Opening sercos[] = {
        {"mnuFeedback", "frmFeedback", false},  {"pbtFeedback", "frmFeedback", false},
        {"mnuIO", "frmIO", false},              {"pbtEncOut", "frmIO", false},
        {"mnuConfigureVelocityLimits", "frmVelocity", false}, {"mnuTuneVelocityLoop", "frmVelocity", false},
        {"pbtVelocity", "frmVelocity", false},  {"mnuConfigureCurrentLimits", "frmCurrent", false},
        {"mnuTuneCurrentLoop", "frmCurrent", false}, {"pbtCurrent", "frmCurrent", false},
        {"mnuConfigurePositionLimits", "frmPosition", false}, {"mnuTunePositionLoop", "frmPosition", false},
        {"pbtPosition", "frmPosition", false},  {"pbtCmdGen", "frmCmdGen", false},
    };
    for (int16_t road : {kSercosDrive, kVlscAxis}) {
        SCOPED_TRACE(road == kSercosDrive ? "SERCOS drive" : "VLSC axis");
        prepare(road, kOnLine);
        for (const auto& o : sercos) openPollClose(o, CloseBy::ExitButton, 5, 3);
    }
}

// Every exchange fails (the drive alters the first character's echo) while the Feedback
// screen is open: it still closes by its Exit button and by its close box, and afterwards the
// line carries whole commands again (nothing was left half-sent).
TEST_F(OneLineTest, FeedbackClosesAfterFailedExchanges) {
    prepare(kSerialDrive, kOnLine);
    startLine();
    w->show();
    ASSERT_TRUE(testkit::eventually([&] { return line->log()->contains("STAT"); }));
    for (const char* opener : {"mnuFeedback", "pbtFeedback"})
        for (CloseBy by : {CloseBy::ExitButton, CloseBy::CloseBox}) {
            sim::SerialFaults broken;
            broken.wrongEchoAt = 0;
            // The faults begin once the screen is up; its passes then fail, as its unload's
            // reads do.
            QObject watch;
            whenTrue(
                &watch, [] { return qobject_cast<kit::Screen*>(QApplication::activeModalWidget()) != nullptr; },
                [&] { line->setFaults(-1, broken); }, "no screen");
            openPollClose(Opening{opener, "frmFeedback", false}, by, 20, 4);
            line->setFaults(-1, sim::SerialFaults{});
            const size_t before = line->log()->count();
            ASSERT_TRUE(testkit::eventually([&] { return line->log()->count() > before + 2; }));
        }
    std::vector<std::string> strays;
    for (const auto& l : line->strayLines())
        if (l != "sys.din.1") strays.push_back(l);
    EXPECT_EQ(strays, std::vector<std::string>{});
    EXPECT_EQ(lineRefusals(), std::vector<std::string>{});
}

} // namespace
} // namespace tunedeck::configurator::test
