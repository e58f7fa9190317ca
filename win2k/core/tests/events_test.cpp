/*
 * Checks how unsolicited card messages reach the handles that registered for them, and how the
 * watchdog reports a dead card. A test registers a handle, lets the simulated card send, waits
 * until the event is queued or a parked request completes, and then decodes the 709-byte output.
 * Delivery happens on other threads, so tests wait for a condition before they look at queues or
 * logs. Faults such as a bad CRC, a wrong length or a repeated message are injected at the card,
 * and the queue count shows what got through.
 */
#include "rig.h"

#include <condition_variable>

using namespace vt;

namespace {

struct Event {
    uint32_t adapter = 0;
    uint32_t length = 0;
    std::string text;
    char type = 0;
};

// Decodes one GET_EVENT output and checks what holds for each event: exact size, zero bytes behind
// the text, and zero in the error code and window fields. A wrong size returns an empty Event,
// since the copy below needs the full structure.
Event parseEvent(const std::vector<uint8_t>& out) {
    Event e;
    EXPECT_EQ(out.size(), 709u);
    if (out.size() != 709u) return e;
    _VLMC_EVENT ev;
    std::memcpy(&ev, out.data(), sizeof ev);
    e.adapter = ev.wAdapter;
    e.length = ev.wLength;
    // Takes wLength bytes including a NUL at the end, which is why card texts are compared with an
    // added '\0'.
    e.text.assign(ev.Buffer, ev.wLength);
    e.type = ev.chMessageType;
    for (size_t i = ev.wLength; i < sizeof ev.Buffer; ++i) EXPECT_EQ(ev.Buffer[i], 0);
    EXPECT_EQ(cp(ev.VQErrorCode), 0u);
    EXPECT_EQ(cp(ev.hWnd), 0u);
    return e;
}

// A parked GET_EVENT whose completion a test can wait for.
struct Parked {
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
    NTSTATUS status = 0;
    std::vector<uint8_t> out;
    // The callback keeps a pointer to this object, so a Parked must stay alive until its request
    // has ended.
    Completion completion() {
        return [this](NTSTATUS s, std::vector<uint8_t> o) {
            // The completion may run on a different thread from the test; status and out are
            // filled before done is set, all under the lock, so a test may read them once wait()
            // has returned true.
            std::lock_guard<std::mutex> g(m);
            status = s;
            out = std::move(o);
            done = true;
            cv.notify_all();
        };
    }
    // Limits the wait in real time and returns false when it runs out, so a completion that never
    // comes fails the test instead of hanging it.
    bool wait(std::chrono::milliseconds limit = 2000ms) {
        std::unique_lock<std::mutex> lk(m);
        return cv.wait_for(lk, limit, [&] { return done; });
    }
};

// Takes a queued event (or fails the test).
Event take(Rig& rig, OpenInstance& h) {
    // Passes no completion: it is meant for an event that is already queued, which comes back at
    // once in r.output.
    auto r = rig.adapter.deviceControl(h, IOCTL_VLMC_GET_EVENT, {}, 709);
    EXPECT_EQ(r.status, STATUS_SUCCESS);
    return parseEvent(r.output);
}

void waitQueued(OpenInstance& h, size_t n) {
    // Gives up silently after 20000 sleeps of a millisecond; the check after the call is what
    // fails then.
    for (int i = 0; i < 20000 && h.queuedEvents() < n; ++i) std::this_thread::sleep_for(1ms);
}

} // namespace

TEST(Events, GetEventNeedsARegisteredHandle) {
    Rig rig;
    EXPECT_EQ(rig.ioctl(IOCTL_VLMC_GET_EVENT, {}, 709).status, STATUS_INVALID_DEVICE_REQUEST);
    EXPECT_EQ(rig.ioctl(IOCTL_VLMC_UNREGISTER, {}, 0).status, STATUS_INVALID_DEVICE_REQUEST);
    EXPECT_EQ(rig.ioctl(IOCTL_VLMC_REGISTER, {}, 0).status, STATUS_SUCCESS);
    // A second registration on the same handle is refused, while another handle can still
    // register: the state belongs to the handle, not to the adapter.
    EXPECT_EQ(rig.ioctl(IOCTL_VLMC_REGISTER, {}, 0).status, STATUS_INVALID_DEVICE_REQUEST);
    NTSTATUS s = 0;
    auto second = rig.adapter.VqcOpen(s);
    EXPECT_EQ(rig.adapter.deviceControl(*second, IOCTL_VLMC_REGISTER, {}, 0).status, STATUS_SUCCESS);
    rig.adapter.VqcClose(second);
}

