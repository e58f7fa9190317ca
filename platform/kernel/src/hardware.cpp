// Memory windows, interrupt sources and the interrupt thread.
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <map>

#include "platform/kernel.h"

namespace tunedeck::kernel {

// Finds the hardware behind a memory address or interrupt vector and gives access to it.
// Registration stores backend strings for a range or vector in one mutex-guarded table;
// MmMapIoSpace and IoConnectInterrupt look up an entry, copy it and open the backend its prefix
// selects. Mapping yields a bounds-checked byte window. Connecting wraps an interrupt source in a
// thread that waits, runs the service routine under a lock, re-enables the source and then drains
// the deferred routines queued on that thread. A range or vector must be registered before it is
// mapped or connected.
void setThreadDpcQueue(std::deque<KDpc*>* q); // timer.cpp

// ---------------------------------------------------------------------------------------
// Windows

MappedWindow::~MappedWindow() = default;

// fetch_add returns the count before the increment, so refusals 0 to 15 are traced and the
// seventeenth is only counted.
void MappedWindow::refuse(const char* what, uint32_t offset) {
    // Traced for the first few; counted always (a runaway loop must not flood the trace).
    if (refused_.fetch_add(1) < 16) {
        char text[96];
        std::snprintf(text, sizeof text, "refused %s at offset 0x%X outside the %u-byte window",
                      what, offset, size_);
        trace(text);
    }
}

uint8_t MappedWindow::read8(uint32_t offset) {
    if (offset >= size_) {
        refuse("read", offset);
        // All ones is what a bus read commonly gives when no device answers, so callers see an
        // out-of-range read as absent hardware.
        return 0xFF;
    }
    uint8_t v = base_[offset];
    // The hook runs after the access and only for accepted offsets; the byte is already held in v,
    // so the hook cannot change what this read returns.
    afterRead(offset);
    return v;
}

void MappedWindow::write8(uint32_t offset, uint8_t value) {
    if (offset >= size_) {
        refuse("write", offset);
        return;
    }
    base_[offset] = value;
    afterWrite(offset);
}

namespace {
// Folds errno values into the few statuses callers tell apart; whatever is not listed, such as
// EMFILE or ENOMEM, counts as a lack of resources.
NTSTATUS statusFromErrno(int e) {
    switch (e) {
    case ENOENT:
    case ENODEV:
    case ENXIO:
        return STATUS_NO_SUCH_DEVICE;
    case EACCES:
    case EPERM:
        return STATUS_ACCESS_DENIED;
    case EINVAL:
    case EOVERFLOW:
        return STATUS_INVALID_PARAMETER;
    default:
        return STATUS_INSUFFICIENT_RESOURCES;
    }
}

// Lets callers pass a null status pointer when they only care whether a result came back.
void setStatus(NTSTATUS* out, NTSTATUS s) {
    if (out)
        *out = s;
}

// Owns one mmap region. The mapping's own address and length are kept apart from the window's
// base, because the base may lie inside the mapping while munmap needs the address mmap returned
// and the full length.
class DeviceRegionWindow final : public MappedWindow {
public:
    DeviceRegionWindow(void* map, size_t mapLength, volatile uint8_t* base, uint32_t size)
        : MappedWindow(base, size), map_(map), mapLength_(mapLength) {}
    ~DeviceRegionWindow() override { ::munmap(map_, mapLength_); }

private:
    void* map_;
    size_t mapLength_;
};
} // namespace

// Maps `length` bytes of the device from fileOffset and exposes those from windowOffset to the
// end. With length 0x300 and windowOffset 0x100, the window is 0x200 bytes and its offset 0 is
// byte 0x100 of the mapping. fileOffset must be a multiple of the page size, as mmap demands;
// windowOffset need not be.
std::unique_ptr<MappedWindow> mapDeviceRegion(const std::filesystem::path& device,
                                              uint64_t fileOffset, uint64_t length,
                                              uint64_t windowOffset, NTSTATUS* status) {
    const uint64_t page = static_cast<uint64_t>(::sysconf(_SC_PAGESIZE));
    // windowOffset is compared with length before the subtraction, which therefore cannot wrap.
    // The last test keeps the window's size within the 32 bits MappedWindow holds.
    if (length == 0 || windowOffset >= length || fileOffset % page != 0 ||
        length - windowOffset > 0xFFFFFFFFull) {
        setStatus(status, STATUS_INVALID_PARAMETER);
        return nullptr;
    }
    int fd = ::open(device.c_str(), O_RDWR | O_SYNC | O_CLOEXEC);
    if (fd < 0) {
        setStatus(status, statusFromErrno(errno));
        return nullptr;
    }
    struct stat st {};
    // Only regular files are measured, since st_size says nothing useful about a character device.
    // If fstat itself fails, the decision is left to mmap.
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
        static_cast<uint64_t>(st.st_size) < fileOffset + length) {
        // A plain file shorter than the region would fault on access instead of failing here.
        ::close(fd);
        setStatus(status, STATUS_INVALID_PARAMETER);
        return nullptr;
    }
    void* map = ::mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_SHARED, fd,
                       static_cast<off_t>(fileOffset));
    // Saved before close, which may overwrite errno. The mapping outlives the descriptor, so
    // closing it here is correct on both paths.
    const int e = errno;
    ::close(fd);
    if (map == MAP_FAILED) {
        setStatus(status, statusFromErrno(e));
        return nullptr;
    }
    setStatus(status, STATUS_SUCCESS);
    auto* base = static_cast<volatile uint8_t*>(map) + windowOffset;
    return std::make_unique<DeviceRegionWindow>(map, length, base,
                                                static_cast<uint32_t>(length - windowOffset));
}

