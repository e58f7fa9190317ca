#include "platform/clock.h"

#include <gtest/gtest.h>

#include <thread>

using namespace tunedeck::clock;
using namespace std::chrono_literals;

TEST(VirtualClock, SleepAdvancesWithoutRealDelay) {
    VirtualClock vc;
    auto realStart = std::chrono::steady_clock::now();
    auto t0 = vc.now();
    vc.sleepFor(100s);
    EXPECT_EQ(vc.now() - t0, Duration(100s));
    EXPECT_LT(std::chrono::steady_clock::now() - realStart, 1s);
}

TEST(VirtualClock, SilentWaitTimesOutAtItsDeadline) {
    VirtualClock vc;
    std::mutex m;
    std::condition_variable cv;
    std::unique_lock<std::mutex> lk(m);
    auto t0 = vc.now();
    EXPECT_FALSE(vc.waitFor(cv, lk, 100s, [] { return false; }));
    EXPECT_GE(vc.now() - t0, Duration(100s));
}

TEST(VirtualClock, WaitSeesProgressFromAnotherThread) {
    VirtualClock vc(true, 2s); // generous grace: the helper thread must win
    std::mutex m;
    std::condition_variable cv;
    bool ready = false;
    std::thread t([&] {
        std::this_thread::sleep_for(5ms);
        std::lock_guard<std::mutex> g(m);
        ready = true;
        cv.notify_all();
    });
    std::unique_lock<std::mutex> lk(m);
    EXPECT_TRUE(vc.waitFor(cv, lk, 1s, [&] { return ready; }));
    lk.unlock();
    t.join();
}

TEST(Deadline, ExpiresOnItsClock) {
    VirtualClock vc(false);
    Deadline d(vc, 500ms);
    EXPECT_FALSE(d.expired());
    vc.advance(499ms);
    EXPECT_EQ(d.remaining(), Duration(1ms));
    vc.advance(1ms);
    EXPECT_TRUE(d.expired());
    EXPECT_EQ(d.remaining(), Duration::zero());
}

TEST(Clock, ScopedClockReplacesAndRestoresTheCurrentClock) {
    EXPECT_EQ(&current(), &system());
    {
        VirtualClock vc;
        ScopedClock s(vc);
        EXPECT_EQ(&current(), &vc);
    }
    EXPECT_EQ(&current(), &system());
}

TEST(Clock, TickCountWrapsAt32Bits) {
    VirtualClock vc(false);
    uint32_t a = vc.tickCount();
    vc.advance(std::chrono::milliseconds(0x100000000LL));
    EXPECT_EQ(vc.tickCount(), a);
    vc.advance(5ms);
    EXPECT_EQ(static_cast<uint32_t>(vc.tickCount() - a), 5u);
}
