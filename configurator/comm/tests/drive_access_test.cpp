/*
 * Sends commands and reads through CommLibrary to a simulated controller and checks what arrives
 * there, what err becomes and which boxes appear. A ControllerRoad test starts on a SERCOS axis
 * with fixed current ratings, prepares the answers or refusals in sim, makes its calls and then
 * inspects sim.variableWrites, sim.commands and shown(). g.gControllerType picks the path: SERCOS
 * values are scaled and written as variables, while VLSC commands go out as unscaled strings. For
 * SendCommand, GetValue and GetNumber a last argument of 1 lets a failure show its box and 0 keeps
 * it silent. The remaining tests run with no device API bound, or check how it is loaded.
 */
#include "comm_fixture.h"

namespace tunedeck::configurator::test {
namespace {

class ControllerRoad : public CommTest {
protected:
    void SetUp() override {
        CommTest::SetUp();
        onSercosAxis();
        g.gDrivePeakCurrent = 6000;
        g.gMotorPeakCurrent = 3000;
        g.gMotorContCurrent = 1500;
    }
};

// ---- writes on the MC road --------------------------------------------------------------------

struct WriteCase {
    const char* cmd;
    // Everything left of the equals sign, blanks included, so "JOG 250 TimeJog=500" gives "JOG 250
    // TimeJog". A bare command is all name and has an empty value.
    const char* name;
    const char* value;
};

class McWrites : public ControllerRoad, public ::testing::WithParamInterface<WriteCase> {};

TEST_P(McWrites, ScaledAndSent) {
    std::string cmd = GetParam().cmd;
    // Starts at a non-zero value, so the test passes only if a successful send sets err to 0
    // itself.
    int16_t err = 9;
    CommLibrary::SendCommand(cmd, err, 1);
    EXPECT_EQ(err, 0);
    ASSERT_EQ(sim.variableWrites.size(), 1u);
    EXPECT_EQ(sim.variableWrites[0].first, GetParam().name);
    EXPECT_EQ(sim.variableWrites[0].second, GetParam().value);
    EXPECT_TRUE(shown().empty());
}

// Scaled values go out as whole numbers, with halves rounded away from zero: DEC=2.5 times -1 is
// -2.5 and is sent as -3, while 2.4 becomes -2. Values without a factor keep their text, including
// the leading blank of " 3000" and the fraction of 320.7.
INSTANTIATE_TEST_SUITE_P(
    Cases, McWrites,
    ::testing::Values(WriteCase{"MIPEAK=15", "MIPEAK", "1500"},     // factor 100
                      WriteCase{"MIPEAK= 15 ", "MIPEAK", "1500"},  // blanks around a number
                      WriteCase{"MIPEAK=1.5e1", "MIPEAK", "1500"},
                      WriteCase{"VLIM= 3000", "VLIM", " 3000"},    // unscaled: as typed
                      WriteCase{"MOTOR=VT4-210", "MOTOR", "VT4-210"},  // a text variable
                      WriteCase{"JOG 250 TimeJog=500", "JOG 250 TimeJog", "500"},  // a command
                      WriteCase{"MIPEAK=2.5", "MIPEAK", "250"},
                      WriteCase{"MIPEAK=1.15", "MIPEAK", "115"},   // 114.999... rounds to nearest
                      WriteCase{"DEC=2.5", "DEC", "-3"},           // factor -1
                      WriteCase{"DEC=2.4", "DEC", "-2"},
                      WriteCase{"I=1.3", "I", "3"},                // factor 6000/3000 = 2: 2.6
                      WriteCase{"ILIM=0.5", "ILIM", "2"},          // factor 4
                      WriteCase{"VBUS=320.7", "VBUS", "320.7"},    // not in the table: unchanged
                      WriteCase{"DIS", "DIS", ""},                 // a bare command
                      WriteCase{"MIPEAK=10\r\r", "MIPEAK", "1000"}));

// An assignment to a variable that holds a number goes out only when its whole value is a
// number: an empty value or a typo is refused (kCommDeviceError, the road's box), never sent
// as 0, as its leading number or, scaled beyond any number, as 0.
TEST_F(ControllerRoad, AssignmentsThatAreNoNumberAreRefused) {
    for (const auto type : {kSercosDrive, kVlscAxis}) {
        g.gControllerType = type;
        // MIPEAK is scaled and VLIM is not, so the check holds with and without a factor. "1,5" is
        // refused because a comma is no decimal point. 1e306 is a valid double on its own, but its
        // scaled value is beyond the limit of about 1.8e308. MOTOR holds text, yet an empty value
        // is refused for it as well.
        for (const char* cmd : {"MIPEAK=", "MIPEAK=abc", "MIPEAK=3x0", "MIPEAK=1,5", "VLIM=", "VLIM=3x0",
                                "DECSTOP=1e306", "MOTOR="}) {
            if (type == kVlscAxis && std::string(cmd) == "DECSTOP=1e306") continue;  // no factor there
            // Boxes are cleared for each command, so that exactly one is expected per round.
            boxes->reset();
            boxes->onScriptError([](const std::string& e) { ADD_FAILURE() << e; });
            int16_t err = 0;
            CommLibrary::SendCommand(cmd, err, 1);
            EXPECT_EQ(err, kCommDeviceError) << cmd;
            ASSERT_EQ(shown().size(), 1u) << cmd;
            EXPECT_EQ(shown()[0].title, type == kVlscAxis ? "VLSC Error" : "Sercos Error");
            err = 0;
            // The same command with boxes off must fail with the same code and leave the box count
            // at 1.
            CommLibrary::SendCommand(cmd, err, 0);
            EXPECT_EQ(err, kCommDeviceError) << cmd;
            EXPECT_EQ(shown().size(), 1u) << cmd;
        }
    }
    // Checked after both controller types have run: neither the variable path nor the command path
    // may have carried anything.
    EXPECT_TRUE(sim.variableWrites.empty());
    EXPECT_TRUE(sim.commands.empty());
}

// SendCommand takes the string by reference and removes the carriage returns in place, so a caller
// that uses cmd again sees the shortened text.
TEST_F(ControllerRoad, TrailingCrsLeaveTheCallersString) {
    std::string cmd = "MIPEAK=10\r\r";
    int16_t err = 0;
    CommLibrary::SendCommand(cmd, err, 0);
    EXPECT_EQ(cmd, "MIPEAK=10");
}

TEST_F(ControllerRoad, BlankCommandsSendNothing) {
    // A lone line feed counts as blank here, although one after an assignment is refused. Each of
    // these sets err to 0, as a successful send does.
    for (std::string cmd : {"", "   ", "\r", "\n", "\r\n"}) {
        int16_t err = 9;
        CommLibrary::SendCommand(cmd, err, 1);
        EXPECT_EQ(err, 0);
    }
    EXPECT_TRUE(sim.variableWrites.empty());
}

TEST_F(ControllerRoad, RefusedWriteShowsTheSercosBox) {
    struct C {
        const char* message;
        const char* shown;
    };
    // The text is cut at ", Task:" or, without a task, at ", Module:", so internal positions do
    // not reach the user; a message with neither stays whole.
    for (C c : {C{"Value out of range, Task: 3, Module: 7", "Value out of range"},
                C{"Value out of range, Module: 7", "Value out of range"},
                C{"Value out of range", "Value out of range"}}) {
        boxes->reset();
        boxes->onScriptError([](const std::string& e) { ADD_FAILURE() << e; });
        sim.refusedVariables["MIPEAK"] = c.message;
        int16_t err = 0;
        CommLibrary::SendCommand("MIPEAK=2.5", err, 1);
        EXPECT_EQ(err, 4);
        ASSERT_EQ(shown().size(), 1u);
        EXPECT_EQ(shown()[0].title, "Sercos Error");
        // The box quotes the command as transmitted, with the scaled 250 and not the typed 2.5.
        EXPECT_EQ(shown()[0].text, std::string("Error message was:\r") + c.shown +
                                       "\r\rTransmitted command was:\r\"MIPEAK=250\"");
        EXPECT_EQ(shown()[0].icon, dlg::Icon::None);
    }
}

TEST_F(ControllerRoad, LineBreaksInNamesAndValuesAreRefused) {
    // A break inside the text could split one assignment into two commands, such as SAVE after
    // MIPEAK=1. Only carriage returns at the very end are stripped; a trailing line feed makes the
    // command fail.
    for (std::string cmd : {"MIPEAK=1\rSAVE", "MI\nPEAK=1", "MIPEAK=1\n"}) {
        int16_t err = 0;
        CommLibrary::SendCommand(cmd, err, 0);
        EXPECT_EQ(err, 4) << cmd;
    }
    EXPECT_TRUE(sim.variableWrites.empty());
}

// ---- reads on the MC road ---------------------------------------------------------------------

TEST_F(ControllerRoad, ReadsAreScaledBack) {
    sim.driveVariables = {{"MIPEAK", "250"}, {"DEC", "7"}, {"VBUS", "320.5"}};
    struct C {
        const char* name;
        const char* value;
    };
    // Reading divides by the factor and gives a whole number: 250 / 100 = 2.5 reads as 2, so a
    // written 2.5 does not come back as 2.5. DEC turns 7 into -7, and VBUS has no factor and keeps
    // its fraction. A carriage return after the name is removed from the caller's string.
    for (C c : {C{"MIPEAK", "2"}, C{"DEC", "-7"}, C{"VBUS", "320.5"}, C{"MIPEAK\r", "2"}}) {
        std::string name = c.name, value;
        int16_t err = 9;
        CommLibrary::GetValue(name, value, err, 0);
        EXPECT_EQ(err, 0);
        EXPECT_EQ(value, c.value) << c.name;
        EXPECT_EQ(name.find('\r'), std::string::npos);
    }
}

TEST_F(ControllerRoad, RefusedReadKeepsTheValueAndShowsErrorBox) {
    // On this path a refused read must not touch the caller's value; the VLSC path empties it
    // instead.
    std::string value = "kept";
    int16_t err = 0;
    CommLibrary::GetValue("NOSUCH", value, err, 1);
    EXPECT_EQ(err, 4);
    EXPECT_EQ(value, "kept");
    ASSERT_EQ(shown().size(), 1u);
    EXPECT_EQ(shown()[0].title, "Error");
    EXPECT_EQ(shown()[0].text, "Variable not found: NOSUCH");
}

TEST_F(ControllerRoad, ScaleFactorOfZeroRatingsPassesValuesUnscaled) {
    // ILIM's factor divides by this rating. At 0 there is no usable factor, and the value is sent
    // as typed.
    g.gMotorContCurrent = 0;
    std::string cmd = "ILIM=1.5";
    int16_t err = 0;
    CommLibrary::SendCommand(cmd, err, 0);
    EXPECT_EQ(sim.variableWrites.at(0).second, "1.5");
}

// ---- VLSC road --------------------------------------------------------------------------------

TEST_F(ControllerRoad, VlscCommandsAreControllerStringsUnscaled) {
    g.gControllerType = kVlscAxis;
    int16_t err = 0;
    CommLibrary::SendCommand("MIPEAK=15\r", err, 1);
    CommLibrary::SendCommand("DIS", err, 1);
    // The whole assignment travels as one string, without its carriage return, and 15 is not
    // multiplied by 100. A read is sent as a question mark and the name.
    EXPECT_EQ(sim.commands, (std::vector<std::string>{"MIPEAK=15", "DIS"}));
    std::string value;
    CommLibrary::GetValue("MIPEAK", value, err, 1);
    EXPECT_EQ(value, "15");
    EXPECT_EQ(sim.commands.back(), "?MIPEAK");
    EXPECT_TRUE(sim.variableWrites.empty());
}

TEST_F(ControllerRoad, VlscFailuresShowTheVlscBoxes) {
    g.gControllerType = kVlscAxis;
    // Keyed by the full command text, since this path does not split name and value.
    sim.refused["VBUS=1"] = "Read only, Module: 4";
    int16_t err = 0;
    CommLibrary::SendCommand("VBUS=1", err, 1);
    EXPECT_EQ(err, 4);
    std::string value = "old";
    err = 0;
    CommLibrary::GetValue("NOSUCH", value, err, 1);
    EXPECT_EQ(err, 4);
    // A failed read clears the old value here. Its box holds only the message, while a failed
    // write also quotes the command.
    EXPECT_EQ(value, "");
    auto b = shown();
    ASSERT_EQ(b.size(), 2u);
    EXPECT_EQ(b[0].title, "VLSC Error");
    EXPECT_EQ(b[0].text, "Error message was:\rRead only\r\rTransmitted command was:\r\"VBUS=1\"");
    EXPECT_EQ(b[1].title, "VLSC Error");
    EXPECT_EQ(b[1].text, "Unknown variable");
}

// ---- enable state -----------------------------------------------------------------------------

TEST_F(ControllerRoad, DriveActiveOnASercosAxisLeavesErrAlone) {
    sim.values["A1.en"] = "1";
    // err starts at 3 and must still be 3 after a good answer: the call does not clear an earlier
    // error on this axis. Callers that want to judge this one call set err to 0 first.
    int16_t active = 0, err = 3;
    CommLibrary::GetDriveActive(active, err, 1);
    EXPECT_EQ(active, 1);
    EXPECT_EQ(err, 3);
    EXPECT_EQ(sim.commands.back(), "?A1.en");
}

// Goes through the three outcomes in turn: drive not enabled, question declined, question
// accepted. Declining gives err 5 and sends nothing, so a caller must stop on a non-zero err;
// accepting sends DIS as a variable write with an empty value.
TEST_F(ControllerRoad, DisableIfActive) {
    int16_t err = 0;
    CommLibrary::DisableIfActive(0, err, 1);  // disabled: nothing asked, nothing sent
    EXPECT_EQ(err, 0);
    EXPECT_TRUE(shown().empty());
    EXPECT_TRUE(sim.variableWrites.empty());

    sim.values["A1.en"] = "1";
    boxes->answer(dlg::Result::No);
    CommLibrary::DisableIfActive(0, err, 1);
    EXPECT_EQ(err, 5);
    EXPECT_TRUE(sim.variableWrites.empty());
    EXPECT_EQ(shown().at(0).text, "Is it OK to Disable the Drive?");
    EXPECT_EQ(shown().at(0).title, "Variable Send");
    EXPECT_EQ(shown().at(0).buttons, dlg::Buttons::YesNoCancel);

    boxes->answer(dlg::Result::Yes);
    // The declined call left 5 here.
    err = 0;
    CommLibrary::DisableIfActive(0, err, 1);
    EXPECT_EQ(err, 0);
    ASSERT_EQ(sim.variableWrites.size(), 1u);
    EXPECT_EQ(sim.variableWrites[0].first, "DIS");
}

TEST_F(ControllerRoad, DeviceErrorText) {
    struct C {
        const char* message;
        const char* text;
    };
    // The same cut at ", Task:" as in the Sercos box. An empty message gets a fixed text, so that
    // a box is never blank.
    for (C c : {C{"Axis not found, Task: 2", "Axis not found"}, C{"Axis not found", "Axis not found"},
                C{"", "Unknown Error"}}) {
        sim.lastDeviceMessage = c.message;
        EXPECT_EQ(TD3Routines::GetDeviceErrorText(), c.text);
    }
}

TEST_F(ControllerRoad, ControllerKindName) {
    // A serial drive has no controller, hence the empty name.
    for (auto [type, name] : {std::pair{kSerialDrive, ""}, std::pair{kSercosDrive, "MC"}, std::pair{kVlscAxis, "SC"}}) {
        g.gControllerType = type;
        EXPECT_EQ(TD3Routines::ControllerKindName(), name);
    }
}

// ---- without the device API library ------------------------------------------------------------

TEST_F(CommTest, MissingLibraryFailsControllerCallsClearly) {
    // A default VqApi has no call bound, the same state as after a failed load. This test uses
    // CommTest because the ControllerRoad setup would first put it on a SERCOS axis.
    VqApi none;
    ScopedVqApi scoped(none);
    // Without the library no axis reads as a SERCOS axis: the serial road stays usable.
    g.gCurrentDevice = ControllerSim::kAxis;
    g.gControllerType = kSercosDrive;
    std::string answer;
    int16_t err = 0;
    CommLibrary::GetControllerValue("?VER", answer, err, 1);
    EXPECT_EQ(err, 4);
    ASSERT_EQ(shown().size(), 1u);
    // Only part of the text is compared, because the reason for the failed load may follow or
    // precede it.
    EXPECT_NE(shown()[0].text.find("The device API library could not be loaded"), std::string::npos);
}

} // namespace
} // namespace tunedeck::configurator::test

