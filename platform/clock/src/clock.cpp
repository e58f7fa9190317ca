#include "platform/clock.h"
#include "platform/clock_waits.h"

#include <unordered_map>

#include <atomic>
#include <map>
#include <set>
#include <thread>

namespace tunedeck::clock {

void Clock::sleepUntil(TimePoint t) {
    auto n = now();
    if (t > n) sleepFor(t - n);
}

uint32_t Clock::tickCount() {
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now().time_since_epoch());
    return static_cast<uint32_t>(static_cast<uint64_t>(ms.count()));
}

namespace {

class SystemClock final : public Clock {
public:
    TimePoint now() override { return std::chrono::steady_clock::now(); }
    void sleepFor(Duration d) override {
        if (d > Duration::zero()) std::this_thread::sleep_for(d);
    }
    bool waitUntil(std::condition_variable& cv, std::unique_lock<std::mutex>& lock,
                   TimePoint deadline, const std::function<bool()>& pred) override {
        return cv.wait_until(lock, deadline, pred);
    }
};

std::atomic<Clock*> g_current{nullptr};

} // namespace

Clock& system() {
    static SystemClock c;
    return c;
}

Clock& current() {
    Clock* c = g_current.load(std::memory_order_acquire);
    return c ? *c : system();
}

ScopedClock::ScopedClock(Clock& c) : previous_(g_current.exchange(&c)) {}
ScopedClock::~ScopedClock() { g_current.store(previous_); }

namespace {
// The deadlines of the waits in progress on each virtual clock. A jump goes to the earliest
// of them (this wait's, or an earlier one of another thread), never past it; and no wait
// jumps while another one whose deadline has come has yet to return. So the moment a wait
// ends is never passed unseen, and what its thread does then happens before time moves on
// (a simulator that was waiting to answer is busy again before its wait is over).
//
// A waiter decides to jump from what it saw a moment earlier (every participant idle), and
// meanwhile another thread may have moved time or ended a wait of its own and gone back to
// work: a simulator whose short wait ended is busy again, its deadline gone from the set, and
// the stale "idle" would carry time past the answer it is about to give. Each such change
// counts in the clock's epoch; a waiter jumps only if the epoch is the one it saw before it
// asked the participants.
std::mutex waitsM;
std::map<const VirtualClock*, std::multiset<TimePoint>> waits;

class WaitInProgress {
public:
    WaitInProgress(const VirtualClock* c, TimePoint at, std::atomic<uint64_t>& epoch) : c_(c), epoch_(epoch) {
        std::lock_guard<std::mutex> g(waitsM);
        at_ = waits[c].insert(at);
        ++epoch_;
    }
    ~WaitInProgress() {
        std::lock_guard<std::mutex> g(waitsM);
        auto& set = waits[c_];
        set.erase(at_);
        if (set.empty()) waits.erase(c_);
        ++epoch_;
    }
    WaitInProgress(const WaitInProgress&) = delete;
    WaitInProgress& operator=(const WaitInProgress&) = delete;

    // Whether another wait on the clock is due at `now` and has not returned, or the waits
    // changed since the epoch `seen`; else the earliest deadline of them all (this one's at
    // the latest) in `next`.
    bool otherDue(TimePoint now, TimePoint& next, uint64_t seen) const {
        std::lock_guard<std::mutex> g(waitsM);
        if (epoch_ != seen) return true;
        const auto& set = waits[c_];
        for (auto it = set.begin(); it != set.end(); ++it)
            if (it != at_ && *it <= now) return true;
        next = *set.begin();
        return false;
    }

private:
    const VirtualClock* c_;
    std::atomic<uint64_t>& epoch_;
    std::multiset<TimePoint>::iterator at_;
};
} // namespace

VirtualClock::VirtualClock(bool autoAdvance, Duration grace)
    // Start well away from zero so code that subtracts a few seconds never goes negative.
    : start_(TimePoint(std::chrono::hours(1000))), now_(start_), autoAdvance_(autoAdvance),
      grace_(grace) {}

TimePoint VirtualClock::now() {
    std::lock_guard<std::mutex> g(m_);
    return now_;
}

void VirtualClock::sleepFor(Duration d) {
    if (d <= Duration::zero()) return;
    if (autoAdvance_) {
        advance(d);
        std::this_thread::yield();
        return;
    }
    TimePoint until;
    {
        std::lock_guard<std::mutex> g(m_);
        until = now_ + d;
    }
    while (now() < until) std::this_thread::sleep_for(std::chrono::microseconds(200));
}

