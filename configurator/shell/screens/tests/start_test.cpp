/*
 * Drives the start form frmStart through its handlers and checks three things: what it shows, the
 * outcome it ends with, and the order of the outside calls it makes. The form reaches the rest of
 * the program through a StartActions bundle, which the fixture fills with callbacks that write to
 * one shared log, so a sequence can be compared as a list of strings. A test sets globals() first,
 * queues its dialog answers in script, then builds the form, loads it and calls a handler. Queued
 * answers are used up in order, and the base fixture's TearDown fails a test that leaves any over.
 * A scripted sequence therefore has to match exactly the questions the form asks.
 */
#include "kit/colors.h"
#include "screens/frmStart.h"
#include "test_support.h"

#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QApplication>

namespace tunedeck::configurator::testing {
namespace {

using dialogs::Result;
using Outcome = frmStart::Outcome;

// The callbacks capture this fixture and read openAnswer, readOk and writeOk when they are called,
// not when recording() runs. A test may set these before or after it builds the form. The form
// must not outlive the fixture, which holds here because it is a local of the test body.
class StartTest : public ScreensTest {
protected:
    // Actions that record their calls in `log`.
    StartActions recording() {
        StartActions a;
        // Port and rate become part of the entry, so port 3 at 38400 logs as "open 3 38400" and a
        // wrong argument shows up as a wrong log.
        a.openComPort = [this](int16_t p, int32_t b) {
            log.push_back("open " + std::to_string(p) + " " + std::to_string(b));
            return openAnswer;
        };
        a.identifyDrive = [this] { log.push_back("identify"); };
        a.showComSet = [this] { log.push_back("frmComSet"); };
        a.showComSet3 = [this] { log.push_back("frmComSet3"); };
        a.showScanDrv = [this] { log.push_back("frmScanDrv"); };
        a.showTerminal = [this] { log.push_back("frmTerminal"); };
        // Stands in for counting by writing fixed, differing numbers: 2 controllers, 3 SERCOS
        // axes, 0 serial axes. A label showing " 3" thus proves that the count ran and that its
        // result reached the right label.
        a.countApiDevices = [this] {
            log.push_back("count");
            globals().gTableControllers = 2;
            globals().gTableSercosAxes = 3;
            globals().gTableSerialAxes = 0;
        };
        a.fillDeviceCombo = [this] { log.push_back("fill"); };
        a.saveSettings = [this] { log.push_back("save"); };
        a.vqTerminate = [this] { log.push_back("terminate"); };
        a.vqInitialize = [this] { log.push_back("initialize"); };
        a.vqReadDeviceFile = [this](const std::string& p) {
            log.push_back("read " + p);
            return readOk;
        };
        a.vqWriteDeviceFile = [this](const std::string& p) {
            log.push_back("write " + p);
            return writeOk;
        };
        a.stopAsyncMessages = [this] { log.push_back("async off"); };
        // Leaves no entry in the log, so asking for the error text does not disturb the sequences
        // the tests compare.
        a.lastErrorDescription = [] { return std::string("File not found"); };
        a.endProgram = [this] { log.push_back("end"); };
        return a;
    }
    // isVisibleTo tells whether the widget would be seen if the form were, so the layout can be
    // checked after load() whether or not the form itself is on screen. isVisible() would be false
    // for a form not shown.
    static bool shown(QWidget* w, QWidget* form) { return w->isVisibleTo(form); }

