// Locks, events, request packets, devices, the cancel-safe queue and the remove lock.
#include <algorithm>
#include <cstdio>
#include <map>

#include "platform/kernel.h"

namespace tunedeck::kernel {

// ---------------------------------------------------------------------------------------
// Trace

namespace {
// Function-local statics are built on first use, so code that traces during another file's static
// initialization still finds a live mutex and sink.
std::mutex& traceMutex() {
    static std::mutex m;
    return m;
}
TraceSink& traceSink() {
    static TraceSink s;
    return s;
}
} // namespace

void setTraceSink(TraceSink sink) {
    std::lock_guard<std::mutex> g(traceMutex());
    traceSink() = std::move(sink);
}

// The sink is copied under the mutex and called after it is released, so a sink may itself call
// trace() or setTraceSink() without deadlocking. With no sink set, the text goes to stderr.
void trace(const std::string& text) {
    TraceSink sink;
    {
        std::lock_guard<std::mutex> g(traceMutex());
        sink = traceSink();
    }
    if (sink)
        sink(text);
    else
        std::fprintf(stderr, "kernel: %s\n", text.c_str());
}

// ---------------------------------------------------------------------------------------
// Lock order

namespace {
// Ranks of the locks this thread holds now, in the order taken. Being thread-local it needs no
// lock, but a lock must be released on the thread that took it or its rank stays behind here.
thread_local std::vector<int> tlsHeldRanks;
std::atomic<uint64_t> gViolations{0};
std::mutex& hookMutex() {
    static std::mutex m;
    return m;
}
LockOrderHook& hook() {
    static LockOrderHook h;
    return h;
}

// Ranks must strictly rise: a lock may be taken when its rank is above the highest one held.
// Holding 10 and 30 and taking 20 gives held = 30, which is not below 20, so it counts as a
// violation; so does taking a second lock of equal rank. A violation is counted and reported, and
// the caller still goes on to take the lock.
void checkOrder(int taking) {
    if (taking == rank::kNone || tlsHeldRanks.empty())
        return;
    int held = *std::max_element(tlsHeldRanks.begin(), tlsHeldRanks.end());
    if (held < taking)
        return;
    ++gViolations;
    // The hook is copied out so that it runs without hookMutex and may install another hook.
    LockOrderHook h;
    {
        std::lock_guard<std::mutex> g(hookMutex());
        h = hook();
    }
    if (h)
        h(taking, held);
    else
        trace("lock order broken: taking rank " + std::to_string(taking) + " while holding " +
              std::to_string(held));
}
void pushRank(int r) {
    if (r != rank::kNone)
        tlsHeldRanks.push_back(r);
}
// Searches from the newest entry, since locks need not be released in reverse order of taking.
// Releasing 10 while 10 and 20 are held leaves 20.
void popRank(int r) {
    if (r == rank::kNone)
        return;
    for (auto it = tlsHeldRanks.rbegin(); it != tlsHeldRanks.rend(); ++it)
        if (*it == r) {
            // A reverse iterator's base() points one element past the one it refers to; stepping
            // on by one first makes base() the matched element itself.
            tlsHeldRanks.erase(std::next(it).base());
            return;
        }
}
} // namespace

void setLockOrderHook(LockOrderHook h) {
    std::lock_guard<std::mutex> g(hookMutex());
    hook() = std::move(h);
}
uint64_t lockOrderViolations() { return gViolations.load(); }

// The order is checked before blocking, so an inversion is reported even when the lock that
// follows would deadlock.
void KSpinLock::lock() {
    checkOrder(rank_);
    m_.lock();
    pushRank(rank_);
}
// No order check here, because an attempt that cannot wait cannot deadlock. The rank is still
// recorded, so locks taken afterwards are checked against it.
bool KSpinLock::try_lock() {
    if (!m_.try_lock())
        return false;
    pushRank(rank_);
    return true;
}
void KSpinLock::unlock() {
    popRank(rank_);
    m_.unlock();
}

// A thread that already owns the mutex may take it again. The order check is skipped then, as the
// mutex's own rank is among those held and would be reported as a violation.
void KMutex::lock() {
    const bool mine = ownedByCurrentThread();
    if (!mine)
        checkOrder(rank_);
    m_.lock();
    // depth_ is changed only while m_ is held. Owner and rank are recorded on the outermost lock
    // alone: two nested locks give depth 2 but one rank entry, which the second unlock removes.
    if (depth_++ == 0) {
        owner_.store(std::this_thread::get_id());
        pushRank(rank_);
    }
}
bool KMutex::try_lock() {
    if (!m_.try_lock())
        return false;
    if (depth_++ == 0) {
        owner_.store(std::this_thread::get_id());
        pushRank(rank_);
    }
    return true;
}
void KMutex::unlock() {
    if (--depth_ == 0) {
        // Cleared before m_ is released; afterwards the store could overwrite the id of the next
        // owner.
        owner_.store(std::thread::id{});
        popRank(rank_);
    }
    m_.unlock();
}
// Needs no lock: a thread's own id is stored and cleared by that thread alone, so the comparison
// cannot change under the caller.
bool KMutex::ownedByCurrentThread() const { return owner_.load() == std::this_thread::get_id(); }

// ---------------------------------------------------------------------------------------
// Events

bool KEvent::set() {
    // Notified under the lock: a waiter that returns may destroy the event at once.
    std::lock_guard<std::mutex> g(m_);
    bool was = state_;
    state_ = true;
    // Counts set() calls, so a waiter on a notification event can tell that one happened while it
    // slept, even if state_ is false again.
    ++pulses_;
    cv_.notify_all();
    return was;
}

bool KEvent::reset() {
    std::lock_guard<std::mutex> g(m_);
    bool was = state_;
    state_ = false;
    return was;
}

bool KEvent::readState() const {
    std::lock_guard<std::mutex> g(m_);
    return state_;
}

// Without a timeout this waits indefinitely; with one, STATUS_TIMEOUT is returned if the event has
// not become ready, and the event is left as it was.
NTSTATUS KEvent::wait(std::optional<clock::Duration> timeout, clock::Clock& clk) {
    std::unique_lock<std::mutex> lk(m_);
    const uint64_t start = pulses_;
    // A notification event releases every waiter that slept through a set(), even if it was
    // reset again before the waiter ran; a synchronization event is taken by one waiter.
    auto ready = [&] {
        return state_ || (type_ == EventType::Notification && pulses_ != start);
    };
    bool ok;
    if (!timeout)
        cv_.wait(lk, ready), ok = true;
    else
        ok = clk.waitUntil(cv_, lk, clk.now() + *timeout, ready);
    if (!ok)
        return STATUS_TIMEOUT;
    // Consumed under the same lock that saw it set, so of the waiters woken by notify_all() one
    // gets through and the others find state_ false and sleep on.
    if (type_ == EventType::Synchronization)
        state_ = false;
    return STATUS_SUCCESS;
}

// ---------------------------------------------------------------------------------------
// Request packets

IrpPtr Irp::create(uint8_t major, uint8_t minor) {
    IrpPtr irp(new Irp());
    irp->MajorFunction = major;
    irp->MinorFunction = minor;
    return irp;
}

// Input and output share SystemBuffer, sized for the larger of the two. With 4 bytes in and 16 out
// it is 16 bytes: the input, then 12 zeros. A driver must read its input before writing output
// over it.
IrpPtr Irp::deviceControl(uint32_t code, std::span<const uint8_t> input, uint32_t outputLength) {
    IrpPtr irp = create(IRP_MJ_DEVICE_CONTROL);
    irp->IoControlCode = code;
    irp->InputBufferLength = static_cast<uint32_t>(input.size());
    irp->OutputBufferLength = outputLength;
    irp->SystemBuffer.assign(std::max<size_t>(input.size(), outputLength), 0);
    std::copy(input.begin(), input.end(), irp->SystemBuffer.begin());
    return irp;
}

// With 32 bytes of input, an output length of 8 and a reported Information of 20, the result is 8
// bytes, although the buffer itself holds 32.
std::vector<uint8_t> Irp::output() const {
    // Never more than the caller's output buffer, whatever length a driver reports.
    const size_t n = std::min<uint64_t>(
        {IoStatus.Information, OutputBufferLength, SystemBuffer.size()});
    return std::vector<uint8_t>(SystemBuffer.begin(), SystemBuffer.begin() + n);
}

bool Irp::completed() const {
    std::lock_guard<std::mutex> g(m_);
    return done_;
}

// Returns false when the timeout passes first; the request is then still outstanding and is not
// cancelled.
bool Irp::waitCompleted(std::optional<clock::Duration> timeout, clock::Clock& clk) {
    std::unique_lock<std::mutex> lk(m_);
    if (!timeout) {
        cv_.wait(lk, [&] { return done_; });
        return true;
    }
    return clk.waitUntil(cv_, lk, clk.now() + *timeout, [&] { return done_; });
}

// Holds one callback, so a second call replaces the first. Register it before the request is sent:
// completion takes the callback once, and one set later is not run.
void Irp::onCompleted(std::function<void(Irp&)> fn) {
    std::lock_guard<std::mutex> g(m_);
    issuerDone_ = std::move(fn);
}

// Routines run last pushed, first called, so the completion passes back up through the drivers in
// the reverse of the order they registered.
void Irp::pushCompletionRoutine(CompletionRoutine fn, DeviceObject* device) {
    std::lock_guard<std::mutex> g(m_);
    completions_.emplace_back(std::move(fn), device);
}

namespace {
KSpinLock& cancelLock() {
    static KSpinLock l(rank::kCancelLock);
    return l;
}
} // namespace

// Must be paired with the release on the same thread, except that IoCancelIrp hands the held lock
// to the cancel routine, which releases it.
void IoAcquireCancelSpinLock() { cancelLock().lock(); }
void IoReleaseCancelSpinLock() { cancelLock().unlock(); }

// Returns the routine that was set before. Whoever gets a non-null pointer back has taken it, so
// two racing callers cannot both obtain the same routine.
CancelRoutine IoSetCancelRoutine(Irp& irp, CancelRoutine routine) {
    // An atomic exchange, as a completer and a canceller may race for the routine.
    return std::atomic_ref<CancelRoutine>(irp.cancelRoutine_).exchange(routine);
}

// Returns true when a cancel routine was called. On false just the Cancel flag is set, and whoever
// holds the request has to notice it.
bool IoCancelIrp(Irp& irp) {
    // The cancel routine may complete the request and drop the last other reference, so one is
    // held until return.
    IrpPtr keep = irp.shared_from_this();
    IoAcquireCancelSpinLock();
    // Set under the cancel lock, before the routine is taken. CancelSafeQueue::insert tests the
    // flag and sets its routine under the same lock, so either insert sees the flag or this call
    // finds the routine.
    irp.Cancel.store(true);
    CancelRoutine routine = IoSetCancelRoutine(irp, nullptr);
    if (!routine) {
        IoReleaseCancelSpinLock();
        return false;
    }
    routine(irp.currentDevice_, irp); // releases the cancel lock
    return true;
}

// Pops and runs the completion routines, then marks the request done, runs the issuer's callback
// and wakes waiters. If a routine returns STATUS_MORE_PROCESSING_REQUIRED the walk stops with
// done_ still false; a later call resumes with the routines that are left.
bool IoCompleteRequest(Irp& irp) {
    IrpPtr keep = irp.shared_from_this();
    if (IoSetCancelRoutine(irp, nullptr))
        trace("request completed with its cancel routine still set");
    for (;;) {
        std::pair<CompletionRoutine, DeviceObject*> next;
        {
            std::lock_guard<std::mutex> g(irp.m_);
            if (irp.done_) {
                trace("request completed twice; the second completion is ignored");
                return false;
            }
            if (irp.completions_.empty())
                break;
            // Popped before it is called, and called without m_, so the routine may use the
            // request's own locking methods and is not run again when completion resumes.
            next = std::move(irp.completions_.back());
            irp.completions_.pop_back();
        }
        if (next.first(next.second, irp) == STATUS_MORE_PROCESSING_REQUIRED)
            return true; // the routine's owner goes on with the request
    }
    std::function<void(Irp&)> done;
    {
        std::lock_guard<std::mutex> g(irp.m_);
        // Set before the callback runs, so completed() is already true inside it. The callback is
        // moved out, which frees its captures once this call ends.
        irp.done_ = true;
        done = std::move(irp.issuerDone_);
    }
    if (done)
        done(irp);
    irp.cv_.notify_all();
    return true;
}

// STATUS_PENDING passes through without touching the request, which may already belong to someone
// else. Otherwise the status is stored before completion, because completion routines and the
// issuer read it from there.
NTSTATUS CompleteRequest(Irp& irp, NTSTATUS status, uint64_t information) {
    if (status != STATUS_PENDING) {
        irp.IoStatus.Status = status;
        irp.IoStatus.Information = information;
        IoCompleteRequest(irp);
    }
    return status;
}

// A major code beyond the table, or one without a routine, is completed here with
// STATUS_INVALID_DEVICE_REQUEST, so the caller need not complete it.
NTSTATUS IoCallDriver(DeviceObject& device, Irp& irp) {
    // Recorded because IoCancelIrp passes this device to the cancel routine.
    irp.currentDevice_ = &device;
    const DispatchRoutine* routine = nullptr;
    if (device.driver && irp.MajorFunction <= IRP_MJ_MAXIMUM_FUNCTION &&
        device.driver->MajorFunction[irp.MajorFunction])
        routine = &device.driver->MajorFunction[irp.MajorFunction];
    if (!routine)
        return CompleteRequest(irp, STATUS_INVALID_DEVICE_REQUEST, 0);
    return (*routine)(device, irp);
}

// Sends the request down and takes it back once the lower driver is finished. The completion
// routine halts the upward walk, so on return the caller owns the request again and must complete
// it.
NTSTATUS ForwardAndWait(DeviceObject& lower, Irp& irp) {
    KEvent done(EventType::Notification);
    irp.pushCompletionRoutine(
        [&done](DeviceObject*, Irp&) {
            done.set();
            return STATUS_MORE_PROCESSING_REQUIRED;
        },
        irp.currentDevice_);
    DeviceObject* upper = irp.currentDevice_;
    NTSTATUS status = IoCallDriver(lower, irp);
    // Any other status means the lower driver completed the request before returning, so there is
    // nothing to wait for.
    if (status == STATUS_PENDING)
        done.wait();
    // IoCallDriver pointed this at the lower device; a later cancel must be given the upper one.
    // The result is read from IoStatus because the returned status may have been just
    // STATUS_PENDING.
    irp.currentDevice_ = upper;
    return irp.IoStatus.Status;
}

// ---------------------------------------------------------------------------------------
// Cancel-safe queue

CancelSafeQueue::~CancelSafeQueue() { cancelAll(); }

// Returns STATUS_PENDING when queued, or STATUS_CANCELLED with the request already completed; in
// both cases the caller must leave it alone afterwards. Lock order throughout the queue is the
// cancel lock first, then lock_.
NTSTATUS CancelSafeQueue::insert(Irp& irp) {
    IoAcquireCancelSpinLock();
    if (irp.Cancel.load()) {
        IoReleaseCancelSpinLock();
        return CompleteRequest(irp, STATUS_CANCELLED, 0);
    }
    // Lets the static cancelRoutine find its queue, so it is set before the routine is. The driver
    // must not use this slot while the request is queued.
    irp.DriverContext[0] = this;
    IoMarkIrpPending(irp);
    IoSetCancelRoutine(irp, &CancelSafeQueue::cancelRoutine);
    {
        std::lock_guard<KSpinLock> g(lock_);
        queue_.push_back(irp.shared_from_this());
    }
    // From here another thread may remove and complete the request, so it is not touched again.
    IoReleaseCancelSpinLock();
    return STATUS_PENDING;
}

// Entered with the cancel lock held, from IoCancelIrp.
void CancelSafeQueue::cancelRoutine(DeviceObject*, Irp& irp) {
    auto* q = static_cast<CancelSafeQueue*>(irp.DriverContext[0]);
    IrpPtr found;
    {
        std::lock_guard<KSpinLock> g(q->lock_);
        auto it = std::find_if(q->queue_.begin(), q->queue_.end(),
                               [&](const IrpPtr& p) { return p.get() == &irp; });
        if (it != q->queue_.end()) {
            found = *it;
            q->queue_.erase(it);
        }
    }
    // Released before completing, since completion runs callbacks that may take the cancel lock
    // again, for instance by inserting another request.
    IoReleaseCancelSpinLock();
    if (found)
        CompleteRequest(irp, STATUS_CANCELLED, 0);
}

// Needs both the cancel lock and lock_. Clearing the routine under the cancel lock means a later
// IoCancelIrp sets the flag but no longer completes the request: that is now up to whoever removed
// it. Returns null when the queue is empty.
IrpPtr CancelSafeQueue::popFrontLocked() {
    if (queue_.empty())
        return nullptr;
    IrpPtr irp = std::move(queue_.front());
    queue_.pop_front();
    IoSetCancelRoutine(*irp, nullptr);
    irp->DriverContext[0] = nullptr;
    return irp;
}

// For callers already holding the cancel lock; removeNext() would try to take it a second time.
IrpPtr CancelSafeQueue::removeNextCancelLockHeld() {
    std::lock_guard<KSpinLock> g(lock_);
    return popFrontLocked();
}

IrpPtr CancelSafeQueue::removeNext() {
    IoAcquireCancelSpinLock();
    IrpPtr irp = removeNextCancelLockHeld();
    IoReleaseCancelSpinLock();
    return irp;
}

// True means the caller now owns the request and must complete it; false means it was already
// removed or cancelled. Erasing drops the queue's reference, so the caller needs one of its own.
bool CancelSafeQueue::remove(Irp& irp) {
    IoAcquireCancelSpinLock();
    bool found = false;
    {
        std::lock_guard<KSpinLock> g(lock_);
        auto it = std::find_if(queue_.begin(), queue_.end(),
                               [&](const IrpPtr& p) { return p.get() == &irp; });
        if (it != queue_.end()) {
            IoSetCancelRoutine(irp, nullptr);
            irp.DriverContext[0] = nullptr;
            queue_.erase(it);
            found = true;
        }
    }
    IoReleaseCancelSpinLock();
    return found;
}

// Takes one request at a time and completes it with no queue lock held. Requests inserted while
// this runs are cancelled too, as the loop ends when the queue is found empty. Returns how many
// were cancelled.
size_t CancelSafeQueue::cancelAll() {
    size_t n = 0;
    while (IrpPtr irp = removeNext()) {
        irp->Cancel.store(true);
        CompleteRequest(*irp, STATUS_CANCELLED, 0);
        ++n;
    }
    return n;
}

size_t CancelSafeQueue::size() const {
    std::lock_guard<KSpinLock> g(lock_);
    return queue_.size();
}

// ---------------------------------------------------------------------------------------
// Remove lock

NTSTATUS RemoveLock::acquire() {
    std::lock_guard<std::mutex> g(m_);
    // After releaseAndWait() has begun no new hold is given, so the count can only fall.
    if (removed_)
        return STATUS_DELETE_PENDING;
    ++count_;
    return STATUS_SUCCESS;
}

void RemoveLock::release() {
    std::lock_guard<std::mutex> g(m_);
    if (--count_ == 0)
        cv_.notify_all();
}

// The caller must itself hold the lock through acquire(). If one other holder remains, count_ is 1
// after the subtraction, and that holder's release() brings it to 0 and ends the wait; with no
// others the wait returns at once.
void RemoveLock::releaseAndWait() {
    std::unique_lock<std::mutex> lk(m_);
    removed_ = true;
    count_ -= 2; // the caller's hold and the device's own
    cv_.wait(lk, [&] { return count_ <= 0; });
}

// ---------------------------------------------------------------------------------------
// Devices

namespace {
// devices owns the objects; names holds plain pointers to those that have a name. Both change
// together under m, so a name cannot lead to a device already taken out of the table.
struct DeviceTable {
    std::mutex m;
    std::map<DeviceObject*, std::shared_ptr<DeviceObject>> devices;
    std::map<std::string, DeviceObject*, std::less<>> names;
};
DeviceTable& devices() {
    static DeviceTable t;
    return t;
}
} // namespace

// An empty name makes an unnamed device, of which there may be several; a name in use is refused.
// The driver is kept as a plain pointer, so it must outlive its devices.
NTSTATUS IoCreateDeviceRaw(DriverObject& driver, std::shared_ptr<void> extension,
                           std::string_view name, DeviceObject** device) {
    auto& t = devices();
    std::lock_guard<std::mutex> g(t.m);
    if (!name.empty() && t.names.count(name))
        return STATUS_OBJECT_NAME_COLLISION;
    auto d = std::make_shared<DeviceObject>();
    d->driver = &driver;
    d->name = std::string(name);
    d->Flags = DO_DEVICE_INITIALIZING;
    d->DeviceExtension = std::move(extension);
    if (!name.empty())
        t.names.emplace(std::string(name), d.get());
    *device = d.get();
    // std::move is just a cast here and d is moved from inside emplace, so d.get() still gives the
    // key.
    t.devices.emplace(d.get(), std::move(d));
    return STATUS_SUCCESS;
}

void IoDeleteDevice(DeviceObject& device) {
    IoDeleteTimer(device);
    // Declared outside the locked block so that, if this is the last reference, the device and its
    // extension are destroyed after the table's mutex is released.
    std::shared_ptr<DeviceObject> keep;
    {
        auto& t = devices();
        std::lock_guard<std::mutex> g(t.m);
        auto it = t.devices.find(&device);
        if (it == t.devices.end())
            return;
        keep = std::move(it->second);
        t.devices.erase(it);
        // The name is free for a new device at once, even while open handles keep this object
        // alive.
        if (!device.name.empty())
            t.names.erase(device.name);
    }
    // Open handles keep their reference; the object goes with the last of them.
}

// Returns null once the device has been deleted, even if handles still keep the object alive.
std::shared_ptr<DeviceObject> deviceRef(DeviceObject& device) {
    auto& t = devices();
    std::lock_guard<std::mutex> g(t.m);
    auto it = t.devices.find(&device);
    return it == t.devices.end() ? nullptr : it->second;
}

// The pointer carries no reference; pass it to deviceRef() to keep the device alive.
DeviceObject* findDevice(std::string_view name) {
    auto& t = devices();
    std::lock_guard<std::mutex> g(t.m);
    auto it = t.names.find(name);
    return it == t.names.end() ? nullptr : it->second;
}

DeviceObject* IoGetAttachedDevice(DeviceObject& device) {
    DeviceObject* d = &device;
    while (d->attachedDevice)
        d = d->attachedDevice;
    return d;
}

// Attaches above the top of the target's stack, not directly to the target. If A already sits on
// P, attaching B to P links B above A and returns A, the device to which B must forward requests.
DeviceObject* IoAttachDeviceToDeviceStack(DeviceObject& source, DeviceObject* target) {
    if (!target)
        return nullptr;
    DeviceObject* top = IoGetAttachedDevice(*target);
    top->attachedDevice = &source;
    source.lowerDevice = top;
    return top;
}

// Takes the lower device of the pair, the one IoAttachDeviceToDeviceStack returned, and clears the
// link on both sides. Does nothing if no device is attached.
void IoDetachDevice(DeviceObject& lower) {
    if (lower.attachedDevice) {
        lower.attachedDevice->lowerDevice = nullptr;
        lower.attachedDevice = nullptr;
    }
}

// ---------------------------------------------------------------------------------------
// Device interfaces

namespace {
struct InterfaceEntry {
    std::string guid;
    std::string instanceId;
    bool enabled = false;
};
struct InterfaceTable {
    std::mutex m;
    std::map<std::string, InterfaceEntry, std::less<>> links;
    InterfaceWatcher watcher;
};
InterfaceTable& interfaces() {
    static InterfaceTable t;
    return t;
}
} // namespace

void setInterfaceWatcher(InterfaceWatcher watcher) {
    std::lock_guard<std::mutex> g(interfaces().m);
    interfaces().watcher = std::move(watcher);
}

// The link is built from the instance id and class, so registering the same pair again finds the
// same entry and leaves its enabled state alone. A new entry starts disabled.
NTSTATUS IoRegisterDeviceInterface(DeviceObject& pdo, std::string_view classGuid,
                                   std::string* symbolicLink) {
    if (pdo.instanceId.empty())
        return STATUS_INVALID_DEVICE_REQUEST;
    std::string link = "\\??\\" + pdo.instanceId + "#" + std::string(classGuid);
    std::lock_guard<std::mutex> g(interfaces().m);
    auto& e = interfaces().links[link];
    e.guid = std::string(classGuid);
    e.instanceId = pdo.instanceId;
    if (symbolicLink)
        *symbolicLink = link;
    return STATUS_SUCCESS;
}

// Setting the state it already has succeeds without telling the watcher, so the watcher hears of
// real changes only. An unregistered link gives STATUS_OBJECT_NAME_NOT_FOUND.
NTSTATUS IoSetDeviceInterfaceState(std::string_view symbolicLink, bool enable) {
    InterfaceChange change;
    InterfaceWatcher watcher;
    {
        auto& t = interfaces();
        std::lock_guard<std::mutex> g(t.m);
        auto it = t.links.find(symbolicLink);
        if (it == t.links.end())
            return STATUS_OBJECT_NAME_NOT_FOUND;
        if (it->second.enabled == enable)
            return STATUS_SUCCESS;
        it->second.enabled = enable;
        change = {it->first, it->second.guid, it->second.instanceId, enable};
        watcher = t.watcher;
    }
    // Called after the table's mutex is released, so the watcher may call back into these
    // interface functions.
    if (watcher)
        watcher(change);
    return STATUS_SUCCESS;
}

// An unregistered link reads as disabled.
bool interfaceEnabled(std::string_view symbolicLink) {
    auto& t = interfaces();
    std::lock_guard<std::mutex> g(t.m);
    auto it = t.links.find(symbolicLink);
    return it != t.links.end() && it->second.enabled;
}

} // namespace tunedeck::kernel
