/*
 * Checks the 32-bit ids and the `HandleTable` that issues them. An id packs tag, generation and
 * slot index, and a lookup succeeds only when all three match a slot that holds an object. Erasing
 * raises the slot's generation, which is what makes old ids fail once the slot is used again.
 * Several tests use a table of capacity 1 to force immediate reuse, while the others let the free
 * queue delay it.
 */
#include "platform/handles.h"

#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <string>
#include <thread>

using namespace tunedeck::handles;

namespace {
struct Device {
    explicit Device(std::string n) : name(std::move(n)) {}
    std::string name;
};
auto dev(const char* n) { return std::make_shared<Device>(n); }
} // namespace

// Worked case: tag 3 shifted by 28 gives 0x30000000, generation 2 shifted by 18 gives 0x00080000,
// and index 5 fills the low bits, together 0x30080005. The first case is the smallest live id, and
// its generation of 1 keeps it from being 0.
TEST(HandleId, LayoutRoundTripsAndNeverZeroForLiveIds) {
    struct Case {
        unsigned tag, gen;
        std::uint32_t index;
        std::uint32_t id;
    } cases[] = {
        {0, 1, 0, 0x00040000u},
        {1, 1, 0, 0x10040000u},
        {15, 1023, kMaxEntries - 1, 0xFFFFFFFFu},
        {3, 2, 5, 0x30080005u},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        EXPECT_EQ(makeId(c.tag, c.gen, c.index), c.id);
        IdParts p = splitId(c.id);
        EXPECT_EQ(p.tag, c.tag);
        EXPECT_EQ(p.generation, c.gen);
        EXPECT_EQ(p.index, c.index);
    }
}

TEST(HandleTable, InsertLookupErase) {
    HandleTable<Device> t(2);
    auto a = t.insert(dev("A1"));
    auto b = t.insert(dev("A2"));
    ASSERT_NE(a, 0u);
    ASSERT_NE(b, 0u);
    EXPECT_NE(a, b);
    EXPECT_EQ(tagOf(a), 2u);
    EXPECT_EQ(t.size(), 2u);
    EXPECT_EQ(t.lookup(a)->name, "A1");
    EXPECT_EQ(t.lookup(b)->name, "A2");

    // `erase` passes the table's reference to the caller, so the name can still be read although
    // the id is already dead.
    auto gone = t.erase(a);
    ASSERT_TRUE(gone);
    EXPECT_EQ(gone->name, "A1");
    EXPECT_EQ(t.lookup(a), nullptr);
    EXPECT_EQ(t.erase(a), nullptr) << "a second erase of the same id is refused";
    EXPECT_EQ(t.lookup(b)->name, "A2");
    EXPECT_EQ(t.size(), 1u);
}

TEST(HandleTable, RefusesIdsThatWereNeverIssued) {
    HandleTable<Device> t(4);
    // The first insert gives generation 1 and index 0; the altered ids below each change one part
    // of it.
    auto a = t.insert(dev("A1"));
    IdParts p = splitId(a);
    const std::uint32_t refused[] = {
        0,                                         // the null handle
        makeId(5, p.generation, p.index),          // another table's tag
        makeId(4, p.generation + 1, p.index),      // a generation not yet issued
        makeId(4, 0, p.index),                     // generation 0 never exists
        makeId(4, p.generation, p.index + 1),      // an index never used
        makeId(4, p.generation, kMaxEntries - 1),  // far outside the table
        0xFFFFFFFFu,
    };
    for (auto id : refused) {
        SCOPED_TRACE(id);
        EXPECT_EQ(t.lookup(id), nullptr);
        // A refused erase must leave the live count alone, which the size check after the loop
        // confirms.
        EXPECT_EQ(t.erase(id), nullptr);
    }
    EXPECT_EQ(t.size(), 1u);
    EXPECT_TRUE(t.hasOwnTag(a));
    // Only the tag is compared, so this says nothing about whether an id is live.
    EXPECT_FALSE(t.hasOwnTag(makeId(5, 1, 0)));
}

TEST(HandleTable, StaleIdRefusedAfterSlotReuse) {
    // A table of one slot must reuse it at once: the old id must not reach the new object.
    HandleTable<Device> t(0, 1);
    auto a = t.insert(dev("old"));
    // The only slot is taken and the free queue is empty, so there is nothing to hand out.
    EXPECT_EQ(t.insert(dev("no room")), 0u) << "full table";
    t.erase(a);
    // At full capacity the wait for 64 free slots does not apply. The slot returns with generation
    // 2, so the id changes from 0x00040000 to 0x00080000.
    auto b = t.insert(dev("new"));
    ASSERT_NE(b, 0u);
    EXPECT_EQ(splitId(a).index, splitId(b).index);
    EXPECT_NE(a, b);
    EXPECT_EQ(t.lookup(a), nullptr);
    EXPECT_EQ(t.lookup(b)->name, "new");
    EXPECT_EQ(t.erase(a), nullptr);
    EXPECT_EQ(t.size(), 1u);
}