// The size is read from sysfsRoot/<device name>/maps/mapN/size, so /dev/uio0 with index 1 looks in
// uio0/maps/map1/size. The resulting window runs from windowOffset to the end of that map.
std::unique_ptr<MappedWindow> mapUio(const std::filesystem::path& device, unsigned mapIndex,
                                     uint64_t windowOffset, NTSTATUS* status,
                                     const std::filesystem::path& sysfsRoot) {
    // UIO selects map N by the mmap offset N pages; its size is published in sysfs.
    const auto sizeFile = sysfsRoot / device.filename() / "maps" /
                          ("map" + std::to_string(mapIndex)) / "size";
    std::ifstream in(sizeFile);
    std::string text;
    if (!(in >> text)) {
        setStatus(status, STATUS_NO_SUCH_DEVICE);
        return nullptr;
    }
    uint64_t size = 0;
    try {
        // Base 0 accepts the 0x-prefixed hex that sysfs publishes as well as decimal. Text that is
        // no number, or is too large, throws and becomes an invalid parameter.
        size = std::stoull(text, nullptr, 0);
    } catch (...) {
        setStatus(status, STATUS_INVALID_PARAMETER);
        return nullptr;
    }
    const uint64_t page = static_cast<uint64_t>(::sysconf(_SC_PAGESIZE));
    // With 4096-byte pages, map 2 is selected by file offset 8192. A published size of 0 is
    // refused by mapDeviceRegion.
    return mapDeviceRegion(device, mapIndex * page, size, windowOffset, status);
}

// ---------------------------------------------------------------------------------------
// Interrupt sources

namespace {
// Waits for `fd` or `stopFd`; 1 = fd readable, 0 = stop, -1 = error.
int waitFd(int fd, int stopFd) {
    pollfd fds[2] = {{fd, POLLIN, 0}, {stopFd, POLLIN, 0}};
    for (;;) {
        int n = ::poll(fds, 2, -1);
        // A signal may interrupt poll without either descriptor being ready, so the wait simply
        // starts again.
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return -1;
        // The stop descriptor is tested first, so a wake wins over an interrupt that is ready at
        // the same moment. Nothing here reads it, so it stays readable and later waits stop as
        // well.
        if (fds[1].revents)
            return 0;
        if (fds[0].revents & POLLIN)
            return 1;
        if (fds[0].revents & (POLLERR | POLLHUP | POLLNVAL))
            return -1;
    }
}
// Adds 1 to an eventfd's counter, which makes it readable; an eventfd write must carry exactly
// eight bytes.
void ringFd(int fd) {
    uint64_t one = 1;
    [[maybe_unused]] auto n = ::write(fd, &one, sizeof one);
}
} // namespace

std::unique_ptr<EventFdInterrupt> EventFdInterrupt::create() {
    int fd = ::eventfd(0, EFD_CLOEXEC);
    if (fd < 0)
        return nullptr;
    return adopt(fd);
}

