#include "comm_fixture.h"
#include <cstdlib>

namespace tunedeck::configurator::test {
namespace {

// ---- operation mode selection on the simulated drive -------------------------------------------

TEST_F(SimDriveTest, SelectOpModeAsksWithTheModeNamesAndSends) {
    start();
    model().force("OPMODE", 8);
    model().force("PCMDMODE", 1);
    EXPECT_EQ(TD3Routines::GetOpMode(), 9);
    drive->clearTranscript();
    boxes->answer(dlg::Result::Yes);
    TD3Routines::SelectOpMode(8);
    auto b = shown();
    ASSERT_EQ(b.size(), 1u);
    EXPECT_EQ(b[0].title, "OPMODE Select");
    EXPECT_EQ(b[0].text, "The drive is in Opmode 8 (Analog Position).\rIs it OK to change to Opmode 8 (Serial Position)?");
    EXPECT_EQ(b[0].buttons, dlg::Buttons::YesNo);
    EXPECT_EQ(b[0].icon, dlg::Icon::Question);
    EXPECT_EQ(commands(), (std::vector<std::string>{"OPMODE", "PCMDMODE", "ACTIVE", "OPMODE 8", "PCMDMODE=0"}));
    EXPECT_EQ(TD3Routines::GetOpMode(), 8);
}

TEST_F(SimDriveTest, SelectOpModeDisablesAnActiveDriveOnlyWhenAllowed) {
    start();
    model().force("OPMODE", 1);
    int16_t err = 0;
    CommLibrary::SendCommand("EN", err, 1);
    ASSERT_EQ(err, 0);
    ASSERT_TRUE(model().active());
    drive->clearTranscript();

    boxes->answer(dlg::Result::Yes).answer(dlg::Result::No);
    TD3Routines::SelectOpMode(3);
    EXPECT_EQ(commands(), (std::vector<std::string>{"OPMODE", "ACTIVE"}));
    EXPECT_EQ(shown().back().text, "Is it OK to Disable the drive?");
    EXPECT_EQ(shown().back().title, "Change OPMODE");

    drive->clearTranscript();
    boxes->answer(dlg::Result::Yes).answer(dlg::Result::Yes);
    TD3Routines::SelectOpMode(3);
    EXPECT_EQ(commands(), (std::vector<std::string>{"OPMODE", "ACTIVE", "DIS", "OPMODE 3"}));
    EXPECT_FALSE(model().active());  // left disabled
    EXPECT_EQ(TD3Routines::GetOpMode(), 3);
}

TEST_F(SimDriveTest, SelectOpModeSameModeOrNoAnswerSendsNothing) {
    start();
    model().force("OPMODE", 2);
    drive->clearTranscript();
    TD3Routines::SelectOpMode(2);
    EXPECT_TRUE(shown().empty());
    boxes->answer(dlg::Result::No);
    TD3Routines::SelectOpMode(1);
    EXPECT_EQ(commands(), (std::vector<std::string>{"OPMODE", "OPMODE"}));
}

TEST_F(SimDriveTest, SilentDriveGivesTheCheckOpmodeBox) {
    start();
    sim::SerialFaults f;
    f.silence = true;
    drive->setFaults(-1, f);
    TD3Routines::SelectOpMode(1);
    ASSERT_EQ(shown().size(), 1u);
    EXPECT_EQ(shown()[0].title, "Check OPMODE");
    EXPECT_EQ(shown()[0].icon, dlg::Icon::Critical);
    EXPECT_EQ(shown()[0].text,
              "Error-No response was seen from the drive when the current OPMODE was requested.  Turn the drive "
              "power on or select the proper communications settings with the Options-Communications menu.");
}

TEST_F(CommTest, SelectOpModeOnAVlscAxis) {
    onSercosAxis(kVlscAxis);
    sim.values["opmode"] = "1";
    boxes->answer(dlg::Result::Yes);
    TD3Routines::SelectOpMode(8);
    EXPECT_EQ(shown().at(0).text,
              "The VLSC is in Opmode 1 (Analog Velocity).\rIs it OK to change to Opmode 8 (Digital Position)?");
    EXPECT_EQ(sim.commands, (std::vector<std::string>{"?opmode", "Opmode  8"}));
    g.gCommMode = kOffLine;
    TD3Routines::SelectOpMode(0);
    EXPECT_EQ(sim.commands.size(), 2u);
}

TEST_F(CommTest, OpModeOffLineFitsTheChosenDevice) {
    g.gCommMode = kOffLine;
    struct C {
        int16_t amp, family, type, mode, result;
    };
    for (C c : {C{1, 3, 0, 5, 0}, C{2, 1, 0, 2, 1}, C{2, 1, 0, 3, 3}, C{2, 3, 2, 1, 2}, C{2, 3, 2, 6, 6},
                C{1, 1, 2, 5, 2}, C{2, 3, 0, 9, 9}}) {
        g.gAmplifierType = c.amp;
        g.gDriveFamily = c.family;
        g.gControllerType = c.type;
        g.gOpmode = c.mode;
        EXPECT_EQ(TD3Routines::GetOpMode(), c.result) << c.amp << c.family << c.type << c.mode;
    }
}

TEST_F(CommTest, McOpModeAndNames) {
    g.gControllerType = kVlscAxis;
    EXPECT_EQ(TD3Routines::GetMcOpMode(), 2);
    g.gControllerOpmode = 6;
    EXPECT_EQ(TD3Routines::GetMcOpMode(), 6);
    g.gControllerType = kSercosDrive;
    g.gControllerOpmode = 1;
    EXPECT_EQ(TD3Routines::GetMcOpMode(), 1);
    EXPECT_EQ(TD3Routines::OpmodeName(5, false), "SERCOS");
    EXPECT_EQ(TD3Routines::OpmodeName(9, false), "Analog Position");
    EXPECT_EQ(TD3Routines::OpmodeName(10, false), "");
    EXPECT_EQ(TD3Routines::OpmodeName(0, true), "Digital Velocity");
    EXPECT_EQ(TD3Routines::OpmodeName(3, true), "");
    EXPECT_EQ(TD3Routines::OpmodeName(9, true), "");
}

// ---- gain limits --------------------------------------------------------------------------------

TEST_F(CommTest, PositionGainLimits) {
    g.gFirmwareVersion = 320;
    TD3Routines::InitPositionGainLimits();
    const auto& r = g.gPosGainLimits;
    EXPECT_EQ(r[0].Name, "GPD");
    EXPECT_EQ(r[2].Min, 1);
    EXPECT_EQ(r[2].Max, 7000);
    EXPECT_EQ((std::tuple{r[5].Name, r[5].Min, r[5].Max, r[5].Increment}), (std::tuple{std::string("GPAFR2"), -10000, 10000, 1000}));
    g.gFirmwareVersion = 321;
    TD3Routines::InitPositionGainLimits();
    EXPECT_EQ((std::tuple{r[5].Min, r[5].Max, r[5].Increment}), (std::tuple{0, 2000, 100}));
}

TEST_F(CommTest, VelocityGainLimits) {
    struct C {
        int16_t amp;
        float fw;
        int16_t comp;
        int32_t gv, gvi, bw;
    };
    for (C c : {C{2, 350, 0, 1000000000, 65535, 200}, C{2, 329, 4, 65535, 65535, 400}, C{1, 350, 0, 32767, 32767, 200}}) {
        g.gAmplifierType = c.amp;
        g.gFirmwareVersion = c.fw;
        g.gCompMode = c.comp;
        TD3Routines::InitVelocityGainLimits();
        const auto& r = g.gVelGainLimits;
        EXPECT_EQ(r[0].Max, c.gv);
        EXPECT_EQ(r[2].Max, c.gv);
        EXPECT_EQ(r[1].Max, c.gvi);
        EXPECT_EQ(r[3].Max, c.gvi);
        EXPECT_EQ(r[5].Max, c.bw);
        EXPECT_EQ(r[5].Name, "BW");
        EXPECT_EQ(r[7].Name, "TF");
        EXPECT_EQ(r[8].Name, "");
    }
}

// ---- drive actions --------------------------------------------------------------------------------

TEST_F(SimDriveTest, EnableAndDisableASerialDrive) {
    start();
    TD3Routines::SetDriveEnable(1);
    EXPECT_TRUE(model().active());
    TD3Routines::SetDriveEnable(2);
    TD3Routines::SetDriveEnable(0);
    EXPECT_FALSE(model().active());
    EXPECT_EQ(commands(), (std::vector<std::string>{"DIS", "EN", "DIS"}));
}

class Buttons : public TD3Routines::EnableOptionButtons {
public:
    std::vector<std::string> set;
    void setOptEnable(int16_t i) override { set.push_back("axis " + std::to_string(i)); }
    void setOptSysEnable(int16_t i) override { set.push_back("system " + std::to_string(i)); }
};

TEST_F(SimDriveTest, ReadEnableStateOfASerialDrive) {
    start();
    int16_t err = 0;
    CommLibrary::SendCommand("EN", err, 0);
    Buttons b;
    TD3Routines::ReadEnableState(b);
    EXPECT_EQ(b.set, (std::vector<std::string>{"axis 1"}));
    EXPECT_EQ(g.gAxisEnable, 1);
    EXPECT_EQ(g.gSuppressEvents, 0);
}

TEST_F(CommTest, ControllerEnableCommandsAndStates) {
    onSercosAxis();
    TD3Routines::SetDriveEnable(0);
    g.gControllerType = kVlscAxis;
    TD3Routines::SetDriveEnable(1);
    EXPECT_EQ(sim.commands, (std::vector<std::string>{"A1.enable=0", "enable=1"}));

    sim.refused["enable=0"] = "Axis faulted, Module: 2";
    TD3Routines::SetDriveEnable(0);
    ASSERT_EQ(shown().size(), 1u);
    EXPECT_EQ(shown()[0].title, "VLSC Procedure Error");
    EXPECT_EQ(shown()[0].text, "TUNEDECK was unable to successfully initiate a VLSC procedure.\r\r"
                               "The error message was:\rAxis faulted\r\r"
                               "The procedure that was commanded was:\r\"enable=0\"\r\r");

    sim.values["A1.enable"] = "1";
    sim.values["system.enable"] = "0";
    Buttons b;
    TD3Routines::ReadEnableState(b);
    EXPECT_EQ(g.gAxisEnable, 1);
    EXPECT_EQ(g.gSystemEnable, 0);
    EXPECT_EQ(b.set, (std::vector<std::string>{"axis 1", "system 0"}));
}

// A controller answering garbage to the enable queries or the ring phase: the stored states
// stay as they were and the options show no state (none chosen, so no Click runs, from such a
// reply), and a phase that is no number is not phase 4 (nothing of the axis is switched off).
TEST_F(CommTest, GarbledControllerStatesAreFailedReads) {
    onSercosAxis();
    sim.values["A1.enable"] = "1";
    sim.values["system.enable"] = "1";
    Buttons b;
    TD3Routines::ReadEnableState(b);
    ASSERT_EQ(g.gAxisEnable, 1);
    ASSERT_EQ(g.gSystemEnable, 1);
    for (const char* garbage : {"abc", "99999999999999999999", "12abc"}) {
        SCOPED_TRACE(garbage);
        sim.values["A1.enable"] = garbage;
        sim.values["system.enable"] = garbage;
        b.set.clear();
        TD3Routines::ReadEnableState(b);
        EXPECT_EQ(g.gAxisEnable, 1);
        EXPECT_EQ(g.gSystemEnable, 1);
        EXPECT_EQ(b.set, (std::vector<std::string>{"axis -1", "system -1"}));

        sim.values["sercos.phase"] = garbage;
        sim.procedures[99] = {0, false};
        sim.commands.clear();
        int16_t err = 0;
        TD3Routines::ResetSercosFaults("", err, 0);
        for (const std::string& c : sim.commands) EXPECT_EQ(c.find("driveon"), std::string::npos) << c;
    }
}

TEST_F(CommTest, StopMotionPausesSetsFollowingModeAndCancels) {
    onSercosAxis();
    const double before = elapsedSeconds();
    TD3Routines::StopMotion();
    EXPECT_EQ(sim.commands, (std::vector<std::string>{"?A1.followingmode", "?A1.dadd",
                                                      "writeidnvalue drive=1 idn=32952 value=1",
                                                      "A1.followingmode=0", "?A1.dadd",
                                                      "writeidnvalue drive=1 idn=32952 value=0"}));
    EXPECT_GE(elapsedSeconds() - before, 1.0);
    sim.commands.clear();
    g.gControllerType = kVlscAxis;
    TD3Routines::StopMotion();
    EXPECT_EQ(sim.commands, (std::vector<std::string>{"STOP"}));
}

TEST_F(CommTest, ResetSercosFaultsInPhase4RestoresTheAxis) {
    onSercosAxis();
    sim.values["A1.driveon"] = "1";
    sim.values["A1.driveenable"] = "1";
    sim.values["A1.haltrestart"] = "0";
    sim.procedures[99] = {1, true};
    int16_t err = 0;
    TD3Routines::ResetSercosFaults("", err, 0);
    EXPECT_EQ(err, 4);
    EXPECT_EQ(sim.commands,
              (std::vector<std::string>{"?sercos.phase", "?A1.driveon", "?A1.driveenable", "?A1.haltrestart",
                                        "A1.driveon=0", "A1.driveenable=0", "A1.haltrestart=0", "?A1.dadd",
                                        "writeidnvalue drive=1 idn=99 value=3", "?idnstate(1,99)", "?idnstate(1,99)",
                                        "writeidnvalue drive=1 idn=99 value=0", "A1.driveon=1", "A1.driveenable=1",
                                        "A1.haltrestart=0"}));
    sim.commands.clear();
    sim.values["sercos.phase"] = "2";
    sim.procedures[99] = {0, false};
    TD3Routines::ResetSercosFaults("", err, 0);
    EXPECT_EQ(err, 0);
    EXPECT_EQ(sim.commands.size(), 5u);  // the phase, then only the procedure
}

TEST_F(SimDriveTest, SaveToDriveWithAnEndatEncoderAsks) {
    start();
    g.gEndatEncoder = -1;
    boxes->answer(dlg::Result::No);
    TD3Routines::SaveToDrive();
    EXPECT_EQ(commands(), (std::vector<std::string>{"SAVE"}));
    EXPECT_EQ(shown().at(0).defaultButton, 1);
    boxes->answer(dlg::Result::Yes);
    TD3Routines::SaveToDrive();
    EXPECT_EQ(commands(), (std::vector<std::string>{"SAVE", "HSAVE", "SAVE"}));
    EXPECT_EQ(model().saveCount(), 2);
    EXPECT_EQ(model().hsaveCount(), 1);
}

TEST_F(CommTest, SaveToDriveOnControllers) {
    onSercosAxis();
    TD3Routines::SaveToDrive();
    EXPECT_EQ(sim.commands.at(1), "writeidnvalue drive=1 idn=264 value=3");
    sim.commands.clear();
    g.gControllerType = kVlscAxis;
    TD3Routines::SaveToDrive();
    EXPECT_EQ(sim.commands, (std::vector<std::string>{"STORE"}));
}

TEST_F(SimDriveTest, SetMPhaseWarnsForAnEndatEncoder) {
    start();
    model().force("MENCTYPE", 9);
    model().force("MPHASE", 30);
    drive->clearTranscript();
    TD3Routines::SetMPhase("30");
    EXPECT_EQ(commands(), (std::vector<std::string>{"MENCTYPE", "MPHASE"}));
    EXPECT_TRUE(shown().empty());
    boxes->answer(dlg::Result::Yes);
    TD3Routines::SetMPhase("45");
    ASSERT_EQ(shown().size(), 1u);
    EXPECT_EQ(shown()[0].title, "WARNING");
    EXPECT_EQ(shown()[0].text,
              "Caution: you are attempting to set MPHASE to a value that is different than the factory setting."
              "This may cause the motor to be uncontrollable. Note the present value is  30. If you are not sure, "
              "do not change this value.Press No to stay with the present value. Press Yes to change the value.");
    EXPECT_EQ(commands().back(), "MPHASE=45");
    EXPECT_EQ(model().number("MPHASE"), 45);
}

// A drive answering garbage to MENCTYPE: no EnDat encoder, so no warning about MPHASE.
TEST_F(SimDriveTest, GarbledEncoderTypeIsNoEndatEncoder) {
    start();
    model().force("MPHASE", 30);
    for (const char* garbage : {"abc", "99999999999999999999", "9abc"}) {
        SCOPED_TRACE(garbage);
        model().rawReply("MENCTYPE", garbage);
        drive->clearTranscript();
        TD3Routines::SetMPhase("45");
        EXPECT_TRUE(shown().empty());
        EXPECT_EQ(commands(), (std::vector<std::string>{"MENCTYPE", "MPHASE=45"}));
    }
    model().rawReply("MENCTYPE", "");
}

// ---- serial road faults of the simulated drive ------------------------------------------------------

TEST_F(SimDriveTest, SendCommandAgainstDriveFaults) {
    start();
    struct C {
        const char* name;
        sim::SerialFaults faults;
        int16_t err;
    };
    sim::SerialFaults none, noEcho, wrong, refused;
    noEcho.noEcho = true;
    wrong.wrongEchoAt = 1;
    refused.errorReply = "E05 Not allowed";
    for (C c : {C{"ok", none, 0}, C{"no_echo", noEcho, 1}, C{"wrong_echo", wrong, 3}, C{"refused", refused, 4}}) {
        drive->setFaults(-1, c.faults);
        CommLibrary::FlushSerialInput();
        int16_t err = 0;
        CommLibrary::SendCommand("VBUS", err, 0);
        EXPECT_EQ(err, c.err) << c.name;
    }
}

// The flush ends with the drive's answer to its CR, also when the reply of an earlier
// command, never read, comes first and the drive answers each line a turnaround after its
// CR (it takes the flush's CR only after that reply): nothing is left for the next exchange,
// which runs cleanly. A silent drive holds it 0.1 s on a line where no drive has answered
// late: a flush right after one that gave up waits for that one's answer only until 0.1 s
// after its CR, and sends no CR of its own to a drive that has not answered. On a line paced
// at 9600 baud on the test's clock, so replies come a character at a time as on a real line.
TEST_F(SimDriveTest, FlushEndsWithTheAnswerToItsCr) {
    paceBaud = 9600;
    for (const auto turnaround : {0ms, 50ms}) {
        start({}, {}, turnaround);
        auto flushTakes = [&] {
            const auto t0 = vclock.elapsed();
            CommLibrary::FlushSerialInput();
            return std::chrono::duration_cast<std::chrono::milliseconds>(vclock.elapsed() - t0);
        };
        for (const char* unread : {"VER 2\r", "ACTIVE\r", "VER\r", ""}) {
            SCOPED_TRACE(::testing::Message() << turnaround.count() << " ms, " << ::testing::PrintToString(unread));
            TD3Routines::SerialOutput(unread);
            const auto took = flushTakes();
            // The short replies: the earlier answer, then the CR's, each a turnaround late.
            if (std::string_view(unread) != "VER\r") {
                EXPECT_LT(took, 60ms + 2 * turnaround);
            }
            // Whatever was still on its way has had time to come (on the line's clock).
            vclock.sleepFor(50ms + turnaround);
            EXPECT_EQ(g.Comm1.inBufferCount(), 0);
            readsGiveTheDrivesValues();
        }
        sim::SerialFaults silent;
        silent.silence = true;
        drive->setFaults(-1, silent);
        g.serialAccount = {};
        // Every other flush sends its CR and waits 0.1 s for its answer; the one after it
        // finds that answer not come 0.1 s after its CR, and sends no CR of its own.
        for (int i = 0; i < 4; ++i) {
            SCOPED_TRACE(i);
            drive->settle();
            const uint64_t before = drive->lineCount().fromHost;
            const auto took = flushTakes();
            drive->settle();
            EXPECT_EQ(drive->lineCount().fromHost - before, i % 2 == 0 ? 1u : 0u);
            if (i % 2 == 0) {
                EXPECT_GE(took, 100ms);
            }
            EXPECT_LE(took, 110ms);
        }
    }
    EXPECT_TRUE(shown().empty());
}

// A drive that answers later than the flush waits (the first flush of a session, before the
// line has shown its turnaround, or a drive that has slowed): the answer to the flush's CR is
// read by the next command before it sends a character, as that CR's answer, and each
// exchange gets its own answer. From the turnarounds it has seen, the flush then waits long
// enough. A drive that stays silent after a flush gave up is sent nothing more by the next
// command, which fails as a missing echo does.
TEST_F(SimDriveTest, AnAnswerLaterThanTheFlushWaitedIsReadAsItsOwn) {
    paceBaud = 9600;
    auto flushTakes = [&] {
        const auto t0 = vclock.elapsed();
        CommLibrary::FlushSerialInput();
        return vclock.elapsed() - t0;
    };
    // Whether the flush gave up before the answer is a matter of time on the test's clock,
    // which moves on by itself after a quiet moment: on a busy machine the flush's thread may
    // be held until the drive's answer is in. Each case is counted; one at least must have
    // been the late answer the test is about.
    int late = 0;
    for (const auto turnaround : {110ms, 150ms, 500ms, 1000ms}) {
        SCOPED_TRACE(::testing::Message() << turnaround.count() << " ms");
        start({}, {}, turnaround);
        g.serialAccount = {};  // a line whose turnaround is not known yet
        const uint64_t early = drive->hostBytesBeforePrompt();
        flushTakes();
        late += g.serialAccount.owed(vclock) == 1 ? 1 : 0;
        readsGiveTheDrivesValues();
        EXPECT_GE(flushTakes(), turnaround);
        readsGiveTheDrivesValues();
        EXPECT_EQ(drive->hostBytesBeforePrompt(), early);
        EXPECT_TRUE(drive->strayLines().empty());
    }
    EXPECT_GE(late, 1);
    // The drive goes silent with a flush's answer owed.
    g.serialAccount = {};
    sim::SerialFaults silent;
    silent.silence = true;
    drive->setFaults(-1, silent);
    flushTakes();
    const uint64_t sent = drive->lineCount().fromHost;
    const auto t0 = vclock.elapsed();
    int16_t err = 0;
    std::string value;
    CommLibrary::GetValue("VBUS", value, err, 0);
    EXPECT_EQ(err, kCommTimeOut);
    EXPECT_LE(vclock.elapsed() - t0, 2s);
    EXPECT_EQ(drive->lineCount().fromHost, sent);
    // Back again: the next flush and command run as before.
    drive->setFaults(-1, {});
    flushTakes();
    readsGiveTheDrivesValues();
    EXPECT_TRUE(shown().empty());
}

// Right after the identification (whose reads end with a flush), the reads the main window
// makes of a drive answering a few tens of milliseconds after each CR get their own answers.
TEST_F(SimDriveTest, ReadsAfterIdentificationOnASlowLine) {
    paceBaud = 9600;
    for (const auto turnaround : {0ms, 30ms, 50ms, 90ms}) {
        SCOPED_TRACE(::testing::Message() << turnaround.count() << " ms");
        start({}, {}, turnaround);
        TD3Routines::IdentifyDrive();
        EXPECT_EQ(g.gDriveFamily, 3);
        for (int pass = 0; pass < 2; ++pass) {
            readsGiveTheDrivesValues();
        }
    }
    EXPECT_TRUE(shown().empty());
}

TEST_F(SimDriveTest, MultidropPromptOfTheSimulatedDrive) {
    sim::DriveConfig cfg;
    cfg.address = 12;
    start(cfg);
    TD3Routines::SerialOutput("\\C\r");
    int16_t address = 0, timedOut = 0;
    CommLibrary::FindSerialPrompt(address, timedOut, 0);
    EXPECT_EQ(address, 12);
    EXPECT_EQ(timedOut, 0);
}

} // namespace
} // namespace tunedeck::configurator::test

