#include "comm/idle.h"

#include <condition_variable>
#include <mutex>
#include <thread>

namespace tunedeck::configurator {

namespace {
IdleHook& hook() {
    static IdleHook h;
    return h;
}
} // namespace

IdleHook setIdleHook(IdleHook h) {
    std::swap(h, hook());
    return h;
}

bool hasIdleHook() { return static_cast<bool>(hook()); }

bool idleWait(const std::function<bool()>& done, const clock::Deadline& deadline, int wakeFd) {
    if (auto& h = hook()) {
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
        if (deadline.expired()) return done();
        std::this_thread::sleep_for(std::min<clock::Duration>(deadline.remaining(), std::chrono::milliseconds(1)));
    }
}

void idleSleep(clock::Duration d, clock::Clock& c) {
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
    idleWait([] { return false; }, clock::Deadline(c, d));
}

void idleOnce() {
    if (hasIdleHook()) idleWait([] { return false; }, clock::Deadline(clock::system(), clock::Duration::zero()));
}

} // namespace tunedeck::configurator
