/*
 * Checks what the communication layer sends to a controller and what it hands back, using the
 * in-process simulator as the device API. A typical case seeds or refuses entries in the
 * simulator's maps, calls CommLibrary or TD3Routines, then compares err, the output texts, the
 * command transcript and the recorded boxes. Failures reported through err give 4, except in the
 * motor name routines, which give 1. Procedure polling runs in virtual time, so its time-out is
 * measured on the fixture's clock. Two table tests check plain functions without any fixture.
 */
#include "comm/async_msg.h"
#include "comm_fixture.h"

#include "platform/winmsg.h"

namespace tunedeck::configurator::test {
namespace {

// Starts each test on line on the SERCOS axis A1; tests of the VLSC wording change gControllerType
// themselves.
class Controller : public CommTest {
protected:
    void SetUp() override {
        // Has to come first: it resets the globals that onSercosAxis() then fills in.
        CommTest::SetUp();
        onSercosAxis();
    }
};

// ---- SERCOS parameters --------------------------------------------------------------------------

TEST_F(Controller, IdnReadsAskTheDriveAddressFirst) {
    // Differs from the simulator's default of "1", so the 3 in the IDN command can only come from
    // the address query.
    sim.values["A1.dadd"] = "3";
    sim.idns[32805] = "9";
    std::string text;
    // Starts at a value no call here returns, so the 0 below proves that success writes err.
    int16_t err = 9;
    CommLibrary::GetIDNValue(32805, 7, text, err, 1);
    EXPECT_EQ(err, 0);
    EXPECT_EQ(text, "9");
    EXPECT_EQ(sim.commands, (std::vector<std::string>{"?A1.dadd", "?IDNValue(3,32805,7)"}));
}

// IDN 30 has no entry in sim.idns, so the simulator refuses the read. The caller's text then holds
// the failed command instead of a value, and the last argument, 1, asks for the box.
TEST_F(Controller, FailedIdnReadReturnsTheCommandAndShowsItsBox) {
    std::string text;
    int16_t err = 0;
    CommLibrary::GetIDNString(30, 7, text, err, 1);
    EXPECT_EQ(err, 4);
    EXPECT_EQ(text, "?IDNString(1,30,7)");
    ASSERT_EQ(shown().size(), 1u);
    EXPECT_EQ(shown()[0].title, "Sercos Error");
    EXPECT_EQ(shown()[0].text,
              "TUNEDECK was unable to retrieve a value from the drive via the Sercos\r"
              "interface.  The command that was issued to the VELTRA MC was:\r\r\"?IDNString(1,30,7)\"");
}

// A drive address that could not be read is no address: nothing is built from what came
// back (an error text, or nothing), no command goes out with it, and the read or write fails
// with the query that failed. (The original sent "?IDNValue(,109,7)", and over a slow
// network "?IDNValue(Error 103,110,7)".)
TEST_F(Controller, FailedAddressQuerySendsNothingBuiltFromIt) {
    sim.refused["?A1.dadd"] = "Error 103: Unknown axis, Task: 1";
    // This parameter is readable, so only the refused address query can make the read fail.
    sim.idns[109] = "4000";
    std::string text;
    int16_t err = 0;
    CommLibrary::GetIDNValue(109, 7, text, err, 0);
    EXPECT_EQ(err, 4);
    EXPECT_EQ(text, "?A1.dadd");
    CommLibrary::GetIDNString(30, 7, text, err, 1);
    EXPECT_EQ(err, 4);
    ASSERT_EQ(shown().size(), 1u);
    EXPECT_EQ(shown()[0].text,
              "TUNEDECK was unable to retrieve a value from the drive via the Sercos\r"
              "interface.  The command that was issued to the VELTRA MC was:\r\r\"?A1.dadd\"");
    // Cleared before each call, so that a code left by the previous one cannot pass for this
    // one's.
    err = 0;
    CommLibrary::SetIDNValue(104, 7, 5, err, 0);
    EXPECT_EQ(err, 4);
    err = 0;
    TD3Routines::StartSercosProcedure(99, "", err, 0);
    EXPECT_EQ(err, 4);
    err = 0;
    TD3Routines::ExecuteSercosProcedure(99, "", err, 0);
    EXPECT_EQ(err, 4);
    err = 0;
    TD3Routines::GetSercosMotorName(err, text);
    EXPECT_EQ(err, 1);
    EXPECT_EQ(text, "N/A");
    err = 0;
    TD3Routines::SetSercosMotorName(err, "\"M\"", 0);
    EXPECT_EQ(err, 1);
    for (const auto& c : sim.commands) EXPECT_EQ(c, "?A1.dadd");
    // Seven calls, one address query each: two IDN reads, one IDN write, a procedure start, a
    // procedure execution, and the motor name's read and write. An executed procedure whose
    // address is unknown therefore sends neither a poll nor a cancel.
    EXPECT_EQ(sim.commands.size(), 7u);
}

TEST_F(Controller, SetIdnValueWritesSignedDecimal) {
    int16_t err = 9;
    CommLibrary::SetIDNValue(104, 7, -5, err, 1);
    EXPECT_EQ(err, 0);
    EXPECT_EQ(sim.commands.back(), "WriteIDNValue Drive=1 IDN=104 Value=-5");
    EXPECT_EQ(sim.idns[104], "-5");
    // Refusals match the whole command text, so only a write of 7 fails; the write of -5 above was
    // taken.
    sim.refused["WriteIDNValue Drive=1 IDN=104 Value=7"] = "Read only, Task: 1";
    CommLibrary::SetIDNValue(104, 7, 7, err, 1);
    EXPECT_EQ(err, 4);
    // at() throws when no box was shown, which fails the test instead of reading past the end.
    EXPECT_EQ(shown().at(0).text,
              "TUNEDECK was unable to set the value in the drive via the Sercos\r"
              "interface.  The command that was issued to the VELTRA MC was:\r\r"
              "\"WriteIDNValue Drive=1 IDN=104 Value=7\"");
}

TEST_F(Controller, AxisPropertyReplacesPropWithTheCommand) {
    sim.values["A1.en"] = "1";
    // `prop` is both input and output: the property name goes in and the full command comes back,
    // so a caller that reuses the string must set it again.
    std::string prop = "en", answer;
    int16_t err = 9;
    CommLibrary::GetAxisProperty(prop, answer, err, 1);
    EXPECT_EQ(prop, "?A1.en");
    EXPECT_EQ(answer, "1");
    EXPECT_EQ(err, 0);
}

// "nosuch" has no value, so the simulator answers "Unknown variable, Task: 1, Module: 3" and the
// box shows it without the tail. Title and first sentence stay as for a SERCOS axis; only the
// sentence before the command names the other controller. The caller's answer is untouched on
// failure.
TEST_F(Controller, FailedAxisPropertyOnAVlscAxisNamesBothControllers) {
    g.gControllerType = kVlscAxis;
    std::string prop = "nosuch", answer = "kept";
    int16_t err = 0;
    CommLibrary::GetAxisProperty(prop, answer, err, 1);
    EXPECT_EQ(err, 4);
    EXPECT_EQ(answer, "kept");
    ASSERT_EQ(shown().size(), 1u);
    EXPECT_EQ(shown()[0].title, "VELTRA MC Error");
    EXPECT_EQ(shown()[0].text,
              "TUNEDECK was unable to retrieve a value from the VELTRA MC Controller.\r\r"
              "The error message was:\rUnknown variable\r\r"
              "The command that was issued to the VELTRA SC was:\r\r\"?A1.nosuch\"");
}

TEST_F(Controller, ControllerValueAndCommandBoxes) {
    // One message has the ", Task" tail and the other does not. Both boxes must read "Syntax
    // error", so a text without a tail has to pass uncut.
    sim.refused["?foo"] = "Syntax error, Task: 1, Module: 2";
    sim.refused["bar"] = "Syntax error";
    std::string answer;
    int16_t err = 0;
    CommLibrary::GetControllerValue("?foo", answer, err, 1);
    EXPECT_EQ(err, 4);
    err = 0;
    CommLibrary::SendControllerCommand("bar", err, 1);
    EXPECT_EQ(err, 4);
    auto b = shown();
    ASSERT_EQ(b.size(), 2u);
    EXPECT_EQ(b[0].title, "VELTRA MC Error");
    EXPECT_EQ(b[0].text, "TUNEDECK was unable to retrieve a value from the VELTRA MC Controller.\r\r"
                         "The error message was:\rSyntax error\r\r"
                         "The command that was issued to the VELTRA MC was:\r\r\"?foo\"");
    EXPECT_EQ(b[1].text, "TUNEDECK was unable to successfully issue a command to the VELTRA MC Controller.\r\r"
                         "The error message was:\rSyntax error\r\r"
                         "The command that was issued to the VELTRA MC was:\r\r\"bar\"");
}

TEST_F(Controller, OffLineAndDemoSendNothing) {
    for (int16_t mode : {kOffLine, kDemo}) {
        g.gCommMode = mode;
        // Marker values: the calls must leave err and all three strings exactly as they were.
        // "?VER" has a value in the simulator, so an answer would show if the command went out.
        std::string answer = "kept", prop = "en", cmd = "driveon=0";
        int16_t err = 6;
        CommLibrary::GetControllerValue("?VER", answer, err, 1);
        CommLibrary::SendControllerCommand("STOP", err, 1);
        CommLibrary::GetAxisProperty(prop, answer, err, 1);
        TD3Routines::SendAxisCommand(cmd, err, 1);
        TD3Routines::GetControllerText("?VER", answer, err, 1);
        TD3Routines::StartSercosProcedure(99, "", err, 1);
        TD3Routines::ExecuteSercosProcedure(99, "", err, 1);
        EXPECT_EQ(err, 6);
        EXPECT_EQ(answer, "kept");
        EXPECT_EQ(prop, "en");
        EXPECT_EQ(cmd, "driveon=0");
    }
    // Checked after both modes, so neither may have sent even an address query.
    EXPECT_TRUE(sim.commands.empty());
    // SERCOS parameter reads run in every mode: their callers test it.
    sim.idns[30] = "3.5.0";
    std::string text;
    int16_t err = 0;
    CommLibrary::GetIDNString(30, 7, text, err, 0);
    EXPECT_EQ(text, "3.5.0");
}

TEST_F(Controller, LineBreaksNeverReachTheController) {
    std::string answer;
    int16_t err = 0;
    // A line break could carry a second command, so the call has to fail with an error instead of
    // reporting success for part of the text.
    CommLibrary::SendControllerCommand("STOP\rreset all", err, 0);
    EXPECT_EQ(err, 4);
    err = 0;
    CommLibrary::GetControllerValue("?VER\n?sys.name", answer, err, 0);
    EXPECT_EQ(err, 4);
    err = 0;
    TD3Routines::SendAxisCommand("driveon=1\ndriveon=0", err, 0);
    EXPECT_EQ(err, 4);
    err = 0;
    TD3Routines::SetSercosMotorName(err, "\"M1\rSTORE\"", 0);
    EXPECT_EQ(err, 1);
    // Looks at the characters of each recorded command instead of requiring an empty transcript,
    // so an address query is allowed.
    for (const auto& c : sim.commands) EXPECT_EQ(c.find_first_of("\r\n"), std::string::npos) << c;
}

// ---- axis commands and long answers -----------------------------------------------------------

TEST_F(Controller, SendAxisCommandPrefixesTheAxisName) {
    // Comes back with the axis name in front, like the property name in GetAxisProperty. The
    // string is therefore set again before the second call, or the prefix would be added to
    // "A1.driveon=0".
    std::string cmd = "driveon=0";
    int16_t err = 9;
    TD3Routines::SendAxisCommand(cmd, err, 1);
    EXPECT_EQ(cmd, "A1.driveon=0");
    EXPECT_EQ(err, 9);  // success leaves err alone
    EXPECT_EQ(sim.commands.back(), "A1.driveon=0");
    sim.refused["A1.bad=1"] = "No such property, Task: 3";
    cmd = "bad=1";
    TD3Routines::SendAxisCommand(cmd, err, 1);
    EXPECT_EQ(err, 4);
    EXPECT_EQ(shown().at(0).title, "VELTRA MC Error");
    EXPECT_EQ(shown().at(0).text,
              "TUNEDECK was unable to successfully issue a command to the VELTRA MC Controller.\r\r"
              "The error message was:\rNo such property\r\r"
              "The command that was issued to the VELTRA MC was:\r\r\"A1.bad=1\"");
}

TEST_F(Controller, GetControllerTextErrorModes) {
    sim.refused["list"] = "Program not found, Task: 0";
    std::string answer = "kept";
    int16_t err = 0;
    // Mode 0 reports through err alone: the answer keeps its old text and no box appears.
    TD3Routines::GetControllerText("list", answer, err, 0);
    EXPECT_EQ(err, 4);
    EXPECT_EQ(answer, "kept");
    // Mode 5 puts the device's message in the answer, tail included, and still shows no box.
    TD3Routines::GetControllerText("list", answer, err, 5);
    EXPECT_EQ(answer, "Program not found, Task: 0");  // whole, for the caller's own window
    EXPECT_TRUE(shown().empty());
    TD3Routines::GetControllerText("list", answer, err, 1);
    EXPECT_EQ(shown().at(0).title, "VELTRA SC Error");
    // A long answer must arrive whole. The simulator cuts a reply to the buffer's length less one,
    // so 3000 characters need a buffer of at least 3001.
    sim.values["long"] = std::string(3000, 'x');
    TD3Routines::GetControllerText("?long", answer, err, 1);
    EXPECT_EQ(answer.size(), 3000u);
}

// ---- SERCOS procedures ----------------------------------------------------------------------

TEST_F(Controller, ProcedureControlCommands) {
    int16_t err = 9;
    TD3Routines::StartSercosProcedure(99, "", err, 1);
    EXPECT_EQ(err, 0);
    TD3Routines::PauseSercosProcedure(32952, err, 1);
    TD3Routines::CancelSercosProcedure(32952, err, 1);
    EXPECT_EQ(sim.commands, (std::vector<std::string>{"?A1.dadd", "writeidnvalue drive=1 idn=99 value=3", "?A1.dadd",
                                                      "writeidnvalue drive=1 idn=32952 value=1", "?A1.dadd",
                                                      "writeidnvalue drive=1 idn=32952 value=0"}));
}

// One run of ExecuteSercosProcedure: how the simulated procedure behaves, the error mode passed
// in, and what the caller must then see. A negative `polls` means the run must end by time-out,
// where the test checks a range instead of an exact count.
struct ProcedureCase {
    const char* name;
    int runningPolls;
    bool fails;
    bool refuseStart;
    const char* stateReply;  // what every state poll answers ("" the procedure's state; "refused" refused)
    int16_t showErrors;
    int16_t err;
    int polls;              // state polls sent
    bool cancelSent;
    const char* boxText;    // "" no box
};

// Takes the on-line SERCOS set-up from Controller and adds the case as parameter.
class Procedures : public Controller, public ::testing::WithParamInterface<ProcedureCase> {};

TEST_P(Procedures, ExecuteSercosProcedure) {
    const auto& c = GetParam();
    sim.procedures[264] = {c.runningPolls, c.fails};
    if (c.refuseStart) sim.refused["writeidnvalue drive=1 idn=264 value=3"] = "Procedure refused, Task: 4";
    // "refused" makes the poll command itself fail. Other non-empty text replaces the state of a
    // started procedure, and an empty string leaves the simulator's own countdown in charge.
    if (std::string(c.stateReply) == "refused")
        sim.refused["?idnstate(1,264)"] = "Drive not answering, Task: 4";
    else if (*c.stateReply)
        sim.stateReply = c.stateReply;
    // Raised from 1 ms so that the answer time is a real share of each poll; a time-out that
    // counted only the pauses would overrun the limit checked below.
    sim.commandTime = std::chrono::milliseconds(50);
    int16_t err = 9;
    const double before = elapsedSeconds();
    TD3Routines::ExecuteSercosProcedure(264, "SAVE", err, c.showErrors);
    EXPECT_EQ(err, c.err);
    int polls = 0;
    for (const auto& cmd : sim.commands) polls += cmd == "?idnstate(1,264)";
    // For a negative count this compares `polls` with itself and so passes; the block below does
    // the checking.
    EXPECT_EQ(polls, c.polls < 0 ? polls : c.polls);
    if (c.polls < 0) {
        // Bounded in time, and paced: each poll costs its answer and the pause.
        EXPECT_GT(polls, 100);
        // Each poll costs 50 ms plus the pause, which caps how many fit into the time-out; the 2
        // allows for rounding and the poll at the edge. A loop without its pause would exceed the
        // cap.
        EXPECT_LE(polls, TD3Routines::kProcedureTimeoutSec * 1000 / (50 + TD3Routines::kProcedurePollMs) + 2);
        // The address query, the start and the cancel add 50 ms each, which the tolerance of one
        // second absorbs.
        EXPECT_NEAR(elapsedSeconds() - before, TD3Routines::kProcedureTimeoutSec, 1.0);
    }
    // A procedure that was started is cancelled at the end however it ended, success included.
    // When the start is refused, the start itself is the last command.
    EXPECT_EQ(sim.commands.back() == "writeidnvalue drive=1 idn=264 value=0", c.cancelSent);
    if (*c.boxText == 0) {
        EXPECT_TRUE(shown().empty());
    } else {
        ASSERT_EQ(shown().size(), 1u);
        EXPECT_EQ(shown()[0].title, "Sercos Procedure Error");
        EXPECT_EQ(shown()[0].text, c.boxText);
    }
}

// With 5 running polls the simulator answers "4" five times and "0" on the sixth, hence 6 polls; 2
// running polls and a failure end with "12" on the third. Of the fixed states, "8" and "15"
// contain the 8 and fail, while "3" contains neither 8 nor 4 and succeeds. The "state_empty" case
// uses a blank, because an empty string would select the procedure's own state.
INSTANTIATE_TEST_SUITE_P(
    Cases, Procedures,
    ::testing::Values(
        ProcedureCase{"ends_at_once", 0, false, false, "", 1, 0, 1, true, ""},
        ProcedureCase{"ends_after_polls", 5, false, false, "", 1, 0, 6, true, ""},
        ProcedureCase{"fails_quietly", 2, true, false, "", 0, 4, 3, true, ""},
        ProcedureCase{"fails", 0, true, false, "", 1, 4, 1, true,
                      "Sercos procedure.\r\rThe error message was:\r\r\r"
                      "The procedure that was commanded was:\r\"writeidnvalue drive=1 idn=264 value=3\"\r\r"},
        ProcedureCase{"start_refused", 0, false, true, "", 1, 4, 0, false,
                      "TUNEDECK was unable to successfully execute a Sercos procedure.\r\r"
                      "The error message was:\rProcedure refused\r\r"
                      "The procedure that was commanded was:\r\"writeidnvalue drive=1 idn=264 value=3\"\r\r"},
        ProcedureCase{"never_ends", -1, false, false, "", 0, 4, -1, true, ""},
        // The error state is a failure even with the busy bit clear.
        ProcedureCase{"error_bit_alone", 0, false, false, "8", 0, 4, 1, true, ""},
        ProcedureCase{"error_state_of_the_simulated_controller", 0, false, false, "15", 0, 4, 1, true, ""},
        ProcedureCase{"done_state_of_the_simulated_controller", 0, false, false, "3", 0, 0, 1, true, ""},
        // A poll that fails or answers no number is no end: polled until the time-out.
        ProcedureCase{"state_poll_refused", 0, false, false, "refused", 0, 4, -1, true, ""},
        ProcedureCase{"state_not_a_number", 0, false, false, "done", 0, 4, -1, true, ""},
        ProcedureCase{"state_empty", 0, false, false, " ", 0, 4, -1, true, ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Controller, VlscProcedureBoxWording) {
    // Only the box wording depends on this: the command sent is the same as for a SERCOS axis.
    g.gControllerType = kVlscAxis;
    sim.refused["writeidnvalue drive=1 idn=99 value=1"] = "Busy";
    int16_t err = 0;
    TD3Routines::PauseSercosProcedure(99, err, 1);
    EXPECT_EQ(err, 4);
    EXPECT_EQ(shown().at(0).title, "VLSC Procedure Error");
    EXPECT_EQ(shown().at(0).text, "TUNEDECK was unable to successfully pause a VLSC procedure.\r\r"
                                  "The error message was:\rBusy\r\r"
                                  "The procedure that was commanded was:\r\"writeidnvalue drive=1 idn=99 value=1\"\r\r");
}

// ---- SERCOS motor name --------------------------------------------------------------------------

TEST_F(Controller, MotorName) {
    sim.idns[141] = "VM-40A";
    int16_t err = 9;
    std::string text;
    TD3Routines::GetSercosMotorName(err, text);
    EXPECT_EQ(err, 0);
    EXPECT_EQ(text, "\"VM-40A");
    // This query has blanks after its commas, unlike the other IDN reads; the simulator compares
    // the field texts as numbers and accepts both.
    EXPECT_EQ(sim.commands.back(), "?IDNString(1, 141, 7)");
    TD3Routines::SetSercosMotorName(err, "\"VM-60B\"", 1);
    EXPECT_EQ(err, 0);
    EXPECT_EQ(sim.commands.back(), "WriteIDNString Drive=1 IDN=141 String=\"VM-60B\"");
    // With the parameter gone the read is refused: the name becomes "N/A" and err 1, and no box
    // appears, as this routine takes no error mode.
    sim.idns.erase(141);
    TD3Routines::GetSercosMotorName(err, text);
    EXPECT_EQ(err, 1);
    EXPECT_EQ(text, "N/A");
    EXPECT_TRUE(shown().empty());
}

TEST_F(Controller, RefusedMotorNameWrite) {
    struct C {
        const char* message;
        const char* line2;
    };
    // The same refusal with and without the ", Task" tail; the box must show the same line for
    // both.
    for (C c : {C{"Write protected, Task: 2", "Write protected"}, C{"Write protected", "Write protected"}}) {
        // Drops the previous round's box, so that the count of one holds in both rounds.
        boxes->reset();
        sim.refused["WriteIDNString Drive=1 IDN=141 String=\"M\""] = c.message;
        int16_t err = 0;
        TD3Routines::SetSercosMotorName(err, "\"M\"", 0);
        EXPECT_EQ(err, 1);
        EXPECT_TRUE(shown().empty());
        TD3Routines::SetSercosMotorName(err, "\"M\"", 1);
        ASSERT_EQ(shown().size(), 1u);
        EXPECT_EQ(shown()[0].title, "Sercos Communications Error");
        EXPECT_EQ(shown()[0].text, std::string("Communications error message was:\r") + c.line2 +
                                       "\r\rTransmitted command was:\r\"WriteIDNString Drive=1 IDN=141 String=\"M\"");
    }
}

// ---- controller files ---------------------------------------------------------------------------

TEST(FileTitle, Table) {
    struct C {
        const char* path;
        const char* title;
    };
    // Whichever separator comes last counts, so "C:\A/B.PRG" gives "B.PRG". One at the very start
    // does not split: "/B.PRG" stays whole. A path ending in a separator, "dir/", has an empty
    // title.
    for (C c : {C{"C:\\A\\B.PRG", "B.PRG"}, C{"B.PRG", "B.PRG"}, C{"\\B.PRG", "\\B.PRG"}, C{"", ""},
                C{"/home/me/prg/axis1.prg", "axis1.prg"}, C{"C:\\A/B.PRG", "B.PRG"}, C{"dir/sub\\B.PRG", "B.PRG"},
                C{"/B.PRG", "/B.PRG"}, C{"dir/", ""}})
        EXPECT_EQ(TD3Routines::GetFileTitle(c.path), c.title) << c.path;
}

TEST_F(Controller, SendAloneAsksForTheFile) {
    // The scripted answer has to be queued before the call that opens the dialog.
    boxes->answerFile("C:\\PRG\\AXIS1.PRG");
    // All three strings are outputs as well. The command becomes lower-case "send" with the chosen
    // file's title, the path receives the full name, and the old error text is cleared on success.
    std::string cmd = "Send", path, errText = "x";
    EXPECT_TRUE(TD3Routines::PutFileToController(cmd, path, errText));
    EXPECT_EQ(cmd, "send AXIS1.PRG");
    EXPECT_EQ(path, "C:\\PRG\\AXIS1.PRG");
    EXPECT_EQ(errText, "");
    EXPECT_EQ(sim.fileTransfers, (std::vector<std::string>{"put|send AXIS1.PRG|C:\\PRG\\AXIS1.PRG"}));
    auto d = boxes->requestsOf<dlg::FileDialogRequest>();
    ASSERT_EQ(d.size(), 1u);
    EXPECT_EQ(d[0].fileName, "*.prg");
    EXPECT_EQ(d[0].filter, "PRG (*.prg)|*.prg|CAM (*.cam)|*.cam|All (*.*)|*.*");
    EXPECT_EQ(d[0].defaultExt, "prg");
}

TEST_F(Controller, UpgradeFirmwareForms) {
    boxes->answerFile("/fw/vxworksz");
    // Surrounding blanks are dropped, and unlike "send" the command goes out without the file's
    // title.
    std::string cmd = "  upgradefirmware ", path, errText;
    EXPECT_TRUE(TD3Routines::PutFileToController(cmd, path, errText));
    EXPECT_EQ(cmd, "upgradefirmware");
    EXPECT_EQ(path, "/fw/vxworksz");
    cmd = "upgradefirmware new.bin";
    path = "/fw/new.bin";
    EXPECT_TRUE(TD3Routines::PutFileToController(cmd, path, errText));
    EXPECT_EQ(cmd, "upgradefirmware");
    // Still one dialog after two transfers: the second command named its file, so the path passed
    // in was used.
    EXPECT_EQ(boxes->requestsOf<dlg::FileDialogRequest>().size(), 1u);
    EXPECT_EQ(sim.fileTransfers.back(), "put|upgradefirmware|/fw/new.bin");
}

// A cancelled dialog makes the call return false before the transfer, so the simulator records no
// attempt.
TEST_F(Controller, CancelledFileDialogSendsNothing) {
    boxes->cancelFile();
    std::string cmd = "send", path, errText;
    EXPECT_FALSE(TD3Routines::PutFileToController(cmd, path, errText));
    EXPECT_TRUE(sim.fileTransfers.empty());
}

TEST_F(Controller, FailedTransferGivesTheDeviceText) {
    // The blanks around the message check that the text handed back is trimmed.
    sim.fileError = "  File not found  ";
    std::string errText;
    EXPECT_FALSE(TD3Routines::GetFileFromController("retrieve x.prg", "/tmp/x.prg", errText));
    EXPECT_EQ(errText, "File not found");
    // The second call runs with the old error text still in errText, which success must clear.
    sim.fileError.clear();
    EXPECT_TRUE(TD3Routines::GetFileFromController("retrieve x.prg", "/tmp/x.prg", errText));
    EXPECT_EQ(errText, "");
}

TEST_F(Controller, DestroyAllDevices) {
    TD3Routines::DestroyAllDevices();
    // The SERCOS axis is absent because destroying the controller removes it; the walk then skips
    // it and goes on to the serial axis.
    EXPECT_EQ(sim.destroyed, (std::vector<VQHANDLE>{ControllerSim::kController, ControllerSim::kSerialAxis}));
}

// ---- asynchronous messages ----------------------------------------------------------------------

TEST(AsyncFilter, Table) {
    struct C {
        char type;
        const char* text;
        bool shown;
    };
    // "Program ended" is shown for its type 'D' alone. Type 'M' depends on the text: it is shown
    // with "error" or "Error" in it and hidden for "Cycle done".
    for (C c : {C{'E', "Axis 1 following error", true}, C{'D', "Program ended", true},
                C{'M', "Drive error 5", true}, C{'M', "an Error occurred", true}, C{'M', "Cycle done", false},
                C{'W', "", false}})
        EXPECT_EQ(AsynMsg::IsShown(c.type, c.text), c.shown) << c.type << " " << c.text;
}

std::vector<winmsg::UINT> g_listMessages;
// Stands in for the window's own procedure. It logs what reaches it and returns 42, a result the
// hook must pass back unchanged.
winmsg::LRESULT listProc(winmsg::HWND, winmsg::UINT msg, winmsg::WPARAM, winmsg::LPARAM) {
    g_listMessages.push_back(msg);
    return 42;
}

TEST_F(CommTest, AsyncWindowShowsErrorsAndPassesTheRestOn) {
    // A class that is already registered, as when the test is repeated in one process, is accepted
    // as well.
    ASSERT_TRUE(winmsg::RegisterClass("TestDeviceList", &listProc) || winmsg::GetLastError() == winmsg::ERROR_CLASS_ALREADY_EXISTS);
    winmsg::HWND list = winmsg::CreateWindow("TestDeviceList", "cboDevice");
    ASSERT_NE(list, 0u);
    g_listMessages.clear();
    AsynMsg::HookAsyncWindow(list);
    // The hook keeps the replaced procedure here; it is needed to forward other messages and to
    // restore the window at the end.
    EXPECT_EQ(g.gOldWindowProc, &listProc);

    sim.asyncBlocks[11] = {"  Axis 1 following error  ", 'E'};
    sim.asyncBlocks[12] = {"Cycle done", 'M'};
    // The block's handle travels in the last argument. The 0 returned, instead of listProc's 42,
    // shows that the hook dealt with the message itself.
    EXPECT_EQ(winmsg::SendMessage(list, WM_VQ_ASYNC_MESSAGE, 0, 11), 0);
    EXPECT_EQ(winmsg::SendMessage(list, WM_VQ_ASYNC_MESSAGE, 0, 12), 0);
    EXPECT_EQ(winmsg::SendMessage(list, WM_VQ_ASYNC_MESSAGE, 0, 13), 0);  // unreadable block
    EXPECT_EQ(winmsg::SendMessage(list, winmsg::WM_USER + 1, 0, 0), 42);
    // Only the unrelated message was forwarded; the three asynchronous ones never reached
    // listProc.
    EXPECT_EQ(g_listMessages, (std::vector<winmsg::UINT>{winmsg::WM_USER + 1}));

    auto b = shown();
    // Three messages give two boxes: block 11 is an error and shown trimmed, block 12 is filtered
    // out, and handle 13 has no block, so the failed read is reported instead.
    ASSERT_EQ(b.size(), 2u);
    EXPECT_EQ(b[0].title, "RUNTIME ERROR");
    EXPECT_EQ(b[0].text, "Axis 1 following error");
    EXPECT_EQ(b[0].icon, dlg::Icon::Critical);
    EXPECT_EQ(b[1].text, "Error getting async message");
    // Takes the hook off while gOldWindowProc still holds the procedure; TearDown resets the
    // globals afterwards.
    winmsg::SetWindowProc(list, g.gOldWindowProc);
    winmsg::DestroyWindow(list);
}

} // namespace
} // namespace tunedeck::configurator::test
