// The drive configuration and operation-mode screens over the real device API library on the
// card road: a simulated card in this process answers with the controllers' command set, its
// SERCOS drive reached through the product-table libraries, or a VLSC axis.

// Before any Qt header: the shared section names a parameter "slots".
#include "testkit/sercos_reset.h"
#include "testkit/card_road_fixture.h"

#include "motor/drive/frmDriveCfg.h"
#include "motor/drive/frmOpmodeCfg.h"

#include "testkit/testkit.h"

#include "comm/globals.h"
#include "comm/td3_routines.h"
#include "comm/vqapi.h"
#include "inproc.h"
#include "platform/clock.h"
#include "platform/registry.h"
#include "sim/card.h"
#include "sim/controller_commands.h"
#include "vlmc32/device.h"
#include "vqapi/card_library.h"
#include "vqapi/ethernet_client.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace tunedeck::configurator::test {
namespace {

struct DriveCfg : frmDriveCfg {
    using frmDriveCfg::frmDriveCfg;
    using frmDriveCfg::Form_Activate;
};

class DriveCardRoad : public testkit::CardRoadFixture {
protected:
    void SetUp() override {
        CardRoadFixture::SetUp();
        script->onScriptError([](const std::string& e) { ADD_FAILURE() << e; });
    }
    void start(bool vlsc) { startAxis({.vlsc = vlsc, .axes = 4}); }
    std::vector<std::string> listLines(const frmDriveCfg& s) const {
        std::vector<std::string> out;
        for (int i = 0; i < s.lstDrive->listCount(); ++i) out.push_back(s.lstDrive->list(i).toStdString());
        return out;
    }
};

TEST_F(DriveCardRoad, SercosDriveShowsItsVersionsSwitchesAndTakesANewVoltage) {
    start(false);
    ASSERT_EQ(g.gControllerType, kSercosDrive);
    DriveCfg s(ctx);
    s.load();
    s.show();
    const auto l = listLines(s);
    ASSERT_EQ(l.size(), 10u);
    EXPECT_EQ(l[5], " Amplifier Firmware Version Number:  " + controller->drive("A1")->config().firmware);
    EXPECT_EQ(l[9], " Sercos Firmware Version Number:  2.0.0");
    EXPECT_TRUE(s.optvbus(0).value());  // the drive's 325 V
    EXPECT_TRUE(s.shpOn[0]->isVisibleTo(&s));  // drive address 1
    EXPECT_FALSE(s.shpOn[1]->isVisibleTo(&s));
    EXPECT_EQ(s.lblAddr->text(), "1");
    testkit::ScreenFixture::script->answer(dialogs::Result::No);  // no save
    // Axis properties unlike their defaults, to see the configuration put them back.
    for (const char* c : {"A1.driveon=1", "A1.driveenable=0", "A1.haltrestart=1"}) controller->execute(c);
    const size_t before = transcript->count();
    s.optvbus(4).setValue(true);
    s.pbtVBUS->click();
    EXPECT_EQ(controller->drive("A1")->number("VBUS"), 540);
    EXPECT_TRUE(transcript->contains("WriteDriveVariable Axis=A1 Name=VBUS Value=540"));
    // The new voltage takes effect by the configuration: around the reset procedure the
    // three axis properties are read, set to 0 and written back as they were read.
    const auto lines = transcript->since(before);
    testkit::expectResetKeepsAxisProperties(lines, "1", "0", "1");
    s.unload();
}

TEST_F(DriveCardRoad, VlscAxisShowsItsSerialNumberAndSwitchesAndChangesMode) {
    start(true);
    ASSERT_EQ(g.gControllerType, kVlscAxis);
    {
        DriveCfg s(ctx);
        s.load();
        s.show();
        const auto l = listLines(s);
        ASSERT_EQ(l.size(), 9u);
        // Both versions come from the controller's one reply: its own and its drive's.
        EXPECT_EQ(l[5], " Amplifier Firmware Version Number:   " + controller->drive("A1")->config().firmware);
        EXPECT_EQ(l[7], " Controller:  Vantorq VELTRA SC");
        EXPECT_EQ(l[8], " VELTRA SC Firmware Version Number:  3.20");
        EXPECT_FALSE(s.lblSERIALNO->text().isEmpty());
        EXPECT_EQ(s.lblAddr->text(), "1");
        EXPECT_TRUE(s.shpOn[0]->isVisibleTo(&s));
        s.unload();
    }
    frmOpmodeCfg o(ctx);
    o.load();
    o.show();
    EXPECT_EQ(o.cboOpmode->currentText(), "Digital Velocity");
    script->answer(dialogs::Result::Yes);
    ASSERT_TRUE(o.cboOpmode->selectByText("Digital Position"));
    EXPECT_EQ(controller->drive("A1")->number("OPMODE"), 8);
    EXPECT_EQ(o.cboOpmode->currentText(), "Digital Position");
    o.unload();
}

} // namespace
} // namespace tunedeck::configurator::test