TEST(Events, EveryRegisteredHandleGetsEveryEventAndAnUnregisteredOneNone) {
    Rig rig;
    NTSTATUS s = 0;
    auto second = rig.adapter.VqcOpen(s);
    auto third = rig.adapter.VqcOpen(s);
    rig.ioctl(IOCTL_VLMC_REGISTER, {}, 0);
    rig.adapter.deviceControl(*second, IOCTL_VLMC_REGISTER, {}, 0);
    rig.card.sendAsync('D', "axis 1 fault");
    rig.card.sendAsync('E', "second");
    // Both queues are waited for, since the two messages come in one after the other while the
    // test is already running on.
    waitQueued(*rig.handle, 2);
    waitQueued(*second, 2);
    for (auto* h : {rig.handle.get(), second.get()}) {
        auto a = take(rig, *h);
        EXPECT_EQ(cp(a.type), 'D');
        EXPECT_EQ(cp(a.text), std::string("axis 1 fault") + '\0');
        // Twelve characters plus the NUL.
        EXPECT_EQ(cp(a.length), 13u);
        auto b = take(rig, *h);
        EXPECT_EQ(cp(b.type), 'E');
    }
    // Opened but never registered, so it receives nothing.
    EXPECT_EQ(third->queuedEvents(), 0u);
    rig.adapter.VqcClose(second);
    rig.adapter.VqcClose(third);
}

TEST(Events, PendingGetEventIsCompletedByTheNextEventAndTheOneAfterIsQueued) {
    Rig rig;
    rig.ioctl(IOCTL_VLMC_REGISTER, {}, 0);
    Parked parked;
    // With an empty queue the request stays parked under the id given here (1), and the completion
    // is called later.
    auto r = rig.adapter.deviceControl(*rig.handle, IOCTL_VLMC_GET_EVENT, {}, 709, -1, 1, parked.completion());
    ASSERT_EQ(r.status, STATUS_PENDING);
    rig.card.sendAsync('D', "hello");
    ASSERT_TRUE(parked.wait());
    EXPECT_EQ(parked.status, STATUS_SUCCESS);
    auto e = parseEvent(parked.out);
    EXPECT_EQ(e.text, std::string("hello") + '\0');
    EXPECT_EQ(e.adapter, 0u);
    rig.card.sendAsync('D', "later");
    waitQueued(*rig.handle, 1);
    // One, not two: the event that completed the parked request was not queued as well.
    EXPECT_EQ(rig.handle->queuedEvents(), 1u);
}

TEST(Events, CancelledGetEventEndsCancelledAndALaterEventIsQueued) {
    Rig rig;
    rig.ioctl(IOCTL_VLMC_REGISTER, {}, 0);
    Parked parked;
    ASSERT_EQ(rig.adapter.deviceControl(*rig.handle, IOCTL_VLMC_GET_EVENT, {}, 709, -1, 7, parked.completion()).status,
              STATUS_PENDING);
    // The id must match the parked request: 8 finds nothing, 7 ends it, and a second 7 further
    // down finds nothing again.
    EXPECT_FALSE(rig.adapter.VqcCancel(*rig.handle, 8));
    EXPECT_TRUE(rig.adapter.VqcCancel(*rig.handle, 7));
    ASSERT_TRUE(parked.wait());
    EXPECT_EQ(parked.status, STATUS_CANCELLED);
    EXPECT_TRUE(parked.out.empty());
    EXPECT_FALSE(rig.adapter.VqcCancel(*rig.handle, 7));
    rig.card.sendAsync('D', "after");
    waitQueued(*rig.handle, 1);
    // The event must go to the queue and not to the request that has already ended.
    EXPECT_EQ(rig.handle->queuedEvents(), 1u);
}

TEST(Events, UnregisterAndCloseEndPendingRequestsCancelled) {
    Rig rig;
    rig.ioctl(IOCTL_VLMC_REGISTER, {}, 0);
    Parked a;
    rig.adapter.deviceControl(*rig.handle, IOCTL_VLMC_GET_EVENT, {}, 709, -1, 1, a.completion());
    // Unregistering must end the parked request, or its caller would wait for an event that can no
    // longer come; closing the handle does the same below.
    EXPECT_EQ(rig.ioctl(IOCTL_VLMC_UNREGISTER, {}, 0).status, STATUS_SUCCESS);
    ASSERT_TRUE(a.wait());
    EXPECT_EQ(cp(a.status), STATUS_CANCELLED);

    NTSTATUS s = 0;
    auto other = rig.adapter.VqcOpen(s);
    rig.adapter.deviceControl(*other, IOCTL_VLMC_REGISTER, {}, 0);
    Parked b;
    rig.adapter.deviceControl(*other, IOCTL_VLMC_GET_EVENT, {}, 709, -1, 2, b.completion());
    rig.adapter.VqcClose(other);
    ASSERT_TRUE(b.wait());
    EXPECT_EQ(cp(b.status), STATUS_CANCELLED);
}

