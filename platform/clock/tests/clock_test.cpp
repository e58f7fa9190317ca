#include "platform/clock.h"
#include "platform/clock_waits.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace tunedeck::clock;
using namespace std::chrono_literals;

TEST(VirtualClock, SleepAdvancesWithoutRealDelay) {
    VirtualClock vc;
    auto realStart = std::chrono::steady_clock::now();
    auto t0 = vc.now();
    vc.sleepFor(100s);
    EXPECT_EQ(vc.now() - t0, Duration(100s));
    EXPECT_LT(std::chrono::steady_clock::now() - realStart, 30s);  // far from the 100 s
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
    VirtualClock vc(true, 10s); // generous grace: the helper thread must win, however late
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

TEST(VirtualClock, JumpsOnlyWhenEveryParticipantIsIdle) {
    // A grace of 1 ms would let the wait jump long before the slow helper answers: with
    // participants, only their being idle lets time jump.
    VirtualClock vc(true, 1ms);
    vc.setJumpWhenIdle(true);
    std::atomic<bool> busy{true};
    const int id = vc.join([&] { return busy.load(); });
    std::mutex m;
    std::condition_variable cv;
    bool ready = false;
    std::thread t([&] {
        std::this_thread::sleep_for(300ms);  // a helper the machine runs late
        std::lock_guard<std::mutex> g(m);
        ready = true;
        busy = false;
        cv.notify_all();
    });
    {
        std::unique_lock<std::mutex> lk(m);
        EXPECT_TRUE(vc.waitFor(cv, lk, 1s, [&] { return ready; }));
    }
    t.join();
    EXPECT_EQ(vc.elapsed(), Duration::zero());

    // Every participant idle: a silent wait reaches its deadline at once.
    const auto before = vc.elapsed();
    {
        std::unique_lock<std::mutex> lk(m);
        EXPECT_FALSE(vc.waitFor(cv, lk, 100s, [] { return false; }));
    }
    EXPECT_EQ(vc.elapsed() - before, Duration(100s));

    // Once it left, and with jumping on idleness off, the grace holds as before.
    vc.leave(id);
    busy = true;
    VirtualClock plain(true, 1ms);
    plain.join([&] { return busy.load(); });  // ignored: jumpWhenIdle is off
    {
        std::unique_lock<std::mutex> lk(m);
        EXPECT_FALSE(vc.waitFor(cv, lk, 5s, [] { return false; }));
        EXPECT_FALSE(plain.waitFor(cv, lk, 5s, [] { return false; }));
    }
    EXPECT_EQ(plain.elapsed(), Duration(5s));
}

// The answer that comes while the participants are being asked (a busy machine runs the
// peer just then) is seen before time moves: the condition is asked once more, and the wait
// ends without a jump.
TEST(VirtualClock, AnAnswerWhileTheParticipantsAreAskedStopsTheJump) {
    VirtualClock vc(true, 1ms);
    vc.setJumpWhenIdle(true);
    std::atomic<bool> ready{false};
    // Idle when asked, and the answer is there by the time it has said so.
    const int id = vc.join([&] {
        ready = true;
        return false;
    });
    std::mutex m;
    std::condition_variable cv;
    std::unique_lock<std::mutex> lk(m);
    EXPECT_TRUE(vc.waitFor(cv, lk, 100s, [&] { return ready.load(); }));
    EXPECT_EQ(vc.elapsed(), Duration::zero());
    vc.leave(id);
}

// Time that moves while the participants are being asked (a peer's own short wait ended,
// and the peer is back at work on the answer it owes) makes what the waiter found, everyone
// idle, stale: it asks again instead of jumping to its own deadline past the answer.
TEST(VirtualClock, TimeMovedWhileTheParticipantsAreAskedStopsTheJump) {
    VirtualClock vc(true, 1ms);
    vc.setJumpWhenIdle(true);
    std::atomic<int> asked{0};
    std::atomic<bool> ready{false};
    const int id = vc.join([&] {
        const int n = ++asked;
        // Asked twice per look: the second time the peer's 50 ms wait ends as it says "idle".
        if (n == 2) vc.advance(50ms);
        if (n < 3) return false;
        ready = true;  // at work since, and its answer is there
        return true;
    });
    std::mutex m;
    std::condition_variable cv;
    std::unique_lock<std::mutex> lk(m);
    EXPECT_TRUE(vc.waitFor(cv, lk, 100s, [&] { return ready.load(); }));
    EXPECT_EQ(vc.elapsed(), Duration(50ms));
    vc.leave(id);
}

// A test that moves time itself can see when the code under test is inside a wait.
TEST(VirtualClock, CountsTheWaitsInProgress) {
    VirtualClock vc(false);
    EXPECT_EQ(waitsInProgress(vc), 0u);
    std::mutex m;
    std::condition_variable cv;
    std::atomic<bool> done{false};
    std::thread t([&] {
        std::unique_lock<std::mutex> lk(m);
        vc.waitFor(cv, lk, 10s, [] { return false; });
        done = true;
    });
    const auto bound = std::chrono::steady_clock::now() + 20s;
    while (waitsInProgress(vc) == 0 && std::chrono::steady_clock::now() < bound) std::this_thread::sleep_for(1ms);
    EXPECT_EQ(waitsInProgress(vc), 1u);
    EXPECT_FALSE(done.load());
    vc.advance(10s);
    t.join();
    EXPECT_TRUE(done.load());
    EXPECT_EQ(waitsInProgress(vc), 0u);
}
