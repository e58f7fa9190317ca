// The command-input screen on a SERCOS drive behind a controller and on a VLSC axis: the real
// device API library with the controllers' command set on a simulated card in the test's own
// process. What the controller received is compared.
// Before any Qt header: the shared section's names include Qt's "slots" keyword.
#include "testkit/card_road_fixture.h"

#include "motion/frmCmdInput.h"

#include "testkit/testkit.h"

#include "comm/globals.h"
#include "comm/td3_routines.h"
#include "comm/vqapi.h"
#include "platform/clock.h"
#include "platform/dialogs.h"

#include <QApplication>
#include <QKeyEvent>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace tunedeck::configurator::test {
namespace {

namespace dlg = tunedeck::dialogs;
using Lines = std::vector<std::string>;

// Each test goes through start() to set up axis A1 with its preset variables, then open() to show
// the screen on a page, then clicks or polls and compares lines(), the log of what reached the
// controller. The log keeps growing, so transcript->clear() comes before each step whose traffic
// is compared whole. A SERCOS drive's variables travel as DriveVariable reads and
// WriteDriveVariable calls, while a VLSC axis takes its own short names such as ANDB1.
class CmdInputCardTest : public testkit::CardRoadFixture {
protected:
    // The using line gives Form_Activate public access in this struct, so the test kit can
    // activate the screen itself.
    struct CmdInput : frmCmdInput {
        using frmCmdInput::frmCmdInput;
        using frmCmdInput::Form_Activate;
    };
    std::unique_ptr<CmdInput> s;

