// The simulated card's window shared between the driver process and the card simulator.
#include <fcntl.h>
#include <linux/futex.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <ctime>

#include "platform/kernel.h"

namespace tunedeck::kernel {

// The segment: this head, then the window bytes at kBytesOffset. Counters are 32-bit words
// changed atomically by both processes; the two doorbell counters are also futex words.
struct SharedCard::Header {
    // Written last by create() and tested first by open(), so a segment whose head isn't finished
    // is refused.
    char magic[8];          // "TDCARD1"
    uint32_t layout;        // 1
    // open() takes the window's size from here, but only after checking that this many bytes after
    // the head fit in the mapped length.
    uint32_t windowSize;
    // Both doorbell counters only go up and may wrap. Readers compare them for inequality, never
    // for order.
    uint32_t hostRings;     // card -> host doorbell
    uint32_t cardRings;     // host -> card doorbell
    // Counted in addition to cardRings, so the card can tell what kind of access rang it.
    uint32_t writeRings;    // host -> card rings by a mailbox-register write
    uint32_t readRings;     // host -> card rings by an acknowledging read
    // Offsets whose access rings the card. Unused slots hold kNoOffset.
    uint32_t ringOnWrite[4];
    uint32_t ringOnRead[4];
    // 1 while the card needs no wake-up for an acknowledging read (nothing of it waits for
    // one): such a read still counts as a ring, but costs neither side a wake-up.
    uint32_t quietReads;
    uint32_t reserved[3];
};

namespace {
constexpr char kMagic[8] = "TDCARD1";
constexpr uint32_t kLayout = 1;
// The head takes 80 bytes today; both processes find the window at this fixed place, so fields can
// grow into the gap without moving it.
constexpr size_t kBytesOffset = 128;
// create() allows windows of at most 1 << 24 bytes, so no offset inside one can equal this.
constexpr uint32_t kNoOffset = 0xFFFFFFFF;
static_assert(sizeof(SharedCard::Header) <= kBytesOffset);

std::atomic_ref<uint32_t> word(uint32_t& w) { return std::atomic_ref<uint32_t>(w); }

// Wakes every waiter. The futex is not marked private, so sleepers in the other process, which
// maps the same page elsewhere, are reached too.
void futexWake(uint32_t* addr) {
    ::syscall(SYS_futex, addr, FUTEX_WAKE, INT_MAX, nullptr, nullptr, 0);
}
// The kernel sleeps only if the word still equals expected, so a ring just before the call isn't
// slept through. The result is ignored: change, timeout and signal look alike, and callers must
// read the counter again. A limit of 50 ms becomes 0 s and 50000000 ns.
void futexWait(uint32_t* addr, uint32_t expected, std::chrono::nanoseconds limit) {
    timespec ts{};
    ts.tv_sec = static_cast<time_t>(limit.count() / 1000000000);
    ts.tv_nsec = static_cast<long>(limit.count() % 1000000000);
    ::syscall(SYS_futex, addr, FUTEX_WAIT, expected, &ts, nullptr, 0);
}

void setStatus(NTSTATUS* out, NTSTATUS s) {
    if (out)
        *out = s;
}

// One side's doorbell as an interrupt source: every step of the counter after creation is
// one interrupt.
class SharedInterrupt final : public InterruptSource {
public:
    // Starting from the present count leaves out rings made before this source existed.
    SharedInterrupt(std::shared_ptr<SharedCard> card, uint32_t* counter)
        : card_(std::move(card)), counter_(counter), seen_(word(*counter).load()) {}
    // Consumes one ring per call, so a burst isn't merged: with seen_ at 4 and the counter at 7,
    // three calls return true at once and the fourth sleeps. The inequality also holds across a
    // wrap. The stop flag is tested first, so rings still pending after wake() are not delivered.
    bool wait() override {
        for (;;) {
            if (stop_.load())
                return false;
            const uint32_t now = word(*counter_).load();
            if (now != seen_) {
                ++seen_;
                return true;
            }
            // A bounded wait: a wake() that lands between the checks above and the sleep is
            // seen at the latest when it ends.
            futexWait(counter_, now, std::chrono::milliseconds(50));
        }
    }
    // The flag must be set before the wake, or the woken thread could find it clear and sleep
    // again. It is never cleared, so later wait() calls return false too. Other sleepers on this
    // counter also wake, find it unchanged and go on waiting.
    void wake() override {
        stop_.store(true);
        futexWake(counter_);
    }
    const char* kind() const override { return "doorbell"; }

private:
    // Keeps the mapping alive, since counter_ points into it.
    std::shared_ptr<SharedCard> card_;
    uint32_t* counter_;
    // Not atomic, because only wait() touches it after construction: one thread at a time may wait
    // on a source.
    uint32_t seen_;
    std::atomic<bool> stop_{false};
};
} // namespace

// A view of the window bytes that, on the host side, turns accesses at the listed offsets into
// card rings. The card's own accesses never ring.
class SharedWindowView final : public MappedWindow {
public:
    SharedWindowView(std::shared_ptr<SharedCard> card, bool host)
        : MappedWindow(card->bytes_, card->size_), card_(std::move(card)), host_(host) {
        // The lists are copied once, so a view doesn't notice if a later create() rewrites them.
        // card_ is used here because the parameter has been moved from.
        for (int i = 0; i < 4; ++i) {
            onWrite_[i] = word(card_->header_->ringOnWrite[i]).load();
            onRead_[i] = word(card_->header_->ringOnRead[i]).load();
        }
    }

private:
    void afterWrite(uint32_t offset) override {
        if (!host_)
            return;
        // Only an exact match of the offset rings, and the first match ends the search, so an
        // offset listed twice rings once.
        for (uint32_t o : onWrite_)
            if (o == offset) {
                // Counted before the doorbell, so a card woken by this ring already finds it in
                // writeRings.
                word(card_->header_->writeRings).fetch_add(1);
                card_->ringCard();
                return;
            }
    }
    void afterRead(uint32_t offset) override {
        if (!host_)
            return;
        for (uint32_t o : onRead_)
            if (o == offset) {
                SharedCard::Header& h = *card_->header_;
                word(h.readRings).fetch_add(1);
                word(h.cardRings).fetch_add(1);
                // After the count: a card that asks for wake-ups and then looks at the count
                // either sees this ring or is woken by it.
                if (word(h.quietReads).load() == 0)
                    futexWake(&h.cardRings);
                return;
            }
    }
    std::shared_ptr<SharedCard> card_;
    bool host_;
    uint32_t onWrite_[4];
    uint32_t onRead_[4];
};

// Accepts 1 to 48 letters, digits, '-' or '_'. The name becomes part of a shared memory name,
// where a further slash must not appear.
bool SharedCard::validName(std::string_view card) {
    if (card.empty() || card.size() > 48)
        return false;
    for (char c : card)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              c == '-' || c == '_'))
            return false;
    return true;
}

