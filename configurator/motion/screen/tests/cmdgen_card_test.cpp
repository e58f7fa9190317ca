// The command generator on a SERCOS drive behind a controller and on a VLSC axis: the real device API library with the controllers' command set on a simulated card in
// the test's own process. What the controller received is compared.
// Before any Qt header: the shared section's names include Qt's "slots" keyword.
#include "testkit/card_road_fixture.h"

#include "motion/frmCmdGen.h"

#include "testkit/testkit.h"

#include "comm/globals.h"
#include "comm/td3_routines.h"
#include "comm/vqapi.h"
#include "inproc.h"
#include "platform/clock.h"
#include "platform/dialogs.h"
#include "platform/registry.h"
#include "sim/card.h"
#include "sim/controller_commands.h"
#include "vlmc32/device.h"
#include "vqapi/card_library.h"
#include "vqapi/ethernet_client.h"

#include <QAbstractButton>
#include <QLineEdit>
#include <QtTest/QTest>

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <fstream>
#include <string>
#include <vector>

namespace tunedeck::configurator::test {
namespace {

namespace dlg = tunedeck::dialogs;

class CmdGenCardTest : public testkit::CardRoadFixture {
protected:
    struct CmdGen : frmCmdGen {
        using frmCmdGen::frmCmdGen;
        using frmCmdGen::Form_Activate;
    };
    std::unique_ptr<CmdGen> s;