namespace tunedeck::configurator::test {
namespace {

// The outcome depends on the machine, so either is accepted as long as it is consistent: calls
// bound and no error text, or calls null and an error that names the library file.
TEST(VqApiBinding, LoadsTheLibraryByNameOrSaysWhyNot) {
    const VqApi& api = vqApi();  // no test binding installed here
    if (api.VQInitialize) {
        EXPECT_EQ(vqApiLoadError(), "");
        EXPECT_NE(api.VQExecuteCmdResponse, nullptr);
    } else {
        EXPECT_NE(vqApiLoadError().find("libvqapi32.so"), std::string::npos) << vqApiLoadError();
        EXPECT_EQ(api.VQExecuteCmd, nullptr);
    }
}

// A GetValue that touched the device API on a serial drive would fail here, as nothing is bound;
// the answer has to come from the serial peer alone.
TEST_F(SerialTest, TheSerialRoadNeedsNoDeviceApi) {
    VqApi none;
    ScopedVqApi scoped(none);
    std::map<std::string, std::string> vars{{"VBUS", "325"}};
    peer.set(variableDrive(vars));
    std::string value;
    int16_t err = 0;
    CommLibrary::GetValue("VBUS", value, err, 1);
    EXPECT_EQ(err, 0);
    EXPECT_EQ(value, "325");
}

} // namespace
} // namespace tunedeck::configurator::test

