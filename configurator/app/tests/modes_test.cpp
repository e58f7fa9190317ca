// Off-line and demo modes, the mode menus, and the device-type and motor-type items.
#include "comm/td3_routines.h"
#include "layout_fixture.h"
#include "sim/serial.h"

#include <algorithm>
#include <chrono>
#include <thread>

namespace tunedeck::configurator::test {
namespace {

// Fixture for the mode tests. It joins the fake device API and window of LayoutTest with a
// simulated serial drive, so a test can check mode variables, menu state, API calls, opened
// screens and the bytes that reached the line.
class ModeTest : public LayoutTest {
protected:
    // Null until a test calls startLine(). TearDown copes with that, but hostBytes() dereferences
    // it and so needs startLine() first.
    std::unique_ptr<sim::SerialDriveSim> line;

    // The script-error handler is empty, so such an error does not fail a test by itself; tests
    // that care about boxes check shown() themselves.
    void SetUp() override {
        LayoutTest::SetUp();
        boxes->onScriptError([](const std::string&) {});
    }
    // The host side closes its port before the simulated drive stops, and the base fixture goes
    // last. The variable is removed so that the next test cannot pick up the path of a drive that
    // is gone.
    void TearDown() override {
        g.Comm1.setPortOpen(false);
        if (line) line->stop();
        unsetenv("TUNEDECK_COM1");
        LayoutTest::TearDown();
    }
    // Starts the simulated drive and points COM1 at it through the environment, so it has to run
    // before anything opens the port. It leaves the port closed: a test opens it with OpenComPort
    // or lets a menu item do so.
    void startLine() {
        sim::SerialDriveSim::Options o;
        line = std::make_unique<sim::SerialDriveSim>(o);
        line->start();
        setenv("TUNEDECK_COM1", line->slavePath().c_str(), 1);
        g.gComPort = 1;
        g.gBaudRate = 9600;
    }
    // Returns what the host has sent since the drive started, leaving out the drive's own answers.
    // Tests compare the size before and after an action, and an equal size means that nothing was
    // sent.
    std::string hostBytes() {
        line->settle(std::chrono::seconds(20));  // every byte the screen sent is taken and handled
        std::string s;
        for (const auto& e : line->transcript())
            if (e.fromHost) s += e.bytes;
        return s;
    }
    // Matches the whole recorded text, arguments included, so VQAsyncEnableMessages(0) and
    // VQAsyncEnableMessages(1) are counted apart.
    size_t count(const std::string& call) const { return std::count(fake.calls.begin(), fake.calls.end(), call); }
    // Looks through everything opened since the list was last cleared; a test that repeats a
    // scenario has to clear it between passes.
    bool opens(const char* screen) const {
        return std::any_of(opened.begin(), opened.end(), [&](const auto& o) { return o.screen == screen; });
    }
    // Goes off-line through the menu, from on-line with nothing to talk to.
    void offLine() {
        // The mode is written straight into g and the display rebuilt from it; no menu item is
        // triggered here.
        g.gCommMode = kOffLine;
        w->RebuildDisplay(false);
    }
};

// Each row sets mode, company, controller count and command line, calls UpdateModeMenus() once and
// compares the resulting marks and visibility.
TEST_F(ModeTest, ModeMenusByModeBrandingAndControllers) {
    // The rows pin down the conditions. The company and the command-line word are case-sensitive:
    // "vantorq" hides the TRB and XRB items, and "orbelt" does not show VLMC while "/x ORBELT"
    // does. Off-line or in demo mode, VLMC also shows with 2 controllers. The serial set-up items
    // need 0 controllers and an unmarked VLMC item, whatever the mode.
    struct Case {
        int16_t mode;
        const char* company;
        int16_t controllers;
        const char* commandLine;
        bool vlmcMarked;
        bool offMark, demoMark, motors, trbXrb, vlmc, comSet;
    } cases[] = {
        {kOffLine, "Vantorq", 0, "", false, true, false, true, true, false, true},
        {kDemo, "Vantorq", 2, "", false, false, true, true, true, true, false},
        {kOffLine, "Vantorq", 0, "/x ORBELT", false, true, false, true, true, true, true},
        {kOffLine, "Vantorq", 0, "orbelt", false, true, false, true, true, false, true},
        {kOffLine, "Vantorq", 0, "", true, true, false, true, true, false, false},
        {kOffLine, "Acme", 2, "", false, true, false, true, false, false, false},
        {kDemo, "vantorq", 0, "", false, false, true, true, false, false, true},
        {kOnLine, "Vantorq", 0, "ORBELT", false, false, false, false, false, false, true},
        {kOnLine, "Vantorq", 1, "", false, false, false, false, false, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.company) + " mode " + std::to_string(c.mode) + " " + c.commandLine);
        g.gCommMode = c.mode;
        g.gCompanyName = c.company;
        g.gNumControllers = c.controllers;
        g.gCommandLine = c.commandLine;
        // These items start hidden, so any that is visible afterwards was shown by
        // UpdateModeMenus(). VLSC starts visible for the opposite reason: its hiding must be seen.
        for (QAction* a : {w->mnuVLTRB, w->mnuVLXRBAnalog, w->mnuVLMC, w->mnuQuark, w->mnuVLFRX, w->mnuLine3})
            a->setVisible(false);
        w->mnuVLSC->setVisible(true);
        w->mnuVLMC->setChecked(c.vlmcMarked);
        // Both marks start as the opposite of what is expected, so a call that left them alone
        // would fail the row.
        w->mnuOffLine->setChecked(!c.offMark);
        w->mnuDemo->setChecked(!c.demoMark);
        w->UpdateModeMenus();
        EXPECT_EQ(w->mnuOffLine->isChecked(), c.offMark);
        EXPECT_EQ(w->mnuDemo->isChecked(), c.demoMark);
        for (QAction* a : w->mnuOptionsMotorItems) EXPECT_EQ(a->isVisible(), c.motors);
        EXPECT_EQ(w->mnuLine2->isVisible(), c.motors);
        EXPECT_EQ(w->mnuVLTRB->isVisible(), c.trbXrb);
        EXPECT_EQ(w->mnuVLXRBAnalog->isVisible(), c.trbXrb);
        EXPECT_EQ(w->mnuLine3->isVisible(), c.trbXrb);
        EXPECT_EQ(w->mnuVLMC->isVisible(), c.vlmc);
        // The maker's menu leaves the other three as the layout set them; otherwise all go.
        EXPECT_EQ(w->mnuVLSC->isVisible(), c.trbXrb);
        // Hidden before the call and expected hidden in each row: the mode menus do not bring this
        // item back by themselves.
        EXPECT_FALSE(w->mnuQuark->isVisible());
        EXPECT_EQ(w->mnuComSet->isVisible(), c.comSet);
        EXPECT_EQ(w->mnuScan->isVisible(), c.comSet);
        // The device-table item and the serial set-up items exclude each other.
        EXPECT_EQ(w->mnuComSet2->isVisible(), !c.comSet);
    }
}

TEST_F(ModeTest, OffLineAndDemoItemsSwitchModeAndForwarding) {
    startLine();
    ASSERT_EQ(TD3Routines::OpenComPort(1, 9600), 0);
    ASSERT_TRUE(g.Comm1.portOpen());
    g.gCommMode = kOffLine;  // nothing to identify on the line in this test
    w->UpdateModeMenus();
    // Back to on-line with the item unmarked, which is the state the first click starts from. The
    // calls recorded so far are dropped so that the counts below cover the clicks alone.
    g.gCommMode = kOnLine;
    w->mnuOffLine->setChecked(false);
    fake.calls.clear();
    const size_t before = hostBytes().size();
    w->mnuOffLine->trigger();
    EXPECT_EQ(g.gCommMode, kOffLine);
    EXPECT_FALSE(g.Comm1.portOpen());
    // The counts run on through the whole test: 1 after going off-line, still 1 after demo, 2
    // after going off-line again.
    EXPECT_EQ(count("VQAsyncEnableMessages(0)"), 1u);
    EXPECT_TRUE(w->mnuOffLine->isChecked());
    EXPECT_EQ(caption(), "VELTRA TUNEDECK  (Off-Line)");
    // Demo from off-line: forwarding stays as it is.
    w->mnuDemo->trigger();
    EXPECT_EQ(g.gCommMode, kDemo);
    EXPECT_EQ(count("VQAsyncEnableMessages(0)"), 1u);
    EXPECT_TRUE(w->mnuDemo->isChecked());
    EXPECT_FALSE(w->mnuOffLine->isChecked());
    EXPECT_EQ(caption(), "VELTRA TUNEDECK  (Demo mode)");
    // Off-line from demo switches forwarding off again.
    w->mnuOffLine->trigger();
    EXPECT_EQ(g.gCommMode, kOffLine);
    EXPECT_EQ(count("VQAsyncEnableMessages(0)"), 2u);
    // None of the three switches put a byte on the line; the baseline was taken while the port was
    // still open.
    EXPECT_EQ(hostBytes().size(), before);
    EXPECT_TRUE(shown().empty());
}

// Runs the same scenario from off-line and from demo, which differ in the first line of the box
// and in the API calls made.
TEST_F(ModeTest, LeavingOffLineWithoutDeviceTableShowsTheBoxAndTheExplorer) {
    for (bool demo : {false, true}) {
        SCOPED_TRACE(demo ? "demo" : "off-line");
        // The list of shown boxes is not cleared between passes, so the second pass finds its own
        // box by this index.
        const size_t first = shown().size();
        opened.clear();
        fake.calls.clear();
        fake.cards = 1;
        g.gNumControllers = 1;
        g.gDevicesDefined = 0;
        g.gCommMode = demo ? kDemo : kOffLine;
        w->UpdateModeMenus();
        // A leftover entry, so that the empty list checked below proves the list was really
        // cleared and not merely never filled.
        w->cboDevice->addEntry(QStringLiteral("stale"), 0);
        boxes->answer(dlg::Result::OK);
        w->runCommand(demo ? QStringLiteral("mnuDemo") : QStringLiteral("mnuOffLine"));
        ASSERT_GT(shown().size(), first);
        const auto box = shown()[first];
        EXPECT_EQ(box.title, "No Devices Defined");
        EXPECT_EQ(box.buttons, dlg::Buttons::OK);
        EXPECT_EQ(box.text, std::string(demo ? "In order to take TUNEDECK from demo mode to interactive mode,"
                                             : "In order to take TUNEDECK from off-line to interactive mode,") +
                                "\ryou must first set up a device table for communications.  TUNEDECK will\r"
                                "now take you to the Communications Setup screen, where you can set up\r"
                                "your system.");
        EXPECT_TRUE(opens("frmComSet3"));
        EXPECT_EQ(w->cboDevice->listCount(), 0);  // the table stayed empty
        EXPECT_EQ(g.gCommMode, kOnLine);
        // Leaving off-line switches message forwarding on; leaving demo does not, but asks for the
        // number of controllers again.
        EXPECT_EQ(count("VQAsyncEnableMessages(1)"), demo ? 0u : 1u);
        EXPECT_EQ(count("VQMCGetNumControllers"), demo ? 1u : 0u);
    }
}

TEST_F(ModeTest, DeviceTableFilledInTheExplorerActivatesTheFirstAxis) {
    g.gNumControllers = 1;
    g.gDevicesDefined = 0;
    offLine();
    // Stands in for the user: when the device-table screen opens, one device becomes defined, so
    // the way back finds a table.
    onScreen = [&](const QString& s) {
        if (s == "frmComSet3") g.gDevicesDefined = 1;
    };
    // Supplies the list entry that belongs to that device; index 0 is then expected to be
    // selected.
    screens.fill = [&](kit::ComboBox& list) {
        list.clearList();
        list.addEntry(QStringLiteral("Axis 0 ( COM1 : 9600)"), 0);
    };
    boxes->answer(dlg::Result::OK);
    w->mnuOffLine->trigger();
    EXPECT_NE(std::find(screens.log.begin(), screens.log.end(), "fill devices"), screens.log.end());
    EXPECT_EQ(w->cboDevice->listIndex(), 0);
}

TEST_F(ModeTest, LeavingDemoWithOnlyNetworkedControllersTakesTheSerialRoad) {
    startLine();
    // No cards in the fake, so the count of 3 has to drop to 0 when demo is left, and that sends
    // the program to the serial port.
    fake.cards = 0;
    g.gNumControllers = 3;  // counted with networked controllers at start
    g.gCommMode = kDemo;
    w->UpdateModeMenus();
    w->mnuDemo->trigger();
    EXPECT_EQ(g.gNumControllers, 0);
    EXPECT_EQ(g.gCommMode, kOnLine);
    EXPECT_TRUE(g.Comm1.portOpen());
    // Empty device list: the scan runs without a question.
    EXPECT_TRUE(opens("frmScanDrv"));
    for (const auto& b : shown()) EXPECT_NE(b.text, "Would you like to Scan for drives?");
}

TEST_F(ModeTest, ScanOfferAskedOnlyWithDevicesAndAnActiveLine) {
    startLine();
    fake.cards = 0;
    g.gNumControllers = 0;
    // An active line together with a filled device list makes the scan a question. The answer No
    // must keep the scan screen closed and still end on-line.
    g.gComActive = 1;
    offLine();
    w->cboDevice->addEntry(QStringLiteral("Axis 0 ( COM1 : 9600)"), 0);
    boxes->answer(dlg::Result::No);
    w->mnuOffLine->trigger();
    ASSERT_FALSE(shown().empty());
    EXPECT_EQ(shown()[0].text, "Would you like to Scan for drives?");
    EXPECT_EQ(shown()[0].title, "Communication Settings");
    EXPECT_EQ(shown()[0].buttons, dlg::Buttons::YesNo);
    EXPECT_EQ(shown()[0].icon, dlg::Icon::Question);
    EXPECT_FALSE(opens("frmScanDrv"));
    EXPECT_EQ(g.gCommMode, kOnLine);
}

TEST_F(ModeTest, PortThatDoesNotOpenLeavesOffLineAndOffersSettingsAndScan) {
    // A path that cannot be opened, so the attempt to go on-line fails. No simulated drive is
    // started in this test.
    setenv("TUNEDECK_COM1", "/nonexistent/tty", 1);
    g.gComPort = 1;
    fake.cards = 0;
    g.gNumControllers = 0;
    offLine();
    boxes->answer(dlg::Result::Yes);  // change the settings
    w->mnuOffLine->trigger();
    EXPECT_EQ(g.gCommMode, kOffLine);
    EXPECT_TRUE(opens("frmComSet"));
    EXPECT_TRUE(opens("frmScanDrv"));
    EXPECT_TRUE(w->mnuOffLine->isChecked());
}

TEST_F(ModeTest, MotorTypeItems) {
    g.gCommMode = kOnLine;
    // Only item 1 is marked, so a mark still there after the on-line click on item 3 shows the
    // click was ignored.
    w->mnuOptionsMotor.fill(false);
    w->mnuOptionsMotor[1] = true;
    w->runCommand(QStringLiteral("mnuOptionsMotor(3)"));
    EXPECT_TRUE(w->mnuOptionsMotor[1]);  // on-line nothing happens
    offLine();
    // The motor type depends on the item and sometimes on the amplifier: item 6 gives type 0 with
    // amplifier 1 but type 2 with amplifier 2, while item 7 gives 2 with both amplifiers tried.
    const struct {
        int16_t amplifier, index, motorType;
        const char* model;
    } cases[] = {{1, 6, 0, "G-X-22-040"}, {2, 6, 2, "G-X-22-040"}, {2, 7, 2, "Y-X-04-050"},
                 {0, 7, 2, "Y-X-04-050"}, {2, 3, 0, "J-450-K"},    {1, 8, 0, "F072B"}};
    for (const auto& c : cases) {
        g.gAmplifierType = c.amplifier;
        // No row expects 9, so the item's handler must have written the type itself.
        g.gMotorType = 9;
        w->runCommand(QStringLiteral("mnuOptionsMotor(%1)").arg(c.index));
        EXPECT_EQ(g.gMotorType, c.motorType) << c.index;
        EXPECT_EQ(w->lblMotor->text(), c.model);
        // The marks are exclusive: of the nine items only the chosen one stays checked.
        for (int i = 0; i < 9; ++i) EXPECT_EQ(w->mnuOptionsMotorItems[i]->isChecked(), i == c.index);
    }
}

// The steps build on each other: motor marks, controller type and log carry over from one device
// item to the next, so their order matters.
TEST_F(ModeTest, DeviceTypeItemsStandInForIdentification) {
    g.gDriveFamily = 3;
    g.gOpmode = 0;
    offLine();
    fake.calls.clear();
    screens.log.clear();

    // "VELTRA TRB": firmware 1.21, so four modes, no gearing, no current-loop tuning in
    // velocity modes.
    w->mnuOptionsMotor.fill(false);
    // Item 6 stays marked for the next two device items. TRB sets amplifier 1 and gets motor type
    // 0; XRB sets amplifier 2 and gets motor type 2 from the same mark.
    w->mnuOptionsMotor[6] = true;
    w->runCommand(QStringLiteral("mnuVLTRB"));
    EXPECT_EQ(g.gControllerType, kSerialDrive);
    EXPECT_EQ(g.gDriveFamily, 3);
    EXPECT_EQ(g.gAmplifierType, 1);
    EXPECT_EQ(g.gFirmwareVersion, 121);
    EXPECT_EQ(g.gMotorType, 0);
    EXPECT_EQ(screens.log, std::vector<std::string>{"select help"});
    EXPECT_EQ(opmodeCodes(), (std::vector<int>{1, 3, 0, 2}));
    EXPECT_FALSE(shownIn(w->pbtGearing));
    EXPECT_EQ(w->cboOpmode->currentText(), "Serial Velocity");
    EXPECT_FALSE(w->mnuTuneCurrentLoop->isVisible());
    EXPECT_TRUE(w->mnuVLTRB->isChecked());

    // Clicking the marked item again only brings the menus up to date.
    g.gFirmwareVersion = 999;
    // The odd version number would be overwritten with 121 if the item ran its full set-up again.
    w->runCommand(QStringLiteral("mnuVLTRB"));
    EXPECT_EQ(g.gFirmwareVersion, 999);

    // "VELTRA XRB" with a linear motor marked: linear motor type; the help is closed.
    screens.log.clear();
    w->runCommand(QStringLiteral("mnuVLXRBAnalog"));
    EXPECT_EQ(g.gAmplifierType, 2);
    EXPECT_EQ(g.gFirmwareVersion, 350);
    EXPECT_EQ(g.gMotorType, 2);
    EXPECT_EQ(screens.log, std::vector<std::string>{"quit help"});
    EXPECT_TRUE(w->mnuVLXRBAnalog->isChecked());
    EXPECT_FALSE(w->mnuVLTRB->isChecked());
    EXPECT_EQ(opmodeCodes().size(), 7u);

    // "VELTRA FRX": family 1, motor type kept.
    g.gMotorType = 2;
    w->runCommand(QStringLiteral("mnuVLFRX"));
    EXPECT_EQ(g.gDriveFamily, 1);
    EXPECT_EQ(g.gAmplifierType, 0);
    EXPECT_EQ(g.gMotorType, 2);
    EXPECT_EQ(opmodeCodes(), (std::vector<int>{1, 3}));
    EXPECT_TRUE(w->mnuVLFRX->isChecked());

    // "VELTRA QUARK": family 2; no linear motor marked now.
    w->mnuOptionsMotor.fill(false);
    // With item 0 marked the motor type goes back to 0, although the amplifier type is 2 as it was
    // for XRB.
    w->mnuOptionsMotor[0] = true;
    w->runCommand(QStringLiteral("mnuQuark"));
    EXPECT_EQ(g.gDriveFamily, 2);
    EXPECT_EQ(g.gAmplifierType, 2);
    EXPECT_EQ(g.gMotorType, 0);
    EXPECT_TRUE(w->mnuQuark->isChecked());

    // "SERCOS VELTRA/VLMC": the SERCOS layout; with no controllers the device-table item
    // replaces the serial set-up items.
    g.gNumControllers = 0;
    w->runCommand(QStringLiteral("mnuVLMC"));
    EXPECT_EQ(g.gControllerType, kSercosDrive);
    EXPECT_EQ(g.gAmplifierType, 2);
    EXPECT_EQ(w->mnuSercos->text(), "VELTRA MC Properties");
    EXPECT_TRUE(shownIn(w->pbtVLMC));
    EXPECT_TRUE(w->mnuVLMC->isChecked());
    EXPECT_TRUE(w->mnuComSet2->isVisible());
    EXPECT_FALSE(w->mnuComSet->isVisible());
    EXPECT_FALSE(w->mnuScan->isVisible());

    // "VELTRA VLSC": "Analog Velocity" with both loops.
    w->runCommand(QStringLiteral("mnuVLSC"));
    EXPECT_EQ(g.gControllerType, kVlscAxis);
    EXPECT_EQ(w->mnuSercos->text(), "VELTRA SC Properties");
    EXPECT_EQ(w->cboOpmode->currentText(), "Analog Velocity");
    EXPECT_TRUE(shownIn(w->pbtPosition) && shownIn(w->pbtVelocity));
    EXPECT_TRUE(w->mnuVLSC->isChecked());
    EXPECT_FALSE(w->mnuVLMC->isChecked());

    // Nothing of this reached the device API.
    EXPECT_TRUE(fake.commands.empty());

    // On-line the items do nothing.
    g.gCommMode = kOnLine;
    w->runCommand(QStringLiteral("mnuVLTRB"));
    // The type left by the VLSC step is still there, so the on-line click changed nothing.
    EXPECT_EQ(g.gControllerType, kVlscAxis);
}

// Runs the display rebuild, the device and motor items and the layout routines in both modes with
// a live drive on the line, then checks that neither the line nor the device API saw anything.
TEST_F(ModeTest, NothingIsSentOffLineOrInDemoMode) {
    startLine();
    ASSERT_EQ(TD3Routines::OpenComPort(1, 9600), 0);
    for (int16_t mode : {kOffLine, kDemo}) {
        SCOPED_TRACE(mode);
        // The port stays open here, so anything sent would reach the drive.
        g.gCommMode = mode;
        // Taken anew for each mode, after opening the port, so bytes sent earlier do not count.
        const size_t before = hostBytes().size();
        w->RebuildDisplay(true);
        for (const char* c : {"mnuVLTRB", "mnuVLXRBAnalog", "mnuVLFRX", "mnuQuark", "mnuVLMC", "mnuVLSC",
                              "mnuOptionsMotor(2)", "mnuOptionsMotor(6)"})
            w->runCommand(QString::fromLatin1(c));
        // Sets the controller kind directly, so the layout and label routines run for each of the
        // three values without going through a menu item.
        for (int16_t kind : {0, 1, 2}) {
            g.gControllerType = kind;
            w->SetupLayoutByKind();
            w->UpdateAmplifierLabel();
            w->UpdateMotorLabel();
            w->UpdateModeMenus();
            // Selecting the last operating mode in the list is a user action that must also stay
            // off the line in these modes.
            w->cboOpmode->setListIndex(w->cboOpmode->listCount() - 1);
        }
        EXPECT_EQ(hostBytes().size(), before);
        EXPECT_TRUE(fake.commands.empty());
    }
}

} // namespace
} // namespace tunedeck::configurator::test
