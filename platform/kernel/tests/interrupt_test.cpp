/*
 * Checks how interrupt sources drive a connection's service routine and how deferred routines
 * follow it. Each test hands a source to an InterruptConnection, triggers it from the test thread
 * and watches counters or a journal filled on the interrupt thread. The sources are an event
 * descriptor, a polling fallback and a UIO descriptor imitated by a socket pair. Since the
 * routines run on another thread, expected events are awaited with a time limit, while the absence
 * of an event is checked after a short sleep.
 */
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <thread>

#include "platform/kernel.h"

using namespace tunedeck::kernel;
using namespace std::chrono_literals;

namespace {
// Polls the condition every millisecond and returns as soon as it holds, so the generous limit
// costs time only when a test fails.
template <class P>
bool eventually(P pred, std::chrono::milliseconds limit = 3000ms) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (!pred()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

// An ordered log shared by the test thread and the interrupt thread. get() returns a copy, so
// comparing it needs no lock.
struct Journal {
    std::mutex m;
    std::vector<std::string> lines;
    void add(std::string s) {
        std::lock_guard<std::mutex> g(m);
        lines.push_back(std::move(s));
    }
    size_t size() {
        std::lock_guard<std::mutex> g(m);
        return lines.size();
    }
    std::vector<std::string> get() {
        std::lock_guard<std::mutex> g(m);
        return lines;
    }
};
} // namespace

TEST(Interrupts, EachDoorbellRunsTheServiceRoutineThenItsDeferredRoutine) {
    auto doorbell = EventFdInterrupt::create();
    ASSERT_TRUE(doorbell);
    // The connection takes over the source below; this plain pointer lets the test go on ringing
    // it.
    EventFdInterrupt* bell = doorbell.get();
    Journal j;
    int n = 0;
    KDpc dpc([&] { j.add("dpc" + std::to_string(n)); });
    bool onThread = false;
    // The routine needs the connection it belongs to, which doesn't exist yet while the lambda is
    // made. It is filled in before the first ring.
    InterruptConnection* connPtr = nullptr;
    InterruptConnection conn(std::move(doorbell), [&] {
        ++n;
        j.add("isr" + std::to_string(n));
        onThread = connPtr && connPtr->onInterruptThread();
        EXPECT_TRUE(queueDpc(dpc));
        EXPECT_FALSE(queueDpc(dpc)); // already queued: not again
        j.add("isr-end" + std::to_string(n));
        return true;
    });
    connPtr = &conn;
    for (int i = 1; i <= 3; ++i) {
        bell->ring();
        // Each ring adds three lines: isr, isr-end and dpc. Waiting for all of them before the
        // next ring fixes the order and keeps n unchanged until the deferred routine has used it.
        ASSERT_TRUE(eventually([&] { return j.size() == static_cast<size_t>(3 * i); }));
    }
    EXPECT_EQ(j.get(), (std::vector<std::string>{"isr1", "isr-end1", "dpc1", "isr2", "isr-end2",
                                                 "dpc2", "isr3", "isr-end3", "dpc3"}));
    EXPECT_TRUE(onThread);
    EXPECT_FALSE(conn.onInterruptThread());
    EXPECT_EQ(conn.interrupts(), 3u);
    EXPECT_EQ(conn.claimed(), 3u);
}

TEST(Interrupts, RingsInABurstAreEachSeen) {
    auto doorbell = EventFdInterrupt::create();
    ASSERT_TRUE(doorbell);
    EventFdInterrupt* bell = doorbell.get();
    std::atomic<int> isr{0};
    InterruptConnection conn(std::move(doorbell), [&] {
        ++isr;
        return false; // not ours: counted, not claimed
    });
    // Rung without waiting in between, so several rings may be pending at once; they must still
    // give five calls, not one.
    for (int i = 0; i < 5; ++i)
        bell->ring();
    EXPECT_TRUE(eventually([&] { return isr.load() == 5; }));
    // Leaves time for a surplus sixth call to show itself.
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(isr.load(), 5);
    EXPECT_EQ(conn.claimed(), 0u);
    conn.disconnect();
    bell->ring();
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(isr.load(), 5);
}

TEST(Interrupts, SynchronizeExcludesTheServiceRoutine) {
    auto doorbell = EventFdInterrupt::create();
    EventFdInterrupt* bell = doorbell.get();
    std::atomic<bool> inside{false};
    std::atomic<bool> overlap{false};
    std::atomic<int> isr{0};
    InterruptConnection conn(std::move(doorbell), [&] {
        if (inside.load())
            overlap = true;
        ++isr;
        return true;
    });
    // Rings while the lock is held and stays inside for 20 ms, giving the interrupt thread time to
    // try. The routine must run only after inside is false again.
    conn.synchronize([&] {
        inside = true;
        bell->ring();
        std::this_thread::sleep_for(20ms);
        inside = false;
        return 0;
    });
    EXPECT_TRUE(eventually([&] { return isr.load() == 1; }));
    EXPECT_FALSE(overlap.load());
}

TEST(Interrupts, PollingFallbackCallsTheServiceRoutineEveryMillisecond) {
    std::atomic<int> isr{0};
    auto conn = std::make_unique<InterruptConnection>(std::make_unique<PollingInterrupt>(), [&] {
        ++isr;
        return false;
    });
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(eventually([&] { return isr.load() >= 10; }));
    // Ten calls a millisecond apart have nine gaps between them, hence 9 ms and not 10.
    EXPECT_GE(std::chrono::steady_clock::now() - start, 9ms);
    conn->disconnect();
    const int after = isr.load();
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(isr.load(), after);
}

TEST(Interrupts, UioSourceReadsCountsAndReenablesAfterEachInterrupt) {
    // The device end of a UIO descriptor: it sends a 4-byte count per interrupt and reads the
    // 4-byte 1 that re-enables the line.
    int sv[2];
    // SOCK_SEQPACKET keeps message boundaries, so each 4-byte read gets exactly one count or one
    // enable.
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_SEQPACKET, 0, sv), 0);
    auto src = UioInterrupt::adopt(sv[0]);
    ASSERT_TRUE(src);
    auto readEnable = [&] {
        uint32_t v = 0;
        return ::read(sv[1], &v, 4) == 4 ? static_cast<int>(v) : -1;
    };
    EXPECT_EQ(readEnable(), 1); // enabled when taken
    std::atomic<int> isr{0};
    InterruptConnection conn(std::move(src), [&] {
        ++isr;
        return true;
    });
    for (uint32_t count = 1; count <= 2; ++count) {
        ASSERT_EQ(::write(sv[1], &count, 4), 4);
        EXPECT_TRUE(eventually([&] { return isr.load() == static_cast<int>(count); }));
        // The read blocks until the source re-enables the line, so the next count is sent only
        // after that.
        EXPECT_EQ(readEnable(), 1);
    }
    conn.disconnect();
    ::close(sv[1]);
}

