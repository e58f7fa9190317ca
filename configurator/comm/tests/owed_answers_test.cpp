// The serial line's account of the answers its drives owe and of their timing, on a clock
// that moves only when the test moves it: what crosses the line at given moments, and what
// the one reader of what is owed is told to do.
#include "comm/owed_answers.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

namespace tunedeck::configurator::test {
namespace {

using std::chrono::milliseconds;
using Patience = OwedAnswers::Patience;

constexpr int kPort = 4;
// 10 bits a character at 9600 baud.
const clock::Duration kByte = std::chrono::nanoseconds(10'000'000'000LL / 9600);

enum class Op {
    Send,       // the layer sends `text`
    Read,       // the layer reads `text`
    Command,    // the reader, before a command (2 s time-out), is told what to do next
    Flush,      // the reader, before a flush's CR
    AfterFlush, // the reader, after a flush's CR
    Line,       // the port is opened at the rate `text` ("9600,N,8,1")
};

// One event `at` milliseconds after the start. For the reader's ops: `until` is the moment
// (ms) it is told to wait until, -1 when it is told it is done; `silent` whether it is told a
// drive was silent; `waited` whether it has waited in this reading before. `owed`: what is
// owed after the event.
struct Step {
    int at;
    Op op;
    std::string text = {};
    int until = -1;
    bool silent = false;
    bool waited = false;
    size_t owed = 0;
};

struct Case {
    std::string name;
    std::vector<Step> steps;
    // How long a flush then waits for its CR's prompt, and a device pick for a drive's.
    clock::Duration flushWait;
    clock::Duration pickPatience = OwedAnswers::kFirstEcho;
};

Patience patienceOf(const OwedAnswers& a, Op op) {
    if (op == Op::Command) return a.beforeCommand(2);
    if (op == Op::Flush) return a.beforeFlush();
    return a.afterFlush();
}

} // namespace

TEST(OwedAnswers, EveryLineEndIsOwedItsPromptAndTheTurnaroundRunsFromItsCrToThePrompt) {
    using O = Op;
    const auto floor = OwedAnswers::kFloor;
    const std::vector<Case> cases = {
        {"a lone CR: its echo at once is no answer; its prompt 300 ms later pays it, and that is "
         "the turnaround (the prompt's own characters on the line not counted)",
         {{0, O::Send, "\r", -1, false, false, 1}, {1, O::Read, "\r\n", -1, false, false, 1},
          {1, O::Command, "", 2000, false, false, 1}, {299, O::Command, "", 2000, false, true, 1},
          {300, O::Read, "-->", -1, false, false, 0}, {300, O::Command, "", -1, false, true, 0}},
         2 * (milliseconds(300) - 3 * kByte)},
        {"a command's answer lines and prompt: the turnaround is its CR to the prompt, less the "
         "answer's characters on the line",
         {{0, O::Send, "VBUS\r", -1, false, false, 1}, {2, O::Read, "VBUS\r\n", -1, false, false, 1},
          {150, O::Read, "325\r\n-->", -1, false, false, 0}},
         2 * (milliseconds(150) - 8 * kByte)},
        {"two lines sent at once: the second's turnaround runs from the first's prompt",
         {{0, O::Send, "\r\r", -1, false, false, 2}, {1, O::Read, "\r\n", -1, false, false, 2},
          {200, O::Read, "-->", -1, false, false, 1}, {201, O::Read, "\r\n", -1, false, false, 1},
          {400, O::Read, "-->", -1, false, false, 0}},
         2 * (milliseconds(200) - 3 * kByte)},
        {"a flush on a silent line: its CR is awaited the floor and kept owed; the next flush "
         "gives it the floor from the CR, no more, and finds the drive silent",
         {{0, O::Send, "\r", -1, false, false, 1}, {0, O::AfterFlush, "", 100, false, false, 1},
          {100, O::AfterFlush, "", -1, true, true, 1}, {100, O::Flush, "", -1, true, false, 0},
          {100, O::Send, "\r", -1, false, false, 1}, {100, O::AfterFlush, "", 200, false, false, 1},
          {200, O::AfterFlush, "", -1, true, true, 1}},
         floor},
        {"before a command, an answer of which nothing has come is awaited the time-out from its "
         "CR; waited for in vain, the drive is silent",
         {{0, O::Send, "\r", -1, false, false, 1}, {0, O::Command, "", 2000, false, false, 1},
          {2000, O::Command, "", -1, true, true, 0}},
         floor},
        {"an answer owed long ago that nobody waited for is no sign of a silent drive",
         {{0, O::Send, "\r", -1, false, false, 1}, {5000, O::Command, "", -1, false, false, 0}},
         floor},
        {"a flush's CR echoed but not answered in its wait stays owed: the next command awaits "
         "its prompt, and the next flush too",
         {{0, O::Send, "\r", -1, false, false, 1}, {1, O::Read, "\r\n", -1, false, false, 1},
          {1, O::AfterFlush, "", 100, false, false, 1}, {100, O::AfterFlush, "", -1, false, true, 1},
          {100, O::Flush, "", 2000, false, false, 1}, {100, O::Command, "", 2000, false, false, 1},
          {900, O::Read, "-->", -1, false, false, 0}},
         2 * (milliseconds(900) - 3 * kByte)},
        {"an answer begun that stops without its prompt has ended once quiet as long as a flush "
         "waits",
         {{0, O::Send, "PROMPT=0\r", -1, false, false, 1}, {1, O::Read, "PROMPT=0\r\n", -1, false, false, 1},
          {1, O::Command, "", 2000, false, false, 1}, {50, O::Read, "x", -1, false, false, 1},
          {50, O::Command, "", 150, false, true, 1}, {150, O::Command, "", -1, false, true, 0}},
         floor},
        {"a selection is awaited its window, then written off; a drive that has answered on this "
         "port is given the pick's patience, and a late prompt of another drive pays nothing",
         {{0, O::Send, "\\1\r", -1, false, false, 1}, {0, O::Command, "", 210, false, false, 1},
          {150, O::Read, "\r\n1->", -1, false, false, 0}, {1000, O::Send, "\\2\r", -1, false, false, 1},
          {1209, O::Command, "", 1210, false, true, 1}, {1210, O::Command, "", -1, false, true, 0},
          {1210, O::Send, "\\3\r", -1, false, false, 1}, {1300, O::Read, "\r\n2->", -1, false, false, 1},
          {1300, O::Send, "\\1\r", -1, false, false, 2}, {1420, O::Command, "", 3300, false, false, 1},
          {1500, O::Read, "\r\n1->", -1, false, false, 0}},
         2 * (milliseconds(200) - 5 * kByte)},
        {"after \"\\*\" (every drive) no line end is answered, until a drive is selected",
         {{0, O::Send, "\\*\rPROMPT=1\r\r", -1, false, false, 0}, {10, O::Send, "\\0\r", -1, false, false, 1},
          {20, O::Read, "\r\n-->", -1, false, false, 0}, {30, O::Send, "\r", -1, false, false, 1}},
         floor},
        {"a new rate starts what is owed afresh; what the drive showed of its timing stays",
         {{0, O::Send, "\r", -1, false, false, 1}, {1, O::Read, "\r\n", -1, false, false, 1},
          {400, O::Read, "-->", -1, false, false, 0}, {500, O::Send, "\r", -1, false, false, 1},
          {500, O::Line, "19200,N,8,1", -1, false, false, 0}, {500, O::Flush, "", -1, false, false, 0}},
         2 * (milliseconds(400) - 3 * kByte)},
        {"a drive with a turnaround of seconds: a flush waits 2 s at most, a pick twice its "
         "turnaround",
         {{0, O::Send, "\r", -1, false, false, 1}, {1, O::Read, "\r\n", -1, false, false, 1},
          {1800, O::Read, "-->", -1, false, false, 0}},
         OwedAnswers::kLongestFlushWait, 2 * (milliseconds(1800) - 3 * kByte)},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        clock::VirtualClock vc(false);
        const auto start = vc.now();
        OwedAnswers a;
        a.useLine(kPort, "9600,N,8,1");
        for (const Step& s : k.steps) {
            SCOPED_TRACE("at " + std::to_string(s.at) + " ms");
            const auto at = start + milliseconds(s.at);
            ASSERT_GE(at, vc.now());
            vc.advance(at - vc.now());
            switch (s.op) {
            case Op::Send:
                a.sent(s.text, vc);
                break;
            case Op::Read:
                a.read(s.text, vc);
                break;
            case Op::Line:
                EXPECT_TRUE(a.useLine(kPort, s.text));
                break;
            case Op::Command:
            case Op::Flush:
            case Op::AfterFlush: {
                const auto next = a.next(patienceOf(a, s.op), vc.now(), s.waited, vc);
                EXPECT_EQ(next.done, s.until < 0);
                EXPECT_EQ(next.silent, s.silent);
                if (s.until >= 0) {
                    EXPECT_EQ(next.until, start + milliseconds(s.until));
                }
                break;
            }
            }
            EXPECT_EQ(a.owed(vc), s.owed);
        }
        EXPECT_EQ(a.flushWait(), k.flushWait);
        EXPECT_EQ(a.pickPatience(), k.pickPatience);
    }
}

// What is sent is followed as the drive's line editor takes it: the characters a line may
// hold, a selection typed and erased, and the drive the line talks to.
TEST(OwedAnswers, FollowsTheLineBeingTypedAndTheDriveSelected) {
    clock::VirtualClock vc(false);
    OwedAnswers a;
    a.useLine(kPort, "9600,N,8,1");
    EXPECT_EQ(a.addressed(), -1);
    a.sent("AB\x1b", vc);
    EXPECT_EQ(a.typed(), 3);
    a.sent("\b", vc);
    EXPECT_EQ(a.typed(), 2);
    a.sent("\b\b\b", vc);
    EXPECT_EQ(a.typed(), 0);
    // A selection erased to its "\" and typed again.
    a.sent("\\3\b\b\\5\r", vc);
    EXPECT_EQ(a.typed(), 0);
    EXPECT_EQ(a.addressed(), 5);
    EXPECT_EQ(a.owed(vc), 1u);
    // A backslash inside a line is no selection.
    a.sent("X\\1\r", vc);
    EXPECT_EQ(a.addressed(), 5);
    EXPECT_EQ(a.owed(vc), 2u);
    a.read("\r\n5->", vc);
    a.read("X\\1\r\n\aE01 Unknown Command\r\n5->", vc);
    EXPECT_EQ(a.owed(vc), 0u);
    // A prompt names the drive that gave it.
    a.sent("\r", vc);
    a.read("\r\n7->", vc);
    EXPECT_EQ(a.addressed(), 7);
    // Every prompt read counts, with the drive it names, also one read in pieces by
    // different readers and one that owed nothing (a selection's, after its window).
    const uint64_t heard = a.promptsHeard().count;
    a.read("\r\n-", vc);
    a.read("-", vc);
    EXPECT_EQ(a.promptsHeard().count, heard);
    a.read(">", vc);
    EXPECT_EQ(a.promptsHeard().count, heard + 1);
    EXPECT_EQ(a.promptsHeard().address, 0);
    a.read("\r\nB->", vc);
    EXPECT_EQ(a.promptsHeard().count, heard + 2);
    EXPECT_EQ(a.promptsHeard().address, 11);
    EXPECT_TRUE(a.useLine(kPort + 1, "9600,N,8,1"));
    EXPECT_EQ(a.addressed(), -1);
    EXPECT_FALSE(a.useLine(kPort + 1, "9600,N,8,1"));
}

// A drive that goes on talking is read no longer than the longest reading; a line that is
// gone ends the reading with nothing owed.
TEST(OwedAnswers, AReadingEndsAtItsLongestAndWhenTheLineIsGone) {
    clock::VirtualClock vc(false);
    OwedAnswers a;
    a.useLine(kPort, "9600,N,8,1");
    const auto began = vc.now();
    a.sent("DUMP\r", vc);
    a.read("DUMP\r\n", vc);
    for (int i = 0; i < 199; ++i) {
        vc.advance(milliseconds(50));
        a.read("X", vc);
        ASSERT_FALSE(a.next(a.beforeCommand(2), began, true, vc).done) << i;
    }
    vc.advance(milliseconds(50));
    a.read("X", vc);
    const auto next = a.next(a.beforeCommand(2), began, true, vc);
    EXPECT_TRUE(next.done);
    EXPECT_FALSE(next.silent);
    EXPECT_EQ(a.owed(vc), 0u);

    a.sent("\r", vc);
    EXPECT_TRUE(a.lineGone());
    EXPECT_EQ(a.owed(vc), 0u);
    a.sent("\\2\r", vc);
    EXPECT_FALSE(a.lineGone());
}

} // namespace tunedeck::configurator::test