    std::vector<std::string> log;
    // What openComPort returns. The form goes on after 0, shows the port settings first after 6,
    // and gives up after 7; TerminalAnswersOfPortOpen walks through all three.
    int16_t openAnswer = 0;
    bool readOk = true;
    bool writeOk = true;
};

// gNumControllers keeps its fresh value here, which selects the serial layout; the device-table
// tests set it to 1.
TEST_F(StartTest, SerialLayoutShowsSerialFrameAndSettings) {
    globals().gComPort = 2;
    globals().gBaudRate = 19200;
    globals().gCommMode = kOffLine;
    frmStart f(recording());
    f.load();
    EXPECT_EQ(f.windowTitle(), "Start TUNEDECK");
    EXPECT_TRUE(f.serialLayoutShown());
    EXPECT_TRUE(shown(f.fraSerialComm, &f));
    EXPECT_FALSE(shown(f.fraSercosComm, &f));
    EXPECT_EQ(f.fraSerialComm->title(), "STARTING COMMUNICATIONS PARAMETERS");
    // The casts give the braced list a single element type. Without them the loop could not deduce
    // one from buttons, labels and a text box.
    for (QWidget* w : {(QWidget*)f.pbtComSet, (QWidget*)f.pbtScan, (QWidget*)f.pbtTerm,
                       (QWidget*)f.pbtExitTD, (QWidget*)f.pbtStart, (QWidget*)f.lblNotice,
                       (QWidget*)f.txtNotice})
        EXPECT_TRUE(shown(w, &f)) << w->objectName().toStdString();
    for (QWidget* w : {(QWidget*)f.pbtCadenzo, (QWidget*)f.pbtLoadDevTable, (QWidget*)f.pbtComSet2})
        EXPECT_FALSE(shown(w, &f)) << w->objectName().toStdString();
    EXPECT_EQ(f.pbtComSet->toolTip(), "Set up COM Port, Baud Rate, etc.");
    EXPECT_EQ(f.pbtScan->toolTip(), "Scan for Connected Drives");
    EXPECT_EQ(f.pbtTerm->toolTip(), "Go to Terminal Screen");
    EXPECT_EQ(f.pbtExitTD->toolTip(), "Exit TUNEDECK");
    EXPECT_EQ(f.pbtStart->toolTip(), "Start TUNEDECK");
    EXPECT_EQ(f.lblComPort->text(), "2");
    EXPECT_EQ(f.lblBaudRate->text(), "19200");
    EXPECT_EQ(f.lblOffline->text(), "ENABLED");
    // The mode that is on is marked by its colour as well as its text; the one that is off stays
    // grey.
    EXPECT_EQ(kit::backColor(*f.lblOffline), 0x00FFFFu);
    EXPECT_EQ(f.lblDemo->text(), "Disabled");
    EXPECT_EQ(kit::backColor(*f.lblDemo), 0xC0C0C0u);
    // Compared character for character, including the doubled spaces and the trailing ones, so any
    // change of wording in the form has to be made here too.
    EXPECT_EQ(f.lblNotice->text(),
              "NOTICE:  IN ORDER TO OPERATE PROPERLY, THIS PROGRAM REQUIRES THAT ALL CONNECTED "
              "DRIVES MUST BE POWERED UP AND MUST BE RUNNING  AT THE SAME BAUD RATE.  ");
    QString notice = f.txtNotice->toPlainText();
    EXPECT_TRUE(notice.startsWith("If you are running multiple drives, then each drive must have "
                                  "a different multidrop address.\n\n  o To set up"));
    EXPECT_TRUE(notice.endsWith("  o For more detailed help, press F1.\n\n"));
}

// One controller is enough to select the device-table layout, even though no devices are defined.
TEST_F(StartTest, DeviceTableLayoutWithoutDevicesShowsNone) {
    globals().gNumControllers = 1;
    globals().gCommMode = kDemo;
    frmStart f(recording());
    f.load();
    EXPECT_FALSE(f.serialLayoutShown());
    EXPECT_TRUE(shown(f.fraSercosComm, &f));
    EXPECT_FALSE(shown(f.fraSerialComm, &f));
    for (QWidget* w : {(QWidget*)f.pbtCadenzo, (QWidget*)f.pbtLoadDevTable,
                       (QWidget*)f.pbtComSet2, (QWidget*)f.pbtExitTD, (QWidget*)f.pbtStart})
        EXPECT_TRUE(shown(w, &f)) << w->objectName().toStdString();
    for (QWidget* w : {(QWidget*)f.pbtComSet, (QWidget*)f.pbtScan, (QWidget*)f.pbtTerm})
        EXPECT_FALSE(shown(w, &f)) << w->objectName().toStdString();
    EXPECT_EQ(f.pbtCadenzo->toolTip(), "Launch Cadenzo Development Studio");
    EXPECT_EQ(f.pbtLoadDevTable->toolTip(), "Load in a New Device Table File");
    EXPECT_EQ(f.pbtComSet2->toolTip(), "Set up Controller and Drive Communications");
    EXPECT_EQ(f.lblDevTableFileName->text(), " None");
    EXPECT_EQ(f.lblNumControllers->text(), " 0");
    EXPECT_EQ(f.lblNumSercosAxes->text(), " 0");
    EXPECT_EQ(f.lblNumSerialAxes->text(), " 0");
    EXPECT_EQ(f.lblOffline2->text(), "Disabled");
    EXPECT_EQ(f.lblDemo2->text(), "ENABLED");
    EXPECT_TRUE(f.lblNotice->text().startsWith(
        " NOTICE - IN ORDER FOR TUNEDECK TO OPERATE PROPERLY:\n  1.)  ALL SERCOS DRIVES"));
    EXPECT_TRUE(f.txtNotice->toPlainText().endsWith(
        "  o For more detailed help, click 'Com Setup' and then press F1."));
    // With gDevicesDefined unset, load() must not count at all. Had it called countApiDevices, the
    // labels above would read 2 and 3 instead of 0.
    EXPECT_TRUE(log.empty());
}

// With gDevicesDefined set, load() counts once and fills the labels from the globals that the
// count wrote.
TEST_F(StartTest, DeviceTableLayoutShowsCountsAndFileName) {
    globals().gNumControllers = 1;
    globals().gDevicesDefined = 1;
    globals().gDeviceTableFile = "C:\\TABLES\\line1.tbl";
    frmStart f(recording());
    f.load();
    EXPECT_EQ(log, (std::vector<std::string>{"count"}));
    EXPECT_EQ(f.lblDevTableFileName->text(), "LINE1.TBL ");
    EXPECT_EQ(f.lblNumControllers->text(), " 2");
    EXPECT_EQ(f.lblNumSercosAxes->text(), " 3");
    EXPECT_EQ(f.lblNumSerialAxes->text(), " 0");
}

// The label is the part after the last separator, either slash or backslash, in upper case with
// one space added: "/home/u/tables/Line1.tbl" gives "LINE1.TBL ". A path without a separator is
// used whole, and an empty one gives " None", with its space in front.
TEST_F(StartTest, DeviceTableLabel) {
    const std::pair<const char*, const char*> cases[] = {
        {"C:\\TABLES\\LINE1.TBL", "LINE1.TBL "}, {"C:\\LINE1.TBL", "LINE1.TBL "},
        {"line1.tbl", "LINE1.TBL "}, {"/home/u/tables/Line1.tbl", "LINE1.TBL "}, {"", " None"}};
    for (auto& [path, label] : cases) EXPECT_EQ(frmStart::deviceTableLabel(path), label) << path;
}

TEST_F(StartTest, InstructionsTakeNoKeys) {
    frmStart f(recording());
    f.load();
    QString before = f.txtNotice->toPlainText();
    QKeyEvent press(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, "a");
    // sendEvent delivers straight to the widget and returns when it has been handled, so neither
    // keyboard focus nor a running event loop is needed.
    QApplication::sendEvent(f.txtNotice, &press);
    // Delete carries no text, so a guard that stopped just printable characters would pass the
    // first key and fail on this one.
    QKeyEvent del(QEvent::KeyPress, Qt::Key_Delete, Qt::NoModifier);
    QApplication::sendEvent(f.txtNotice, &del);
    EXPECT_EQ(f.txtNotice->toPlainText(), before);
}

TEST_F(StartTest, StartWithDevicesFillsListAndEnds) {
    globals().gNumControllers = 1;
    globals().gDevicesDefined = 1;
    // A non-zero value marks the dialog as being waited for; the form must set it back to 0 when
    // it ends, whichever way it ends.
    globals().gStartDialogWaiting = -1;
    frmStart f(recording());
    f.showModeless();
    // click() goes through the button's signal, so this also checks that the button is connected
    // to the handler that other tests call directly.
    f.pbtStart->click();
    EXPECT_EQ(f.outcome(), Outcome::Start);
    EXPECT_FALSE(f.isLoaded());
    EXPECT_EQ(globals().gStartPressed, 1);
    EXPECT_EQ(globals().gStartDialogWaiting, 0);
    // Just the last entry is compared, because loading with devices defined has already logged
    // "count".
    EXPECT_EQ(log.back(), "fill");
    EXPECT_TRUE(boxes().empty());
}

// On-line with controllers but no device table, starting is refused: the message comes first, then
// the setup screen, and the form stays loaded with no outcome so that the user can try again.
TEST_F(StartTest, StartWithControllersButNoDevicesOnLineGoesToDeviceExplorer) {
    globals().gNumControllers = 1;
    frmStart f(recording());
    f.load();
    f.pbtStart_Click();
    ASSERT_EQ(boxes().size(), 1u);
    EXPECT_EQ(boxes()[0].title, "No Devices Defined");
    EXPECT_EQ(boxes()[0].text,
              "TUNEDECK can't start because you have not set up the\r"
              "device table for communications.  TUNEDECK will\r"
              "now take you to the Communications Setup screen, where\r"
              "you can set up your system.");
    EXPECT_EQ(boxes()[0].buttons, dialogs::Buttons::OK);
    EXPECT_EQ(boxes()[0].icon, dialogs::Icon::None);
    EXPECT_EQ(log, (std::vector<std::string>{"frmComSet3"}));
    EXPECT_TRUE(f.isLoaded());
    EXPECT_EQ(f.outcome(), Outcome::None);
    EXPECT_EQ(globals().gStartPressed, 0);
}

// Differs from the test before it in the mode alone: off-line, a missing device table neither
// blocks the start nor brings up a message.
TEST_F(StartTest, StartWithControllersOffLineStartsWithoutDevices) {
    globals().gNumControllers = 1;
    globals().gCommMode = kOffLine;
    frmStart f(recording());
    f.load();
    f.pbtStart_Click();
    EXPECT_TRUE(boxes().empty());
    EXPECT_EQ(f.outcome(), Outcome::Start);
    EXPECT_EQ(globals().gStartPressed, 1);
}

// No drive is chosen, so Start runs the scan. The recorded scan finds nothing and leaves the
// globals alone, and the form then starts off-line instead of refusing.
TEST_F(StartTest, StartSerialWithNoDriveFoundGoesOffLine) {
    frmStart f(recording());
    f.load();
    f.pbtStart_Click();
    EXPECT_EQ(log, (std::vector<std::string>{"frmScanDrv"}));
    EXPECT_EQ(globals().gCommMode, kOffLine);
    EXPECT_EQ(f.outcome(), Outcome::Start);
}

// With a drive address and an active port already set, the scan is skipped and the mode is left
// on-line.
TEST_F(StartTest, StartSerialWithDriveChosenStaysOnLine) {
    globals().gSerialAddress = 3;
    globals().gComActive = 1;
    frmStart f(recording());
    f.load();
    f.pbtStart_Click();
    EXPECT_TRUE(log.empty());
    EXPECT_EQ(globals().gCommMode, kOnLine);
    EXPECT_EQ(f.outcome(), Outcome::Start);
}

TEST_F(StartTest, ScanOffLineOnlyWarns) {
    globals().gCommMode = kOffLine;
    frmStart f(recording());
    f.load();
    f.pbtScan_Click();
    ASSERT_EQ(boxes().size(), 1u);
    EXPECT_EQ(boxes()[0].title, "Scan for Drives");
    EXPECT_EQ(boxes()[0].text,
              "Off-Line or Demo mode active\rSelect Com Setup to enable a Com Port.");
    EXPECT_EQ(boxes()[0].icon, dialogs::Icon::Exclamation);
    EXPECT_TRUE(log.empty());
}

TEST_F(StartTest, ComSetupOpensPortThenSettings) {
    globals().gComPort = 3;
    globals().gBaudRate = 38400;
    frmStart f(recording());
    f.load();
    f.pbtComSet_Click();
    EXPECT_EQ(log, (std::vector<std::string>{"open 3 38400", "frmComSet"}));
    f.pbtComSet2_Click();
    EXPECT_EQ(log.back(), "frmComSet3");
    // The test never sets gNumControllers, so the form begins in the serial layout; after the two
    // setup clicks it shows the device-table one.
    EXPECT_FALSE(f.serialLayoutShown());
}

// After 0 the terminal needs a drive, so the scan, the identification and the terminal follow in
// that order. After 6 the settings screen comes first and the same steps follow. After 7 nothing
// more happens.
TEST_F(StartTest, TerminalAnswersOfPortOpen) {
    struct Case { int16_t answer; std::vector<std::string> log; };
    const Case cases[] = {
        {0, {"open 1 9600", "frmScanDrv", "identify", "frmTerminal"}},
        {7, {"open 1 9600"}},
        {6, {"open 1 9600", "frmComSet", "frmScanDrv", "identify", "frmTerminal"}},
    };
    for (const auto& c : cases) {
        // Needed in each round: the case before leaves gCommMode off-line, and the next one must
        // begin from the fresh port 1 at 9600.
        resetGlobals();
        log.clear();
        openAnswer = c.answer;
        frmStart f(recording());
        f.load();
        f.pbtTerm_Click();
        EXPECT_EQ(log, c.log) << "answer " << c.answer;
        // No drive answered the scan: the terminal runs off-line.
        if (c.answer != 7) {
            EXPECT_EQ(globals().gCommMode, kOffLine);
        }
    }
}

TEST_F(StartTest, LoadDeviceTableFailureRetriesAndCancels) {
    globals().gNumControllers = 1;
    readOk = false;
    // The queue reads as a story: choose the file, answer OK to try again after the first failure,
    // Cancel after the second. That makes two message boxes but one file dialog, since a retry
    // uses the same path without asking for it again.
    script->answerFile("/tables/line1.tbl").answer(Result::OK).answer(Result::Cancel);
    frmStart f(recording());
    f.load();
    f.pbtLoadDevTable_Click();
    auto files = script->requestsOf<dialogs::FileDialogRequest>();
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0].filter, " TUNEDECK Device Table Files (*.tbl)|*.TBL|All Files|*.*");
    EXPECT_TRUE(files[0].overwritePrompt && files[0].hideReadOnly && files[0].pathMustExist);
    ASSERT_EQ(boxes().size(), 2u);
    EXPECT_EQ(boxes()[0].title, "Open File");
    EXPECT_EQ(boxes()[0].text, "Error opening the file: /tables/line1.tbl\rFile not found\rTry Again?");
    EXPECT_EQ(boxes()[0].buttons, dialogs::Buttons::OKCancel);
    EXPECT_EQ(boxes()[0].icon, dialogs::Icon::Question);
    // The API is terminated and initialized again before each read, the retry included, so a
    // failed read is never followed directly by another.
    EXPECT_EQ(log, (std::vector<std::string>{"terminate", "initialize", "read /tables/line1.tbl",
                                             "terminate", "initialize", "read /tables/line1.tbl"}));
    EXPECT_EQ(globals().gDevicesDefined, 0);
    EXPECT_EQ(f.lblNumControllers->text(), " 0");
    EXPECT_EQ(f.lblDevTableFileName->text(), " None");
}

