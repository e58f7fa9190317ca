// The card driver on the kernel layer: loading, device creation, start and stop with the
// card's resources, Plug and Play and power, and the dispatch of the handles' requests to
// the card engine.
#include "vlmc/wdm.h"

#include <atomic>
#include <cstdio>
#include <iterator>
#include <map>
#include <mutex>
#include <shared_mutex>
#include <thread>

#include "vlmc/adapter.h"
#include "vlmc/hardware.h"
#include "vlmc/message.h"
#include "vlmc/vlmcdd.h"

namespace tunedeck::vlmc::wdm {

namespace {

using kernel::DeviceObject;
using kernel::DriverObject;
using kernel::Irp;
using kernel::IrpPtr;

// The card's window as the engine sees it. The mapping comes with a start and goes with a
// stop, while the engine (and the handles it knows) lives as long as the device; between
// the two nothing answers there (0xFF), as on a bus with no card.
class WindowBridge final : public DpramWindow {
public:
    // Read without the lock. Detaching leaves the value alone, so between a stop and the next
    // start it still gives the size of the last mapping, which VqcStartDevice compares with the
    // new one.
    uint32_t size() const override { return size_.load(); }
    uint8_t read8(uint32_t offset) override {
        // Shared, so several accesses can run at once; attach and detach take the lock exclusively
        // and so wait until no access is using the mapping.
        std::shared_lock<std::shared_mutex> l(m_);
        return w_ ? w_->read8(offset) : 0xFF;
    }
    void write8(uint32_t offset, uint8_t value) override {
        std::shared_lock<std::shared_mutex> l(m_);
        // With nothing mapped the write is dropped without an error.
        if (w_) w_->write8(offset, value);
    }
    // The window must not be null, since its size is read before it is moved in. A mapping still
    // held from an earlier start is replaced.
    void attach(std::unique_ptr<kernel::MappedWindow> w) {
        std::unique_lock<std::shared_mutex> l(m_);
        size_ = w->size();
        w_ = std::move(w);
    }
    void detach() {
        // Declared before the lock, so it is destroyed after the lock is let go: the unmapping
        // itself does not keep readers waiting.
        std::unique_ptr<kernel::MappedWindow> gone;
        std::unique_lock<std::shared_mutex> l(m_);
        gone = std::move(w_);
    }
    bool mapped() const {
        std::shared_lock<std::shared_mutex> l(m_);
        return w_ != nullptr;
    }

private:
    mutable std::shared_mutex m_;
    std::unique_ptr<kernel::MappedWindow> w_;
    std::atomic<uint32_t> size_{0};
};

// The engine's clock: the system's, except that a wait of a few microseconds (the mailbox
// handshake polls the card once a microsecond) stalls as a kernel driver's stall does,
// instead of giving up the thread for far longer than it asked. The stall offers the
// processor to whatever else is ready on it meanwhile: what the poll waits for may be a
// thread of this machine (a simulated card) queued behind the polling one, and a busy wait
// would hold it off until the scheduler takes the processor away.
class StallClock final : public clock::Clock {
public:
    // Keeps only a reference, so the base clock has to outlive this one.
    explicit StallClock(clock::Clock& base) : base_(base) {}
    clock::TimePoint now() override { return base_.now(); }
    void sleepFor(clock::Duration d) override {
        // A wait of 1 microsecond on the system clock spins below, while one of 50 microseconds
        // goes to the base. Any other base clock gets every wait, however short, so that it keeps
        // control of its own time.
        if (&base_ == &clock::system() && d < std::chrono::microseconds(50)) {
            const auto end = std::chrono::steady_clock::now() + d;
            // The test comes after the yield, so even a zero wait gives up the processor once.
            do
                std::this_thread::yield();
            while (std::chrono::steady_clock::now() < end);
            return;
        }
        base_.sleepFor(d);
    }
    bool waitUntil(std::condition_variable& cv, std::unique_lock<std::mutex>& lock,
                   clock::TimePoint deadline, const std::function<bool()>& pred) override {
        return base_.waitUntil(cv, lock, deadline, pred);
    }

private:
    clock::Clock& base_;
};

// The handle's context (the file object's): the engine's record of the open handle.
struct OpenHandle {
    // Set by a successful create and given back to the engine by closeHandle. The file object's
    // FsContext owns this record.
    std::shared_ptr<OpenInstance> instance;
};

// The device extension: the card's record around the engine.
struct DeviceExtension {
    DeviceObject* self = nullptr;
    // The next device down the stack, where Plug and Play, power and system control requests are
    // forwarded.
    DeviceObject* lower = nullptr;
    DeviceObject* pdo = nullptr;
    std::string SymbolicLink;
    uint32_t DeviceNumber = 0;
    uint32_t BusType = BUS_ISA;
    uint32_t BusNumber = 0;
    uint32_t SlotNumber = 0;
    uint32_t DpramPhysAddress = 0;
    uint32_t DpramMemorySize = 0;
    uint8_t InterruptLevel = 0;
    // Atomic because VqcDispatch and VqcPower read it without a lock. VqcDispatch lets creates and
    // control requests through in WORKING alone. The value is also the index into the table of
    // stateName.
    std::atomic<int> State{STOPPED};
    // Held by a request while it uses the device. VqcRemoveDevice waits for the holders to let go
    // before it deletes the device.
    kernel::RemoveLock removeLock;
    // Create and close (with the watchdog timer's start and stop) one at a time.
    std::mutex openMutex;
    // Holds the profile values from VqcAddDevice. The first start copies it and adds the card's
    // address, interrupt level and number for the engine.
    AdapterConfig config;
    // Set once the timer has been initialised and kept across stops, so a restart does not
    // initialise it again. It guards the calls that start and stop the timer.
    std::atomic<bool> timerReady{false};
    // Declared before the engine, which refers to them, and so destroyed after it.
    WindowBridge window;
    InterruptLine noLine; // the engine's own interrupt thread is not used here
    std::unique_ptr<StallClock> clock;
    std::unique_ptr<Adapter> adapter;
    std::unique_ptr<kernel::InterruptConnection> interrupt;

