/*
 * Exercises the movable memory blocks through their handles: allocation limits, nested locks,
 * refusal of dead handles, freeing while locked, and use from several threads. The blocks live in
 * one heap shared by the whole process, so tests that count live blocks compare with a value taken
 * at their start instead of expecting zero. The usual order is alloc, lock, use, unlock, free; the
 * tests that leave this order check what a handle still accepts afterwards.
 */
#include "platform/handles.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstring>
#include <deque>
#include <thread>

using namespace tunedeck::handles;

TEST(GlobalMemory, ZeroInitBlockOfAsyncMessageSize) {
    auto before = globalLiveBlocks();
    HGLOBAL h = globalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, 748);
    ASSERT_NE(h, 0u);
    EXPECT_EQ(tagOf(h), kGlobalMemoryTag);
    EXPECT_EQ(globalSize(h), 748u);
    EXPECT_EQ(globalLiveBlocks(), before + 1);
    auto* p = static_cast<unsigned char*>(globalLock(h));
    ASSERT_NE(p, nullptr);
    for (int i = 0; i < 748; ++i) ASSERT_EQ(p[i], 0) << "byte " << i;
    // False is the good result here: the only lock is gone and the block is now unlocked.
    EXPECT_FALSE(globalUnlock(h));
    EXPECT_EQ(globalFree(h), 0u);
    EXPECT_EQ(globalLiveBlocks(), before);
}

// Zero bytes and anything above `kGlobalMaxBlock` are turned down before memory is requested, so
// the oversized case costs nothing.
TEST(GlobalMemory, AllocationRefusals) {
    struct Case {
        unsigned flags;
        std::size_t bytes;
        bool ok;
    } cases[] = {
        {GHND, 0, false},
        {GHND, kGlobalMaxBlock + 1, false},
        {GHND, 1, true},
        {GMEM_FIXED, 16, true},  // still handle-addressed
        {GPTR, 16, true},
        {GMEM_MOVEABLE, 4096, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bytes);
        HGLOBAL h = globalAlloc(c.flags, c.bytes);
        EXPECT_EQ(h != 0, c.ok);
        if (h) {
            EXPECT_EQ(globalSize(h), c.bytes);
            EXPECT_EQ(globalFree(h), 0u);
        }
    }
}

TEST(GlobalMemory, LockCountsNestAndUnlockReportsStillLocked) {
    HGLOBAL h = globalAlloc(GHND, 32);
    void* p1 = globalLock(h);
    void* p2 = globalLock(h);
    void* p3 = globalLock(h);
    EXPECT_EQ(p1, p2);
    EXPECT_EQ(p2, p3);
    EXPECT_EQ(globalLockCount(h), 3u);
    // The result tells whether locks remain: the count goes 3 to 2 (true), 2 to 1 (true), 1 to 0
    // (false).
    EXPECT_TRUE(globalUnlock(h));
    EXPECT_TRUE(globalUnlock(h));
    EXPECT_FALSE(globalUnlock(h));
    EXPECT_EQ(globalLockCount(h), 0u);
    // The count is unsigned, so a decrement at 0 would wrap to a huge value; the unlock returns
    // before it gets there.
    EXPECT_FALSE(globalUnlock(h)) << "unlock of an unlocked block changes nothing";
    EXPECT_EQ(globalLockCount(h), 0u);
    EXPECT_EQ(globalFree(h), 0u);
}

TEST(GlobalMemory, FreedAndUnknownHandlesAreRefused) {
    HGLOBAL h = globalAlloc(GHND, 8);
    ASSERT_EQ(globalFree(h), 0u);
    // These fail for different reasons: the freed handle carries an outdated generation, the
    // foreign one has tag 2 instead of 1, and index 262142 lies beyond the slots in use.
    const HGLOBAL refused[] = {
        0,
        h,                                                    // freed
        makeId(kGlobalMemoryTag + 1, splitId(h).generation, splitId(h).index),  // foreign tag
        makeId(kGlobalMemoryTag, 1, kMaxEntries - 2),         // never issued
        0xDEADBEEFu,
    };
    for (auto r : refused) {
        SCOPED_TRACE(r);
        EXPECT_EQ(globalLock(r), nullptr);
        EXPECT_FALSE(globalUnlock(r));
        EXPECT_EQ(globalSize(r), 0u);
        EXPECT_EQ(globalLockCount(r), std::nullopt);
        EXPECT_EQ(globalFree(r), r) << "a refused free hands the handle back";
    }
}