TEST(Events, APoolOfThreeKeepsTheFirstThreeOldestFirst) {
    AdapterConfig ac;
    // Room for three undelivered events per handle.
    ac.eventMessagePoolSize = 3;
    Rig rig({}, ac);
    rig.ioctl(IOCTL_VLMC_REGISTER, {}, 0);
    for (int i = 1; i <= 4; ++i) rig.card.sendAsync('D', "e" + std::to_string(i));
    // The fourth message must have been handled before the count is checked, or the test could
    // pass too early.
    rig.card.waitIdle();
    waitQueued(*rig.handle, 3);
    EXPECT_EQ(rig.handle->queuedEvents(), 3u);
    EXPECT_TRUE(rig.traced("event pool exhausted"));
    // The newest event is the one lost: e1 to e3 come out in order and e4 was dropped.
    for (int i = 1; i <= 3; ++i) EXPECT_EQ(take(rig, *rig.handle).text, "e" + std::to_string(i) + '\0');
    // Taking an event gives its item back to the pool.
    EXPECT_EQ(rig.handle->freeEventItems(), 3u);
}

TEST(Events, AReplyForNoWaiterBecomesAnEventOfItsType) {
    Rig rig;
    rig.ioctl(IOCTL_VLMC_REGISTER, {}, 0);
    rig.card.clearHostLog();
    // 0x12345 belongs to no waiting command, as if the caller had already given up. The text is
    // kept as an event, and the card gets a normal NULL_Y so that it doesn't send again.
    rig.card.sendMessage('D', "late reply", 0x12345);
    waitQueued(*rig.handle, 1);
    auto e = take(rig, *rig.handle);
    EXPECT_EQ(e.type, 'D');
    EXPECT_EQ(e.text, std::string("late reply") + '\0');
    rig.card.waitIdle();
    auto log = rig.card.hostLog();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].code, NULL_Y);
}

TEST(Events, AsynchronousMessageWithABadCrcIsNotDeliveredAsValid) {
    Rig rig;
    rig.ioctl(IOCTL_VLMC_REGISTER, {}, 0);
    rig.card.clearHostLog();
    rig.card.corruptCrc(1);
    rig.card.sendAsync('D', "checked");
    waitQueued(*rig.handle, 1);
    rig.card.waitIdle();
    EXPECT_EQ(rig.handle->queuedEvents(), 1u); // only the good copy sent again
    EXPECT_EQ(take(rig, *rig.handle).text, std::string("checked") + '\0');
    auto log = rig.card.hostLog();
    ASSERT_GE(log.size(), 2u);
    // The damaged copy is refused, the card sends it again, and the second copy is accepted.
    EXPECT_EQ(log[0].code, NULL_N);
    EXPECT_EQ(log[1].code, NULL_Y);

    // A card that never gets it right is cancelled after a bounded number of answers.
    rig.card.clearHostLog();
    // So many damaged copies that the card never gets a good one through; the host has to end it
    // with NULL_CAN.
    rig.card.corruptCrc(1000000);
    rig.card.sendAsync('D', "never");
    for (int i = 0; i < 2000; ++i) {
        bool cancelled = false;
        for (auto& item : rig.card.hostLog()) cancelled |= !item.message && item.code == NULL_CAN;
        if (cancelled) break;
        std::this_thread::sleep_for(1ms);
    }
    EXPECT_EQ(rig.handle->queuedEvents(), 0u);
    rig.card.corruptCrc(0);
    EXPECT_EQ(rig.exec("?VER").text, "VLMC SIM 3.20");
}

TEST(Events, AsynchronousMessageWithALengthOutsideTheMessageIsDroppedAndTraced) {
    // One length below the accepted range and two above it. Each gets a fresh rig, so queue and
    // trace hold nothing from the previous round.
    for (uint16_t length : {uint16_t{3}, uint16_t{900}, uint16_t{0xFFFF}}) {
        Rig rig;
        rig.ioctl(IOCTL_VLMC_REGISTER, {}, 0);
        rig.card.badLength(1, length);
        rig.card.sendAsync('D', "bad");
        rig.card.sendAsync('D', "good");
        waitQueued(*rig.handle, 1);
        rig.card.waitIdle();
        EXPECT_EQ(rig.handle->queuedEvents(), 1u) << length;
        // The message behind the bad one must still come through.
        EXPECT_EQ(take(rig, *rig.handle).text, std::string("good") + '\0');
        EXPECT_TRUE(rig.traced("card message with length " + std::to_string(length) + " dropped"));
    }
}