// The global keeps the path as it was chosen, while the label shows it in upper case. The 3 comes
// from the recorded count, so the form counted again after the read.
TEST_F(StartTest, LoadDeviceTableSuccessShowsIt) {
    globals().gNumControllers = 1;
    script->answerFile("/tables/Line2.tbl");
    frmStart f(recording());
    f.load();
    f.pbtLoadDevTable_Click();
    EXPECT_EQ(globals().gDeviceTableFile, "/tables/Line2.tbl");
    EXPECT_EQ(globals().gDevicesDefined, 1);
    EXPECT_EQ(f.lblDevTableFileName->text(), "LINE2.TBL ");
    EXPECT_EQ(f.lblNumSercosAxes->text(), " 3");
}

// An empty log shows that nothing was saved or shut down before the question was answered.
TEST_F(StartTest, ExitAnsweredNoChangesNothing) {
    script->answer(Result::No);
    frmStart f(recording());
    f.load();
    f.pbtExitTD_Click();
    EXPECT_TRUE(log.empty());
    EXPECT_TRUE(f.isLoaded());
    EXPECT_EQ(f.outcome(), Outcome::None);
    ASSERT_EQ(boxes().size(), 1u);
    EXPECT_EQ(boxes()[0].title, "TUNEDECK Exit");
    EXPECT_EQ(boxes()[0].text, "Are you sure you want to Exit TUNEDECK?");
    EXPECT_EQ(boxes()[0].buttons, dialogs::Buttons::YesNo);
}