// The effective user id keeps users' cards apart: card "c0" of user 1000 gives
// "/tunedeck-card-c0-1000".
std::string SharedCard::segmentName(std::string_view card) {
    return "/tunedeck-card-" + std::string(card) + "-" + std::to_string(::geteuid());
}

namespace {
// Maps an open segment and checks it is ours and a card's.
std::shared_ptr<SharedCard> mapSegment(int fd, NTSTATUS* status, size_t& length) {
    // The result is empty in every case, so callers go by status and length. Success doesn't write
    // the status; they must preset it to STATUS_SUCCESS.
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        setStatus(status, STATUS_INSUFFICIENT_RESOURCES);
        return nullptr;
    }
    // Any permission for group or others is refused: 0600 passes, while 0640 leaves 040 after the
    // mask.
    if (st.st_uid != ::geteuid() || (st.st_mode & 077) != 0) {
        setStatus(status, STATUS_ACCESS_DENIED);
        return nullptr;
    }
    // Without room for the head, reading its fields could run past the end of the object.
    if (static_cast<size_t>(st.st_size) < kBytesOffset) {
        setStatus(status, STATUS_INVALID_PARAMETER);
        return nullptr;
    }
    length = static_cast<size_t>(st.st_size);
    return std::shared_ptr<SharedCard>(); // caller maps
}
} // namespace

