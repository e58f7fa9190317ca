/*
 * Checks events and locks on their own, without devices or a driver. Timed event waits mostly use
 * a virtual clock, so long timeouts pass at once, while the tests with a second thread wait in
 * real time. Lock order is observed through a hook that collects each violation as a pair of
 * ranks, the lock being taken and the one held.
 */
#include <gtest/gtest.h>

#include <thread>

#include "platform/kernel.h"

using namespace tunedeck::kernel;
using namespace std::chrono_literals;
namespace clk = tunedeck::clock;

TEST(KEvent, TimeoutRunsInVirtualTime) {
    clk::VirtualClock vc;
    KEvent ev(EventType::Synchronization);
    const auto before = std::chrono::steady_clock::now();
    EXPECT_EQ(ev.wait(100s, vc), STATUS_TIMEOUT);
    EXPECT_GE(vc.elapsed(), clk::Duration(100s));
    EXPECT_LT(std::chrono::steady_clock::now() - before, 30s);  // far from the 100 s
}

TEST(KEvent, SynchronizationReleasesOneWaiterAndResets) {
    clk::VirtualClock vc;
    KEvent ev(EventType::Synchronization);
    // Returns the previous state, here unsignalled; reset does the same.
    EXPECT_FALSE(ev.set());
    EXPECT_TRUE(ev.readState());
    EXPECT_EQ(ev.wait(1s, vc), STATUS_SUCCESS);
    EXPECT_FALSE(ev.readState()); // taken by the waiter
    EXPECT_EQ(ev.wait(1s, vc), STATUS_TIMEOUT);
}

TEST(KEvent, NotificationStaysSignalledUntilReset) {
    clk::VirtualClock vc;
    KEvent ev(EventType::Notification, true);
    // A wait does not consume a notification event, so the second one succeeds too.
    EXPECT_EQ(ev.wait(1s, vc), STATUS_SUCCESS);
    EXPECT_EQ(ev.wait(1s, vc), STATUS_SUCCESS);
    EXPECT_TRUE(ev.reset());
    EXPECT_EQ(ev.wait(1s, vc), STATUS_TIMEOUT);
}

TEST(KEvent, SetFromAnotherThreadEndsAnUnlimitedWait) {
    for (EventType type : {EventType::Notification, EventType::Synchronization}) {
        KEvent ev(type);
        std::thread t([&] {
            // Gives the main thread time to start waiting, though the result holds either way, as
            // the event stays signalled until a wait sees it.
            std::this_thread::sleep_for(10ms);
            ev.set();
        });
        EXPECT_EQ(ev.wait(), STATUS_SUCCESS);
        t.join();
    }
}

TEST(KEvent, NotificationSetAndResetWhileWaitingStillReleases) {
    KEvent ev(EventType::Notification);
    std::atomic<bool> waiting{false};
    NTSTATUS st = STATUS_PENDING;
    std::thread t([&] {
        waiting = true;
        st = ev.wait(5s, clk::system());
    });
    while (!waiting.load())
        std::this_thread::yield();
    // The flag is raised just before the wait call, so this pause lets the thread get into it.
    std::this_thread::sleep_for(10ms);
    ev.set();
    // The event is unsignalled again at once, so the waiter must be released by the set itself; if
    // it only rechecked the state, it would time out after 5 s.
    ev.reset();
    t.join();
    EXPECT_EQ(st, STATUS_SUCCESS);
}

TEST(Locks, TheDriversLockOrderIsCheckedBothWays) {
    std::vector<std::pair<int, int>> broken;
    setLockOrderHook([&](int taking, int held) { broken.emplace_back(taking, held); });
    KMutex cardMutex;
    KSpinLock deviceLock(rank::kDeviceLock), openInstanceLock(rank::kReplyLock),
        eventRequestLock(rank::kEventQueueLock);
    {
        // Mutex, DeviceLock, OpenInstanceLock, cancel lock, EventRequestLock: in order.
        std::lock_guard<KMutex> a(cardMutex);
        std::lock_guard<KSpinLock> b(deviceLock);
        std::lock_guard<KSpinLock> c(openInstanceLock);
        IoAcquireCancelSpinLock();
        std::lock_guard<KSpinLock> d(eventRequestLock);
        // Released while the later lock is still held: the order applies to taking locks, not to
        // releasing them.
        IoReleaseCancelSpinLock();
    }
    EXPECT_TRUE(broken.empty());
    {
        std::lock_guard<KSpinLock> c(openInstanceLock);
        std::lock_guard<KSpinLock> b(deviceLock); // DeviceLock inside OpenInstanceLock
    }
    {
        std::lock_guard<KSpinLock> b(deviceLock);
        std::lock_guard<KMutex> a(cardMutex); // the mutex at "dispatch level"
    }
    EXPECT_EQ(broken, (std::vector<std::pair<int, int>>{{rank::kDeviceLock, rank::kReplyLock},
                                                        {rank::kCardMutex, rank::kDeviceLock}}));
    // The hook refers to the local vector, so it must not outlive the test.
    setLockOrderHook({});
}

TEST(Locks, KMutexIsReentrantForItsOwner) {
    KMutex m;
    std::vector<std::pair<int, int>> broken;
    setLockOrderHook([&](int taking, int held) { broken.emplace_back(taking, held); });
    m.lock();
    m.lock();
    EXPECT_TRUE(m.ownedByCurrentThread());
    // Starts as true so that false can only come from try_lock. It runs on another thread because
    // the owner would succeed.
    bool other = true;
    std::thread([&] { other = m.try_lock(); }).join();
    EXPECT_FALSE(other);
    // Two locks need two unlocks, so the thread still owns the mutex after this one.
    m.unlock();
    EXPECT_TRUE(m.ownedByCurrentThread());
    m.unlock();
    EXPECT_FALSE(m.ownedByCurrentThread());
    EXPECT_TRUE(broken.empty());
    setLockOrderHook({});
}