TEST_F(StartTest, ExitWithTableWritesItBeforeSettings) {
    globals().gNumControllers = 1;
    globals().gDevicesDefined = 1;
    globals().gDeviceTableFile = "/tables/line1.tbl";
    globals().gStartDialogWaiting = -1;
    script->answer(Result::Yes);
    frmStart f(recording());
    f.showModeless();
    // Drops the "count" logged while loading, so the list below holds the exit sequence alone.
    log.clear();
    f.pbtExitTD_Click();
    // The table already has a file name, so it is written without asking. The comparison also
    // fixes the order: table, settings, messages stopped, API terminated, and the program's end
    // last.
    EXPECT_EQ(log, (std::vector<std::string>{"write /tables/line1.tbl", "save", "async off",
                                             "terminate", "end"}));
    EXPECT_EQ(f.outcome(), Outcome::Exit);
    EXPECT_FALSE(f.isLoaded());
    EXPECT_EQ(boxes().size(), 1u); // no second exit question on the way out
    EXPECT_EQ(globals().gStartDialogWaiting, 0);
}

// A file name left in the globals is not enough to cause a write; without controllers and devices
// the exit goes straight to saving the settings.
TEST_F(StartTest, ExitWithoutDevicesNeverWritesTable) {
    globals().gDeviceTableFile = "/tables/line1.tbl";
    script->answer(Result::Yes);
    frmStart f(recording());
    f.load();
    f.pbtExitTD_Click();
    EXPECT_EQ(log, (std::vector<std::string>{"save", "async off", "terminate", "end"}));
}