TEST(Events, DuplicatedAsynchronousMessageIsDeliveredOnce) {
    Rig rig;
    rig.ioctl(IOCTL_VLMC_REGISTER, {}, 0);
    rig.card.duplicateMessages(1);
    rig.card.sendAsync('D', "once");
    rig.card.sendAsync('D', "next");
    waitQueued(*rig.handle, 2);
    rig.card.waitIdle();
    // Two and not three: the repeat is recognised, and the different message after it is not
    // mistaken for one.
    EXPECT_EQ(rig.handle->queuedEvents(), 2u);
    EXPECT_EQ(take(rig, *rig.handle).text, std::string("once") + '\0');
    EXPECT_EQ(take(rig, *rig.handle).text, std::string("next") + '\0');
}

TEST(Events, NoOpenHandleNoDelivery) {
    // The last argument starts the rig without an open handle.
    Rig rig({}, {}, 250ms, false);
    rig.card.waitIdle();
    // Read once the card is idle, so a later change can come only from the message sent next.
    const auto before = rig.card.postsToHost();
    rig.card.sendAsync('D', "nobody");
    // Real time: the card's thread posts on its own (generous for loaded and sanitized runs).
    for (int i = 0; i < 20000 && rig.card.postsToHost() == before; ++i) std::this_thread::sleep_for(1ms);
    ASSERT_NE(rig.card.postsToHost(), before);
    // Posted is not yet taken: the host routes (here: drops) the message before it answers,
    // so only a card with nothing awaiting an answer says the message is gone.
    ASSERT_TRUE(rig.card.waitIdle(10s));
    NTSTATUS s = 0;
    rig.handle = rig.adapter.VqcOpen(s);
    rig.ioctl(IOCTL_VLMC_REGISTER, {}, 0);
    rig.card.waitIdle();
    // A handle opened afterwards must not find the earlier message.
    EXPECT_EQ(rig.handle->queuedEvents(), 0u);
    EXPECT_EQ(rig.exec("?VER").text, "VLMC SIM 3.20");
}

TEST(Watchdog, FiresOnceWhenTheHeartbeatStopsAndReportsTheCardInactive) {
    Rig rig;
    rig.ioctl(IOCTL_VLMC_REGISTER, {}, 0);
    EXPECT_TRUE(rig.adapter.watchdogTimerRunning());
    rig.card.beat();
    // The tests call the timer routine directly instead of waiting for the timer to run.
    rig.adapter.VqcWatchdogTimerDpc(); // a change: remembered
    rig.card.beat();
    rig.adapter.VqcWatchdogTimerDpc();
    EXPECT_EQ(rig.handle->queuedEvents(), 0u);
    rig.card.stopHeartbeat(true);
    rig.card.beat();
    // Five ticks without a heartbeat must give a single event, not one per tick.
    for (int i = 0; i < 5; ++i) rig.adapter.VqcWatchdogTimerDpc();
    ASSERT_EQ(rig.handle->queuedEvents(), 1u);
    auto e = take(rig, *rig.handle);
    EXPECT_EQ(e.type, 'W');
    // The length is the 31 characters including CR and LF; unlike the card's texts, no NUL is
    // counted.
    EXPECT_EQ(e.length, 31u);
    EXPECT_EQ(e.text, "Error: watchdog timer is dead\r\n");
    _VLMC_ADAPTER a;
    auto c = rig.ioctl(IOCTL_VLMC_GET_ADAPTER_CONFIG, {}, 30);
    std::memcpy(&a, c.output.data(), sizeof a);
    EXPECT_EQ(cp(a.bActive), 0);
    // A heartbeat that starts again does not clear it; a reset with a moving heartbeat does.
    rig.card.stopHeartbeat(false);
    rig.card.beat();
    rig.adapter.VqcWatchdogTimerDpc();
    EXPECT_EQ(rig.adapter.info().bWatchdog, 1);
    // The heartbeat has to move before the reset, because a reset clears the flag for a living
    // card.
    rig.card.beat();
    rig.ioctl(IOCTL_VLMC_RESET, {}, 0);
    EXPECT_EQ(rig.adapter.info().bWatchdog, 0);
    EXPECT_EQ(rig.exec("?VER").text, "VLMC SIM 3.20");
}

TEST(Watchdog, TimerRunsOnlyWhileAHandleIsOpen) {
    Rig rig;
    EXPECT_TRUE(rig.adapter.watchdogTimerRunning());
    rig.adapter.VqcClose(rig.handle);
    rig.handle.reset();
    EXPECT_FALSE(rig.adapter.watchdogTimerRunning());
    rig.card.stopHeartbeat(true);
    // Even when called by hand with a dead heartbeat, the routine must not raise the flag while no
    // handle is open.
    for (int i = 0; i < 3; ++i) rig.adapter.VqcWatchdogTimerDpc();
    EXPECT_EQ(rig.adapter.info().bWatchdog, 0);
}
