// What the card driver's code expects of a kernel, for a driver that runs as a user-space
// process: status codes, locks and events, I/O request packets with dispatch, pending,
// completion and cancel, device and driver objects with their extensions, the remove lock,
// deferred routines, the one-second I/O timer and device interfaces. The hardware side
// (memory windows, interrupts), the event log, the service parameters and Plug and Play
// have their own headers, all included here.
#pragma once

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/clock.h"

namespace tunedeck::kernel {

// ---------------------------------------------------------------------------------------
// Status codes (the values the driver returns and programs see).
using NTSTATUS = uint32_t;
inline constexpr NTSTATUS STATUS_SUCCESS = 0x00000000;
inline constexpr NTSTATUS STATUS_TIMEOUT = 0x00000102;
inline constexpr NTSTATUS STATUS_PENDING = 0x00000103;
inline constexpr NTSTATUS STATUS_BUFFER_OVERFLOW = 0x80000005;
inline constexpr NTSTATUS STATUS_UNSUCCESSFUL = 0xC0000001;
inline constexpr NTSTATUS STATUS_NOT_IMPLEMENTED = 0xC0000002;
inline constexpr NTSTATUS STATUS_INVALID_PARAMETER = 0xC000000D;
inline constexpr NTSTATUS STATUS_NO_SUCH_DEVICE = 0xC000000E;
inline constexpr NTSTATUS STATUS_INVALID_DEVICE_REQUEST = 0xC0000010;
inline constexpr NTSTATUS STATUS_MORE_PROCESSING_REQUIRED = 0xC0000016;
inline constexpr NTSTATUS STATUS_ACCESS_DENIED = 0xC0000022;
inline constexpr NTSTATUS STATUS_BUFFER_TOO_SMALL = 0xC0000023;
inline constexpr NTSTATUS STATUS_OBJECT_NAME_NOT_FOUND = 0xC0000034;
inline constexpr NTSTATUS STATUS_OBJECT_NAME_COLLISION = 0xC0000035;
inline constexpr NTSTATUS STATUS_DELETE_PENDING = 0xC0000056;
inline constexpr NTSTATUS STATUS_INSUFFICIENT_RESOURCES = 0xC000009A;
inline constexpr NTSTATUS STATUS_CANCELLED = 0xC0000120;
inline constexpr NTSTATUS STATUS_INVALID_DEVICE_STATE = 0xC0000184;
inline constexpr NTSTATUS STATUS_DEVICE_NOT_CONNECTED = 0xC000009D;

constexpr bool NT_SUCCESS(NTSTATUS s) { return static_cast<int32_t>(s) >= 0; }

// ---------------------------------------------------------------------------------------
// Locks. Every lock may carry a rank; taking a ranked lock while the same thread holds one
// of equal or higher rank breaks the lock order and is reported (never a deadlock left to
// chance in a test run). Rank 0 is not checked.
namespace rank {
inline constexpr int kNone = 0;
inline constexpr int kCardMutex = 10;    // the card's Mutex
inline constexpr int kDeviceLock = 20;   // DeviceLock
inline constexpr int kReplyLock = 30;    // ReplyLock / OpenInstanceLock / RegisteredLock
inline constexpr int kCancelLock = 40;   // the system cancel lock
inline constexpr int kEventQueueLock = 50; // EventRequestLock / EventWaitLock
} // namespace rank

// Called with (rank being taken, highest rank held) when the order is broken. The default
// writes a trace line to stderr; tests install their own.
using LockOrderHook = std::function<void(int taking, int held)>;
void setLockOrderHook(LockOrderHook hook);
uint64_t lockOrderViolations();

class KSpinLock {
public:
    explicit KSpinLock(int lockRank = rank::kNone) : rank_(lockRank) {}
    KSpinLock(const KSpinLock&) = delete;
    KSpinLock& operator=(const KSpinLock&) = delete;
    void lock();
    void unlock();
    bool try_lock();
    int lockRank() const { return rank_; }

private:
    std::mutex m_;
    int rank_;
};

// A kernel mutex: the owning thread may take it again (each take released once).
class KMutex {
public:
    explicit KMutex(int lockRank = rank::kCardMutex) : rank_(lockRank) {}
    KMutex(const KMutex&) = delete;
    KMutex& operator=(const KMutex&) = delete;
    void lock();
    void unlock();
    bool try_lock();
    // True when the calling thread owns it.
    bool ownedByCurrentThread() const;

private:
    std::recursive_mutex m_;
    std::atomic<std::thread::id> owner_{};
    int depth_ = 0;
    int rank_;
};

// Notification events stay signalled until reset and release every waiter; synchronization
// events release one waiter and reset themselves.
enum class EventType { Notification, Synchronization };

class KEvent {
public:
    explicit KEvent(EventType type, bool signalled = false) : type_(type), state_(signalled) {}
    KEvent(const KEvent&) = delete;
    KEvent& operator=(const KEvent&) = delete;
    // Returns the previous state.
    bool set();
    bool reset();
    void clear() { reset(); }
    bool readState() const;
    // STATUS_SUCCESS when signalled, STATUS_TIMEOUT when `timeout` passed on `clk` first;
    // no timeout waits without limit.
    NTSTATUS wait(std::optional<clock::Duration> timeout = std::nullopt,
                  clock::Clock& clk = clock::current());

private:
    const EventType type_;
    mutable std::mutex m_;
    std::condition_variable cv_;
    bool state_;
    uint64_t pulses_ = 0; // set() while a waiter of a notification event sleeps
};

// ---------------------------------------------------------------------------------------
// Objects.
inline constexpr uint8_t IRP_MJ_CREATE = 0x00;
inline constexpr uint8_t IRP_MJ_CLOSE = 0x02;
inline constexpr uint8_t IRP_MJ_READ = 0x03;
inline constexpr uint8_t IRP_MJ_WRITE = 0x04;
inline constexpr uint8_t IRP_MJ_DEVICE_CONTROL = 0x0E;
inline constexpr uint8_t IRP_MJ_CLEANUP = 0x12;
inline constexpr uint8_t IRP_MJ_POWER = 0x16;
inline constexpr uint8_t IRP_MJ_SYSTEM_CONTROL = 0x17;
inline constexpr uint8_t IRP_MJ_PNP = 0x1B;
inline constexpr uint8_t IRP_MJ_MAXIMUM_FUNCTION = 0x1B;

inline constexpr uint8_t IRP_MN_START_DEVICE = 0x00;
inline constexpr uint8_t IRP_MN_QUERY_REMOVE_DEVICE = 0x01;
inline constexpr uint8_t IRP_MN_REMOVE_DEVICE = 0x02;
inline constexpr uint8_t IRP_MN_CANCEL_REMOVE_DEVICE = 0x03;
inline constexpr uint8_t IRP_MN_STOP_DEVICE = 0x04;
inline constexpr uint8_t IRP_MN_QUERY_STOP_DEVICE = 0x05;
inline constexpr uint8_t IRP_MN_CANCEL_STOP_DEVICE = 0x06;
inline constexpr uint8_t IRP_MN_SURPRISE_REMOVAL = 0x17;

inline constexpr uint8_t IRP_MN_SET_POWER = 0x02;
inline constexpr uint8_t IRP_MN_QUERY_POWER = 0x03;

enum class DevicePowerState : uint8_t { Unspecified = 0, D0 = 1, D1 = 2, D2 = 3, D3 = 4 };

// Resources of a started device, as the bus assigns them.
enum class ResourceType : uint8_t { Port = 1, Interrupt = 2, Memory = 3 };
inline constexpr uint16_t CM_RESOURCE_INTERRUPT_LATCHED = 1;
struct PartialResource {
    ResourceType type = ResourceType::Memory;
    uint16_t flags = 0;
    // Memory / Port
    uint64_t start = 0;
    uint32_t length = 0;
    // Interrupt
    uint32_t level = 0;
    uint32_t vector = 0;
    uint32_t affinity = 1;
};
using ResourceList = std::vector<PartialResource>;

struct DriverObject;
class DeviceObject;
class Irp;
using IrpPtr = std::shared_ptr<Irp>;

using DispatchRoutine = std::function<NTSTATUS(DeviceObject& device, Irp& irp)>;
// Entered with the system cancel lock held; must release it (IoReleaseCancelSpinLock).
using CancelRoutine = void (*)(DeviceObject* device, Irp& irp);
// Runs when a lower driver completes the request; STATUS_MORE_PROCESSING_REQUIRED stops the
// completion there (the routine's owner completes it again later).
using CompletionRoutine = std::function<NTSTATUS(DeviceObject* device, Irp& irp)>;

// The per-handle object: its context is the driver's record of the open handle.
struct FileObject {
    std::shared_ptr<void> FsContext;
    // The opening process and thread, as the issuer names them (pid, thread id).
    uint32_t processId = 0;
    uint64_t threadId = 0;
    uint32_t userId = 0;
    template <class T>
    T* context() const { return static_cast<T*>(FsContext.get()); }
};

struct IoStatusBlock {
    NTSTATUS Status = STATUS_SUCCESS;
    uint64_t Information = 0;
};

// One I/O request. Device controls are buffered: input and output share SystemBuffer
// (input copied in first; the first Information bytes go back as output).
class Irp : public std::enable_shared_from_this<Irp> {
public:
    static IrpPtr create(uint8_t major, uint8_t minor = 0);
    static IrpPtr deviceControl(uint32_t code, std::span<const uint8_t> input,
                                uint32_t outputLength);