TEST_F(StartTest, ExitSaveFailureCancelKeepsRunning) {
    globals().gNumControllers = 1;
    globals().gDevicesDefined = 1;
    writeOk = false;
    // Yes to exit, Yes to save, a file name, OK to retry, then Cancel. No table file name is set,
    // which is why the form asks whether and where to save. The exit question, the save question
    // and two errors make the four boxes counted below.
    script->answer(Result::Yes).answer(Result::Yes).answerFile("/t/new.tbl").answer(Result::OK)
        .answer(Result::Cancel);
    frmStart f(recording());
    f.load();
    log.clear();
    f.pbtExitTD_Click();
    // Both writes failed and the cancel abandoned the exit: no "save", "terminate" or "end" may
    // follow, or the program would be half shut down while the form stays open.
    EXPECT_EQ(log, (std::vector<std::string>{"write /t/new.tbl", "write /t/new.tbl"}));
    ASSERT_EQ(boxes().size(), 4u);
    EXPECT_EQ(boxes()[1].title, "Save Configuration?");
    EXPECT_EQ(boxes()[1].text, "Save Communications and Device Configuration?");
    EXPECT_EQ(boxes()[1].buttons, dialogs::Buttons::YesNoCancel);
    EXPECT_EQ(boxes()[2].title, "Save File Disk Error");
    EXPECT_EQ(boxes()[2].text, "Error Opening the file: /t/new.tbl\rFile not found\rTry Again?");
    auto files = script->requestsOf<dialogs::FileDialogRequest>();
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0].kind, dialogs::FileDialogKind::Save);
    // Starts without a space, unlike the filter of the dialog that loads a table; the two strings
    // are not interchangeable.
    EXPECT_EQ(files[0].filter, "TUNEDECK Device Table Files (*.tbl)|*.TBL|All Files|*.*");
    EXPECT_TRUE(f.isLoaded());
    EXPECT_EQ(f.outcome(), Outcome::None);
}

