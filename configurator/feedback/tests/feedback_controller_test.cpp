// The feedback screen on the controller roads: a SERCOS drive and a VLSC axis behind the
// in-process simulated controller (its command strings compared), the encoder procedures
// with their outcomes, the IDN reads and writes and the configuration reset after them.
#include "feedback/frmFeedback.h"

#include "testkit/testkit.h"

#include "comm/globals.h"
#include "comm/vqapi.h"
#include "controller_sim.h"
#include "feedback/feedback_rules.h"
#include "platform/clock.h"
#include "platform/dialogs.h"

#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace tunedeck::configurator::test {
namespace {

namespace dlg = tunedeck::dialogs;
using namespace std::chrono_literals;
using Lines = std::vector<std::string>;

class FeedbackControllerTest : public testkit::ScreenFixture {
protected:
    clock::VirtualClock vclock{true, 400ms};
    clock::ScopedClock scopedClock{vclock};
    ControllerSim controller;
    ScopedVqApi scopedApi{controller.api()};
    struct Feedback : frmFeedback {
        using frmFeedback::frmFeedback;
        using frmFeedback::Form_Activate;
    };
    std::unique_ptr<Feedback> s;

    void SetUp() override {
        ScreenFixture::SetUp();
        controller.clock = &vclock;
        g.gMfbdirTable = ::tunedeck::feedback::kMfbdirTable;
        g.gCurrentDevice = ControllerSim::kAxis;
        g.gCurrentAxisName = "A1";
        g.gCommMode = kOnLine;
        g.gControllerType = kSercosDrive;
        g.gAmplifierType = 2;
        g.gDriveFamily = 3;
        g.gFirmwareVersion = 350;
        g.gFeedbackType = 1;
        registry.setFallback([](QWidget*, const QString&, int16_t) {});
        controller.idns = {{32813, "40"}, {55, "1"}, {32823, "15"}, {33014, "0"}, {32803, "5"},
                           {32812, "5"}, {181, "0"}, {33004, "1"}, {32827, "30"}, {111, "4500"}};
        controller.driveVariables = {{"MENCRES", "1024"}, {"ILSBMODE", "2"}, {"MENCTYPE", "0"},
                                     {"MRESPOLES", "2"}, {"RDRES", "16384"}, {"ENCINITST", "0"}};
    }
    void TearDown() override {
        s.reset();
        ScreenFixture::TearDown();
    }
    void open(int16_t page) {
        s = std::make_unique<Feedback>(ctx);
        testkit::showAsOpened(*s, page);
    }
    bool sent(const std::string& c) const {
        return std::find(controller.commands.begin(), controller.commands.end(), c) != controller.commands.end();
    }
    long count(const std::string& c) const {
        return std::count(controller.commands.begin(), controller.commands.end(), c);
    }
};

TEST_F(FeedbackControllerTest, SercosPagesReadAndWriteIdns) {
    g.gFeedbackType = 0;
    open(0);
    // The load's "Zero Off" is written as IDN 32825.
    EXPECT_TRUE(sent("WriteIDNValue Drive=1 IDN=32825 Value=0"));
    EXPECT_EQ(s->txtIZERO->text(), "40");
    EXPECT_TRUE(s->optILSBMODE(2).value());
    EXPECT_EQ(s->txtPFBOFF->text(), "15");
    EXPECT_TRUE(s->optMotorDIR(0).value());  // IDN 55 = 1: bit 2 clear
    EXPECT_EQ(s->lblRDRESVal->text(), "14");
    EXPECT_FALSE(s->fraResbw->isVisible());
    EXPECT_TRUE(s->fra3DSysEnable->isVisible());
    EXPECT_FALSE(s->pbtTerminal->isVisible());
    // Polarity: bit 2 set, the other bits kept.
    controller.commands.clear();
    s->optMotorDIR(1).click();
    EXPECT_TRUE(sent("WriteIDNValue Drive=1 IDN=55 Value=5"));
    // Poles: written, then the drive reconfigured by the fault reset procedure.
    controller.driveVariables["RDRES"] = "16000";
    s->txtMRESPOLES->setText("4");
    s->txtMRESPOLES->pressEnter();
    EXPECT_EQ(controller.variableWrites.back(), (std::pair<std::string, std::string>{"MRESPOLES", "4"}));
    EXPECT_TRUE(sent("?sercos.phase"));
    EXPECT_TRUE(sent("writeidnvalue drive=1 idn=99 value=3"));
    EXPECT_EQ(s->lblRDRESVal->text(), "N/A");
    // A zeroing current that is no number is not written as 0.
    controller.commands.clear();
    s->txtIZERO->setText("abc");
    s->txtIZERO->markChanged(true);
    s->txtIZERO->pressEnter();
    EXPECT_TRUE(controller.commands.empty());
    EXPECT_TRUE(s->txtIZERO->isChanged());
    EXPECT_FALSE(boxes().empty());
    // The system pair goes to the controller.
    s->optSysEnable(0).click();
    EXPECT_TRUE(sent("system.enable=0"));
    s->pbtExit->click();
}

// The position feedback offset typed on the resolver and the encoder page of a SERCOS drive:
// a text that is no number writes nothing to IDN 32823 (never the number it starts with, nor
// 0); the box says so and keeps the text selected and grey. A number is written rounded.
TEST_F(FeedbackControllerTest, ATypedFeedbackOffsetThatIsNoNumberIsNotWritten) {
    struct Page {
        int16_t feedbackType, page;
        kit::ParameterBox* Feedback::*box;
    };
    for (const Page& p : {Page{0, 0, &Feedback::txtPFBOFF}, Page{1, 1, &Feedback::txtPFBOFFEnc}}) {
        SCOPED_TRACE(p.page);
        g.gFeedbackType = p.feedbackType;
        controller.idns[32823] = "15";
        open(p.page);
        kit::ParameterBox* box = (*s).*p.box;
        ASSERT_TRUE(box->isVisible());
        ASSERT_EQ(box->text(), "15");
        auto typeAndEnter = [&](const std::string& text) {
            testkit::typeOver(box, QString::fromStdString(text));
            QTest::keyClick(box, Qt::Key_Return);
        };
        for (const char* typed : {"3x0", "", "abc", "1,5", "0x10"}) {
            SCOPED_TRACE(typed);
            controller.commands.clear();
            script->reset();
            typeAndEnter(typed);
            for (const std::string& c : controller.commands) EXPECT_EQ(c.find("IDN=32823"), std::string::npos) << c;
            ASSERT_EQ(boxes().size(), 1u);
            EXPECT_EQ(boxes()[0].text, "Position Feedback Offset must be a number.");
            EXPECT_EQ(boxes()[0].title, box->window()->windowTitle().toStdString());
            EXPECT_EQ(boxes()[0].icon, dlg::Icon::Exclamation);
            EXPECT_EQ(box->text().toStdString(), typed);
            EXPECT_EQ(box->selectedText().toStdString(), typed);
            EXPECT_TRUE(box->isChanged());
        }
        EXPECT_EQ(controller.idns[32823], "15");
        controller.commands.clear();
        script->reset();
        typeAndEnter(" -25.5 ");
        EXPECT_TRUE(sent("WriteIDNValue Drive=1 IDN=32823 Value=-26"));
        EXPECT_TRUE(boxes().empty());
        EXPECT_FALSE(box->isChanged());
        s->pbtExit->click();
        s.reset();
    }
}

// A SERCOS drive whose IDN replies are garbage: each read counts as failed, as the pages show
// a failed read (the offset box "N/A" and disabled, the polarity of a failed read, the zeroing
// current box as designed, the Hall pairs unchosen, the absolute-mode frame hidden), and the
// polarity click writes nothing made from such a reply.
TEST_F(FeedbackControllerTest, GarbledIdnRepliesAreFailedReads) {
    for (const char* garbage : {"abc", "99999999999999999999", "12abc"}) {
        SCOPED_TRACE(garbage);
        for (int idn : {55, 32803, 32813, 32823, 33014}) controller.idns[idn] = garbage;
        g.gFeedbackType = 0;
        open(0);
        EXPECT_EQ(s->txtPFBOFF->text(), "N/A");
        EXPECT_FALSE(s->txtPFBOFF->isEnabled());
        EXPECT_NE(s->txtIZERO->text(), garbage);
        EXPECT_TRUE(s->optMotorDIR(0).value());  // a failed read gives 0
        controller.commands.clear();
        s->optMotorDIR(1).click();
        for (const std::string& c : controller.commands) EXPECT_EQ(c.find("IDN=55 "), std::string::npos) << c;
        s->pbtExit->click();
        s.reset();

        g.gFeedbackType = 1;
        open(1);
        EXPECT_TRUE(s->fraAbsPosMod->isHidden());
        EXPECT_TRUE(s->optMotorDIR(2).value());
        ASSERT_TRUE(s->tbpEnc->selectPage(1));
        for (auto* pair : {&s->optHallA, &s->optHallB, &s->optHallC})
            EXPECT_FALSE((*pair)(0).value() || (*pair)(1).value());
        s->pbtExit->click();
        s.reset();
    }
}

TEST_F(FeedbackControllerTest, SercosEncoderPageAndHalls) {
    controller.driveVariables["MENCRES"] = "2048";
    open(1);
    // One unit: the box shows what the layer reads (lines), and an unchanged Enter writes the
    // drive's value back unchanged.
    EXPECT_EQ(s->txtMENCRES->text(), "512");
    controller.variableWrites.clear();
    s->txtMENCRES->pressEnter();
    ASSERT_FALSE(controller.variableWrites.empty());
    EXPECT_EQ(controller.variableWrites.front().first, "MENCRES");
    EXPECT_EQ(controller.variableWrites.front().second, "2048");
    EXPECT_TRUE(s->optAbsPosMod(0).value());
    EXPECT_TRUE(s->fraSERCOSMtrDir[1]->isVisible());
    EXPECT_TRUE(s->optMotorDIR(2).value());
    ASSERT_TRUE(s->tbpEnc->selectPage(1));
    // IDN 32803 = 5: A and C inverted.
    EXPECT_TRUE(s->optHallA(1).value());
    EXPECT_TRUE(s->optHallB(0).value());
    EXPECT_TRUE(s->optHallC(1).value());
    controller.commands.clear();
    s->optHallB(1).click();
    EXPECT_TRUE(sent("WriteIDNValue Drive=1 IDN=32803 Value=7"));
    EXPECT_TRUE(sent("writeidnvalue drive=1 idn=99 value=3"));
    // Halls live: bits 4, 2, 1 of the reply.
    controller.driveVariables["HALLS"] = "5";
    s->pollPass();
    EXPECT_EQ(s->lblHalls->text(), "1 0 1");
    s->pbtExit->click();
}

TEST_F(FeedbackControllerTest, EncoderStartProcedureOutcomes) {
    open(1);
    struct Case {
        const char* name;
        std::string idn181;
        ControllerSim::Procedure proc;
        std::string stateReply;
        bool refuseStart;
        int16_t noComp;
        const char* firstLine;  // nullptr: no box
        bool enabled;
    };
    const Case cases[] = {
        {"completes", "0", {2, false}, "", false, 0, nullptr, true},
        {"busy past a second", "0", {-1, false}, "", false, 4, "Sercos procedure error.", true},
        {"error bit while busy", "0", {1, true}, "", false, 4, "Sercos procedure error.", true},
        {"error bit, not busy", "0", {0, false}, "8", false, 4, "Sercos procedure error.", true},
        {"IDN 181 stays set", "32", {0, false}, "", false, 0, nullptr, true},
        {"start refused", "0", {0, false}, "", true, 4,
         "TUNEDECK was unable to successfully execute a Sercos procedure.", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        controller.commands.clear();
        controller.refused.clear();
        controller.idns[181] = c.idn181;
        controller.procedures[32828] = c.proc;
        controller.stateReply = c.stateReply;
        if (c.refuseStart) controller.refused["writeidnvalue drive=1 idn=32828 value=3"] = "Drive busy, Task: 3";
        const size_t before = boxes().size();
        const auto start = vclock.now();
        int16_t noComp = 99;
        s->ExecuteSercosEncStart(32828, "ENCSTART", noComp, 1);
        EXPECT_EQ(noComp, c.noComp);
        EXPECT_EQ(count("writeidnvalue drive=1 idn=32828 value=0"), 1);
        EXPECT_EQ(sent("A1.enable=1"), c.enabled);
        if (c.firstLine) {
            ASSERT_EQ(boxes().size(), before + 1);
            EXPECT_EQ(boxes().back().title, "Sercos Procedure Error");
            EXPECT_EQ(boxes().back().text.rfind(c.firstLine, 0), 0u) << boxes().back().text;
            EXPECT_NE(boxes().back().text.find("\"writeidnvalue drive=1 idn=32828 value=3\""), std::string::npos);
            if (c.refuseStart) EXPECT_NE(boxes().back().text.find("\rDrive busy\r"), std::string::npos);
        } else {
            EXPECT_EQ(boxes().size(), before);
        }
        if (c.idn181 == "32") EXPECT_GE(vclock.now() - start, 2s);
    }
}

TEST_F(FeedbackControllerTest, EncoderInitialisationProcedureAsksEachBusySecond) {
    open(1);
    struct Case {
        const char* name;
        ControllerSim::Procedure proc;
        std::vector<dlg::Result> answers;  // after the first prompt
        int16_t noComp;
        size_t prompts;
    };
    const Case cases[] = {
        {"completes", {0, false}, {}, 0, 1},
        {"busy, OK once, then cancelled", {-1, false}, {dlg::Result::OK, dlg::Result::Cancel}, 5, 3},
        {"busy, then done", {150, false}, {dlg::Result::OK}, 0, 2},
        {"cancelled", {-1, false}, {dlg::Result::Cancel}, 5, 2},
        {"fails", {1, true}, {}, 4, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        controller.commands.clear();
        controller.procedures[32830] = c.proc;
        script->reset();
        // The first prompt has OK alone; the answers are those of the prompts after it.
        for (auto a : c.answers) script->answer(a);
        int16_t noComp = 99;
        s->ExecuteEncInitProcedure(32830, "ENCINIT", noComp, 1);
        EXPECT_EQ(noComp, c.noComp);
        size_t prompts = 0;
        for (const auto& b : boxes())
            if (b.title == "Turn Motor Shaft by Hand") ++prompts;
        EXPECT_EQ(prompts, c.prompts);
        EXPECT_EQ(count("writeidnvalue drive=1 idn=32830 value=0"), 1);
    }
}

TEST_F(FeedbackControllerTest, VlscAxis) {
    g.gControllerType = kVlscAxis;
    g.gFeedbackType = 0;
    controller.values["MHINV"] = "5";
    controller.values["encinitstatus"] = "0";
    open(3);
    // The direction page reads nothing and shows all Normal.
    EXPECT_EQ(s->txtMfbdir->text(), "0");
    for (int i : {0, 2, 4}) EXPECT_TRUE(s->optMfbdir(i).value());
    EXPECT_EQ(s->lblEncInitS->toolTip(), "EncinitStatus");
    ASSERT_TRUE(s->tbpFeedback->selectPage(0));
    EXPECT_TRUE(s->txtZero->toPlainText().endsWith("Not applicable to this Sercos system."));
    EXPECT_FALSE(s->txtPFBOFF->isVisible());
    s->pbtExit->click();

    g.gFeedbackType = 1;
    open(1);
    ASSERT_TRUE(s->tbpEnc->selectPage(1));
    EXPECT_TRUE(s->optHallA(1).value());
    EXPECT_TRUE(s->optHallC(1).value());
    controller.commands.clear();
    s->optHallB(1).click();
    EXPECT_TRUE(sent("MHINV=7"));
    ASSERT_TRUE(s->tbpEnc->selectPage(3));
    s->pollPass();
    EXPECT_TRUE(sent("?encinitstatus"));
    EXPECT_EQ(s->lblEncInitS->text(), "Not running");
    s->pbtExit->click();
}

} // namespace
} // namespace tunedeck::configurator::test
