// The replies a controller still owes on one connection for commands that stopped waiting
// before their reply's 'P' frame, and what becomes of the reply frames while any is owed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>

#include "platform/clock.h"

namespace tunedeck::lanbox {

// The controller answers every command in order, each reply ending with one 'P' frame. A
// command given up before its 'P' frame came leaves the rest of its reply owed when it may
// still come: until that 'P' frame has come, every reply frame is that late reply's and is
// dropped, never taken by a later command (LinkSettings::lateReplyWriteOff tells which
// replies are owed and when a debt is written off).
//
// Every moment is read from the clock handed to each call: the clock the link's commands
// time their replies on. Not locked: its owner keeps it under its own lock.
class OwedReplies {
public:
    // How a command stopped gathering its reply before the reply's 'P' frame.
    enum class Stop {
        // Nothing of the reply came within the reply time-out, or nobody waited for it: a
        // slow network may bring all of it later.
        NothingCame,
        // Its frames began and then nothing came for the reply time-out: the controller
        // ended it there (it stalled, or stopped without its prompt).
        Stalled,
        // Cut at its whole deadline while its frames still came: the rest is on its way.
        Cut,
    };

    // What a reply frame turned out to be.
    struct Taken {
        bool late = false;   // part of the oldest owed reply: dropped
        bool paid = false;   // that reply's 'P' frame: the debt is paid
        size_t stopped = 0;  // owed replies written off first, their frames having stopped
    };

    // `writeOff`: how long debts are kept while nothing pays any of them.
    explicit OwedReplies(clock::Duration writeOff) : writeOff_(writeOff) {}

    // A command stopped gathering its reply: true when the rest of it is owed (not when the
    // controller ended it). `pause`: how long the reply's frames may pause before the
    // controller has ended it (the reply time-out its command waited with).
    bool giveUp(Stop how, clock::Duration pause, clock::Clock& c);
    // A reply frame came (`prompt`: a 'P' frame). A late reply whose frames stopped for its
    // pause is written off first: the frame is not part of it.
    Taken take(bool prompt, clock::Clock& c);
    // Writes off the oldest owed reply while its frames began and then stopped for its
    // pause: the controller ended it there. Returns how many were written off.
    size_t settle(clock::Clock& c);
    // Writes off every debt once nothing has paid any for `writeOff` since one was last made
    // or paid in part: the controller is not going to answer those commands any more.
    // Returns how many were written off.
    size_t writeOffUnpaid(clock::Clock& c);
    // A new connection, or a broken frame that leaves the count unknown: nothing is owed.
    void clear() { owed_.clear(); }

    // Replies owed, not counting one whose frames stopped for its pause (it is written off
    // when the next frame or command comes).
    size_t owed(clock::Clock& c) const;
    // While a late reply is coming (its frames began): the moment its pause is over unless
    // another frame of it comes first.
    std::optional<clock::TimePoint> comingUntil() const;
    // Late reply frames dropped so far, on every connection.
    uint64_t dropped() const { return dropped_; }

private:
    struct Debt {
        // Frames of it came (and were dropped), the last one at `lastFrame`.
        bool begun = false;
        clock::TimePoint lastFrame{};
        // Its frames stopped this long before its 'P' frame: the controller ended it.
        clock::Duration pause{};
    };
    // Whether the oldest debt's frames began and then stopped for its pause.
    bool headStopped(clock::Clock& c) const;

    clock::Duration writeOff_;
    std::deque<Debt> owed_;  // the oldest first: its frames come first
    clock::TimePoint lastActivity_{};  // a debt was last made or paid in part
    uint64_t dropped_ = 0;
};

} // namespace tunedeck::lanbox