TEST(HandleTable, GenerationWrapsPast1023ToOneNeverZero) {
    HandleTable<Device> t(7, 1);
    std::set<std::uint32_t> seen;
    std::uint32_t first = 0, last = 0;
    for (unsigned i = 0; i < kMaxGeneration; ++i) {
        auto id = t.insert(dev("x"));
        ASSERT_NE(id, 0u);
        // Round `i` sees generation `i + 1`, so the last round, with `i` at 1022, reaches 1023.
        EXPECT_EQ(splitId(id).generation, i + 1);
        EXPECT_TRUE(seen.insert(id).second) << "each generation gives a distinct id";
        if (i == 0) first = id;
        if (last) {
            EXPECT_EQ(t.lookup(last), nullptr);
        }
        last = id;
        t.erase(id);
    }
    auto wrapped = t.insert(dev("again"));
    EXPECT_EQ(splitId(wrapped).generation, 1u);
    // After 1023 uses of one slot its ids repeat, so the very first id is live again. The id from
    // just before the wrap, with generation 1023, stays refused.
    EXPECT_EQ(wrapped, first);
    EXPECT_EQ(t.lookup(last), nullptr);
}

TEST(HandleTable, FreedSlotsWaitBeforeReuse) {
    // With room to grow, an erased id's slot is not handed out again right away.
    HandleTable<Device> t;
    auto a = t.insert(dev("a"));
    t.erase(a);
    // Each round leaves one more slot in the free queue; a's slot waits until the queue
    // holds kReuseAfterFreeSlots of them.
    for (std::size_t i = 0; i + 1 < kReuseAfterFreeSlots; ++i) {
        // The queue holds at most 63 slots at this point, one short of the limit, so the table
        // grows instead of reusing.
        auto id = t.insert(dev("n"));
        EXPECT_NE(splitId(id).index, splitId(a).index);
        t.erase(id);
    }
    // The queue is now long enough: the oldest freed slot (a's) comes back first.
    auto again = t.insert(dev("r"));
    EXPECT_EQ(splitId(again).index, splitId(a).index);
    // The index is the same but the generation is now 2.
    EXPECT_NE(again, a);
}

TEST(HandleTable, ObjectOutlivesEraseWhileHeld) {
    HandleTable<Device> t;
    auto id = t.insert(dev("held"));
    auto held = t.lookup(id);
    // The weak pointer watches the object without keeping it alive.
    std::weak_ptr<Device> w = held;
    // The pointer returned by `erase` is dropped at once, which leaves `held` as the sole owner.
    t.erase(id);
    EXPECT_FALSE(w.expired());
    EXPECT_EQ(held->name, "held");
    held.reset();
    EXPECT_TRUE(w.expired());
}

TEST(HandleTable, NullObjectAndSnapshotAndClear) {
    HandleTable<Device> t(3);
    // A slot without an object counts as free, so a null object could never be looked up and gets
    // no id.
    EXPECT_EQ(t.insert(nullptr), 0u);
    auto a = t.insert(dev("a"));
    auto b = t.insert(dev("b"));
    auto c = t.insert(dev("c"));
    t.erase(b);
    auto snap = t.snapshot();
    // The slot of `b` lies between the other two and is skipped; `a` and `c` follow in index
    // order.
    ASSERT_EQ(snap.size(), 2u);
    EXPECT_EQ(snap[0].first, a);
    EXPECT_EQ(snap[1].first, c);
    EXPECT_EQ(snap[1].second->name, "c");
    auto removed = t.clear();
    EXPECT_EQ(removed.size(), 2u);
    EXPECT_EQ(t.size(), 0u);
    EXPECT_EQ(t.lookup(a), nullptr);
    EXPECT_EQ(t.lookup(c), nullptr);
}

TEST(HandleTable, ConcurrentInsertLookupErase) {
    HandleTable<Device> t(9);
    constexpr int kThreads = 4, kRounds = 3000;
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int n = 0; n < kThreads; ++n) {
        // `n` is captured by value, since the loop variable changes while the threads run.
        threads.emplace_back([&, n] {
            std::string mine = "t" + std::to_string(n);
            std::vector<std::uint32_t> stale;
            for (int i = 0; i < kRounds; ++i) {
                auto id = t.insert(dev(mine.c_str()));
                auto o = t.lookup(id);
                // Another name here would mean that two threads were given the same id.
                if (!o || o->name != mine) ++wrong;
                if (i % 3 == 0) {
                    t.erase(id);
                    stale.push_back(id);
                }
                for (auto s : stale)
                    if (t.lookup(s)) ++wrong;
                // Keeping only the latest 16 stale ids bounds the work per round.
                if (stale.size() > 16) stale.erase(stale.begin());
            }
        });
    }
    for (auto& th : threads) th.join();
    EXPECT_EQ(wrong.load(), 0);
    // Each thread erases when `i` is a multiple of 3. That is 3000 / 3 rounded up, or 1000 times,
    // which leaves 2000 entries per thread and 8000 in all.
    EXPECT_EQ(t.size(), static_cast<std::size_t>(kThreads * (kRounds - (kRounds + 2) / 3)));
}
