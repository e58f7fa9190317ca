/*
 * Exercises classes, handles, posting, sending, subclassing and the queue descriptor through the
 * public functions, with real threads as owners and senders. Most windows use a procedure that
 * records what it receives in a Log reached through the window's user data, and tests compare that
 * record with what was queued. Tests that run on the same thread share its queue, so each should
 * leave it empty: a leftover message would change later counts and waits.
 */
#include "platform/winmsg.h"

#include <gtest/gtest.h>
#include <poll.h>

#include <atomic>
#include <future>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

using namespace tunedeck::winmsg;
using namespace std::chrono_literals;

namespace {

// What a window saw, reached through the window's user data.
struct Log {
    // The procedure may run on a window thread while the test thread reads the list.
    std::mutex m;
    std::vector<MSG> seen;
    void add(HWND h, UINT msg, WPARAM w, LPARAM l) {
        std::lock_guard<std::mutex> g(m);
        seen.push_back(MSG{h, msg, w, l});
    }
    std::vector<UINT> messages() {
        std::lock_guard<std::mutex> g(m);
        std::vector<UINT> r;
        for (auto& s : seen) r.push_back(s.message);
        return r;
    }
};

Log* logOf(HWND h) { return reinterpret_cast<Log*>(GetWindowUserData(h)); }

LRESULT recordingProc(HWND h, UINT msg, WPARAM w, LPARAM l) {
    // With user data 0 there is no log and nothing is recorded, so windows can be created without
    // one. It still works during WM_DESTROY because the handle is valid until the procedure
    // returns.
    if (Log* log = logOf(h)) log->add(h, msg, w, l);
    // Answers sent queries with wParam + lParam, so a result can be checked.
    return static_cast<LRESULT>(w) + l;
}

// Registers a class for one test and removes it afterwards.
struct ScopedClass {
    std::string name;
    explicit ScopedClass(std::string n, WNDPROC p = recordingProc) : name(std::move(n)) {
        EXPECT_TRUE(RegisterClass(name, p));
    }
    // The result is ignored, so a test may unregister the class itself. A window still alive here
    // would leave the class registered, so destroy windows first.
    ~ScopedClass() { UnregisterClass(name); }
};

bool fdReadable(int fd, int timeoutMs = 0) {
    // A timeout of 0 only looks at the present state. Tests pass 1000 ms when another thread still
    // has to queue something.
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, timeoutMs) == 1 && (p.revents & POLLIN);
}

} // namespace

TEST(WinMsgClass, RegistrationRules) {
    ASSERT_TRUE(RegisterClass("TestRulesClass", recordingProc));
    // Names are compared without regard to case, so this is the same class.
    EXPECT_FALSE(RegisterClass("testrulesCLASS", recordingProc));
    EXPECT_EQ(GetLastError(), ERROR_CLASS_ALREADY_EXISTS);
    EXPECT_FALSE(RegisterClass("", recordingProc));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);

    EXPECT_EQ(CreateWindow("NoSuchClass", "x"), 0u);
    EXPECT_EQ(GetLastError(), ERROR_CANNOT_FIND_WND_CLASS);

    HWND h = CreateWindow("TESTRULESCLASS", "title");
    ASSERT_NE(h, 0u);
    // The spelling used at registration comes back, not the one passed to CreateWindow.
    EXPECT_EQ(GetClassName(h), "TestRulesClass");
    EXPECT_EQ(GetWindowText(h), "title");
    EXPECT_FALSE(UnregisterClass("TestRulesClass"));
    EXPECT_EQ(GetLastError(), ERROR_CLASS_HAS_WINDOWS);

    ASSERT_TRUE(DestroyWindow(h));
    EXPECT_TRUE(UnregisterClass("testrulesclass"));
    EXPECT_FALSE(UnregisterClass("TestRulesClass"));
    EXPECT_EQ(GetLastError(), ERROR_CLASS_DOES_NOT_EXIST);
    // The name is free again.
    EXPECT_TRUE(RegisterClass("TestRulesClass", recordingProc));
    EXPECT_TRUE(UnregisterClass("TestRulesClass"));
}

