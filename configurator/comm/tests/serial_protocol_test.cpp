#include "comm_fixture.h"
#include "file_access.h"
#include "platform/log.h"

#include <filesystem>

namespace tunedeck::configurator::test {
namespace {

using CL = std::string;

// ---- one command and its echo -------------------------------------------------------------

struct EchoCase {
    const char* name;
    int silentAfter;
    int wrongEchoAt;
    const char* crEcho;     // what the drive sends for the CR
    int16_t err;
    const char* echo;       // what GetSerialEcho reports
    const char* line;       // every byte the drive received
    const char* boxTitle;   // "" when no box
    const char* boxText;
};

class EchoTable : public SerialTest, public ::testing::WithParamInterface<EchoCase> {};

TEST_P(EchoTable, PutStringWaitThenEcho) {
    const EchoCase& c = GetParam();
    SerialPeer::Behaviour b;
    b.silentAfter = c.silentAfter;
    b.wrongEchoAt = c.wrongEchoAt;
    b.crEcho = c.crEcho;
    b.prompt = "";
    peer.set(b);
    if (std::string(c.boxTitle) == "Serial Put String Wait") boxes->answer(dlg::Result::OK);

    const std::string cmd = "ABC\r";
    int16_t err = 0;
    TD3Routines::SerialPutStringWait(cmd, 2, err, 1);
    std::string echo;
    if (err == 0) CommLibrary::GetSerialEcho(cmd, echo, 4, err, 1);

    EXPECT_EQ(err, c.err);
    EXPECT_EQ(echo, c.echo);
    EXPECT_EQ(line(), c.line);
    auto boxesShown = shown();
    if (*c.boxTitle == 0) {
        EXPECT_TRUE(boxesShown.empty());
    } else {
        ASSERT_EQ(boxesShown.size(), 1u);
        EXPECT_EQ(boxesShown[0].title, c.boxTitle);
        EXPECT_EQ(boxesShown[0].text, c.boxText);
        EXPECT_EQ(boxesShown[0].icon, dlg::Icon::Exclamation);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, EchoTable,
    ::testing::Values(
        EchoCase{"right", -1, -1, "\r\n", 0, "ABC", "ABC\r", "", ""},
        EchoCase{"wrong", -1, 2, "\r\n", 3, "ABD", "ABC\r", "Get Serial Echo",
                 "** Error #3 - Echo & Command Did Not Match **\rEcho expected: \"ABC\"\rEcho received: \"ABD\""},
        EchoCase{"bel", -1, -1, "\aE05 Invalid\r\n", 4, "ABC\aE05 Invalid", "ABC\r", "Get Serial Echo",
                 "** Error #4 - Error Message Received **\rEcho expected: \"ABC\"\rEcho received: \"ABC\aE05 Invalid\""},
        // The drive stops echoing after "A": "B" is written and waited for; "C" and CR never
        // go out, and what the drive may hold of the line is erased.
        EchoCase{"silent", 1, -1, "\r\n", 1, "", "AB\b\b", "Serial Put String Wait",
                 "** Error #1 - Data Echo Time Out **\rThe Data being sent was: \"ABC\""}),
    [](const auto& info) { return std::string(info.param.name); });

// A character lost on its way to the drive (no echo) in the middle of a command: the part
// the drive took is erased and its echoes dropped, so the next command reaches the drive
// whole and its echo matches, instead of joining the fragment ("SIVBUS").
TEST_F(SimDriveTest, AnEchoTimeOutMidCommandLeavesNothingForTheNextCommand) {
    start();
    sim::SerialFaults lose;
    lose.dropEvery = 3;  // the "M" of "SIMPLE" is lost
    drive->setFaults(-1, lose);
    int16_t err = 0;
    TD3Routines::SerialPutStringWait("SIMPLE\r", 2, err, 0);
    EXPECT_EQ(err, kCommTimeOut);
    drive->setFaults(-1, sim::SerialFaults{});
    std::string value;
    CommLibrary::GetValue("VBUS", value, err, 0);
    EXPECT_EQ(err, kCommOk);
    EXPECT_FALSE(value.empty());
    EXPECT_EQ(commands(), std::vector<std::string>{"VBUS"});
    EXPECT_TRUE(drive->strayLines().empty());
    EXPECT_TRUE(shown().empty());
}

// The drive stops listening at the 4th character of "VSCALE" (the character and the erase
// sent after it are lost) and listens again after a while. The commands that follow, 55 ms
// apart as a screen's next reads, never reach the drive joined to the "VSC" it held: one
// that would is not sent, and once the drive listens again the fragment is erased and the
// next command reaches it whole. Deaf from the CR on, it holds the whole line.
struct StallCase {
    const char* name;
    int from;  // the first character lost, counted from 0
    std::chrono::milliseconds stall;
};

class EchoStall : public SimDriveTest, public ::testing::WithParamInterface<StallCase> {};

TEST_P(EchoStall, TheNextCommandIsNeverGluedToTheBrokenOne) {
    start();
    sim::SerialFaults deaf;
    deaf.deafAt = GetParam().from;
    deaf.deafFor = GetParam().stall;
    drive->setFaults(-1, deaf);
    const auto stalled = vclock.now();
    std::string value;
    int16_t err = 0;
    CommLibrary::GetValue("VSCALE", value, err, 0);
    EXPECT_EQ(err, kCommTimeOut);
    int tries = 0;
    do {
        vclock.advance(55ms);
        err = 9;
        CommLibrary::GetValue("MISPEED0", value, err, 0);
        if (err != kCommOk) {
            // Not sent at all: the drive, still deaf, was only asked to erase its line.
            EXPECT_LT(vclock.now() - stalled, GetParam().stall + 1s) << "try " << tries;
        }
    } while (err != kCommOk && ++tries < 40);
    EXPECT_EQ(err, kCommOk);
    EXPECT_EQ(value, "100");
    EXPECT_GE(vclock.now() - stalled, GetParam().stall);
    EXPECT_TRUE(drive->strayLines().empty()) << ::testing::PrintToString(drive->strayLines());
    EXPECT_EQ(commands(), std::vector<std::string>{"MISPEED0"});
    // The line is clean again: no more erasing in front of the next command.
    drive->clearTranscript();
    CommLibrary::GetValue("MISPEED1", value, err, 0);
    EXPECT_EQ(err, kCommOk);
    EXPECT_EQ(drive->received(0), "MISPEED1\r");
}

INSTANTIATE_TEST_SUITE_P(Stalls, EchoStall,
                         ::testing::Values(StallCase{"ThreeSeconds", 3, 3s}, StallCase{"EightSeconds", 3, 8s},
                                           StallCase{"FromTheCarriageReturn", 6, 3s},
                                           StallCase{"FromTheCarriageReturnLong", 6, 9s}),
                         [](const auto& info) { return std::string(info.param.name); });

// Characters a user typed in the terminal and left without their CR wait in the drive's
// line. Whoever speaks next erases them first, one backspace each (an escape counted, as a
// drive may keep one), and never ends them with a CR: the drive runs the sender's line whole
// and never the fragment, whether the terminal read their echoes or left them unread.
struct HalfTypedCase {
    const char* name;
    std::vector<std::string> typed;  // as the terminal sends them
    size_t erased;                   // backspaces due
};

struct NextSender {
    const char* name;
    std::function<void()> send;
    std::vector<std::string> ran;  // the first lines the drive runs
};

class HalfTypedLine : public SimDriveTest,
                      public ::testing::WithParamInterface<std::tuple<HalfTypedCase, NextSender, bool>> {};

TEST_P(HalfTypedLine, IsErasedBeforeTheNextSendersLine) {
    const auto& [typed, next, echoesRead] = GetParam();
    start();
    for (const auto& keys : typed.typed) TD3Routines::TerminalSend(keys);
    drive->settle();
    if (echoesRead) {
        // The terminal's reader takes what the drive echoed, the answer to its Esc's CR too.
        vclock.sleepFor(300ms);
        CommLibrary::TakeSerialInput();
    }
    EXPECT_EQ(CommLibrary::TypedOnLine(), static_cast<int>(typed.erased));
    drive->clearTranscript();
    const auto sent = vclock.now();
    next.send();
    const auto took = vclock.now() - sent;
    drive->settle();
    // Everything sent, to whichever addressee (a selection begun is filed under none).
    std::string got;
    for (const auto& e : drive->transcript())
        if (e.fromHost) got += e.bytes;
    EXPECT_EQ(got.substr(0, typed.erased), std::string(typed.erased, '\b')) << ::testing::PrintToString(got);
    EXPECT_EQ(got.find('\b', typed.erased), std::string::npos) << ::testing::PrintToString(got);
    const auto ran = commands();
    EXPECT_EQ(std::vector<std::string>(ran.begin(), ran.begin() + std::min(ran.size(), next.ran.size())), next.ran)
        << ::testing::PrintToString(got);
    EXPECT_TRUE(drive->strayLines().empty()) << ::testing::PrintToString(drive->strayLines());
    EXPECT_EQ(CommLibrary::TypedOnLine(), 0);
    EXPECT_TRUE(shown().empty());
    EXPECT_LT(took, 1s);
}

const HalfTypedCase kTypedCases[] = {
    {"Command", {"G", "P"}, 2},
    // The terminal's Esc erases the typed line and ends it with CR, then sends the escape.
    {"AfterEscape", {"G", "P", "\b\b\r", "\x1b", "V", "B"}, 3},
    {"EraseTyped", {"V", "B", "U", "\b"}, 2},
    {"SelectionBegun", {"\\"}, 1},
};

// Waits for the drive's prompt after a line sent without waiting for its answer.
void answered() {
    int16_t err = 0;
    CommLibrary::GetSerialPrompt("\r", err, 0);
    EXPECT_EQ(err, kCommOk);
}

std::vector<NextSender> nextSenders() {
    return {
        {"Command",
         [] {
             int16_t err = 0;
             CommLibrary::SendCommand("K", err, 0);
             EXPECT_EQ(err, kCommOk);
         },
         {"K"}},
        {"ValueRead",
         [] {
             std::string v;
             int16_t err = 0;
             CommLibrary::GetValue("VBUS", v, err, 0);
             EXPECT_EQ(err, kCommOk);
             EXPECT_FALSE(v.empty());
         },
         {"VBUS"}},
        // The terminal's Stop key; its answer is read as the terminal's reader would.
        {"SerialOutput",
         [] {
             TD3Routines::SerialOutput("K\r");
             answered();
         },
         {"K"}},
        {"Flush", [] { CommLibrary::FlushSerialInput(); }, {""}},
        {"TerminalPrompt",
         [] {
             CommLibrary::ShowTerminalPrompt();
             answered();
         },
         {""}},
        {"Identification", [] { TD3Routines::IdentifyDrive(); }, {"VER", ""}},
    };
}

INSTANTIATE_TEST_SUITE_P(
    Senders, HalfTypedLine,
    ::testing::Combine(::testing::ValuesIn(kTypedCases), ::testing::ValuesIn(nextSenders()), ::testing::Bool()),
    [](const auto& info) {
        return std::string(std::get<0>(info.param).name) + "Then" + std::get<1>(info.param).name +
               (std::get<2>(info.param) ? "EchoesRead" : "EchoesUnread");
    });

// A drive that stays deaf past the erase's bound: the broken exchange fails with its echo
// time-out box, and the next command fails the same way without a character of it reaching
// the line; a flush does not send its CR onto the line either.
TEST_F(SimDriveTest, ALineThatCannotBeMadeCleanTakesNoFurtherCommand) {
    start();
    sim::SerialFaults deaf;
    deaf.deafAt = 3;
    deaf.deafFor = 60s;
    drive->setFaults(-1, deaf);
    boxes->answer(dlg::Result::OK).answer(dlg::Result::OK);
    std::string cmd = "VSCALE=3000";
    int16_t err = 0;
    CommLibrary::SendCommand(cmd, err, 1);
    EXPECT_EQ(err, kCommTimeOut);
    drive->settle();
    drive->clearTranscript();
    CommLibrary::FlushSerialInput();
    CommLibrary::SendCommand("MISPEED0=7", err, 1);
    EXPECT_EQ(err, kCommTimeOut);
    drive->settle();
    const std::string sent = drive->received(0);
    EXPECT_EQ(sent.find_first_not_of(" \b"), std::string::npos) << ::testing::PrintToString(sent);
    const auto b = shown();
    ASSERT_EQ(b.size(), 2u);
    EXPECT_EQ(b[0].text, "** Error #1 - Data Echo Time Out **\rThe Data being sent was: \"VSCALE=3000\"");
    EXPECT_EQ(b[1].text, "** Error #1 - Data Echo Time Out **\rThe Data being sent was: \"MISPEED0=7\"");
    EXPECT_EQ(b[1].title, "Serial Put String Wait");
    EXPECT_TRUE(commands().empty());
}

TEST_F(SerialTest, EchoTimeOutsTellNoneFromPart) {
    // Characters echoed, but the line never ends with LF: part of the echo.
    const std::string cmd = "ABC\r";
    peer.send("AB");
    std::string echo;
    int16_t err = 0;
    CommLibrary::GetSerialEcho(cmd, echo, 4, err, 1);
    EXPECT_EQ(err, 2);
    EXPECT_EQ(echo, "AB");
    CommLibrary::GetSerialEcho(cmd, echo, 4, err, 1);
    EXPECT_EQ(err, 1);
    auto b = shown();
    ASSERT_EQ(b.size(), 2u);
    EXPECT_EQ(b[0].text, "** Error #1 - Time Out, Not Enough Echo Characters **\rEcho expected: \"ABC\"\rEcho "
                         "received: \"AB\"\r");
    EXPECT_EQ(b[1].text, "** Error #1 - Time Out, No Echo **\rEcho expected: \"ABC\"\rEcho received: \"\"\r");
}

TEST_F(SerialTest, EmptyTextSendsNothing) {
    int16_t err = 9;
    TD3Routines::SerialPutStringWait("", 2, err, 1);
    EXPECT_EQ(err, 0);
    EXPECT_EQ(line(), "");
}

TEST_F(SerialTest, CarriageReturnWaitsSixSecondsWhateverTheTimeOut) {
    SerialPeer::Behaviour b;
    b.silentAfter = 3;  // echoes "ABC", never the CR
    peer.set(b);
    int16_t err = 0;
    const double before = elapsedSeconds();
    TD3Routines::SerialPutStringWait("ABC\r", 100, err, 0);
    EXPECT_EQ(err, 1);
    EXPECT_NEAR(elapsedSeconds() - before, 6.0, 0.1);
}

// A control character may go without an echo (an escape; a backspace on an empty line): its
// echo is awaited for its way to the drive and back at the line's rate, then for as long as a
// drive that says no more, not for the command's time-out (4 s here). The drive drops the
// escape without an echo.
TEST_F(SimDriveTest, AnUnechoedEscapeIsAwaitedAtTheLinesPaceNotForTheTimeOut) {
    const std::pair<int, std::chrono::milliseconds> rates[] = {{9600, 150ms}, {110, 400ms}};
    for (const auto& [baud, most] : rates) {
        SCOPED_TRACE(baud);
        paceBaud = baud;
        start();
        ASSERT_EQ(TD3Routines::OpenComPort(int16_t{kCom}, baud), 0);
        const auto before = vclock.now();
        int16_t err = 9;
        TD3Routines::SerialPutStringWait("\x1b", 4, err, 0);
        EXPECT_EQ(err, kCommTimeOut);
        EXPECT_LT(vclock.now() - before, most);
        EXPECT_EQ(drive->received(0), "\x1b");
        EXPECT_TRUE(shown().empty());
    }
}

TEST_F(SerialTest, CancelInTheEchoBoxIsRemembered) {
    SerialPeer::Behaviour b;
    b.silentAfter = 0;
    peer.set(b);
    boxes->answer(dlg::Result::Cancel);
    int16_t err = 0;
    TD3Routines::SerialPutStringWait("X\r", 2, err, 1);
    EXPECT_EQ(err, 1);
    EXPECT_EQ(g.gSerialCancel, 1);
    EXPECT_EQ(shown().at(0).buttons, dlg::Buttons::OKCancel);
}

TEST_F(SerialTest, ClosedPortLeavesErrAsItWas) {
    g.Comm1.setPortOpen(false);
    int16_t err = 7;
    TD3Routines::SerialPutStringWait("ABC\r", 2, err, 1);
    EXPECT_EQ(err, 7);
}

// ---- data lines, multi-line replies, prompts ----------------------------------------------

struct DataCase {
    const char* name;
    const char* bytes;
    int16_t err;
    const char* data;
};

class DataTable : public SerialTest, public ::testing::WithParamInterface<DataCase> {};

TEST_P(DataTable, GetSerialData) {
    peer.send(GetParam().bytes);
    std::string data = "old";
    int16_t err = 0;
    CommLibrary::GetSerialData("MIPEAK", data, 2, err, 0);
    EXPECT_EQ(err, GetParam().err);
    EXPECT_EQ(data, GetParam().data);
    EXPECT_TRUE(shown().empty());
}

INSTANTIATE_TEST_SUITE_P(Cases, DataTable,
                         ::testing::Values(DataCase{"value", "1500\r\n", 0, "1500"},
                                           DataCase{"prompt_first", "-->", 2, ""},
                                           DataCase{"drive_error", "\aE01\n", 4, "E01"},
                                           DataCase{"silent", "", 1, ""}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(SerialTest, GetSerialDataErrorBox) {
    peer.send("\aE01 Out of range\r\n");
    std::string data;
    int16_t err = 0;
    CommLibrary::GetSerialData("MIPEAK", data, 2, err, 1);
    EXPECT_EQ(err, 4);
    ASSERT_EQ(shown().size(), 1u);
    EXPECT_EQ(shown()[0].title, "Get Serial Data");
    EXPECT_EQ(shown()[0].text, "** Error #4 - Error Message Received **\rE01 Out of range\rMIPEAK");
}

struct LineCase {
    const char* name;
    const char* bytes;
    int16_t err;
    const char* line;
};

class LineTable : public SerialTest, public ::testing::WithParamInterface<LineCase> {};

TEST_P(LineTable, SerialLineInput) {
    peer.send(GetParam().bytes);
    std::string l = "old";
    int16_t err = 0;
    CommLibrary::SerialLineInput(l, 2, err, 0);
    EXPECT_EQ(err, GetParam().err);
    EXPECT_EQ(l, GetParam().line);
}

INSTANTIATE_TEST_SUITE_P(Cases, LineTable,
                         ::testing::Values(LineCase{"backspace", "AB\bC\n", 0, "AC"},
                                           LineCase{"backspace_on_empty", "\bX\r\n", 0, "X"},
                                           LineCase{"tab_dropped", "A\tB\n", 0, "AB"},
                                           LineCase{"prompt", "-->", 2, "-->"},
                                           LineCase{"silent", "", 1, ""}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(SerialTest, PromptWaitDependsOnFirmware) {
    for (auto [fw, secs] : {std::pair{330.0f, 10.0}, std::pair{329.0f, 8.0}}) {
        g.gFirmwareVersion = fw;
        int16_t err = 0;
        const double before = elapsedSeconds();
        CommLibrary::GetSerialPrompt("X", err, 0);
        EXPECT_EQ(err, 1);
        EXPECT_NEAR(elapsedSeconds() - before, secs, 0.2) << fw;
    }
}

TEST_F(SerialTest, PromptFormsEndTheWait) {
    for (const char* p : {"-->", "5->", "=>", "l>"}) {
        peer.send(p);
        int16_t err = 9;
        CommLibrary::GetSerialPrompt("X", err, 1);
        EXPECT_EQ(err, 0) << p;
    }
    EXPECT_TRUE(shown().empty());
}

TEST_F(SerialTest, PromptAfterDriveErrorShowsTheDriveText) {
    peer.send("\aE12 Unknown command\r\n-->");
    boxes->answer(dlg::Result::Cancel);
    int16_t err = 0;
    CommLibrary::GetSerialPrompt("FOO\r", err, 1);
    EXPECT_EQ(err, 4);
    EXPECT_EQ(g.gSerialCancel, 1);
    ASSERT_EQ(shown().size(), 1u);
    EXPECT_EQ(shown()[0].title, "Get Serial Prompt");
    EXPECT_EQ(shown()[0].text, "** Error #4 - Error Message Received **\rE12 Unknown command\r\rFOO\r");
}

TEST_F(SerialTest, PromptTimeOutBoxShowsWhatCame) {
    peer.send("garbage");
    int16_t err = 0;
    CommLibrary::GetSerialPrompt("X", err, 1);
    EXPECT_EQ(err, 1);
    EXPECT_EQ(shown().at(0).text, "** Error #1 - Time Out, No Echo **\rData received: garbage");
}

// ---- multidrop prompts ------------------------------------------------------------------------

struct PromptCase {
    const char* bytes;
    int16_t address;
    int16_t timedOut;
};

class FindPromptTable : public SerialTest, public ::testing::WithParamInterface<PromptCase> {};

TEST_P(FindPromptTable, FindSerialPrompt) {
    peer.send(GetParam().bytes);
    int16_t address = 99, timedOut = 99;
    const double before = elapsedSeconds();
    CommLibrary::FindSerialPrompt(address, timedOut, 0);
    EXPECT_EQ(address, GetParam().address);
    EXPECT_EQ(timedOut, GetParam().timedOut);
    EXPECT_LE(elapsedSeconds() - before, 0.22);
}

INSTANTIATE_TEST_SUITE_P(Cases, FindPromptTable,
                         ::testing::Values(PromptCase{"\r\n-->", 0, 0}, PromptCase{"0->", 0, 0},
                                           PromptCase{"5->", 5, 0}, PromptCase{"9->", 9, 0},
                                           PromptCase{"A->", 10, 0}, PromptCase{"V->", 31, 0},
                                           PromptCase{"W->", -1, 0}, PromptCase{"x5->-->", 0, 0},
                                           PromptCase{"", -1, 1}));

TEST_F(SerialTest, FindSerialPromptForASercosAxisOnlyWithTheExplorerOpen) {
    g.gCurrentDevice = ControllerSim::kAxis;
    int16_t address = 99, timedOut = 99;
    CommLibrary::FindSerialPrompt(address, timedOut, 0);
    EXPECT_EQ(address, 99);
    EXPECT_EQ(timedOut, 99);
    g.gDeviceExplorerOpen = 1;
    peer.send("3->");
    CommLibrary::FindSerialPrompt(address, timedOut, 0);
    EXPECT_EQ(address, 3);
    EXPECT_EQ(timedOut, 0);
}

TEST(FindControlChar, Table) {
    struct C {
        int16_t start;
        const char* text;
        int16_t pos;
    };
    for (C c : {C{1, "ab cd", 3}, C{4, "ab cd", 0}, C{1, "abc", 0}, C{9, "ab", 0}, C{1, "\r", 1},
                C{2, "a\x1b", 2}, C{1, "", 0}}) {
        EXPECT_EQ(CommLibrary::FindControlChar(c.start, c.text), c.pos) << c.text << " " << c.start;
    }
}

TEST_F(SerialTest, FlushSerialInputWritesCrAndDiscards) {
    peer.send("leftover");
    // Every byte is in the port's input queue before the flush.
    ASSERT_TRUE(serial::test::eventually([&] { return g.Comm1.inBufferCount() == 8; }, 20s));
    CommLibrary::FlushSerialInput();
    EXPECT_EQ(line(), "\r");
    EXPECT_EQ(g.Comm1.inBufferCount(), 0);
}

// ---- commands with prompt ---------------------------------------------------------------------

TEST_F(SerialTest, SendCommandAndGetValueOnTheSerialRoad) {
    std::map<std::string, std::string> vars{{"MIPEAK", "1000"}};
    peer.set(variableDrive(vars));
    std::string cmd = "MIPEAK=1500";
    int16_t err = 0;
    CommLibrary::SendCommand(cmd, err, 1);
    EXPECT_EQ(err, 0);
    EXPECT_EQ(cmd, "MIPEAK=1500\r");  // CR appended in place
    EXPECT_EQ(vars["MIPEAK"], "1500");
    std::string name = "MIPEAK", value;
    CommLibrary::GetValue(name, value, err, 1);
    EXPECT_EQ(err, 0);
    EXPECT_EQ(value, "1500");
    EXPECT_EQ(name, "MIPEAK");
    EXPECT_EQ(line(), "MIPEAK=1500\rMIPEAK\r");
    EXPECT_TRUE(shown().empty());
}

TEST_F(SerialTest, DriveErrorStillConsumesThePrompt) {
    std::map<std::string, std::string> vars;
    peer.set(variableDrive(vars));
    std::string value;
    int16_t err = 0;
    CommLibrary::GetValue("NOSUCH", value, err, 0);
    EXPECT_EQ(err, 4);
    EXPECT_EQ(value, "E12 Unknown command");
    // The prompt went with the failed read: the next exchange is clean.
    vars["VBUS"] = "320";
    err = 0;
    CommLibrary::GetValue("VBUS", value, err, 0);
    EXPECT_EQ(err, 0);
    EXPECT_EQ(value, "320");
}

TEST_F(SerialTest, GetValueOffLineSendsNothing) {
    g.gCommMode = kOffLine;
    std::string value = "kept";
    int16_t err = 6;
    CommLibrary::GetValue("VBUS", value, err, 1);
    EXPECT_EQ(value, "kept");
    EXPECT_EQ(err, 6);
    EXPECT_EQ(line(), "");
}

TEST_F(SerialTest, LineBreaksInsideACommandNeverReachTheDrive) {
    for (std::string cmd : {"MIPEAK=1\rSAVE", "A\nB", "MIPEAK=1\r\n"}) {
        int16_t err = 0;
        CommLibrary::SendCommand(cmd, err, 0);
        EXPECT_EQ(err, 4) << cmd;
    }
    std::string value;
    int16_t err = 0;
    CommLibrary::GetValue("VBUS\rSAVE", value, err, 0);
    EXPECT_EQ(err, 4);
    EXPECT_EQ(line(), "");
}

TEST_F(SerialTest, SendCommandNoPromptLeavesTheReplyForTheLineReader) {
    SerialPeer::Behaviour b;
    b.answer = [](const std::string&) { return std::string("line one\r\nline two\r\n"); };
    peer.set(b);
    std::string cmd = "DUMP";
    int16_t err = 0;
    CommLibrary::SendCommandNoPrompt(cmd, err, 0);
    EXPECT_EQ(err, 0);
    EXPECT_EQ(cmd, "DUMP\r");
    std::vector<std::string> lines;
    for (;;) {
        std::string l;
        CommLibrary::SerialLineInput(l, 2, err, 0);
        if (err) break;
        lines.push_back(l);
    }
    EXPECT_EQ(err, 2);
    EXPECT_EQ(lines, (std::vector<std::string>{"line one", "line two"}));
}

TEST_F(SerialTest, GetDriveActiveReadsActive) {
    SerialPeer::Behaviour b;
    b.answer = [](const std::string& l) { return l == "ACTIVE" ? std::string("1\r\n") : std::string(); };
    peer.set(b);
    int16_t active = 0, err = 0;
    CommLibrary::GetDriveActive(active, err, 0);
    EXPECT_EQ(err, 0);
    EXPECT_EQ(active, 1);
}

// ---- COM port and terminal --------------------------------------------------------------------

TEST_F(CommTest, OpenComPortOnAMissingPortGoesOffLineAndAsks) {
    serial::test::ScopedComPath missing(9, "/nonexistent/tty-for-tests");
    bool checked = false;
    g.hooks.setOffLineChecked = [&](bool on) { checked = on; };
    boxes->answer(dlg::Result::Yes);
    EXPECT_EQ(TD3Routines::OpenComPort(int16_t{9}, 9600), 6);
    EXPECT_EQ(g.gCommMode, kOffLine);
    EXPECT_TRUE(checked);
    auto b = shown();
    ASSERT_EQ(b.size(), 1u);
    EXPECT_EQ(b[0].text, "Error Opening Com Port: Com9\r/nonexistent/tty-for-tests: No such file or directory\r\r"
                         "Change Communications Settings?");
    EXPECT_EQ(b[0].title, "Communications Error");
    EXPECT_EQ(b[0].buttons, dlg::Buttons::YesNo);
    boxes->answer(dlg::Result::No);
    EXPECT_EQ(TD3Routines::OpenComPort(int16_t{9}, 9600), 7);
}

// A device the user may not open (mode 000, as an ordinary user meets it): the box and the
// standard error name the device, the cause and the group to join.
TEST_F(CommTest, OpenComPortOnADeviceTheUserMayNotOpenSaysWhatToDo) {
    serial::test::WithoutFileAccessOverride asUser;
    if (!asUser.ok()) GTEST_SKIP() << "cannot drop the file-permission override: " << asUser.why();
    const gid_t group = serial::test::serialGroup();
    if (group == static_cast<gid_t>(-1)) GTEST_SKIP() << "the system has neither a dialout nor a nogroup group";
    char tmpl[] = "/tmp/comm-locked-port-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    const std::filesystem::path node = std::filesystem::path(tmpl) / "ttyLOCKED";
    std::string why;
    const std::string groupName = serial::test::makeLockedNode(node, 0000, ::getuid(), group, &why);
    if (groupName.empty()) GTEST_SKIP() << why;
    serial::test::ScopedComPath locked(3, node.string());
    log::Capture err;
    boxes->answer(dlg::Result::No);
    EXPECT_EQ(TD3Routines::OpenComPort(int16_t{3}, 9600), 7);
    EXPECT_EQ(g.gCommMode, kOffLine);
    auto b = shown();
    ASSERT_EQ(b.size(), 1u);
    const std::string advice = "The device belongs to the group " + groupName + ": add yourself to it (sudo usermod -aG " +
                               groupName + " $USER), then log in again.";
    EXPECT_EQ(b[0].text.rfind("Error Opening Com Port: Com3\r" + node.string() + ": Permission denied\r" + advice, 0), 0u)
        << b[0].text;
    EXPECT_TRUE(b[0].text.ends_with("\r\rChange Communications Settings?")) << b[0].text;
    EXPECT_TRUE(err.contains("Error Opening Com Port: Com3: " + node.string() + ": Permission denied. " + advice));
    std::filesystem::remove_all(tmpl);
}

TEST_F(SerialTest, OpenComPortReopensWithNewSettings) {
    EXPECT_EQ(TD3Routines::OpenComPort(int16_t{kCom}, 19200), 0);
    EXPECT_TRUE(g.Comm1.portOpen());
    EXPECT_EQ(g.Comm1.settings(), "19200,N,8,1");
    EXPECT_EQ(g.gCommMode, kOnLine);
}

TEST_F(SerialTest, TerminalSendAndPrompts) {
    std::string shownText;
    g.hooks.appendTerminalText = [&](const std::string& t) { shownText += t; };
    TD3Routines::TerminalSend("ver\r");
    EXPECT_EQ(line(), "ver\r");
    EXPECT_EQ(shownText, "");
    g.gCommMode = kOffLine;
    TD3Routines::TerminalSend("ver\r");
    EXPECT_EQ(shownText, "ver\r\r\nOff-Line>");
    shownText.clear();
    g.gCommMode = kDemo;
    TD3Routines::TerminalSend("ab");
    EXPECT_EQ(shownText, "ab");
    CommLibrary::ShowTerminalPrompt();
    EXPECT_EQ(shownText, "ab\r\nDemo Off-Line>");
    shownText.clear();
    g.gCommMode = kOnLine;
    g.gControllerType = kVlscAxis;
    peer.clear();
    CommLibrary::ShowTerminalPrompt();
    EXPECT_EQ(shownText, "\r\n-->");
    EXPECT_EQ(line(), "\r");
}

} // namespace
} // namespace tunedeck::configurator::test
