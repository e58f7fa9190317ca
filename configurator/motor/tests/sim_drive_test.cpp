// Motor writes and the configuration recovery on the simulated serial drive, identified as
// the program identifies it: the commands the drive ran and the values it keeps.
#include "comm_fixture.h"
#include "motor/motor_writes.h"
#include "motor_test_util.h"
#include "platform/vbrt.h"

namespace tunedeck::configurator::motor::test {
namespace {

using configurator::test::SimDriveTest;

// Restarts the simulated drive for a chosen family and firmware, so one test can run through
// several drives. Warnings from the screen link are gathered here, apart from the message boxes
// that shown() returns.
class MotorSimDriveTest : public SimDriveTest {
protected:
    MotorScreenLink screen;
    std::vector<std::string> warnings;
    // The ASSERT in here leaves only this helper, not the calling test. The transcript is cleared
    // after identification, so commands() holds just what the code under test sends.
    void startDrive(int family, const std::string& firmware) {
        sim::DriveConfig cfg;
        cfg.family = family;
        cfg.firmware = firmware;
        // A drive started before in this test gives its port back first.
        g.Comm1.setPortOpen(false);
        com.reset();
        start(cfg);
        TD3Routines::IdentifyDrive();
        ASSERT_EQ(g.gDriveFamily, family);
        drive->clearTranscript();
        screen.showEditWarning = [this](const std::string& w) { warnings.push_back(w); };
    }
    // The first cell is the motor's kind and the second its name. The user page has no kind cell,
    // so its row r matches cell r + 1 here.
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
    // Family 1 gets the digits of the name as its motor number, "K12Z4" giving 124. Currents go
    // out in tenths (4.5 as 45), inductance in hundredths (2.5 as 250) and gains divided by ten
    // (40 as 4).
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

TEST_F(MotorSimDriveTest, FamilyThreeUserMotorByFirmware) {
    // The tail holds the commands that vary with the firmware. "2.0.0A" and "2.0.1V" both read as
    // version 201, yet end in different names for the same value; those two are also the cases
    // where VER 2 is sent first.
    struct Case { std::string firmware; float version; int16_t amplifier; std::vector<std::string> tail; };
    const Case cases[] = {
        {"1.1.5", 115, 1, {"MLGAINP=4", "MLGAINZ=10"}},
        {"2.0.0", 200, 1, {"MLGAINP=4", "MLGAINC=7", "MLGAINZ=10", "BEMFCOMP=50"}},
        {"2.0.0A", 201, 1, {"MLGAINP=4", "MLGAINC=7", "MLGAINZ=10", "VER 2", "MBEMFCOMP=50"}},
        {"2.0.1V", 201, 1, {"MLGAINP=4", "MLGAINC=7", "MLGAINZ=10", "VER 2", "BEMFCOMP=50"}},
        {"3.5.0", 350, 2, {"MLGAINP=4", "MLGAINC=7", "MLGAINZ=10", "MBEMFCOMP=50"}},
    };
    for (const auto& c : cases) {
        startDrive(3, c.firmware);
        EXPECT_EQ(g.gFirmwareVersion, c.version) << c.firmware;
        EXPECT_EQ(g.gAmplifierType, c.amplifier) << c.firmware;
        UserPage u;
        auto d = Database("QX7");
        for (int r = 0; r < kUserRows; ++r) u.cells[static_cast<size_t>(r)] = d.cells[static_cast<size_t>(r + 1)];
        SendUserMotor(u, screen);
        // The name goes out with an opening quote and no closing one.
        std::vector<std::string> expected = {"MOTOR=\"QX7"};
        if (c.amplifier != 1) expected.push_back("MOTORTYPE=0");
        // MJ is the inertia times a million, 0.000196 giving 196. The single inductance cell fills
        // both MLMIN and MLMAX.
        expected.insert(expected.end(), {"MIPEAK=45", "MICONT=15", "MSPEED=3000", "MBEMF=30", "MBEMFCOMP=50", "MJ=196",
                                         "MLMIN=250", "MLMAX=250", "MPOLES=8"});
        // A closing BEMFCOMP or MBEMFCOMP entry is held back here and added last, because the four
        // angle commands come before it. The search text matches both spellings.
        expected.insert(expected.end(), c.tail.begin(), c.tail.end() - (c.tail.back().find("BEMFCOMP") != std::string::npos ? 1 : 0));
        // Without a VER 2 entry find() gives end(), so the angles are appended. With one they land
        // in front of it: MLGAINZ, the angles, VER 2, then the held-back command.
        auto vers = std::find(expected.begin(), expected.end(), "VER 2");
        expected.insert(vers, {"MTANGLP=23", "MTANGLC=10", "MVANGLF=25", "MVANGLH=15"});
        if (c.tail.back().find("BEMFCOMP") != std::string::npos) expected.push_back(c.tail.back());
        EXPECT_EQ(commands(), expected) << c.firmware;
        EXPECT_TRUE(shown().empty()) << c.firmware << ": " << (shown().empty() ? "" : shown()[0].text);
        EXPECT_EQ(model().number("MLMAX"), 250) << c.firmware;   // 0.01 mH
        boxes->reset();
    }
}

TEST_F(MotorSimDriveTest, RecoveryStageOne) {
    startDrive(3, "3.5.0");
    int16_t err = 0;
    double vmax = *model().number("VMAX");
    FixConfigFailure(err);
    auto c = commands();
    // Seven commands come before the part compared below, which is four long; the size check keeps
    // begin() + 7 within the list.
    ASSERT_GE(c.size(), 11u);
    EXPECT_EQ(std::vector<std::string>(c.begin() + 7, c.end()),
              (std::vector<std::string>{"VLIM=" + vbrt::Str(vmax), "VOSPD=" + vbrt::Str(vmax * 1.2),
                                        "VSCALE=" + vbrt::Str(vmax), "CONFIG"}));
    EXPECT_EQ(model().number("VLIM"), vmax);
    auto s = shown();
    ASSERT_EQ(s.size(), 1u);
    EXPECT_EQ(s[0].text.rfind("The drive has been successfully configured.", 0), 0u);
}

// O1RST and ACC both start above what the simulated CONFIG accepts, so lowering O1RST alone is not
// enough and the recovery has to go on to the ramps.
TEST_F(MotorSimDriveTest, RecoveryThroughAllStages) {
    startDrive(3, "3.5.0");
    ASSERT_EQ(model().preset("O1RST", "10000"), "");
    ASSERT_EQ(model().preset("ACC", "10000"), "");
    ASSERT_EQ(model().preset("DEC", "7"), "");
    model().refuseConfigAbove("O1RST", 8000);
    model().refuseConfigAbove("ACC", 5000);
    int16_t err = 0;
    FixConfigFailure(err);
    auto c = commands();
    // Skips the seven leading commands and the three velocity writes of stage one, so the tail
    // begins with the first CONFIG.
    std::vector<std::string> tail(c.begin() + 10, c.end());
    // Each round takes another tenth of the starting values and rounds: DEC goes 6.3, 5.6, 4.9,
    // 4.2, 3.5 and is sent as 6, 6, 5, 4, 4. The rounds end at ACC 5000, the first value the drive
    // accepts.
    EXPECT_EQ(tail, (std::vector<std::string>{"CONFIG", "O1RST=8000", "CONFIG", "ACC= 9000", "DEC= 6", "CONFIG",
                                              "ACC= 8000", "DEC= 6", "CONFIG", "ACC= 7000", "DEC= 5", "CONFIG",
                                              "ACC= 6000", "DEC= 4", "CONFIG", "ACC= 5000", "DEC= 4", "CONFIG"}));
    EXPECT_EQ(model().number("ACC"), 5000);
    EXPECT_EQ(model().number("DEC"), 4);
    EXPECT_EQ(err, 0);
    auto s = shown();
    ASSERT_EQ(s.size(), 1u);
    EXPECT_NE(s[0].text.find("O1 Reset Level (O1RST) was changed from 10000 to 8000.\r"
                             "Acceleration (ACC) was changed from 10000 to 5000.\r"
                             "Deceleration (DEC) was changed from 7 to 4.\r"),
              std::string::npos)
        << s[0].text;
    EXPECT_EQ(s[0].text.rfind("The drive has been successfully configured.", 0), 0u);

    // A drive that never configures: the failure report, stage 1 and 2 lines kept.
    boxes->reset();
    // ACC is 5000 by now, far above the new limit of 1, so lowering it in tenths does not get a
    // CONFIG accepted.
    model().refuseConfigAbove("ACC", 1);
    FixConfigFailure(err);
    s = shown();
    ASSERT_EQ(s.size(), 1u);
    EXPECT_EQ(s[0].text.rfind("TUNEDECK was not able to successfully configure the drive.", 0), 0u);
    EXPECT_NE(s[0].text.find("Velocity Limit (VLIM)"), std::string::npos);
    // The ramp changes are missing from the failure report, while the velocity lines stay in it.
    EXPECT_EQ(s[0].text.find("Acceleration (ACC)"), std::string::npos);
    EXPECT_NE(err, 0);
}

} // namespace
} // namespace tunedeck::configurator::motor::test