TEST(WinMsgHandle, DestroyedHandleIsRefusedEverywhere) {
    ScopedClass cls("StaleClass");
    Log log;
    HWND h = CreateWindow(cls.name, "w", reinterpret_cast<LPARAM>(&log));
    ASSERT_NE(h, 0u);
    EXPECT_GT(static_cast<int32_t>(h), 0); // fits a signed 32-bit field
    EXPECT_TRUE(IsWindow(h));
    EXPECT_EQ(GetWindowThreadId(h), GetCurrentThreadId());
    ASSERT_TRUE(DestroyWindow(h));
    EXPECT_EQ(log.messages(), std::vector<UINT>{WM_DESTROY});

    EXPECT_FALSE(IsWindow(h));
    EXPECT_FALSE(IsWindow(0));
    EXPECT_FALSE(PostMessage(h, WM_USER, 1, 2));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
    // The failed post left the same code behind. Clearing it shows that SendMessage sets it
    // itself, as its return value of 0 could also be a real result.
    SetLastError(0);
    EXPECT_EQ(SendMessage(h, WM_USER, 1, 2), 0);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
    EXPECT_EQ(SetWindowProc(h, recordingProc), nullptr);
    EXPECT_EQ(GetWindowThreadId(h), 0u);
    EXPECT_FALSE(DestroyWindow(h));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
}

// Counting only this test's slots, 601 are free after the batch is destroyed. Reuse goes on while
// more than 256 are free, so 345 of the next 600 windows get old slots and 255 get new ones. The
// slot of `old` was freed before the batch's, so it is taken before them.
TEST(WinMsgHandle, ReusedSlotGetsANewHandleAndTheOldOneStaysRefused) {
    ScopedClass cls("ReuseClass");
    HWND old = CreateWindow(cls.name, "old");
    ASSERT_TRUE(DestroyWindow(old));
    // Free enough slots that freed ones are handed out again.
    std::vector<HWND> batch;
    for (int i = 0; i < 600; ++i) batch.push_back(CreateWindow(cls.name, "b"));
    for (HWND h : batch) ASSERT_TRUE(DestroyWindow(h));
    std::vector<HWND> again;
    bool slotReused = false;
    for (int i = 0; i < 600; ++i) {
        HWND h = CreateWindow(cls.name, "c");
        ASSERT_NE(h, 0u);
        ASSERT_NE(h, old);
        // The low 16 bits name the slot. The same slot with a different handle means that the
        // generation has changed.
        if ((h & 0xFFFF) == (old & 0xFFFF)) slotReused = true;
        again.push_back(h);
    }
    EXPECT_TRUE(slotReused);
    EXPECT_FALSE(IsWindow(old));
    EXPECT_FALSE(PostMessage(old, WM_USER, 0, 0));
    for (HWND h : again) DestroyWindow(h);
}

TEST(WinMsgDestroy, OnlyTheOwnerThreadDestroysAndQueuedMessagesAreDropped) {
    ScopedClass cls("DestroyClass");
    Log logA, logB;
    HWND a = CreateWindow(cls.name, "a", reinterpret_cast<LPARAM>(&logA));
    HWND b = CreateWindow(cls.name, "b", reinterpret_cast<LPARAM>(&logB));

    uint32_t err = 0;
    bool destroyedElsewhere = true;
    // This thread has made no queue, so it owns nothing and is refused. The error must be read
    // inside the thread because the last error is kept per thread.
    std::thread([&] {
        destroyedElsewhere = DestroyWindow(a);
        err = GetLastError();
    }).join();
    EXPECT_FALSE(destroyedElsewhere);
    EXPECT_EQ(err, ERROR_ACCESS_DENIED);

    ASSERT_TRUE(PostMessage(a, WM_USER + 1, 0, 0));
    ASSERT_TRUE(PostMessage(b, WM_USER + 2, 0, 0));
    ASSERT_TRUE(PostMessage(a, WM_USER + 3, 0, 0));
    ASSERT_TRUE(DestroyWindow(a));
    // Destroying `a` removed its two messages, on either side of the one for `b`, so one of three
    // is left.
    EXPECT_EQ(ProcessPendingMessages(), 1u);
    EXPECT_EQ(logA.messages(), std::vector<UINT>{WM_DESTROY});
    EXPECT_EQ(logB.messages(), std::vector<UINT>{WM_USER + 2});
    EXPECT_FALSE(HasPendingMessages());
    DestroyWindow(b);
}

