// The program's start-up roads with the real start-up screens (splash, start screen, wait
// box, detection question): serial only against a simulated drive on a pseudo-terminal, a
// card controller with a device table loaded from the start screen, an Ethernet controller
// set up in the Device Explorer, and the "IP:" one-controller mode; the start screen's Exit.
// Screens the start-up only opens (scan, Device Explorer) are plugged in as stand-ins that
// leave what those screens leave behind (startup_roads_fixture.h). The same roads on lines
// whose turnaround varies, and behind a serial device server, are varying_line_test.cpp's.
#include "app/main_window.h"
#include "app/mdl_main.h"
#include "app/real_screens.h"
#include "app/settings.h"
#include "app/tool_screens.h"
#include "comm/comm_library.h"
#include "comm/td3_routines.h"
#include "kit/colors.h"
#include "kit/screen.h"
#include "kit/controls.h"
#include "testkit/testkit.h"
#include "platform/clock.h"
#include "platform/profile.h"
#include "screens/frmAbout.h"
#include "screens/frmStart.h"
#include "startup_roads_fixture.h"
#include "sim/serial.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>

#include <algorithm>
#include <chrono>

namespace tunedeck::configurator::test {
namespace {

// ---- serial only -------------------------------------------------------------------------

TEST_F(SerialRoadTest, StartFindsTheDriveActivatesAndPollsIt) {
    ini("Network Detection=2\r\nNo 123=1\r\n");
    bool serialLayout = false;
    QString comPort, baudRate;
    onStartScreen([&](frmStart& s) {
        serialLayout = s.serialLayoutShown();
        comPort = s.lblComPort->text();
        baudRate = s.lblBaudRate->text();
        s.pbtStart_Click();
    });
    QElapsedTimer timer;
    timer.start();
    w->Form_Load();
    ASSERT_TRUE(w->loaded());
    EXPECT_TRUE(serialLayout);
    EXPECT_EQ(comPort, "1");
    EXPECT_EQ(baudRate, "9600");
    EXPECT_EQ(opened, std::vector<QString>{"frmScanDrv"});
    // No question (never detect), the splash came and went, the wait box is gone again.
    EXPECT_EQ(count("VQMCGetNumControllers"), 1u);
    EXPECT_EQ(count("VQTCPGetNumDevices"), 0u);
    ASSERT_NE(screens.waitBox(), nullptr);
    EXPECT_FALSE(screens.waitBox()->isLoaded());
    EXPECT_FALSE(screens.startScreen()->isVisible());
    EXPECT_EQ(g.gStartPressed, 1);
    EXPECT_EQ(g.gStartDialogWaiting, 0);

    // The device list holds the drive the scan found; the load activated it.
    ASSERT_EQ(w->cboDevice->listCount(), 1);
    EXPECT_EQ(w->cboDevice->list(0), "Axis 3 ( COM1 : 9600)");
    EXPECT_EQ(w->cboDevice->listIndex(), 0);
    EXPECT_EQ(g.gCurrentDevice, static_cast<VQHANDLE>(w->cboDevice->itemData32(0)));
    EXPECT_EQ(g.gCurrentAxisName, "Axis 3");
    EXPECT_EQ(g.gSerialAddress, 3);
    EXPECT_EQ(g.gCommMode, kOnLine);
    EXPECT_EQ(line->selected(), 3);
    EXPECT_EQ(g.gDriveFamily, 3);  // identified
    EXPECT_EQ(g.gHelpFile, "Veltra.HLP");
    EXPECT_FALSE(boxes->requestsOf<dlg::HelpRequest>().empty());

    // The idle poll reads the drive's short status: a drive without its software enable.
    w->pollPass();
    const qint64 firstPollMs = timer.elapsed();
    EXPECT_EQ(status(0), "No Software (S/W) Enable");
    EXPECT_EQ(kit::backColor(*w->txtStatus[0]), kit::RGB(255, 0, 0));
    EXPECT_EQ(status(1), "No Fault");
    EXPECT_TRUE(w->optEnable(0).value());
    EXPECT_FALSE(w->pbtHold->isEnabled());
    int16_t err = 0;
    CommLibrary::SendCommand("EN", err, 0);
    ASSERT_EQ(err, 0);
    w->pollPass();
    EXPECT_EQ(status(0), "Enabled");
    EXPECT_EQ(kit::backColor(*w->txtStatus[0]), kit::RGB(255, 255, 255));
    EXPECT_TRUE(w->optEnable(1).value());
    EXPECT_TRUE(w->pbtHold->isEnabled());
    RecordProperty("load_to_first_poll_ms", static_cast<int>(firstPollMs));
    EXPECT_TRUE(ended.empty());
}

// A drive that answers at the line's pace a few tens of milliseconds after each CR, as a
// real one does: the start-up's reads and the idle poll get the drive's own answers (the
// amplifier label holds its current and bus voltage, the poll its state), never "ComError".
TEST_F(SerialRoadTest, StartOnALineAtARealDrivesPace) {
    startLine(9600, std::chrono::milliseconds(50));
    startToMainWindow();
    if (HasFatalFailure()) return;
    for (int pass = 0; pass < 3; ++pass) {
        w->pollPass();
        EXPECT_EQ(status(0), "No Software (S/W) Enable");
        EXPECT_EQ(status(1), "No Fault");
    }
    // A reply nobody reads (a command sent at a terminal closed at once) runs into the next
    // pass, which fails and flushes the line: the flush reads up to the drive's answer to its
    // own CR, so the passes after it, at the poll's pace, read the drive's state again.
    TD3Routines::SerialOutput("VER\r");
    w->pollPass();
    for (int pass = 0; pass < 3; ++pass) {
        SCOPED_TRACE(pass);
        vclock.sleepFor(std::chrono::milliseconds(kit::kPollIntervalMs));
        w->pollPass();
        EXPECT_EQ(status(0), "No Software (S/W) Enable");
        EXPECT_EQ(status(1), "No Fault");
    }
    EXPECT_TRUE(ended.empty());
}

// A drive that answers each line late (behind a serial device server or a radio link, or
// busy writing its memory), on a line paced at 9600 baud: the start-up's reads give the
// amplifier label the drive's own bus voltage and the axis pair its state, and the idle poll
// reads the drive's state pass after pass for 20 s, as on a drive that answers at once, with
// no box; nothing goes onto the line before the drive's prompt for the line before. A drive
// that then stops answering shows "ComError" within the first character's echo time-out.
// In real time: a clock that jumps over the drive's turnaround would also jump over the
// program's waits for it, and hide a wait that gives up too soon.
class LateAnswersRoadTest : public SerialRoadTest, public ::testing::WithParamInterface<int> {
protected:
    clock::ScopedClock realTime{clock::system()};
};

TEST_P(LateAnswersRoadTest, TheProgramStaysInStepWithTheDrive) {
    using namespace std::chrono_literals;
    using steady = std::chrono::steady_clock;
    startLine(9600, std::chrono::milliseconds(GetParam()));
    startToMainWindow();
    if (HasFatalFailure()) return;
    // The passes one after another, for 20 s.
    int passes = 0;
    for (const auto until = steady::now() + 20s; steady::now() < until; ++passes) {
        SCOPED_TRACE(passes);
        w->pollPass();
        ASSERT_EQ(status(0), "No Software (S/W) Enable");
        ASSERT_EQ(status(1), "No Fault");
    }
    EXPECT_GE(passes, 5);
    EXPECT_TRUE(w->optEnable(0).value());
    EXPECT_TRUE(titles().empty()) << titles().front();
    EXPECT_EQ(line->hostBytesBeforePrompt(), 0u);
    EXPECT_TRUE(line->strayLines().empty()) << line->strayLines().front();

    // The drive stops answering: its next read waits out the first character's echo (2 s);
    // the bound leaves room for a busy machine.
    line->setFaults(-1, [] {
        sim::SerialFaults f;
        f.silence = true;
        return f;
    }());
    auto comError = [&] { return status(0) == "ComError" || status(1) == "ComError"; };
    const auto silentFrom = steady::now();
    w->pollPass();
    EXPECT_TRUE(comError());
    EXPECT_LE(steady::now() - silentFrom, 3500ms);
    // And again on each pass that follows.
    for (int pass = 0; pass < 2; ++pass) {
        const auto before = std::make_pair(status(0), status(1));
        const auto from = steady::now();
        w->pollPass();
        EXPECT_NE(std::make_pair(status(0), status(1)), before);
        EXPECT_LE(steady::now() - from, 3500ms);
    }
    EXPECT_TRUE(ended.empty());
}

INSTANTIATE_TEST_SUITE_P(Turnarounds, LateAnswersRoadTest, ::testing::Values(0, 90, 110, 150, 190),
                         [](const auto& info) { return std::to_string(info.param) + "ms"; });

TEST_F(SerialRoadTest, NoDriveFoundStartsOffLineWithThePortClosed) {
    ini("Network Detection=2\r\nNo 123=1\r\nCom Port=1\r\n");
    line->setFaults(-1, [] {
        sim::SerialFaults f;
        f.silence = true;
        return f;
    }());
    onStartScreen([](frmStart& s) { s.pbtStart_Click(); });
    w->Form_Load();
    ASSERT_TRUE(w->loaded());
    EXPECT_EQ(g.gCommMode, kOffLine);
    EXPECT_FALSE(g.Comm1.portOpen());
    // Only the placeholder entry of a program without controllers.
    ASSERT_EQ(w->cboDevice->listCount(), 1);
    EXPECT_EQ(w->cboDevice->list(0), "Axis 0");
    w->pollPass();
    EXPECT_EQ(status(0), "Off-Line");
}

// ---- a card controller ---------------------------------------------------------------------

TEST_F(StartupRoadsTest, CardControllerTableLoadedFromTheStartScreen) {
    ini("Network Detection=2\r\nNo 123=1\r\nController Type=1\r\n");
    fake.cards = 1;
    fake.tables["/tables/line1.tbl"] = {FakeDevice{3, "VELTRA   1 DPRAM", {}, 0, 0},
                                        FakeDevice{2, "A1", {}, 0, 1}, FakeDevice{2, "A2", {}, 0, 1}};
    fake.replies["?sys.printmode"] = "DECIMAL";
    fake.replies["?sercos.phase"] = "4";
    fake.replies["?sercos.baudrate"] = "2";
    fake.replies["?VER"] = "VELTRA MC 3.1";
    fake.replies["?A1.enable"] = "1";
    fake.replies["?system.enable"] = "1";
    fake.replies["?system.motion"] = "0";
    // The drive's diagnostics, which the poll shows (a word not read would show "ComError").
    fake.replies["?A1.dadd"] = "1";
    for (const char* idn : {"11", "12", "14"}) fake.replies["?IDNValue(1," + std::string(idn) + ",7)"] = "0";
    boxes->answerFile("/tables/line1.tbl");
    QString before, counts;
    onStartScreen([&](frmStart& s) {
        before = s.lblDevTableFileName->text() + "|" + s.lblNumControllers->text();
        s.pbtLoadDevTable_Click();
        counts = s.lblDevTableFileName->text() + "|" + s.lblNumControllers->text() + "|" +
                 s.lblNumSercosAxes->text() + "|" + s.lblNumSerialAxes->text();
        s.pbtStart_Click();
    });
    w->Form_Load();
    ASSERT_TRUE(w->loaded());
    EXPECT_FALSE(screens.startScreen()->serialLayoutShown());
    EXPECT_EQ(before, " None| 0");
    EXPECT_EQ(counts, "LINE1.TBL | 1| 2| 0");
    EXPECT_EQ(g.gDeviceTableFile, "/tables/line1.tbl");
    EXPECT_EQ(g.gNumControllers, 1);
    // Sorted entries; the first one was activated on the controller road.
    ASSERT_EQ(w->cboDevice->listCount(), 2);
    EXPECT_EQ(w->cboDevice->list(0), "A1 (   1 DPRAM)");
    EXPECT_EQ(w->cboDevice->list(1), "A2 (   1 DPRAM)");
    EXPECT_EQ(g.gCurrentAxisName, "A1");
    EXPECT_EQ(g.gControllerType, kSercosDrive);
    EXPECT_EQ(g.gCommMode, kOnLine);
    EXPECT_NE(std::find(fake.commands.begin(), fake.commands.end(), "?sys.printmode"), fake.commands.end());
    EXPECT_EQ(fake.calls.back(), "VQAsyncSetHandler");
    EXPECT_EQ(count("VQAsyncEnableMessages(1)"), 1u);
    EXPECT_TRUE(titles().empty() || std::find(titles().begin(), titles().end(), "ERROR") == titles().end());

    w->pollPass();
    EXPECT_EQ(w->cboSercosPhase->currentText(), "Phase CP4");
    EXPECT_EQ(w->cboSercosBaudRate->currentText(), "2 Meg");
    EXPECT_TRUE(w->optEnable(1).value());
    EXPECT_TRUE(w->optSysMotion(0).value());
    EXPECT_EQ(w->lblC1DStatus->text(), "No Faults");

    // The exit writes the loaded table back to its file.
    fake.calls.clear();
    w->exitNow();
    EXPECT_EQ(count("VQWriteDeviceFile(/tables/line1.tbl)"), 1u);
    EXPECT_EQ(ended, std::vector<int>{0});
}

TEST_F(StartupRoadsTest, StartWithControllersButNoTableSendsToTheDeviceExplorer) {
    ini("Network Detection=2\r\nNo 123=1\r\n");
    fake.cards = 2;
    // The Device Explorer: the user sets up a card controller with one SERCOS drive.
    toolScreens().plug(QStringLiteral("frmComSet3"), [this](QWidget*, int16_t) {
        opened.push_back(QStringLiteral("frmComSet3"));
        const VQHANDLE c = vqApi().VQCreateController(3, "VELTRA   1 DPRAM", 1, 1, "");
        vqApi().VQCreateSercosAxis(2, "A1", c);
        TD3Routines::CountApiDevices();
    });
    fake.replies["?sys.printmode"] = "DECIMAL";
    fake.replies["?sercos.phase"] = "4";
    onStartScreen([&](frmStart& s) {
        s.pbtStart_Click();  // no table yet: the box and the Device Explorer; the screen stays
        EXPECT_TRUE(s.isVisible());
        s.pbtStart_Click();
    });
    w->Form_Load();
    ASSERT_TRUE(w->loaded());
    ASSERT_FALSE(shown().empty());
    EXPECT_EQ(shown()[0].title, "No Devices Defined");
    EXPECT_EQ(opened, std::vector<QString>{"frmComSet3"});
    ASSERT_EQ(w->cboDevice->listCount(), 1);
    EXPECT_EQ(w->cboDevice->list(0), "A1 (   1 DPRAM)");
    EXPECT_EQ(g.gCurrentAxisName, "A1");
}

// ---- an Ethernet controller ------------------------------------------------------------------

TEST_F(StartupRoadsTest, EthernetControllerWithDetectionAlways) {
    ini("Network Detection=1\r\nNo 123=1\r\n");
    toolScreens().plug(QStringLiteral("frmComSet3"), [this](QWidget*, int16_t) {
        opened.push_back(QStringLiteral("frmComSet3"));
        const VQHANDLE c = vqApi().VQCreateController(3, "VELTRA SC  1 SN:4711", 5, 1, "SN:4711");
        vqApi().VQCreateSercosAxis(2, "A1", c);
        TD3Routines::CountApiDevices();
    });
    fake.replies["?sys.name\r"] = "Press 3";
    fake.replies["?sys.printmode"] = "DECIMAL";
    fake.replies["?sercos.phase"] = "1";
    fake.replies["?VER"] = "VELTRA VLSC 1.2";
    fake.replies["?sys.conmode"] = "2";
    onStartScreen([&](frmStart& s) {
        s.pbtComSet2_Click();
        s.pbtStart_Click();
    });
    w->Form_Load();
    ASSERT_TRUE(w->loaded());
    // Detection without the question: the network count, at least one controller.
    EXPECT_EQ(count("VQTCPGetNumDevices"), 1u);
    EXPECT_EQ(g.gNumControllers, 1);
    EXPECT_FALSE(w->mnuStartup->isChecked());
    ASSERT_EQ(w->cboDevice->listCount(), 1);
    EXPECT_EQ(w->cboDevice->list(0), "A1 (SC Press 3)");
    // A VLSC axis: no ring question whatever its phase.
    EXPECT_TRUE(std::find(titles().begin(), titles().end(), "Sercos Ring is not at Phase 4") == titles().end());
    EXPECT_EQ(g.gControllerType, kVlscAxis);
    EXPECT_EQ(g.gHelpFile, "VLSC.HLP");
}

TEST_F(StartupRoadsTest, DetectionQuestionAnsweredNoDropsTheCards) {
    ini("No 123=1\r\n");
    fake.cards = 1;
    QTimer::singleShot(0, w.get(), [] {
        for (QWidget* top : QApplication::topLevelWidgets())
            if (auto* q = qobject_cast<frmNetContr*>(top); q && q->isVisible()) {
                q->chkAsk->setChecked(true);
                q->cmdNo->click();
            }
    });
    onStartScreen([](frmStart& s) { s.pbtStart_Click(); });
    w->Form_Load();
    ASSERT_TRUE(w->loaded());
    EXPECT_EQ(g.gDetectNetwork, 0);
    EXPECT_EQ(g.gNetworkDetection, 2);
    EXPECT_EQ(g.gNumControllers, 0);
    EXPECT_TRUE(screens.startScreen()->serialLayoutShown());
    // The placeholder entry of a program without controllers.
    ASSERT_EQ(w->cboDevice->listCount(), 1);
    EXPECT_EQ(w->cboDevice->list(0), "Axis 0");
    // Remembered at the next save.
    w->exitNow();
    EXPECT_EQ(profile::readString(TD3Routines::SettingsFile(), TD3Routines::kSettingsSection, "Network Detection"),
              "2");
}

// ---- "IP:" one-controller mode -------------------------------------------------------------

TEST_F(StartupRoadsTest, IpModeSkipsSplashQuestionAndStartScreen) {
    fake.replies["?ver"] = "VELTRA SC 1.0";
    fake.replies["?sys.serialnumber"] = "4711";
    fake.replies["?sys.printmode"] = "DECIMAL";
    fake.replies["?sercos.phase"] = "4";
    ASSERT_TRUE(mdlMain::StartUp("IP:10.1.2.3"));
    ASSERT_EQ(g.gStartMode, 1);
    ini("No 123=1\r\n");
    w->Form_Load();
    ASSERT_TRUE(w->loaded());
    EXPECT_EQ(screens.startScreen(), nullptr);
    EXPECT_EQ(count("VQMCGetNumControllers"), 0u);
    EXPECT_EQ(g.gNumControllers, 1);
    ASSERT_NE(screens.waitBox(), nullptr);
    EXPECT_FALSE(screens.waitBox()->isLoaded());
    ASSERT_EQ(w->cboDevice->listCount(), 1);
    // The controller's name holds "SC"; it gave no name of its own.
    EXPECT_EQ(w->cboDevice->list(0), "A1 ( SC  1 SN:4711)");
    EXPECT_EQ(g.gCurrentAxisName, "A1");
    EXPECT_EQ(g.gCommMode, kOnLine);
    EXPECT_NE(std::find(fake.commands.begin(), fake.commands.end(), "?sys.printmode"), fake.commands.end());
    EXPECT_TRUE(shown().empty());
}

// A controller that stays out of decimal mode, declined during the load, ends the program
// as a cancelled error of the load does: the settings file stays as the user had it, the
// key the load refused included.
TEST_F(StartupRoadsTest, PrintModeDeclinedAtStartLeavesTheSettingsFile) {
    const std::string bytes = "[VELTRA TUNEDECK for Windows]\r\nNetwork Detection=2\r\nNo 123=1\r\n"
                              "Controller Type=1\r\nCom Port= 99999999999\r\n";
    ASSERT_TRUE(profile::writeFileAtomic(TD3Routines::SettingsFile(), bytes));
    fake.cards = 1;
    fake.tables["/tables/line1.tbl"] = {FakeDevice{3, "VELTRA   1 DPRAM", {}, 0, 0},
                                        FakeDevice{2, "A1", {}, 0, 1}};
    fake.replies["?sys.printmode"] = "HEX";  // and "sys.printmode=decimal" is refused
    boxes->answer(dlg::Result::OK).answerFile("/tables/line1.tbl").answer(dlg::Result::No);
    onStartScreen([](frmStart& s) {
        s.pbtLoadDevTable_Click();
        s.pbtStart_Click();
    });
    w->Form_Load();
    EXPECT_FALSE(w->loaded());
    EXPECT_EQ(ended, std::vector<int>{0});
    const auto t = titles();
    ASSERT_GE(t.size(), 2u);
    EXPECT_EQ(shown()[0].text, "Error Number:6   Overflow (Com Port)");
    EXPECT_EQ(t.back(), "Unable to Set MC Print Mode to Decimal");
    EXPECT_EQ(fake.calls.back(), "VQTerminate");
    std::string after;
    ASSERT_TRUE(profile::readFile(TD3Routines::SettingsFile(), after));
    EXPECT_EQ(after, bytes);
}

// ---- the start screen's Exit ---------------------------------------------------------------

TEST_F(StartupRoadsTest, ExitFromTheStartScreenSavesAndEndsTheLoad) {
    ini("Network Detection=2\r\nNo 123=1\r\nCom Port=3\r\n");
    boxes->answer(dlg::Result::Yes);
    onStartScreen([](frmStart& s) { s.pbtExitTD_Click(); });
    w->Form_Load();
    EXPECT_FALSE(w->loaded());
    EXPECT_EQ(ended, std::vector<int>{0});
    ASSERT_EQ(shown().size(), 1u);
    EXPECT_EQ(shown()[0].title, "TUNEDECK Exit");
    EXPECT_EQ(count("VQTerminate"), 1u);
    EXPECT_EQ(count("VQAsyncSetHandler"), 1u);
    EXPECT_EQ(profile::readString(TD3Routines::SettingsFile(), TD3Routines::kSettingsSection, "Com Port"), "3");
    // No table was defined: none is written.
    EXPECT_EQ(std::count_if(fake.calls.begin(), fake.calls.end(),
                            [](const std::string& c) { return c.rfind("VQWriteDeviceFile", 0) == 0; }),
              0);
}

TEST_F(StartupRoadsTest, ClosedWithoutStartShowsSplashAndStartScreenAgain) {
    ini("Network Detection=2\r\nNo 123=1\r\n");
    boxes->answer(dlg::Result::No);  // the exit question of the close box
    int showings = 0;
    auto* t = new QTimer(w.get());
    t->setInterval(10);
    QObject::connect(t, &QTimer::timeout, w.get(), [&] {
        frmStart* s = screens.startScreen();
        if (!s || !s->isVisible()) return;
        ++showings;
        if (showings == 1)
            s->close();
        else {
            t->stop();
            s->pbtStart_Click();
        }
    });
    t->start();
    w->Form_Load();
    ASSERT_TRUE(w->loaded());
    EXPECT_EQ(showings, 2);
    ASSERT_EQ(shown().size(), 1u);
    EXPECT_EQ(shown()[0].title, "TUNEDECK Exit");
    EXPECT_TRUE(ended.empty());
}

} // namespace
} // namespace tunedeck::configurator::test