// A table whose file was created but could not be written whole (a full disk) is not said
// to have failed at opening.
TEST_F(StartTest, ExitSaveFailureNamesTheStepThatFailed) {
    globals().gNumControllers = 1;
    globals().gDevicesDefined = 1;
    writeOk = false;
    script->answer(Result::Yes).answer(Result::Yes).answerFile("/t/new.tbl").answer(Result::Cancel);
    StartActions a = recording();
    a.lastErrorDescription = [] { return std::string("No space left on device"); };
    // recording() leaves this callback unset, and the message then says "Error Opening the file",
    // as in the test above. When set, its word takes that place: "Error writing the file".
    a.lastWriteOperation = [] { return std::string("writing"); };
    frmStart f(std::move(a));
    f.load();
    f.pbtExitTD_Click();
    ASSERT_EQ(boxes().size(), 3u);
    EXPECT_EQ(boxes()[2].title, "Save File Disk Error");
    EXPECT_EQ(boxes()[2].text, "Error writing the file: /t/new.tbl\rNo space left on device\rTry Again?");
    EXPECT_EQ(f.outcome(), Outcome::None);
}

// Declining here differs from declining after the Exit button: the form is already closing, so it
// still unloads, with Closed as its outcome, and nothing is saved or ended.
TEST_F(StartTest, CloseWithoutStartAsksExitAndDeclinedComesBack) {
    globals().gStartDialogWaiting = -1;
    script->answer(Result::No);
    frmStart f(recording());
    f.showModeless();
    f.close(); // the close box
    EXPECT_FALSE(f.isLoaded());
    EXPECT_EQ(f.outcome(), Outcome::Closed);
    EXPECT_EQ(globals().gStartDialogWaiting, 0);
    EXPECT_EQ(boxes().size(), 1u);
    EXPECT_TRUE(log.empty());
}

