// The terminal opened and closed at once, from the main window's Terminal key and from the
// Terminal button of every screen of the serial road that has one, on a drive that answers at
// the line's pace a little while after each CR: the answer to the prompt the terminal asks
// for as it opens comes after the terminal has closed. Meanwhile another drive, of family 1,
// answers on the line (the user reached it from the terminal). The identification after the
// terminal finds the drive now on the line, and the main window is laid out for it.
#include "app/real_screens.h"
#include "comm/idle.h"
#include "kit/pointer.h"
#include "kit/screen.h"
#include "openers_fixture.h"

#include <QAbstractButton>
#include <QTest>
#include <QToolBar>

#include <string>

namespace tunedeck::configurator::test {
namespace {

// What a family-1 drive answers to VER.
constexpr const char* kSlimVer = "Slim Servo Drive\r\nRXL Series\r\nFirmware 3.5.0\r\nSerial No. 000123";

// Runs `act` once `condition` holds, looked at from a timer of whichever event loop runs at
// the moment; fails the test when it never holds within `boundMs` of real time.
void whenTrue(QObject* context, std::function<bool()> condition, std::function<void()> act,
              const std::string& what, int boundMs = 60000) {
    auto* timer = new QTimer(context);
    auto started = std::make_shared<QElapsedTimer>();
    started->start();
    QObject::connect(timer, &QTimer::timeout, timer, [=] {
        const bool holds = condition();
        if (!holds && started->elapsed() <= boundMs) return;
        timer->stop();
        timer->deleteLater();
        if (!holds) ADD_FAILURE() << what;
        act();
    });
    timer->start(5);
}

// The modal window in front, when it is the visible screen `name` and no exchange with the
// drive is under way (a user's click comes between exchanges).
QWidget* inFront(const char* name) {
    QWidget* modal = QApplication::activeModalWidget();
    if (!modal || !modal->isVisible() || modal->objectName() != QLatin1String(name)) return nullptr;
    if (kit::communicationWaiting()) return nullptr;
    return modal;
}

void click(QWidget* owner, const char* button) {
    auto* b = owner->findChild<QAbstractButton*>(QString::fromLatin1(button));
    ASSERT_NE(b, nullptr) << button;
    ASSERT_TRUE(b->isVisible()) << button;
    QTest::mouseClick(b, Qt::LeftButton);
}

// A route to the terminal: the main window's toolbar key or diagram button, the screen it
// opens (none: the key opens the terminal itself) and that screen's Terminal button; the
// drive's operation mode (the position and command input screens refuse modes that do not
// use them).
struct Route {
    const char* opener;
    const char* screen;
    const char* terminalButton;
    int opmode = 0;
};

const Route kRoutes[] = {
    {"TerminalScreen", "", ""},
    {"pbtVelocity", "frmVelocity", "pbtTerminal"},
    {"pbtPosition", "frmPosition", "pbtTerminal", 8},
    {"pbtCurrent", "frmCurrent", "pbtTerminal"},
    {"pbtFeedback", "frmFeedback", "pbtTerminal"},
    {"pbtIO", "frmIO", "pbtTerminal"},
    {"MonitorScreen", "frmMonitor2", "pbtTerminal"},
    {"BackupScreen", "frmEditor", "pbtTerminal"},
    {"pbtSetMotor", "frmMotrCfg3", "pbtTerminal"},
    {"ScopeScreen", "frmPCScope2", "pbtTerm"},
    {"StatusScreen", "frmStatus", "pbtTerm"},
    {"pbtSetAmp", "frmDriveCfg", "pbtTerminal"},
    {"pbtCmdGen", "frmCmdGen", "pbtTerminal"},
    {"pbtCmdInput", "frmCmdInput", "pbtTerminal", 1},
};

class TerminalClosedAtOnceTest : public OpenersTest {
protected:
    void SetUp() override {
        OpenersTest::SetUp();
        PlugToolScreens(*w, context);
        // Boxes are answered with their default.
        boxes->onScriptError([](const std::string&) {});
    }

