#include "platform/handles.h"

#include <new>

namespace tunedeck::handles {

namespace {

struct Block {
    std::unique_ptr<std::byte[]> data;
    std::size_t size = 0;
    unsigned locks = 0;
    bool freed = false; // freed while locked: only unlocks are accepted until the last one
};

// The table validates handles; `state` guards the lock counts and the freed mark. The
// table's own lock is always taken inside `state`, never the other way round.
struct Heap {
    std::mutex state;
    HandleTable<Block> table{kGlobalMemoryTag};
};

Heap& heap() {
    static Heap* h = new Heap; // never destroyed: blocks may be freed during process exit
    return *h;
}

} // namespace

HGLOBAL globalAlloc(unsigned flags, std::size_t bytes) {
    if (bytes == 0 || bytes > kGlobalMaxBlock) return 0;
    auto block = std::make_shared<Block>();
    try {
        block->data.reset((flags & GMEM_ZEROINIT) ? new std::byte[bytes]() : new std::byte[bytes]);
    } catch (const std::bad_alloc&) {
        return 0;
    }
    block->size = bytes;
    Heap& h = heap();
    std::lock_guard g(h.state);
    return h.table.insert(std::move(block));
}

void* globalLock(HGLOBAL handle) {
    Heap& h = heap();
    std::lock_guard g(h.state);
    auto b = h.table.lookup(handle);
    if (!b || b->freed) return nullptr;
    ++b->locks;
    return b->data.get();
}

bool globalUnlock(HGLOBAL handle) {
    Heap& h = heap();
    std::shared_ptr<Block> released; // destroyed after the lock is let go
    std::lock_guard g(h.state);
    auto b = h.table.lookup(handle);
    if (!b || b->locks == 0) return false;
    --b->locks;
    if (b->locks == 0 && b->freed) released = h.table.erase(handle);
    return b->locks > 0;
}

HGLOBAL globalFree(HGLOBAL handle) {
    Heap& h = heap();
    std::shared_ptr<Block> released;
    std::lock_guard g(h.state);
    auto b = h.table.lookup(handle);
    if (!b || b->freed) return handle;
    if (b->locks > 0)
        b->freed = true;
    else
        released = h.table.erase(handle);
    return 0;
}

std::size_t globalSize(HGLOBAL handle) {
    Heap& h = heap();
    std::lock_guard g(h.state);
    auto b = h.table.lookup(handle);
    return b && !b->freed ? b->size : 0;
}

std::optional<unsigned> globalLockCount(HGLOBAL handle) {
    Heap& h = heap();
    std::lock_guard g(h.state);
    auto b = h.table.lookup(handle);
    if (!b || b->freed) return std::nullopt;
    return b->locks;
}

std::size_t globalLiveBlocks() {
    Heap& h = heap();
    std::lock_guard g(h.state);
    return h.table.size();
}

} // namespace tunedeck::handles