// Takes ownership of fd even on failure: if fd is invalid or the stop eventfd cannot be made,
// whichever descriptor exists is closed and null is returned. Callers must not close fd
// afterwards.
std::unique_ptr<EventFdInterrupt> EventFdInterrupt::adopt(int fd) {
    int stop = ::eventfd(0, EFD_CLOEXEC);
    if (fd < 0 || stop < 0) {
        if (fd >= 0)
            ::close(fd);
        if (stop >= 0)
            ::close(stop);
        return nullptr;
    }
    return std::unique_ptr<EventFdInterrupt>(new EventFdInterrupt(fd, stop));
}

EventFdInterrupt::~EventFdInterrupt() {
    ::close(fd_);
    ::close(stopFd_);
}

void EventFdInterrupt::ring() { ringFd(fd_); }

// Returns true once per ring. Three rings before the first call give a read of 3; pending_ then
// goes 3, 2, 1, 0 over three calls, and only a fourth call polls again. Rings already counted are
// handed out before a stop is noticed.
bool EventFdInterrupt::wait() {
    // The eventfd gives the rings since the last read in one count; hand them out one by one.
    while (pending_ == 0) {
        int r = waitFd(fd_, stopFd_);
        if (r <= 0)
            return false;
        uint64_t n = 0;
        if (::read(fd_, &n, sizeof n) == sizeof n)
            pending_ += n;
    }
    --pending_;
    return true;
}

void EventFdInterrupt::wake() { ringFd(stopFd_); }

std::unique_ptr<UioInterrupt> UioInterrupt::open(const std::filesystem::path& device,
                                                 NTSTATUS* status) {
    // Opened for writing as well as reading because reenable writes to the same descriptor.
    int fd = ::open(device.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) {
        setStatus(status, statusFromErrno(errno));
        return nullptr;
    }
    auto src = adopt(fd);
    setStatus(status, src ? STATUS_SUCCESS : STATUS_INSUFFICIENT_RESOURCES);
    return src;
}

// Owns fd from the call on, as EventFdInterrupt::adopt does, and closes it on failure.
std::unique_ptr<UioInterrupt> UioInterrupt::adopt(int fd) {
    int stop = ::eventfd(0, EFD_CLOEXEC);
    if (fd < 0 || stop < 0) {
        if (fd >= 0)
            ::close(fd);
        if (stop >= 0)
            ::close(stop);
        return nullptr;
    }
    auto src = std::unique_ptr<UioInterrupt>(new UioInterrupt(fd, stop));
    src->reenable(); // the line starts masked until the first write of 1
    return src;
}

UioInterrupt::~UioInterrupt() {
    ::close(fd_);
    ::close(stopFd_);
}

