/*
 * Runs IoTimer against the real clock. The routine works on the timer's own thread and reports
 * through an atomic counter, which the test thread reads before start, while the timer runs and
 * after stop. Things that must happen are polled for with a deadline, and things that must not
 * happen get a short fixed sleep followed by a check of the same counter. The later cases turn to
 * stops that come from inside the routine and to a timer owned by a device object.
 */
#include <gtest/gtest.h>

#include <thread>

#include "platform/kernel.h"

using namespace tunedeck::kernel;
using namespace std::chrono_literals;

namespace {
// Waits (real time, bounded) until `pred` holds.
template <class P>
bool eventually(P pred, std::chrono::milliseconds limit = 3000ms) {
    // The predicate is tested before the deadline, so it runs at least once whatever the limit.
    auto end = std::chrono::steady_clock::now() + limit;
    while (!pred()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}
} // namespace

TEST(IoTimer, TicksOnlyWhileStarted) {
    std::atomic<int> calls{0};
    IoTimer t([&] { ++calls; }, 10ms);
    std::this_thread::sleep_for(40ms);
    EXPECT_EQ(calls.load(), 0); // never started
    EXPECT_FALSE(t.running());
    ASSERT_EQ(t.start(), STATUS_SUCCESS);
    EXPECT_TRUE(t.running());
    EXPECT_TRUE(eventually([&] { return calls.load() >= 3; }));
    t.stop();
    EXPECT_FALSE(t.running());
    const int stopped = calls.load();
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(calls.load(), stopped);
    EXPECT_EQ(t.ticks(), static_cast<uint64_t>(stopped));
    // Started again, it ticks again.
    ASSERT_EQ(t.start(), STATUS_SUCCESS);
    // The counter is not reset by a restart, so progress is measured from the value at the stop.
    EXPECT_TRUE(eventually([&] { return calls.load() >= stopped + 2; }));
    t.stop();
}

TEST(IoTimer, RoutineMayStopItsOwnTimer) {
    std::atomic<int> calls{0};
    IoTimer* self = nullptr;
    IoTimer t([&] {
        // Only the call that makes the count 2 stops the timer; after the restart the count goes
        // to 3 and ticking continues.
        if (++calls == 2)
            self->stop();
    }, 5ms);
    self = &t;
    ASSERT_EQ(t.start(), STATUS_SUCCESS);
    EXPECT_TRUE(eventually([&] { return !t.running(); }));
    std::this_thread::sleep_for(30ms);
    EXPECT_EQ(calls.load(), 2);
    ASSERT_EQ(t.start(), STATUS_SUCCESS); // joins the old thread, makes a new one
    EXPECT_TRUE(eventually([&] { return calls.load() >= 3; }));
    t.stop();
}

TEST(IoTimer, DeviceTimerIsOneSecondAndGoesWithTheDevice) {
    DriverObject drv;
    DeviceObject* d = nullptr;
    ASSERT_EQ(IoCreateDeviceRaw(drv, nullptr, "", &d), STATUS_SUCCESS);
    std::atomic<int> calls{0};
    EXPECT_EQ(deviceTimer(*d), nullptr);
    ASSERT_EQ(IoInitializeTimer(*d, [&] { ++calls; }), STATUS_SUCCESS);
    ASSERT_NE(deviceTimer(*d), nullptr);
    IoStartTimer(*d);
    EXPECT_TRUE(deviceTimer(*d)->running());
    IoStopTimer(*d);
    EXPECT_FALSE(deviceTimer(*d)->running());
    EXPECT_EQ(calls.load(), 0); // stopped well inside its first second
    IoStartTimer(*d);
    IoDeleteDevice(*d); // stops it
}

TEST(IoTimer, StopRacingTheRoutinesOwnStopDoesNotHang) {
    for (int round = 0; round < 20; ++round) {
        std::atomic<IoTimer*> self{nullptr};
        std::atomic<int> calls{0};
        IoTimer t([&] {
            ++calls;
            if (IoTimer* s = self.load())
                s->stop();
        }, 1ms);
        // Published only after construction; a tick that still finds null merely counts.
        self = &t;
        ASSERT_EQ(t.start(), STATUS_SUCCESS);
        while (calls.load() == 0)
            std::this_thread::sleep_for(100us);
        t.stop(); // may meet the routine's own stop
        EXPECT_FALSE(t.running());
    } // the destructor joins whichever thread is left
}