    void TearDown() override {
        s.reset();
        frmCmdGen::mPollPass = 0;
        frmCmdGen::mStepActive = 0;
        CardRoadFixture::TearDown();
    }
    void start(bool vlsc) {
        startAxis({.vlsc = vlsc, .named = false, .presets = {{"OPMODE", "8"}}});
        knownDrive();
    }
    void open(int16_t page) {
        s = std::make_unique<CmdGen>(ctx);
        ASSERT_TRUE(testkit::showAsOpened(*s, page));
    }
    void grab(const std::string& name) { testkit::grab(*s, name); }
};


std::vector<int> shownPages(kit::TabControl& t) {
    std::vector<int> p;
    for (int i = 0; i < t.pageCount(); ++i)
        if (!t.pageHidden(i)) p.push_back(i);
    return p;
}

size_t indexOf(const std::vector<std::string>& lines, const std::string& part) {
    for (size_t i = 0; i < lines.size(); ++i)
        if (lines[i].find(part) != std::string::npos) return i;
    return lines.size();
}

TEST_F(CmdGenCardTest, SercosDriveJogsAndStepsThroughItsParameters) {
    start(false);
    open(3);
    EXPECT_EQ(shownPages(*s->tbpCmdGen), (std::vector<int>{0, 1, 3, 5}));
    EXPECT_EQ(s->tbpCmdGen->pageCaption(0), "Moves");
    EXPECT_EQ(s->tbpCmdGen->tabsPerRow(), 4);
    EXPECT_TRUE(s->fra3DSysEnable->isVisible());
    EXPECT_FALSE(s->pbtTerminal->isVisible());
    grab("cmdgen_jogstep_sercos");

    ASSERT_TRUE(controller->execute("A1.enable=1").empty());
    transcript->clear();
    s->txtJog->setText("250");
    s->txtJTime->setText("500");
    s->pbtJogPlus->click();
    // The jog reaches the controller whole, time included.
    auto l = transcript->lines();
    EXPECT_LT(indexOf(l, "JOG 250 TimeJog=500"), l.size());

    // A disabled axis: the question, then the axis enable, then the parameters and the start.
    ASSERT_TRUE(controller->execute("A1.enable=0").empty());
    script->answer(dlg::Result::Yes);
    transcript->clear();
    s->pbtStep->click();
    l = transcript->lines();
    const size_t enable = indexOf(l, "A1.enable=1");
    const size_t v1 = indexOf(l, "IDN=32948"), t1 = indexOf(l, "IDN=32949"), v2 = indexOf(l, "IDN=32950"),
                 t2 = indexOf(l, "IDN=32951"), go = indexOf(l, "idn=32952 value=3");
    EXPECT_LT(enable, v1);
    EXPECT_LT(v1, t1);
    EXPECT_LT(t1, v2);
    EXPECT_LT(v2, t2);
    EXPECT_LT(t2, go);
    EXPECT_LT(go, l.size());
    EXPECT_EQ(frmCmdGen::mStepActive, 1);
    ASSERT_GE(boxes().size(), 1u);
    EXPECT_EQ(boxes()[0].title, "Enable the Drive?");

    // Closing asks whether to stop the step on this axis.
    script->answer(dlg::Result::No);
    s->pbtExit->click();
    EXPECT_EQ(boxes().back().title, "Cancel Step?");
    EXPECT_EQ(frmCmdGen::mStepActive, 1);
}

TEST_F(CmdGenCardTest, SercosStepWithADisabledAxisAndNoSendsNothing) {
    start(false);
    open(3);
    ASSERT_TRUE(controller->execute("A1.enable=0").empty());
    script->answer(dlg::Result::No);
    transcript->clear();
    s->pbtStep->click();
    for (const auto& line : transcript->lines()) EXPECT_EQ(line.find("IDN"), std::string::npos) << line;
    EXPECT_EQ(frmCmdGen::mStepActive, 0);
    s->pbtExit->click();
}

TEST_F(CmdGenCardTest, VlscAxisPagesInputsAndPoll) {
    start(true);
    open(0);
    EXPECT_EQ(shownPages(*s->tbpCmdGen), (std::vector<int>{0, 2, 5}));
    EXPECT_TRUE(s->fra3DSysMotion->isVisible());
    EXPECT_TRUE(s->imgIssettled[0]->isVisible());
    EXPECT_FALSE(s->fra3DPROFMODE->isVisible());
    grab("cmdgen_moves_vlsc");
    transcript->clear();
    s->pollPass();
    const auto l = transcript->lines();
    for (const char* q : {"?system.motion", "?ISSETTLED", "?NOT(ISMOVING)"})
        EXPECT_LT(indexOf(l, q), l.size()) << q;

    ASSERT_TRUE(s->tbpCmdGen->selectPage(2));
    ASSERT_EQ(s->cboINMODE[1]->listCount(), 4);
    EXPECT_EQ(s->cboINMODE[1]->itemData32(2), 16);
    transcript->clear();
    s->cboINMODE[0]->setListIndex(2);  // IN1 starts on its second entry
    EXPECT_LT(indexOf(transcript->lines(), "IN1MODE= 16"), transcript->lines().size());
    EXPECT_FALSE(s->optHOMETYPE(3).isEnabled());
    EXPECT_EQ(s->txtHOMESPD->toolTip(), "HOMEVELOCITY");
    grab("cmdgen_homing_vlsc");

    transcript->clear();
    const int motion = s->optSysMotion(1).isChecked() ? 0 : 1;
    s->optSysMotion(motion).click();
    EXPECT_TRUE(sent("system.motion=" + std::to_string(motion)));
    s->txtMAPosition->setText("-20");
    s->txtMAVelocity->setText("300");
    ASSERT_TRUE(s->tbpCmdGen->selectPage(0));
    s->pbtMA->click();
    EXPECT_LT(indexOf(transcript->lines(), "MOVE -20 VCRUISE=300 ABS=1"), transcript->lines().size());
    s->pbtExit->click();
}

// Every box of a move and of the move table reads its text as every typed box does: a number
// in any form it takes (blanks around it, an exponent, -0) goes out as its value, written as a
// plain decimal; a text that is no number brings the box and sends nothing. Moves are sent
// with their buttons, the table's cells with Enter, each typed with key events.
TEST_F(CmdGenCardTest, MoveBoxesSendAnyNumberAsItsValueAndRefuseTheRest) {
    start(false);
    ASSERT_TRUE(controller->execute("A1.enable=1").empty());
    open(0);
    const struct {
        const char* typed;
        const char* sent;  // nullptr: refused
    } inputs[] = {{" 5 ", "5"}, {"1e3", "1000"}, {"-0", "0"}, {"3x0", nullptr}, {"", nullptr}};
    struct Box {
        QLineEdit* box;
        std::string field;
        std::function<void()> take;                              // the button, or Enter
        std::function<std::string(const std::string&)> command;  // the line sent with a value
        std::string word;                                        // in every line that sends it
    };
    // How the controller's transcript shows a command passed to the drive.
    const std::string kDrive = "DriveCommand Axis=A1 Command=";
    auto button = [](QAbstractButton* b) { return [b] { QTest::mouseClick(b, Qt::LeftButton); }; };
    auto enterKey = [](QLineEdit* b) { return [b] { QTest::keyClick(b, Qt::Key_Return); }; };
    std::vector<Box> moves = {
        {s->txtMIDistance, "Incremental Move Distance", button(s->pbtMI),
         [&](const std::string& v) { return kDrive + "MOVE " + v + " VCRUISE=500 ABS=0"; }, "MOVE"},
        {s->txtMIVelocity, "Incremental Move Velocity", button(s->pbtMI),
         [&](const std::string& v) { return kDrive + "MOVE 655350 VCRUISE=" + v + " ABS=0"; }, "MOVE"},
        {s->txtMAPosition, "Absolute Move Target Position", button(s->pbtMA),
         [&](const std::string& v) { return kDrive + "MOVE " + v + " VCRUISE=500 ABS=1"; }, "MOVE"},
        {s->txtMAVelocity, "Absolute Move Velocity", button(s->pbtMA),
         [&](const std::string& v) { return kDrive + "MOVE 0 VCRUISE=" + v + " ABS=1"; }, "MOVE"},
    };
    ASSERT_EQ(s->txtMIVelocity->text(), "500");
    ASSERT_EQ(s->txtMAVelocity->text(), "500");
    std::vector<Box> table;
    for (int i = 0; i < 16; ++i) {
        for (bool distance : {true, false}) {
            kit::ParameterBox* box = distance ? s->txtMIDIST[i] : s->txtMISPEED[i];
            const std::string name = distance ? "MIDIST" : "MISPEED";
            table.push_back({box, "Move #" + std::to_string(i) + (distance ? " Distance" : " Velocity"),
                             enterKey(box), [&kDrive, name, i](const std::string& v) {
                                 return i <= 3 ? "WriteDriveVariable Axis=A1 Name=" + name + std::to_string(i) +
                                                     " Value=" + v
                                               : kDrive + name + "X " + std::to_string(i) + " " + v;
                             },
                             name});
        }
    }
    auto tryBoxes = [&](const std::vector<Box>& list) {
        for (const auto& b : list) {
            const QString before = b.box->text();
            for (const auto& in : inputs) {
                SCOPED_TRACE(b.field + " \"" + in.typed + "\"");
                script->reset();
                testkit::typeOver(b.box, QString::fromLatin1(in.typed));
                ASSERT_EQ(b.box->text(), QString::fromLatin1(in.typed));
                transcript->clear();
                b.take();
                if (in.sent) {
                    // The drive may refuse the value (a speed of 0): that is its own box.
                    for (const auto& box : boxes()) EXPECT_EQ(box.text.find("must be a number"), std::string::npos);
                    EXPECT_TRUE(sent(b.command(in.sent))) << all();
                } else {
                    EXPECT_FALSE(sentPart(b.word)) << all();
                    ASSERT_EQ(boxes().size(), 1u);
                    EXPECT_EQ(boxes()[0].text, b.field + " must be a number.");
                    EXPECT_EQ(boxes()[0].title, s->windowTitle().toStdString());
                    EXPECT_EQ(b.box->selectedText(), QString::fromLatin1(in.typed));
                }
            }
            testkit::typeOver(b.box, before);
        }
    };
    tryBoxes(moves);
    ASSERT_TRUE(s->tbpCmdGen->selectPage(1));
    tryBoxes(table);
    s->pbtExit->click();
}

} // namespace
} // namespace tunedeck::configurator::test