    // The interrupt goes first because its handler calls into the engine; the other way round, a
    // late interrupt would reach a destroyed object.
    ~DeviceExtension() {
        interrupt.reset();
        adapter.reset();
    }
};

// Valid only for devices made by VqcAddDevice, which creates them with this extension type.
DeviceExtension& ext(DeviceObject& d) {
    return *d.extension<DeviceExtension>();
}

// State shared by all devices of the driver, guarded by the one mutex: the parameter store, and
// the devices by their interface link. The transparent comparison lets deviceForInterface search
// with a string_view without building a string.
struct Globals {
    std::mutex m;
    std::shared_ptr<const registry::Registry> store;
    std::map<std::string, DeviceObject*, std::less<>> byLink;
};
Globals& globals() {
    static Globals g;
    return g;
}

void dbgPrintf(const std::string& text) {
    // The text is cut to 250 characters, which with the six of the prefix makes at most 256.
    kernel::trace("VLMC: " + text.substr(0, 250));
}

// Copies the store's pointer under the lock and reads after releasing it. The copy keeps the store
// alive even if setParameterStore replaces it meanwhile. Without a store the default is returned.
uint32_t VqcReadProfile(const _DRIVER_INFO& info, std::string_view name, uint32_t def) {
    std::shared_ptr<const registry::Registry> store;
    {
        std::lock_guard<std::mutex> g(globals().m);
        store = globals().store;
    }
    if (!store) return def;
    return kernel::readDwordParameter(*store, info.ParametersKey, name, def);
}

NTSTATUS VqcCompleteRequest(Irp& irp, NTSTATUS status, uint64_t information) {
    return kernel::CompleteRequest(irp, status, information);
}

// Hands the request on for good: the lower device completes it, and the caller must not complete
// it again.
NTSTATUS VqcForwardIrp(DeviceObject& lower, Irp& irp) {
    return kernel::IoCallDriver(lower, irp);
}

// Waits until the lower device is done and leaves the request with the caller, who still has to
// complete it.
NTSTATUS VqcForwardSynchronousIrp(DeviceObject& lower, Irp& irp) {
    return kernel::ForwardAndWait(lower, irp);
}

// ---------------------------------------------------------------------------------------
// Start and stop

void VqcStopDevice(DeviceObject& fdo) {
    // Undoes a start from the card outwards: the engine stops first, then the interrupt and timer
    // that call into it, and the window goes last because all of them may touch it. The engine
    // object stays, so open handles survive until a restart. Steps whose object is missing are
    // skipped, which lets this run after a start that got only part of the way.
    DeviceExtension& a = ext(fdo);
    if (a.adapter) a.adapter->VqcStopDevice(); // PCI interrupt off, interrupts ignored
    if (a.interrupt) {
        a.interrupt->disconnect();
        a.interrupt.reset();
    }
    if (a.timerReady) kernel::IoStopTimer(fdo);
    a.window.detach();
}

NTSTATUS VqcStartDevice(DeviceObject& fdo, Irp& irp) {
    // Picks the resources, maps the window, builds the engine on the first start, connects the
    // interrupt, starts the card and sets up the watchdog timer. A failure after the mapping
    // returns without undoing the earlier steps; VqcStopDevice releases them when the device is
    // stopped or removed.
    DeviceExtension& a = ext(fdo);
    const kernel::PartialResource* memory = nullptr;
    const kernel::PartialResource* interrupt = nullptr;
    bool extra = false;
    for (size_t i = 0; i < irp.AllocatedResources.size(); ++i) {
        const auto& raw = irp.AllocatedResources[i];
        // The raw entry decides the type, the translated one at the same index supplies the
        // values. If the translated list is shorter, the raw entry serves for both.
        const auto& value =
            i < irp.AllocatedResourcesTranslated.size() ? irp.AllocatedResourcesTranslated[i] : raw;
        switch (raw.type) {
        case kernel::ResourceType::Memory:
            if (memory) extra = true;
            memory = &value;
            break;
        case kernel::ResourceType::Interrupt:
            // A skipped entry does not count towards the limit of one: levels 0 and 11 together
            // give a valid choice of 11, while 10 and 11 are refused.
            if (value.level == 0 || value.level == 0xFF) {
                dbgPrintf("interrupt resource with level " + std::to_string(value.level) +
                          " skipped");
                break;
            }
            if (interrupt) extra = true;
            interrupt = &value;
            break;
        default:
            dbgPrintf("resource of type " + std::to_string(static_cast<int>(raw.type)) +
                      " skipped");
            break;
        }
    }
    // Exactly one window and one interrupt: without either there is nothing to drive.
    if (!memory || !interrupt || extra) {
        kernel::LogEvent(VLMC_NO_RESOURCES, {}, 19);
        return STATUS_UNSUCCESSFUL;
    }
    uint64_t start = memory->start;
    uint32_t length = memory->length;
    if (a.BusType == BUS_PCI) {
        // The DPRAM window lies 0xDA000 bytes into the card's memory range.
        if (length <= 0xDA000) {
            kernel::LogEvent(VLMC_NO_RESOURCES, {}, 19);
            return STATUS_UNSUCCESSFUL;
        }
        // A range of 0xDC000 bytes at 0xF0000000 gives a window of 0x2000 bytes at 0xF00DA000. A
        // range of exactly 0xDA000 would leave nothing and was refused above.
        start += 0xDA000;
        length -= 0xDA000;
    }
    NTSTATUS st = STATUS_SUCCESS;
    auto window = kernel::MmMapIoSpace(start, length, &st);
    if (!window) {
        kernel::LogEvent(VLMC_MAP_FAILED, {}, 24);
        // A missing window is a failure even if the status claims success, so a success code is
        // never returned here.
        return NT_SUCCESS(st) ? STATUS_UNSUCCESSFUL : st;
    }
    // Compares with the size remembered from the last attach. On refusal the new mapping is
    // released as the local pointer goes out of scope, and the bridge stays as it was.
    if (a.adapter && window->size() != a.window.size()) {
        // The engine was built for the window of the first start.
        dbgPrintf("card restarted with a window of another size");
        kernel::LogEvent(VLMC_NO_RESOURCES, {}, 19);
        return STATUS_UNSUCCESSFUL;
    }
    a.DpramPhysAddress = static_cast<uint32_t>(start);
    a.DpramMemorySize = length;
    a.InterruptLevel = static_cast<uint8_t>(interrupt->level);
    // Has to come before the engine is built or started, otherwise its reads would find 0xFF
    // instead of the card.
    a.window.attach(std::move(window));
    // Built on the first start only. Later starts reuse the engine with the handles it knows, and
    // the configuration it was given remains that of the first start.
    if (!a.adapter) {
        AdapterConfig cfg = a.config;
        cfg.deviceNumber = a.DeviceNumber;
        cfg.busType = static_cast<int>(a.BusType);
        cfg.dpramPhysAddress = a.DpramPhysAddress;
        cfg.interruptLevel = a.InterruptLevel;
        // Interrupts arrive through the connection made below, so the engine is told not to run a
        // thread for them; noLine merely fills the constructor's argument.
        cfg.interruptThread = false;
        a.clock = std::make_unique<StallClock>(clock::current());
        a.adapter = std::make_unique<Adapter>(a.window, a.noLine, cfg, *a.clock);
    }

    // The handlers below outlive this call, so they capture pointers to the device and its
    // extension rather than references to locals.
    DeviceExtension* self = &a;
    DeviceObject* dev = &fdo;
    // Connected before the card is started, because that start can enable the card's interrupt and
    // a handler must be in place by then.
    st = kernel::IoConnectInterrupt(
        &a.interrupt,
        [self, dev] {
            // Runs at interrupt level and only asks the engine whether the card raised the
            // interrupt. If so, the deferred routine registered in VqcAddDevice does the rest; if
            // not, false tells the kernel layer that it belongs to another device.
            const bool mine = self->adapter->VqcInterruptService();
            if (mine) kernel::IoRequestDpc(*dev);
            return mine;
        },
        interrupt->vector, "card" + std::to_string(a.DeviceNumber));
    if (!NT_SUCCESS(st)) {
        kernel::LogEvent(VLMC_CONNECT_INTERRUPT_FAILED, {}, 22);
        return st;
    }
    // Probe, detect, mailbox reset, NULL_CAN and (PCI) the card's interrupt enable.
    st = a.adapter->VqcStartDevice();
    if (!NT_SUCCESS(st)) {
        kernel::LogEvent(VLMC_NO_RESOURCES, {}, 19);
        return st;
    }
    // A failed detection is only logged as a mismatch; the start goes on and succeeds.
    kernel::LogEvent(a.adapter->cardDetected() ? VLMC_ADAPTER_FOUND : VLMC_ADAPTER_CHECK_MISMATCH,
                     {}, 20);
    // Needed once per device. A failure is logged but does not fail the start: the card then runs
    // without its watchdog tick, and the next start tries again.
    if (!a.timerReady) {
        st = kernel::IoInitializeTimer(fdo, [self] {
            if (self->adapter) self->adapter->VqcWatchdogTimerDpc();
        });
        if (NT_SUCCESS(st))
            a.timerReady = true;
        else
            kernel::LogEvent(VLMC_TIMER_FAILED, {}, 23);
    }
    // Handles that stayed open across a stop keep their timer (the tick itself does nothing
    // until interrupt processing is on again).
    if (a.timerReady && a.adapter->watchdogTimerRunning()) kernel::IoStartTimer(fdo);
    return STATUS_SUCCESS;
}

void VqcRemoveDevice(DeviceObject& fdo, Irp& irp) {
    // The caller must hold the remove lock, which is given up here. The order matters: the engine
    // stops and the interface closes to new opens, the lower devices see the request, the
    // remaining users drain, and only then is the device taken out of the stack and deleted.
    // Neither the device nor its extension may be used after return.
    DeviceExtension& a = ext(fdo);
    if (a.adapter) a.adapter->VqcStopDevice();
    if (!NT_SUCCESS(kernel::IoSetDeviceInterfaceState(a.SymbolicLink, false)))
        dbgPrintf("could not disable the device interface");
    VqcForwardIrp(*a.lower, irp);
    // Set before the wait, so that requests arriving from now on are turned away while the earlier
    // ones finish.
    a.State = REMOVED;
    // Gives back the caller's own hold and blocks until the other holders have released theirs.
    a.removeLock.releaseAndWait();
    if (auto* info = fdo.driver ? fdo.driver->extension<_DRIVER_INFO>() : nullptr)
        --info->AdapterCount;
    {
        // The entry has to go before the device is deleted, or deviceForInterface would follow a
        // dangling pointer. It also has to go before the link is cleared below, since the link is
        // its key.
        std::lock_guard<std::mutex> g(globals().m);
        globals().byLink.erase(a.SymbolicLink);
    }
    kernel::IoDetachDevice(*a.lower);
    a.SymbolicLink.clear();
    kernel::IoDeleteDevice(fdo);
}

// ---------------------------------------------------------------------------------------
// Dispatch

// A parked event request cancelled by its issuer: the engine takes it back and completes it.
void VqcCancelEventRequest(DeviceObject* device, Irp& irp) {
    // A cancel routine is entered with the cancel spin lock held and must release it. Doing so
    // first keeps the engine's work, including the completion of the request, out of that lock.
    kernel::IoReleaseCancelSpinLock();
    if (!device || !irp.fileObject) return;
    DeviceExtension& a = ext(*device);
    auto* h = irp.fileObject->context<OpenHandle>();
    // The engine knows a parked request by the address of its IRP, the same number VqcDispatch
    // passed as the id.
    if (a.adapter && h && h->instance)
        a.adapter->VqcCancel(*h->instance, reinterpret_cast<uintptr_t>(&irp));
}

void setOutput(Irp& irp, const std::vector<uint8_t>& out) {
    // Input and output share this buffer, so it may be filled only once the engine is done with
    // the input. It grows but never shrinks: 4 bytes of output in a buffer of 16 leave the other
    // 12 as they were, and the completion's byte count tells the issuer that 4 are valid.
    if (irp.SystemBuffer.size() < out.size()) irp.SystemBuffer.resize(out.size());
    std::copy(out.begin(), out.end(), irp.SystemBuffer.begin());
}

// Close releases the handle's record whatever the device's state, so a handle that outlives
// its card leaves nothing behind.
void closeHandle(DeviceExtension& a, Irp& irp) {
    // Keeps an open from slipping in between the engine's close and the decision about the timer,
    // which could stop a timer the new handle needs.
    std::lock_guard<std::mutex> g(a.openMutex);
    auto* h = irp.fileObject ? irp.fileObject->context<OpenHandle>() : nullptr;
    if (h && a.adapter) {
        a.adapter->VqcClose(h->instance);
        // The engine decides whether the remaining handles still need the tick; the timer stops
        // only when it says no.
        if (a.timerReady && !a.adapter->watchdogTimerRunning()) kernel::IoStopTimer(*a.self);
    }
    // Done even without an engine, so the record is dropped in any state.
    if (irp.fileObject) irp.fileObject->FsContext.reset();
}

NTSTATUS VqcDispatch(DeviceObject& fdo, Irp& irp) {
    // Handles create, close and control requests. A request is checked against the state, takes
    // the remove lock, goes to the engine and is completed with the engine's status. Each path
    // after the lock is taken must release it exactly once, or removal would wait forever or lose
    // its protection.
    DeviceExtension& a = ext(fdo);
    irp.IoStatus.Information = 0;
    const uint8_t major = irp.MajorFunction;
    if (major != kernel::IRP_MJ_CREATE && major != kernel::IRP_MJ_CLOSE &&
        major != kernel::IRP_MJ_DEVICE_CONTROL)
        return VqcCompleteRequest(irp, STATUS_INVALID_DEVICE_REQUEST, 0);
    // Also covers the time before the first start, when there is no engine. A close still frees
    // its handle here, although it is completed with the error status.
    if (a.State != WORKING || !a.adapter) {
        if (major == kernel::IRP_MJ_CLOSE) closeHandle(a, irp);
        return VqcCompleteRequest(irp, STATUS_INVALID_DEVICE_STATE, 0);
    }
    NTSTATUS st = a.removeLock.acquire();
    // Removal may begin between the state check and this point; the lock then refuses, and again a
    // close still does its work.
    if (!NT_SUCCESS(st)) {
        if (major == kernel::IRP_MJ_CLOSE) closeHandle(a, irp);
        return VqcCompleteRequest(irp, st, 0);
    }

    if (major == kernel::IRP_MJ_CREATE) {
        std::lock_guard<std::mutex> g(a.openMutex);
        NTSTATUS s = STATUS_SUCCESS;
        auto inst = a.adapter->VqcOpen(s);
        // The instance is stored in the file object, where later requests find it. The timer is
        // started under the same mutex that closeHandle uses to stop it.
        if (inst && s == STATUS_SUCCESS && irp.fileObject) {
            auto h = std::make_shared<OpenHandle>();
            h->instance = std::move(inst);
            irp.fileObject->FsContext = h;
            if (a.timerReady && a.adapter->watchdogTimerRunning()) kernel::IoStartTimer(fdo);
        } else if (inst) {
            // An instance that cannot be kept, for instance because there is no file object to
            // carry it, goes straight back to the engine so that it does not count as open.
            a.adapter->VqcClose(inst);
            s = STATUS_INVALID_PARAMETER;
        }
        a.removeLock.release();
        return VqcCompleteRequest(irp, s, 0);
    }
    if (major == kernel::IRP_MJ_CLOSE) {
        closeHandle(a, irp);
        a.removeLock.release();
        return VqcCompleteRequest(irp, STATUS_SUCCESS, 0);
    }

    auto* h = irp.fileObject ? irp.fileObject->context<OpenHandle>() : nullptr;
    if (!h || !h->instance) {
        a.removeLock.release();
        return VqcCompleteRequest(irp, STATUS_INVALID_HANDLE, 0);
    }
    // The smaller of the declared length and the real buffer counts: a request declaring 64 bytes
    // with a buffer of 16 shows the engine 16.
    const auto input = std::span<const uint8_t>(
        irp.SystemBuffer.data(), std::min<size_t>(irp.InputBufferLength, irp.SystemBuffer.size()));
    const uint32_t code = irp.IoControlCode;
    IoResult r;
    if (code == IOCTL_VLMC_GET_EVENT) {
        // Parked until an event, an unregistration, the handle's close or a cancel ends it.
        IrpPtr keep = irp.shared_from_this();
        // The address is unique while the request exists, and the callback's copy of keep makes
        // sure it exists for as long as the engine holds the callback.
        const uint64_t id = reinterpret_cast<uintptr_t>(&irp);
        // Marked pending and made cancellable before the engine sees it, because once parked the
        // request may be completed by another thread before deviceControl even returns.
        kernel::IoMarkIrpPending(irp);
        kernel::IoSetCancelRoutine(irp, VqcCancelEventRequest);
        r = a.adapter->deviceControl(*h->instance, code, input, irp.OutputBufferLength, -1, id,
                                     [keep](NTSTATUS s, std::vector<uint8_t> out) {
                                         // The cancel routine comes off first, so a cancel can no
                                         // longer start on a request that is being completed.
                                         kernel::IoSetCancelRoutine(*keep, nullptr);
                                         setOutput(*keep, out);
                                         VqcCompleteRequest(*keep, s, out.size());
                                     });
        // The callback may have completed the request already. The local keep still holds it, so
        // looking at its cancel flag is valid, but it must not be completed here.
        if (r.status == STATUS_PENDING) {
            // A cancel that came before the engine parked the request found nothing to take.
            if (irp.Cancel.load()) a.adapter->VqcCancel(*h->instance, id);
            // A parked request does not hold up removal: it ends with its handle.
            a.removeLock.release();
            return STATUS_PENDING;
        }
        // The engine answered at once and will not use the callback, so the preparations for
        // parking are undone and the request is completed below like any other.
        kernel::IoSetCancelRoutine(irp, nullptr);
        irp.PendingReturned = false;
    } else {
        r = a.adapter->deviceControl(*h->instance, code, input, irp.OutputBufferLength, irp.hostFd);
    }
    setOutput(irp, r.output);
    a.removeLock.release();
    return VqcCompleteRequest(irp, r.status, r.output.size());
}

// ---------------------------------------------------------------------------------------
// Plug and Play, power, system control

NTSTATUS VqcPnp(DeviceObject& fdo, Irp& irp) {
    // Most requests follow one pattern: change the state, pass the request down, release the
    // remove lock. Start completes the request itself, and remove ends with the device gone, so
    // both return from within the switch.
    DeviceExtension& a = ext(fdo);
    dbgPrintf(std::string(pnpMinorName(irp.MinorFunction)) + " in state " + stateName(a.State));
    NTSTATUS st = a.removeLock.acquire();
    if (!NT_SUCCESS(st)) return VqcCompleteRequest(irp, st, 0);
    switch (irp.MinorFunction) {
    case kernel::IRP_MN_START_DEVICE: {
        // The devices below have to be started before the card's resources may be touched, so this
        // request goes down first and is worked on once it is back.
        st = VqcForwardSynchronousIrp(*a.lower, irp);
        if (NT_SUCCESS(st) && NT_SUCCESS(irp.IoStatus.Status)) {
            st = VqcStartDevice(fdo, irp);
            if (NT_SUCCESS(st)) {
                // WORKING first: a handle may open as soon as the interface is there.
                const int before = a.State.exchange(WORKING);
                st = kernel::IoSetDeviceInterfaceState(a.SymbolicLink, true);
                // Without the interface no one could open the card, so the earlier state returns,
                // for example STOPPED.
                if (!NT_SUCCESS(st)) a.State = before;
            }
        }
        VqcCompleteRequest(irp, st, 0);
        a.removeLock.release();
        return st;
    }
    case kernel::IRP_MN_QUERY_REMOVE_DEVICE:
        // From here VqcDispatch refuses new opens and control requests, while closes still release
        // their handles.
        a.State = PENDING_REMOVE;
        break;
    case kernel::IRP_MN_REMOVE_DEVICE: {
        // From a stopped state too: a start that failed half way may have left the window
        // mapped and the interrupt connected.
        VqcStopDevice(fdo);
        VqcRemoveDevice(fdo, irp); // releases the remove lock
        // Returns a constant, because the device and its extension no longer exist.
        return STATUS_SUCCESS;
    }
    case kernel::IRP_MN_CANCEL_REMOVE_DEVICE:
        // A cancel without a pending query changes nothing and is completed here. Otherwise a
        // device in SURPRISE_REMOVED, say, would be put back to WORKING.
        if (a.State != PENDING_REMOVE) {
            a.removeLock.release();
            return VqcCompleteRequest(irp, STATUS_SUCCESS, 0);
        }
        a.State = WORKING;
        break;
    case kernel::IRP_MN_STOP_DEVICE:
        // The state changes before the window goes, so new requests are refused rather than run
        // against a card that reads 0xFF.
        a.State = STOPPED;
        VqcStopDevice(fdo);
        break;
    case kernel::IRP_MN_QUERY_STOP_DEVICE:
        a.State = PENDING_STOP;
        break;
    case kernel::IRP_MN_CANCEL_STOP_DEVICE:
        // As with the cancelled removal, only a device that was asked to stop goes back to
        // WORKING.
        if (a.State != PENDING_STOP) {
            a.removeLock.release();
            return VqcCompleteRequest(irp, STATUS_SUCCESS, 0);
        }
        a.State = WORKING;
        break;
    case kernel::IRP_MN_SURPRISE_REMOVAL:
        // Only closes the device to new use; the window and the interrupt are released by the
        // remove request.
        a.State = SURPRISE_REMOVED;
        if (!NT_SUCCESS(kernel::IoSetDeviceInterfaceState(a.SymbolicLink, false)))
            dbgPrintf("could not disable the device interface");
        break;
    default:
        break;
    }
    st = VqcForwardIrp(*a.lower, irp);
    a.removeLock.release();
    return st;
}

NTSTATUS VqcPower(DeviceObject& fdo, Irp& irp) {
    DeviceExtension& a = ext(fdo);
    // Power requests do not take the remove lock; the state alone decides whether there is still a
    // lower device to pass them to.
    if (a.State == REMOVED) return VqcCompleteRequest(irp, kernel::STATUS_DELETE_PENDING, 0);
    return VqcForwardIrp(*a.lower, irp);
}

NTSTATUS VqcSystemControl(DeviceObject& fdo, Irp& irp) {
    return VqcForwardIrp(*ext(fdo).lower, irp);
}

NTSTATUS VqcAddDevice(DriverObject& driver, DeviceObject& pdo) {
    // Creates the device, attaches it above the given one, registers its interface, and prepares
    // what does not need the card. Mapping and engine wait for the start request. A failure undoes
    // the steps taken so far in reverse order.
    auto* info = driver.extension<_DRIVER_INFO>();
    std::string name = "\\Device\\Vlmc0";
    // The last character is replaced by the current count: with two devices present the third
    // becomes \Device\Vlmc2.
    name.back() = static_cast<char>('0' + info->AdapterCount);
    DeviceObject* fdo = nullptr;
    NTSTATUS st = kernel::IoCreateDevice<DeviceExtension>(driver, name, &fdo);
    if (!NT_SUCCESS(st)) {
        kernel::LogEvent(VLMC_CREATE_DEVICE_FAILED, {}, 16);
        return st;
    }
    // Buffered I/O puts the input and output of a control request in SystemBuffer, which
    // VqcDispatch and setOutput rely on.
    fdo->Flags |= kernel::DO_BUFFERED_IO | kernel::DO_POWER_PAGABLE;
    DeviceExtension& a = ext(*fdo);
    a.self = fdo;
    a.pdo = &pdo;
    a.lower = kernel::IoAttachDeviceToDeviceStack(*fdo, &pdo);
    if (!a.lower) {
        kernel::LogEvent(VLMC_NO_LOWER_DEVICE, {}, 21);
        kernel::IoDeleteDevice(*fdo);
        return STATUS_NO_SUCH_DEVICE;
    }
    st = kernel::IoRegisterDeviceInterface(pdo, GUID_VLMC_INTERFACE, &a.SymbolicLink);
    if (!NT_SUCCESS(st)) {
        kernel::LogEvent(VLMC_NO_SYMBOLIC_LINK, {}, 21);
        // Once attached, the device has to leave the stack before it may be deleted.
        kernel::IoDetachDevice(*a.lower);
        kernel::IoDeleteDevice(*fdo);
        return STATUS_UNSUCCESSFUL;
    }
    a.DeviceNumber = info->AdapterCount;
    a.State = STOPPED;
    a.BusType = pdo.legacyBusType;
    if (a.BusType == BUS_PCI) {
        a.BusNumber = pdo.busNumber;
        // The upper 16 bits of a PCI address hold the slot, the lower ones the function:
        // 0x00030001 is slot 3.
        a.SlotNumber = pdo.address >> 16;
    }
    DeviceExtension* self = &a;
    // Registered before any interrupt can be connected. The engine does not exist until the first
    // start, hence the check.
    kernel::IoInitializeDpcRequest(*fdo, [self] {
        if (self->adapter) self->adapter->VqcDpcForIsr();
    });
    // Read once when the device is added, so a later change of the parameters affects only devices
    // added after it.
    a.config.eventMessagePoolSize = info->EventMessagePoolSize;
    a.config.promptTimeout = VqcReadProfile(*info, "PromptTimeout", 40000);
    a.config.cmdAckNakTimeout = VqcReadProfile(*info, "CmdAckNakTimeout", 1000);
    a.config.packageTimeout = VqcReadProfile(*info, "PackageTimeout", 1000);
    a.config.ackNakTimeout = VqcReadProfile(*info, "AckNakTimeout", 1000);
    // The kernel refuses opens while this flag is set, so it is cleared only when the extension
    // has been filled in.
    fdo->Flags &= ~kernel::DO_DEVICE_INITIALIZING;
    ++info->AdapterCount;
    {
        std::lock_guard<std::mutex> g(globals().m);
        // From here deviceForInterface can find the device, so this comes after everything that
        // could still fail.
        globals().byLink[a.SymbolicLink] = fdo;
    }
    return STATUS_SUCCESS;
}

void VqcUnload(DriverObject& driver) {
    // Only reports devices that were not removed; nothing is released here.
    if (auto* info = driver.extension<_DRIVER_INFO>(); info && info->AdapterCount != 0)
        dbgPrintf("unloaded with " + std::to_string(info->AdapterCount) + " devices left");
}

} // namespace

// Has to be called before DriverEntry for MaxEventMessages to take effect, as that is read there.
// A null store brings back the defaults.
void setParameterStore(std::shared_ptr<const registry::Registry> store) {
    std::lock_guard<std::mutex> g(globals().m);
    globals().store = std::move(store);
}

NTSTATUS DriverEntry(DriverObject& driver, const std::string& registryPath) {
    std::shared_ptr<_DRIVER_INFO> info;
    try {
        info = std::make_shared<_DRIVER_INFO>();
    } catch (const std::bad_alloc&) {
        kernel::LogEvent(VLMC_NO_DRIVER_EXTENSION);
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    try {
        // The key under which VqcReadProfile looks up its values. It has its own handler so that
        // the log tells this failure from the one above.
        info->ParametersKey = registryPath + "\\Parameters";
    } catch (const std::bad_alloc&) {
        kernel::LogEvent(VLMC_NO_PARAMETERS_PATH);
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    // Must be in place before a device is added, since VqcAddDevice uses the record without a null
    // check.
    driver.DriverExtension = info;
    // The three share one handler, which tells them apart by the major function code.
    driver.MajorFunction[kernel::IRP_MJ_CREATE] = VqcDispatch;
    driver.MajorFunction[kernel::IRP_MJ_CLOSE] = VqcDispatch;
    driver.MajorFunction[kernel::IRP_MJ_DEVICE_CONTROL] = VqcDispatch;
    driver.MajorFunction[kernel::IRP_MJ_PNP] = VqcPnp;
    driver.MajorFunction[kernel::IRP_MJ_POWER] = VqcPower;
    driver.MajorFunction[kernel::IRP_MJ_SYSTEM_CONTROL] = VqcSystemControl;
    driver.AddDevice = VqcAddDevice;
    driver.DriverUnload = VqcUnload;
    // Needs ParametersKey, so it comes after the key was built. Each device added later copies the
    // value into its configuration.
    info->EventMessagePoolSize = VqcReadProfile(*info, "MaxEventMessages", 1000);
    kernel::LogEvent(VLMC_DRIVER_LOADED);
    VqcInitCrcTable();
    return STATUS_SUCCESS;
}

DeviceView deviceForInterface(std::string_view symbolicLink) {
    std::lock_guard<std::mutex> g(globals().m);
    auto it = globals().byLink.find(symbolicLink);
    // An unknown link gives an empty view. For a known one the state is a snapshot taken under the
    // lock, and the view does not keep the device from being removed afterwards.
    if (it == globals().byLink.end()) return {};
    DeviceExtension& a = ext(*it->second);
    return {it->second, a.DeviceNumber, a.State.load()};
}

int deviceState(DeviceObject& device) {
    return ext(device).State.load();
}

const char* stateName(int state) {
    static const char* const StateTable[] = {"STOPPED",        "WORKING",          "PENDING_STOP",
                                             "PENDING_REMOVE", "SURPRISE_REMOVED", "REMOVED",
                                             "UNKNOWN"};
    // The table must stay in the order of the state values. State 2 gives PENDING_STOP, while 9 or
    // -1 falls to the last entry, UNKNOWN.
    return StateTable[(state >= 0 && state < 6) ? state : 6];
}

const char* pnpMinorName(uint8_t minor) {
    // Indexed directly by the minor code, so an entry may not be moved or left out, not even the
    // IRP_MN_XXXX filler at 14: SURPRISE_REMOVAL has to remain at 23.
    static const char* const names[] = {"IRP_MN_START_DEVICE",
                                        "IRP_MN_QUERY_REMOVE_DEVICE",
                                        "IRP_MN_REMOVE_DEVICE",
                                        "IRP_MN_CANCEL_REMOVE_DEVICE",
                                        "IRP_MN_STOP_DEVICE",
                                        "IRP_MN_QUERY_STOP_DEVICE",
                                        "IRP_MN_CANCEL_STOP_DEVICE",
                                        "IRP_MN_QUERY_DEVICE_RELATIONS",
                                        "IRP_MN_QUERY_INTERFACE",
                                        "IRP_MN_QUERY_CAPABILITIES",
                                        "IRP_MN_QUERY_RESOURCES",
                                        "IRP_MN_QUERY_RESOURCE_REQUIREMENTS",
                                        "IRP_MN_QUERY_DEVICE_TEXT",
                                        "IRP_MN_FILTER_RESOURCE_REQUIREMENTS",
                                        "IRP_MN_XXXX",
                                        "IRP_MN_READ_CONFIG",
                                        "IRP_MN_WRITE_CONFIG",
                                        "IRP_MN_EJECT",
                                        "IRP_MN_SET_LOCK",
                                        "IRP_MN_QUERY_ID",
                                        "IRP_MN_QUERY_PNP_DEVICE_STATE",
                                        "IRP_MN_QUERY_BUS_INFORMATION",
                                        "IRP_MN_DEVICE_USAGE_NOTIFICATION",
                                        "IRP_MN_SURPRISE_REMOVAL",
                                        "IRP_MN_QUERY_LEGACY_BUS_INFORMATION",
                                        "UNKNOWN"};
    // The table has 26 entries, so codes from 26 up get the fallback text.
    return minor < std::size(names) ? names[minor] : "Unknown Minor Function";
}

} // namespace tunedeck::vlmc::wdm
