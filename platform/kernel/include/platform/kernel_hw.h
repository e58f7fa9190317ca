// The card's hardware as the driver reaches it: a mapped memory window of single volatile
// byte accesses, and its interrupt, taken on one interrupt thread per card that runs the
// interrupt service routine and then the deferred routines it queued.
//
// Backends:
//  - the simulated card shared between processes (`SharedCard`): a POSIX shared-memory
//    segment "/tunedeck-card-<name>-<uid>" (mode 0600, owner checked) holding a small header
//    and the window bytes. Doorbells are counters in the header, waited on with a shared
//    futex: a card name is the only rendezvous, either side may start first or restart, and
//    every ring is seen exactly once (the waiter consumes the counter one step at a time).
//  - a device region mapped from a file such as /dev/uioN (UIO) or a VFIO region; a UIO
//    device also gives the interrupt (read blocks until one, write 1 re-enables).
//  - an eventfd doorbell, for a source whose descriptor arrives some other way.
//  - polling: the service routine is called every millisecond.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>
#include <string>
#include <string_view>
#include <thread>

#include "platform/kernel.h"

namespace tunedeck::kernel {

// ---------------------------------------------------------------------------------------
class MappedWindow {
public:
    virtual ~MappedWindow();
    MappedWindow(const MappedWindow&) = delete;
    MappedWindow& operator=(const MappedWindow&) = delete;

