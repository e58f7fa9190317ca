// Screen opening from the menus, toolbar and diagram: the screen and page preset of every
// command, the rebuild after the screen closed (and which openers identify the drive again),
// the device-list openers, and the screen registry's placeholder.
#include "app/main_window.h"
#include "app/tool_screens.h"
#include "app/real_screens.h"
#include "openers_fixture.h"
#include "screens/frmStart.h"

#include <QTest>
#include <QTimer>
#include <QToolBar>

namespace tunedeck::configurator::test {
namespace {

using Opening = ToolScreens::Opening;

// Row of the opening table. The last three fields have defaults, so a row stops after the expected
// openings unless the command looks at one of them: {"mnuTuneVelocityLoop", serial, off,
// {op("frmVelocity", 3)}, 0, 2} runs with operation mode 0 and compensation mode 2.
struct OpenCase {
    const char* command;
    int16_t controllerType;
    int16_t commMode;
    std::vector<Opening> expected;
    int16_t opmode = 0;
    int16_t compMode = 0;
    int16_t feedbackType = 0;
};

// Leaving the page out is not the same as page 0: pbtCmdInput is expected to preset page 0 of
// frmCmdInput, while pbtGearing opens the same screen with no preset.
Opening op(const char* screen, int16_t page = kNoPagePreset) { return {QString::fromLatin1(screen), page}; }

// Text for a failed comparison, each opening as screen/page and a blank, for example
// "frmPosition/1 ". An empty list gives an empty text.
std::string describe(const std::vector<Opening>& openings) {
    std::string s;
    for (const auto& o : openings) s += o.screen.toStdString() + "/" + std::to_string(o.page) + " ";
    return s;
}

// Looks the names up without running them, so the test needs neither a device nor prepare. Indexed
// buttons have one command per index, written with the index in the name.
TEST_F(OpenersTest, EveryMenuItemToolbarKeyAndButtonHasItsCommand) {
    const char* names[] = {
        // menus
        "mnuBackup", "mnuRestore", "mnuExit", "mnuBackup2", "mnuProgram", "mnuTerminal", "mnuMonitor",
        "mnuRecord", "mnuStatus", "mnu123", "mnuDrive", "mnuMotor", "mnuFeedback", "mnuIO",
        "mnuConfigurePositionLimits", "mnuConfigureVelocityLimits", "mnuConfigureCurrentLimits", "mnuSercos",
        "mnuSave", "mnuTunePositionLoop", "mnuTuneVelocityLoop", "mnuTuneCurrentLoop", "mnuComSet", "mnuScan",
        "mnuComSet2", "mnuStartup", "mnuHelpContents", "mnuSearch", "mnuScreen", "mnuCmnds", "mnuFirmware",
        "mnuSetup", "mnuLinCvt", "mnuHistory", "mnuPhone", "mnuUpdate", "mnuMdbupdate", "mnuAbout",
        "mnuHelpTDRev",
        // toolbar keys
        "TerminalScreen", "BackupScreen", "BasicSetupScreen", "MonitorScreen", "ScopeScreen", "SavetoEEPROM",
        "StartCadenzo", "PlaceHolder1", "StatusScreen",
        // diagram and buttons
        "pbtCmdInput", "pbtGearing", "pbtEncOut", "pbtCurrent", "pbtVelocity", "pbtPosition", "pbtFeedback",
        "pbtIO", "pbtSetMotor", "imgMotor", "pbtSetAmp", "pbtCmdGen", "pbtVLMC", "pbtViewFlags(0)",
        "pbtViewFlags(1)", "pbtSetDevice", "pbtStop", "pbtClearFaults(0)", "pbtClearFaults(1)", "pbtExit"};
    // EXPECT rather than ASSERT, so one run reports every name that is missing.
    for (const char* name : names) EXPECT_TRUE(w->hasCommand(QString::fromLatin1(name))) << name;
    // An unknown name must give false. The other tests rely on this: their ASSERT_TRUE around
    // runCommand then catches a misspelled command instead of passing with nothing opened.
    EXPECT_FALSE(w->runCommand(QStringLiteral("NoSuchKey")));
}

// Runs each row from a fresh state and compares everything the recorder saw with the row's list.
// The fixture's fallback stands in for the screens, so runCommand returns without anybody closing
// a window.
TEST_F(OpenersTest, EveryCommandOpensItsScreenWithItsPagePreset) {
    const int16_t serial = kSerialDrive, sercos = kSercosDrive, vlsc = kVlscAxis;
    const int16_t off = kOffLine, on = kOnLine;
    // The numbers after the openings are operation mode, compensation mode and feedback type.
    // Compensation modes 0 to 2 lead to velocity page mode + 1, but 3 leads to page 4 and 4 to
    // page 3. Feedback type 1 gives mnuFeedback page 1 on the on-line SERCOS row and page 0 on the
    // off-line serial one. For pbtCmdGen on a serial drive, operation mode 0 gives page 3, 2 gives
    // page 4, 8 gives page 0 and 1 gives no preset.
    const std::vector<OpenCase> cases = {
        {"mnuBackup", serial, off, {op("frmEditor")}},
        {"mnuRestore", serial, off, {op("frmEditor")}},
        {"mnuBackup2", serial, off, {op("frmEditor")}},
        {"mnuTerminal", serial, off, {op("frmTerminal")}},
        {"mnuTerminal", sercos, off, {op("frmTerminal")}},
        {"mnuMonitor", serial, off, {op("frmMonitor2")}},
        {"mnuRecord", serial, off, {op("frmPCScope2")}},
        {"mnuStatus", serial, off, {op("frmStatus")}},
        {"mnuStatus", sercos, off, {op("frmSercosStatus", 2)}},
        {"mnuStatus", vlsc, off, {op("frmVLSCSercosStatus")}},
        {"mnu123", serial, off, {op("frmNewVL")}},
        {"mnuDrive", serial, off, {op("frmDriveCfg")}},
        {"mnuMotor", serial, off, {op("frmMotrCfg3", 0)}},
        {"mnuFeedback", sercos, on, {op("frmFeedback", 1)}, 0, 0, 1},
        {"mnuFeedback", sercos, on, {op("frmFeedback", 0)}, 0, 0, 0},
        {"mnuFeedback", serial, off, {op("frmFeedback", 0)}, 0, 0, 1},
        {"mnuFeedback", serial, kDemo, {op("frmFeedback", 0)}, 0, 0, 2},
        {"mnuIO", serial, off, {op("frmIO")}},
        {"mnuConfigurePositionLimits", serial, off, {op("frmPosition", 0)}},
        {"mnuConfigureVelocityLimits", serial, off, {op("frmVelocity", 0)}},
        {"mnuConfigureCurrentLimits", serial, off, {op("frmCurrent", 0)}},
        {"mnuSercos", sercos, off, {op("frmVLMC")}},
        {"mnuTunePositionLoop", serial, off, {op("frmPosition", 1)}},
        {"mnuTuneVelocityLoop", serial, off, {op("frmVelocity", 1)}, 0, 0},
        {"mnuTuneVelocityLoop", serial, off, {op("frmVelocity", 2)}, 0, 1},
        {"mnuTuneVelocityLoop", serial, off, {op("frmVelocity", 3)}, 0, 2},
        {"mnuTuneVelocityLoop", serial, off, {op("frmVelocity", 4)}, 0, 3},
        {"mnuTuneVelocityLoop", serial, off, {op("frmVelocity", 3)}, 0, 4},
        {"mnuTuneCurrentLoop", serial, off, {op("frmCurrent", 1)}},
        {"mnuHistory", serial, off, {op("frmStatus", 1)}},
        {"mnuHistory", sercos, off, {op("frmStatus", 1)}},
        {"mnuHistory", vlsc, off, {op("frmVLSCSercosStatus")}},
        {"mnuLinCvt", serial, off, {op("frmLinCvt")}},
        {"mnuComSet2", serial, off, {op("frmComSet3")}},
        {"pbtCmdInput", serial, off, {op("frmCmdInput", 0)}},
        {"pbtGearing", serial, off, {op("frmCmdInput")}},
        {"pbtEncOut", serial, off, {op("frmIO", 2)}},
        {"pbtCurrent", serial, off, {op("frmCurrent", 0)}},
        {"pbtVelocity", serial, off, {op("frmVelocity", 4)}, 0, 3},
        {"pbtVelocity", serial, off, {op("frmVelocity", 3)}, 0, 4},
        {"pbtPosition", serial, off, {op("frmPosition", 1)}},
        {"pbtFeedback", sercos, on, {op("frmFeedback")}, 0, 0, 1},
        {"pbtIO", serial, off, {op("frmIO")}},
        {"pbtSetMotor", serial, off, {op("frmMotrCfg3", 0)}},
        {"imgMotor", serial, off, {op("frmMotrCfg3", 0)}},
        {"pbtSetAmp", serial, off, {op("frmDriveCfg")}},
        {"pbtCmdGen", sercos, off, {op("frmCmdGen", 3)}, 5},
        {"pbtCmdGen", serial, off, {op("frmCmdGen", 3)}, 0},
        {"pbtCmdGen", serial, off, {op("frmCmdGen", 4)}, 2},
        {"pbtCmdGen", serial, off, {op("frmCmdGen", 0)}, 8},
        {"pbtCmdGen", serial, off, {op("frmCmdGen")}, 1},
        {"pbtCmdGen", vlsc, off, {op("frmCmdGen", 4)}, 2},
        {"pbtVLMC", sercos, off, {op("frmVLMC", 0)}},
        {"pbtViewFlags(0)", sercos, off, {op("frmSercosStatus", 0)}},
        {"pbtViewFlags(1)", sercos, off, {op("frmSercosStatus", 1)}},
        {"pbtViewFlags(0)", vlsc, off, {op("frmVLSCSercosStatus")}},
        {"pbtViewFlags(1)", serial, off, {op("frmVLSCSercosStatus")}},
        {"TerminalScreen", serial, off, {op("frmTerminal")}},
        {"TerminalScreen", vlsc, off, {op("frmTerminal")}},
        {"TerminalScreen", sercos, off, {}},
        {"BackupScreen", serial, off, {op("frmEditor")}},
        {"BasicSetupScreen", serial, off, {op("frmDriveCfg")}},
        {"MonitorScreen", serial, off, {op("frmMonitor2")}},
        {"ScopeScreen", serial, off, {op("frmPCScope2")}},
        {"PlaceHolder1", serial, off, {}},
        {"StatusScreen", serial, off, {op("frmStatus")}},
        {"StatusScreen", sercos, off, {op("frmSercosStatus", 4)}},
        {"StatusScreen", vlsc, off, {op("frmVLSCSercosStatus")}},
        {"mnuAbout", serial, off, {op("frmAbout")}},
        {"mnuMdbupdate", serial, off, {op("frmUpdate")}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.command) + " kind " + std::to_string(c.controllerType) + " mode " +
                     std::to_string(c.commMode));
        prepare(c.controllerType, c.commMode);
        // prepare leaves these three globals alone, so they are set for each row, zeros included.
        // Otherwise a row would run with the modes of the row before it.
        g.gOpmode = c.opmode;
        g.gCompMode = c.compMode;
        g.gFeedbackType = c.feedbackType;
        recorder.clear();
        ASSERT_TRUE(w->runCommand(QString::fromLatin1(c.command)));
        // The whole list is compared, so an additional screen or another order fails too. A row
        // with {} states that the command exists but opens nothing, as TerminalScreen does on a
        // SERCOS drive.
        EXPECT_EQ(recorder.openings(), c.expected) << describe(recorder.openings());
    }
}

// The pointer is sampled by the fixture's fallback, that is, at the moment the screen counts as
// open, and once more after the command has returned.
TEST_F(OpenersTest, OpenersShowTheHourglassWhileTheScreenIsUpAndRebuildAfterwards) {
    prepare(kSerialDrive, kOffLine);
    for (const char* command : {"mnuDrive", "pbtPosition", "mnuLinCvt", "mnuMonitor", "mnuHistory"}) {
        SCOPED_TRACE(command);
        kit::setMousePointer(kit::MousePointer::Default);
        pointers.clear();
        // A marker for the rebuild: rebuilding writes the window title again, so "stale" survives
        // only where no rebuild took place.
        w->setWindowTitle(QStringLiteral("stale"));
        ASSERT_TRUE(w->runCommand(QString::fromLatin1(command)));
        // One sample means exactly one screen was opened. It must be an ASSERT, because the next
        // line reads the first element.
        ASSERT_EQ(pointers.size(), 1u);
        EXPECT_EQ(pointers[0], kit::MousePointer::Hourglass);
        EXPECT_EQ(kit::mousePointer(), kit::MousePointer::Default);
        // The calculator changes nothing of the drive: the window is not rebuilt.
        if (std::string(command) == "mnuLinCvt")
            EXPECT_EQ(w->windowTitle(), "stale");
        else
            EXPECT_NE(w->windowTitle(), "stale");
    }
}

// The counterpart of the test above: the pointer stays at its default while the updater is up, and
// the untouched title shows that no rebuild followed. The single pointer sample proves that the
// screen was opened at all.
TEST_F(OpenersTest, UpdaterOpensWithoutHourglassOrRebuild) {
    prepare(kSerialDrive, kOffLine);
    kit::setMousePointer(kit::MousePointer::Default);
    w->setWindowTitle(QStringLiteral("stale"));
    ASSERT_TRUE(w->runCommand(QStringLiteral("mnuMdbupdate")));
    ASSERT_EQ(pointers.size(), 1u);
    EXPECT_EQ(pointers[0], kit::MousePointer::Default);
    EXPECT_EQ(w->windowTitle(), "stale");
}

// Which openers identify the drive again after their screen closed: counted by the
// identification's first controller query on an on-line SERCOS axis.
TEST_F(OpenersTest, AfterCloseOnlyTheDriveChangingOpenersIdentifyAgain) {
    struct Case {
        const char* command;
        int identifications;
    };
    // The rule belongs to the opener and not to the screen: mnuDrive identifies and pbtSetAmp does
    // not, though both open frmDriveCfg. The same holds for mnuMonitor and MonitorScreen, and for
    // mnuFeedback and pbtFeedback. A new opener therefore needs its own row.
    const Case cases[] = {
        {"mnuBackup", 1}, {"mnuRestore", 1}, {"mnuBackup2", 1}, {"mnuTerminal", 1}, {"mnuMonitor", 1},
        {"mnuRecord", 1}, {"mnuStatus", 1}, {"mnu123", 1}, {"mnuDrive", 1}, {"mnuMotor", 1},
        {"mnuFeedback", 1}, {"mnuIO", 1}, {"mnuSercos", 1}, {"mnuHistory", 1}, {"pbtSetMotor", 1},
        {"imgMotor", 1}, {"pbtSetDevice", 1}, {"mnuComSet", 1}, {"mnuScan", 1}, {"mnuComSet2", 1},
        {"TerminalScreen", 1}, {"pbtSetAmp", 0}, {"BasicSetupScreen", 0},
        {"mnuConfigurePositionLimits", 0}, {"mnuConfigureVelocityLimits", 0}, {"mnuConfigureCurrentLimits", 0},
        {"mnuTunePositionLoop", 0}, {"mnuTuneVelocityLoop", 0}, {"mnuTuneCurrentLoop", 0},
        {"pbtCmdInput", 0}, {"pbtGearing", 0}, {"pbtEncOut", 0}, {"pbtCurrent", 0}, {"pbtVelocity", 0},
        {"pbtPosition", 0}, {"pbtFeedback", 0}, {"pbtIO", 0},
        {"pbtCmdGen", 0}, {"pbtVLMC", 0}, {"pbtViewFlags(0)", 0}, {"pbtViewFlags(1)", 0},
        {"StatusScreen", 0}, {"BackupScreen", 0}, {"MonitorScreen", 0}, {"ScopeScreen", 0}, {"mnuLinCvt", 0},
        {"mnuMdbupdate", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        prepare(kSercosDrive, kOnLine);
        // prepare does not set these two counts, and the device-list openers branch on them:
        // without controllers pbtSetDevice would open the serial settings instead of frmComSet3.
        g.gDevicesDefined = 1;
        g.gNumControllers = 1;
        // Has to follow prepare, which sets the flag back to 0. Without it mnuComSet would go on
        // to the scan screen or to a question box.
        globals().gComSetCancelled = 1;  // no scan offer
        fake.commands.clear();
        // Only what is sent after the screen has closed counts.
        onOpen = [this] { fake.commands.clear(); };
        // TerminalScreen opens nothing on this kind of drive, so onOpen does not run for it and
        // its count covers the whole command.
        ASSERT_TRUE(w->runCommand(QString::fromLatin1(c.command)));
        // The count is exact, so an opener that identified the drive twice would fail as well.
        EXPECT_EQ(count(fake.commands, "?VER"), c.identifications);
    }
}

// The identification does not depend on a screen having been shown: nothing is recorded as opened,
// yet the version is asked once. This is the behaviour behind the TerminalScreen row of the table
// above.
TEST_F(OpenersTest, SercosTerminalKeyShowsNothingButIdentifies) {
    prepare(kSercosDrive, kOnLine);
    w->OpenToolScreen(0);
    EXPECT_TRUE(recorder.openings().empty());
    EXPECT_EQ(count(fake.commands, "?VER"), 1);
}

// Covers both values of RebuildDisplay's argument: false lays out from what the globals hold, true
// asks the device first and may change the controller type on the way.
TEST_F(OpenersTest, RebuildLaysOutTheKindTheDriveReportsNow) {
    // A VLSC axis off-line keeps only its own operation modes.
    prepare(kVlscAxis, kOffLine);
    // Operation mode 0 is not one this axis keeps off-line, so the rebuild has to replace it, here
    // with 2.
    g.gOpmode = 0;
    w->RebuildDisplay(false);
    EXPECT_EQ(g.gOpmode, 2);
    EXPECT_TRUE(w->windowTitle().startsWith(QString::fromStdString(g.gCaptionString)));
    // On-line the identification decides the kind: a controller answering "VLSC" makes it one.
    prepare(kSercosDrive, kOnLine);
    // The replies go in after prepare, which empties them. The kind starts as SERCOS, so only this
    // answer can turn it into a VLSC axis.
    fake.replies["?VER"] = "VLSC 1.2";
    fake.replies["?opmode"] = "3";
    w->RebuildDisplay(true);
    EXPECT_EQ(g.gControllerType, kVlscAxis);
    EXPECT_EQ(g.gOpmode, 3);
    // The mode is asked once although the kind changed during the same rebuild.
    EXPECT_EQ(count(fake.commands, "?opmode"), 1);
}

// The mode is changed at the simulated drive only, and after the previous opening's rebuild. The
// page can therefore be right only if the opener reads the mode from the line at the click.
TEST_F(OpenersTest, VelocityPageFollowsTheDrivesCompensationModeOnLine) {
    startLine();
    for (int mode : {0, 3, 4}) {
        SCOPED_TRACE(mode);
        line->drive(5).force("COMPMODE", mode);
        recorder.clear();
        ASSERT_TRUE(w->runCommand(QStringLiteral("pbtVelocity")));
        // Mode 0 gives page 1, mode 3 gives page 4 and mode 4 gives page 3. Modes 3 and 4 cross
        // over, so the page is not simply mode + 1.
        EXPECT_EQ(recorder.openings(), (std::vector<Opening>{op("frmVelocity", mode == 4 ? 3 : mode + 1)}));
    }
}

// A click on the diagram's velocity button opens the velocity screen on the page of the mode
// the drive tells, asking nothing; a mode that could not be read (a reply that is no mode)
// opens the limits page, and nothing is asked either: a mode's page taken from a mode nobody
// read would offer to change the drive to that mode.
TEST_F(OpenersTest, VelocityButtonOpensOnTheModeReadOrOnTheLimits) {
    // With the real screens plugged in, the page is read from the velocity screen's own tab
    // control and not from the recorded preset.
    PlugToolScreens(*w, context);
    startLine();
    auto* button = w->findChild<QAbstractButton*>(QStringLiteral("pbtVelocity"));
    ASSERT_NE(button, nullptr);
    // The mode is what the drive really holds, the reply what it is made to answer. A bad reply
    // thus has a valid mode behind it that the opener cannot know.
    struct Case {
        int mode;
        const char* reply; // empty: the mode as the drive tells it
        int page;
    };
    // "3x" catches a reader that stops at the first wrong character: it would take 3 and open page
    // 4. "70000" is a number, but above 32767, the largest value of a 16-bit mode. All three bad
    // replies must end at page 0.
    const Case cases[] = {{1, "", 2},    {3, "", 4},   {4, "", 3},
                          {3, "abc", 0}, {3, "3x", 0}, {0, "70000", 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.mode << " '" << c.reply << "'");
        line->drive(5).force("COMPMODE", c.mode);
        line->drive(5).rawReply("COMPMODE", c.reply);
        // Boxes and transcript start empty for each case, so the checks below see neither the
        // start of the line nor an earlier case.
        boxes->reset();
        line->clearTranscript();
        // No page has the index -1, so the comparison fails if the lambda below never gets as far
        // as reading the tab.
        int opened = -1;
        // The click does not return while the modal screen is up, so the look at its tab is handed
        // over as a second function that runs while the screen is open.
        EXPECT_TRUE(testkit::withScreenUp([&] { QTest::mouseClick(button, Qt::LeftButton); },
                                          [&](kit::Screen& screen) {
                                              auto* tabs = screen.findChild<kit::TabControl*>(
                                                  QStringLiteral("tbpVelocity"));
                                              // Inside the lambda a failed ASSERT leaves only the
                                              // lambda. The page then stays at -1 and the test
                                              // goes on to the next checks.
                                              ASSERT_NE(tabs, nullptr);
                                              opened = tabs->activePage();
                                          }));
        EXPECT_EQ(opened, c.page);
        // The streamed message is evaluated only when the check fails, and then the list has an
        // element, so front() is not called on an empty list.
        EXPECT_TRUE(shown().empty()) << shown().front().title << ": " << shown().front().text;
        // rfind with position 0 tests for a prefix. Reading the mode sends "COMPMODE" without "=",
        // which is allowed; only an assignment to the drive counts as a failure.
        for (const auto& l : line->commands(5))
            EXPECT_EQ(l.rfind("COMPMODE=", 0), std::string::npos) << l;
        line->drive(5).rawReply("COMPMODE", "");
    }
}

// The same rule on a serial drive on its line: the drive sees "VER" again only after the
// openers that identify.
TEST_F(OpenersTest, SerialDriveIsIdentifiedAgainOnlyWhereTheOpenerSaysSo) {
    startLine();
    // The first three all open the drive configuration, yet only the menu item identifies the
    // drive afterwards.
    const std::pair<const char*, int> cases[] = {
        {"mnuDrive", 1}, {"pbtSetAmp", 0}, {"BasicSetupScreen", 0}, {"TerminalScreen", 1},
        {"mnuConfigureCurrentLimits", 0}};
    for (const auto& [command, identifications] : cases) {
        SCOPED_TRACE(command);
        // Starting the line and the previous command also sent lines to the drive; they must not
        // enter this command's counts.
        line->clearTranscript();
        ASSERT_TRUE(w->runCommand(QString::fromLatin1(command)));
        const auto lines = line->commands(5);
        EXPECT_EQ(std::count(lines.begin(), lines.end(), "VER"), identifications);
        // Every rebuild reads the operation mode again.
        EXPECT_GE(std::count(lines.begin(), lines.end(), "OPMODE"), 1);
    }
}

// The Basic Setup key clicked on the toolbar is the amplifier button: the drive configuration
// opens, and after it the drive is read again for the layout but not identified again.
TEST_F(OpenersTest, BasicSetupKeyClickedOnTheToolbarDoesNotIdentifyAgain) {
    startLine();
    w->show();
    // The click below goes to a real toolbar widget, which has to be on the screen first.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(w.get()));
    QAction* key = w->Toolbar1Button(QStringLiteral("BasicSetupScreen"));
    ASSERT_NE(key, nullptr);
    // A QToolBar makes its own widget for each action. Clicking that widget takes the user's way
    // through the toolbar's signals, which calling runCommand would bypass.
    QWidget* button = w->Toolbar1->widgetForAction(key);
    ASSERT_NE(button, nullptr);
    ASSERT_TRUE(button->isVisible() && button->isEnabled());
    // The fallback returns at once, so the opening and the rebuild after it are over when the
    // click returns, and the transcript can be read without waiting.
    QTest::mouseClick(button, Qt::LeftButton);
    EXPECT_EQ(recorder.openings(), (std::vector<Opening>{op("frmDriveCfg")}));
    const auto lines = line->commands(5);
    EXPECT_EQ(count(lines, "VER"), 0);
    EXPECT_GE(count(lines, "OPMODE"), 1);
}

// Without defined devices an on-line program goes off-line and loses its axis list, while demo
// mode is kept.
TEST_F(OpenersTest, DeviceExplorerWithoutDevicesEmptiesTheListAndGoesOffLine) {
    prepare(kSerialDrive, kOnLine);
    g.gDevicesDefined = 0;
    w->cboDevice->addEntry(QStringLiteral("Axis 0"));
    // Axis activation of an entry is not under test here.
    w->mProgramChange = 1;
    w->cboDevice->setListIndex(0);
    w->mProgramChange = 0;
    w->mnuComSet2_Click();
    EXPECT_EQ(w->cboDevice->listCount(), 0);
    EXPECT_EQ(g.gCommMode, kOffLine);

    // Demo mode survives here. The device-list button behaves differently and leaves demo mode in
    // the same situation when controllers are present, as DeviceListButtonByControllersAndCancel
    // shows.
    prepare(kSerialDrive, kDemo);
    w->cboDevice->addEntry(QStringLiteral("Axis 0"));
    w->mnuComSet2_Click();
    EXPECT_EQ(g.gCommMode, kDemo);
}

TEST_F(OpenersTest, DeviceExplorerWithDevicesRefillsTheListAndActivatesTheFirst) {
    prepare(kSerialDrive, kOffLine);
    g.gDevicesDefined = 1;
    // The fixture's fillDeviceList copies these texts into the combo box; they stand for what the
    // device explorer left defined.
    screens.entries = {"A1 (MC1)", "A2 (MC1)"};
    w->mnuComSet2_Click();
    ASSERT_EQ(w->cboDevice->listCount(), 2);
    EXPECT_EQ(w->cboDevice->listIndex(), 0);
    EXPECT_EQ(g.gCurrentAxisName, "A1");
    // The list is filled exactly once per opening.
    EXPECT_EQ(screens.log, (std::vector<std::string>{"fill device list"}));
}

// The start screen is shown modeless so that the test can run the command while it is up. The
// object lives on the stack: the command unloads it, and the variable is destroyed only at the end
// of the test.
TEST_F(OpenersTest, DeviceExplorerUnloadsAStartScreenStillUp) {
    prepare(kSerialDrive, kOffLine);
    g.gDevicesDefined = 1;
    g.gStartPressed = 1;
    frmStart start;
    // The waiting flag is set by hand, as if the start dialog were still being waited for. The
    // command must clear it together with unloading the screen, or the wait would not end.
    g.gStartDialogWaiting = -1;
    start.showModeless();
    // Makes sure the screen was loaded before the command, otherwise the check after it would
    // prove nothing.
    ASSERT_TRUE(start.isLoaded());
    w->mnuComSet2_Click();
    EXPECT_FALSE(start.isLoaded());
    EXPECT_EQ(g.gStartDialogWaiting, 0);
}

// Four situations of one button, each begun by its own prepare: controllers without devices,
// Cancel, Cancel with an outdated list, and no controllers at all.
TEST_F(OpenersTest, DeviceListButtonByControllersAndCancel) {
    // Controllers present, no devices defined: off-line even from demo, the list stays.
    prepare(kSerialDrive, kDemo);
    g.gNumControllers = 1;
    g.gDevicesDefined = 0;
    w->cboDevice->addEntry(QStringLiteral("Axis 0"));
    w->pbtSetDevice_Click();
    EXPECT_EQ(g.gCommMode, kOffLine);
    // The list keeps its entry, unlike after mnuComSet2 without devices, which empties it.
    EXPECT_EQ(w->cboDevice->listCount(), 1);
    EXPECT_EQ(recorder.openings(), (std::vector<Opening>{op("frmComSet3")}));

    // Left with Cancel: the mode stays.
    prepare(kSerialDrive, kDemo);
    g.gNumControllers = 1;
    // Stands for the user pressing Cancel while the screen is up. It is set after prepare, which
    // removes onOpen and clears the flag.
    onOpen = [] { globals().gComSetCancelled = 1; };
    w->pbtSetDevice_Click();
    EXPECT_EQ(g.gCommMode, kDemo);

    // A Cancel after the list was destroyed (a failed OK) or replaced: the axis list is
    // filled again from the list as it is now and keeps no handle of a destroyed device.
    for (auto opener : {&frmTuneDeck3::pbtSetDevice_Click, &frmTuneDeck3::mnuComSet2_Click}) {
        prepare(kSerialDrive, kOffLine);
        g.gNumControllers = 1;
        g.gDevicesDefined = 1;
        w->cboDevice->clearList();
        // 77 is not a handle of the fake device table, so the entry plays the part of a device
        // that no longer exists.
        w->cboDevice->addEntry(QStringLiteral("A1 (MC)"), 77);
        onOpen = [] { globals().gComSetCancelled = 1; };
        ((*w).*opener)();
        // The fixture has no entries to fill in here, so the refilled list is empty and the loop
        // has nothing to object to. An entry that was left standing would still carry 77 and fail.
        for (int i = 0; i < w->cboDevice->listCount(); ++i) EXPECT_NE(w->cboDevice->itemData32(i), 77);
    }

    // No controllers: the serial settings.
    prepare(kSerialDrive, kOffLine);
    g.gNumControllers = 0;
    w->pbtSetDevice_Click();
    EXPECT_EQ(recorder.openings(), (std::vector<Opening>{op("frmComSet")}));
}

TEST_F(OpenersTest, SerialSettingsOfferTheScan) {
    // No drive answered yet: the scan follows at once.
    prepare(kSercosDrive, kOnLine);
    // prepare does not touch gComActive, so each part sets the value it needs: 0 for no drive
    // answered yet, -1 for a drive that did.
    g.gComActive = 0;
    w->mnuComSet_Click();
    // The order counts: the settings come first and the scan screen follows them.
    EXPECT_EQ(recorder.openings(), (std::vector<Opening>{op("frmComSet"), op("frmScanDrv")}));
    EXPECT_TRUE(shown().empty());

    // A drive answered: asked first.
    for (auto answer : {dlg::Result::No, dlg::Result::Yes}) {
        prepare(kSercosDrive, kOnLine);
        g.gComActive = -1;
        boxes->reset();
        // The answer is laid ready before the command, because the box comes up and is answered
        // while mnuComSet_Click is still running.
        boxes->answer(answer);
        w->mnuComSet_Click();
        ASSERT_EQ(shown().size(), 1u);
        EXPECT_EQ(shown()[0].text, "Would you like to Scan for drives?");
        EXPECT_EQ(shown()[0].title, "Communication Settings");
        EXPECT_EQ(shown()[0].buttons, dlg::Buttons::YesNo);
        EXPECT_EQ(shown()[0].icon, dlg::Icon::Question);
        // Yes gives the settings and the scan screen, two openings; No leaves it at the settings,
        // one opening.
        EXPECT_EQ(recorder.openings().size(), answer == dlg::Result::Yes ? 2u : 1u);
    }

    // Cancelled settings or off-line: no scan, no question.
    prepare(kSercosDrive, kOnLine);
    // gComActive is still -1 from the loop above, so without the Cancel the question would come up
    // and the check for no boxes would fail.
    onOpen = [] { globals().gComSetCancelled = 1; };
    boxes->reset();
    w->mnuComSet_Click();
    EXPECT_EQ(recorder.openings(), (std::vector<Opening>{op("frmComSet")}));
    EXPECT_TRUE(shown().empty());
}

// The settings screen comes up first in every case; the mode in force after it decides between the
// scan and a refusal.
TEST_F(OpenersTest, ScanRefusesOffLineAndDemoAfterTheSettings) {
    struct Case {
        int16_t mode;
        const char* text;
    };
    // The texts are compared character by character, including the two blanks after the first
    // sentence.
    const Case cases[] = {
        {kOffLine, "In order to scan, you must select a COM port.  You selected OFF-LINE mode."},
        {kDemo, "In order to scan, you must select a COM port.  You selected DEMO mode."},
    };
    for (const auto& c : cases) {
        prepare(kSerialDrive, c.mode);
        boxes->reset();
        w->mnuScan_Click();
        EXPECT_EQ(recorder.openings(), (std::vector<Opening>{op("frmComSet")}));
        ASSERT_EQ(shown().size(), 1u);
        EXPECT_EQ(shown()[0].text, c.text);
        EXPECT_EQ(shown()[0].title, "");
        EXPECT_EQ(shown()[0].buttons, dlg::Buttons::OK);
    }
    // On-line the scan screen follows directly. Unlike mnuComSet with an answering drive, this
    // command asks no question in between.
    prepare(kSercosDrive, kOnLine);
    boxes->reset();
    w->mnuScan_Click();
    EXPECT_EQ(recorder.openings(), (std::vector<Opening>{op("frmComSet"), op("frmScanDrv")}));
    EXPECT_TRUE(shown().empty());
}

TEST_F(OpenersTest, PluggedScreenGetsItsPagePresetAndTheWizardAndSettingsGoThroughTheRegistry) {
    prepare(kSerialDrive, kOffLine);
    std::vector<int16_t> pages;
    // A plugged screen takes the place of the fallback and receives the main window as its owner
    // together with the page.
    toolScreens().plug(QStringLiteral("frmPosition"), [&](QWidget* owner, int16_t page) {
        EXPECT_EQ(owner, w.get());
        pages.push_back(page);
    });
    w->runCommand(QStringLiteral("mnuTunePositionLoop"));
    w->runCommand(QStringLiteral("mnuConfigurePositionLimits"));
    // Pages in the order of the two commands: tuning asks for page 1, configuring for page 0.
    EXPECT_EQ(pages, (std::vector<int16_t>{1, 0}));
    EXPECT_EQ(fallbackOpenings, 0);

    // The start-up wizard and the serial settings are tool screens like the others.
    recorder.clear();
    w->runCommand(QStringLiteral("mnu123"));
    globals().gComSetCancelled = 1;
    w->runCommand(QStringLiteral("mnuComSet"));
    EXPECT_EQ(recorder.openings(), (std::vector<Opening>{op("frmNewVL"), op("frmComSet")}));
    // These two screens are not plugged here, so both reached the fallback, and the recorder saw
    // them as well.
    EXPECT_EQ(fallbackOpenings, 2);
}

TEST_F(OpenersTest, PlaceholderSaysTheScreenIsNotBuiltAndShowsThePage) {
    EXPECT_EQ(ToolScreens::placeholderText(QStringLiteral("frmVelocity"), 3),
              "frmVelocity is not built yet.\nPage preset: 3.");
    EXPECT_EQ(ToolScreens::placeholderText(QStringLiteral("frmIO"), kNoPagePreset),
              "frmIO is not built yet.\nNo page preset.");
    // Takes away the fixture's recording fallback, so that the registry puts up its own
    // placeholder window.
    toolScreens().setFallback({});
    QString title;
    // Starts at a value that is not the expected page 0, so a placeholder that was never found
    // cannot pass.
    int page = -2;
    // Queued before the command, because the placeholder holds runCommand until it is closed. The
    // timer fires in the event loop that runs meanwhile.
    QTimer::singleShot(0, [&] {
        // The list of top-level widgets also holds the main window and hidden ones, hence the test
        // for visibility and object name.
        for (QWidget* top : QApplication::topLevelWidgets())
            if (top->isVisible() && top->objectName() == QLatin1String("frmCurrent")) {
                title = top->windowTitle();
                page = top->property("pagePreset").toInt();
            }
        // Runs whether or not the window was found; otherwise an unexpected placeholder would stay
        // open and the test would hang.
        ScreenRegistry::closePlaceholders();
    });
    prepare(kSerialDrive, kOffLine);
    w->runCommand(QStringLiteral("pbtCurrent"));
    EXPECT_EQ(title, "frmCurrent");
    EXPECT_EQ(page, 0);
}

} // namespace
} // namespace tunedeck::configurator::test

