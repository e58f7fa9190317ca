/*
 * Takes the main window through loading, choosing a drive or axis, polling and exit without real
 * devices. Calls to the device API and to the start-up screens go into one log, so a test can
 * compare their order across both. Message boxes open inside the call under test, so their answers
 * have to be queued before it. Serial tests add a simulated drive line reached through environment
 * variables; controller tests script the replies to commands instead. A virtual clock keeps the
 * waits short.
 */
#include "app/main_window.h"
#include "app/settings.h"
#include "comm/td3_routines.h"
#include "kit/colors.h"
#include "platform/clock.h"
#include "platform/profile.h"
#include "qtdialogs/qtprovider.h"
#include "testkit/testkit.h"
#include "shell_fixture.h"
#include "sim/serial.h"

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QTest>
#include <QTimer>

#include <cerrno>
#include <chrono>
#include <stdexcept>
#include <thread>

namespace tunedeck::configurator::test {
namespace {

using namespace std::chrono_literals;

// Start-up screens that record what the load asks of them; the wizard and the serial
// settings, tool screens opened through the registry, are recorded too.
class RecordingScreens {
public:
    // Keeps a reference to the caller's log, which must outlive this object. The fixture passes
    // the device API's own log, so screen and API entries interleave in the order they happened.
    explicit RecordingScreens(std::vector<std::string>& log) : log_(log) {}
    // The functions stored in the services capture this object, so it must stay where it is for as
    // long as the window may call them.
    void wire(ShellServices& s) {
        s.showSplash = [this](QWidget*, bool modal) { log_.push_back(modal ? "splash modal" : "splash"); };
        s.showNetContr = [this](QWidget*) {
            log_.push_back("detection question");
            globals().gDetectNetwork = detectAnswer;
        };
        s.showStartScreen = [this](QWidget*, bool modal) {
            log_.push_back(modal ? "start modal" : "start");
            auto& g = globals();
            // Counts down the closings without Start. With startPresses at 1 the first showing
            // reports 0 and the second reports 1; at the default 0 the first showing already
            // reports Start. Further showings keep reporting 1, as the count goes on below zero.
            g.gStartPressed = startPresses-- > 0 ? 0 : 1;
            g.gStartDialogWaiting = 0;
            if (fill) fill();
        };
        s.showWait = [this](QWidget*) { log_.push_back("wait"); };
        s.unloadWait = [this] {
            log_.push_back("unload wait");
            // Logged before it throws, so the step still appears in the order. The load reports
            // this exception as error 340 in its box.
            if (failLayout) throw std::out_of_range("no such element");
        };
        s.fillDeviceList = [](kit::ComboBox&) {};
        s.selectHelpFile = [] {};
        s.quitHelp = [this] { log_.push_back("quit help"); };
        toolScreens().reset();
        // Catches the tool screens that have no handler of their own. The two that matter to the
        // load get short log names, the others their own. Since it captures this object, TearDown
        // resets the registry while the object still exists.
        toolScreens().setFallback([this](QWidget*, const QString& screen, int16_t) {
            if (screen == ids::frmNewVL.qname()) log_.push_back("wizard");
            else if (screen == ids::frmComSet.qname()) log_.push_back("com set");
            else log_.push_back(screen.toStdString());
        });
    }

    int16_t detectAnswer = 1;
    int startPresses = 0;  // closings without Start before Start
    bool failLayout = false;  // the load's unloading of the wait box fails
    std::function<void()> fill;

private:
    std::vector<std::string>& log_;
};

// Fixture for a window that is built but not loaded: a test calls Form_Load itself when it wants
// the start-up. The member order matters, since the scoped clock refers to the clock declared
// before it and has to go first at destruction.
class MainWindowTest : public ShellTest {
protected:
    clock::VirtualClock vclock{true, std::chrono::milliseconds(150)};
    clock::ScopedClock scopedClock{vclock};
    RecordingScreens screens{fake.calls};
    std::unique_ptr<frmTuneDeck3> w;
    std::vector<int> ended;

