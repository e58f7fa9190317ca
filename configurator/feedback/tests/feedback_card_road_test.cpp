// The feedback screen on a SERCOS drive behind a controller simulated on a card in this
// process, through the real device API library: the feedback parameters as IDNs of the
// drive, and both encoder procedures run by the controller (its transcript compared).
// Before any Qt header: its "slots" keyword would rewrite this header's loops.
#include "testkit/sercos_reset.h"
#include "testkit/card_road_fixture.h"

#include "feedback/frmFeedback.h"

#include "testkit/testkit.h"

#include "comm/globals.h"
#include "comm/td3_routines.h"
#include "comm/vqapi.h"
#include "feedback/feedback_rules.h"
#include "inproc.h"
#include "platform/clock.h"
#include "platform/dialogs.h"
#include "platform/registry.h"
#include "sim/card.h"
#include "sim/controller_commands.h"
#include "vlmc32/device.h"
#include "vqapi/card_library.h"
#include "vqapi/ethernet_client.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>

namespace tunedeck::configurator::test {
namespace {

namespace fs = std::filesystem;
namespace dlg = tunedeck::dialogs;

class FeedbackCardRoad : public testkit::CardRoadFixture {
protected:
    FeedbackCardRoad() : CardRoadFixture(false) {}
    struct Feedback : frmFeedback {
        using frmFeedback::frmFeedback;
        using frmFeedback::Form_Activate;
    };
    std::unique_ptr<Feedback> s;

    void SetUp() override {
        CardRoadFixture::SetUp();
        registry.setFallback([](QWidget*, const QString&, int16_t) {});
        startAxis({.axes = 4});
        g.gMfbdirTable = ::tunedeck::feedback::kMfbdirTable;
        g.gControllerType = kSercosDrive;
        knownDrive();
    }
    void TearDown() override {
        s.reset();
        CardRoadFixture::TearDown();
    }
    void open(int16_t page) {
        s = std::make_unique<Feedback>(ctx);
        testkit::showAsOpened(*s, page);
    }
};

TEST_F(FeedbackCardRoad, FeedbackParametersAreTheDrivesOwn) {
    g.gFeedbackType = 0;
    ASSERT_EQ(drive().set("ZERO", "1"), "");
    ASSERT_EQ(drive().set("IZERO", "70"), "");
    ASSERT_EQ(drive().set("PFBOFF", "-25"), "");
    ASSERT_EQ(drive().set("MFBDIR", "5"), "");
    open(0);
    // The load's "Zero Off" reaches the drive as IDN 32825.
    EXPECT_EQ(drive().number("ZERO"), 0);
    EXPECT_EQ(s->txtIZERO->text(), "70");
    EXPECT_EQ(s->txtPFBOFF->text(), "-25");
    s->txtIZERO->setText("90");
    s->txtIZERO->pressEnter();
    EXPECT_EQ(drive().number("IZERO"), 90);
    ASSERT_TRUE(s->tbpFeedback->selectPage(frmFeedback::kMfbdir));
    EXPECT_EQ(s->txtMfbdir->text(), "5");
    s->optMfbdir(5).click();  // HALL Invert as well: 1
    s->cmdSetmfbdir->click();
    EXPECT_EQ(drive().number("MFBDIR"), 1);
    s->pbtExit->click();
}

TEST_F(FeedbackCardRoad, EncoderProceduresRunOnTheController) {
    g.gFeedbackType = 1;
    open(1);
    struct Case {
        const char* name;
        sim::ProcedureScript script;
        int16_t noComp;
        const char* box;
    };
    const Case cases[] = {
        {"done", {2, sim::ProcedureEnd::Done, false}, 0, nullptr},
        {"fails", {2, sim::ProcedureEnd::Error, false}, 4, "Sercos procedure error."},
        {"refused", {1, sim::ProcedureEnd::Done, true}, 4,
         "TUNEDECK was unable to successfully execute a Sercos procedure."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        controller->scriptProcedure(32828, c.script);
        transcript->clear();
        script->reset();
        int16_t noComp = 99;
        s->ExecuteSercosEncStart(32828, "ENCSTART", noComp, 1);
        EXPECT_EQ(noComp, c.noComp);
        EXPECT_TRUE(sent("writeidnvalue drive=1 idn=32828 value=3"));
        EXPECT_TRUE(sent("writeidnvalue drive=1 idn=32828 value=0"));
        if (c.box) {
            ASSERT_EQ(boxes().size(), 1u);
            EXPECT_EQ(boxes()[0].text.rfind(c.box, 0), 0u) << boxes()[0].text;
        } else {
            EXPECT_TRUE(boxes().empty());
        }
    }
    // The marker search: the prompt, then done.
    controller->scriptProcedure(32830, {1, sim::ProcedureEnd::Done, false});
    transcript->clear();
    script->reset();
    int16_t noComp = 99;
    s->ExecuteEncInitProcedure(32830, "ENCINIT", noComp, 1);
    EXPECT_EQ(noComp, 0);
    ASSERT_EQ(boxes().size(), 1u);
    EXPECT_EQ(boxes()[0].title, "Turn Motor Shaft by Hand");
    EXPECT_TRUE(sent("writeidnvalue drive=1 idn=32830 value=0"));
    EXPECT_EQ(drive().number("ENCINITST"), 2);
    s->pbtExit->click();
}

// A new encoder type on a SERCOS drive is its IDN, then the configuration: around the reset
// procedure the three axis properties are read, set to 0 and written back as they were read.
TEST_F(FeedbackCardRoad, EncoderTypeConfigurationKeepsTheThreeAxisProperties) {
    g.gFeedbackType = 1;
    open(1);
    ASSERT_EQ(s->tbpEnc->activePage(), frmFeedback::kEncType);
    // A type the drive does not have yet.
    int type = 0;
    while (type <= 10 && (!s->optEncType(type).isEnabled() || s->optEncType(type).value())) ++type;
    ASSERT_LE(type, 10);
    for (const char* c : {"A1.driveon=1", "A1.driveenable=0", "A1.haltrestart=1"}) controller->execute(c);
    transcript->clear();
    s->optEncType(type).click();
    const auto lines = transcript->lines();
    const auto phase = std::find(lines.begin(), lines.end(), "?sercos.phase");
    ASSERT_NE(phase, lines.begin());
    EXPECT_EQ(*(phase - 1), "WriteIDNValue Drive=1 IDN=32805 Value=" + std::to_string(type));
    testkit::expectResetKeepsAxisProperties(lines, "1", "0", "1");
    EXPECT_EQ(controller->axisProperty("A1", "driveenable"), "0");
    s->pbtExit->click();
}

} // namespace
} // namespace tunedeck::configurator::test