    // The screen was built on ctx, so it has to go before the base fixture takes down what is
    // behind it. Left to the destructor, it would outlive the base TearDown.
    void TearDown() override {
        s.reset();
        CardRoadFixture::TearDown();
    }
    // The presets have to be in the drive before open(), because the screen reads the mode and the
    // page's values while opening.
    void start(bool vlsc, const testkit::DrivePresets& presets) {
        startAxis({.vlsc = vlsc, .presets = presets});
        knownDrive();
    }
    // False means the screen did not stay open, as when it refuses the drive's mode.
    bool open(int16_t page) {
        s = std::make_unique<CmdInput>(ctx);
        if (!testkit::showAsOpened(*s, page)) return false;
        return true;
    }
    void grab(const std::string& name) { testkit::grab(*s, name); }
};

// Returns page indexes, not positions in the tab row, so a hidden page in the middle shows up as a
// gap.
std::vector<int> shownPages(kit::TabControl& t) {
    std::vector<int> p;
    for (int i = 0; i < t.pageCount(); ++i)
        if (!t.pageHidden(i)) p.push_back(i);
    return p;
}

TEST_F(CmdInputCardTest, SercosDriveFirstInputSecondInputAndEnables) {
    start(false, {{"OPMODE", "1"}, {"ANIN1", "-2500"}, {"ANDB1", "12"}, {"ANIN2", "400"}});
    ASSERT_TRUE(open(0));
    EXPECT_EQ(shownPages(*s->tbpCmdInput), (std::vector<int>{0, 1, 2}));
    EXPECT_EQ(s->tbpCmdInput->pageCaption(0), "Analog Input1");
    EXPECT_EQ(s->tbpCmdInput->pageCaption(2), "Velocity Command Scaling");
    EXPECT_EQ(s->tbpCmdInput->tabsPerRow(), 3);
    EXPECT_TRUE(s->fra3DSysEnable->isVisible());
    EXPECT_FALSE(s->pbtTerminal->isVisible());
    // The first input's boxes write ANDB1, ANOFF1 and ANLPFHZ1 while their tips keep the
    // designed names.
    EXPECT_EQ(s->txtANDB->toolTip(), "ANDB");
    EXPECT_EQ(s->lblAnIn->toolTip(), "ANIN / 1000");
    // Opening reads the mode, then the first input's three values. The second input is not read
    // until its tab is selected.
    EXPECT_EQ(lines(), (Lines{"?DriveVariable(A1,OPMODE)", "?DriveVariable(A1,ANDB1)", "?DriveVariable(A1,ANOFF1)",
                              "?DriveVariable(A1,ANLPFHZ1)"}));
    EXPECT_EQ(s->txtANDB->text().toStdString(), drive().get("ANDB1").value_or("?"));
    transcript->clear();
    s->pollPass();
    EXPECT_EQ(lines(), (Lines{"?A1.enable", "?system.enable", "?DriveVariable(A1,ANIN1)"}));
    // The reading is shown in thousandths: -2500 becomes -2.500.
    EXPECT_EQ(s->lblAnIn->text(), "-2.500");
    grab("cmdinput_sercos_input1");

    transcript->clear();
    testkit::enter(s->txtANDB, "250");
    testkit::enter(s->txtANOFF, "-3");
    testkit::enter(s->txtANLPFHZ, "500");
    EXPECT_EQ(lines(), (Lines{"WriteDriveVariable Axis=A1 Name=ANDB1 Value=250",
                              "WriteDriveVariable Axis=A1 Name=ANOFF1 Value=-3",
                              "WriteDriveVariable Axis=A1 Name=ANLPFHZ1 Value=500"}));
    EXPECT_EQ(drive().number("ANLPFHZ1"), 500);

    transcript->clear();
    ASSERT_TRUE(s->tbpCmdInput->selectPage(1));
    EXPECT_EQ(lines(), (Lines{"?DriveVariable(A1,ANDB2)", "?DriveVariable(A1,ANOFF2)", "?DriveVariable(A1,ANLPFHZ2)"}));
    EXPECT_FALSE(s->fraANDB2->isHidden());
    EXPECT_FALSE(s->pbtZero2->isHidden());
    transcript->clear();
    s->pollPass();
    EXPECT_EQ(lines().back(), "?DriveVariable(A1,ANIN2)");
    EXPECT_EQ(s->lblAnIn2->text(), "0.400");
    // The answer is queued before the click, since the box comes up and is answered inside
    // click().
    script->answer(dlg::Result::OK);
    transcript->clear();
    s->pbtZero2->click();
    EXPECT_TRUE(sentPart("ANZERO2"));
    EXPECT_EQ(lines().back(), "?DriveVariable(A1,ANOFF2)");
    // Zeroing stores the negated reading as the offset: an input of 400 gives -400.
    EXPECT_EQ(drive().number("ANOFF2"), -400);
    EXPECT_EQ(s->txtANOFF2->text().toStdString(), drive().get("ANOFF2").value_or("?"));
    ASSERT_EQ(boxes().size(), 1u);
    EXPECT_EQ(boxes()[0].title, "Zero Analog Input 2");
    grab("cmdinput_sercos_input2");

    // The system pair reaches the controller; Stop stops and proceeds the axis.
    const int system = s->optSysEnable(1).isChecked() ? 0 : 1;
    // Picks the option that is not checked now, so each click is a real change and has something
    // to send.
    const int axis = s->optEnable(1).isChecked() ? 0 : 1;
    transcript->clear();
    s->optSysEnable(system).click();
    s->optEnable(axis).click();
    EXPECT_EQ(lines(), (Lines{"system.enable=" + std::to_string(system), "A1.enable=" + std::to_string(axis)}));
    transcript->clear();
    s->pbtStop->click();
    EXPECT_EQ(lines(), (Lines{"stop A1", "proceed A1"}));
    // Both flags end at 0 although Stop sent just the stop and the proceed.
    EXPECT_EQ(g.gAxisEnable, 0);
    EXPECT_EQ(g.gSystemEnable, 0);
    s->pbtExit->click();
}

TEST_F(CmdInputCardTest, SercosDriveTorqueScaling) {
    // DIPEAK counts tenths of an ampere, so 60 shows as 6.0. ISCALE is per mille of that peak:
    // 1000 gives 6.00 A, and the default of 1250 would be 7.50 A.
    start(false, {{"OPMODE", "3"}, {"DIPEAK", "60"}, {"ISCALE", "1000"}});
    ASSERT_TRUE(open(2));
    EXPECT_EQ(s->tbpCmdInput->pageCaption(2), "Torque Command Scaling");
    EXPECT_FALSE(s->fra3DISCALE->isHidden());
    EXPECT_TRUE(s->fra3DVSCALE->isHidden());
    EXPECT_EQ(s->lblDIPeak2->text(), "6.0");
    EXPECT_EQ(s->txtISCALE->text(), "6.00");
    transcript->clear();
    s->pbtISCALEDefault->click();
    EXPECT_EQ(lines(), Lines{"WriteDriveVariable Axis=A1 Name=ISCALE Value=1250"});
    EXPECT_EQ(drive().number("ISCALE"), 1250);
    EXPECT_TRUE(boxes().empty());
    grab("cmdinput_sercos_torque");
    s->pbtExit->click();
}

TEST_F(CmdInputCardTest, ControllerModesOtherThanVelocityAndTorqueAreRefused) {
    // Both kinds get the message that names the VLSC, the SERCOS drive included. The script is
    // reset in each pass so that boxes() counts that pass alone.
    for (bool vlsc : {false, true}) {
        SCOPED_TRACE(vlsc);
        start(vlsc, {{"OPMODE", "2"}});
        script->reset();
        EXPECT_FALSE(open(0));
        ASSERT_EQ(boxes().size(), 1u);
        EXPECT_EQ(boxes()[0].text, "The VLSC is in an opmode that is not valid for this screen.  This screen will "
                                   "now close and return you to the Main Display Screen.");
        EXPECT_EQ(lines().size(), 1u);  // the mode read only
        EXPECT_EQ(g.gCmdInputOpen, 0);
    }
}

TEST_F(CmdInputCardTest, VlscAxisNamesItsFirstInputWithAOne) {
    start(true, {{"OPMODE", "3"}, {"ANIN1", "-250"}});
    ASSERT_TRUE(open(0));
    EXPECT_EQ(shownPages(*s->tbpCmdInput), (std::vector<int>{0, 1, 2}));
    EXPECT_EQ(s->tbpCmdInput->pageCaption(2), "Torque Command Scaling");
    EXPECT_FALSE(s->fra3DSysEnable->isVisible());
    EXPECT_TRUE(s->pbtTerminal->isVisible());
    EXPECT_EQ(s->txtANOFF->toolTip(), "ANOFF1");
    EXPECT_EQ(s->lblAnIn->toolTip(), "ANIN1");
    EXPECT_EQ(s->pbtZero->toolTip(), "Execute the ANZERO1 command");
    EXPECT_EQ(s->pbtANLPFHZDefault->toolTip(), "Set ANLPFHZ1=10000");
    EXPECT_EQ(lines(), (Lines{"?opmode", "?ANDB1", "?ANOFF1", "?ANLPFHZ1"}));
    transcript->clear();
    s->pbtANDBDefault->click();
    EXPECT_EQ(lines(), Lines{"ANDB1=0"});
    // Zeroing the first input: the box names input 1, ANZERO1 goes out, ANOFF1 is read back.
    script->answer(dlg::Result::OK);
    transcript->clear();
    s->pbtZero->click();
    EXPECT_EQ(lines(), (Lines{"ANZERO1", "?ANOFF1"}));
    // The preset reading of -250 turns into an offset of 250, and the box shows it because ANOFF1
    // was read back.
    EXPECT_EQ(s->txtANOFF->text(), "250");
    ASSERT_EQ(boxes().size(), 1u);
    EXPECT_EQ(boxes()[0].title, "Zero Analog Input 1");
    EXPECT_EQ(boxes()[0].text, "This will zero the Analog Input 1.\r\rPlease short the Analog Input 1:\r"
                               " (Connector C3 - pin 2 to pin 3).");
    transcript->clear();
    s->pollPass();
    EXPECT_EQ(lines(), (Lines{"?A1.enable", "?system.enable", "?ANIN1"}));
    // The simulated reading stays at the preset -250 after zeroing, shown divided by 1000.
    EXPECT_EQ(s->lblAnIn->text(), "-0.250");
    grab("cmdinput_vlsc_input1");
    transcript->clear();
    s->pbtStop->click();
    EXPECT_EQ(lines(), (Lines{"stop A1", "proceed A1"}));
    s->pbtExit->click();
}

} // namespace
} // namespace tunedeck::configurator::test