namespace tunedeck::configurator::test {
namespace {

// Malformed replies are errors the caller sees, never a silent 0.
TEST_F(ControllerRoad, MalformedRepliesAreErrors) {
    struct C {
        const char* name;
        const char* reply;
        int16_t err;
        const char* value;  // when err is 0
    };
    // Scaled reads need a number: "1500" and "1.5e3" both give 1500 / 100 = 15, while a unit, an
    // empty reply or letters give err 4. VLIM has no factor, so its reply is handed on as text and
    // even "abc" succeeds.
    for (C c : {C{"MIPEAK", "1500", 0, "15"}, C{"MIPEAK", "1.5e3", 0, "15"}, C{"MIPEAK", "15 A", 4, ""},
                C{"MIPEAK", "", 4, ""}, C{"MIPEAK", "abc", 4, ""}, C{"VLIM", "abc", 0, "abc"}}) {
        sim.driveVariables[c.name] = c.reply;
        std::string value;
        int16_t err = 0;
        CommLibrary::GetValue(c.name, value, err, 0);
        EXPECT_EQ(err, c.err) << c.name << " " << c.reply;
        if (c.err == 0) EXPECT_EQ(value, c.value) << c.name << " " << c.reply;
    }
    EXPECT_TRUE(shown().empty());
    std::string value;
    int16_t err = 0;
    // Relies on the loop above, whose last MIPEAK reply was "abc".
    CommLibrary::GetValue("MIPEAK", value, err, 1);
    ASSERT_EQ(shown().size(), 1u);
    EXPECT_EQ(shown()[0].title, "Error");
    EXPECT_EQ(shown()[0].text, "The drive's answer for MIPEAK is no number: \"abc\"");

    for (auto [reply, err, active] : {std::tuple{"1", 0, 1}, std::tuple{"0", 0, 0}, std::tuple{"yes", 4, 0},
                                      std::tuple{"", 4, 0}, std::tuple{"1x", 4, 0}}) {
        sim.values["A1.en"] = reply;
        // a starts at 7 to show that a bad reply sets it to 0 and does not leave it as it was; err
        // alone then tells a disabled drive from a failed read.
        int16_t a = 7, e = 0;
        CommLibrary::GetDriveActive(a, e, 1);
        EXPECT_EQ(e, err) << reply;
        EXPECT_EQ(a, active) << reply;
    }
}

} // namespace
} // namespace tunedeck::configurator::test

