/*
 * Creates or attaches a named shared-memory block with a header in front of its data, and builds
 * and checks the process stamps that mark slot owners. open() first tries to create the object
 * exclusively: the winner sizes it, sets up the mutex and header, and stores kReady last. A
 * process that finds the object already there maps only the header, waits for kReady, compares the
 * fields and then maps the whole block. lock() and unlock() use the mutex inside that header, so
 * they need a section that open() returned. The stamps combine a pid with the start time read from
 * /proc.
 */
#include "platform/shared_section.h"

#include "platform/clock.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <sstream>

namespace tunedeck::shm {

namespace {

constexpr uint32_t kMagic = 0x53534454; // "TDSS"
constexpr uint32_t kHeaderVersion = 1;
constexpr uint32_t kReady = 0x52454459; // "REDY"
// Mappings begin on a page boundary and 128 is a multiple of 64, so the data suits every type
// SharedSection accepts (alignment up to 64). Changing it moves the data for all processes that
// share a block.
constexpr size_t kHeaderSize = 128;     // data starts here, cache-line aligned
// 64 MiB, or 67108864 bytes; a block of exactly this size is still accepted.
constexpr size_t kMaxDataSize = size_t(64) << 20;
// How long an attaching process waits for the creator to finish the header.
constexpr auto kInitWait = std::chrono::seconds(3);

// Accepts a null pointer, so callers that do not want the text need no check of their own.
bool setError(std::string* error, const std::string& text) {
    if (error) *error = text;
    return false;
}

std::string sysText(int err) { return std::strerror(err); }

struct ProcStat {
    char state = 0;
    uint64_t startTime = 0;
};

// Reads state and start time of a process. False when /proc has no such process; `errnoOut`
// tells ENOENT (gone) from other failures.
bool readProcStat(pid_t pid, ProcStat& out, int& errnoOut) {
    std::string path = "/proc/" + std::to_string(pid) + "/stat";
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        errnoOut = errno;
        return false;
    }
    char buf[1024];
    ssize_t n = ::read(fd, buf, sizeof buf - 1);
    ::close(fd);
    // The process can end between open and read. That counts as ENOENT, so processAlive() takes it
    // as gone.
    if (n <= 0) {
        errnoOut = ENOENT;
        return false;
    }
    std::string_view text(buf, static_cast<size_t>(n));
    // The command name is in parentheses and may itself hold blanks and parentheses.
    auto close = text.rfind(')');
    if (close == std::string_view::npos) {
        errnoOut = EINVAL;
        return false;
    }
    // Cutting at the last parenthesis keeps the field count right: "42 (a) b) S 1 ..." leaves " S
    // 1 ...", so the first word read is field 3, the state.
    std::istringstream rest{std::string(text.substr(close + 1))};
    std::string field;
    // Fields after the name: 3 state ... 22 starttime.
    for (int i = 3; i <= 22 && (rest >> field); ++i) {
        if (i == 3) out.state = field.empty() ? 0 : field[0];
        if (i == 22) {
            out.startTime = std::strtoull(field.c_str(), nullptr, 10);
            return true;
        }
    }
    // Reached when the text ends before field 22.
    errnoOut = EINVAL;
    return false;
}

// Without '/' the name stays a single path component. At 200 characters the object name is at most
// 10 + 200 + 1 + 10 = 221 long with a ten-digit uid, below the usual limit of 255.
bool validName(std::string_view name) {
    if (name.empty() || name.size() > 200) return false;
    for (char c : name) {
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                  c == '.' || c == '_' || c == '-';
        if (!ok) return false;
    }
    return name != "." && name != "..";
}

} // namespace

// Processes built separately read this same memory, so field order and sizes are a contract
// between them; a change needs a new kHeaderVersion. The fields before the mutex take 32 bytes.
struct Section::Header {
    uint32_t magic;
    uint32_t state; // 0 while the creator initialises, kReady afterwards (atomic access)
    uint32_t version;
    uint32_t headerSize;
    uint64_t dataSize;
    uint32_t layoutTag;
    uint32_t reserved;
    pthread_mutex_t mutex;
};

uint64_t processStartTime(pid_t pid) {
    ProcStat st;
    int err = 0;
    // Any failure to read gives 0, also when the process exists but its /proc entry cannot be
    // read.
    return readProcStat(pid, st, err) ? st.startTime : 0;
}

SlotOwner currentProcess() {
    // Per thread, so a forked child never waits on a lock another thread of its parent held.
    thread_local SlotOwner cached;
    pid_t pid = ::getpid(); // changes in a forked child
    // A fresh cache holds pid 0, so the first call in a thread fills it. Later calls read /proc
    // again only after a fork changed the pid.
    if (cached.pid != pid) {
        cached.pid = pid;
        cached.startTime = processStartTime(pid);
    }
    return cached;
}