TEST(GlobalMemory, FreeWhileLockedKeepsMemoryForTheLockerUntilItsUnlock) {
    auto before = globalLiveBlocks();
    HGLOBAL h = globalAlloc(GHND, 16);
    auto* p = static_cast<char*>(globalLock(h));
    // The text takes 11 bytes with its terminator and fits the 16-byte block.
    std::strcpy(p, "still here");
    EXPECT_EQ(globalFree(h), 0u);
    // The handle is dead for everything but the pending unlock...
    EXPECT_EQ(globalLock(h), nullptr);
    EXPECT_EQ(globalSize(h), 0u);
    // The first free only marked the block, since a lock was held. A second one sees the mark and
    // is refused.
    EXPECT_EQ(globalFree(h), h);
    // ...while the locker's pointer is still good (ASan would object otherwise).
    EXPECT_STREQ(p, "still here");
    // A marked block stays in the table until its last unlock, so it still counts as live.
    EXPECT_EQ(globalLiveBlocks(), before + 1);
    EXPECT_FALSE(globalUnlock(h));
    EXPECT_EQ(globalLiveBlocks(), before);
    EXPECT_FALSE(globalUnlock(h)) << "released for good";
}

TEST(GlobalMemory, BlockHandedToAnotherThreadIsFreedThere) {
    // The sender fills and hands over blocks; the receiver reads and frees them, as the
    // asynchronous messages travel.
    std::mutex m;
    std::condition_variable cv;
    std::deque<HGLOBAL> queue;
    constexpr int kMessages = 200;
    auto before = globalLiveBlocks();
    std::vector<HGLOBAL> sent;

    std::thread receiver([&] {
        for (int i = 0; i < kMessages; ++i) {
            std::unique_lock lk(m);
            // The predicate covers both spurious wake-ups and a notification sent before the
            // receiver began to wait.
            cv.wait(lk, [&] { return !queue.empty(); });
            HGLOBAL h = queue.front();
            queue.pop_front();
            // The queue is released before the block is read, so the sender can go on queuing
            // meanwhile.
            lk.unlock();
            auto* p = static_cast<const char*>(globalLock(h));
            ASSERT_NE(p, nullptr);
            EXPECT_EQ(std::string(p + 4), "message " + std::to_string(i));
            EXPECT_EQ(p[746], 'E');
            globalUnlock(h);
            EXPECT_EQ(globalFree(h), 0u);
        }
    });
    for (int i = 0; i < kMessages; ++i) {
        HGLOBAL h = globalAlloc(GHND, 748);
        auto* p = static_cast<char*>(globalLock(h));
        std::string text = "message " + std::to_string(i);
        // The terminator is copied as well. The longest text, "message 199", ends at byte 15, well
        // clear of the marker at byte 746.
        std::memcpy(p + 4, text.c_str(), text.size() + 1);
        p[746] = 'E';
        // The sender must be done with the block before queuing it, as the receiver may free it
        // straight afterwards.
        globalUnlock(h);
        sent.push_back(h);
        std::lock_guard g(m);
        queue.push_back(h);
        cv.notify_one();
    }
    receiver.join();
    EXPECT_EQ(globalLiveBlocks(), before);
    // Slots are reused during the 200 messages, but each reuse has a new generation, so the old
    // handles match nothing.
    for (auto h : sent) EXPECT_EQ(globalLock(h), nullptr) << "the sender's copy is stale";
}

TEST(GlobalMemory, ManyBlocksStayDistinct) {
    constexpr int kBlocks = 20000;
    std::vector<HGLOBAL> hs;
    hs.reserve(kBlocks);
    for (int i = 0; i < kBlocks; ++i) {
        HGLOBAL h = globalAlloc(GMEM_MOVEABLE, sizeof(int));
        ASSERT_NE(h, 0u);
        *static_cast<int*>(globalLock(h)) = i;
        globalUnlock(h);
        hs.push_back(h);
    }
    // Freeing every second block leaves dead and live neighbours side by side. The odd ones must
    // still hold their own number.
    for (int i = 0; i < kBlocks; i += 2) ASSERT_EQ(globalFree(hs[i]), 0u);
    for (int i = 0; i < kBlocks; ++i) {
        void* p = globalLock(hs[i]);
        if (i % 2 == 0) {
            ASSERT_EQ(p, nullptr) << i;
        } else {
            ASSERT_NE(p, nullptr) << i;
            EXPECT_EQ(*static_cast<int*>(p), i);
            globalUnlock(hs[i]);
            globalFree(hs[i]);
        }
    }
}

// Another thread may reuse a slot right after it is freed. The stale lock at the end of each round
// must still fail, because the generation has moved on.
TEST(GlobalMemory, ConcurrentAllocLockFreeFromManyThreads) {
    auto before = globalLiveBlocks();
    std::vector<std::thread> ts;
    std::atomic<int> bad{0};
    for (int n = 0; n < 4; ++n) {
        ts.emplace_back([&, n] {
            for (int i = 0; i < 2000; ++i) {
                HGLOBAL h = globalAlloc(GHND, 64);
                auto* p = static_cast<int*>(globalLock(h));
                // A block must read as zero even if its memory held another thread's number a
                // moment ago.
                if (!p || *p != 0) ++bad;
                else *p = n;
                // True would mean that someone else holds a lock on this thread's own block.
                if (globalUnlock(h)) ++bad;
                if (globalFree(h) != 0) ++bad;
                if (globalLock(h)) ++bad;
            }
        });
    }
    for (auto& t : ts) t.join();
    EXPECT_EQ(bad.load(), 0);
    EXPECT_EQ(globalLiveBlocks(), before);
}
