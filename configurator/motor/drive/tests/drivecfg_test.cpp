// The drive configuration screen and the bus voltage dialog offscreen: against a simulated
// serial drive on a pseudo-terminal and the simulated controller (SERCOS drive and VLSC
// axis), comparing what reached the drive; off-line and in demo mode nothing may. With
// TUNEDECK_GRAB_DIR set each layout is saved as a picture.
#include "motor/drive/frmDriveCfg.h"
#include "motor/drive/frmVBusInput.h"

#include "screen_fixture.h"
#include "testkit/testkit.h"

#include "comm/comm_library.h"
#include "comm/globals.h"
#include "kit/colors.h"
#include "kit/text.h"
#include "comm/td3_routines.h"
#include "comm/vqapi.h"
#include "controller_sim.h"
#include "kit/uiform.h"
#include "platform/clock.h"
#include "platform/dialogs.h"
#include "sim/serial.h"

#include <QLineEdit>
#include <QTest>
#include <QVBoxLayout>

#include <QPalette>

#include <gtest/gtest.h>

#include <cmath>

#include <algorithm>
#include <iostream>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace tunedeck::configurator::test {
namespace {

using namespace std::chrono_literals;
using dialogs::Result;

// Makes the activation handler public, so that a test can activate the screen itself and more than
// once.
struct DriveCfg : frmDriveCfg {
    using frmDriveCfg::frmDriveCfg;
    using frmDriveCfg::Form_Activate;
};

// Opens the drive screen on whatever connection the test has set up beforehand, and reads back
// what the screen shows. A test calls serialDrive or controllerAxis, or sets the off-line globals,
// before open(), because loading already reads from the drive.
class DriveCfgTest : public DriveScreenTest {
protected:
    std::unique_ptr<DriveCfg> s;