// Makes the card's segment, or takes up an existing one of the same length. The window bytes and
// ring counters of an existing segment stay as they are; the ring lists and quietReads are set
// anew each time.
std::shared_ptr<SharedCard> SharedCard::create(std::string_view card, uint32_t windowSize,
                                               NTSTATUS* status,
                                               const std::vector<uint32_t>& ringOnWrite,
                                               const std::vector<uint32_t>& ringOnRead) {
    if (!validName(card) || windowSize == 0 || windowSize > (1u << 24) ||
        ringOnWrite.size() > 4 || ringOnRead.size() > 4) {
        setStatus(status, STATUS_INVALID_PARAMETER);
        return nullptr;
    }
    const std::string name = segmentName(card);
    const size_t length = kBytesOffset + windowSize;
    bool fresh = true;
    // O_EXCL tells a new segment from an existing one, and only a new one may be sized below.
    int fd = ::shm_open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0 && errno == EEXIST) {
        fresh = false;
        fd = ::shm_open(name.c_str(), O_RDWR | O_CLOEXEC, 0);
    }
    if (fd < 0) {
        setStatus(status, errno == EACCES ? STATUS_ACCESS_DENIED : STATUS_INSUFFICIENT_RESOURCES);
        return nullptr;
    }
    if (fresh) {
        ::fchmod(fd, 0600); // whatever the umask
        // The added bytes read as zero, which starts all counters at 0. On failure the name is
        // removed too, so no empty segment stays behind to be refused next time.
        if (::ftruncate(fd, static_cast<off_t>(length)) != 0) {
            ::close(fd);
            ::shm_unlink(name.c_str());
            setStatus(status, STATUS_INSUFFICIENT_RESOURCES);
            return nullptr;
        }
    } else {
        size_t existing = 0;
        NTSTATUS st = STATUS_SUCCESS;
        mapSegment(fd, &st, existing);
        // A different length is refused, not adjusted: shrinking would take pages away from a
        // process that still has them mapped.
        if (st != STATUS_SUCCESS || existing != length) {
            ::close(fd);
            setStatus(status, st != STATUS_SUCCESS ? st : STATUS_INVALID_PARAMETER);
            return nullptr;
        }
    }
    void* map = ::mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    ::close(fd);
    if (map == MAP_FAILED) {
        setStatus(status, STATUS_INSUFFICIENT_RESOURCES);
        return nullptr;
    }
    std::shared_ptr<SharedCard> c(new SharedCard());
    c->header_ = static_cast<Header*>(map);
    c->bytes_ = static_cast<volatile uint8_t*>(map) + kBytesOffset;
    c->size_ = windowSize;
    c->mapLength_ = length;
    Header& h = *c->header_;
    if (!fresh && (std::memcmp(h.magic, kMagic, 8) != 0 || h.layout != kLayout ||
                   h.windowSize != windowSize))
        fresh = true; // our own segment left half made by an earlier run: make it again
    for (size_t i = 0; i < 4; ++i) {
        word(h.ringOnWrite[i]).store(i < ringOnWrite.size() ? ringOnWrite[i] : kNoOffset);
        word(h.ringOnRead[i]).store(i < ringOnRead.size() ? ringOnRead[i] : kNoOffset);
    }
    // An earlier run may have left this at 1; a new card starts out being woken for every ring.
    word(h.quietReads).store(0);
    if (fresh) {
        h.layout = kLayout;
        h.windowSize = windowSize;
        std::atomic_thread_fence(std::memory_order_release);
        std::memcpy(h.magic, kMagic, 8); // last: a host never takes a half-made segment
    }
    setStatus(status, STATUS_SUCCESS);
    return c;
}