    // The services are wired into the context before the window is built from it. Replacing
    // endProgram lets the exit code be recorded while the test process goes on.
    void SetUp() override {
        ShellTest::SetUp();
        // Waits jump only while the simulators have nothing in hand, never on a real-time pause.
        vclock.setJumpWhenIdle(true);
        screens.wire(context.shell);
        w = std::make_unique<frmTuneDeck3>(context);
        w->endProgram = [this](int code) { ended.push_back(code); };
    }
    // The window goes first, while the services and screens it may still call are there.
    void TearDown() override {
        w.reset();
        toolScreens().reset();
        ShellTest::TearDown();
    }
    // Writes the whole settings file under its section heading, replacing what was there, so the
    // body has to name all keys a test depends on. It must run before Form_Load.
    void ini(const std::string& body) {
        profile::writeFileAtomic(TD3Routines::SettingsFile(),
                                 "[VELTRA TUNEDECK for Windows]\r\n" + body);
    }
    // Registers a device with the fake API and lists it under the same handle. The device name is
    // the part of the entry before " (": "Axis 5 ( COM1 : 9600)" becomes "Axis 5". In these tests
    // device type 1 is a serial drive, 2 an axis below a controller and 3 the controller.
    void addSerialAxis(VQHANDLE h, const std::string& entry, const std::string& port = "COM1") {
        fake.devices[h] = FakeDevice{1, entry.substr(0, entry.find(" (")), port, 9600, 0};
        w->cboDevice->addEntry(QString::fromStdString(entry), static_cast<int32_t>(h));
    }
    // Clears the selection silently first, so that picking the entry already selected still counts
    // as a change. Only the second setListIndex runs the activation.
    void select(int index) {
        w->mProgramChange = 1;
        w->cboDevice->setListIndex(-1);
        w->mProgramChange = 0;
        w->cboDevice->setListIndex(index);
    }
    std::string status(int i) { return w->txtStatus[i]->text().toStdString(); }
    kit::Bgr statusColor(int i) { return kit::backColor(*w->txtStatus[i]); }
};

// With no "No 123" key in the settings the load also opens the wizard; the next test sets that key
// and expects none. The whole log is compared, so an additional or reordered call fails as well.
// The message handler comes last, after the screens are done.
TEST_F(MainWindowTest, LoadRunsItsStepsInOrder) {
    ini("Controller Type=0\r\n");
    w->Form_Load();
    EXPECT_TRUE(w->loaded());
    EXPECT_EQ(fake.calls, (std::vector<std::string>{
                              "VQMCGetNumControllers", "detection question", "VQTCPGetNumDevices",
                              "VQAsyncEnableMessages(0)", "splash modal", "start", "wait",
                              "unload wait", "wizard", "VQAsyncSetHandler"}));
    EXPECT_EQ(g.gNumControllers, 1);  // detection on: at least one
    EXPECT_EQ(w->cboDevice->listCount(), 0);
    EXPECT_TRUE(w->mnuStartup->isChecked());
    EXPECT_EQ(w->cboSercosBaudRate->listCount(), 2);
    EXPECT_EQ(w->mPollingActive, 0);
    EXPECT_TRUE(shown().empty());
}

TEST_F(MainWindowTest, DeclinedDetectionAndStartScreenClosedWithoutStart) {
    ini("No 123=1\r\nController Type=1\r\n");
    // Two cards are found before the question is asked. The count of 0 afterwards shows that the
    // declined question overrides what was found.
    fake.cards = 2;
    screens.detectAnswer = 0;
    // One closing without Start makes the load show the splash again and then the start screen a
    // second time, modal.
    screens.startPresses = 1;
    w->Form_Load();
    EXPECT_EQ(fake.calls, (std::vector<std::string>{
                              "VQMCGetNumControllers", "detection question", "splash modal", "start",
                              "splash", "start modal", "wait", "unload wait",
                              "VQAsyncSetHandler"}));
    EXPECT_EQ(g.gNumControllers, 0);
    ASSERT_EQ(w->cboDevice->listCount(), 1);
    EXPECT_EQ(w->cboDevice->list(0), "Axis 0");
    // The phase list follows the "Controller Type" key, although no controller is in use.
    ASSERT_EQ(w->cboSercosPhase->listCount(), 5);
    EXPECT_EQ(w->cboSercosPhase->list(4), "Phase CP4");
}

// An exception inside one load step becomes a box with an error number, and OK continues with the
// next step. That the handler is still installed at the end proves the load went on.
TEST_F(MainWindowTest, FailingStatementShowsErrorBoxAndOkGoesOn) {
    ini("Network Detection=2\r\nNo 123=1\r\n");
    screens.failLayout = true;
    boxes->answer(dlg::Result::OK);
    w->Form_Load();
    ASSERT_EQ(shown().size(), 1u);
    EXPECT_EQ(shown()[0].title, "ERROR");
    EXPECT_EQ(shown()[0].text, "Error Number:340   Control array element does not exist");
    EXPECT_EQ(shown()[0].buttons, dlg::Buttons::OKCancel);
    EXPECT_EQ(shown()[0].icon, dlg::Icon::Critical);
    EXPECT_EQ(fake.calls.back(), "VQAsyncSetHandler");
    EXPECT_TRUE(ended.empty());
}

// Cancel in the load's error box ends the program at once: the device API is let go, and
// the settings file stays as the user had it, byte for byte, even with a key the load refused.
TEST_F(MainWindowTest, CancelInErrorBoxEndsWithoutWritingTheSettings) {
    // One load per case. The answers are given to the boxes in order, and their number is also the
    // number of boxes expected, the last of which is cancelled.
    struct Case {
        const char* name;
        std::string body;
        bool failLayout;
        std::vector<dlg::Result> answers;
        const char* cancelledBox;
    };
    // 99999999999 is beyond a 32-bit integer, whose largest value is 2147483647, so the key is
    // refused and named in the box. In the third case OK passes over that refusal and Cancel comes
    // at the later failure, which must leave the file alone just the same.
    const Case cases[] = {
        {"refused key", "Network Detection=2\r\nNo 123=1\r\nCom Port= 99999999999\r\nBaudRate=19200\r\n", false,
         {dlg::Result::Cancel}, "Error Number:6   Overflow (Com Port)"},
        {"failing statement", "Network Detection=2\r\nNo 123=1\r\nCom Port=4\r\n", true, {dlg::Result::Cancel},
         "Error Number:340   Control array element does not exist"},
        {"refused key passed, then a failing statement",
         "Network Detection=2\r\nNo 123=1\r\nCom Port= 99999999999\r\n", true,
         {dlg::Result::OK, dlg::Result::Cancel}, "Error Number:340   Control array element does not exist"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Several starts share one fixture, so globals, the terminate flag, the log, the boxes and
        // the window are all made new. The window is built after the globals are reset, and being
        // new it needs its exit recorder again.
        resetGlobals();
        mdlMain::resetTerminateFlag();
        fake.calls.clear();
        boxes->reset();
        ended.clear();
        w.reset();
        w = std::make_unique<frmTuneDeck3>(context);
        w->endProgram = [this](int code) { ended.push_back(code); };
        // The note at the end is no key. A program that wrote its settings back from memory could
        // lose it, so it helps the byte comparison show any rewriting.
        const std::string bytes = "[VELTRA TUNEDECK for Windows]\r\n" + c.body + "; the user's own note\r\n";
        ASSERT_TRUE(profile::writeFileAtomic(TD3Routines::SettingsFile(), bytes));
        screens.failLayout = c.failLayout;
        for (auto a : c.answers) boxes->answer(a);
        w->Form_Load();
        ASSERT_EQ(shown().size(), c.answers.size());
        EXPECT_EQ(shown().back().title, "ERROR");
        EXPECT_EQ(shown().back().text, c.cancelledBox);
        EXPECT_EQ(ended, std::vector<int>{0});
        // The last entry is the release of the API: no later load step such as installing the
        // message handler may follow it.
        EXPECT_EQ(fake.calls.back(), "VQTerminate");
        EXPECT_FALSE(w->loaded());
        std::string after;
        ASSERT_TRUE(profile::readFile(TD3Routines::SettingsFile(), after));
        EXPECT_EQ(after, bytes);
    }
}

// 99999 does not fit a 16-bit integer, whose largest value is 32767, so this smaller number is
// refused too. The refusal concerns one key; keys after it in the file are still read.
TEST_F(MainWindowTest, RejectedSettingShowsErrorBoxAndTheRestLoads) {
    ini("Network Detection=2\r\nNo 123=1\r\nCom Port=99999\r\nController Type=2\r\n");
    boxes->answer(dlg::Result::OK);
    w->Form_Load();
    ASSERT_GE(shown().size(), 1u);
    EXPECT_EQ(shown()[0].text, "Error Number:6   Overflow (Com Port)");
    // "Controller Type" 2 after the rejected key still chose the VLSC lists.
    EXPECT_EQ(w->cboSercosPhase->list(1), "ConMode 2");
    EXPECT_EQ(w->cboSercosBaudRate->listIndex(), 1);
    EXPECT_FALSE(w->cboSercosBaudRate->isEnabled());
}

TEST_F(MainWindowTest, OffLineAndDemoDisplays) {
    g.gCommMode = kOffLine;
    // Enable states with different values, so that the option buttons below can be matched to the
    // right variable: axis on, system off.
    g.gAxisEnable = 1;
    g.gSystemEnable = 0;
    w->pollPass();
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(status(i), "Off-Line");
        EXPECT_EQ(statusColor(i), kit::RGB(255, 255, 255));
    }
    EXPECT_TRUE(w->optEnable(1).value());
    EXPECT_TRUE(w->optSysEnable(0).value());
    EXPECT_TRUE(w->pbtHold->isEnabled());
    // The polling pass reads the mode anew, so a switch shows at the next pass without reloading.
    g.gCommMode = kDemo;
    w->pollPass();
    EXPECT_EQ(status(4), "Demo");
}

// A simulated serial drive line on COM1 (and COM12).
class SerialLineTest : public MainWindowTest {
protected:
    std::unique_ptr<sim::SerialDriveSim> line;