TEST(WinMsgDestroy, DefaultProcessingOfCloseDestroys) {
    ScopedClass cls("CloseClass", DefWindowProc);
    HWND h = CreateWindow(cls.name, "c");
    ASSERT_TRUE(PostMessage(h, WM_CLOSE, 0, 0));
    // Dispatching WM_CLOSE reaches DefWindowProc, which destroys the window from inside its own
    // procedure.
    ProcessPendingMessages();
    EXPECT_FALSE(IsWindow(h));
}

TEST(WinMsgPost, ManySendersKeepTheirOrder) {
    ScopedClass cls("OrderClass");
    Log log;
    HWND h = CreateWindow(cls.name, "order", reinterpret_cast<LPARAM>(&log));
    constexpr int kSenders = 4, kEach = 2000;
    std::vector<std::thread> senders;
    std::atomic<int> failures{0};
    for (int s = 0; s < kSenders; ++s)
        senders.emplace_back([&, s] {
            for (int i = 0; i < kEach; ++i)
                if (!PostMessage(h, WM_USER, static_cast<WPARAM>(s), i)) failures++;
        });
    size_t received = 0;
    MSG m;
    // Counts up to exactly 8000, since one more GetMessage would block on an empty queue.
    while (received < kSenders * kEach && GetMessage(m)) {
        DispatchMessage(m);
        ++received;
    }
    for (auto& t : senders) t.join();
    EXPECT_EQ(failures.load(), 0);
    std::map<WPARAM, LPARAM> next;
    // Read without the mutex: the window belongs to this thread, so nothing else adds to the log.
    for (auto& msg : log.seen) {
        EXPECT_EQ(msg.hwnd, h);
        // Each sender numbers its posts from 0 in lParam, and a new map entry also starts at 0.
        // Only the order within one sender is checked; the senders may interleave freely.
        EXPECT_EQ(msg.lParam, next[msg.wParam]) << "sender " << msg.wParam;
        next[msg.wParam] = msg.lParam + 1;
    }
    for (int s = 0; s < kSenders; ++s) EXPECT_EQ(next[static_cast<WPARAM>(s)], kEach);
    DestroyWindow(h);
}

TEST(WinMsgPost, PostsFailOnceTheOwnerThreadHasEnded) {
    ScopedClass cls("EndedClass");
    HWND h = 0;
    uint32_t tid = 0;
    std::thread([&] {
        h = CreateWindow(cls.name, "gone");
        tid = GetCurrentThreadId();
        // Left in the queue on purpose, so the thread ends with a message waiting.
        EXPECT_TRUE(PostThreadMessage(tid, WM_USER, 0, 0));
    }).join();
    ASSERT_NE(h, 0u);
    // The thread's queue is ended by a thread_local destructor before join() returns, which takes
    // its windows with it.
    EXPECT_FALSE(IsWindow(h));
    EXPECT_FALSE(PostMessage(h, WM_USER, 0, 0));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
    EXPECT_FALSE(PostThreadMessage(tid, WM_USER, 0, 0));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_THREAD_ID);
    // The class no longer counts the window.
    EXPECT_TRUE(UnregisterClass(cls.name));
}

TEST(WinMsgPost, AFullQueueRefusesFurtherPosts) {
    ScopedClass cls("QuotaClass");
    HWND h = CreateWindow(cls.name, "q");
    std::thread([&] {
        // Posts from a second thread while the owner is not pumping, so nothing is taken out
        // before the limit is reached.
        for (size_t i = 0; i < kMaxPostedMessages; ++i) ASSERT_TRUE(PostMessage(h, WM_USER, 0, 0));
        EXPECT_FALSE(PostMessage(h, WM_USER, 0, 0));
        EXPECT_EQ(GetLastError(), ERROR_NOT_ENOUGH_QUOTA);
    }).join();
    EXPECT_EQ(ProcessPendingMessages(), kMaxPostedMessages);
    // Pumping made room, so posting works again. DestroyWindow drops this last message.
    EXPECT_TRUE(PostMessage(h, WM_USER, 0, 0));
    DestroyWindow(h);
}

