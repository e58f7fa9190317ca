#include "platform/clock.h"

#include <unordered_map>

#include <atomic>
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
    while (!pred()) {
        if (now() >= deadline) return pred();
        cv.wait_for(lock, slice);
        if (pred()) return true;
        if (autoAdvance_ && mayJump(quietSince)) {
            // Nothing happened for a while in real time: let the deadline pass.
            std::lock_guard<std::mutex> g(m_);
            if (now_ < deadline) now_ = deadline;
        }
    }
    return true;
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
    if (d > Duration::zero()) now_ += d;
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