namespace tunedeck::configurator::test {
namespace {

// The program as it starts: every tool screen a menu, key, diagram button or another screen
// opens is a built screen, none a placeholder. (The updater and the function-key dialog are
// opened by their owners directly, not through the registry.)
TEST_F(OpenersTest, EveryToolScreenOfTheProgramIsBuilt) {
    // SetUp leaves only the recording fallback in place, so the real screens have to be plugged
    // before the registry is asked for them.
    PlugToolScreens(*w, context);
    // Asks only whether a screen is registered and opens none. The list is kept by hand: a tool
    // screen added to the program is checked here only once its id is added too.
    for (ScreenId id : {ids::frmNewVL, ids::frmComSet, ids::frmComSet3, ids::frmScanDrv,
                        ids::frmRAS, ids::frmDriveCfg, ids::frmVBusInput, ids::frmMotrCfg3, ids::frmFeedback,
                        ids::frmDirInput, ids::frmLinCvt, ids::frmOpmodeCfg, ids::frmIO, ids::frmCmdInput,
                        ids::frmPosition, ids::frmVelocity, ids::frmCurrent, ids::frmCmdGen, ids::frmVLMC,
                        ids::frmJerk, ids::frmStatus, ids::frmSercosStatus, ids::frmVLSCSercosStatus,
                        ids::frmTerminal, ids::frmFind, ids::frmEditor, ids::frmMonitor2,
                        ids::frmPCScope2})
        EXPECT_TRUE(context.screens.plugged(id)) << id.qname().toStdString();
}

} // namespace
} // namespace tunedeck::configurator::test