TEST(Interrupts, UioOpenErrorsAreStatuses) {
    NTSTATUS st = 0;
    EXPECT_EQ(UioInterrupt::open("/nonexistent/uio7", &st), nullptr);
    EXPECT_EQ(st, STATUS_NO_SUCH_DEVICE);
    std::unique_ptr<InterruptConnection> c;
    // Nothing is registered for this vector. The next case registers one whose path can't be
    // opened, and the open error must come through unchanged.
    EXPECT_EQ(IoConnectInterrupt(&c, [] { return true; }, 0xDEAD), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(c, nullptr);
    registerInterruptVector(0xBEEF, CardHardware{"", 0, "uio:/nonexistent/uio7"});
    EXPECT_EQ(IoConnectInterrupt(&c, [] { return true; }, 0xBEEF), STATUS_NO_SUCH_DEVICE);
    // Registering the same vector again replaces its source, so the connection that failed above
    // now succeeds.
    registerInterruptVector(0xBEEF, CardHardware{"", 0, "poll"});
    std::atomic<int> isr{0};
    ASSERT_EQ(IoConnectInterrupt(&c, [&] { return ++isr > 0; }, 0xBEEF), STATUS_SUCCESS);
    EXPECT_TRUE(eventually([&] { return isr.load() >= 2; }));
    // c is declared before isr and would outlive it, so the connection has to end here, while the
    // counter its routine changes still exists.
    c.reset();
    unregisterCardHardware(0, 0xBEEF);
}

TEST(Interrupts, DeviceDeferredRoutineRunsAfterTheServiceRoutine) {
    DriverObject drv;
    DeviceObject* d = nullptr;
    ASSERT_EQ(IoCreateDeviceRaw(drv, nullptr, "", &d), STATUS_SUCCESS);
    Journal j;
    EXPECT_FALSE(IoRequestDpc(*d)); // none set up
    IoInitializeDpcRequest(*d, [&] { j.add("dpc"); });
    // Outside an interrupt thread it runs at once.
    EXPECT_TRUE(IoRequestDpc(*d));
    EXPECT_EQ(j.get(), std::vector<std::string>{"dpc"});
    auto doorbell = EventFdInterrupt::create();
    EventFdInterrupt* bell = doorbell.get();
    InterruptConnection conn(std::move(doorbell), [&] {
        j.add("isr");
        // On the interrupt thread the request only queues the routine, which is why "dpc" comes
        // after "isr-end".
        IoRequestDpc(*d);
        j.add("isr-end");
        return true;
    });
    bell->ring();
    EXPECT_TRUE(eventually([&] { return j.size() == 4; }));
    EXPECT_EQ(j.get(), (std::vector<std::string>{"dpc", "isr", "isr-end", "dpc"}));
    // The service routine uses the device, so it must be stopped before the device is deleted.
    conn.disconnect();
    IoDeleteDevice(*d);
}

TEST(Interrupts, ASourceWhoseDeviceIsGoneEndsTheThreadInsteadOfSpinning) {
    std::vector<std::string> traced;
    std::mutex tm;
    // The sink is called from the interrupt thread, hence the lock around the vector.
    setTraceSink([&](const std::string& s) {
        std::lock_guard<std::mutex> g(tm);
        traced.push_back(s);
    });
    int sv[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_SEQPACKET, 0, sv), 0);
    std::atomic<int> isr{0};
    InterruptConnection conn(UioInterrupt::adopt(sv[0]), [&] { return ++isr > 0; }, "card0");
    ::close(sv[1]); // the device goes away
    EXPECT_TRUE(eventually([&] {
        std::lock_guard<std::mutex> g(tm);
        return !traced.empty();
    }));
    conn.disconnect();
    // The sink refers to locals of this test and must be gone before they are.
    setTraceSink({});
    EXPECT_EQ(isr.load(), 0);
    // Comparing the whole vector also shows that the failure was traced once, not repeatedly.
    EXPECT_EQ(traced, std::vector<std::string>{
                          "interrupt source (uio) of card0 failed; its interrupt thread ends"});
}
