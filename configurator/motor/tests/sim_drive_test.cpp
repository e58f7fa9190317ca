// Motor writes and the configuration recovery on the simulated serial drive, identified as
// the program identifies it: the commands the drive ran and the values it keeps.
#include "comm_fixture.h"
#include "motor/motor_writes.h"
#include "motor_test_util.h"
#include "platform/vbrt.h"

namespace tunedeck::configurator::motor::test {
namespace {

using configurator::test::SimDriveTest;

class MotorSimDriveTest : public SimDriveTest {
protected:
    MotorScreenLink screen;
    std::vector<std::string> warnings;
    void startDrive(int family, const std::string& firmware) {
        sim::DriveConfig cfg;
        cfg.family = family;
        cfg.firmware = firmware;
        start(cfg);
        TD3Routines::IdentifyDrive();
        ASSERT_EQ(g.gDriveFamily, family);
        drive->clearTranscript();
        screen.showEditWarning = [this](const std::string& w) { warnings.push_back(w); };
    }
    static DatabasePage Database(const std::string& name) {
        DatabasePage d;
        d.cells = {"Rotary zero 1", name, "4.5", "1.5", "3000", "30", "50", "0.000196", "2.5", "8", "40", "70",
                   "100", "23", "10", "25", "15"};
        return d;
    }
};

TEST_F(MotorSimDriveTest, FamilyOneDatabaseMotor) {
    startDrive(1, "3.5.0");
    SendDatabaseMotor(Database("K12Z4"), screen);
    EXPECT_EQ(commands(), (std::vector<std::string>{"MOTOR= 124", "MIPEAK=45", "MICONT=15", "MSPEED=3000", "MKT=496",
                                                    "MLMIN=250", "MPOLES=8", "MLGAINP=4", "MLGAINC=7", "MTANGLP=23",
                                                    "MTANGLC=10", "MVANGLF=25", "MVANGLH=15", "MBEMFCOMP=50"}));
    EXPECT_EQ(screen.mCommErr, 0);
    EXPECT_TRUE(shown().empty());
    EXPECT_EQ(warnings.size(), 1u);
    EXPECT_EQ(model().number("MOTOR"), 124);
    EXPECT_EQ(model().number("MKT"), 496);
    EXPECT_EQ(model().number("MBEMFCOMP"), 50);
}

TEST_F(MotorSimDriveTest, RecoveryStageOne) {
    startDrive(3, "3.5.0");
    int16_t err = 0;
    double vmax = *model().number("VMAX");
    FixConfigFailure(err);
    auto c = commands();
    ASSERT_GE(c.size(), 11u);
    EXPECT_EQ(std::vector<std::string>(c.begin() + 7, c.end()),
              (std::vector<std::string>{"VLIM=" + vbrt::Str(vmax), "VOSPD=" + vbrt::Str(vmax * 1.2),
                                        "VSCALE=" + vbrt::Str(vmax), "CONFIG"}));
    EXPECT_EQ(model().number("VLIM"), vmax);
    auto s = shown();
    ASSERT_EQ(s.size(), 1u);
    EXPECT_EQ(s[0].text.rfind("The drive has been successfully configured.", 0), 0u);
}

} // namespace
} // namespace tunedeck::configurator::motor::test