    uint8_t MajorFunction = 0;
    uint8_t MinorFunction = 0;
    IoStatusBlock IoStatus;
    std::shared_ptr<FileObject> fileObject;
    // Device control
    uint32_t IoControlCode = 0;
    uint32_t InputBufferLength = 0;
    uint32_t OutputBufferLength = 0;
    std::vector<uint8_t> SystemBuffer;
    // A descriptor handed in with the request (a host file); the issuer keeps ownership.
    int hostFd = -1;
    // Plug and Play start: the assigned resources, raw and translated.
    ResourceList AllocatedResources;
    ResourceList AllocatedResourcesTranslated;
    // Power
    DevicePowerState powerState = DevicePowerState::Unspecified;
    // Free for the driver that owns the request now (queues keep their links here).
    std::array<void*, 4> DriverContext{};

    std::atomic<bool> Cancel{false};
    bool PendingReturned = false;

    // The output as the issuer receives it.
    std::vector<uint8_t> output() const;
    bool completed() const;
    // Waits until the request is completed; false on time-out.
    bool waitCompleted(std::optional<clock::Duration> timeout = std::nullopt,
                       clock::Clock& clk = clock::current());
    // Runs once when the request is finally completed (any thread). Set before the request
    // is sent; the I/O manager's handles use it.
    void onCompleted(std::function<void(Irp&)> fn);
    void pushCompletionRoutine(CompletionRoutine fn, DeviceObject* device);

private:
    Irp() = default;
    friend bool IoCompleteRequest(Irp&);
    friend CancelRoutine IoSetCancelRoutine(Irp&, CancelRoutine);
    friend bool IoCancelIrp(Irp&);
    friend NTSTATUS IoCallDriver(DeviceObject&, Irp&);
    friend NTSTATUS ForwardAndWait(DeviceObject&, Irp&);
    friend class IoManager;
    CancelRoutine cancelRoutine_ = nullptr; // guarded by the cancel lock
    DeviceObject* currentDevice_ = nullptr;
    std::vector<std::pair<CompletionRoutine, DeviceObject*>> completions_;
    mutable std::mutex m_;
    std::condition_variable cv_;
    bool done_ = false;
    std::function<void(Irp&)> issuerDone_;
};

struct DriverObject {
    std::string name; // "vlmc"
    std::array<DispatchRoutine, IRP_MJ_MAXIMUM_FUNCTION + 1> MajorFunction{};
    std::function<NTSTATUS(DriverObject&, DeviceObject& pdo)> AddDevice;
    std::function<void(DriverObject&)> DriverUnload;
    std::shared_ptr<void> DriverExtension;
    template <class T>
    T* extension() const { return static_cast<T*>(DriverExtension.get()); }
};

inline constexpr uint32_t DO_BUFFERED_IO = 0x0004;
inline constexpr uint32_t DO_DEVICE_INITIALIZING = 0x0080;
inline constexpr uint32_t DO_POWER_PAGABLE = 0x2000;

class DeviceObject {
public:
    DriverObject* driver = nullptr;
    std::string name;               // "\Device\Vlmc0", or "" for an unnamed device
    uint32_t Flags = 0;
    DeviceObject* attachedDevice = nullptr; // the device above this one
    DeviceObject* lowerDevice = nullptr;    // the device below (after attaching)
    std::shared_ptr<void> DeviceExtension;
    template <class T>
    T* extension() const { return static_cast<T*>(DeviceExtension.get()); }
    // Properties a bus reports for its devices (physical devices only).
    uint32_t legacyBusType = 0;
    uint32_t busNumber = 0;
    uint32_t address = 0; // PCI: device << 16 | function
    std::string instanceId;
};

// Creates a named (or unnamed, name "") device with a value-initialised T as its extension.
// A name already in use gives STATUS_OBJECT_NAME_COLLISION.
NTSTATUS IoCreateDeviceRaw(DriverObject& driver, std::shared_ptr<void> extension,
                           std::string_view name, DeviceObject** device);
template <class T>
NTSTATUS IoCreateDevice(DriverObject& driver, std::string_view name, DeviceObject** device) {
    return IoCreateDeviceRaw(driver, std::make_shared<T>(), name, device);
}
void IoDeleteDevice(DeviceObject& device);
// Attaches `source` on top of the stack that `target` belongs to; returns the device it
// was attached to (nullptr when `target` is null).
DeviceObject* IoAttachDeviceToDeviceStack(DeviceObject& source, DeviceObject* target);
void IoDetachDevice(DeviceObject& lower);
DeviceObject* IoGetAttachedDevice(DeviceObject& device); // top of the stack
DeviceObject* findDevice(std::string_view name);

// Sends the request to the device's dispatch routine for its major function; a device
// without one completes it with STATUS_INVALID_DEVICE_REQUEST.
NTSTATUS IoCallDriver(DeviceObject& device, Irp& irp);
// Completes the request: runs completion routines from the lowest driver up, then wakes
// the issuer. Exactly once per request: a second completion is refused (false) and traced.
bool IoCompleteRequest(Irp& irp);
// Completes with a status and length unless the status is STATUS_PENDING; returns it.
NTSTATUS CompleteRequest(Irp& irp, NTSTATUS status, uint64_t information = 0);
inline void IoMarkIrpPending(Irp& irp) { irp.PendingReturned = true; }

// The system cancel lock (rank kCancelLock).
void IoAcquireCancelSpinLock();
void IoReleaseCancelSpinLock();
// Sets the cancel routine and returns the one before; call with or without the cancel lock.
CancelRoutine IoSetCancelRoutine(Irp& irp, CancelRoutine routine);
// Marks the request cancelled and runs its cancel routine, if one is set (once); true when
// a routine ran.
bool IoCancelIrp(Irp& irp);

// Forwards the request down and waits for the lower driver to complete it; returns the
// final status and leaves the request to the caller to complete.
NTSTATUS ForwardAndWait(DeviceObject& lower, Irp& irp);

// ---------------------------------------------------------------------------------------
// A queue of parked requests that is safe against cancel: a request is either in the queue
// (and its cancel routine set) or handed to exactly one of remove / cancel.
class CancelSafeQueue {
public:
    explicit CancelSafeQueue(int lockRank = rank::kEventQueueLock) : lock_(lockRank) {}
    ~CancelSafeQueue();
    CancelSafeQueue(const CancelSafeQueue&) = delete;
    CancelSafeQueue& operator=(const CancelSafeQueue&) = delete;
    // Parks the request: STATUS_PENDING (marked pending), or STATUS_CANCELLED when the request
    // was already cancelled (it is then completed here with STATUS_CANCELLED, length 0).
    NTSTATUS insert(Irp& irp);
    // The oldest parked request, its cancel routine removed; the caller completes it.
    // The variant for callers that already hold the system cancel lock.
    IrpPtr removeNext();
    IrpPtr removeNextCancelLockHeld();
    // Removes one request (false when it was no longer queued).
    bool remove(Irp& irp);
    // Completes every parked request with STATUS_CANCELLED, length 0; returns the count.
    size_t cancelAll();
    size_t size() const;

private:
    static void cancelRoutine(DeviceObject*, Irp& irp);
    IrpPtr popFrontLocked();
    mutable KSpinLock lock_;
    std::deque<IrpPtr> queue_;
};

// ---------------------------------------------------------------------------------------
// The remove lock: requests in progress hold it; removal waits until they are done.
class RemoveLock {
public:
    // STATUS_SUCCESS, or STATUS_DELETE_PENDING once removal began.
    NTSTATUS acquire();
    void release();
    // Drops the caller's hold and waits until no request holds it.
    void releaseAndWait();

private:
    std::mutex m_;
    std::condition_variable cv_;
    int count_ = 1; // the device's own hold
    bool removed_ = false;
};

// ---------------------------------------------------------------------------------------
// Deferred procedure calls: queued by an interrupt service routine (or a timer) and run
// after it on the same interrupt thread.
class KDpc {
public:
    using Routine = std::function<void()>;
    KDpc() = default;
    explicit KDpc(Routine r) : routine_(std::move(r)) {}
    void initialize(Routine r) { routine_ = std::move(r); }
    // False when it was queued already and has not run yet.
    bool insertQueue();
    // Runs it when queued; true when it ran.
    bool runIfQueued();
    bool queued() const { return queued_.load(); }

private:
    Routine routine_;
    std::atomic<bool> queued_{false};
};

// ---------------------------------------------------------------------------------------
// The I/O timer: the routine runs once a period (a second by default) on a timer thread,
// from start until stop. The thread exists only while the timer is started.
class IoTimer {
public:
    explicit IoTimer(std::function<void()> routine,
                     std::chrono::nanoseconds period = std::chrono::seconds(1));
    ~IoTimer();
    IoTimer(const IoTimer&) = delete;
    IoTimer& operator=(const IoTimer&) = delete;
    // STATUS_SUCCESS, or STATUS_INSUFFICIENT_RESOURCES when no timer could be made.
    NTSTATUS start();
    // Waits for a running routine to finish (unless called from the routine itself).
    void stop();
    bool running() const { return running_.load(); }
    uint64_t ticks() const { return ticks_.load(); }

private:
    void run(int tfd, int stopFd);
    static void closeFds(std::pair<int, int>& fds);
    std::function<void()> routine_;
    std::chrono::nanoseconds period_;
    std::mutex m_;
    std::thread thread_;
    std::pair<int, int> fds_{-1, -1};      // timerfd, stop eventfd of the running thread
    std::pair<int, int> staleFds_{-1, -1}; // of a thread that stopped itself, not yet joined
    std::atomic<bool> running_{false};
    std::atomic<uint64_t> ticks_{0};
};

// The driver's spelling: one timer per device, made with IoInitializeTimer.
NTSTATUS IoInitializeTimer(DeviceObject& device, std::function<void()> routine);
void IoStartTimer(DeviceObject& device);
void IoStopTimer(DeviceObject& device);
IoTimer* deviceTimer(DeviceObject& device);
void IoDeleteTimer(DeviceObject& device); // with the device (IoDeleteDevice calls it)

// ---------------------------------------------------------------------------------------
// Device interfaces: an instance per physical device and class; enabling or disabling one
// tells the watcher (the driver process opens or closes the card's socket there).
struct InterfaceChange {
    std::string symbolicLink;
    std::string classGuid;
    std::string instanceId;
    bool enabled = false;
};
using InterfaceWatcher = std::function<void(const InterfaceChange&)>;
void setInterfaceWatcher(InterfaceWatcher watcher);
NTSTATUS IoRegisterDeviceInterface(DeviceObject& pdo, std::string_view classGuid,
                                   std::string* symbolicLink);
NTSTATUS IoSetDeviceInterfaceState(std::string_view symbolicLink, bool enable);
bool interfaceEnabled(std::string_view symbolicLink);

// Trace helper: "kernel: <text>" to stderr unless a sink is installed.
using TraceSink = std::function<void(const std::string&)>;
void setTraceSink(TraceSink sink);
void trace(const std::string& text);

} // namespace tunedeck::kernel

// The device manager needs the hardware types, so kernel_hw.h brings in kernel_pnp.h after
// its own declarations; that keeps every one of these headers usable on its own.
#include "platform/kernel_hw.h"
#include "platform/kernel_log.h"