    void TearDown() override {
        // The screen goes before the base class takes down the context and connection it was built
        // on.
        s.reset();
        DriveScreenTest::TearDown();
    }
    using DriveScreenTest::grab;
    // Runs the steps in the order load, show, activate. A second call replaces the screen of the
    // first.
    void open() {
        s = std::make_unique<DriveCfg>(ctx);
        s->load();
        s->show();
        s->Form_Activate();
        s->poll().stop();  // the test runs poll passes itself
    }
    // Saves the present screen under this name, and does nothing when the directory is not set.
    void grab(const char* name) {
        if (const char* dir = std::getenv("TUNEDECK_GRAB_DIR"))
            s->grab().save(QString::fromLocal8Bit(dir) + "/" + name + ".png");
    }
    std::vector<std::string> listLines() const {
        std::vector<std::string> out;
        for (int i = 0; i < s->lstDrive->listCount(); ++i) out.push_back(s->lstDrive->list(i).toStdString());
        return out;
    }
    // Gives the numbers, from 1, of the switches drawn as on. It also checks that no switch shows
    // both positions at once; showing neither is allowed, as with switches the firmware does not
    // have.
    std::vector<int> switchesOn() const {
        std::vector<int> on;
        for (int n = 1; n <= 10; ++n) {
            const auto i = static_cast<std::size_t>(n - 1);
            // Visibility is asked relative to the screen, so the answer does not depend on the
            // window really being on a display.
            if (s->shpOn[i]->isVisibleTo(s.get())) on.push_back(n);
            EXPECT_FALSE(s->shpOn[i]->isVisibleTo(s.get()) && s->shpOff[i]->isVisibleTo(s.get())) << n;
        }
        return on;
    }
    static bool has(const Lines& l, const std::string& x) { return std::find(l.begin(), l.end(), x) != l.end(); }
};

TEST_F(DriveCfgTest, SerialDriveShowsBannerSerialNumberBusVoltageAndSwitches) {
    // The DIP digits run from switch 10 down to switch 1, so the ones in 0010000101 are switches
    // 8, 3 and 1.
    serialDrive(3, "3.5.0", 350, {{"VBUS", "540"}, {"DIP", "0010000101"}, {"ADDR", "5"}});
    open();
    const auto l = listLines();
    ASSERT_GE(l.size(), 4u);
    EXPECT_EQ(l[0], "");
    EXPECT_EQ(l[1], " The following information was detected:");
    EXPECT_TRUE(std::find(l.begin(), l.end(), "      Firmware 3.5.0") != l.end());
    EXPECT_TRUE(std::find(l.begin(), l.end(), "      Serial No. 12-777-01") != l.end());
    EXPECT_EQ(s->lblSERIALNO->text(), "12-777-01");
    // A voltage of 540 read from the drive goes to the "other" option with its text box, although
    // option 4 also sends 540.
    EXPECT_TRUE(s->optvbus(2).value());
    EXPECT_TRUE(s->txtVBUS->isEnabled());
    EXPECT_EQ(s->txtVBUS->text(), "540");
    EXPECT_EQ(switchesOn(), (std::vector<int>{1, 3, 8}));
    EXPECT_EQ(s->lblAddr->text(), "5");
    EXPECT_EQ(s->lblOff[4]->text(), "Address 4");
    // Switches that carry a part of the address have one caption, with none for the on side.
    EXPECT_FALSE(s->lblOn[4]->isVisibleTo(s.get()));
    EXPECT_EQ(s->lblOn[7]->text(), "Disable Drive");
    // Switch 8 is on in the reply, so its on caption is the black one and its off caption the
    // dimmed one.
    EXPECT_EQ(kit::foreColor(*s->lblOn[7]), kit::kBlack);
    // The other side's caption is dimmed, yet readable on the grey of the switch picture.
    EXPECT_NE(kit::foreColor(*s->lblOff[7]), kit::kBlack);
    EXPECT_GE(testkit::readability(*s->lblOff[7]), 4.5);
    EXPECT_GE(testkit::readability(*s->lblOn[5]), 4.5);  // switch 6 at 0: its "19200 baud" side
    EXPECT_TRUE(s->optvbus(0).isVisibleTo(s.get()));
    EXPECT_FALSE(s->optvbus(3).isVisibleTo(s.get()));
    EXPECT_FALSE(s->fra3DSysEnable->isVisibleTo(s.get()));
    EXPECT_TRUE(s->pbtTerminal->isVisibleTo(s.get()));
    for (QWidget* w : std::initializer_list<QWidget*>{s->lblSERIALNO, s->lblOn[9], s->lblOff[8], s->lblAddr})
        EXPECT_TRUE(kit::textFits(*w)) << w->objectName().toStdString();
    // The whole list is compared, so an extra, missing or reordered command fails here, not just a
    // wrong one.
    EXPECT_EQ(sent(), (Lines{"VER", "VER", "VBUS", "SERIALNO", "DIP", "ADDR"}));
    grab("frmDriveCfg-serial");

    // The poll reads the enable state; Update reads the switches again.
    clearSent();
    // One pass by hand is enough to see its single ACTIVE; with the timer still running the list
    // below could hold more of them.
    s->poll().pollOnce();
    s->pbtUpdate->click();
    EXPECT_EQ(sent(), (Lines{"ACTIVE", "DIP", "ADDR"}));
    EXPECT_TRUE(s->optEnable(0).value());

    // The terminal returns: the screen is built again, the serial number read once.
    clearSent();
    s->pbtTerminal->click();
    ASSERT_EQ(openings().size(), 1u);
    EXPECT_EQ(openings()[0].screen, "frmTerminal");
    const auto again = sent();
    // Counted rather than compared with a full list, since building the screen again sends its
    // other reads too.
    EXPECT_EQ(std::count(again.begin(), again.end(), "SERIALNO"), 1);
    s->pbtExit->click();
    EXPECT_FALSE(s->isLoaded());
}

TEST_F(DriveCfgTest, SetAsksBeforeDisablingAndOffersTheSave) {
    // One press of Set: the state of the drive, the answers given, the option chosen, and then the
    // commands and text that must result.
    struct Case {
        const char* name;
        Result disable;  // OK: the drive is not enabled, no question
        Result save;
        int option;
        const char* other;
        Lines want;
        const char* shown;
        bool configRefused = false;  // an enabled drive refuses CONFIG: the layer's box
    };
    // Cancel ends after the ACTIVE query. Yes disables the drive first. No goes on with the drive
    // enabled, so the voltage is sent without DIS and the drive refuses the CONFIG that follows.
    // SAVE goes out when the last question gets a Yes.
    const std::vector<Case> cases = {
        {"cancel", Result::Cancel, Result::OK, 1, "", {"ACTIVE"}, ""},
        {"yes", Result::Yes, Result::Yes, 1, "", {"ACTIVE", "DIS", "VBUS=160", "CONFIG", "SAVE"}, ""},
        {"no", Result::No, Result::No, 0, "", {"ACTIVE", "VBUS=325", "CONFIG"}, "", true},
        {"too low", Result::OK, Result::No, 2, "5", {"ACTIVE", "VBUS=10", "CONFIG"}, "10"},
        {"blanks around", Result::OK, Result::No, 2, " 48 ", {"ACTIVE", "VBUS=48", "CONFIG"}, "48"},
        {"too high", Result::OK, Result::No, 2, "2000", {"ACTIVE", "VBUS=850", "CONFIG"}, "850"},
        {"540", Result::OK, Result::No, 4, "", {"ACTIVE", "VBUS=540", "CONFIG"}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        serialDrive(3, "3.5.0", 350);
        // The drive is enabled before the screen opens, so that Set finds it enabled and has to
        // ask.
        if (c.disable != Result::OK) {
            int16_t err = 0;
            CommLibrary::SendCommand("EN", err, 0);
            ASSERT_EQ(err, 0);
        }
        open();
        // Boxes and commands from opening the screen are forgotten here, so that what is compared
        // below comes from Set alone.
        script->reset();
        script->onScriptError([](const std::string& e) { ADD_FAILURE() << e; });
        clearSent();
        s->optvbus(c.option).setValue(true);
        // Selecting option 2 comes first, as it enables the text box this text belongs to.
        if (c.option == 2) s->txtVBUS->setText(QString::fromLatin1(c.other));
        // Answers are used up in the order of the boxes: the disable question, the refused CONFIG,
        // the save question. After Cancel no further box comes, so none is prepared.
        if (c.disable != Result::OK) script->answer(c.disable);
        if (c.configRefused) script->answer(Result::OK);
        if (c.disable != Result::Cancel) script->answer(c.save);
        s->pbtVBUS->click();
        EXPECT_EQ(sent(), c.want);
        if (c.option == 2) {
            EXPECT_EQ(s->txtVBUS->text().toStdString(), c.shown);
        }
        const auto b = boxes();
        // The "no" case has three boxes (disable, refused CONFIG, save), "yes" has two, and
        // "cancel" and those with a disabled drive have one.
        const size_t questions = (c.disable != Result::OK ? 1u : 0u) + (c.disable != Result::Cancel ? 1u : 0u) +
                                 (c.configRefused ? 1u : 0u);
        ASSERT_EQ(b.size(), questions);
        if (c.disable != Result::OK) {
            EXPECT_EQ(b[0].text, "Is it OK to Disable the Drive?");
            EXPECT_EQ(b[0].title, "Drive Config");
            EXPECT_EQ(b[0].buttons, dialogs::Buttons::YesNoCancel);
        }
        if (c.disable != Result::Cancel) {
            // Taken from the end, because the box about the refused CONFIG may stand between the
            // two questions.
            EXPECT_EQ(b.back().text, "Would you like to save this setting so it will be used on the next powerup?");
            EXPECT_EQ(b.back().buttons, dialogs::Buttons::YesNo);
            EXPECT_EQ(b.back().icon, dialogs::Icon::Question);
        }
        // The next case starts its own drive, so the screen goes first, then the port is closed,
        // and last the simulated line is stopped and dropped.
        s.reset();
        g.Comm1.setPortOpen(false);
        line->stop();
        line.reset();
    }
}

TEST_F(DriveCfgTest, OffLineShowsExamplesAndSendsNothing) {
    // Two kinds run off-line and the VLSC axis in demo mode, so both states without a connection
    // are covered.
    for (int16_t kind : {int16_t{kSerialDrive}, int16_t{kSercosDrive}, int16_t{kVlscAxis}}) {
        SCOPED_TRACE(kind);
        g.gCommMode = kind == kVlscAxis ? kDemo : kOffLine;
        g.gControllerType = kind;
        g.gDriveFamily = 3;
        g.gFirmwareVersion = 350;
        g.gAxisEnable = 1;
        g.gSystemEnable = 0;
        open();
        const auto l = listLines();
        // A serial drive has its own example text, one line longer, and an example serial number.
        if (kind == kSerialDrive) {
            ASSERT_EQ(l.size(), 9u);
            EXPECT_EQ(l[1], " The following information was detected:");
            EXPECT_EQ(l[8], "    Runtime: 316:45");
            EXPECT_EQ(s->lblSERIALNO->text(), "12-3465-78");
        } else {
            ASSERT_EQ(l.size(), 8u);
            EXPECT_EQ(l[0], " ");
            EXPECT_EQ(l[7], " Sercos Firmware Version Number:  2.0.0");
        }
        s->poll().pollOnce();
        // Without a connection the enable buttons take their state from the globals set above:
        // axis on, system off.
        EXPECT_TRUE(s->optEnable(1).value());
        EXPECT_TRUE(s->optSysEnable(0).value());
        s->optEnable(0).setValue(true);
        // Clicking writes the global instead of sending a command.
        EXPECT_EQ(g.gAxisEnable, 0);
        s->optvbus(2).setValue(true);
        s->txtVBUS->setText("5");
        s->pbtVBUS->click();
        // Set still checks the typed voltage and corrects 5 to 10, though nothing is sent and no
        // save question comes.
        EXPECT_EQ(s->txtVBUS->text(), "10");
        s->pbtStop->click();
        s->pbtUpdate->click();
        grab(kind == kSerialDrive ? "frmDriveCfg-offline-serial" : "frmDriveCfg-offline-controller");
        s->pbtExit->click();
        s.reset();
    }
    // Checked after the loop and never cleared inside it, so one box or command from any of the
    // three kinds is enough to fail.
    EXPECT_TRUE(boxes().empty());
    EXPECT_TRUE(controller.commands.empty());
    EXPECT_TRUE(controller.variableReads.empty());
}

TEST_F(DriveCfgTest, SercosDriveReadsIdnVersionsSwitchesAndConfigures) {
    controllerAxis(kSercosDrive, 350);
    g.gSercosDriveType = 5;
    g.gFeedbackType = 1;
    // One reply holds two versions: 3.3.0 is listed for the amplifier and 2.0.1, behind the word
    // SERCOS, for the Sercos firmware.
    controller.idns[30] = "3.3.0 SERCOS 2.0.1";
    // The blank behind "=" and the one after the version are kept, which explains the three blanks
    // and the blank at the end in the list expected below.
    controller.values["version"] = "version= 2.1.0 build 7";
    controller.values["A1.en"] = "1";
    // Through a controller the switches come as a decimal number: 5 is 101 in binary, so switches
    // 1 and 3. The address 771 is shown as 3.
    controller.driveVariables = {{"VBUS", "80"}, {"DIP", "5"}, {"ADDR", "771"}};
    open();
    EXPECT_EQ(listLines(), (std::vector<std::string>{"", " The following information was detected:", " ",
                                                     " Amplifier:  Vantorq VELTRA", " Feedback Type:  Encoder",
                                                     " Amplifier Firmware Version Number:  3.3.0", " ",
                                                     " Controller:  Vantorq VELTRA MC",
                                                     " VELTRA MC Firmware Version Number:   2.1.0 ",
                                                     " Sercos Firmware Version Number:  2.0.1"}));
    // Here 80 V has its own option, number 3, and the 325 V option is hidden; on the serial drive
    // above it is the other way round.
    EXPECT_TRUE(s->optvbus(3).value());
    EXPECT_FALSE(s->optvbus(0).isVisibleTo(s.get()));
    EXPECT_TRUE(s->optvbus(3).isVisibleTo(s.get()));
    EXPECT_EQ(switchesOn(), (std::vector<int>{1, 3}));
    EXPECT_EQ(s->lblAddr->text(), "3");
    EXPECT_EQ(s->lblOff[5]->text(), "2 Mbit");
    EXPECT_TRUE(s->fra3DSysEnable->isVisibleTo(s.get()));
    EXPECT_FALSE(s->pbtTerminal->isVisibleTo(s.get()));
    EXPECT_FALSE(s->fra3DSERIALNO->isVisibleTo(s.get()));
    // The frame for the serial number is hidden for this kind of drive, so the value must not be
    // asked for either.
    EXPECT_EQ(std::count(controller.variableReads.begin(), controller.variableReads.end(), "SERIALNO"), 0);
    grab("frmDriveCfg-sercos");

    // Set on an enabled drive, Yes to the disable question: disable, voltage, configure.
    clearSent();
    // Yes allows the disabling, No declines the save.
    script->answer(Result::Yes).answer(Result::No);
    s->pbtVBUS->click();
    EXPECT_TRUE(std::find(controller.commands.begin(), controller.commands.end(), "A1.en=0") !=
                controller.commands.end());
    ASSERT_FALSE(controller.variableWrites.empty());
    // The voltage must be the first variable written; whatever else the configuration writes has
    // to come after it.
    EXPECT_EQ(controller.variableWrites[0].first, "VBUS");
    EXPECT_EQ(controller.variableWrites[0].second, "80");

    // The system pair goes to the axis's controller.
    clearSent();
    s->optSysEnable(1).click();
    // The command carries no axis name, unlike A1.en=0 for the drive itself.
    EXPECT_EQ(controller.commands, (Lines{"system.enable=1"}));
    // Stop: stop and proceed for the axis.
    clearSent();
    s->pbtStop->click();
    // The simulated controller keeps these two among its variable writes, with the axis as part of
    // the name, and not among its commands.
    const auto stops = controller.variableWrites;
    // Both are needed in this order, first the stop and then the proceed, and nothing else may be
    // written.
    ASSERT_EQ(stops.size(), 2u);
    EXPECT_EQ(stops[0].first, "stop A1");
    EXPECT_EQ(stops[1].first, "proceed A1");
}

TEST_F(DriveCfgTest, UnreadableEnableStateStopsTheSet) {
    controllerAxis(kVlscAxis, 350);
    // The key is the query as it is sent, question mark included, and the value is the error given
    // back.
    controller.refused["?A1.en"] = "Axis not found, Task: 1";
    controller.values["VBUS"] = "325";
    open();
    clearSent();
    s->optvbus(0).setValue(true);
    s->pbtVBUS->click();
    // The box reports the failed query. No disable question and no save question may follow it.
    ASSERT_EQ(boxes().size(), 1u);
    EXPECT_EQ(boxes()[0].title, "Drive Config");
    EXPECT_EQ(boxes()[0].icon, dialogs::Icon::Exclamation);
    // Set gives up after the query: not knowing whether the drive is enabled, it neither disables
    // it nor sends the voltage.
    EXPECT_EQ(controller.commands, (Lines{"?A1.en"}));
    EXPECT_TRUE(controller.variableWrites.empty());
}

// A drive answering garbage to DIP and ADDR: the switches and the address keep what they
// showed, as after failed reads, never the all-off picture or the text of such a reply.
TEST_F(DriveCfgTest, GarbledSwitchesAndAddressAreFailedReads) {
    serialDrive(3, "3.5.0", 350, {{"VBUS", "540"}, {"DIP", "0010000101"}, {"ADDR", "5"}});
    open();
    // A known picture comes first, so that "unchanged" below can be told from "empty".
    ASSERT_EQ(switchesOn(), (std::vector<int>{1, 3, 8}));
    ASSERT_EQ(s->lblAddr->text(), "5");
    // Three sorts of garbage: no digits at all, digits too many for a 64-bit integer, and a number
    // with letters behind it, which a lenient reading would take for 12.
    for (const char* garbage : {"abc", "99999999999999999999", "12abc"}) {
        SCOPED_TRACE(garbage);
        line->drive(0).rawReply("DIP", garbage);
        line->drive(0).rawReply("ADDR", garbage);
        clearSent();
        s->pbtUpdate->click();
        // Both are still asked for: a bad answer to DIP does not keep ADDR from being read.
        EXPECT_EQ(sent(), (Lines{"DIP", "ADDR"}));
        EXPECT_EQ(switchesOn(), (std::vector<int>{1, 3, 8}));
        EXPECT_EQ(s->lblAddr->text(), "5");
    }
    line->drive(0).rawReply("DIP", "");
    line->drive(0).rawReply("ADDR", "");
}

TEST_F(DriveCfgTest, VlscAxisVersionSerialNumberAndSwitchesOutOfRange) {
    controllerAxis(kVlscAxis, 350);
    // The serial number comes with a leading quotation mark that the screen drops. DIP 1024 lies
    // just outside 0 to 1023, so all switches show off, and ADDR 514, which is 2 * 256 + 2, is
    // shown as 2.
    controller.values = {{"version", "version=1.4.2, 2003\nAMP: 3.4.0 rev B"},
                         {"sys.serialnumber", "\"SC-0042"},
                         {"VBUS", "325"},
                         {"DIP", "1024"},
                         {"ADDR", "514"}};
    open();
    const auto l = listLines();
    ASSERT_EQ(l.size(), 9u);
    // The amplifier's part is cut to ten characters behind "AMP:", beginning with the blank, hence
    // three blanks here and no "B" at the end.
    EXPECT_EQ(l[5], " Amplifier Firmware Version Number:   3.4.0 rev");
    EXPECT_EQ(l[7], " Controller:  Vantorq VELTRA SC");
    EXPECT_EQ(l[8], " VELTRA SC Firmware Version Number:  1.4.2");
    EXPECT_EQ(s->lblSERIALNO->text(), "SC-0042");
    EXPECT_TRUE(s->optvbus(0).value());
    // 325 has its own option, so the box for another voltage stays disabled.
    EXPECT_FALSE(s->txtVBUS->isEnabled());
    EXPECT_TRUE(switchesOn().empty());
    EXPECT_EQ(s->lblAddr->text(), "2");
    // Switch 6 has other captions here than on a serial drive, where it selects the baud rate.
    EXPECT_EQ(s->lblOn[5]->text(), "Normal");
    EXPECT_EQ(s->lblOff[5]->text(), "Bypass config file");
    EXPECT_EQ(s->lblOn[7]->text(), "Disable VLSC");
    grab("frmDriveCfg-vlsc");
}

TEST_F(DriveCfgTest, OlderFirmwareHasEightSwitchesAndFamilyOneNoPicture) {
    // Firmware 190 counts as older: switch 5 is reserved instead of being part of the address, and
    // switches 9 and 10 are not drawn.
    serialDrive(3, "1.9.0", 190, {{"VBUS", "160"}});
    open();
    EXPECT_EQ(s->lblOff[4]->text(), "Reserved");
    EXPECT_TRUE(s->lblOn[4]->isVisibleTo(s.get()));
    EXPECT_FALSE(s->lblOn[8]->isVisibleTo(s.get()));
    EXPECT_FALSE(s->shpOff[9]->isVisibleTo(s.get()));
    EXPECT_TRUE(s->optvbus(1).value());
    EXPECT_EQ(s->lblAddr->text(), "0");
    grab("frmDriveCfg-serial-old");
    // The first drive is taken down in the same order as between the Set cases, screen first,
    // before the second one starts.
    s.reset();
    g.Comm1.setPortOpen(false);
    line->stop();
    serialDrive(1, "3.5.0", 350);
    open();
    // Family 1 hides the whole switch frame, even with the firmware that shows ten switches for
    // family 3.
    EXPECT_FALSE(s->fra3DDIP->isVisibleTo(s.get()));
    grab("frmDriveCfg-family1");
}

TEST_F(DriveCfgTest, WizardGuidanceAtFirstActivationOnly) {
    g.gCommMode = kOffLine;
    g.gWizardActive = -1;
    open();
    // open() has activated the screen once already; this second activation must not bring the
    // guidance box again.
    s->Form_Activate();
    ASSERT_EQ(boxes().size(), 1u);
    EXPECT_EQ(boxes()[0].title, "New Amplifier Startup");
    // The heading of 20 characters and two carriage returns make the 22 compared; the guidance
    // text behind them is left open.
    EXPECT_EQ(boxes()[0].text.substr(0, 22), "Drive Configuration:\r\r");
}

// A voltage typed in the "other" box that is no number (a typo, a box left empty) is refused
// with a box that says so, by Set and by Enter alike: nothing reaches the drive, and the text
// stays for correcting. It must never become the 10 V its leading number clamps to.
TEST_F(DriveCfgTest, ATypedVoltageThatIsNoNumberIsRefusedAndNothingIsSent) {
    serialDrive(3, "3.5.0", 350);
    open();
    // "3x0", "300,5" and "1.2.3" begin with a usable number, so they would slip through if just
    // the start were read.
    for (const char* typed : {"3x0", "", "abc", "300,5", "-", "1.2.3"}) {
        for (const bool enter : {false, true}) {
            SCOPED_TRACE(::testing::Message() << '"' << typed << '"' << (enter ? " Enter" : " Set"));
            script->reset();
            clearSent();
            // Real mouse and key events are used, so the text box has to be enabled by the option
            // before it can take the typing.
            QTest::mouseClick(&s->optvbus(2), Qt::LeftButton);
            ASSERT_TRUE(s->txtVBUS->isEnabled());
            s->txtVBUS->clear();
            QTest::keyClicks(s->txtVBUS, QString::fromLatin1(typed));
            // One answer for the refusal box. A save question after it would be a second box and
            // fail the count below.
            script->answer(Result::OK);
            if (enter)
                QTest::keyClick(s->txtVBUS, Qt::Key_Return);
            else
                QTest::mouseClick(s->pbtVBUS, Qt::LeftButton);
            ASSERT_EQ(boxes().size(), 1u);
            EXPECT_EQ(boxes()[0].text, "The bus voltage must be a number from 10 to 850 (volts).");
            // Titled with the screen's caption, as every refusal of a typed value is.
            EXPECT_EQ(boxes()[0].title, kit::toCp1252(s->windowTitle()));
            EXPECT_NE(boxes()[0].title.find(" Drive Configuration"), std::string::npos) << boxes()[0].title;
            EXPECT_EQ(boxes()[0].icon, dialogs::Icon::Exclamation);
            // Not even ACTIVE is sent, so the text is checked before the drive is asked for its
            // enable state.
            EXPECT_TRUE(sent().empty());
            EXPECT_EQ(s->txtVBUS->text().toStdString(), typed);
        }
    }
    // Corrected, the same box sends the voltage.
    script->reset();
    clearSent();
    s->txtVBUS->clear();
    QTest::keyClicks(s->txtVBUS, "300");
    // The drive is not enabled, so the save question is the single box to answer.
    script->answer(Result::No);
    QTest::mouseClick(s->pbtVBUS, Qt::LeftButton);
    EXPECT_EQ(sent(), (Lines{"ACTIVE", "VBUS=300", "CONFIG"}));
}

// ---- the bus voltage dialog ----

class VBusInputTest : public DriveCfgTest {
protected:
    // The motor screen as the dialog sees it: its family and model descriptions.
    QWidget motor;
    // Both boxes are children of the motor widget, because the dialog looks them up by object name
    // among its children; the parent also deletes them.
    QLineEdit* family = new QLineEdit(&motor);
    QLineEdit* model = new QLineEdit(&motor);
    // While this entry exists the motor widget counts as an open screen.
    std::unique_ptr<kit::OpenScreenEntry> entry;
    std::unique_ptr<frmVBusInput> d;

    void SetUp() override {
        DriveCfgTest::SetUp();
        // The dialog searches by this id, so the name is set before the entry is made.
        motor.setObjectName(ids::frmMotrCfg3.qname());
        family->setObjectName("txtFamilyDesc");
        model->setObjectName("txtModelDesc");
        entry = std::make_unique<kit::OpenScreenEntry>(motor);
    }
    void TearDown() override {
        // The dialog goes first, then the entry, and both before the motor widget itself, which
        // lives as long as the fixture.
        d.reset();
        entry.reset();
        DriveCfgTest::TearDown();
    }
    // The descriptions are filled in before load(), which reads them once; changing them
    // afterwards would not reach the dialog. A dialog from an earlier call is destroyed when the
    // new one takes its place.
    void openDialog(const char* familyDesc, const char* modelDesc) {
        family->setText(familyDesc);
        model->setText(modelDesc);
        d = std::make_unique<frmVBusInput>(ctx);
        d->load();
        d->show();
    }
};

TEST_F(VBusInputTest, MismatchQuestionKeepsTheDialogOpenOnNo) {
    serialDrive(3, "3.5.0", 350, {{"VBUS", "325"}});
    openDialog("Auriga XT rotary motors", "A1-0400 160 V");
    // The drive reports 325, yet 160 is selected, as A1 in this family stands for the lower
    // voltage.
    EXPECT_TRUE(d->optvbus(1).value());  // the motor's digit chooses 160 V
    EXPECT_FALSE(d->txtVBUS->isEnabled());
    EXPECT_EQ(d->txtVBUS->text(), "24");
    clearSent();
    // 325 V against a 160 V motor is what brings up the question at OK.
    d->optvbus(0).setValue(true);
    script->answer(Result::No);
    d->cmdOK->click();
    // No leaves the dialog as it was, with the option still chosen and nothing sent.
    EXPECT_TRUE(d->isLoaded());
    EXPECT_TRUE(d->optvbus(0).value());
    ASSERT_EQ(boxes().size(), 1u);
    EXPECT_EQ(boxes()[0].text,
              "The motor and drive voltages DO NOT MATCH.\rThis could SEVERELY affect drive performance.\rAre you sure?");
    EXPECT_EQ(boxes()[0].title, "Drive Voltage Selection");
    EXPECT_TRUE(sent().empty());
    // The question comes again at the second OK, since the earlier answer is not remembered.
    script->answer(Result::Yes);
    d->cmdOK->click();
    EXPECT_FALSE(d->isLoaded());
    // The dialog sends the voltage alone, without the CONFIG and SAVE of the drive screen.
    EXPECT_EQ(sent(), (Lines{"VBUS=325"}));
}

TEST_F(VBusInputTest, OtherFamiliesNeverAskAndOtherIsClamped) {
    serialDrive(3, "3.5.0", 350, {{"VBUS", "160"}});
    openDialog("Servo motors", "A1-0400");
    EXPECT_TRUE(d->optvbus(1).value());  // the drive's 160 V
    d->optvbus(2).setValue(true);
    EXPECT_TRUE(d->txtVBUS->isEnabled());
    d->txtVBUS->setText("2000");
    // Loading has already read VBUS from the drive, so the list is emptied just before OK.
    clearSent();
    d->cmdOK->click();
    // Neither a mismatch question, as the family is not a coded one, nor a word about the limit:
    // 2000 is a number and simply becomes 850.
    EXPECT_TRUE(boxes().empty());
    EXPECT_FALSE(d->isLoaded());
    EXPECT_EQ(sent(), (Lines{"VBUS=850"}));
    // The close box sends nothing.
    openDialog("Servo motors", "A1-0400");
    clearSent();
    d->close();
    EXPECT_FALSE(d->isLoaded());
    EXPECT_TRUE(sent().empty());
}

TEST_F(VBusInputTest, ATypedVoltageThatIsNoNumberKeepsTheDialogOpenAndSendsNothing) {
    serialDrive(3, "3.5.0", 350, {{"VBUS", "325"}});
    openDialog("Servo motors", "A1-0400");
    QTest::mouseClick(&d->optvbus(2), Qt::LeftButton);
    ASSERT_TRUE(d->txtVBUS->isEnabled());
    // The box is not empty at first, so its text is removed before typing.
    d->txtVBUS->clear();
    QTest::keyClicks(d->txtVBUS, "3x0");
    clearSent();
    script->answer(Result::OK);
    QTest::mouseClick(d->cmdOK, Qt::LeftButton);
    ASSERT_EQ(boxes().size(), 1u);
    EXPECT_EQ(boxes()[0].text, "The bus voltage must be a number from 10 to 850 (volts).");
    // The refusal takes the dialog's own caption as its title, the same helper being used on more
    // than one screen.
    EXPECT_EQ(boxes()[0].title, "Drive Bus Voltage");
    EXPECT_TRUE(d->isLoaded());
    EXPECT_TRUE(sent().empty());
    EXPECT_EQ(d->txtVBUS->text(), "3x0");
    // The refused text is selected: what is typed next replaces it.
    EXPECT_EQ(d->txtVBUS->selectedText(), "3x0");
    // No clear() before this typing: without the selection the box would hold both texts joined,
    // and OK would refuse it again.
    QTest::keyClicks(d->txtVBUS, "300");
    QTest::mouseClick(d->cmdOK, Qt::LeftButton);
    EXPECT_FALSE(d->isLoaded());
    EXPECT_EQ(sent(), (Lines{"VBUS=300"}));
}

TEST_F(VBusInputTest, UnreadableVoltagePreselects325) {
    controllerAxis(kVlscAxis, 350);
    // The controller refuses the query, so the dialog has no voltage from the drive.
    controller.refused["?VBUS"] = "Unknown variable, Task: 1";
    // Empty descriptions belong to no coded family, so neither motor nor drive can decide and
    // option 0 remains.
    openDialog("", "");
    EXPECT_TRUE(d->optvbus(0).value());
    if (const char* dir = std::getenv("TUNEDECK_GRAB_DIR")) d->grab().save(QString::fromLocal8Bit(dir) + "/frmVBusInput.png");
}

} // namespace
} // namespace tunedeck::configurator::test