namespace tunedeck::configurator::test {
namespace {

TEST(DeviceList, EntriesSortedWithoutRegardToCaseAndNothingSelected) {
    kit::ComboBox list;
    int clicks = 0;
    list.Click = [&] { ++clicks; };
    list.addEntry(QStringLiteral("old entry"), 1);
    list.setListIndex(0);
    clicks = 0;
    SetDeviceListEntries(list, {{"b1 (MC)", 10}, {"Axis 3 ( COM1 : 9600)", 11}, {"A1 (MC)", 12},
                                {"a1 (MC)", 13}, {"Axis 10 ( COM1 : 9600)", 14}});
    ASSERT_EQ(list.listCount(), 5);
    const QStringList expected = {"A1 (MC)", "a1 (MC)", "Axis 10 ( COM1 : 9600)", "Axis 3 ( COM1 : 9600)", "b1 (MC)"};
    const int32_t handles[] = {12, 13, 14, 11, 10};
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(list.list(i), expected[i]);
        EXPECT_EQ(list.itemData32(i), handles[i]);
    }
    EXPECT_EQ(list.listIndex(), -1);
    EXPECT_EQ(clicks, 0);
    SetDeviceListEntries(list, {});
    EXPECT_EQ(list.listCount(), 0);
}

} // namespace
} // namespace tunedeck::configurator::test
