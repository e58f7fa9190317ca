// Motor writes and the configuration recovery over the real device API library on the card
// road: a simulated card in this process answers with the controllers' command set, its
// SERCOS drive reached through the product-table libraries, or a VLSC axis.
#include "testkit/sercos_reset.h"
#include "testkit/card_road.h"

#include "comm/comm_library.h"
#include "comm/globals.h"
#include "comm/td3_routines.h"
#include "comm/vqapi.h"
#include "motor/motor_send.h"
#include "motor/motor_writes.h"
#include "platform/clock.h"
#include "platform/dialogs.h"
#include "sim/controller_commands.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace tunedeck::configurator::motor::test {
namespace {

namespace fs = std::filesystem;
namespace dlg = tunedeck::dialogs;

class MotorCardRoad : public ::testing::Test {
protected:
    clock::VirtualClock vclock{true, std::chrono::milliseconds(400)};
    clock::ScopedClock scopedClock{vclock};
    fs::path home;
    std::shared_ptr<dlg::ScriptedProvider> boxes = std::make_shared<dlg::ScriptedProvider>();
    dlg::ScopedProvider scopedBoxes{boxes};
    VqApi api = testkit::realVqApi();
    ScopedVqApi scopedApi{api};
    testkit::CardRoad road;
    std::shared_ptr<sim::Transcript> transcript = std::make_shared<sim::Transcript>();
    std::shared_ptr<sim::ControllerCommands> controller;
    VQHANDLE mc = 0, axis = 0;
    Globals& g = globals();
    MotorScreenLink screen;
    std::vector<std::string> mainLabels;

    void start(bool vlsc = false) {
        sim::ControllerSetup setup;
        setup.vlsc = vlsc;
        setup.transcript = transcript;
        controller = std::make_shared<sim::ControllerCommands>(setup);
        road.answerWith(controller);
        mc = VQCreateController(VQ_PRODUCT_CONTROLLER, "MC", VQ_COMM_CARD, 1, "");
        ASSERT_NE(mc, 0u);
        axis = VQCreateSercosAxis(VQ_PRODUCT_SERCOS_DRIVE, "A1", mc);
        ASSERT_NE(axis, 0u);
        g.gCurrentDevice = axis;
        g.gCommMode = kOnLine;
        TD3Routines::IdentifyDrive();
        TD3Routines::ReadCurrentRatings();
        transcript->clear();
    }