bool processAlive(const SlotOwner& owner) {
    // kill() gives zero and negative pids a meaning of their own, addressing groups of processes,
    // so they must not reach the call below.
    if (owner.pid <= 0) return false;
    ProcStat st;
    int err = 0;
    if (!readProcStat(owner.pid, st, err)) {
        // Only these two errors prove that the process is gone. Others, such as running out of
        // descriptors, say nothing about it, and a wrong "gone" would let a live owner's slot be
        // cleared.
        if (err == ENOENT || err == ESRCH) return false;
        // /proc hides the process from us: all we can tell is whether the pid exists.
        return ::kill(owner.pid, 0) == 0 || errno == EPERM;
    }
    // A zombie keeps its pid and /proc entry until its parent collects it, but it runs no more
    // code.
    if (st.state == 'Z' || st.state == 'X') return false;
    // If the stamp says 500 and the pid now belongs to a process started at 900, the owner is gone
    // and its pid was reused.
    return st.startTime == owner.startTime;
}

std::string Section::objectName(std::string_view name) {
    return "/tunedeck-" + std::string(name) + "-" + std::to_string(::geteuid());
}

bool Section::remove(std::string_view name) {
    if (!validName(name)) return false;
    // Processes that have the block mapped go on using it, while the next open() makes a new one
    // under the same name. The two groups then no longer share data.
    return ::shm_unlink(objectName(name).c_str()) == 0;
}