// Attaches to a segment that create() made and never makes one itself. The window size comes from
// the head, so the whole segment is mapped before its contents can be checked.
std::shared_ptr<SharedCard> SharedCard::open(std::string_view card, NTSTATUS* status) {
    if (!validName(card)) {
        setStatus(status, STATUS_INVALID_PARAMETER);
        return nullptr;
    }
    const std::string name = segmentName(card);
    int fd = ::shm_open(name.c_str(), O_RDWR | O_CLOEXEC, 0);
    if (fd < 0) {
        setStatus(status, errno == ENOENT   ? STATUS_NO_SUCH_DEVICE
                          : errno == EACCES ? STATUS_ACCESS_DENIED
                                            : STATUS_INSUFFICIENT_RESOURCES);
        return nullptr;
    }
    size_t length = 0;
    NTSTATUS st = STATUS_SUCCESS;
    mapSegment(fd, &st, length);
    if (st != STATUS_SUCCESS) {
        ::close(fd);
        setStatus(status, st);
        return nullptr;
    }
    void* map = ::mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    ::close(fd);
    if (map == MAP_FAILED) {
        setStatus(status, STATUS_INSUFFICIENT_RESOURCES);
        return nullptr;
    }
    std::shared_ptr<SharedCard> c(new SharedCard());
    c->header_ = static_cast<Header*>(map);
    c->mapLength_ = length;
    const Header& h = *c->header_;
    // The segment may be longer than the head says, never shorter: a length of 4224 allows a
    // window of up to 4096 bytes.
    if (std::memcmp(h.magic, kMagic, 8) != 0 || h.layout != kLayout ||
        kBytesOffset + static_cast<size_t>(h.windowSize) > length) {
        setStatus(status, STATUS_INVALID_PARAMETER);
        return nullptr; // the destructor unmaps
    }
    c->bytes_ = static_cast<volatile uint8_t*>(map) + kBytesOffset;
    c->size_ = h.windowSize;
    setStatus(status, STATUS_SUCCESS);
    return c;
}

// Removes only the name. Existing mappings go on working, but a later create() makes a separate
// segment that they don't share.
void SharedCard::unlink(std::string_view card) {
    if (validName(card))
        ::shm_unlink(segmentName(card).c_str());
}

// Head and window are one mapping, so views and interrupt sources hold a shared pointer to the
// card to delay this.
SharedCard::~SharedCard() {
    if (header_)
        ::munmap(header_, mapLength_);
}

std::unique_ptr<MappedWindow> SharedCard::hostWindow() {
    return std::make_unique<SharedWindowView>(shared_from_this(), true);
}
std::unique_ptr<MappedWindow> SharedCard::cardWindow() {
    return std::make_unique<SharedWindowView>(shared_from_this(), false);
}

// The count must change before the wake: a waiter about to sleep then finds the word changed and
// doesn't.
void SharedCard::ringHost() {
    word(header_->hostRings).fetch_add(1);
    futexWake(&header_->hostRings);
}
void SharedCard::ringCard() {
    word(header_->cardRings).fetch_add(1);
    futexWake(&header_->cardRings);
}
// Tells whether cardRings has moved from seen, a value the caller read earlier, but not by how
// much. A zero or negative limit only polls. False can come before the limit is over, after
// wakeCardWaiters() or a signal.
bool SharedCard::waitCardRing(uint32_t seen, std::chrono::nanoseconds limit) {
    if (word(header_->cardRings).load() != seen)
        return true;
    if (limit.count() > 0)
        futexWait(&header_->cardRings, seen, limit);
    return word(header_->cardRings).load() != seen;
}
// Leaves the count alone, so a waiter woken by this returns false unless a ring came as well.
void SharedCard::wakeCardWaiters() { futexWake(&header_->cardRings); }
// After turning quiet off, the card must look at the count before it sleeps; reads made while
// quiet were counted without a wake-up.
void SharedCard::setQuietReads(bool quiet) { word(header_->quietReads).store(quiet ? 1 : 0); }
uint32_t SharedCard::hostRings() const { return word(header_->hostRings).load(); }
uint32_t SharedCard::cardRings() const { return word(header_->cardRings).load(); }
uint32_t SharedCard::writeRings() const { return word(header_->writeRings).load(); }
uint32_t SharedCard::readRings() const { return word(header_->readRings).load(); }

std::unique_ptr<InterruptSource> SharedCard::hostInterrupt() {
    return std::make_unique<SharedInterrupt>(shared_from_this(), &header_->hostRings);
}
// Also delivers acknowledging reads. While reads are quiet, such a ring may be noticed only when
// the 50 ms sleep in wait() ends.
std::unique_ptr<InterruptSource> SharedCard::cardInterrupt() {
    return std::make_unique<SharedInterrupt>(shared_from_this(), &header_->cardRings);
}

} // namespace tunedeck::kernel