    void SetUp() override {
        char tmpl[] = "/tmp/motor-card-road-XXXXXX";
        home = mkdtemp(tmpl);
        setenv("TUNEDECK_HOME", home.c_str(), 1);
        ASSERT_EQ(road.open(home, "motor-card-road"), 0u);
        resetGlobals();
        boxes->onScriptError([](const std::string& e) { ADD_FAILURE() << e; });
        hooks().setMainMotorLabel = [this](const std::string& n) { mainLabels.push_back(n); };
    }
    void TearDown() override {
        hooks() = {};
        resetGlobals();
        road.close();
        std::error_code ec;
        fs::remove_all(home, ec);
    }
    std::vector<dlg::MessageBoxRequest> shown() const { return boxes->requestsOf<dlg::MessageBoxRequest>(); }
    sim::DriveModel& drive() { return *controller->drive("A1"); }
    static UserPage User(const std::string& name) {
        UserPage u;
        u.cells = {name, "4.5", "1.5", "3000", "30", "50", "0.000196", "2.5", "8", "40", "70", "100", "23", "10",
                   "25", "15"};
        return u;
    }
    void expectMotorOnTheDrive() {
        EXPECT_EQ(drive().number("MIPEAK"), 45);
        EXPECT_EQ(drive().number("MICONT"), 15);
        EXPECT_EQ(drive().number("MSPEED"), 3000);
        EXPECT_EQ(drive().number("MPOLES"), 8);
        EXPECT_EQ(drive().number("MLGAINP"), 4);
        EXPECT_EQ(drive().number("MLGAINZ"), 10);
        EXPECT_EQ(drive().number("MVANGLH"), 15);
        EXPECT_EQ(drive().number("MBEMFCOMP"), 50);
    }
};

TEST_F(MotorCardRoad, SercosDriveTakesTheMotor) {
    start();
    ASSERT_EQ(g.gControllerType, kSercosDrive);
    SendUserMotor(User("QX7"), screen);
    EXPECT_EQ(screen.mCommErr, 0);
    EXPECT_TRUE(shown().empty()) << shown()[0].text;
    EXPECT_TRUE(transcript->contains("WriteIDNString Drive=1 IDN=141 String=\"QX7\""));
    expectMotorOnTheDrive();
    EXPECT_EQ(mainLabels, std::vector<std::string>{"QX7"});
    std::string text;
    int16_t err = 0;
    TD3Routines::GetSercosMotorName(err, text);
    // The name as sent, without the quotes that delimited it in the command; the main
    // window's label drops the one quote the read puts in front.
    EXPECT_EQ(text, "\"QX7");
}

TEST_F(MotorCardRoad, VlscAxisTakesTheMotor) {
    start(true);
    ASSERT_EQ(g.gControllerType, kVlscAxis);
    SendUserMotor(User("QX7"), screen);
    EXPECT_EQ(screen.mCommErr, 0);
    EXPECT_TRUE(shown().empty()) << shown()[0].text;
    for (std::string c : {"MIPEAK=45", "MSPEED=3000", "MLGAINP=4", "MBEMFCOMP=50"})
        EXPECT_TRUE(transcript->contains(c)) << c;
    expectMotorOnTheDrive();
}

// The drive's maximum speed is IDN 91's maximum input value; a configuration procedure that
// always fails runs all three stages, the tenths started from the old values each time.
TEST_F(MotorCardRoad, RecoveryOnASercosDrive) {
    start();
    ASSERT_EQ(drive().preset("ACC", "10000"), "");
    controller->scriptProcedure(99, {0, sim::ProcedureEnd::Error, false});
    int16_t err = 0;
    FixConfigFailure(err);
    EXPECT_NE(err, 0);
    auto lines = transcript->lines();
    auto count = [&](const std::string& part) {
        return std::count_if(lines.begin(), lines.end(), [&](auto& l) { return l.find(part) != std::string::npos; });
    };
    EXPECT_TRUE(transcript->contains("?IDNValue(1,91,6)"));
    EXPECT_EQ(count("writeidnvalue drive=1 idn=99 value=3"), 11);
    EXPECT_EQ(count("Name=O1RST Value="), 1);
    EXPECT_EQ(count("Name=ACC Value="), 9);
    EXPECT_EQ(count("Name=DEC Value="), 9);
    auto s = shown();
    ASSERT_EQ(s.size(), 1u);
    EXPECT_EQ(s[0].title, "Drive Configuration Results");
    EXPECT_EQ(s[0].text.rfind("TUNEDECK was not able to successfully configure the drive.", 0), 0u) << s[0].text;
    EXPECT_NE(s[0].text.find("O1 Reset Level (O1RST) was changed from 0 to 8000."), std::string::npos) << s[0].text;
    EXPECT_EQ(drive().number("O1RST"), 8000);
    EXPECT_EQ(drive().number("ACC"), 1000);   // the last tenth of the old value
}

TEST_F(MotorCardRoad, RecoveryOnAVlscAxis) {
    start(true);
    int16_t err = 0;
    FixConfigFailure(err);
    EXPECT_EQ(err, 0);
    auto lines = transcript->lines();
    ASSERT_GE(lines.size(), 10u);
    EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + 10),
              (std::vector<std::string>{"?vmax", "?VLIM", "?VOSPD", "?VSCALE", "?ACC", "?DEC", "?O1RST",
                                        "VLIM= 12000", "VOSPD= 14400", "VSCALE= 12000"}));
    EXPECT_TRUE(transcript->contains("writeidnvalue drive=1 idn=99 value=3"));
    EXPECT_EQ(drive().number("VOSPD"), 14400);
    auto s = shown();
    ASSERT_EQ(s.size(), 1u);
    const std::string cr = "\r";
    EXPECT_EQ(s[0].text, "The drive has been successfully configured." + cr + cr +
                             "While configuring the drive, TUNEDECK changed the values of the following variables:" +
                             cr + cr + "Velocity Limit (VLIM) was changed from 6000 to 12000." + cr +
                             "Velocity Overspeed Limit (VOSPD) was changed from 7200 to 14400." + cr +
                             "Velocity Scale Factor (VSCALE) was changed from 3000 to 12000." + cr + cr +
                             "Make note of these changes.  You can later set these values to anything you desire, "
                             "as long as the values you set are within allowable ranges.");
}