    // A family-3 drive at address 5 on COM1, the line paced at 9600 baud, each answer 30 ms
    // after its CR; activated as the current axis, on-line.
    void startSlowLine() {
        auto o = driveAtFive();
        o.drives[0].drive.family = 3;
        o.paceLine = true;
        o.paceBaud = 9600;
        o.turnaround = std::chrono::milliseconds(30);
        startLine(o);
    }

    // The main window's control `name`, as the user clicks it: a toolbar key's button or a
    // button of the window's body.
    QWidget* control(const char* name) {
        if (auto* a = w->findChild<QAction*>(QString::fromLatin1(name))) return w->Toolbar1->widgetForAction(a);
        return w->findChild<QWidget*>(QString::fromLatin1(name));
    }

    // Whether the main window shows what it shows only for a drive other than family 1.
    bool laidOutForFamilyOtherThanOne() {
        return w->ScopeScreen->isVisible() && w->pbtCmdGen->isVisibleTo(w.get());
    }
};

TEST_F(TerminalClosedAtOnceTest, TheDriveNowOnTheLineIsIdentifiedOnEveryRoute) {
    prepare(kSerialDrive, kOnLine);
    startSlowLine();
    w->show();
    for (const Route& r : kRoutes) {
        SCOPED_TRACE(r.opener);
        // The family-3 drive on the line, known as such, the main window laid out for it.
        line->setFaults(5, sim::SerialFaults{});
        ASSERT_EQ(line->drive(5).preset("OPMODE", std::to_string(r.opmode)), "");
        w->RebuildDisplay(true);
        ASSERT_EQ(g.gDriveFamily, 3);
        ASSERT_TRUE(laidOutForFamilyOtherThanOne());

        QObject watch;  // ends the watchers of this route
        bool terminalClosed = false;
        int16_t familyInScreen = 0;
        // The terminal, once up: the family-1 drive answers on the line now; the terminal is
        // closed at once by its Exit button.
        auto closeTerminalAtOnce = [&] {
            whenTrue(&watch, [] { return inFront("frmTerminal") != nullptr; },
                     [&] {
                         QWidget* t = inFront("frmTerminal");
                         if (!t) return;
                         sim::SerialFaults slim;
                         slim.replies["VER"] = kSlimVer;
                         line->setFaults(5, slim);
                         click(t, "pbtExit");
                         terminalClosed = true;
                     },
                     "the terminal did not open");
        };
        QWidget* opener = control(r.opener);
        ASSERT_NE(opener, nullptr);
        if (*r.screen == '\0') {
            closeTerminalAtOnce();
            QTest::mouseClick(opener, Qt::LeftButton);
        } else {
            // The screen, once up: its Terminal button; when the terminal has closed and the
            // screen has identified the drive again, the family it found; then its Exit.
            whenTrue(&watch, [&] { return inFront(r.screen) != nullptr && kit::mousePointer() == kit::MousePointer::Default; },
                     [&] {
                         QWidget* s = inFront(r.screen);
                         if (!s) return;
                         closeTerminalAtOnce();
                         click(s, r.terminalButton);
                         familyInScreen = g.gDriveFamily;
                         QWidget* exit = s->findChild<QAbstractButton*>(QStringLiteral("pbtExit"));
                         if (!exit) exit = s->findChild<QAbstractButton*>(QStringLiteral("cmdCancel"));
                         if (exit && exit->isVisible())
                             QTest::mouseClick(exit, Qt::LeftButton);
                         else
                             s->close();
                     },
                     std::string(r.screen) + " did not open");
            QTest::mouseClick(opener, Qt::LeftButton);
            EXPECT_EQ(familyInScreen, 1) << "the screen's identification after the terminal";
        }
        EXPECT_TRUE(terminalClosed);
        ASSERT_TRUE(testkit::eventually([] { return QApplication::activeModalWidget() == nullptr; }));
        EXPECT_EQ(g.gDriveFamily, 1);
        EXPECT_FALSE(laidOutForFamilyOtherThanOne()) << "the main window laid out for the family-1 drive";
        EXPECT_TRUE(w->mnuVLFRX->isChecked());
    }
}

} // namespace
} // namespace tunedeck::configurator::test