bool VirtualClock::waitUntil(std::condition_variable& cv, std::unique_lock<std::mutex>& lock,
                             TimePoint deadline, const std::function<bool()>& pred) {
    const auto slice = std::chrono::milliseconds(1);
    auto quietSince = std::chrono::steady_clock::now();
    const WaitInProgress mine(this, deadline, epoch_);
    while (!pred()) {
        if (now() >= deadline) return pred();
        cv.wait_for(lock, slice);
        if (pred()) return true;
        TimePoint next{};
        const uint64_t seen = epoch_;
        if (!autoAdvance_ || mine.otherDue(now(), next, seen)) continue;
        // The waiter's lock is given up while the participants are asked (which takes a
        // moment), so a peer that answers meanwhile is not held off until after the jump.
        lock.unlock();
        const bool idle = mayJump(quietSince);
        lock.lock();
        // The condition is asked once more after everyone was found idle: finding that out
        // takes time (a pause for bytes still inside the kernel), and on a busy machine the
        // awaited answer may have come meanwhile; a jump then would time out a peer that
        // did answer in time.
        if (!idle || pred()) continue;
        std::lock_guard<std::mutex> g(m_);
        if (!mine.otherDue(now_, next, seen) && now_ < next) {
            // Nobody has anything in hand, and nothing moved since they were asked: time
            // moves on to the next moment a wait ends (this one's, or an earlier one of
            // another thread).
            now_ = next;
            ++epoch_;
        }
    }
    return true;
}

size_t waitsInProgress(const VirtualClock& c) {
    std::lock_guard<std::mutex> g(waitsM);
    auto it = waits.find(&c);
    return it == waits.end() ? 0 : it->second.size();
}

bool VirtualClock::mayJump(std::chrono::steady_clock::time_point quietSince) {
    if (jumpWhenIdle_) {
        std::lock_guard<std::mutex> g(participantsM_);
        if (!participants_.empty()) {
            for (auto& [id, busy] : participants_)
                if (busy()) return false;
            // Bytes a writer just handed to a pseudo-terminal reach the reader's queue a
            // moment later (the kernel passes them on from a work queue): ask once more
            // after a short pause before calling everyone idle.
            participantsM_.unlock();
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            participantsM_.lock();
            for (auto& [id, busy] : participants_)
                if (busy()) return false;
            return true;
        }
    }
    return std::chrono::steady_clock::now() - quietSince >= grace_;
}

void VirtualClock::setJumpWhenIdle(bool on) { jumpWhenIdle_ = on; }

int VirtualClock::join(BusyProbe busy) {
    std::lock_guard<std::mutex> g(participantsM_);
    int id = nextParticipant_++;
    participants_.emplace_back(id, std::move(busy));
    return id;
}

void VirtualClock::leave(int id) {
    std::lock_guard<std::mutex> g(participantsM_);
    std::erase_if(participants_, [id](const auto& p) { return p.first == id; });
}

void VirtualClock::advance(Duration d) {
    std::lock_guard<std::mutex> g(m_);
    if (d > Duration::zero()) {
        now_ += d;
        ++epoch_;
    }
}

Duration VirtualClock::elapsed() {
    std::lock_guard<std::mutex> g(m_);
    return now_ - start_;
}

namespace {
std::mutex& lineMutex() {
    static std::mutex m;
    return m;
}
std::unordered_map<uint64_t, uint64_t>& lineCounts() {
    static std::unordered_map<uint64_t, uint64_t> counts;
    return counts;
}
} // namespace

void noteLineWritten(uint64_t device, uint64_t bytes) {
    std::lock_guard<std::mutex> g(lineMutex());
    lineCounts()[device] += bytes;
}

uint64_t lineWritten(uint64_t device) {
    std::lock_guard<std::mutex> g(lineMutex());
    auto it = lineCounts().find(device);
    return it == lineCounts().end() ? 0 : it->second;
}

namespace {
std::unordered_map<uint64_t, uint64_t>& lineReadCounts() {
    static std::unordered_map<uint64_t, uint64_t> counts;
    return counts;
}
} // namespace

void noteLineRead(uint64_t device, uint64_t bytes) {
    std::lock_guard<std::mutex> g(lineMutex());
    lineReadCounts()[device] += bytes;
}

uint64_t lineRead(uint64_t device) {
    std::lock_guard<std::mutex> g(lineMutex());
    auto it = lineReadCounts().find(device);
    return it == lineReadCounts().end() ? 0 : it->second;
}

} // namespace tunedeck::clock