// Confirming from the close box runs the same sequence as the Exit button, and the question is
// asked once, not again as the form goes away.
TEST_F(StartTest, CloseWithoutStartAndExitConfirmedEndsProgram) {
    script->answer(Result::Yes);
    frmStart f(recording());
    f.showModeless();
    f.close();
    EXPECT_EQ(f.outcome(), Outcome::Exit);
    EXPECT_EQ(log, (std::vector<std::string>{"save", "async off", "terminate", "end"}));
    EXPECT_EQ(boxes().size(), 1u);
}

TEST_F(StartTest, CadenzoRunningComesToFrontWithoutSecondCopy) {
    // The title carries a project name after the program's own, so the form has to recognise the
    // window by part of its title.
    desk->windows = {{5, "Cadenzo Development Studio - project1"}};
    frmStart f(recording());
    f.load();
    f.pbtCadenzo_Click();
    EXPECT_TRUE(desk->started.empty());
    // The window is hidden before it is maximized, and the empty started list shows that no second
    // copy was launched.
    EXPECT_EQ(desk->calls, (std::vector<std::string>{"hide 5", "max 5"}));
}

TEST_F(StartTest, CadenzoMissingGivesMessageAndLetsUserLocateIt) {
    globals().gCadenzoPath = "C:\\CADENZO\\CADENZO.EXE";
    // The fake desktop starts just the programs listed here, so the configured path fails and the
    // located one succeeds. Failed attempts are recorded too, which is why started holds both.
    desk->existingPrograms = {"/opt/cadenzo/cadenzo"};
    script->answer(Result::OK).answerFile("/opt/cadenzo/cadenzo");
    frmStart f(recording());
    f.load();
    f.pbtCadenzo_Click();
    EXPECT_EQ(desk->started,
              (std::vector<std::string>{"C:\\CADENZO\\CADENZO.EXE", "/opt/cadenzo/cadenzo"}));
    EXPECT_EQ(script->beeps(), 1u);
    ASSERT_EQ(boxes().size(), 1u);
    EXPECT_EQ(boxes()[0].title, "Error Locating Cadenzo");
    EXPECT_EQ(boxes()[0].text,
              "The Cadenzo Development Studio program was not found at the \rexpected location:  "
              "C:\\CADENZO\\CADENZO.EXE\r\rClick 'OK' to manually locate the program (the "
              "program's\rdefault file name is CADENZO.EXE).\r");
    EXPECT_EQ(boxes()[0].buttons, dialogs::Buttons::OKCancel);
    EXPECT_EQ(boxes()[0].icon, dialogs::Icon::Exclamation);
    auto files = script->requestsOf<dialogs::FileDialogRequest>();
    ASSERT_EQ(files.size(), 1u);
    // The file dialog opens where the program was expected: the configured path is split at its
    // last backslash into folder and file name.
    EXPECT_EQ(files[0].initialDir, "C:\\CADENZO");
    EXPECT_EQ(files[0].fileName, "CADENZO.EXE");
    EXPECT_EQ(files[0].filter, "Programs|*.EXE|All Files|*.*");
    EXPECT_EQ(globals().gCadenzoPath, "/opt/cadenzo/cadenzo");
    // The new path is kept in the globals and the settings are saved, so the user is not asked to
    // locate it again.
    EXPECT_EQ(log, (std::vector<std::string>{"save"}));
}

TEST_F(StartTest, CadenzoMissingOnRealDesktopCancelled) {
    // Replaces the recording desktop with the real one, so the start is truly attempted. The test
    // relies on the machine having no program called CADENZO.EXE to start; TearDown removes this
    // desktop again.
    setDesktop(makeQtDesktop());
    globals().gCadenzoPath = "CADENZO.EXE";
    script->answer(Result::Cancel);
    frmStart f(recording());
    f.load();
    f.pbtCadenzo_Click();
    ASSERT_EQ(boxes().size(), 1u);
    EXPECT_EQ(boxes()[0].title, "Error Locating Cadenzo");
    // Cancel ends the search at the message; the file dialog appears only after OK.
    EXPECT_TRUE(script->requestsOf<dialogs::FileDialogRequest>().empty());
}

} // namespace
} // namespace tunedeck::configurator::testing