    // Puts one simulated drive at each address on a single line. Both port names lead to that
    // line, and the variables have to be set before the window opens a port. Errors of the box
    // script are ignored here, as the tests look at the boxes themselves.
    void start(std::vector<int> addresses, int family = 3) {
        sim::SerialDriveSim::Options o;
        o.drives.clear();
        for (int a : addresses) {
            sim::SerialDriveSetup s;
            s.drive.address = a;
            s.drive.family = family;
            o.drives.push_back(s);
        }
        line = std::make_unique<sim::SerialDriveSim>(o);
        line->start();
        setenv("TUNEDECK_COM1", line->slavePath().c_str(), 1);
        setenv("TUNEDECK_COM12", line->slavePath().c_str(), 1);
        boxes->onScriptError([](const std::string&) {});
    }
    // The port is closed before the simulator behind it stops. A test may end before it called
    // start, hence the check on the line.
    void TearDown() override {
        g.Comm1.setPortOpen(false);
        if (line) line->stop();
        unsetenv("TUNEDECK_COM1");
        unsetenv("TUNEDECK_COM12");
        MainWindowTest::TearDown();
    }
    // A drive at 5 picked as Axis 5, Axis B (no drive there) in the list beside it, and the
    // main window on the screen, where a user clicks it; the line quiet.
    void onDriveFiveShownWithSilentB() {
        // An ASSERT in here returns from this helper alone, not from the test. Callers therefore
        // have to ask HasFatalFailure() before they go on.
        start({5});
        addSerialAxis(7, "Axis 5 ( COM1 : 9600)");
        addSerialAxis(8, "Axis B ( COM1 : 9600)");
        select(0);
        ASSERT_EQ(g.gSerialAddress, 5);
        w->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(w.get()));
        line->settle(std::chrono::seconds(20));
    }
    // Joins the bytes sent by the program and leaves out those of the drives, so an echo cannot be
    // mistaken for a command.
    std::string hostBytes() {
        line->settle(std::chrono::seconds(20));  // every byte the screen sent is taken and handled
        std::string s;
        for (const auto& e : line->transcript())
            if (e.fromHost) s += e.bytes;
        return s;
    }
};

// An address goes out as one character after a backslash: 5 as "5" and 11 as "B". Sending the
// decimal number would put "\11" on the line, which is checked for separately.
TEST_F(SerialLineTest, ActivatesAxisByItsAddressCharacter) {
    start({5, 11});
    addSerialAxis(7, "Axis 5 ( COM1 : 9600)");
    addSerialAxis(8, "Axis B ( COM1 : 9600)");
    select(0);
    EXPECT_EQ(g.gCurrentAxisName, "Axis 5");
    EXPECT_EQ(g.gSerialAddress, 5);
    EXPECT_EQ(line->selected(), 5);
    select(1);
    EXPECT_EQ(g.gCurrentAxisName, "Axis B");
    EXPECT_EQ(g.gSerialAddress, 11);
    EXPECT_EQ(line->selected(), 11);
    const std::string sent = hostBytes();
    EXPECT_NE(sent.find("\\5\r"), std::string::npos);
    EXPECT_NE(sent.find("\\B\r"), std::string::npos);
    EXPECT_EQ(sent.find("\\11"), std::string::npos);
    EXPECT_EQ(g.gCurrentDevice, 8u);
    EXPECT_EQ(g.gComPort, 1);
    // Each of the two picks turns the asynchronous messages off once.
    EXPECT_EQ(std::count(fake.calls.begin(), fake.calls.end(), "VQAsyncEnableMessages(0)"), 2);
}

// The simulator answers under COM1 as well, so taking just the first digit of the port would still
// find a drive. The port numbers are what tells the two apart. The baud rate table starts at zero,
// which puts port 12 at element 11.
TEST_F(SerialLineTest, TwoDigitPortIsTakenWhole) {
    start({5});
    addSerialAxis(7, "Axis 5 ( COM12 : 9600)", "COM12");
    select(0);
    EXPECT_EQ(g.gComPort, 12);
    EXPECT_EQ(g.Comm1.commPort(), 12);
    EXPECT_EQ(g.gComBaudRates[11], 9600);
    EXPECT_EQ(g.gSerialAddress, 5);
}

// Answering No must restore the program and the line alike: the address, handle, name and list
// position go back to the first drive, and that drive is selected again on the line.
TEST_F(SerialLineTest, DeclinedActivationReturnsToThePreviousDrive) {
    start({5});
    addSerialAxis(7, "Axis 5 ( COM1 : 9600)");
    addSerialAxis(8, "Axis B ( COM1 : 9600)");
    select(0);
    ASSERT_EQ(g.gSerialAddress, 5);
    // The first pick has already sent the selection of drive 5. Without clearing it, the search
    // for the return to that drive could match the old bytes.
    line->clearTranscript();
    boxes->reset();
    boxes->answer(dlg::Result::No);
    select(1);
    auto boxesShown = shown();
    ASSERT_FALSE(boxesShown.empty());
    EXPECT_EQ(boxesShown.back().title, "Activate Axis");
    EXPECT_EQ(boxesShown.back().text, "Sorry -- This Axis did not respond.\r\rWould you like to activate it anyway?");
    EXPECT_EQ(hostBytes().substr(0, 3), "\\B\r");
    // The search starts after the three bytes of the attempt at B, so it finds the selection of 5
    // that follows the declined question.
    EXPECT_NE(hostBytes().find("\\5\r", 3), std::string::npos) << hostBytes();
    EXPECT_EQ(line->selected(), 5);
    EXPECT_EQ(g.gSerialAddress, 5);
    EXPECT_EQ(g.gCurrentDevice, 7u);
    EXPECT_EQ(w->cboDevice->listIndex(), 0);
    EXPECT_EQ(g.gCurrentAxisName, "Axis 5");
}

// A STOP clicked while a pick waits for a drive that does not answer acts between the pick's
// two selections, as between two exchanges of a screen's reads: its K goes out before the
// pick asks the drive again, not after the pick and its box.
TEST_F(SerialLineTest, StopClickedWhileAPickWaitsGoesOutBeforeItsSecondSelection) {
    onDriveFiveShownWithSilentB();
    // The set-up helper can fail fatally without ending this test; going on would click a window
    // that is not ready.
    if (HasFatalFailure()) return;
    line->clearTranscript();
    boxes->reset();
    // The K goes to the address the pick selected, where no drive answers: its missing echo
    // is said (OK), then the pick's own time-out and question (No: back to the drive at 5).
    boxes->answer(dlg::Result::OK);
    boxes->answer(dlg::Result::No);
    // The click comes inside the pick's first wait for the drive's prompt.
    QTimer::singleShot(0, w.get(), [this] { QTest::mouseClick(w->pbtStop, Qt::LeftButton); });
    select(1);
    const std::string sent = hostBytes();
    const size_t first = sent.find("\\B\r");
    ASSERT_NE(first, std::string::npos) << sent;
    // The pick asks a silent address twice. Searching one byte past the first hit finds the second
    // request, and the K of the stop has to lie between the two.
    const size_t second = sent.find("\\B\r", first + 1);
    ASSERT_NE(second, std::string::npos) << sent;
    const size_t stop = sent.find('K');
    ASSERT_NE(stop, std::string::npos) << sent;
    EXPECT_LT(stop, second) << sent;
    EXPECT_GT(stop, first) << sent;
    const auto said = shown();
    ASSERT_EQ(said.size(), 3u);
    EXPECT_EQ(said[0].title, "Serial Put String Wait");
    EXPECT_EQ(said[1].title, "Find Serial Prompt");
    EXPECT_EQ(said[2].title, "Activate Axis");
    EXPECT_EQ(g.gSerialAddress, 5);
}

// A click on a menu title made while a pick waits for a drive that does not answer is held
// through the pick, its boxes and its question (the boxes are real, answered by keys), and
// acts once the pick is done: the menu opens then. Under a box, the main window would have
// dropped it.
TEST_F(SerialLineTest, AMenuClickedWhileAPickWaitsOpensOnceThePickIsDone) {
    onDriveFiveShownWithSilentB();
    if (HasFatalFailure()) return;
    dlg::setProvider(std::make_shared<qtdialogs::QtProvider>(QStringLiteral("VELTRA TUNEDECK")));
    // Puts the scripted boxes back on every way out of the test, including the return of a failed
    // ASSERT, so that tearing down finds the provider it expects.
    struct Restore {
        std::shared_ptr<dlg::ScriptedProvider> script;
        ~Restore() { dlg::setProvider(script); }
    } restore{boxes};
    QAction* title = w->menuBar()->actions().value(0);
    ASSERT_NE(title, nullptr);
    // The click goes to the native window, so the centre of the menu title is converted from menu
    // bar to window coordinates.
    const QPoint at = w->menuBar()->mapTo(w.get(), w->menuBar()->actionGeometry(title).center());
    // The click comes through the window system, inside the pick's first wait.
    bool clicked = false;
    QTimer::singleShot(0, w.get(), [&] {
        QTest::mouseClick(w->windowHandle(), Qt::LeftButton, {}, at);
        clicked = true;
    });
    std::vector<std::string> said;
    bool menuUnderABox = false;
    // Answers the boxes as they come. A real box blocks the code that opened it, so the answer has
    // to be armed beforehand; after a plain message the function arms itself for the next box and
    // stops after the question. It refers to itself by reference and must live until the pick
    // returns.
    std::function<void()> answerNext = [&] {
        testkit::onModalOnceUp<QMessageBox>([&](QMessageBox* box) {
            said.push_back(box->windowTitle().toStdString());
            // Once set, this stays set, so a menu seen under either box is still reported at the
            // end.
            menuUnderABox = menuUnderABox || QApplication::activePopupWidget() != nullptr;
            const bool question = box->standardButtons().testFlag(QMessageBox::No);
            // Escape answers the question No (back to the drive at 5).
            QTest::keyClick(box->windowHandle(), question ? Qt::Key_Escape : Qt::Key_Return);
            if (!question) answerNext();
        });
    };
    answerNext();
    // Returns after the pick and both of its boxes are finished; the held click is looked for
    // after that.
    select(1);
    EXPECT_TRUE(clicked);
    EXPECT_EQ(said, (std::vector<std::string>{"Find Serial Prompt", "Activate Axis"}));
    EXPECT_FALSE(menuUnderABox) << "the click acted inside the pick";
    EXPECT_EQ(g.gSerialAddress, 5);
    // The click may be delivered through the event loop after the pick has returned, so the menu
    // is waited for and not expected at once.
    EXPECT_TRUE(testkit::eventually([] { return qobject_cast<QMenu*>(QApplication::activePopupWidget()) != nullptr; }))
        << "the click on the menu title was lost";
    if (QWidget* menu = QApplication::activePopupWidget()) menu->close();
}

// Counterpart to the declined pick: with Yes the address 11 stays selected, although no drive
// answers there, and no earlier drive is restored.
TEST_F(SerialLineTest, AcceptedActivationKeepsTheSilentAddress) {
    start({5});
    addSerialAxis(8, "Axis B ( COM1 : 9600)");
    boxes->answer(dlg::Result::Yes);
    select(0);
    EXPECT_EQ(g.gSerialAddress, 11);
    EXPECT_EQ(g.gCurrentDevice, 8u);
}

// While a drive is silent the error text changes places with each polling pass: box 0 after the
// first, box 1 after the second, box 0 after the third, with the other box blank. One pass with an
// answer clears the error state and brings the normal texts back.
TEST_F(SerialLineTest, PollingFamilyOneDriveAndCommunicationErrors) {
    start({5}, 1);
    addSerialAxis(7, "Axis 5 ( COM1 : 9600)");
    select(0);
    ASSERT_EQ(g.gSerialAddress, 5);
    g.gDriveFamily = 1;
    w->pollPass();
    EXPECT_EQ(status(1), "No Fault");
    EXPECT_EQ(statusColor(1), kit::RGB(255, 255, 255));
    EXPECT_EQ(status(0), "Disable");
    EXPECT_EQ(statusColor(0), kit::RGB(255, 0, 0));

    sim::SerialFaults silent;
    silent.silence = true;
    line->setFaults(-1, silent);
    w->pollPass();
    EXPECT_EQ(status(0), "ComError");
    EXPECT_EQ(status(1), "");
    EXPECT_EQ(w->commErrorState(), 1);
    w->pollPass();
    EXPECT_EQ(status(0), "");
    EXPECT_EQ(status(1), "ComError");
    w->pollPass();
    EXPECT_EQ(status(0), "ComError");
    EXPECT_EQ(status(1), "");
    line->setFaults(-1, sim::SerialFaults{});
    w->pollPass();
    EXPECT_EQ(w->commErrorState(), 0);
    EXPECT_EQ(status(0), "Disable");
}

// The phase query is answered with 0 however often the step to phase 1 is sent, so the loop can
// end only by its own limit. The step must be sent exactly kMaxRingSteps times.
TEST_F(MainWindowTest, RingThatNeverRisesStopsAfterBoundedSteps) {
    fake.devices[100] = FakeDevice{3, "MC1", {}, 0, 0};
    fake.devices[101] = FakeDevice{2, "A1", {}, 0, 100};
    fake.replies["?sys.printmode"] = "DECIMAL";
    fake.replies["?sercos.phase"] = "0";
    fake.replies["sercos.phase=1"] = "";
    w->cboDevice->addEntry(QStringLiteral("A1 (VELTRA MC 1)"), 101);
    boxes->onScriptError([](const std::string&) {});
    // Yes agrees to bring the ring up, No declines at the box that reports the failure. The window
    // then ends off line with the messages turned on again.
    boxes->answer(dlg::Result::Yes).answer(dlg::Result::No);
    w->cboDevice->setListIndex(0);
    EXPECT_EQ(std::count(fake.commands.begin(), fake.commands.end(), "sercos.phase=1"),
              frmTuneDeck3::kMaxRingSteps);
    std::vector<std::string> titles;
    for (const auto& b : shown()) titles.push_back(b.title);
    ASSERT_GE(titles.size(), 2u);
    EXPECT_EQ(titles[0], "Sercos Ring is not at Phase 4");
    EXPECT_EQ(titles[1], "Unable to Bring Ring Up");
    EXPECT_EQ(g.gCommMode, kOffLine);
    EXPECT_EQ(fake.calls.back(), "VQAsyncEnableMessages(1)");
}

// A controller answering garbage to the ring phase: no answer, as a failed query is; the
// failed-activation question comes, and nothing is sent to the ring on the strength of it.
TEST_F(MainWindowTest, GarbledRingPhaseIsAFailedQuery) {
    fake.devices[100] = FakeDevice{3, "MC1", {}, 0, 0};
    fake.devices[101] = FakeDevice{2, "A1", {}, 0, 100};
    fake.replies["?sys.printmode"] = "DECIMAL";
    w->cboDevice->addEntry(QStringLiteral("A1 (VELTRA MC 1)"), 101);
    boxes->onScriptError([](const std::string&) {});
    // Three ways to be no number: no digits, more digits than an integer holds, and a digit
    // followed by letters. A lenient conversion would read the last as phase 1 and start raising
    // the ring.
    for (const char* garbage : {"abc", "99999999999999999999", "1abc"}) {
        SCOPED_TRACE(garbage);
        fake.replies["?sercos.phase"] = garbage;
        fake.commands.clear();
        boxes->reset();
        boxes->onScriptError([](const std::string&) {});
        boxes->answer(dlg::Result::Yes);
        w->cboDevice->setListIndex(-1);
        w->cboDevice->setListIndex(0);
        std::vector<std::string> titles;
        for (const auto& b : shown()) titles.push_back(b.title);
        EXPECT_NE(std::find(titles.begin(), titles.end(), "Failed to Activate Axis"), titles.end());
        EXPECT_EQ(std::find(titles.begin(), titles.end(), "Sercos Ring is not at Phase 4"), titles.end());
        // Searching backwards from position 0 tests for a prefix. Commands that set something
        // begin with "sercos.", while the query begins with a question mark and is allowed.
        for (const std::string& c : fake.commands) EXPECT_EQ(c.rfind("sercos.", 0), std::string::npos) << c;
    }
}

// The Device Explorer's last row asks the next activation for its axis: the list goes to the
// entry of that name, or to the first entry when the row names no axis (its controller or a
// port), and only that entry is activated, once. The request is used up by it.
TEST_F(MainWindowTest, ReselectGoesToTheAskedAxisOrTheFirstAndActivatesOnlyIt) {
    // Handles 101 to 104 stand at list positions 0 to 3 as A1 to A4, so position and handle can be
    // worked out from each other in the checks: A3 is position 2 and handle 103.
    fake.devices[100] = FakeDevice{3, "MC1", {}, 0, 0};
    for (int axis = 1; axis <= 4; ++axis) {
        const VQHANDLE h = static_cast<VQHANDLE>(100 + axis);
        fake.devices[h] = FakeDevice{2, "A" + std::to_string(axis), {}, 0, 100};
        w->cboDevice->addEntry(QStringLiteral("A%1 (MC1)").arg(axis), static_cast<int32_t>(h));
    }
    fake.replies["?sys.printmode"] = "DECIMAL";
    // The ring already reports phase 4, so no question about raising it comes between.
    fake.replies["?sercos.phase"] = "4";
    g.gCommMode = kOnLine;
    boxes->onScriptError([](const std::string&) {});
    const std::pair<const char*, int> cases[] = {{"MC1", 0}, {"COM1", 0}, {"A3", 2}, {"A4", 3}, {"A1", 0}, {"", 0}};
    for (const auto& [asked, index] : cases) {
        SCOPED_TRACE(asked);
        fake.commands.clear();
        g.gReselectAxis = 1;
        g.gReselectAxisName = asked;
        // As the Device Explorer's callers do: the list refilled, its first entry selected.
        select(0);
        EXPECT_EQ(w->cboDevice->listIndex(), index);
        EXPECT_EQ(g.gCurrentDevice, static_cast<VQHANDLE>(101 + index));
        EXPECT_EQ(g.gCurrentAxisName, "A" + std::to_string(index + 1));
        EXPECT_EQ(g.gReselectAxis, 0);
        // An activation asks for the print mode once, so the count tells how many axes were
        // activated. For A3 the list is first set to position 0 and then moves to 2; a count of 2
        // would mean that A1 had been activated on the way.
        EXPECT_EQ(std::count(fake.commands.begin(), fake.commands.end(), "?sys.printmode"), 1);
        EXPECT_EQ(g.gCommMode, kOnLine);
        // The user's next choice is taken as it is.
        fake.commands.clear();
        // The request has been reset, so this pick must stay at A2 and not be led back to the name
        // asked for before, which is still stored.
        select(1);
        EXPECT_EQ(w->cboDevice->listIndex(), 1);
        EXPECT_EQ(g.gCurrentAxisName, "A2");
        EXPECT_EQ(std::count(fake.commands.begin(), fake.commands.end(), "?sys.printmode"), 1);
    }
}

// The lists follow the user in both modes, but commands go to the controller on line only, and the
// baud rate is not sent for a VLSC axis.
TEST_F(MainWindowTest, PhaseAndBaudListsSendOnlyOnLine) {
    fake.devices[100] = FakeDevice{3, "MC1", {}, 0, 0};
    fake.devices[101] = FakeDevice{2, "A1", {}, 0, 100};
    fake.replies["sercos.phase=3"] = "";
    fake.replies["sercos.baudrate=4"] = "";
    g.gCurrentDevice = 101;
    g.gControllerType = kSercosDrive;
    for (int i = 0; i <= 4; ++i) w->cboSercosPhase->addEntry(QStringLiteral("Phase CP%1").arg(i));
    w->cboSercosBaudRate->addEntry(QStringLiteral("2 Meg"));
    w->cboSercosBaudRate->addEntry(QStringLiteral("4 Meg"));
    g.gCommMode = kOffLine;
    w->cboSercosPhase->setListIndex(3);
    w->cboSercosBaudRate->setListIndex(1);
    EXPECT_TRUE(fake.commands.empty());
    EXPECT_EQ(w->pbtCmdGen->font().family(), "Ms Sans Serif");
    g.gCommMode = kOnLine;
    // Position 3 is still selected from the off-line step, and choosing it again would be no
    // change. The detour through 2 makes the list report it; the baud list goes through 0 for the
    // same reason.
    w->cboSercosPhase->setListIndex(2);
    w->cboSercosPhase->setListIndex(3);
    w->cboSercosBaudRate->setListIndex(0);
    w->cboSercosBaudRate->setListIndex(1);
    EXPECT_NE(std::find(fake.commands.begin(), fake.commands.end(), "sercos.phase=3"), fake.commands.end());
    EXPECT_NE(std::find(fake.commands.begin(), fake.commands.end(), "sercos.baudrate=4"), fake.commands.end());
    g.gControllerType = kVlscAxis;
    fake.commands.clear();
    w->cboSercosBaudRate->setListIndex(0);
    EXPECT_TRUE(fake.commands.empty());
}

// A nonzero cancel tells the caller to keep the window. Polling must not have been told to stop,
// since the program carries on.
TEST_F(MainWindowTest, ExitQuestionNoKeepsTheWindow) {
    boxes->answer(dlg::Result::No);
    int cancel = 0;
    w->Form_QueryUnload(cancel, 0);
    EXPECT_EQ(cancel, -1);
    EXPECT_EQ(w->mStopPolling, 0);
    EXPECT_EQ(shown()[0].text, "Are you sure you want to Exit TUNEDECK?");
    EXPECT_EQ(shown()[0].title, "Exit TUNEDECK");
}

// The device table is written before the controller is destroyed, and the API is released last.
// Both axes lead to controller 100, which must be destroyed once and not once per axis; the serial
// drive has no controller to destroy.
TEST_F(MainWindowTest, ExitWritesTableAndSettingsAndDestroysEachControllerOnce) {
    fake.devices[100] = FakeDevice{3, "MC1", {}, 0, 0};
    fake.devices[101] = FakeDevice{2, "A1", {}, 0, 100};
    fake.devices[102] = FakeDevice{2, "A2", {}, 0, 100};
    fake.devices[7] = FakeDevice{1, "Axis 5", "COM1", 9600, 0};
    // The flag keeps the added entries from being activated, which would put further calls into
    // the log compared below.
    w->mProgramChange = 1;
    w->cboDevice->addEntry(QStringLiteral("A1 (VELTRA MC 1)"), 101);
    w->cboDevice->addEntry(QStringLiteral("A2 (VELTRA MC 1)"), 102);
    w->cboDevice->addEntry(QStringLiteral("Axis 5 ( COM1 : 9600)"), 7);
    w->mProgramChange = 0;
    int cancel = 0;
    w->Form_Unload(cancel);
    EXPECT_EQ(fake.calls, (std::vector<std::string>{"quit help", "VQWriteDeviceFile(DEVICESX.TBL)",
                                                    "VQDestroyDevice(100)", "VQAsyncEnableMessages(0)",
                                                    "VQTerminate"}));
    EXPECT_TRUE(std::filesystem::exists(TD3Routines::SettingsFile()));
    EXPECT_EQ(ended, std::vector<int>{0});
    EXPECT_TRUE(shown().empty());
}

// An empty device list must not replace a stored table, even with a table file named. A failure to
// save the settings is reported, but the API is still released.
TEST_F(MainWindowTest, ExitNeverWritesAnEmptyTableAndReportsFailures) {
    g.gDeviceTableFile = "/somewhere/my.tbl";
    // A directory standing at the path of the settings file makes writing the file fail.
    std::filesystem::create_directories(TD3Routines::SettingsFile());  // settings cannot be written
    int cancel = 0;
    w->Form_Unload(cancel);
    EXPECT_EQ(fake.calls, (std::vector<std::string>{"quit help", "VQAsyncEnableMessages(0)", "VQTerminate"}));
    ASSERT_EQ(shown().size(), 1u);
    // Tests for the beginning of the text alone, as the rest of the message depends on where the
    // settings file lies.
    EXPECT_EQ(shown()[0].text.rfind("Unable to save the settings to ", 0), 0u);
}

TEST_F(MainWindowTest, FailedTableWriteIsReported) {
    fake.devices[7] = FakeDevice{1, "Axis 5", "COM1", 9600, 0};
    fake.writeResult = VQ_ERROR_WRITE_FILE;
    // The reason at the end of the message is the system's text for this error number. The exit
    // goes on after the report and still releases the API.
    fake.writeErrno = ENOSPC;
    w->mProgramChange = 1;
    w->cboDevice->addEntry(QStringLiteral("Axis 5 ( COM1 : 9600)"), 7);
    w->mProgramChange = 0;
    int cancel = 0;
    w->Form_Unload(cancel);
    ASSERT_EQ(shown().size(), 1u);
    EXPECT_EQ(shown()[0].text, "Unable to write the device table file DEVICESX.TBL: No space left on device.");
    EXPECT_EQ(fake.calls.back(), "VQTerminate");
}

} // namespace
} // namespace tunedeck::configurator::test
