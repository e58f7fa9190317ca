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
#include <QApplication>
#include <QTest>
#include <QToolBar>

#include <algorithm>
#include <optional>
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

class TerminalClosedAtOnceTest : public RealScreensOpenersTest {
protected:
    // A family-3 drive at address 5 on COM1, the line paced at 9600 baud, each answer 30 ms
    // after its CR; activated as the current axis, on-line.
    void startSlowLine() { startLine(pacedDriveAtFive(3, std::chrono::milliseconds(30))); }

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

// ---- a line typed in the terminal and left without its Enter ----
//
// Whichever way the terminal is left with characters typed and not sent (its Exit, its close
// box, its switch to another drive, a screen's Terminal button), they wait in the drive's
// line. They are erased before the program's next line, never run by it nor glued to it: the
// identification that follows sends VER whole, takes its usual time and finds the drive's
// family, and no line the drives ran is a stray.

enum class Leave { Exit, CloseBox, DeviceSwitch, ScreenButton };

// Bytes of the line as a person reads them: control characters by their code.
std::string lineText(const std::string& bytes) {
    std::string out;
    for (unsigned char b : bytes) {
        if (b >= 32 && b < 127) out += static_cast<char>(b);
        else out += "<" + std::to_string(b) + ">";
    }
    return out;
}

struct HalfTyped {
    const char* name;
    Leave leave;
    bool escape;  // "GP", Esc, "VB": the escape stays on the line (a drive may keep it)
};

const HalfTyped kHalfTyped[] = {
    {"Exit", Leave::Exit, false},
    {"ExitAfterEscape", Leave::Exit, true},
    {"CloseBox", Leave::CloseBox, false},
    {"CloseBoxAfterEscape", Leave::CloseBox, true},
    {"DeviceSwitch", Leave::DeviceSwitch, false},
    {"DeviceSwitchAfterEscape", Leave::DeviceSwitch, true},
    {"VelocityScreensTerminalButton", Leave::ScreenButton, false},
    {"VelocityScreensTerminalButtonAfterEscape", Leave::ScreenButton, true},
};

class TerminalLeftHalfTypedTest : public TerminalClosedAtOnceTest,
                                  public ::testing::WithParamInterface<HalfTyped> {
protected:
    static constexpr VQHANDLE kSixAxis = 8;

    // Two family-1 drives, at addresses 5 and 6, on a line paced at 9600 baud, each answer
    // 30 ms after its CR; the one at 5 is the current axis, on-line.
    void startTwoSlimDrives() {
        auto o = pacedDriveAtFive(1, std::chrono::milliseconds(30));
        sim::SerialDriveSetup six;
        six.drive.address = 6;
        six.drive.family = 1;
        o.drives.push_back(six);
        startLine(o);
        fake.devices[kSixAxis] = FakeDevice{1, "Axis 6", "COM1", 9600, 0};
        w->cboDevice->addEntry(QStringLiteral("Axis 6 ( COM1 : 9600)"), static_cast<int32_t>(kSixAxis));
    }

    // When the program next spoke to `address` after its VER: the clock's time once the
    // drive has run VER and another line after it (the identification's own flush or the
    // next reader's command), looked at as the program runs.
    void watchAfterVer(QObject* watch, int address, std::optional<clock::TimePoint>& at) {
        whenTrue(watch,
                 [this, address] {
                     const auto c = line->commands(address);
                     const auto ver = std::find(c.begin(), c.end(), "VER");
                     return ver != c.end() && ver + 1 != c.end();
                 },
                 [&at] { at = clock::current().now(); }, "VER and a line after it never reached the drive",
                 120000);
    }
};

TEST_P(TerminalLeftHalfTypedTest, IsErasedBeforeTheProgramsNextLine) {
    const HalfTyped& c = GetParam();
    prepare(kSerialDrive, kOnLine);
    startTwoSlimDrives();
    w->show();
    w->RebuildDisplay(true);
    ASSERT_EQ(g.gDriveFamily, 1);
    line->clearTranscript();

    // The drive that answers the identification after the terminal: the one switched to.
    const int answering = c.leave == Leave::DeviceSwitch ? 6 : 5;
    QObject watch;
    std::optional<clock::TimePoint> left, verAnswered;
    bool typedAndLeft = false;
    auto typeAndLeave = [&] {
        whenTrue(&watch, [] { return inFront("frmTerminal") != nullptr; },
                 [&] {
                     auto* t = inFront("frmTerminal");
                     if (!t) return;
                     auto* box = t->findChild<QWidget*>(QStringLiteral("txtTerm"));
                     ASSERT_NE(box, nullptr);
                     QTest::keyClicks(box, QStringLiteral("GP"));
                     if (c.escape) {
                         QTest::keyClick(box, Qt::Key_Escape);
                         QTest::keyClicks(box, QStringLiteral("VB"));
                     }
                     watchAfterVer(&watch, answering, verAnswered);
                     typedAndLeft = true;
                     if (c.leave != Leave::DeviceSwitch) left = clock::current().now();
                     switch (c.leave) {
                     case Leave::Exit:
                     case Leave::ScreenButton: click(t, "pbtExit"); break;
                     case Leave::CloseBox: t->close(); break;
                     case Leave::DeviceSwitch: {
                         auto* list = t->findChild<QWidget*>(QStringLiteral("cboDevice"));
                         ASSERT_NE(list, nullptr);
                         // The switch opens the port again, which purges what is still on its
                         // way to the drive: the keys would never reach it (and the erase find
                         // its line empty). A user's hand goes from the keys to the list while
                         // the drive takes them.
                         line->settle();
                         left = clock::current().now();
                         // The list takes no keyboard focus: it is opened with a click, and
                         // the next drive picked on it with the keys. While it is open the
                         // keys go, as the application routes them, to the entries inside its
                         // drop-down (not to the drop-down's frame, which ignores them).
                         QTest::mouseClick(list, Qt::LeftButton);
                         QWidget* popup = QApplication::activePopupWidget();
                         ASSERT_NE(popup, nullptr) << "the device list did not open";
                         QWidget* entries = popup->focusWidget();
                         ASSERT_NE(entries, nullptr) << "the device list's entries have no keyboard";
                         QTest::keyClick(entries, Qt::Key_Down);
                         QTest::keyClick(entries, Qt::Key_Return);
                         // The switch identified the drive at 6; the terminal is left as it is.
                         whenTrue(&watch, [] { return inFront("frmTerminal") != nullptr; },
                                  [] {
                                      if (auto* again = inFront("frmTerminal")) click(again, "pbtExit");
                                  },
                                  "the terminal did not come back after the switch");
                         break;
                     }
                     }
                 },
                 "the terminal did not open");
    };

    if (c.leave == Leave::ScreenButton) {
        whenTrue(&watch, [] { return inFront("frmVelocity") != nullptr && kit::mousePointer() == kit::MousePointer::Default; },
                 [&] {
                     QWidget* s = inFront("frmVelocity");
                     if (!s) return;
                     typeAndLeave();
                     click(s, "pbtTerminal");
                     click(s, "pbtExit");
                 },
                 "the velocity screen did not open");
        QTest::mouseClick(control("pbtVelocity"), Qt::LeftButton);
    } else {
        typeAndLeave();
        QTest::mouseClick(control("TerminalScreen"), Qt::LeftButton);
    }
    ASSERT_TRUE(typedAndLeft);
    ASSERT_TRUE(testkit::eventually([] { return QApplication::activeModalWidget() == nullptr; }));
    ASSERT_TRUE(testkit::eventually([&] { return verAnswered.has_value(); }, std::chrono::seconds(120)));

    // What the drive at 5 received: the typed characters, then a backspace for each it may
    // hold (the escape counted), before anything else.
    const std::string got = line->received(5);
    size_t typed = got.find("GP");
    if (c.escape && typed != std::string::npos) typed = got.find("VB", typed);
    ASSERT_NE(typed, std::string::npos) << lineText(got);
    const size_t held = c.escape ? 3 : 2;
    EXPECT_EQ(got.substr(typed + 2, held), std::string(held, '\b')) << lineText(got);
    // No line either drive ran was two lines glued together or a typed fragment run.
    EXPECT_TRUE(line->strayLines().empty()) << lineText(line->strayLines().front());
    const auto ran = line->commands(answering);
    EXPECT_NE(std::find(ran.begin(), ran.end(), "VER"), ran.end());
    for (int a : {5, 6})
        for (const auto& l : line->commands(a)) EXPECT_EQ(l.find("GP"), std::string::npos) << a << ": " << l;

    // The family-1 drive stays family 1, found as quickly as with nothing typed.
    EXPECT_EQ(g.gDriveFamily, 1);
    EXPECT_FALSE(laidOutForFamilyOtherThanOne());
    EXPECT_LT(*verAnswered - *left, std::chrono::seconds(1));
}

INSTANTIATE_TEST_SUITE_P(EveryWayOut, TerminalLeftHalfTypedTest, ::testing::ValuesIn(kHalfTyped),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace tunedeck::configurator::test
