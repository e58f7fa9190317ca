// Receiving, capturing and transmitting against simulated serial drives on a pseudo-terminal;
// off-line and demo with no traffic at all.
#include "terminal/editor_transfer.h"

#include "testkit/testkit.h"

#include "comm/comm_library.h"
#include "comm/globals.h"
#include "comm/td3_routines.h"
#include "comm/vqapi.h"
#include "platform/clock.h"
#include "platform/dialogs.h"
#include "pty_pair.h"
#include "sim/serial.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

namespace tunedeck::configurator::test {
namespace {

namespace dlg = tunedeck::dialogs;
using namespace std::chrono_literals;
using terminal::EditorTransfer;

constexpr int kCom = 4;

VqApi realApi() {
    VqApi a;
#define TUNEDECK_BIND(name) a.name = &::name;
    TUNEDECK_VQAPI_EXPORTS(TUNEDECK_BIND)
#undef TUNEDECK_BIND
    return a;
}

std::string slurp(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}
void put(const std::filesystem::path& p, const std::string& bytes) {
    std::ofstream(p, std::ios::binary) << bytes;
}

const terminal::Stamp kStamp{2026, 12, 14, 21, 5, 9};

class EditorTransferTest : public testkit::ScreenFixture {
protected:
    // Waits jump only while the simulated drive has nothing in hand (a delayed prompt's
    // moment included), never on a real-time pause.
    testkit::SimulatorClock vclock{40ms};
    clock::ScopedClock scopedClock{vclock};
    VqApi api = realApi();
    ScopedVqApi scopedApi{api};
    std::unique_ptr<sim::SerialDriveSim> line;
    std::unique_ptr<serial::test::ScopedComPath> com;
    int progressShown = 0;
    std::string lastProgress;

