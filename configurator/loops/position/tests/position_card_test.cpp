// The position loop and limits screen on a SERCOS drive behind a controller and on a VLSC
// axis: the real device API library with the controllers' command set on a simulated card in
// the test's own process. What the controller received is compared.
// Before any Qt header: the shared section's names include Qt's "slots" keyword.
#include "testkit/card_road_fixture.h"

#include "loops/frmPosition.h"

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

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace tunedeck::configurator::test {
namespace {

namespace dlg = tunedeck::dialogs;

class PositionCardTest : public testkit::CardRoadFixture {
protected:
    struct Position : frmPosition {
        using frmPosition::frmPosition;
        using frmPosition::Form_Activate;
    };
    std::unique_ptr<Position> s;

    void TearDown() override {
        s.reset();
        CardRoadFixture::TearDown();
    }
    void start(bool vlsc) {
        startAxis({.vlsc = vlsc, .named = false, .presets = {{"DIR", "1"}, {"PLIM", "1"}, {"DECSTOP", "3000"}}});
        knownDrive();
    }
    void open(int16_t page) {
        s = std::make_unique<Position>(ctx);
        testkit::showAsOpened(*s, page);
    }
    void grab(const std::string& name) { testkit::grab(*s, name); }
};


TEST_F(PositionCardTest, SercosDriveKeepsDirectionAndLimitsInThePolarityBits) {
    start(false);
    open(0);
    EXPECT_TRUE(sent("?IDNValue(1,55,7)"));
    EXPECT_TRUE(s->optDIR(1).isChecked());   // 17: bits 0 and 4
    EXPECT_TRUE(s->optPLIM(1).isChecked());
    EXPECT_EQ(s->txtDECSTOP2->text(), "3000");  // the layer's unit factor undone
    EXPECT_TRUE(s->fra3DSysEnable->isVisible());
    EXPECT_TRUE(s->fra3DMCPosLimits->isVisible());
    EXPECT_FALSE(s->pbtTerminal->isVisible());
    EXPECT_FALSE(s->optPLIM(2).isVisible());
    EXPECT_FALSE(s->optPLIM(3).isVisible());
    EXPECT_FALSE(s->lblPEMAXNote->isVisible());
    grab("position_limits_sercos");

    transcript->clear();
    s->optDIR(0).click();
    EXPECT_TRUE(sent("WriteIDNValue Drive=1 IDN=55 Value=16"));
    s->optPLIM(0).click();
    EXPECT_TRUE(sent("WriteIDNValue Drive=1 IDN=55 Value=0"));
    EXPECT_EQ(drive().get("DIR").value_or("").substr(0, 1), "0");
    EXPECT_EQ(drive().number("PLIM"), 0);
    EXPECT_TRUE(boxes().empty());

    transcript->clear();
    s->optSysEnable(1).click();
    EXPECT_TRUE(sent("system.enable=1"));
    s->pbtStop->click();
    EXPECT_EQ(g.gSystemEnable, 0);
    s->pbtExit->click();
}

// Mended: a polarity click whose read of IDN 55 fails says so and shows the option as it was.
TEST_F(PositionCardTest, SercosPolarityClickWithoutAReadableParameterIsUndone) {
    start(false);
    open(0);
    ASSERT_TRUE(s->optDIR(1).isChecked());
    // From now on the drive answers every read of its polarity parameter with an error.
    auto real = sim::card::controllerResponder(controller);
    road.provider->card(0).sim.setResponder([real](const std::string& c) {
        if (c.find("IDNValue(1,55,") == std::string::npos) return real(c);
        sim::card::Reply r;
        r.texts = {{'E', "Error 106: Unknown IDN"}};
        return r;
    });
    s->optDIR(0).click();
    EXPECT_TRUE(s->optDIR(1).isChecked());
    ASSERT_EQ(boxes().size(), 1u);
    EXPECT_NE(boxes()[0].text.find("travel direction"), std::string::npos);
    s->optPLIM(0).click();
    EXPECT_TRUE(s->optPLIM(1).isChecked());
    EXPECT_EQ(boxes().size(), 2u);
    road.answerWith(controller);
    s->pbtExit->click();
}

TEST_F(PositionCardTest, VlscAxisLimitEnablesDefaultsAndDirection) {
    start(true);
    ASSERT_TRUE(controller->execute("A1.pminen=1").empty());
    ASSERT_EQ(drive().preset("DIRECTION", "-1"), "");
    open(0);
    EXPECT_TRUE(s->chkAxisPositionMinimumEnable->isVisible());
    EXPECT_EQ(s->chkAxisPositionMinimumEnable->value(), 1);
    EXPECT_EQ(s->chkAxisPositionMaxEnable->value(), 0);
    EXPECT_TRUE(s->optDIR(0).isChecked());
    EXPECT_EQ(s->optDIR(0).toolTip(), "Set Direction=-1");
    EXPECT_FALSE(s->fraPLIM->isVisible());
    EXPECT_FALSE(s->fra3DSysEnable->isVisible());
    EXPECT_TRUE(s->pbtTerminal->isVisible());
    grab("position_limits_vlsc");

    transcript->clear();
    s->optDIR(1).click();
    s->chkAxisPositionMaxEnable->click();
    s->pbtAxisPositionMinDefault->click();
    s->pbtAxisPositionMaxDefault->click();
    const auto l = transcript->lines();
    EXPECT_TRUE(sent("DIRECTION=1"));
    EXPECT_TRUE(sent("A1.pmaxen=1"));
    EXPECT_TRUE(sent("PMIN=-1.7976931348623E+308"));
    EXPECT_TRUE(sent("PMAX=1.7976931348623E+308"));
    EXPECT_EQ(controller->axisProperty("A1", "pmaxen"), "1");
    EXPECT_EQ(drive().number("DIRECTION"), 1);
    s->pbtExit->click();
}

} // namespace
} // namespace tunedeck::configurator::test