TEST(WinMsgPost, ThreadMessagesAndQuit) {
    ASSERT_TRUE(PostThreadMessage(GetCurrentThreadId(), WM_USER + 5, 7, 8));
    PostQuitMessage(3);
    MSG m;
    ASSERT_TRUE(GetMessage(m));
    // Thread messages carry no window, which is why dispatching one below returns 0 without
    // calling a procedure.
    EXPECT_EQ(m.hwnd, 0u);
    EXPECT_EQ(m.message, WM_USER + 5);
    EXPECT_EQ(m.wParam, 7u);
    EXPECT_EQ(DispatchMessage(m), 0);
    EXPECT_FALSE(GetMessage(m));
    EXPECT_EQ(m.message, WM_QUIT);
    EXPECT_EQ(m.wParam, 3u);
}

namespace {
std::vector<std::string> g_chain;
// Each holds the procedure its subclass replaced, and the subclass passes messages on to it. They
// must be set before the window gets a message.
WNDPROC g_first = nullptr, g_second = nullptr;
LRESULT baseProc(HWND, UINT, WPARAM w, LPARAM) {
    g_chain.push_back("base");
    return static_cast<LRESULT>(w) * 10;
}
LRESULT firstSub(HWND h, UINT msg, WPARAM w, LPARAM l) {
    g_chain.push_back("first");
    if (msg == WM_USER + 1) return -1; // handled here, never reaches the base
    return CallWindowProc(g_first, h, msg, w, l) + 1;
}
LRESULT secondSub(HWND h, UINT msg, WPARAM w, LPARAM l) {
    g_chain.push_back("second");
    return CallWindowProc(g_second, h, msg, w, l) + 2;
}
} // namespace