std::unique_ptr<Section> Section::open(const Options& o, std::string* error) {
    static_assert(sizeof(Header) <= kHeaderSize);
    if (!validName(o.name)) {
        setError(error, "shared section name \"" + o.name +
                            "\" is not allowed (letters, digits, '.', '_' and '-' only)");
        return nullptr;
    }
    // Also keeps the sum with the header size below from overflowing.
    if (o.dataSize > kMaxDataSize) {
        setError(error, "shared section " + o.name + ": data size too large");
        return nullptr;
    }
    const std::string obj = objectName(o.name);
    const size_t total = kHeaderSize + o.dataSize;
    // The constructor is private, so make_unique cannot be used. header_ stays null until the very
    // end, so the destructor unmaps nothing on the early returns.
    std::unique_ptr<Section> s(new Section);
    s->dataSize_ = o.dataSize;
    s->mapSize_ = total;

    // Another round is needed only when the object disappears between the failed create and the
    // open. Five rounds bound that race.
    for (int attempt = 0; attempt < 5; ++attempt) {
        // O_EXCL makes creation atomic, so of several processes starting together just one
        // initialises the block.
        int fd = ::shm_open(obj.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd >= 0) {
            // We make it. ftruncate gives zero-filled memory.
            void* p = MAP_FAILED;
            // p stays MAP_FAILED when sizing fails, so one branch below handles both failures.
            if (::ftruncate(fd, static_cast<off_t>(total)) == 0)
                p = ::mmap(nullptr, total, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
            // Saved here because close() may overwrite errno.
            int err = errno;
            ::close(fd);
            if (p == MAP_FAILED) {
                ::shm_unlink(obj.c_str());
                // The name was removed just above, so a half-made object does not stop the next
                // attempt.
                setError(error, "shared section " + obj + ": cannot create: " + sysText(err));
                return nullptr;
            }
            auto* h = static_cast<Header*>(p);
            pthread_mutexattr_t a;
            pthread_mutexattr_init(&a);
            pthread_mutexattr_setpshared(&a, PTHREAD_PROCESS_SHARED);
            pthread_mutexattr_setrobust(&a, PTHREAD_MUTEX_ROBUST);
            // A thread that locks twice gets an error instead of hanging.
            pthread_mutexattr_settype(&a, PTHREAD_MUTEX_ERRORCHECK);
            int rc = pthread_mutex_init(&h->mutex, &a);
            pthread_mutexattr_destroy(&a);
            if (rc != 0) {
                ::munmap(p, total);
                ::shm_unlink(obj.c_str());
                setError(error, "shared section " + obj + ": cannot create its lock: " + sysText(rc));
                return nullptr;
            }
            h->magic = kMagic;
            h->version = kHeaderVersion;
            h->headerSize = kHeaderSize;
            h->dataSize = o.dataSize;
            h->layoutTag = o.layoutTag;
            // Must stay the last write to the header: the release store pairs with the acquire
            // load of an attaching process, which then sees the mutex and all fields above
            // complete.
            std::atomic_ref<uint32_t>(h->state).store(kReady, std::memory_order_release);
            s->header_ = h;
            s->data_ = static_cast<char*>(p) + kHeaderSize;
            s->created_ = true;
            return s;
        }
        // EEXIST is the one failure that leads on to attaching.
        if (errno != EEXIST) {
            setError(error, "shared section " + obj + ": cannot create: " + sysText(errno));
            return nullptr;
        }

        fd = ::shm_open(obj.c_str(), O_RDWR | O_CLOEXEC, 0);
        if (fd < 0) {
            if (errno == ENOENT) continue; // removed meanwhile: try to make it again
            setError(error, "shared section " + obj + ": cannot open: " + sysText(errno));
            return nullptr;
        }
        // Closes the descriptor on every way out below. A mapping stays valid after its descriptor
        // is closed.
        struct FdCloser {
            int fd;
            ~FdCloser() { ::close(fd); }
        } closer{fd};

        struct stat st{};
        if (::fstat(fd, &st) != 0) {
            setError(error, "shared section " + obj + ": cannot open: " + sysText(errno));
            return nullptr;
        }
        // Someone else's object under our name is never used: it could be read or forged.
        if (st.st_uid != ::geteuid() || (st.st_mode & 077) != 0) {
            setError(error, "shared section " + obj +
                                " belongs to another user or is open to others; refused");
            return nullptr;
        }
        // The creator may not have sized or initialised it yet.
        clock::Deadline until(kInitWait);
        // The creator's object is empty until ftruncate. Touching a mapping beyond the object's
        // end raises SIGBUS, so the size is awaited before the header is mapped.
        while (static_cast<size_t>(st.st_size) < kHeaderSize && !until.expired()) {
            until.clock().sleepFor(std::chrono::milliseconds(1));
            ::fstat(fd, &st);
        }
        if (static_cast<size_t>(st.st_size) < kHeaderSize) {
            setError(error, "shared section " + obj +
                                " was never initialised (its creator may have died); remove it");
            return nullptr;
        }
        // Only the header for now, since the block may turn out to have another size than this
        // caller expects.
        void* hp = ::mmap(nullptr, kHeaderSize, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        if (hp == MAP_FAILED) {
            setError(error, "shared section " + obj + ": cannot map: " + sysText(errno));
            return nullptr;
        }
        auto* h = static_cast<Header*>(hp);
        std::atomic_ref<uint32_t> state(h->state);
        // Uses the same deadline as the size wait, so both together last about three seconds at
        // most.
        while (state.load(std::memory_order_acquire) != kReady && !until.expired())
            until.clock().sleepFor(std::chrono::milliseconds(1));
        std::string problem;
        // Readiness is tested first, because the other fields mean nothing before kReady is seen.
        if (state.load(std::memory_order_acquire) != kReady)
            problem = " was never initialised (its creator may have died); remove it";
        else if (h->magic != kMagic || h->version != kHeaderVersion || h->headerSize != kHeaderSize)
            problem = " is not a section of this program's kind or version";
        else if (h->dataSize != o.dataSize || h->layoutTag != o.layoutTag)
            problem = " holds " + std::to_string(h->dataSize) + " data bytes of layout " +
                      std::to_string(h->layoutTag) + ", this program expects " +
                      std::to_string(o.dataSize) + " bytes of layout " +
                      std::to_string(o.layoutTag);
        ::munmap(hp, kHeaderSize);
        // The size is fetched again and must match exactly: 100 data bytes need an object of 228.
        // This keeps the full mapping below within the object.
        if (problem.empty() && (::fstat(fd, &st) != 0 || static_cast<size_t>(st.st_size) != total))
            problem = " has a size that does not match its header";
        if (!problem.empty()) {
            setError(error, "shared section " + obj + problem);
            return nullptr;
        }
        void* p = ::mmap(nullptr, total, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        if (p == MAP_FAILED) {
            setError(error, "shared section " + obj + ": cannot map: " + sysText(errno));
            return nullptr;
        }
        // created_ stays false on this path, which tells the caller that the data was not made by
        // this call.
        s->header_ = static_cast<Header*>(p);
        s->data_ = static_cast<char*>(p) + kHeaderSize;
        return s;
    }
    setError(error, "shared section " + obj + ": cannot be created or opened");
    return nullptr;
}

Section::~Section() {
    // Only this process's mapping goes away; the object and its mutex stay for the others.
    if (header_) ::munmap(header_, mapSize_);
}

LockResult Section::lock() {
    int rc = pthread_mutex_lock(&header_->mutex);
    if (rc == 0) return LockResult::Acquired;
    // Unlocking without the consistent call would make a robust mutex permanently unusable for
    // everyone. OwnerDied is reported once, so this caller has to repair the data before it
    // unlocks.
    if (rc == EOWNERDEAD) {
        // We hold it now; mark it usable again and let the caller repair the data.
        pthread_mutex_consistent(&header_->mutex);
        return LockResult::OwnerDied;
    }
    // A second lock by the same thread ends here with EDEADLK. The caller does not hold the lock
    // through this call and must not unlock for it.
    return LockResult::Failed;
}

// Call it from the thread that locked, and only after lock() returned something other than Failed.
void Section::unlock() { pthread_mutex_unlock(&header_->mutex); }

} // namespace tunedeck::shm
