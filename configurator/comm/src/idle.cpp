/*
 * Runs the waits of line exchanges and keeps a second exchange from starting inside one. idleWait
 * hands the wait to the installed idle hook, or without one waits on the deadline's clock; the two
 * pauses build on it. A LineWait raises a process-wide depth for as long as a wait lasts, and
 * refusedInsideWait and exchangeGap go by that depth.
 */
#include "comm/idle.h"

#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>

namespace tunedeck::configurator {

namespace {
IdleHook& hook() {
    static IdleHook h;
    return h;
}

int& depth() {
    static int d = 0;
    return d;
}

std::vector<std::string>& refusals() {
    static std::vector<std::string> r;
    return r;
}

std::function<void()>& gapHook() {
    static std::function<void()> h;
    return h;
}

std::chrono::steady_clock::time_point& lastServed() {
    static std::chrono::steady_clock::time_point t{};
    return t;
}
} // namespace

void noteWindowsServed() { lastServed() = std::chrono::steady_clock::now(); }
std::chrono::steady_clock::time_point windowsLastServed() { return lastServed(); }

void setExchangeGapHook(std::function<void()> hook) { gapHook() = std::move(hook); }

namespace {
std::function<bool()>& endedRule() {
    static std::function<bool()> r;
    return r;
}
} // namespace

void setExchangesEndedRule(std::function<bool()> rule) { endedRule() = std::move(rule); }
bool exchangesEnded() {
    const auto& r = endedRule();
    return r && r();
}

// Does nothing inside a wait: an exchange the hook started there would be refused.
void exchangeGap() {
    if (depth() > 0) return;
    if (auto& h = gapHook()) {
        auto copy = h;
        copy();
    }
}

int lineWaitDepth() { return depth(); }
LineWait::LineWait() { ++depth(); }
LineWait::~LineWait() { --depth(); }

// True tells the caller to give up its exchange. CR and LF are spelled out so that each entry
// stays on one line.
bool refusedInsideWait(std::string_view routine, std::string_view what) {
    if (depth() == 0) return false;
    std::string shown;
    for (char c : what) {
        if (c == '\r') shown += "\\r";
        else if (c == '\n') shown += "\\n";
        else shown += c;
    }
    std::string entry = std::string(routine) + ": " + shown;
    std::fprintf(stderr, "vltdw32: refused inside another exchange's wait: %s\n", entry.c_str());
    auto& r = refusals();
    // Past 1000 entries a refusal is still printed and still returned as true, but no longer kept.
    if (r.size() < 1000) r.push_back(std::move(entry));
    return true;
}

std::vector<std::string> lineRefusals() { return refusals(); }
void clearLineRefusals() { refusals().clear(); }

IdleHook setIdleHook(IdleHook h) {
    std::swap(h, hook());
    return h;
}

bool hasIdleHook() { return static_cast<bool>(hook()); }

bool idleWait(const std::function<bool()>& done, const clock::Deadline& deadline, int wakeFd) {
    LineWait counted;
    if (auto& h = hook()) {
        // Called through a copy, so a setIdleHook made while the hook runs does not destroy the
        // function being executed.
        auto copy = h;
        return copy(done, deadline, wakeFd);
    }
    clock::Clock& c = deadline.clock();
    if (&c != &clock::system()) {
        std::mutex m;
        std::condition_variable cv;
        std::unique_lock<std::mutex> lock(m);
        return c.waitUntil(cv, lock, deadline.at(), done);
    }
    for (;;) {
        if (done()) return true;
        // A last look, so a condition met just as time ran out still counts.
        if (deadline.expired()) return done();
        std::this_thread::sleep_for(std::min<clock::Duration>(deadline.remaining(), std::chrono::milliseconds(1)));
    }
}

void idleSleep(clock::Duration d, clock::Clock& c) {
    LineWait counted;
    if (!hasIdleHook()) {
        c.sleepFor(d);
        return;
    }
    if (&c != &clock::system()) {
        // A test clock: the windows live once, then the pause passes in the clock's time.
        idleOnce();
        c.sleepFor(d);
        return;
    }
    // The depth reaches 2 here, which is why it is a count and not a flag.
    idleWait([] { return false; }, clock::Deadline(c, d));
}

void idleOnce() {
    if (hasIdleHook()) idleWait([] { return false; }, clock::Deadline(clock::system(), clock::Duration::zero()));
}

} // namespace tunedeck::configurator