TEST(WinMsgSubclass, ChainRunsNewestFirstAndUnwinds) {
    ScopedClass cls("ChainClass", baseProc);
    HWND h = CreateWindow(cls.name, "chain");
    g_chain.clear();
    g_first = SetWindowProc(h, firstSub);
    EXPECT_EQ(g_first, &baseProc);
    g_second = SetWindowProc(h, secondSub);
    EXPECT_EQ(g_second, &firstSub);
    EXPECT_EQ(GetWindowProc(h), &secondSub);

    // The base returns 4 * 10 = 40, the first subclass adds 1 and the second adds 2, giving 43.
    EXPECT_EQ(SendMessage(h, WM_USER, 4, 0), 43);
    EXPECT_EQ(g_chain, (std::vector<std::string>{"second", "first", "base"}));

    g_chain.clear();
    // A posted message goes through the same chain when dispatched; the first subclass swallows
    // this one.
    ASSERT_TRUE(PostMessage(h, WM_USER + 1, 0, 0));
    ProcessPendingMessages();
    EXPECT_EQ(g_chain, (std::vector<std::string>{"second", "first"}));

    // Put the procedures back in reverse order: the window answers as before.
    EXPECT_EQ(SetWindowProc(h, g_second), &secondSub);
    EXPECT_EQ(SetWindowProc(h, g_first), &firstSub);
    g_chain.clear();
    EXPECT_EQ(SendMessage(h, WM_USER, 4, 0), 40);
    EXPECT_EQ(g_chain, std::vector<std::string>{"base"});
    // A null procedure is refused and the window keeps the one it has.
    EXPECT_EQ(SetWindowProc(h, nullptr), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    DestroyWindow(h);
}

namespace {
// A window thread that pumps until told to stop.
struct WindowThread {
    std::promise<HWND> created;
    std::thread t;
    // `created` is declared before `t`, so the promise exists before the thread can set it.
    WindowThread(const std::string& cls, LPARAM data) {
        t = std::thread([this, cls, data] {
            HWND h = CreateWindow(cls, "remote", data);
            created.set_value(h);
            MSG m;
            while (GetMessage(m)) DispatchMessage(m);
            // Done on this thread because only the owner may destroy the window.
            DestroyWindow(h);
        });
    }
    // Call it once per object: a promise gives out its future a single time.
    HWND handle() { return created.get_future().get(); }
    ~WindowThread() {
        // Only joins. The test must post WM_QUIT to the thread first, or this waits forever.
        t.join();
    }
};
} // namespace

TEST(WinMsgSend, CrossThreadReturnsTheResult) {
    ScopedClass cls("SendClass");
    Log log;
    // Declared after the class and the log, so it is destroyed before them. Its thread still
    // writes WM_DESTROY to the log and needs the window gone before the class is unregistered.
    WindowThread remote(cls.name, reinterpret_cast<LPARAM>(&log));
    HWND h = remote.handle();
    // recordingProc answers 40 + 2 on the remote thread.
    EXPECT_EQ(SendMessage(h, WM_USER, 40, 2), 42);
    EXPECT_EQ(log.messages(), std::vector<UINT>{WM_USER});
    // Safe to index without the mutex: the remote thread has handled its only message and gets the
    // quit afterwards.
    EXPECT_EQ(log.seen[0].wParam, 40u);
    PostThreadMessage(GetWindowThreadId(h), WM_QUIT, 0, 0);
}

namespace {
HWND g_peer = 0;
std::atomic<uint32_t> g_pingThread{0};
// The remote window asks the caller's window back while the caller waits on it.
LRESULT pingProc(HWND, UINT msg, WPARAM w, LPARAM) {
    // Runs on the remote thread and blocks it until the caller's thread has answered WM_USER + 1.
    if (msg == WM_USER) return SendMessage(g_peer, WM_USER + 1, w, 0) * 2;
    if (msg == WM_USER + 1) {
        g_pingThread = GetCurrentThreadId();
        return static_cast<LRESULT>(w) + 1;
    }
    return 0;
}
} // namespace

TEST(WinMsgSend, NestedSendBackToTheWaitingThreadDoesNotDeadlock) {
    ScopedClass cls("PingClass", pingProc);
    // Set before the remote thread starts, so pingProc there sees the finished value.
    g_peer = CreateWindow(cls.name, "local");
    WindowThread remote(cls.name, 0);
    HWND h = remote.handle();
    // 20 goes to the remote window, which sends it back to the local one. That answers 21, and the
    // remote doubles it to 42.
    EXPECT_EQ(SendMessage(h, WM_USER, 20, 0), 42);
    EXPECT_EQ(g_pingThread.load(), GetCurrentThreadId()); // ran on the waiting thread
    PostThreadMessage(GetWindowThreadId(h), WM_QUIT, 0, 0);
    DestroyWindow(g_peer);
}

TEST(WinMsgSend, WindowDestroyedBeforeHandlingFailsTheSend) {
    ScopedClass cls("SendDestroyClass");
    std::promise<HWND> made;
    std::thread owner([&] {
        HWND h = CreateWindow(cls.name, "victim");
        made.set_value(h);
        while (!HasPendingMessages()) std::this_thread::sleep_for(1ms);
        DestroyWindow(h); // without pumping: the sent message is never handled
    });
    HWND h = made.get_future().get();
    SetLastError(0);
    EXPECT_EQ(SendMessage(h, WM_USER, 1, 1), 0);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
    owner.join();
}

TEST(WinMsgSend, OwnerThreadEndingReleasesTheSender) {
    ScopedClass cls("SendEndClass");
    std::promise<HWND> made;
    std::thread owner([&] {
        made.set_value(CreateWindow(cls.name, "ending"));
        while (!HasPendingMessages()) std::this_thread::sleep_for(1ms);
    });
    HWND h = made.get_future().get();
    EXPECT_EQ(SendMessage(h, WM_USER, 1, 1), 0);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
    owner.join();
}

TEST(WinMsgQueue, EventFdIsReadableExactlyWhileMessagesWait) {
    ScopedClass cls("FdClass");
    Log log;
    HWND h = CreateWindow(cls.name, "fd", reinterpret_cast<LPARAM>(&log));
    int fd = queueFd();
    ASSERT_GE(fd, 0);
    EXPECT_FALSE(fdReadable(fd));
    // Two posts cause only one write to the descriptor, which stays readable until both are taken.
    std::thread([&] { PostMessage(h, WM_USER, 1, 0); PostMessage(h, WM_USER, 2, 0); }).join();
    EXPECT_TRUE(fdReadable(fd, 1000));
    EXPECT_EQ(ProcessPendingMessages(), 2u);
    EXPECT_FALSE(fdReadable(fd));

    // A message sent from another thread also makes it readable; pumping answers it.
    auto f = std::async(std::launch::async, [&] { return SendMessage(h, WM_USER, 5, 5); });
    EXPECT_TRUE(fdReadable(fd, 1000));
    EXPECT_EQ(ProcessPendingMessages(), 1u);
    EXPECT_EQ(f.get(), 10);
    EXPECT_FALSE(fdReadable(fd));

    // Peeking without removing leaves it readable.
    PostMessage(h, WM_USER, 3, 0);
    MSG m;
    EXPECT_TRUE(PeekMessage(m, false));
    EXPECT_TRUE(fdReadable(fd));
    // Without the second argument the message is removed, so the descriptor stops being readable.
    EXPECT_TRUE(PeekMessage(m));
    EXPECT_FALSE(fdReadable(fd));
    EXPECT_FALSE(PeekMessage(m));
    DestroyWindow(h);
}

namespace {
int g_reposts = 0;
LRESULT repostProc(HWND h, UINT msg, WPARAM w, LPARAM l) {
    if (msg == WM_USER) {
        ++g_reposts;
        // Queues itself again on each dispatch, so a pump that ran until the queue was empty would
        // never return.
        PostMessage(h, WM_USER, w, l);
    }
    return 0;
}
} // namespace

TEST(WinMsgQueue, PendingPumpDispatchesOnlyWhatWasQueuedAndLeavesQuit) {
    ScopedClass cls("RepostClass", repostProc);
    HWND h = CreateWindow(cls.name, "again");
    g_reposts = 0;
    PostMessage(h, WM_USER, 0, 0);
    // The repost gets a higher sequence number than the limit taken at the start of the call, so
    // it waits for the next one.
    EXPECT_EQ(ProcessPendingMessages(), 1u);
    EXPECT_EQ(ProcessPendingMessages(), 1u);
    EXPECT_EQ(g_reposts, 2);
    PostQuitMessage(0);
    EXPECT_EQ(ProcessPendingMessages(), 1u); // the repost before the quit
    EXPECT_EQ(ProcessPendingMessages(), 0u); // stuck at the quit, which stays queued
    DestroyWindow(h);                        // drops the reposted message
    MSG m;
    // Takes the WM_QUIT that the pump left behind, which also empties the queue.
    EXPECT_FALSE(GetMessage(m));
    EXPECT_FALSE(HasPendingMessages());
}

TEST(WinMsgQueue, WaitMessageTimesOutInVirtualTime) {
    tunedeck::clock::VirtualClock vc;
    auto t0 = vc.now();
    auto realStart = std::chrono::steady_clock::now();
    // The queue must be empty, as a waiting message would end the wait with true. The 100 s pass
    // on the virtual clock only.
    EXPECT_FALSE(WaitMessage(tunedeck::clock::Deadline(vc, 100s)));
    EXPECT_GE(vc.now() - t0, tunedeck::clock::Duration(100s));
    EXPECT_LT(std::chrono::steady_clock::now() - realStart, 30s);  // far from the 100 s
}

TEST(WinMsgQueue, WaitMessageWakesForAPostFromAnotherThread) {
    ScopedClass cls("WaitClass");
    HWND h = CreateWindow(cls.name, "wait");
    std::thread t([&] {
        std::this_thread::sleep_for(5ms);
        PostMessage(h, WM_USER, 0, 0);
    });
    EXPECT_TRUE(WaitMessage(tunedeck::clock::Deadline(tunedeck::clock::system(), 5s)));
    t.join();
    EXPECT_EQ(ProcessPendingMessages(), 1u);
    EXPECT_TRUE(PostMessage(h, WM_USER, 0, 0));
    // With a message already waiting, the call succeeds even though the deadline has no time left.
    EXPECT_TRUE(WaitMessage(tunedeck::clock::Deadline(tunedeck::clock::system(), 0s)));
    DestroyWindow(h);
}

TEST(WinMsgWindow, UserDataIsPerWindow) {
    ScopedClass cls("DataClass", DefWindowProc);
    HWND a = CreateWindow(cls.name, "a", 11);
    HWND b = CreateWindow(cls.name, "b", 22);
    // Returns the value it replaces, 11, and leaves the other window's 22 alone.
    EXPECT_EQ(SetWindowUserData(a, 33), 11);
    EXPECT_EQ(GetWindowUserData(a), 33);
    EXPECT_EQ(GetWindowUserData(b), 22);
    DestroyWindow(a);
    DestroyWindow(b);
}
