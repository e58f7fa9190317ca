// The account of the replies a controller still owes, on a clock that moves only when the
// test moves it.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "lanbox/owed_replies.h"
#include "platform/clock.h"

using namespace tunedeck;
using namespace tunedeck::lanbox;
using std::chrono::milliseconds;
using Stop = OwedReplies::Stop;

namespace {

constexpr auto kPause = milliseconds(1000);  // the reply time-out the commands waited with
constexpr auto kWriteOff = milliseconds(10000);

enum class Event {
    NothingCame, Stalled, Cut,  // a command stops gathering its reply (OwedReplies::Stop)
    Data, Prompt,               // a reply frame comes
    Settle,                     // a late reply whose frames stopped is written off
    WriteOff,                   // debts that nothing paid for a while are written off
    Clear,                      // a new connection, or a broken frame
    Look,                       // nothing happens; the count of owed replies is looked at
};

// One event `at` milliseconds after the start. `result`: for a command that stops, 1 when
// the rest of its reply is owed; for a frame, 0 when it is the waiting command's, 1 when it
// is dropped as part of a late reply, 2 when it is dropped and pays that reply; for a settle
// or write-off, the replies written off. `owed`: the replies owed after it. `stopped`: late
// replies that a frame found stopped and wrote off first.
struct Step {
    int at;
    Event event;
    int result;
    size_t owed;
    size_t stopped = 0;
};

struct Case {
    std::string name;
    std::vector<Step> steps;
    uint64_t dropped;  // late frames dropped in all
};

int frameResult(const OwedReplies::Taken& t) { return t.paid ? 2 : t.late ? 1 : 0; }

} // namespace

TEST(OwedReplies, DropsLateRepliesUntilTheirPromptsAndWritesThemOffAsTheControllerDoes) {
    using E = Event;
    const std::vector<Case> cases = {
        {"a whole reply late within the pause is dropped up to its prompt",
         {{0, E::NothingCame, 1, 1}, {500, E::Data, 1, 1}, {1400, E::Data, 1, 1}, {2300, E::Prompt, 2, 0},
          {2400, E::Data, 0, 0}, {2410, E::Prompt, 0, 0}},
         3},
        {"a whole reply owed may come any time later: no pause writes it off",
         {{0, E::NothingCame, 1, 1}, {5000, E::Settle, 0, 1}, {9999, E::Data, 1, 1}, {10500, E::Prompt, 2, 0}},
         2},
        {"late frames that stop for the pause: written off, the next frame is the command's",
         {{0, E::NothingCame, 1, 1}, {100, E::Data, 1, 1}, {1099, E::Look, 0, 1}, {1100, E::Look, 0, 0},
          {1100, E::Data, 0, 0, 1}, {1110, E::Prompt, 0, 0}},
         1},
        {"a late reply whose frames keep coming stays owed past its first pause",
         {{0, E::NothingCame, 1, 1}, {900, E::Data, 1, 1}, {1800, E::Data, 1, 1}, {2700, E::Data, 1, 1},
          {3699, E::Look, 0, 1}, {3700, E::Settle, 1, 0}},
         3},
        {"a reply the controller stalled costs its own command only",
         {{0, E::Stalled, 0, 0}, {10, E::Data, 0, 0}, {20, E::Prompt, 0, 0}},
         0},
        {"the rest of a reply cut while its frames came is dropped up to its prompt",
         {{0, E::Cut, 1, 1}, {900, E::Data, 1, 1}, {1800, E::Data, 1, 1}, {2700, E::Prompt, 2, 0},
          {2800, E::Data, 0, 0}},
         3},
        {"the rest of a cut reply that never comes is written off when its pause is over",
         {{0, E::Cut, 1, 1}, {999, E::Settle, 0, 1}, {1000, E::Settle, 1, 0}, {1000, E::Data, 0, 0}},
         0},
        {"two owed replies: each prompt pays the older",
         {{0, E::NothingCame, 1, 1}, {1000, E::NothingCame, 1, 2}, {1500, E::Data, 1, 2},
          {1510, E::Prompt, 2, 1}, {1600, E::Data, 1, 1}, {1610, E::Prompt, 2, 0}, {1700, E::Data, 0, 0}},
         4},
        {"two owed replies, the older one's frames stop: what comes after its pause is the younger's",
         {{0, E::Cut, 1, 1}, {500, E::NothingCame, 1, 2}, {999, E::Look, 0, 2}, {1000, E::Look, 0, 1},
          {1000, E::Data, 1, 1, 1}, {1200, E::Prompt, 2, 0}, {1300, E::Data, 0, 0}},
         2},
        {"nothing paid for the write-off time: every debt is written off",
         {{0, E::NothingCame, 1, 1}, {5000, E::NothingCame, 1, 2}, {14999, E::WriteOff, 0, 2},
          {15000, E::WriteOff, 2, 0}, {15000, E::Data, 0, 0}},
         0},
        {"a late frame pays in part: the write-off time counts from it",
         {{0, E::NothingCame, 1, 1}, {100, E::NothingCame, 1, 2}, {9000, E::Prompt, 2, 1},
          {18999, E::WriteOff, 0, 1}, {19000, E::WriteOff, 1, 0}},
         1},
        {"a new connection or a broken frame: nothing is owed any more",
         {{0, E::NothingCame, 1, 1}, {5, E::Data, 1, 1}, {10, E::NothingCame, 1, 2}, {20, E::Clear, 0, 0},
          {30, E::Data, 0, 0}, {40, E::Prompt, 0, 0}, {20000, E::WriteOff, 0, 0}},
         1},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        clock::VirtualClock vc(false);
        const auto start = vc.now();
        OwedReplies owed(kWriteOff);
        for (const Step& s : k.steps) {
            SCOPED_TRACE("at " + std::to_string(s.at) + " ms");
            const auto at = start + milliseconds(s.at);
            ASSERT_GE(at, vc.now());
            vc.advance(at - vc.now());
            switch (s.event) {
            case E::NothingCame:
                EXPECT_EQ(owed.giveUp(Stop::NothingCame, kPause, vc), s.result == 1);
                break;
            case E::Stalled:
                EXPECT_EQ(owed.giveUp(Stop::Stalled, kPause, vc), s.result == 1);
                break;
            case E::Cut:
                EXPECT_EQ(owed.giveUp(Stop::Cut, kPause, vc), s.result == 1);
                break;
            case E::Data:
            case E::Prompt: {
                const auto taken = owed.take(s.event == E::Prompt, vc);
                EXPECT_EQ(frameResult(taken), s.result);
                EXPECT_EQ(taken.stopped, s.stopped);
                break;
            }
            case E::Settle:
                EXPECT_EQ(owed.settle(vc), static_cast<size_t>(s.result));
                break;
            case E::WriteOff:
                EXPECT_EQ(owed.writeOffUnpaid(vc), static_cast<size_t>(s.result));
                break;
            case E::Clear:
                owed.clear();
                break;
            case E::Look:
                break;
            }
            EXPECT_EQ(owed.owed(vc), s.owed);
        }
        EXPECT_EQ(owed.dropped(), k.dropped);
    }
}