namespace tunedeck::configurator::test {
namespace {

// Operation mode 8 plus PCMDMODE is computed in 32 bits, and a reply that is no mode is no
// mode: the stored one stays.
TEST_F(SimDriveTest, OpModeRepliesReadStrictly) {
    start();
    struct C {
        const char* name;
        int opmode;
        const char* pcmd;   // forced when not null
        int16_t stored;
        int16_t expected;
    };
    for (C c : {C{"serial position", 8, "1", 3, 9}, C{"pcmd 0", 8, "0", 3, 8}, C{"velocity", 0, nullptr, 3, 0}}) {
        model().force("OPMODE", c.opmode);
        if (c.pcmd) model().force("PCMDMODE", std::atof(c.pcmd));
        g.gOpmode = c.stored;
        EXPECT_EQ(TD3Routines::GetOpMode(), c.expected) << c.name;
    }
}

TEST_F(CommTest, OpModeFromMalformedRepliesOnTheSercosRoad) {
    onSercosAxis();
    struct C {
        const char* opmode;
        const char* pcmd;   // nullptr: the read fails
        int16_t expected;
    };
    for (C c : {C{"8", "32767", 8},   // 8 + 32767 does not fit: 8 stays
                C{"8", "1", 9},
                C{"8", "junk", 8},    // no number: 8 stays
                C{"8", nullptr, 8},
                C{"x8", "1", 5},      // no mode at all: the stored mode stays
                C{"0 1", "1", 5},
                C{"", "1", 5},
                C{"99999", "1", 5}}) {
        g.gOpmode = 5;
        sim.driveVariables["OPMODE"] = c.opmode;
        if (c.pcmd)
            sim.driveVariables["PCMDMODE"] = c.pcmd;
        else
            sim.driveVariables.erase("PCMDMODE");
        EXPECT_EQ(TD3Routines::GetOpMode(), c.expected) << c.opmode << " / " << (c.pcmd ? c.pcmd : "-");
    }
    EXPECT_TRUE(shown().empty());
}

} // namespace
} // namespace tunedeck::configurator::test