    uint32_t size() const { return size_; }
    // One volatile byte access. An offset outside the window is refused and traced: a read
    // gives 0xFF (nothing answers there), a write is dropped.
    uint8_t read8(uint32_t offset);
    void write8(uint32_t offset, uint8_t value);
    uint64_t refusedAccesses() const { return refused_.load(); }

protected:
    MappedWindow(volatile uint8_t* base, uint32_t size) : base_(base), size_(size) {}
    // Hooks of a backend whose registers have side effects the memory cannot carry.
    virtual void afterRead(uint32_t) {}
    virtual void afterWrite(uint32_t) {}
    volatile uint8_t* base_;
    uint32_t size_;

private:
    void refuse(const char* what, uint32_t offset);
    std::atomic<uint64_t> refused_{0};
};

inline uint8_t READ_REGISTER_UCHAR(MappedWindow& w, uint32_t offset) { return w.read8(offset); }
inline void WRITE_REGISTER_UCHAR(MappedWindow& w, uint32_t offset, uint8_t v) {
    w.write8(offset, v);
}

// Maps `length` bytes of a device file at `fileOffset` (page aligned), of which the window
// starts `windowOffset` bytes in (a PCI card's DPRAM lies inside a larger range).
// nullptr with *status set on failure: STATUS_NO_SUCH_DEVICE (no such file),
// STATUS_ACCESS_DENIED, STATUS_INVALID_PARAMETER (offsets or lengths that do not fit),
// STATUS_INSUFFICIENT_RESOURCES (the mapping failed).
std::unique_ptr<MappedWindow> mapDeviceRegion(const std::filesystem::path& device,
                                              uint64_t fileOffset, uint64_t length,
                                              uint64_t windowOffset, NTSTATUS* status);
// A UIO device's memory map `mapIndex` (its size from sysfs under `sysfsRoot`).
std::unique_ptr<MappedWindow> mapUio(const std::filesystem::path& device, unsigned mapIndex,
                                     uint64_t windowOffset, NTSTATUS* status,
                                     const std::filesystem::path& sysfsRoot = "/sys/class/uio");

// ---------------------------------------------------------------------------------------
class InterruptSource {
public:
    virtual ~InterruptSource() = default;
    // Blocks until an interrupt (true) or wake() (false).
    virtual bool wait() = 0;
    // Ends the current and the next wait (stops the interrupt thread).
    virtual void wake() = 0;
    // After the service routine: lets the next interrupt through (UIO re-enable).
    virtual void reenable() {}
    virtual const char* kind() const = 0;
};

// An eventfd doorbell: ring() (or a write of a u64 to fd() by another process holding it)
// raises one interrupt per ring.
class EventFdInterrupt final : public InterruptSource {
public:
    // A new eventfd, or an adopted one (owned from then on). nullptr on failure.
    static std::unique_ptr<EventFdInterrupt> create();
    static std::unique_ptr<EventFdInterrupt> adopt(int fd);
    ~EventFdInterrupt() override;
    int fd() const { return fd_; }
    void ring();
    bool wait() override;
    void wake() override;
    const char* kind() const override { return "doorbell"; }

private:
    EventFdInterrupt(int fd, int stopFd) : fd_(fd), stopFd_(stopFd) {}
    int fd_;
    int stopFd_;
    uint64_t pending_ = 0;
};

// A UIO device: read() of 4 bytes blocks until an interrupt; writing 1 re-enables it.
class UioInterrupt final : public InterruptSource {
public:
    // nullptr with *status on failure (STATUS_NO_SUCH_DEVICE, STATUS_ACCESS_DENIED, ...).
    static std::unique_ptr<UioInterrupt> open(const std::filesystem::path& device,
                                              NTSTATUS* status);
    // Takes an already open descriptor (owned from then on).
    static std::unique_ptr<UioInterrupt> adopt(int fd);
    ~UioInterrupt() override;
    bool wait() override;
    void wake() override;
    void reenable() override;
    const char* kind() const override { return "uio"; }

private:
    UioInterrupt(int fd, int stopFd) : fd_(fd), stopFd_(stopFd) {}
    int fd_;
    int stopFd_;
};

// No interrupt line: the service routine is called every `period` (1 ms).
class PollingInterrupt final : public InterruptSource {
public:
    explicit PollingInterrupt(std::chrono::nanoseconds period = std::chrono::milliseconds(1));
    bool wait() override;
    void wake() override;
    const char* kind() const override { return "polling"; }

private:
    std::chrono::nanoseconds period_;
    std::mutex m_;
    std::condition_variable cv_;
    bool woken_ = false;
};

// ---------------------------------------------------------------------------------------
// A connected interrupt: one thread that waits on the source, runs the service routine
// (under the interrupt lock, which synchronize() also takes) and then every deferred routine
// queued meanwhile, in queue order.
class InterruptConnection {
public:
    using ServiceRoutine = std::function<bool()>;
    InterruptConnection(std::unique_ptr<InterruptSource> source, ServiceRoutine isr,
                        std::string name = "card");
    ~InterruptConnection(); // disconnects
    InterruptConnection(const InterruptConnection&) = delete;
    InterruptConnection& operator=(const InterruptConnection&) = delete;
    void disconnect();
    // Runs `fn` holding the interrupt lock (the service routine never runs meanwhile).
    template <class F>
    auto synchronize(F&& fn) {
        std::lock_guard<std::mutex> g(isrLock_);
        return fn();
    }
    uint64_t interrupts() const { return interrupts_.load(); }
    uint64_t claimed() const { return claimed_.load(); }
    InterruptSource& source() { return *source_; }
    // True on this connection's interrupt thread.
    bool onInterruptThread() const;

private:
    void run();
    std::unique_ptr<InterruptSource> source_;
    ServiceRoutine isr_;
    std::string name_;
    std::mutex isrLock_;
    std::atomic<bool> stop_{false};
    std::atomic<uint64_t> interrupts_{0};
    std::atomic<uint64_t> claimed_{0};
    std::thread thread_;
};

// The device's deferred routine for its service routine (IoInitializeDpcRequest /
// IoRequestDpc). A request from an interrupt thread runs right after the service routine
// on that thread; from any other thread it runs at once on the caller's.
void IoInitializeDpcRequest(DeviceObject& device, std::function<void()> routine);
// False when the deferred routine is already queued and has not run yet.
bool IoRequestDpc(DeviceObject& device);
// Queues any deferred routine on the current interrupt thread (or runs it at once).
bool queueDpc(KDpc& dpc);

// ---------------------------------------------------------------------------------------
// The simulated card shared across processes.
class SharedCard : public std::enable_shared_from_this<SharedCard> {
public:
    // Letters, digits, '-' and '_', 1 to 48 characters: the name becomes part of a
    // shared-memory object name and must not be able to point anywhere else.
    static bool validName(std::string_view card);
    static std::string segmentName(std::string_view card); // "/tunedeck-card-<name>-<uid>"
    // Card side: makes the segment (or takes the one left by an earlier run, if it is ours
    // and of the same size; its bytes are kept). The card names its registers with side
    // effects (at most four of each): a host write to one of `ringOnWrite` (its mailbox
    // register) rings the card after the write; a host read of one of `ringOnRead` (the
    // register whose read acknowledges the card's interrupt) rings it after the read.
    static std::shared_ptr<SharedCard> create(std::string_view card, uint32_t windowSize,
                                              NTSTATUS* status,
                                              const std::vector<uint32_t>& ringOnWrite = {},
                                              const std::vector<uint32_t>& ringOnRead = {});
    // Host side: opens an existing segment. STATUS_NO_SUCH_DEVICE when none exists,
    // STATUS_ACCESS_DENIED when it is not the user's own, STATUS_INVALID_PARAMETER when it is
    // not a card segment.
    static std::shared_ptr<SharedCard> open(std::string_view card, NTSTATUS* status);
    static void unlink(std::string_view card);
    ~SharedCard();

