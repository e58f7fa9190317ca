/*
 * Checks how the identification of a drive fills the shared globals (family, firmware version,
 * amplifier, motor and feedback type, current ratings) and how those ratings become unit factors.
 * The serial tests run against a simulated drive on a COM port and also look at the lines it
 * received; the SERCOS tests answer from a simulated controller's variables and IDNs. Both follow
 * one pattern: set what the device will answer, call the TD3Routines entry point, compare the
 * globals. Since the globals outlive a call, several tests identify twice to tell a value that is
 * overwritten from one that is kept when a read fails.
 */
#include "comm_fixture.h"

#include <cmath>

namespace tunedeck::configurator::test {
namespace {

// ---- serial drives (the simulated drive on COM4) ---------------------------------------------

struct FirmwareCase {
    const char* text;      // the drive's answer to VER 2
    // Put into the globals before the read, because the same text can give another version for
    // another family: "2.0.0X" is 201 for family 2 but 200 for family 3.
    int family;
    int16_t amplifierType; // at the time of the read
    // The three digits as one number, so 3.5.0 is 350. Some texts map to a neighbouring version
    // instead: 3.4.3A gives 340 and 3.1.0a gives 320.
    float version;
};

class FirmwareTable : public SimDriveTest, public ::testing::WithParamInterface<FirmwareCase> {};

// GetFirmwareVersion is called directly, without IdentifyDrive, so the family and amplifier type
// it depends on must be set by hand after the drive is started. The versions are whole numbers,
// which a float holds exactly, so EXPECT_EQ is enough.
TEST_P(FirmwareTable, GetFirmwareVersion) {
    const auto& c = GetParam();
    sim::DriveConfig cfg;
    cfg.firmware = c.text;
    start(cfg);
    g.gDriveFamily = static_cast<int16_t>(c.family);
    g.gAmplifierType = c.amplifierType;
    float v = 0;
    TD3Routines::GetFirmwareVersion(v);
    EXPECT_EQ(v, c.version) << c.text;
}

// The two "3.21" rows have no third part and get the default of the amplifier type: 350 for type
// 2, 121 for type 1. The last three rows show that a trailing X raises 2.0.0 to 201 for family 2
// and is ignored for family 3.
INSTANTIATE_TEST_SUITE_P(Cases, FirmwareTable,
                         ::testing::Values(FirmwareCase{"3.5.0", 3, 2, 350}, FirmwareCase{"2.1.0A", 3, 2, 211},
                                           FirmwareCase{"3.4.3A", 3, 2, 340}, FirmwareCase{"3.3.0A", 3, 2, 350},
                                           FirmwareCase{"2.0.0A", 3, 2, 201}, FirmwareCase{"3.1.0a", 3, 2, 320},
                                           FirmwareCase{"3.2.1A", 3, 2, 330}, FirmwareCase{"3.21", 3, 2, 350},
                                           FirmwareCase{"3.21", 3, 1, 121}, FirmwareCase{"2.0.0X", 2, 2, 201},
                                           FirmwareCase{"2.0.0", 2, 2, 200}, FirmwareCase{"2.0.0X", 3, 2, 200}));

// With no drive to ask, the version follows from the amplifier type alone, with the same defaults
// that an incomplete version text gets on-line.
TEST_F(CommTest, FirmwareVersionOffLine) {
    g.gCommMode = kOffLine;
    for (auto [amp, v] : {std::pair<int16_t, float>{1, 121}, std::pair<int16_t, float>{2, 350}}) {
        g.gAmplifierType = amp;
        float version = 0;
        TD3Routines::GetFirmwareVersion(version);
        EXPECT_EQ(version, v);
    }
}

struct FamilyCase {
    const char* name;
    int family;
    bool deviceNet;
    sim::Feedback feedback;
    const char* firmware;
    int16_t driveFamily;
    // -1 means the option is present and 0 that it is not; 5 in the family-1 row is the value the
    // test put there beforehand.
    int16_t deviceNetOption;
    // 0 for a resolver, 1 for an encoder, 2 for the sine encoder, EnDat and Hiperface alike.
    int16_t feedbackType;
    float version;
    int16_t amplifierType;
};

class FamilyTable : public SimDriveTest, public ::testing::WithParamInterface<FamilyCase> {};

// One identification must fill all these globals, call the help file hook exactly once and show no
// box. VER has to be the first line sent; "echo 1" must appear, at no fixed place.
TEST_P(FamilyTable, IdentifyDrive) {
    const auto& c = GetParam();
    sim::DriveConfig cfg;
    cfg.family = c.family;
    cfg.deviceNet = c.deviceNet;
    cfg.feedback = c.feedback;
    cfg.firmware = c.firmware;
    start(cfg);
    g.gDeviceNetOption = 5;  // untouched for family 1
    int help = 0;
    g.hooks.selectHelpFile = [&] { ++help; };
    TD3Routines::IdentifyDrive();
    EXPECT_EQ(g.gControllerType, kSerialDrive);
    EXPECT_EQ(g.gDriveFamily, c.driveFamily);
    EXPECT_EQ(g.gDeviceNetOption, c.deviceNetOption);
    EXPECT_EQ(g.gFeedbackType, c.feedbackType);
    EXPECT_EQ(g.gFirmwareVersion, c.version);
    EXPECT_EQ(g.gAmplifierType, c.amplifierType);
    EXPECT_EQ(g.gSercosDriveType, 6);
    EXPECT_EQ(help, 1);
    EXPECT_TRUE(shown().empty());
    auto cmds = commands();
    ASSERT_FALSE(cmds.empty());
    EXPECT_EQ(cmds.front(), "VER");
    EXPECT_NE(std::find(cmds.begin(), cmds.end(), "echo 1"), cmds.end());
}

// The slim row answers firmware 2.0.0 yet expects 350 and amplifier type 2, so family 1 does not
// take its version from that text. The digital_old row has the same text on family 3, where it
// counts: version 200 and amplifier type 1.
INSTANTIATE_TEST_SUITE_P(
    Cases, FamilyTable,
    ::testing::Values(
        FamilyCase{"slim", 1, false, sim::Feedback::Resolver, "2.0.0", 1, 5, 0, 350, 2},
        FamilyCase{"nano", 2, false, sim::Feedback::Encoder, "3.5.0", 2, 0, 1, 350, 2},
        FamilyCase{"nano_devicenet", 2, true, sim::Feedback::SineEncoder, "3.5.0", 2, -1, 2, 350, 2},
        FamilyCase{"digital", 3, false, sim::Feedback::EnDat, "3.5.0", 3, 0, 2, 350, 2},
        FamilyCase{"digital_old", 3, false, sim::Feedback::Hiperface, "2.0.0", 3, 0, 2, 200, 1},
        FamilyCase{"v_drive", 4, true, sim::Feedback::Resolver, "3.4.3A", 4, -1, 0, 340, 2}),
    [](const auto& info) { return std::string(info.param.name); });

// Motor type 2 is taken over, while 5 is stored as 0. MENCTYPE 9 sets the EnDat flag to -1, and
// the second run with 1 shows that the flag is cleared again, not just set.
TEST_F(SimDriveTest, MotorTypeAndEndatFromTheDrive) {
    start();
    model().force("MOTORTYPE", 2);
    model().force("MENCTYPE", 9);
    TD3Routines::IdentifyDrive();
    EXPECT_EQ(g.gMotorType, 2);
    EXPECT_EQ(g.gEndatEncoder, -1);
    model().force("MOTORTYPE", 5);
    model().force("MENCTYPE", 1);
    TD3Routines::IdentifyDrive();
    EXPECT_EQ(g.gMotorType, 0);
    EXPECT_EQ(g.gEndatEncoder, 0);
}

// Firmware 2.0.0 makes this amplifier type 1, for which MOTORTYPE must not be sent at all; the
// motor type is then 0. The other questions are still asked.
TEST_F(SimDriveTest, OlderDriveReadsNoMotorTypeButStillMencTypeAndFeedback) {
    sim::DriveConfig cfg;
    cfg.firmware = "2.0.0";
    start(cfg);
    TD3Routines::IdentifyDrive();
    EXPECT_EQ(g.gAmplifierType, 1);
    EXPECT_EQ(g.gMotorType, 0);
    auto cmds = commands();
    EXPECT_EQ(std::find(cmds.begin(), cmds.end(), "MOTORTYPE"), cmds.end());
    EXPECT_NE(std::find(cmds.begin(), cmds.end(), "MENCTYPE"), cmds.end());
    EXPECT_NE(std::find(cmds.begin(), cmds.end(), "VER 1"), cmds.end());
}

// What a family-1 drive answers to VER.
constexpr const char* kSlimVer = "Slim Servo Drive\r\nRXL Series\r\nFirmware 3.5.0\r\nSerial No. 000123";

// Lines sent to the drive before the identification whose answers nobody read, on a drive
// that answers 30 ms after each CR: the answers come in after the identification has begun.
// Meanwhile a family-1 drive answers on the line. The identification reads what is owed to
// its end first and finds the drive now on the line.
TEST_F(SimDriveTest, AnswersTheDriveStillOwesAreReadBeforeVer) {
    const struct {
        const char* name;
        std::string left;
    } cases[] = {
        {"the terminal's prompt request", "\r"},
        {"two of them", "\r\r"},
        {"a command", "VER 2\r"},
        {"a reply of several lines", "VER\r"},
        {"a command refused", "NOSUCH\r"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        start({}, {}, 30ms);
        // Identified as family 3 first, so that family 1 below can only come from a fresh VER
        // reply and not from a value left over.
        TD3Routines::IdentifyDrive();
        ASSERT_EQ(g.gDriveFamily, 3);
        sim::SerialFaults slim;
        slim.replies["VER"] = kSlimVer;
        drive->setFaults(0, slim);
        TD3Routines::SerialOutput(c.left);
        drive->clearTranscript();
        TD3Routines::IdentifyDrive();
        EXPECT_EQ(g.gDriveFamily, 1);
        EXPECT_EQ(g.gFirmwareVersion, 350);
        EXPECT_TRUE(shown().empty());
        const auto cmds = commands();
        ASSERT_FALSE(cmds.empty());
        // The identification sends VER once. Where the line left over was itself VER, the drive
        // has seen it twice: 1 + 1 = 2.
        EXPECT_EQ(std::count(cmds.begin(), cmds.end(), "VER"), 1 + (c.left == "VER\r"));
        // Only whole lines reached the drive: VER was not glued to what was left.
        const std::vector<std::string> refused = c.left == "NOSUCH\r" ? std::vector<std::string>{"NOSUCH"}
                                                                      : std::vector<std::string>{};
        EXPECT_EQ(drive->strayLines(), refused);
    }
}

// A line whose answer never comes (the drive took nothing then) holds the identification up
// no longer than the drive's silence allows, once: the next identification does not wait.
TEST_F(SimDriveTest, AnAnswerThatNeverComesIsWaitedForOnce) {
    start({}, {}, 30ms);
    sim::SerialFaults deaf;
    deaf.silence = true;
    drive->setFaults(0, deaf);
    TD3Routines::SerialOutput("\r");
    // The CR has to reach the drive while it is still silent. If the fault were lifted earlier,
    // the drive could answer it and there would be no missing answer to wait for.
    drive->settle();
    drive->setFaults(0, {});
    const double t0 = elapsedSeconds();
    TD3Routines::IdentifyDrive();
    const double first = elapsedSeconds() - t0;
    EXPECT_EQ(g.gDriveFamily, 3);
    TD3Routines::IdentifyDrive();
    const double second = elapsedSeconds() - t0 - first;
    EXPECT_GE(first, 2.0);
    // Compared with the second run, so that the time of the identification itself cancels out: if
    // the second takes 0.3 s, the first must lie between 2.0 s and 2.8 s. A second wait for the
    // same lost answer would break the limit on the next line.
    EXPECT_LT(first, second + 2.5);
    EXPECT_LT(second, 1.5);
}

// A drive that does not answer VER keeps the family identified before (no box), and the
// program's log says so, with the reason.
TEST_F(SimDriveTest, ADriveThatDoesNotAnswerVerIsNamedInTheLog) {
    const struct {
        const char* name;
        sim::SerialFaults faults;
        const char* reason;
    } cases[] = {
        {"silent", [] { sim::SerialFaults f; f.silence = true; return f; }(), "VER got no echo"},
        {"wrong echo", [] { sim::SerialFaults f; f.wrongEchoAt = 0; return f; }(), "VER got an echo other than VER"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        start();
        // A good identification comes first because the log message names the family found before,
        // and that family must survive the failure.
        TD3Routines::IdentifyDrive();
        ASSERT_EQ(g.gDriveFamily, 3);
        drive->setFaults(0, c.faults);
        ::testing::internal::CaptureStderr();
        // Standard error is captured around this call only, so the text searched for cannot come
        // from the identification that succeeded.
        TD3Routines::IdentifyDrive();
        const std::string log = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(g.gDriveFamily, 3);
        EXPECT_TRUE(shown().empty());
        EXPECT_NE(log.find("the drive on COM" + std::to_string(kCom) + " was not identified: " + c.reason +
                           "; it is still taken for the family 3 drive identified before"),
                  std::string::npos)
            << log;
    }
}

// Three rules in turn: the default follows the amplifier type (121 for type 1), a version already
// set stays (320), and family 1 overrides even that with 350. Nothing may be sent meanwhile.
TEST_F(CommTest, IdentifyOffLine) {
    g.gCommMode = kOffLine;
    g.gAmplifierType = 1;
    TD3Routines::IdentifyDrive();
    EXPECT_EQ(g.gFirmwareVersion, 121);
    g.gFirmwareVersion = 320;
    TD3Routines::IdentifyDrive();
    EXPECT_EQ(g.gFirmwareVersion, 320);
    g.gDriveFamily = 1;
    TD3Routines::IdentifyDrive();
    EXPECT_EQ(g.gFirmwareVersion, 350);
    EXPECT_TRUE(sim.commands.empty());
}

// ---- SERCOS drives behind the controller ---------------------------------------------------------

class SercosIdentify : public CommTest {
protected:
    // Gives a complete set of answers on top of the base set-up. A test then changes one entry, or
    // erases it to make that read fail.
    void SetUp() override {
        CommTest::SetUp();
        onSercosAxis();
        sim.idns = {{30, "3.5.0 Drive"}, {32835, "0"}, {32805, "1"}, {109, "3000"}, {111, "1500"}, {110, "6000"}};
        sim.driveVariables["MOTORTYPE"] = "0";
    }
};

// The results agree with a choice by the bits 0x6000: 0x4000 alone gives 2, 0x2000 alone gives 1,
// both or neither give 0. Lower bits make no difference, as 0x4005 and 8191 (0x1FFF) show.
TEST_F(SercosIdentify, FeedbackClassFromIdn32835) {
    struct C {
        const char* value;
        int16_t type;
    };
    for (C c : {C{"16389", 2} /* 0x4005 */, C{"8448", 1} /* 0x2100 */, C{"24576", 0} /* 0x6000 */,
                C{"8191", 0}, C{"0", 0}}) {
        sim.idns[32835] = c.value;
        TD3Routines::IdentifyDrive();
        EXPECT_EQ(g.gFeedbackType, c.type) << c.value;
    }
    // The last case left 0 here, so a 2 set by hand shows whether the failed read writes anything.
    g.gFeedbackType = 2;
    sim.idns.erase(32835);  // a failed read leaves the class alone
    TD3Routines::IdentifyDrive();
    EXPECT_EQ(g.gFeedbackType, 2);
}

// The controller's VER decides the controller type, while IDN 30 of the drive decides the drive
// type: "nano" gives 5, the plain text 6. Changing both back at the end shows that neither sticks
// from the earlier identification.
TEST_F(SercosIdentify, ControllerKindDriveTypeAndRatings) {
    sim.values["VER"] = "VLSC 2.1";
    sim.idns[30] = "nano 3.2.0";
    sim.values["MIPEAK"] = "3000";
    sim.values["MICONT"] = "1500";
    sim.values["DIPEAK"] = "6000";
    TD3Routines::IdentifyDrive();
    EXPECT_EQ(g.gControllerType, kVlscAxis);
    EXPECT_EQ(g.gSercosDriveType, 5);
    EXPECT_EQ(g.gAmplifierType, 2);
    EXPECT_EQ(g.gMotorPeakCurrent, 3000);
    EXPECT_EQ(g.gMotorContCurrent, 1500);
    EXPECT_EQ(g.gDrivePeakCurrent, 6000);

    sim.values.erase("MIPEAK");  // a failed read takes the default
    // The peak current was 3000 from the read before, so 6000 proves that a failed rating is
    // replaced, unlike the feedback class, which is kept.
    TD3Routines::ReadCurrentRatings();
    EXPECT_EQ(g.gMotorPeakCurrent, 6000);
    EXPECT_EQ(g.gMotorContCurrent, 1500);

    sim.values["VER"] = "VELTRA MC";
    sim.idns[30] = "3.2.0 Drive";
    TD3Routines::IdentifyDrive();
    EXPECT_EQ(g.gControllerType, kSercosDrive);
    EXPECT_EQ(g.gSercosDriveType, 6);
}

// The digits are joined, so 2.1.5 is 215, and the letter after 3.2.0A is ignored. The word ORBELT
// on the command line turns 320 into 350, in capitals only. A text without three numeric parts
// falls back to 350.
TEST_F(SercosIdentify, FirmwareFromIdn30) {
    struct C {
        const char* text;
        const char* commandLine;
        float version;
    };
    for (C c : {C{"3.2.0A Drive", "", 320}, C{"3.2.0A Drive", "vltdw32 ORBELT", 350},
                C{"3.2.0A Drive", "vltdw32 orbelt", 320}, C{"3.5.0", "", 350}, C{"2.1.5", "", 215},
                C{"3.21 Drive", "", 350}, C{"x", "", 350},
                // Version words without their digits are no version (once read as 0).
                C{"a.b.c", "", 350}, C{"3.5.x", "", 350}, C{"3.5.", "", 350}, C{". . .", "", 350}}) {
        sim.idns[30] = c.text;
        g.gCommandLine = c.commandLine;
        TD3Routines::IdentifyDrive();
        EXPECT_EQ(g.gFirmwareVersion, c.version) << c.text << " / " << c.commandLine;
    }
    sim.idns.erase(30);
    TD3Routines::IdentifyDrive();
    EXPECT_EQ(g.gFirmwareVersion, 350);
}

// On a serial drive family 1 means version 350 whatever the text says. Here 215 must come through,
// and the family itself is left as it was.
TEST_F(SercosIdentify, StaleSerialFamilyDoesNotForceTheFirmware) {
    g.gDriveFamily = 1;  // left by a serial drive identified before
    sim.idns[30] = "2.1.5";
    TD3Routines::IdentifyDrive();
    EXPECT_EQ(g.gFirmwareVersion, 215);
    EXPECT_EQ(g.gDriveFamily, 1);
}

TEST_F(SercosIdentify, MotorTypeAndEndat) {
    sim.driveVariables["MOTORTYPE"] = "2";
    sim.idns[32805] = "9";
    TD3Routines::IdentifyDrive();
    EXPECT_EQ(g.gMotorType, 2);
    EXPECT_EQ(g.gEndatEncoder, -1);
    // With both reads failing, the motor type drops to 0 while the EnDat flag keeps its value, and
    // no box is shown for either.
    sim.driveVariables.erase("MOTORTYPE");
    sim.idns.erase(32805);
    TD3Routines::IdentifyDrive();
    EXPECT_EQ(g.gMotorType, 0);
    EXPECT_EQ(g.gEndatEncoder, -1);  // a failed read leaves it
    EXPECT_TRUE(shown().empty());
}

TEST_F(CommTest, RatingsOffLineFillOnlyZeros) {
    g.gCommMode = kOffLine;
    g.gMotorPeakCurrent = 2500;
    TD3Routines::ReadCurrentRatings();
    EXPECT_EQ(g.gMotorPeakCurrent, 2500);
    EXPECT_EQ(g.gMotorContCurrent, 3000);
    EXPECT_EQ(g.gDrivePeakCurrent, 6000);
}

// ---- unit factors -----------------------------------------------------------------------------

TEST_F(CommTest, ScaleFactorTable) {
    // Chosen so that the ratios are whole: the 4 expected for ILIM is 6000 / 1500.
    g.gDrivePeakCurrent = 6000;
    g.gMotorPeakCurrent = 3000;
    g.gMotorContCurrent = 1500;
    struct C {
        const char* name;
        double sercos;
        double serial;  // gControllerType 0 (names the table still serves)
    };
    // Names must match exactly: lower case, a leading blank and an empty name give 0, just like
    // VBUS, which has no factor. MSPEED and DEC have one on SERCOS but 0 on a serial drive.
    for (C c : {C{"I", 2, 2}, C{"ILIM", 4, 4}, C{"ICONT", 4, 4}, C{"IFRIC", 4, 4}, C{"IGRAV", 4, 4},
                C{"ILIM2", 4, 4}, C{"MIPEAK", 100, 100}, C{"DIPEAK", 100, 100}, C{"MICONT", 100, 100},
                C{"DICONT", 100, 100}, C{"MSPEED", 10000, 0}, C{"MENCRES", 4, 4}, C{"RDRES", 1, 1},
                C{"XENCRES", 4, 4}, C{"DEC", -1, 0}, C{"ENCOUT", 4, 4}, C{"DECSTOP", 1000, 1000},
                C{"VBUS", 0, 0}, C{"ilim", 0, 0}, C{" ILIM", 0, 0}, C{"", 0, 0}}) {
        g.gControllerType = kSercosDrive;
        EXPECT_EQ(TD3Routines::GetScaleFactor(c.name), c.sercos) << c.name;
        g.gControllerType = kSerialDrive;
        EXPECT_EQ(TD3Routines::GetScaleFactor(c.name), c.serial) << c.name;
        // The third controller type gets 0 for every name in the list, even those with fixed
        // factors such as MIPEAK.
        g.gControllerType = kVlscAxis;
        EXPECT_EQ(TD3Routines::GetScaleFactor(c.name), 0) << c.name;
    }
}

// A division by a zero rating would give infinity and spoil whatever is scaled with it, so these
// factors become 0. MIPEAK keeps 100 because it does not depend on the ratings.
TEST_F(CommTest, ZeroRatingsGiveZeroFactorsNeverInfinity) {
    g.gControllerType = kSercosDrive;
    g.gDrivePeakCurrent = 6000;
    g.gMotorPeakCurrent = 0;
    g.gMotorContCurrent = 0;
    for (const char* n : {"I", "ILIM", "ICONT", "IFRIC", "IGRAV", "ILIM2"}) EXPECT_EQ(TD3Routines::GetScaleFactor(n), 0) << n;
    EXPECT_EQ(TD3Routines::GetScaleFactor("MIPEAK"), 100);
    // Goes through the whole table, so a row added later is covered without being named here.
    for (const auto& row : TD3Routines::ScaleFactorTable()) EXPECT_TRUE(std::isfinite(row.Factor)) << row.Name;
}

} // namespace
} // namespace tunedeck::configurator::test