// The whole send of a database motor over the real stack: the motor and its feedback on the
// drive, the Hall mask, the limits from the drive's own maxima, and the configuration.
SendRequest DatabaseSend() {
    SendRequest r;
    r.source = SendSource::Database;
    r.database.cells = {"Rotary zero 1", "QX7", "4.5", "1.5", "3000", "30", "50", "0.000196", "2.5", "8",
                        "40", "70", "100", "23", "10", "25", "15"};
    r.database.fb.encRes = "2048";
    r.database.fb.encOff = "0";
    r.database.fb.resPoles = "4";
    r.database.fb.phase = "0";
    r.database.fb.hall = {1, 0, 1};
    r.familyFile = "ALPHA.QFM";
    return r;
}

TEST_F(MotorCardRoad, DatabaseSendOnASercosDriveAndAVlscAxis) {
    for (bool vlsc : {false, true}) {
        SCOPED_TRACE(vlsc ? "VLSC" : "SERCOS");
        if (vlsc) {
            VQTerminate();
            ASSERT_EQ(VQInitialize(), 0u);
            resetGlobals();
        }
        start(vlsc);
        boxes->reset();
        boxes->answer(dlg::Result::No);  // the save offer
        // Axis properties unlike their defaults, to see the configuration put them back.
        for (const char* c : {"A1.driveon=1", "A1.driveenable=0", "A1.haltrestart=1"}) controller->execute(c);
        auto request = DatabaseSend();
        SendMotorToDrive(request, screen, SendHooks{});
        for (const auto& b : shown()) EXPECT_EQ(b.title, "Motor Config") << b.text;
        expectMotorOnTheDrive();
        EXPECT_EQ(drive().number("MRESPOLES"), 4);
        if (!vlsc) {
            // The Hall mask is a SERCOS parameter; the limits come from IDNs 92 and 91 and the
            // configuration is procedure 99.
            for (std::string c : {"WriteIDNValue Drive=1 IDN=32803 Value=5", "?IDNValue(1,92,6)",
                                  "?IDNValue(1,91,6)", "writeidnvalue drive=1 idn=99 value=3"})
                EXPECT_TRUE(transcript->contains(c)) << c;
            // Around the procedure the three axis properties are read, set to 0 and
            // written back as they were read.
            const auto lines = transcript->lines();
            testkit::expectResetKeepsAxisProperties(lines, "1", "0", "1");
            EXPECT_EQ(controller->axisProperty("A1", "driveenable"), "0");
            continue;
        }
        EXPECT_EQ(drive().number("MHINV"), 5);
        EXPECT_EQ(drive().number("VLIM"), drive().number("VMAX"));
        EXPECT_EQ(drive().number("VOSPD"), static_cast<long>(drive().number("VMAX").value_or(0) * 1.2));
        // min(motor peak, drive peak) x 1000 / drive peak, on both signs
        const double motorPeak = drive().number("MIPEAK").value_or(0), drivePeak = drive().number("DIPEAK").value_or(1);
        const long limit = std::lround(std::min(motorPeak, drivePeak) * 1000 / drivePeak);
        EXPECT_EQ(drive().number("ILIM"), limit);
        EXPECT_EQ(drive().number("ILIMPOS"), limit);
        EXPECT_EQ(drive().number("ILIMNEG"), -limit);
        EXPECT_TRUE(transcript->contains("sys.motion=1"));
    }
}

} // namespace
} // namespace tunedeck::configurator::motor::test