namespace tunedeck::configurator::test {
namespace {

// A numeric read takes only a number a drive variable can hold; anything else is a failed read
// (kCommDeviceError), with the box only when errors are shown. Off-line nothing is read.
TEST_F(ControllerRoad, NumericReadsRefuseWhatIsNoNumber) {
    struct C {
        const char* reply;
        std::optional<double> value;
    };
    // The row of twenty nines is well formed but larger than a drive variable can hold, so it
    // fails like text does.
    for (C c : {C{"320.5", 320.5}, C{"-7", -7.0}, C{"abc", std::nullopt}, C{"99999999999999999999", std::nullopt},
                C{"", std::nullopt}, C{"12 V", std::nullopt}}) {
        sim.driveVariables["VBUS"] = c.reply;
        int16_t err = 9;
        // Compares optionals, so a refused reply must give no value at all; a 0 would not match.
        EXPECT_EQ(CommLibrary::GetNumber("VBUS", err, 0), c.value) << c.reply;
        EXPECT_EQ(err, c.value ? kCommOk : kCommDeviceError) << c.reply;
    }
    EXPECT_TRUE(shown().empty());
    sim.driveVariables["VBUS"] = "abc";
    int16_t err = 0;
    EXPECT_FALSE(CommLibrary::GetNumber("VBUS", err, 1));
    ASSERT_EQ(shown().size(), 1u);
    EXPECT_EQ(shown()[0].text, "The drive's answer for VBUS is no number: \"abc\"");
    // Off-line there is no value, yet err is kCommOk and no box is added. Callers must therefore
    // test the returned optional and not rely on err alone.
    g.gCommMode = kOffLine;
    err = 0;
    EXPECT_FALSE(CommLibrary::GetNumber("VBUS", err, 1));
    EXPECT_EQ(err, kCommOk);
    EXPECT_EQ(shown().size(), 1u);
}

} // namespace
} // namespace tunedeck::configurator::test