    void SetUp() override {
        ScreenFixture::SetUp();
        std::filesystem::current_path(home->path());  // where "~SCRIPT.DAT" goes
        api.VQTerminate();
        api.VQInitialize();
        g.gComPort = kCom;
        g.gBaudRate = 9600;
        g.gCommMode = kOnLine;
        g.gControllerType = kSerialDrive;
        g.gVersionText = "3.0";
        g.gProductName = "Veltra";
        ctx.bindCommHooks();
        sim::SerialDriveSim::Options o;
        o.clock = &vclock;
        o.modelTime = false;
        line = std::make_unique<sim::SerialDriveSim>(o);
        line->start();
        com = std::make_unique<serial::test::ScopedComPath>(kCom, line->slavePath());
        ASSERT_EQ(TD3Routines::OpenComPort(kCom, 9600), 0);
        VQHANDLE h = api.VQCreateSerialAxis(1, "Axis 0", 1, "COM4");
        g.gCurrentDevice = h;
    }
    void TearDown() override {
        g.Comm1.setPortOpen(false);
        api.VQTerminate();
        if (line) line->stop();
        ScreenFixture::TearDown();
    }
    EditorTransfer transfer() {
        terminal::EditorUi ui;
        ui.showProgress = [this](bool s) { progressShown += s ? 1 : 0; };
        ui.setProgress = [this](double, const std::string& l) { lastProgress = l; };
        return EditorTransfer(g, ui);
    }
    // Command lines the drive received, CR-separated, without the flush's bare CRs.
    std::vector<std::string> commands() {
        std::string all;
        for (const auto& e : line->transcript())
            if (e.fromHost) all += e.bytes;
        std::vector<std::string> out;
        std::string cur;
        for (char c : all) {
            if (c == '\r') {
                if (!cur.empty()) out.push_back(cur);
                cur.clear();
            } else {
                cur += c;
            }
        }
        if (!cur.empty()) out.push_back(cur);
        return out;
    }
    std::string driveSays(const std::string& cmd) {
        std::string r = line->drive(0).execute(cmd);
        return r;
    }
};

TEST_F(EditorTransferTest, ReceiveFramesTheDumpUnderItsComments) {
    auto t = transfer();
    const auto got = t.receive(kStamp);
    ASSERT_TRUE(got);
    const std::string head = "; ALL Veltra VARIABLES AND THEIR SETTINGS\r\n"
                             "; Veltra firmware version 3.5.0\r\n";
    ASSERT_EQ(got->text.substr(0, head.size()), head);
    EXPECT_NE(got->text.find("; FEEDBACK TYPE: "), std::string::npos);
    const std::string tail = "; TUNEDECK version 3.0\r\n; 12-14-2026  21:05:09\r\n; \r\n";
    const auto body = got->text.find(tail);
    ASSERT_NE(body, std::string::npos);
    // The body is the drive's own DUMP listing, line for line.
    std::string dump = driveSays("DUMP");
    std::string want;
    for (std::size_t at = 0; at < dump.size();) {
        std::size_t e = dump.find('\n', at);
        if (e == std::string::npos) e = dump.size();
        want += dump.substr(at, e - at) + "\r\n";
        at = e + 1;
    }
    EXPECT_EQ(got->text.substr(body + tail.size()), want);
    EXPECT_EQ(commands(), (std::vector<std::string>{"VER 2", "VER 1", "DUMP"}));
    EXPECT_TRUE(boxes().empty());
}

TEST_F(EditorTransferTest, ReceiveWithoutTheDrivesPromptTimesOut) {
    // The drive sends its listing but never its prompt: the reader's time-out ends the
    // receive with the box, and the editor keeps its text.
    ASSERT_EQ(line->drive(0).preset("PROMPT", "0"), "");
    auto t = transfer();
    EXPECT_FALSE(t.receive(kStamp));
    ASSERT_FALSE(boxes().empty());
    EXPECT_EQ(boxes().back().text, "Error - Communications Timeout");
    EXPECT_EQ(boxes().back().title, "Receive");
    EXPECT_EQ(commands(), (std::vector<std::string>{"VER 2", "VER 1", "DUMP"}));
}

TEST_F(EditorTransferTest, OffLineAndDemoSendNothing) {
    for (int16_t mode : {kOffLine, kDemo}) {
        g.gCommMode = mode;
        auto t = transfer();
        EXPECT_FALSE(t.receive(kStamp));
        EXPECT_FALSE(t.capture(terminal::Capture::List, kStamp));
        t.transmit("GV=1\r\nGVI=2\r\n");
    }
    EXPECT_TRUE(commands().empty());
    EXPECT_EQ(progressShown, 0);
    EXPECT_TRUE(boxes().empty());
}

TEST_F(EditorTransferTest, CapturesWithAndWithoutComments) {
    auto t = transfer();
    const auto list = t.capture(terminal::Capture::List, kStamp);
    ASSERT_TRUE(list);
    EXPECT_EQ(list->text.rfind("; LIST OF ALL VELTRA COMMANDS AND VARIABLES\r\n"
                               "; Veltra firmware version 3.5.0\r\n"
                               "; TUNEDECK version 3.0\r\n",
                               0),
              0u);
    g.gDeviceNetOption = -1;
    const auto eds = t.capture(terminal::Capture::Eds, kStamp);
    ASSERT_TRUE(eds);
    EXPECT_NE(eds->text.substr(0, 1), ";");
    EXPECT_EQ(commands(), (std::vector<std::string>{"VER 2", "LIST", "EDS"}));
}

TEST_F(EditorTransferTest, GetWithoutRecordingSaysSo) {
    auto t = transfer();
    EXPECT_FALSE(t.capture(terminal::Capture::Get, kStamp));
    ASSERT_EQ(boxes().size(), 1u);
    EXPECT_EQ(boxes()[0].title, g.gCaptionString);
    EXPECT_EQ(boxes()[0].text, terminal::kNoRecordingMessage);
    EXPECT_EQ(commands(), (std::vector<std::string>{"VER 2", "GET"}));
}

TEST_F(EditorTransferTest, ControllerAxesGetNoSerialCapture) {
    g.gControllerType = kVlscAxis;
    auto t = transfer();
    EXPECT_FALSE(t.capture(terminal::Capture::List, kStamp));
    ASSERT_EQ(boxes().size(), 1u);
    EXPECT_EQ(boxes()[0].text, "LIST can only be read from a drive on a serial line.");
    t.transmit("#MACRO\r\n#LIST\r\n");
    EXPECT_EQ(boxes().size(), 2u);
    EXPECT_TRUE(commands().empty());
}

TEST_F(EditorTransferTest, TransmitSendsLinesAndAsksToSave) {
    auto t = transfer();
    script->answer(dlg::Result::No);  // the save question
    t.transmit("  ; backup\r\nGV=100 ; gain\r\nGVI=20\r\n\r\n");
    EXPECT_EQ(commands(), (std::vector<std::string>{"ACTIVE", "GV=100", "GVI=20"}));
    ASSERT_EQ(boxes().size(), 1u);
    EXPECT_EQ(boxes()[0].title, "Variable Transmit");
    EXPECT_EQ(progressShown, 1);
    EXPECT_EQ(lastProgress, "0%");
    EXPECT_EQ(driveSays("GV"), "100");
}

TEST_F(EditorTransferTest, DisableQuestionAnswers) {
    struct Row {
        dlg::Result answer;
        std::vector<std::string> sent;
        std::size_t boxes;
    } rows[] = {
        {dlg::Result::Cancel, {"ACTIVE"}, 1},
        {dlg::Result::No, {"ACTIVE"}, 2},
        {dlg::Result::Yes, {"ACTIVE", "DIS", "GV=7"}, 1},
    };
    for (const auto& r : rows) {
        line->clearTranscript();
        script->reset();
        driveSays("EN");
        script->answer(r.answer);
        if (r.answer == dlg::Result::Yes) script->answer(dlg::Result::No);  // save question
        auto t = transfer();
        t.transmit("GV=7");
        EXPECT_EQ(commands(), r.sent) << dlg::resultName(r.answer);
        ASSERT_GE(boxes().size(), r.boxes);
        EXPECT_EQ(boxes()[0].text, "Is it OK to Disable the Drive?");
        EXPECT_EQ(boxes()[0].title, "Variable Send");
        if (r.answer == dlg::Result::No)
            EXPECT_EQ(boxes()[1].text,
                      "The variable transmission cannot be done with the drive enabled.");
    }
}

TEST_F(EditorTransferTest, MacroSkipsBothQuestions) {
    driveSays("EN");
    auto t = transfer();
    t.transmit("#macro\r\nGV=5\r\n");
    EXPECT_EQ(commands(), (std::vector<std::string>{"GV=5"}));
    EXPECT_TRUE(boxes().empty());
}

TEST_F(EditorTransferTest, MotorKtiOnlyForRotaryMotors) {
    for (const char* type : {"0", "1"}) {
        line->clearTranscript();
        line->drive(0).preset("MOTORTYPE", type);
        auto t = transfer();
        t.transmit("#MACRO\r\nMKTI=0.8\r\n");
        std::vector<std::string> want{"MOTORTYPE"};
        if (std::string(type) == "0") want.push_back("MKTI=0.8");
        EXPECT_EQ(commands(), want) << type;
    }
    // A type that is no number is a failed read: no rotary motor, nothing sent.
    line->drive(0).preset("MOTORTYPE", "0");
    for (const char* garbage : {"abc", "99999999999999999999", "0abc"}) {
        line->clearTranscript();
        line->drive(0).rawReply("MOTORTYPE", garbage);
        auto t = transfer();
        t.transmit("#MACRO\r\nMKTI=0.8\r\n");
        EXPECT_EQ(commands(), std::vector<std::string>{"MOTORTYPE"}) << garbage;
    }
    line->drive(0).rawReply("MOTORTYPE", "");
}

TEST_F(EditorTransferTest, ScriptOutputNestingAndSave) {
    put("inner.txt", "#MACRO\r\n#PRINT inner\r\nGVI=3\r\n");
    auto t = transfer();
    t.transmit("#MACRO\r\n#RESET\r\n#PRINT first line\r\n#gv\r\n#SEND inner.txt\r\n"
               "#PRINT after\r\n#SAVE copy.txt\r\n#PRINT again\r\n");
    // The resumed remainder is part of the macro that was started: no enable-state read.
    EXPECT_EQ(commands(), (std::vector<std::string>{"GV", "GVI=3"}));
    EXPECT_EQ(slurp("copy.txt"), "first line\r\n" + driveSays("GV") + "\r\ninner\r\nafter\r\n");
    // After #SAVE the next #PRINT opens the file again for appending.
    EXPECT_EQ(slurp(EditorTransfer::kScriptFile),
              "first line\r\n" + driveSays("GV") + "\r\ninner\r\nafter\r\nagain\r\n");
    EXPECT_EQ(script->beeps(), 1u);
    EXPECT_TRUE(boxes().empty());
}

// The macro flag belongs to the text that was started: a nested file has its own, and the
// remainder resumed after it has the flag of the text it is the rest of, whatever the nested
// file was. Only a remainder of a text that is no macro reads the enable state again, and the
// save question comes only after such a text.
TEST_F(EditorTransferTest, NestedRemainderResumesWithTheFlagOfItsOwnText) {
    struct Case {
        const char* outer;
        const char* nested;
        std::vector<std::string> sent;
        bool asked;
    } cases[] = {
        {"#MACRO\r\n#SEND sub.txt\r\nGVI=4\r\n#SEND missing.txt\r\n", "GV=9\r\n",
         {"ACTIVE", "GV=9", "GVI=4"}, false},
        {"GV=8\r\n#SEND sub.txt\r\nGVI=4\r\n#SEND missing.txt\r\n", "#MACRO\r\nGV=9\r\n",
         {"ACTIVE", "GV=8", "GV=9", "ACTIVE", "GVI=4"}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.outer);
        line->clearTranscript();
        script->reset();
        put("sub.txt", c.nested);
        if (c.asked) script->answer(dlg::Result::No);
        auto t = transfer();
        t.transmit(c.outer);
        EXPECT_EQ(commands(), c.sent);
        ASSERT_EQ(boxes().size(), c.asked ? 2u : 1u);
        EXPECT_EQ(boxes()[0].text, "Tune Deck Cannot open file missing.txt");
        EXPECT_EQ(boxes()[0].icon, dlg::Icon::Critical);
        if (c.asked) EXPECT_EQ(boxes()[1].title, "Variable Transmit");
    }
}

TEST_F(EditorTransferTest, RefusedLineStopsOnlyOnCancel) {
    g.gSerialCancel = 1;  // a stale Cancel from an earlier box must not stop this run
    struct Row {
        dlg::Result answer;
        std::vector<std::string> sent;
    } rows[] = {
        {dlg::Result::OK, {"NOSUCHVAR=1", "GV=2"}},
        {dlg::Result::Cancel, {"NOSUCHVAR=1"}},
    };
    for (const auto& r : rows) {
        line->clearTranscript();
        script->reset();
        script->answer(r.answer);
        if (r.answer == dlg::Result::OK) script->answer(dlg::Result::No);
        auto t = transfer();
        t.transmit("#MACRO\r\nNOSUCHVAR=1\r\nGV=2\r\n");
        EXPECT_EQ(commands(), r.sent) << dlg::resultName(r.answer);
    }
}

TEST_F(EditorTransferTest, MemoryReadsAndDelay) {
    line->drive(0).setMemory(0x1000, 0x2345);
    line->drive(0).setMemory(0x1002, 0xFFFF);
    line->drive(0).setMemory(0x1004, 0x12345);
    const auto before = vclock.now();
    auto t = transfer();
    t.transmit("#MACRO\r\n#DELAY 500\r\n#MEMW 4096\r\n#memw 0x1002\r\n#DMEMW 4100\r\n"
               "#MEMB 4096\r\n#MEMW zz\r\n");
    EXPECT_GE(vclock.now() - before, 500ms);
    EXPECT_EQ(commands(), (std::vector<std::string>{"MEMW 4096", "memw 0x1002", "DMEMW 4100",
                                                    "MEMB 4096", "MEMW zz"}));
    // Hex replies read as the old integer literals: a word of all ones is -1; a refusal is 0.
    EXPECT_EQ(slurp(EditorTransfer::kScriptFile), "9029\r\n-1\r\n74565\r\n69\r\n0\r\n");
}

TEST_F(EditorTransferTest, EscapeBetweenLinesAbortsTheRun) {
    // Esc seen once the drive has taken the second line: the abort step sends the escape
    // character, and nothing after it is sent; no save question, the panel is hidden.
    terminal::EditorUi ui;
    int shown = 0, hidden = 0;
    ui.showProgress = [&](bool s) { (s ? shown : hidden) += 1; };
    ui.setProgress = [this](double, const std::string& l) { lastProgress = l; };
    int looks = 0;
    ui.escapePressed = [&] {
        ++looks;
        const auto sent = commands();
        return std::find(sent.begin(), sent.end(), "GV=2") != sent.end();
    };
    EditorTransfer t(g, ui);
    t.transmit("GV=1\r\nGV=2\r\nGV=3\r\nGV=4\r\n");
    // The drive takes the escape without an echo: the abort step erases it before the
    // flush's CR, which would run it as a line (the drive got it all the same).
    EXPECT_EQ(commands(), (std::vector<std::string>{"ACTIVE", "GV=1", "GV=2", "\x1b\b"}));
    EXPECT_EQ(looks, 3);
    EXPECT_TRUE(boxes().empty());
    EXPECT_EQ(shown, 1);
    EXPECT_EQ(hidden, 1);
    EXPECT_EQ(lastProgress, "0%");
    EXPECT_EQ(driveSays("GV"), "2");
}

TEST_F(EditorTransferTest, CaptureDirectiveTimeOutSaysSoAndTheRunGoesOn) {
    line->drive(0).injectFault(sim::FaultCode::OverVoltage);
    line->drive(0).injectFault(sim::FaultCode::UnderVoltage);
    const auto history = line->drive(0).faultHistory();
    ASSERT_EQ(history.size(), 2u);
    // The lines come, the prompt does not. (A prompt only late would race the reader's four
    // seconds: the test clock may jump for the drive's wait while the program is between
    // two reads.)
    sim::SerialFaults cut;
    cut.noPromptAfter = {"FLTHIST"};
    line->setFaults(-1, cut);
    auto t = transfer();
    t.transmit("#MACRO\r\n#FLTHIST\r\n#PRINT after\r\n");
    EXPECT_EQ(slurp(EditorTransfer::kScriptFile), history[0] + "\r\n" + history[1] + "\r\nafter\r\n");
    bool said = false;
    for (const auto& b : boxes()) said |= b.text == "Error - Communications Timeout" && b.title == "Receive";
    EXPECT_TRUE(said);
    EXPECT_EQ(script->beeps(), 1u);  // the run ended with its output file open
}

TEST_F(EditorTransferTest, AnOutputFileThatCannotBeOpenedEndsTheRun) {
    terminal::EditorUi ui;
    ui.showProgress = [this](bool s) { progressShown += s ? 1 : -1; };
    EditorTransfer t(g, ui, home->path() / "no such folder");
    t.transmit("#MACRO\r\n#PRINT x\r\nGV=5\r\n");
    ASSERT_EQ(boxes().size(), 1u);
    EXPECT_EQ(boxes()[0].text.rfind("Tune Deck Cannot open file ~SCRIPT.DAT", 0), 0u);
    EXPECT_EQ(boxes()[0].icon, dlg::Icon::Critical);
    EXPECT_TRUE(commands().empty());
    EXPECT_EQ(progressShown, 0);  // shown once, hidden again
}

TEST_F(EditorTransferTest, TextsPastSixteenBitPositionsRunToTheirEnd) {
    // A nested file of 40000 characters: positions and the run total pass 32767.
    std::string big;
    while (big.size() < 40000) big += "; a comment line that only takes room in the file\r\n";
    put("big.txt", big + "GVI=7\r\n");
    terminal::EditorUi ui;
    std::vector<std::string> labels;
    std::vector<double> shares;
    ui.setProgress = [&](double f, const std::string& l) {
        EXPECT_GE(f, 0.0);
        EXPECT_LE(f, 1.0);
        labels.push_back(l);
        shares.push_back(f);
    };
    EditorTransfer t(g, ui);
    t.transmit("#MACRO\r\n#SEND big.txt\r\nGV=6\r\n");
    // The nested file is no macro: it reads the enable state; the remainder is the macro's.
    EXPECT_EQ(commands(), (std::vector<std::string>{"ACTIVE", "GVI=7", "GV=6"}));
    EXPECT_TRUE(boxes().empty());
    ASSERT_FALSE(labels.empty());
    EXPECT_NE(std::find(labels.begin(), labels.end(), "99%"), labels.end());
    EXPECT_EQ(labels.back(), "0%");
    // The progress goes on from where the run stands, into the nested file and back out of
    // it: it falls once only, where the nested file's length joins the run total (the last
    // "0%" is the end of the run).
    shares.pop_back();
    int falls = 0;
    for (std::size_t i = 1; i < shares.size(); ++i) falls += shares[i] < shares[i - 1];
    EXPECT_EQ(falls, 1);
    EXPECT_EQ(labels[labels.size() - 2], "100%");
}

}  // namespace
}  // namespace tunedeck::configurator::test
