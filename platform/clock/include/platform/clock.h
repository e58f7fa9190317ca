// Monotonic time behind an interface, so protocol deadlines (a 100 s reply time-out, a
// per-character echo wait) can run in virtual time under test.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <utility>
#include <vector>

namespace tunedeck::clock {

using Duration = std::chrono::nanoseconds;
using TimePoint = std::chrono::steady_clock::time_point;
using std::chrono::milliseconds;

class Clock {
public:
    virtual ~Clock() = default;
    virtual TimePoint now() = 0;
    virtual void sleepFor(Duration d) = 0;

    // Waits on `cv` (with `lock` held, as std::condition_variable wants) until `pred` holds
    // or `deadline` passes on this clock. Returns the final value of `pred`.
    virtual bool waitUntil(std::condition_variable& cv, std::unique_lock<std::mutex>& lock,
                           TimePoint deadline, const std::function<bool()>& pred) = 0;

    void sleepUntil(TimePoint t);
    bool waitFor(std::condition_variable& cv, std::unique_lock<std::mutex>& lock, Duration d,
                 const std::function<bool()>& pred) {
        return waitUntil(cv, lock, now() + d, pred);
    }
    // Milliseconds since an arbitrary start, wrapping at 2^32 like the system tick count.
    uint32_t tickCount();
};

// The real monotonic clock.
Clock& system();

// Bytes this process wrote to each terminal line, by the line's device number. A pseudo-
// terminal hands written bytes to the other end from a kernel work queue a moment later, and
// until then neither end's queue shows them; a simulator in the same process compares this
// count with what it has taken off its end to know that bytes are still in flight.
void noteLineWritten(uint64_t device, uint64_t bytes);
uint64_t lineWritten(uint64_t device);
// Bytes this process read from (or flushed unread off) each terminal line, for the other
// direction.
void noteLineRead(uint64_t device, uint64_t bytes);
uint64_t lineRead(uint64_t device);

// The clock the product's code uses unless it was handed one: the real clock, or the one a
// test installed with ScopedClock.
Clock& current();

class ScopedClock {
public:
    explicit ScopedClock(Clock& c);
    ~ScopedClock();
    ScopedClock(const ScopedClock&) = delete;
    ScopedClock& operator=(const ScopedClock&) = delete;

private:
    Clock* previous_;
};

// Time that moves only when told to. With auto-advance (the default), a sleep returns at
// once with the time moved on, and a wait that sees no progress for `grace` of real time
// jumps to its deadline: a silent peer times out at once, a live peer still answers.
//
// A peer that can say when it has work in hand (a simulator with bytes to take or a reply
// to produce) joins as a participant. With jumpWhenIdle set, a waiter jumps as soon as every
// participant is idle, however slowly a busy machine runs them, and never while one is busy;
// the real-time grace then plays no part. Without participants, or with jumpWhenIdle off,
// the grace holds as before.
class VirtualClock : public Clock {
public:
    // True while the participant has work that needs no time to pass (it must not wait on
    // this clock while saying so).
    using BusyProbe = std::function<bool()>;

    explicit VirtualClock(bool autoAdvance = true, Duration grace = milliseconds(20));
    TimePoint now() override;
    void sleepFor(Duration d) override;
    bool waitUntil(std::condition_variable& cv, std::unique_lock<std::mutex>& lock,
                   TimePoint deadline, const std::function<bool()>& pred) override;
    // Moves time forward; waiters whose deadline passed give up.
    void advance(Duration d);
    Duration elapsed();
    bool autoAdvance() const { return autoAdvance_; }

    void setJumpWhenIdle(bool on);
    // Returns an id for leave().
    int join(BusyProbe busy);
    void leave(int id);

private:
    // Whether a waiter may jump now: every participant idle (jumpWhenIdle with participants),
    // else nothing happened for the grace.
    bool mayJump(std::chrono::steady_clock::time_point quietSince);

    std::mutex m_;
    std::mutex participantsM_;
    std::vector<std::pair<int, BusyProbe>> participants_;
    int nextParticipant_ = 1;
    std::atomic<bool> jumpWhenIdle_{false};
    // Counts every move of time and every wait begun or ended, so a waiter can tell that what
    // it saw before it jumps still holds.
    std::atomic<uint64_t> epoch_{0};
    TimePoint start_;
    TimePoint now_;
    bool autoAdvance_;
    Duration grace_;
};

// A deadline on a clock.
class Deadline {
public:
    Deadline(Clock& c, Duration d) : clock_(&c), at_(c.now() + d) {}
    explicit Deadline(Duration d) : Deadline(current(), d) {}
    bool expired() const { return clock_->now() >= at_; }
    Duration remaining() const {
        auto n = clock_->now();
        return n >= at_ ? Duration::zero() : at_ - n;
    }
    TimePoint at() const { return at_; }
    Clock& clock() const { return *clock_; }

private:
    Clock* clock_;
    TimePoint at_;
};

} // namespace tunedeck::clock
