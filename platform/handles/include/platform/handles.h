// Handles that are safe to hand across layers and threads.
//
// Two things live here:
//  - HandleTable<T>: validated 32-bit ids for objects owned by a table. An id carries its
//    slot index and the slot's generation, so an id kept after its object was destroyed (or
//    whose slot was reused since) is refused instead of dereferenced. Callers that must keep
//    a handle in 32 bits (list item data, tree keys, message parameters) keep the id.
//  - Movable memory blocks addressed by handle, with the allocate / lock / unlock / free
//    rules the message-passing code relies on: a block is allocated by one thread and freed
//    by whichever thread received it; a freed or unknown handle is refused, never touched.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <utility>
#include <vector>

namespace tunedeck::handles {

// ---------------------------------------------------------------------------------------
// Id layout (32 bits):  tag (4) | generation (10) | index (18)
//
// The tag is fixed per table, so an id of one table handed to another (a device handle
// passed where an iterator is expected) is refused. The generation runs 1..1023 and never
// 0, so no valid id is ever 0 and 0 stays free to mean "no handle".
// ---------------------------------------------------------------------------------------
inline constexpr unsigned kTagBits = 4;
inline constexpr unsigned kGenerationBits = 10;
inline constexpr unsigned kIndexBits = 18;
inline constexpr unsigned kMaxTag = (1u << kTagBits) - 1;                 // 15
inline constexpr unsigned kMaxGeneration = (1u << kGenerationBits) - 1;   // 1023
inline constexpr std::uint32_t kMaxEntries = 1u << kIndexBits;            // 262144

// Tag taken by the movable memory blocks below; other tables choose their own.
inline constexpr unsigned kGlobalMemoryTag = 1;

struct IdParts {
    unsigned tag;
    unsigned generation;
    std::uint32_t index;
};

constexpr std::uint32_t makeId(unsigned tag, unsigned generation, std::uint32_t index) {
    return (static_cast<std::uint32_t>(tag & kMaxTag) << (kGenerationBits + kIndexBits)) |
           (static_cast<std::uint32_t>(generation & kMaxGeneration) << kIndexBits) |
           (index & (kMaxEntries - 1));
}

constexpr IdParts splitId(std::uint32_t id) {
    return {id >> (kGenerationBits + kIndexBits), (id >> kIndexBits) & kMaxGeneration,
            id & (kMaxEntries - 1)};
}

constexpr unsigned tagOf(std::uint32_t id) { return splitId(id).tag; }

// A freed slot is reused only once this many slots wait in the free queue (or the table is
// at its capacity). Together with first-freed-first-reused order this makes one slot come
// back only after many other frees, so a stale id meets its own generation again very late.
inline constexpr std::size_t kReuseAfterFreeSlots = 64;

template <class T>
class HandleTable {
public:
    using Id = std::uint32_t;

    // `tag` 0..15 is stamped into every id; `capacity` (1..kMaxEntries) bounds live entries.
    explicit HandleTable(unsigned tag = 0, std::uint32_t capacity = kMaxEntries)
        : tag_(tag & kMaxTag),
          capacity_(capacity == 0 || capacity > kMaxEntries ? kMaxEntries : capacity) {}

    HandleTable(const HandleTable&) = delete;
    HandleTable& operator=(const HandleTable&) = delete;

    // Stores the object and returns its id; 0 for a null object or a full table.
    Id insert(std::shared_ptr<T> object) {
        if (!object) return 0;
        std::unique_lock lock(m_);
        std::uint32_t index;
        if (!free_.empty() && (free_.size() >= kReuseAfterFreeSlots || slots_.size() >= capacity_)) {
            index = free_.front();
            free_.pop_front();
        } else if (slots_.size() < capacity_) {
            index = static_cast<std::uint32_t>(slots_.size());
            slots_.emplace_back();
        } else {
            return 0;
        }
        Slot& s = slots_[index];
        s.object = std::move(object);
        ++live_;
        return makeId(tag_, s.generation, index);
    }

    // The object of a live id; nullptr for 0, a stale id, an erased one or another table's.
    std::shared_ptr<T> lookup(Id id) const {
        std::shared_lock lock(m_);
        const Slot* s = find(id);
        return s ? s->object : nullptr;
    }

    bool contains(Id id) const { return lookup(id) != nullptr; }