// A command waits for a late reply that is coming to end: until its pause is over, moved on
// by each of its frames; a whole reply owed is not known to be coming.
TEST(OwedReplies, ALateReplyIsComingUntilItsFramesPauseForItsPause) {
    clock::VirtualClock vc(false);
    OwedReplies owed(kWriteOff);
    EXPECT_FALSE(owed.comingUntil());
    ASSERT_TRUE(owed.giveUp(Stop::NothingCame, kPause, vc));
    EXPECT_FALSE(owed.comingUntil());
    vc.advance(milliseconds(300));
    ASSERT_TRUE(owed.take(false, vc).late);
    EXPECT_EQ(owed.comingUntil(), vc.now() + kPause);
    vc.advance(milliseconds(200));
    ASSERT_TRUE(owed.take(true, vc).paid);
    EXPECT_FALSE(owed.comingUntil());

    ASSERT_TRUE(owed.giveUp(Stop::Cut, milliseconds(2000), vc));
    EXPECT_EQ(owed.comingUntil(), vc.now() + milliseconds(2000));
}

// The link's clock may be put aside for another (a test's) while replies are owed: moments
// read from the old one say nothing about the new one's time, and count as long past.
TEST(OwedReplies, MomentsReadFromAnotherClockCountAsLongPast) {
    clock::VirtualClock before(false), after(false);
    before.advance(std::chrono::hours(1));
    OwedReplies owed(kWriteOff);
    ASSERT_TRUE(owed.giveUp(Stop::Cut, kPause, before));
    EXPECT_EQ(owed.owed(before), 1u);
    EXPECT_EQ(owed.owed(after), 0u);
    EXPECT_EQ(owed.settle(after), 1u);

    ASSERT_TRUE(owed.giveUp(Stop::NothingCame, kPause, before));
    EXPECT_EQ(owed.writeOffUnpaid(before), 0u);
    EXPECT_EQ(owed.writeOffUnpaid(after), 1u);
}
