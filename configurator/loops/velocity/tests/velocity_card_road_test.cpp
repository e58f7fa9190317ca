// The velocity screen over the real device API library on the card road: a simulated card in
// this process answers with the controllers' command set, a SERCOS drive behind it reached
// through the product-table libraries, or a VLSC axis. The controller's transcript is what
// is compared.
// Before any Qt header: its "slots" keyword would clash with the section's names.
#include "testkit/card_road_fixture.h"

#include "loops/frmVelocity.h"

#include "comm/comm_library.h"
#include "comm/globals.h"
#include "comm/td3_routines.h"
#include "comm/vqapi.h"
#include "inproc.h"
#include "platform/clock.h"
#include "platform/dialogs.h"
#include "platform/registry.h"
#include "sim/card.h"
#include "sim/controller_commands.h"
#include "testkit/testkit.h"
#include "vlmc32/device.h"
#include "vqapi/card_library.h"
#include "vqapi/ethernet_client.h"

#include <QLineEdit>
#include <QTest>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace tunedeck::configurator::test {
namespace {

namespace dlg = tunedeck::dialogs;
using R = dlg::Result;

class VelocityCardRoad : public testkit::CardRoadFixture {
protected:
    struct Velocity : frmVelocity {
        using frmVelocity::frmVelocity;
        using frmVelocity::Form_Activate;
    };
    std::unique_ptr<Velocity> s;

    void TearDown() override {
        s.reset();
        CardRoadFixture::TearDown();
    }

    void start(bool vlsc) { startAxis({.vlsc = vlsc, .axes = 4}); }

    void open(int16_t page) {
        s = std::make_unique<Velocity>(ctx);
        testkit::showAsOpened(*s, page);
    }
    void grab(const char* name) { testkit::grab(*s, name); }
    void close() {
        if (s && s->isLoaded()) s->pbtExit->click();
        s.reset();
    }
};

TEST_F(VelocityCardRoad, SercosDriveLimitsModeChangeEnableAndRefresh) {
    start(false);
    ASSERT_EQ(drive().preset("COMPMODE", "0"), "");
    open(0);
    // The system limits of a controller axis take VMAX from IDN 91, element 6.
    EXPECT_TRUE(sent("?IDNValue(1,91,6)")) << all();
    EXPECT_TRUE(s->fra3DSysEnable->isVisible());
    EXPECT_TRUE(s->fra3DMCVelLimits->isVisible());
    EXPECT_FALSE(s->pbtTerminal->isVisible());
    grab("velocity_limits_sercos");

    // The system pair speaks to the controller.
    transcript->clear();
    s->optSysEnable(1).click();
    EXPECT_TRUE(sent("system.enable=1")) << all();

    // A mode change on an enabled controller axis disables it with "en=0".
    int16_t err = 0;
    TD3Routines::SetDriveEnable(1);
    transcript->clear();
    script->answer(R::OK).answer(R::Yes).answer(R::Yes);
    EXPECT_TRUE(s->tbpVelocity->selectPage(4));  // the COMPMODE 3 warning, the question, the disable
    EXPECT_TRUE(sent("A1.en=0")) << all();
    EXPECT_EQ(drive().number("COMPMODE"), 3) << all();
    EXPECT_FALSE(drive().active());

    // Send Design, then the drive's refresh procedure: IDN 32873 started with 3.
    transcript->clear();
    script->answer(R::Yes);
    s->pbtSendDesign->click();
    EXPECT_TRUE(sent("WriteDriveVariable Axis=A1 Name=VR Value=-16511,11131,-2812,0,0,13")) << all();
    EXPECT_TRUE(sent("WriteIDNValue Drive=1 IDN=32873 Value=3")) << all();
    EXPECT_FALSE(sent("REFRESH")) << all();

    transcript->clear();
    s->pbtStop->click();
    // The axis's controller gets "stop" and "proceed" with the axis's name.
    EXPECT_TRUE(sent("stop A1") && sent("proceed A1")) << all();
    close();
}

TEST_F(VelocityCardRoad, VlscAxisOverrideAndBracketedVectors) {
    start(true);
    ASSERT_EQ(drive().preset("COMPMODE", "3"), "");
    open(0);
    EXPECT_TRUE(s->fraVelOverride->isVisible());
    EXPECT_FALSE(s->fra3DSysEnable->isVisible());
    EXPECT_TRUE(sent("?A1.vord")) << all();
    grab("velocity_limits_vlsc");
    transcript->clear();
    s->txtAxisVelocityOverride->setText("80");
    s->txtAxisVelocityOverride->pressEnter();
    EXPECT_TRUE(sent("A1.vord=80")) << all();
    EXPECT_EQ(controller->axisProperty("A1", "vord"), "80");
    // An override typed that is no number is not sent: the box names the field.
    for (const char* typed : {"3x0", ""}) {
        SCOPED_TRACE(typed);
        QLineEdit* box = s->txtAxisVelocityOverride;
        testkit::typeOver(box, QString::fromLatin1(typed));
        transcript->clear();
        const size_t shown = boxes().size();
        QTest::keyClick(box, Qt::Key_Return);
        EXPECT_FALSE(sentPart("vord=")) << all();
        ASSERT_EQ(boxes().size(), shown + 1);
        EXPECT_EQ(boxes().back().text, "Velocity Override must be a number.");
        EXPECT_EQ(box->selectedText().toStdString(), typed);
        EXPECT_EQ(controller->axisProperty("A1", "vord"), "80");
    }

    EXPECT_TRUE(s->tbpVelocity->selectPage(4));
    transcript->clear();
    script->answer(R::Yes);
    s->pbtSendDesign->click();
    EXPECT_TRUE(sent("VR=(-16511,11131,-2812,0,0,13)")) << all();
    EXPECT_TRUE(sent("VFI=(1,0,0,0,0,0,0)")) << all();
    EXPECT_TRUE(sent("REFRESH")) << all();
    EXPECT_EQ(drive().get("VR"), "-16511,11131,-2812,0,0,13");
    close();
}

} // namespace
} // namespace tunedeck::configurator::test