    uint32_t windowSize() const { return size_; }
    // The host's window, with the card's register side effects.
    std::unique_ptr<MappedWindow> hostWindow();
    // The card's own view (no side effects).
    std::unique_ptr<MappedWindow> cardWindow();

    void ringHost();
    void ringCard();
    uint32_t hostRings() const;  // rings the card gave the host
    uint32_t cardRings() const;  // rings the host gave the card
    uint32_t writeRings() const; // of those, rings by a mailbox-register write
    uint32_t readRings() const;  // of those, rings by an acknowledging read
    // Interrupt sources: the host's (rung by the card) and the card's (rung by the host).
    // Each consumes the rings made after it was created.
    std::unique_ptr<InterruptSource> hostInterrupt();
    std::unique_ptr<InterruptSource> cardInterrupt();
    // The card's side waiting on its doorbell itself: blocks until cardRings() is no longer
    // `seen`, `limit` passed, or wakeCardWaiters(); true when a ring came. Rings are not
    // consumed one by one: the caller takes `seen` from cardRings() before it looks at the
    // window, so nothing rung after that look is missed.
    bool waitCardRing(uint32_t seen, std::chrono::nanoseconds limit);
    // Ends the current waitCardRing()s without a ring (a card stopping).
    void wakeCardWaiters();
    // Card side: whether an acknowledging read wakes the card's waiters (it always counts).
    // A card quiets them while nothing of it waits for one; they wake by default.
    void setQuietReads(bool quiet);

    struct Header; // the segment's fixed head (layout in the source)

private:
    SharedCard() = default;
    friend class SharedWindowView;
    Header* header_ = nullptr;
    volatile uint8_t* bytes_ = nullptr;
    uint32_t size_ = 0;
    size_t mapLength_ = 0;
};

// ---------------------------------------------------------------------------------------
// The machine's card resources: what a physical memory range and an interrupt vector are on
// this host. The device manager describes each card here before it starts the card, so the
// driver maps its window and connects its interrupt from its assigned resources as it would
// on a real bus.
struct CardHardware {
    // Window backend: "shm:<card>", "uio:<device>[:<map>]", "file:<path>[:<offset>]".
    std::string window;
    // Where the backend's bytes begin inside the memory range (a PCI card's DPRAM window
    // lies 0xDA000 bytes into its range); the driver maps from there.
    uint32_t windowOffset = 0;
    // Interrupt backend: "doorbell" (the shared card's), "uio:<device>", "poll".
    std::string interrupt;
    bool operator==(const CardHardware&) const = default;
};
void registerMemoryRange(uint64_t start, uint32_t length, CardHardware hw);
void registerInterruptVector(uint32_t vector, CardHardware hw);
void unregisterCardHardware(uint64_t memoryStart, uint32_t vector);

// Maps the physical range as the driver's window (MmMapIoSpace). The range must lie inside
// a registered one; nullptr with *status otherwise.
std::unique_ptr<MappedWindow> MmMapIoSpace(uint64_t physical, uint32_t length,
                                           NTSTATUS* status = nullptr);
// Connects the service routine to the interrupt of `vector` (IoConnectInterrupt).
NTSTATUS IoConnectInterrupt(std::unique_ptr<InterruptConnection>* connection,
                            InterruptConnection::ServiceRoutine isr, uint32_t vector,
                            std::string name = "card");

} // namespace tunedeck::kernel

#include "platform/kernel_pnp.h"
