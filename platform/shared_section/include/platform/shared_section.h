// A fixed-layout data block shared by every process of the user that maps it by name.
//
// The block lives in POSIX shared memory under "/tunedeck-<name>-<uid>" (mode 0600), so two
// users never share or disturb one another's block. The first process creates it zero-filled
// and initialises its header; the others wait until the header says it is ready and refuse a
// block whose magic, version, size or layout tag differ from what they expect. A
// process-shared robust mutex guards the data: when its holder died, the next locker is told
// so and can repair the data. Slots that belong to processes carry their owner's pid and
// start time, so slots of processes that are gone can be found and cleared even after the
// pid has been reused.
//
// The block outlives the processes that use it (until remove()); stale slots are what
// cleanDeadSlots() is for.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>

namespace tunedeck::shm {

// Which process a slot belongs to. All zero = free slot. A pid alone is not enough: pids are
// reused, the start time (clock ticks since boot, from /proc/<pid>/stat) tells them apart.
struct SlotOwner {
    int32_t pid = 0;
    uint32_t reserved = 0;
    uint64_t startTime = 0;

    bool empty() const { return pid == 0; }
    bool operator==(const SlotOwner&) const = default;
};
static_assert(sizeof(SlotOwner) == 16);

// The calling process as a slot owner.
SlotOwner currentProcess();
// True while the process the stamp names is running (a zombie counts as gone).
bool processAlive(const SlotOwner& owner);
// The start time of a process, 0 when it does not exist.
uint64_t processStartTime(pid_t pid);

enum class LockResult {
    Acquired,
    OwnerDied, // acquired; the previous holder died holding it, the data may need repair
    Failed,    // not acquired (for instance the calling thread holds it already)
};

// The untyped block: header + `dataSize` bytes of data.
class Section {
public:
    struct Options {
        std::string name;       // letters, digits, '.', '_' and '-' only
        size_t dataSize = 0;    // bytes of data after the header
        uint32_t layoutTag = 0; // the users' own layout version; must match to attach
    };

    // Creates or attaches. Null with a text in `error` on failure (bad name, no memory, a
    // block of another size or layout under the name, a block owned by someone else, a
    // block whose creator never finished initialising it).
    static std::unique_ptr<Section> open(const Options& options, std::string* error = nullptr);
    // Removes the name (mapped blocks stay valid). False when there was none.
    static bool remove(std::string_view name);
    // The shared-memory object name for a block name ("/tunedeck-<name>-<uid>").
    static std::string objectName(std::string_view name);

    ~Section();
    Section(const Section&) = delete;
    Section& operator=(const Section&) = delete;

    void* data() const { return data_; }
    size_t dataSize() const { return dataSize_; }
    // True when this process created (and zero-filled) the block.
    bool created() const { return created_; }

    LockResult lock();
    void unlock();

    // Holds the lock for a scope. Test `acquired()` (or the bool) and `ownerDied()`.
    class Guard {
    public:
        explicit Guard(Section& s) : s_(&s), r_(s.lock()) {}
        ~Guard() {
            if (acquired()) s_->unlock();
        }
        Guard(const Guard&) = delete;
        Guard& operator=(const Guard&) = delete;
        bool acquired() const { return r_ != LockResult::Failed; }
        bool ownerDied() const { return r_ == LockResult::OwnerDied; }
        explicit operator bool() const { return acquired(); }

    private:
        Section* s_;
        LockResult r_;
    };

private:
    Section() = default;
    struct Header;
    Header* header_ = nullptr;
    void* data_ = nullptr;
    size_t mapSize_ = 0;
    size_t dataSize_ = 0;
    bool created_ = false;
};

// A typed view: the data is one T, zero-filled when the block is made.
template <class T>
class SharedSection {
    static_assert(std::is_trivially_copyable_v<T> && std::is_standard_layout_v<T>,
                  "a shared section holds plain data only");
    static_assert(alignof(T) <= 64);

public:
    static std::unique_ptr<SharedSection> open(std::string_view name, uint32_t layoutTag = 0,
                                               std::string* error = nullptr) {
        auto s = Section::open({std::string(name), sizeof(T), layoutTag}, error);
        if (!s) return nullptr;
        return std::unique_ptr<SharedSection>(new SharedSection(std::move(s)));
    }

    T& data() const { return *static_cast<T*>(section_->data()); }
    T* operator->() const { return &data(); }
    Section& section() const { return *section_; }
    bool created() const { return section_->created(); }
    LockResult lock() { return section_->lock(); }
    void unlock() { section_->unlock(); }

private:
    explicit SharedSection(std::unique_ptr<Section> s) : section_(std::move(s)) {}
    std::unique_ptr<Section> section_;
};

// Slot helpers over an array of slots that each have a `SlotOwner owner` member. Call them
// with the section locked.

// Clears (zero-fills) every slot whose owner process is gone; returns how many.
template <class Slot>
size_t cleanDeadSlots(std::span<Slot> slots) {
    size_t n = 0;
    for (auto& s : slots) {
        if (!s.owner.empty() && !processAlive(s.owner)) {
            std::memset(static_cast<void*>(&s), 0, sizeof s);
            ++n;
        }
    }
    return n;
}

// Takes the first free slot for the calling process; null when all are taken.
template <class Slot>
Slot* claimSlot(std::span<Slot> slots) {
    for (auto& s : slots) {
        if (s.owner.empty()) {
            std::memset(static_cast<void*>(&s), 0, sizeof s);
            s.owner = currentProcess();
            return &s;
        }
    }
    return nullptr;
}

// Clears every slot of the calling process; returns how many.
template <class Slot>
size_t releaseOwnSlots(std::span<Slot> slots) {
    const SlotOwner me = currentProcess();
    size_t n = 0;
    for (auto& s : slots) {
        if (s.owner == me) {
            std::memset(static_cast<void*>(&s), 0, sizeof s);
            ++n;
        }
    }
    return n;
}

} // namespace tunedeck::shm
