/*
 * Exercises the life of a request packet: dispatch to a driver, completion now or later,
 * cancellation, and the handles, devices and locks around it. Many of the tests use Rig, whose
 * echo driver completes at once, parks the request or finishes it from another thread, depending
 * on the control code. Others call the queue, the remove lock or the interface functions directly.
 * A rule checked throughout is that a request completes exactly once, whoever gets to it first.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <barrier>
#include <thread>

#include "platform/kernel.h"

using namespace tunedeck::kernel;

namespace {

// Collects trace lines for the duration of a test.
struct TraceCapture {
    std::mutex m;
    std::vector<std::string> lines;
    // The sink holds this object's address, so a capture must stay where it was made until its
    // destructor takes the sink away.
    TraceCapture() {
        setTraceSink([this](const std::string& s) {
            std::lock_guard<std::mutex> g(m);
            lines.push_back(s);
        });
    }
    ~TraceCapture() { setTraceSink({}); }
    // Counts lines, not occurrences: a line that contains the text twice adds 1.
    size_t count(std::string_view needle) {
        std::lock_guard<std::mutex> g(m);
        size_t n = 0;
        for (auto& l : lines)
            n += l.find(needle) != std::string::npos;
        return n;
    }
};

// A small driver: one device whose dispatch records the major functions it sees, echoes
// device controls reversed, parks code 0x10 requests, and completes code 0x20 requests
// later from another thread.
struct EchoDevice {
    // Guards majors, which dispatch may fill from whichever thread issues a request.
    std::mutex m;
    std::vector<uint8_t> majors;
    CancelSafeQueue parked;
    std::vector<std::thread> late;
    // A late completion may still be running when the device goes; joining here makes sure it has
    // ended before the extension is freed.
    ~EchoDevice() {
        for (auto& t : late)
            t.join();
    }
};

// Owns a driver and one named device whose extension is an EchoDevice.
struct Rig {
    DriverObject driver;
    DeviceObject* device = nullptr;
    EchoDevice* ext() { return device->extension<EchoDevice>(); }
    explicit Rig(std::string name = "\\Device\\Echo0") {
        // Captures nothing and finds all its state through the device, so it serves any device
        // with an EchoDevice extension.
        auto dispatch = [](DeviceObject& d, Irp& irp) -> NTSTATUS {
            auto* e = d.extension<EchoDevice>();
            {
                std::lock_guard<std::mutex> g(e->m);
                e->majors.push_back(irp.MajorFunction);
            }
            if (irp.MajorFunction != IRP_MJ_DEVICE_CONTROL)
                return CompleteRequest(irp, STATUS_SUCCESS, 0);
            switch (irp.IoControlCode) {
            case 0x10:
                // The queue gives the status: pending when the request is parked, cancelled when
                // it had been cancelled before.
                return e->parked.insert(irp);
            case 0x20: {
                // Must come before the thread starts, since that thread could complete the request
                // before dispatch returns.
                IoMarkIrpPending(irp);
                // The thread outlives this call, so it needs its own share of the request; the
                // reference alone wouldn't keep it alive.
                IrpPtr keep = irp.shared_from_this();
                e->late.emplace_back([keep] {
                    std::this_thread::sleep_for(std::chrono::milliseconds(5));
                    keep->SystemBuffer[0] = 0x77;
                    // Reports one byte, so the issuer gets just the 0x77 even though it allowed
                    // four.
                    CompleteRequest(*keep, STATUS_SUCCESS, 1);
                });
                return STATUS_PENDING;
            }
            default: {
                // Reads all input before writing output into the shared buffer.
                std::vector<uint8_t> in(irp.SystemBuffer.begin(),
                                        irp.SystemBuffer.begin() + irp.InputBufferLength);
                std::reverse(in.begin(), in.end());
                std::copy(in.begin(), in.end(), irp.SystemBuffer.begin());
                // Reports more than it may: the issuer must still get at most its output.
                return CompleteRequest(irp, STATUS_SUCCESS, in.size());
            }
            }
        };
        // The other major functions keep what DriverObject gives them by default, which the first
        // test expects to be a refusal.
        for (uint8_t mj : {IRP_MJ_CREATE, IRP_MJ_CLOSE, IRP_MJ_CLEANUP, IRP_MJ_DEVICE_CONTROL})
            driver.MajorFunction[mj] = dispatch;
        // EXPECT rather than ASSERT, because a fatal assertion returns from the function and can't
        // be used in a constructor.
        EXPECT_EQ(IoCreateDevice<EchoDevice>(driver, name, &device), STATUS_SUCCESS);
    }
    ~Rig() {
        // A test that deletes the device itself sets the pointer to null so that it isn't deleted
        // twice.
        if (device)
            IoDeleteDevice(*device);
    }
};

} // namespace

TEST(Irp, DispatchByMajorFunctionAndUnknownMajorRefused) {
    Rig rig;
    struct Case {
        uint8_t major;
        NTSTATUS expected;
    } cases[] = {
        {IRP_MJ_CREATE, STATUS_SUCCESS},     {IRP_MJ_CLOSE, STATUS_SUCCESS},
        {IRP_MJ_CLEANUP, STATUS_SUCCESS},    {IRP_MJ_PNP, STATUS_INVALID_DEVICE_REQUEST},
        {IRP_MJ_POWER, STATUS_INVALID_DEVICE_REQUEST},
        {IRP_MJ_READ, STATUS_INVALID_DEVICE_REQUEST},
    };
    for (const auto& c : cases) {
        IrpPtr irp = Irp::create(c.major);
        EXPECT_EQ(IoCallDriver(*rig.device, *irp), c.expected) << int(c.major);
        // A refused request is completed as well, with the same status that the call returns, so
        // an issuer waiting on it isn't left hanging.
        EXPECT_TRUE(irp->completed());
        EXPECT_EQ(irp->IoStatus.Status, c.expected);
    }
    // Only the three handled requests reached dispatch, in the order they were sent.
    EXPECT_EQ(rig.ext()->majors, (std::vector<uint8_t>{IRP_MJ_CREATE, IRP_MJ_CLOSE,
                                                       IRP_MJ_CLEANUP}));
}

TEST(Irp, BufferedDeviceControlSharesOneBufferAndCapsOutput) {
    Rig rig;
    NTSTATUS st = 0;
    auto h = FileHandle::open(*rig.device, &st);
    ASSERT_TRUE(h);
    const std::vector<uint8_t> in{1, 2, 3, 4, 5};
    std::vector<uint8_t> out;
    // The output size is the smaller of what was reported and what was allowed: 5 and 3 give the
    // first three reversed bytes, 5 and 8 give all five.
    EXPECT_EQ(h->deviceIoControl(0x1, in, 3, &out), STATUS_SUCCESS);
    EXPECT_EQ(out, (std::vector<uint8_t>{5, 4, 3})); // 5 reported, 3 allowed
    EXPECT_EQ(h->deviceIoControl(0x1, in, 8, &out), STATUS_SUCCESS);
    EXPECT_EQ(out, (std::vector<uint8_t>{5, 4, 3, 2, 1}));
}

TEST(Irp, PendingCompletionFromAnotherThreadWakesTheIssuer) {
    Rig rig;
    auto h = FileHandle::open(*rig.device, nullptr);
    ASSERT_TRUE(h);
    std::vector<uint8_t> out;
    // The synchronous call must block through STATUS_PENDING and return the final status, not the
    // pending one.
    EXPECT_EQ(h->deviceIoControl(0x20, {}, 4, &out), STATUS_SUCCESS);
    EXPECT_EQ(out, std::vector<uint8_t>{0x77});

    std::atomic<int> calls{0};
    IrpPtr irp = h->deviceIoControlAsync(0x20, {}, 4, [&](Irp& r) {
        EXPECT_EQ(r.IoStatus.Status, STATUS_SUCCESS);
        ++calls;
    });
    EXPECT_TRUE(irp->waitCompleted(std::chrono::seconds(5), tunedeck::clock::system()));
    EXPECT_TRUE(irp->PendingReturned);
    // The callback has to have run by the time waitCompleted() returns, and only once.
    EXPECT_EQ(calls.load(), 1);
}

TEST(Irp, SecondCompletionIsRefused) {
    TraceCapture tc;
    IrpPtr irp = Irp::create(IRP_MJ_CREATE);
    int calls = 0;
    irp->onCompleted([&](Irp&) { ++calls; });
    irp->IoStatus.Status = STATUS_SUCCESS;
    EXPECT_TRUE(IoCompleteRequest(*irp));
    // A different status makes the second attempt a real conflict. It is refused, the callback
    // isn't called again, and one trace line records it.
    irp->IoStatus.Status = STATUS_CANCELLED;
    EXPECT_FALSE(IoCompleteRequest(*irp));
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(tc.count("completed twice"), 1u);
}

TEST(Irp, ForwardAndWaitGivesTheRequestBackToTheForwarder) {
    DriverObject lowerDrv, upperDrv;
    std::thread worker;
    // The lower driver answers pending and completes from another thread, so the upper driver
    // really has to wait.
    lowerDrv.MajorFunction[IRP_MJ_PNP] = [&](DeviceObject&, Irp& irp) -> NTSTATUS {
        IoMarkIrpPending(irp);
        IrpPtr keep = irp.shared_from_this();
        worker = std::thread([keep] { CompleteRequest(*keep, STATUS_SUCCESS, 0); });
        return STATUS_PENDING;
    };
    std::vector<std::string> steps;
    upperDrv.MajorFunction[IRP_MJ_PNP] = [&](DeviceObject& d, Irp& irp) -> NTSTATUS {
        NTSTATUS st = ForwardAndWait(*d.lowerDevice, irp);
        // When the wait ends, the lower driver is finished with the request but the issuer must
        // not see it as completed yet; otherwise the completion below would be a second one.
        steps.push_back(irp.completed() ? "completed-early" : "back");
        // Turns the lower driver's success into a failure, so that the final check can tell whose
        // status the issuer received.
        return CompleteRequest(irp, st == STATUS_SUCCESS ? STATUS_UNSUCCESSFUL : st, 0);
    };
    DeviceObject *lower = nullptr, *upper = nullptr;
    ASSERT_EQ(IoCreateDeviceRaw(lowerDrv, nullptr, "", &lower), STATUS_SUCCESS);
    ASSERT_EQ(IoCreateDeviceRaw(upperDrv, nullptr, "", &upper), STATUS_SUCCESS);
    EXPECT_EQ(IoAttachDeviceToDeviceStack(*upper, lower), lower);
    EXPECT_EQ(IoGetAttachedDevice(*lower), upper);
    IrpPtr irp = Irp::create(IRP_MJ_PNP, IRP_MN_START_DEVICE);
    // Sent to the top of the stack, which is the upper device since it was attached over the lower
    // one.
    IoCallDriver(*IoGetAttachedDevice(*lower), *irp);
    irp->waitCompleted();
    // The worker was started inside the lower dispatch and must be joined before its thread object
    // goes out of scope.
    worker.join();
    EXPECT_EQ(steps, std::vector<std::string>{"back"});
    // The upper driver's own final status is what the issuer sees.
    EXPECT_EQ(irp->IoStatus.Status, STATUS_UNSUCCESSFUL);
    // Takes the device below as its argument and clears the upper device's link, so the two can
    // then be deleted separately.
    IoDetachDevice(*lower);
    EXPECT_EQ(upper->lowerDevice, nullptr);
    IoDeleteDevice(*upper);
    IoDeleteDevice(*lower);
}

TEST(CancelSafeQueue, CancelCompletesOnceAndLaterCancelDoesNothing) {
    Rig rig;
    auto h = FileHandle::open(*rig.device, nullptr);
    std::atomic<int> calls{0};
    NTSTATUS seen = 0;
    // Code 0x10 parks the request, so it stays open until something cancels it.
    IrpPtr irp = h->deviceIoControlAsync(0x10, {}, 4, [&](Irp& r) {
        seen = r.IoStatus.Status;
        ++calls;
    });
    EXPECT_FALSE(irp->completed());
    EXPECT_EQ(rig.ext()->parked.size(), 1u);
    EXPECT_TRUE(IoCancelIrp(*irp));
    // No waiting is needed: the cancel completes the request on this thread before it returns.
    EXPECT_EQ(calls.load(), 1);
    EXPECT_EQ(seen, STATUS_CANCELLED);
    EXPECT_EQ(irp->IoStatus.Information, 0u);
    EXPECT_EQ(rig.ext()->parked.size(), 0u);
    EXPECT_FALSE(IoCancelIrp(*irp)); // no routine any more
    EXPECT_EQ(calls.load(), 1);
}

TEST(CancelSafeQueue, AlreadyCancelledRequestIsNotParked) {
    CancelSafeQueue q;
    IrpPtr irp = Irp::create(IRP_MJ_DEVICE_CONTROL);
    IoCancelIrp(*irp); // no routine yet: only marks it
    // insert() has to notice the earlier cancel, as no second one will come to free the request.
    // It completes the request itself instead of queueing it.
    EXPECT_EQ(q.insert(*irp), STATUS_CANCELLED);
    EXPECT_TRUE(irp->completed());
    EXPECT_EQ(irp->IoStatus.Status, STATUS_CANCELLED);
    EXPECT_EQ(q.size(), 0u);
}

TEST(CancelSafeQueue, OldestFirstRemoveAndCancelAll) {
    CancelSafeQueue q;
    std::vector<IrpPtr> irps;
    for (int i = 0; i < 4; ++i) {
        irps.push_back(Irp::create(IRP_MJ_DEVICE_CONTROL));
        EXPECT_EQ(q.insert(*irps.back()), STATUS_PENDING);
    }
    // Takes one out of the middle. With 0 to 3 queued this leaves 0, 1 and 3; removeNext() then
    // takes 0, and cancelAll() finds two.
    EXPECT_TRUE(q.remove(*irps[2]));
    EXPECT_FALSE(q.remove(*irps[2]));
    IrpPtr first = q.removeNext();
    EXPECT_EQ(first, irps[0]);
    // Once removed, a request belongs to the remover. A late cancel finds no routine to call and
    // must not complete it.
    EXPECT_FALSE(IoCancelIrp(*first)); // taken out: its cancel routine is gone
    EXPECT_FALSE(first->completed());
    CompleteRequest(*first, STATUS_SUCCESS, 709);
    EXPECT_EQ(q.cancelAll(), 2u); // 1 and 3
    EXPECT_EQ(irps[1]->IoStatus.Status, STATUS_CANCELLED);
    EXPECT_EQ(irps[3]->IoStatus.Status, STATUS_CANCELLED);
    EXPECT_FALSE(irps[2]->completed()); // removed by identity: the remover completes it
    CompleteRequest(*irps[2], STATUS_SUCCESS, 0);
    EXPECT_EQ(q.removeNext(), nullptr);
}

// Races removeNext() against a cancel on a fresh queue with one request, 3000 times. Whichever
// thread wins completes the request, and the loser must find nothing to do.
TEST(CancelSafeQueue, CompletionAgainstCancelIsResolvedExactlyOnce) {
    TraceCapture tc;
    constexpr int kRounds = 3000;
    int delivered = 0, cancelled = 0;
    // Three parties, the two workers and the main thread, meet twice a round: once to start
    // together and once when both are done.
    std::barrier sync(3);
    // q and irp are plain variables. Only the main thread sets them, between the end of one round
    // and the start of the next, when neither worker uses them.
    CancelSafeQueue* q = nullptr;
    IrpPtr irp;
    std::thread deliverer([&] {
        for (int i = 0; i < kRounds; ++i) {
            sync.arrive_and_wait();
            // Null when the cancel came first; the request is then already dealt with.
            if (IrpPtr r = q->removeNext())
                CompleteRequest(*r, STATUS_SUCCESS, 709);
            sync.arrive_and_wait();
        }
    });
    std::thread canceller([&] {
        for (int i = 0; i < kRounds; ++i) {
            sync.arrive_and_wait();
            IoCancelIrp(*irp);
            sync.arrive_and_wait();
        }
    });
    for (int round = 0; round < kRounds; ++round) {
        // Lives for one round. The second meeting below makes sure that no worker still uses it
        // when it is destroyed.
        CancelSafeQueue queue;
        q = &queue;
        irp = Irp::create(IRP_MJ_DEVICE_CONTROL);
        std::atomic<int> completions{0};
        irp->onCompleted([&](Irp&) { ++completions; });
        EXPECT_EQ(queue.insert(*irp), STATUS_PENDING);
        sync.arrive_and_wait(); // both go
        sync.arrive_and_wait(); // both done
        EXPECT_EQ(completions.load(), 1) << round;
        // Status and information must come from the same winner: success with 709, or cancelled
        // with 0. A mixture would mean that both had written to the request.
        if (irp->IoStatus.Status == STATUS_SUCCESS) {
            ++delivered;
            EXPECT_EQ(irp->IoStatus.Information, 709u);
        } else {
            ++cancelled;
            EXPECT_EQ(irp->IoStatus.Status, STATUS_CANCELLED);
            EXPECT_EQ(irp->IoStatus.Information, 0u);
        }
        EXPECT_EQ(queue.size(), 0u);
    }
    deliverer.join();
    canceller.join();
    // Both outcomes are allowed in any proportion, as the timing decides; only the sum is fixed.
    EXPECT_EQ(delivered + cancelled, kRounds);
    EXPECT_EQ(tc.count("completed twice"), 0u);
    EXPECT_EQ(tc.count("cancel routine still set"), 0u);
}

TEST(FileHandle, CloseCancelsParkedRequestsThenCleansUpAndCloses) {
    Rig rig;
    auto h = FileHandle::open(*rig.device, nullptr, 1234, 99, 1000);
    ASSERT_TRUE(h);
    EXPECT_EQ(h->fileObject()->processId, 1234u);
    // The callbacks add to this from whatever thread completes the requests, hence the lock.
    std::vector<std::string> order;
    std::mutex om;
    for (int i = 0; i < 2; ++i)
        h->deviceIoControlAsync(0x10, {}, 709, [&](Irp& r) {
            std::lock_guard<std::mutex> g(om);
            order.push_back(r.IoStatus.Status == STATUS_CANCELLED ? "cancelled" : "other");
        });
    EXPECT_EQ(h->outstanding(), 2u);
    // Closing must not wait for requests that nobody will complete, so it cancels the two parked
    // ones first and only then sends cleanup and close.
    EXPECT_EQ(h->close(), STATUS_SUCCESS);
    EXPECT_EQ(order, (std::vector<std::string>{"cancelled", "cancelled"}));
    EXPECT_EQ(h->outstanding(), 0u);
    EXPECT_EQ(rig.ext()->majors,
              (std::vector<uint8_t>{IRP_MJ_CREATE, IRP_MJ_DEVICE_CONTROL, IRP_MJ_DEVICE_CONTROL,
                                    IRP_MJ_CLEANUP, IRP_MJ_CLOSE}));
    // A closed handle refuses further requests without reaching the driver.
    EXPECT_EQ(h->deviceIoControl(0x1, {}, 0), 0xC0000008u);
    // Closing again succeeds but sends nothing: the driver's list stays at five, one create, two
    // controls, one cleanup and one close.
    EXPECT_EQ(h->close(), STATUS_SUCCESS);
    EXPECT_EQ(rig.ext()->majors.size(), 5u);
}

TEST(FileHandle, RefusedCreateGivesNoHandle) {
    DriverObject drv;
    // A driver that fails the create request decides the outcome of open(): no handle, and its own
    // status passed on.
    drv.MajorFunction[IRP_MJ_CREATE] = [](DeviceObject&, Irp& irp) {
        return CompleteRequest(irp, STATUS_INVALID_DEVICE_STATE, 0);
    };
    DeviceObject* d = nullptr;
    ASSERT_EQ(IoCreateDeviceRaw(drv, nullptr, "", &d), STATUS_SUCCESS);
    NTSTATUS st = 0;
    EXPECT_EQ(FileHandle::open(*d, &st), nullptr);
    EXPECT_EQ(st, STATUS_INVALID_DEVICE_STATE);
    IoDeleteDevice(*d);
}

TEST(Devices, NamesAreUniqueUntilDeletedAndHandlesKeepTheObject) {
    Rig a("\\Device\\Vlmc0");
    DriverObject drv;
    DeviceObject* d = nullptr;
    EXPECT_EQ(IoCreateDevice<int>(drv, "\\Device\\Vlmc0", &d), STATUS_OBJECT_NAME_COLLISION);
    EXPECT_EQ(findDevice("\\Device\\Vlmc0"), a.device);
    auto h = FileHandle::open(*a.device, nullptr);
    ASSERT_TRUE(h);
    // Frees the name at once, while the open handle keeps the object itself alive.
    IoDeleteDevice(*a.device);
    a.device = nullptr;
    EXPECT_EQ(findDevice("\\Device\\Vlmc0"), nullptr);
    // The name can be used again although the old device still has an open handle, so for a while
    // two devices exist that were both created under it.
    EXPECT_EQ(IoCreateDevice<int>(drv, "\\Device\\Vlmc0", &d), STATUS_SUCCESS);
    EXPECT_EQ(*d->extension<int>(), 0); // value-initialised extension
    // The deleted device still serves its open handle until it closes.
    std::vector<uint8_t> out;
    EXPECT_EQ(h->deviceIoControl(0x1, std::vector<uint8_t>{9}, 1, &out), STATUS_SUCCESS);
    EXPECT_EQ(out, std::vector<uint8_t>{9});
    EXPECT_EQ(h->close(), STATUS_SUCCESS);
    IoDeleteDevice(*d);
}

// Two holds are taken. releaseAndWait() gives back one and then blocks until the other thread has
// given back the second, after which no new hold is granted.
TEST(RemoveLock, RemovalWaitsForHoldersAndRefusesNewOnes) {
    RemoveLock lock;
    ASSERT_EQ(lock.acquire(), STATUS_SUCCESS); // the remove request itself
    ASSERT_EQ(lock.acquire(), STATUS_SUCCESS); // a request in progress
    std::atomic<bool> released{false};
    std::thread t([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        // Set before the release, so finding it true after the wait proves that the wait didn't
        // end early.
        released = true;
        lock.release();
    });
    lock.releaseAndWait();
    EXPECT_TRUE(released.load());
    EXPECT_EQ(lock.acquire(), STATUS_DELETE_PENDING);
    t.join();
}

TEST(DeviceInterfaces, EnableAndDisableReachTheWatcherOnce) {
    // Collects only what the watcher is told, to compare with the calls made below.
    std::vector<std::pair<std::string, bool>> seen;
    setInterfaceWatcher([&](const InterfaceChange& c) { seen.emplace_back(c.symbolicLink, c.enabled); });
    DriverObject bus;
    DeviceObject* pdo = nullptr;
    ASSERT_EQ(IoCreateDeviceRaw(bus, nullptr, "", &pdo), STATUS_SUCCESS);
    std::string link;
    EXPECT_EQ(IoRegisterDeviceInterface(*pdo, "{X}", &link), STATUS_INVALID_DEVICE_REQUEST);
    pdo->instanceId = "TUNEDECK\\VLMC\\c0";
    ASSERT_EQ(IoRegisterDeviceInterface(*pdo, "{X}", &link), STATUS_SUCCESS);
    EXPECT_EQ(link, "\\??\\TUNEDECK\\VLMC\\c0#{X}");
    EXPECT_EQ(IoSetDeviceInterfaceState(link, true), STATUS_SUCCESS);
    // Enabling twice succeeds both times, but only a change of state is reported, so the watcher
    // sees one enable and one disable.
    EXPECT_EQ(IoSetDeviceInterfaceState(link, true), STATUS_SUCCESS);
    EXPECT_TRUE(interfaceEnabled(link));
    EXPECT_EQ(IoSetDeviceInterfaceState(link, false), STATUS_SUCCESS);
    EXPECT_EQ(IoSetDeviceInterfaceState("\\??\\nothing", true), STATUS_OBJECT_NAME_NOT_FOUND);
    EXPECT_EQ(seen, (std::vector<std::pair<std::string, bool>>{{link, true}, {link, false}}));
    // The watcher refers to a local vector, so it is taken away before the test ends.
    setInterfaceWatcher({});
    IoDeleteDevice(*pdo);
}
