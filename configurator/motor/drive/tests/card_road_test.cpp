// The drive configuration and operation-mode screens over the real device API library on the
// card road: a simulated card in this process answers with the controllers' command set, its
// SERCOS drive reached through the product-table libraries, or a VLSC axis.

// Before any Qt header: the shared section names a parameter "slots".
#include "testkit/card_road.h"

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

class DriveCardRoad : public testkit::ScreenFixture {
protected:
    clock::VirtualClock vclock{true, std::chrono::milliseconds(400)};
    clock::ScopedClock scopedClock{vclock};
    VqApi api = testkit::realVqApi();
    ScopedVqApi scopedApi{api};
    testkit::CardRoad road;
    std::shared_ptr<sim::Transcript> transcript = std::make_shared<sim::Transcript>();
    std::shared_ptr<sim::ControllerCommands> controller;

    void SetUp() override {
        ScreenFixture::SetUp();
        script->onScriptError([](const std::string& e) { ADD_FAILURE() << e; });
        ASSERT_EQ(road.open(home->path(), "drive-card-road"), 0u);
    }
    void TearDown() override {
        road.close();
        ScreenFixture::TearDown();
    }
    void start(bool vlsc) {
        sim::ControllerSetup setup;
        setup.vlsc = vlsc;
        setup.transcript = transcript;
        controller = std::make_shared<sim::ControllerCommands>(setup);
        road.answerWith(controller);
        const VQHANDLE mc = VQCreateController(VQ_PRODUCT_CONTROLLER, "MC", VQ_COMM_CARD, 1, "");
        ASSERT_NE(mc, 0u);
        const VQHANDLE axis = VQCreateSercosAxis(VQ_PRODUCT_SERCOS_DRIVE, "A1", mc);
        ASSERT_NE(axis, 0u);
        g.gCurrentDevice = axis;
        g.gCurrentAxisName = "A1";
        g.gCommMode = kOnLine;
        TD3Routines::IdentifyDrive();
        transcript->clear();
    }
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
    s.optvbus(4).setValue(true);
    s.pbtVBUS->click();
    EXPECT_EQ(controller->drive("A1")->number("VBUS"), 540);
    EXPECT_TRUE(transcript->contains("WriteDriveVariable Axis=A1 Name=VBUS Value=540"));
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
        EXPECT_EQ(l[7], " Controller:  Vantorq VELTRA SC");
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