    // Removes the entry and hands the object back (nullptr when the id was not live). The id
    // is refused from now on; callers that still hold the object keep it alive.
    std::shared_ptr<T> erase(Id id) {
        std::shared_ptr<T> out;
        {
            std::unique_lock lock(m_);
            Slot* s = find(id);
            if (!s) return nullptr;
            out = std::move(s->object);
            s->object.reset();
            s->generation = s->generation >= kMaxGeneration ? 1 : s->generation + 1;
            free_.push_back(splitId(id).index);
            --live_;
        }
        return out;
    }

    // Every live entry, in index order, taken under the lock.
    std::vector<std::pair<Id, std::shared_ptr<T>>> snapshot() const {
        std::shared_lock lock(m_);
        std::vector<std::pair<Id, std::shared_ptr<T>>> out;
        out.reserve(live_);
        for (std::uint32_t i = 0; i < slots_.size(); ++i)
            if (slots_[i].object) out.emplace_back(makeId(tag_, slots_[i].generation, i), slots_[i].object);
        return out;
    }

    // Erases every entry; the objects are handed back so they are destroyed outside the lock.
    std::vector<std::shared_ptr<T>> clear() {
        std::vector<std::shared_ptr<T>> out;
        for (auto& [id, obj] : snapshot())
            if (auto o = erase(id)) out.push_back(std::move(o));
        return out;
    }

    std::size_t size() const {
        std::shared_lock lock(m_);
        return live_;
    }
    std::uint32_t capacity() const { return capacity_; }
    unsigned tag() const { return tag_; }
    // True when the id carries this table's tag (it may still be stale).
    bool hasOwnTag(Id id) const { return tagOf(id) == tag_; }

private:
    struct Slot {
        unsigned generation = 1;
        std::shared_ptr<T> object;
    };

    const Slot* find(Id id) const {
        if (id == 0) return nullptr;
        IdParts p = splitId(id);
        if (p.tag != tag_ || p.generation == 0 || p.index >= slots_.size()) return nullptr;
        const Slot& s = slots_[p.index];
        if (s.generation != p.generation || !s.object) return nullptr;
        return &s;
    }
    Slot* find(Id id) { return const_cast<Slot*>(std::as_const(*this).find(id)); }

    mutable std::shared_mutex m_;
    std::vector<Slot> slots_;
    std::deque<std::uint32_t> free_;
    std::size_t live_ = 0;
    unsigned tag_;
    std::uint32_t capacity_;
};

// ---------------------------------------------------------------------------------------
// Movable memory blocks.
//
// Every block is addressed by a 32-bit handle (tag kGlobalMemoryTag), whatever the flags:
// a pointer does not fit in 32 bits, so "fixed" blocks are handle-addressed too and must be
// locked to be read. All functions are thread-safe and any thread may free a block.
// ---------------------------------------------------------------------------------------
using HGLOBAL = std::uint32_t;

inline constexpr unsigned GMEM_FIXED = 0x0000;
inline constexpr unsigned GMEM_MOVEABLE = 0x0002;
inline constexpr unsigned GMEM_ZEROINIT = 0x0040;
inline constexpr unsigned GHND = GMEM_MOVEABLE | GMEM_ZEROINIT;
inline constexpr unsigned GPTR = GMEM_FIXED | GMEM_ZEROINIT;

// Largest block handed out; larger requests fail like an exhausted heap.
inline constexpr std::size_t kGlobalMaxBlock = 0x7FFFFFFF;

// A new block of `bytes` (1..kGlobalMaxBlock), zero-filled with GMEM_ZEROINIT; 0 on failure.
// Flags other than GMEM_ZEROINIT change nothing.
HGLOBAL globalAlloc(unsigned flags, std::size_t bytes);

// Adds one lock and returns the block's memory, valid until the matching unlock; nullptr
// for 0, an unknown or a freed handle.
void* globalLock(HGLOBAL h);

// Removes one lock. Returns true while the block is still locked afterwards; false when it
// is now unlocked, was not locked, or the handle is refused.
bool globalUnlock(HGLOBAL h);

// Frees the block: 0 on success, the handle itself when refused (0, unknown, already freed).
// The handle is dead at once. When the block is still locked, its memory stays valid for
// those lockers and goes with the last globalUnlock, which is the only call the dead handle
// still accepts.
HGLOBAL globalFree(HGLOBAL h);

// The size asked for at allocation; 0 for a refused handle.
std::size_t globalSize(HGLOBAL h);

// The lock count of a live block; nothing for a refused handle.
std::optional<unsigned> globalLockCount(HGLOBAL h);

// Blocks allocated and not yet released (a freed block that is still locked counts).
std::size_t globalLiveBlocks();

} // namespace tunedeck::handles