bool UioInterrupt::wait() {
    for (;;) {
        int r = waitFd(fd_, stopFd_);
        if (r <= 0)
            return false;
        // The read consumes the event and yields the device's running interrupt total. The total
        // is not used, so several interrupts between two reads wake the thread once.
        uint32_t count = 0;
        ssize_t n = ::read(fd_, &count, sizeof count);
        if (n == sizeof count)
            return true;
        if (n < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        return false; // the device went away
    }
}

void UioInterrupt::wake() { ringFd(stopFd_); }

// Writing a 32-bit 1 asks the UIO driver to unmask the interrupt. The interrupt thread does this
// after each service routine call, since a driver may leave the line masked after it fires.
void UioInterrupt::reenable() {
    uint32_t one = 1;
    [[maybe_unused]] auto n = ::write(fd_, &one, sizeof one);
}

PollingInterrupt::PollingInterrupt(std::chrono::nanoseconds period) : period_(period) {}

bool PollingInterrupt::wait() {
    std::unique_lock<std::mutex> lk(m_);
    // Real time: polling stands in for a hardware line, not for a protocol deadline.
    cv_.wait_for(lk, period_, [&] { return woken_; });
    // A timeout counts as an interrupt and gives true. woken_ is not reset here, so after wake the
    // predicate holds at once and later calls return false without waiting.
    return !woken_;
}

void PollingInterrupt::wake() {
    {
        std::lock_guard<std::mutex> g(m_);
        // Set under the mutex so that a waiter cannot test the predicate, miss the change and then
        // sleep through the notification.
        woken_ = true;
    }
    cv_.notify_all();
}

// ---------------------------------------------------------------------------------------
// The interrupt thread

namespace {
// Identifies the connection whose run loop owns the current thread; null on other threads.
thread_local const InterruptConnection* tlsConnection = nullptr;
}

InterruptConnection::InterruptConnection(std::unique_ptr<InterruptSource> source,
                                         ServiceRoutine isr, std::string name)
    : source_(std::move(source)), isr_(std::move(isr)), name_(std::move(name)) {
    // Started in the body, after the members run() uses have been initialised. The service routine
    // can therefore be called before this constructor returns.
    thread_ = std::thread([this] { run(); });
}

InterruptConnection::~InterruptConnection() { disconnect(); }

void InterruptConnection::disconnect() {
    // The exchange lets only the first call proceed, so the destructor does nothing more after an
    // explicit disconnect. The flag must be set before the wake, or the thread would take the
    // ended wait for a failed source.
    if (stop_.exchange(true))
        return;
    source_->wake();
    if (thread_.joinable()) {
        // A thread cannot join itself, so a disconnect made from the interrupt thread detaches it
        // instead.
        if (thread_.get_id() == std::this_thread::get_id())
            thread_.detach();
        else
            thread_.join();
    }
}

bool InterruptConnection::onInterruptThread() const { return tlsConnection == this; }

void InterruptConnection::run() {
    tlsConnection = this;
    // Lives on this thread's stack; the pointer to it is withdrawn before run returns.
    std::deque<KDpc*> dpcs;
    setThreadDpcQueue(&dpcs);
    while (!stop_.load()) {
        if (!source_->wait()) {
            if (!stop_.load())
                // Sources give up only when woken or when their device is gone (a UIO
                // device removed under us): end the thread rather than spin.
                trace(std::string("interrupt source (") + source_->kind() + ") of " + name_ +
                      " failed; its interrupt thread ends");
            break;
        }
        // Stop may have been set while an interrupt was being delivered; the service routine is
        // not called for it.
        if (stop_.load())
            break;
        ++interrupts_;
        bool mine;
        {
            // Holds off other holders of isrLock_ for the length of the service routine, and is
            // released before the deferred routines run.
            std::lock_guard<std::mutex> g(isrLock_);
            mine = isr_();
        }
        if (mine)
            ++claimed_;
        // Done whether or not the routine claimed the interrupt, since an unclaimed one would
        // otherwise leave the line masked. Coming before the deferred routines, it lets a new
        // interrupt be noted while they run and be picked up by the next wait.
        source_->reenable();
        // The deferred routines the service routine queued, in order, after it returned.
        while (!dpcs.empty()) {
            KDpc* d = dpcs.front();
            // Removed before it runs, so a routine added to dpcs meanwhile goes behind the others
            // and is still taken by this loop.
            dpcs.pop_front();
            d->runIfQueued();
        }
    }
    setThreadDpcQueue(nullptr);
    tlsConnection = nullptr;
}

// ---------------------------------------------------------------------------------------
// The machine's card resources

namespace {
struct Range {
    uint64_t start;
    uint32_t length;
    CardHardware hw;
};
// Ranges are keyed by start address and vectors by number, one entry per key, so registering a key
// again replaces its entry. Access goes through m.
struct Resources {
    std::mutex m;
    std::map<uint64_t, Range> ranges;
    std::map<uint32_t, CardHardware> vectors;
};
Resources& resources() {
    static Resources r;
    return r;
}

// "kind:rest" -> kind, rest
std::pair<std::string, std::string> splitBackend(const std::string& s) {
    // Splits at the first colon only: "file:/dev/x:0x1000" gives "file" and "/dev/x:0x1000",
    // leaving the second part for pathAndNumber.
    auto colon = s.find(':');
    if (colon == std::string::npos)
        return {s, ""};
    return {s.substr(0, colon), s.substr(colon + 1)};
}
// "path[:n]" with n a number
std::pair<std::string, uint64_t> pathAndNumber(const std::string& s) {
    auto colon = s.rfind(':');
    if (colon != std::string::npos && colon + 1 < s.size()) {
        try {
            size_t used = 0;
            uint64_t n = std::stoull(s.substr(colon + 1), &used, 0);
            // The whole tail must be numeric. "/dev/x:0x1000" gives "/dev/x" and 4096, while for
            // "/dev/x:12ab" only two of four characters are used, so the full string stays the
            // path with number 0.
            if (used == s.size() - colon - 1)
                return {s.substr(0, colon), n};
        } catch (...) {
        }
    }
    return {s, 0};
}
} // namespace

void registerMemoryRange(uint64_t start, uint32_t length, CardHardware hw) {
    std::lock_guard<std::mutex> g(resources().m);
    resources().ranges[start] = Range{start, length, std::move(hw)};
}

void registerInterruptVector(uint32_t vector, CardHardware hw) {
    std::lock_guard<std::mutex> g(resources().m);
    resources().vectors[vector] = std::move(hw);
}

void unregisterCardHardware(uint64_t memoryStart, uint32_t vector) {
    std::lock_guard<std::mutex> g(resources().m);
    resources().ranges.erase(memoryStart);
    resources().vectors.erase(vector);
}

// Opens a window of the card range that contains [physical, physical + length). The table lock is
// held only for the lookup, so opening a backend does not block registration.
std::unique_ptr<MappedWindow> MmMapIoSpace(uint64_t physical, uint32_t length,
                                           NTSTATUS* status) {
    Range range{};
    bool found = false;
    {
        std::lock_guard<std::mutex> g(resources().m);
        // upper_bound finds the first range starting above the address, and one step back gives
        // the last one starting at or below it. With ranges at 0x1000 and 0x3000, address 0x2000
        // finds 0x3000 and steps back to 0x1000, whose length then decides.
        auto it = resources().ranges.upper_bound(physical);
        if (it != resources().ranges.begin()) {
            --it;
            const Range& r = it->second;
            if (physical >= r.start && physical + length <= r.start + r.length) {
                range = r;
                found = true;
            }
        }
    }
    if (!found || length == 0) {
        setStatus(status, STATUS_INVALID_PARAMETER);
        return nullptr;
    }
    const uint64_t rel = physical - range.start; // where in the range the window begins
    auto [kind, rest] = splitBackend(range.hw.window);
    if (kind == "shm") {
        // The segment holds the card's bytes from `windowOffset` on (a PCI card's window).
        if (rel != range.hw.windowOffset) {
            setStatus(status, STATUS_INVALID_PARAMETER);
            return nullptr;
        }
        NTSTATUS st = STATUS_SUCCESS;
        auto card = SharedCard::open(rest, &st);
        if (!card) {
            setStatus(status, st);
            return nullptr;
        }
        if (card->windowSize() < length) {
            setStatus(status, STATUS_INVALID_PARAMETER);
            return nullptr;
        }
        setStatus(status, STATUS_SUCCESS);
        return card->hostWindow();
    }
    if (kind == "uio") {
        auto [dev, map] = pathAndNumber(rest);
        return mapUio(dev, static_cast<unsigned>(map), rel, status);
    }
    if (kind == "file") {
        auto [path, offset] = pathAndNumber(rest);
        // The mapping starts at the range's first byte, so it must cover rel + length bytes for
        // the window to begin at rel and hold length bytes.
        return mapDeviceRegion(path, offset, rel + length, rel, status);
    }
    setStatus(status, STATUS_NO_SUCH_DEVICE);
    return nullptr;
}

// On failure *connection is left untouched. On success the thread starts during construction, so
// isr may run before *connection is set and must not depend on it.
NTSTATUS IoConnectInterrupt(std::unique_ptr<InterruptConnection>* connection,
                            InterruptConnection::ServiceRoutine isr, uint32_t vector,
                            std::string name) {
    CardHardware hw;
    {
        std::lock_guard<std::mutex> g(resources().m);
        auto it = resources().vectors.find(vector);
        if (it == resources().vectors.end())
            return STATUS_INVALID_PARAMETER;
        hw = it->second;
    }
    std::unique_ptr<InterruptSource> source;
    NTSTATUS st = STATUS_SUCCESS;
    auto [kind, rest] = splitBackend(hw.interrupt);
    if (kind == "doorbell") {
        // The doorbell belongs to the shared card, so the card's name comes from the window
        // string, which must be an shm one.
        auto [wkind, card] = splitBackend(hw.window);
        if (wkind != "shm")
            return STATUS_INVALID_PARAMETER;
        auto shared = SharedCard::open(card, &st);
        if (!shared)
            return st;
        source = shared->hostInterrupt();
    } else if (kind == "uio") {
        source = UioInterrupt::open(rest, &st);
        if (!source)
            return st;
    } else if (kind == "poll") {
        source = std::make_unique<PollingInterrupt>();
    } else {
        return STATUS_INVALID_PARAMETER;
    }
    *connection = std::make_unique<InterruptConnection>(std::move(source), std::move(isr),
                                                        std::move(name));
    return STATUS_SUCCESS;
}

} // namespace tunedeck::kernel
