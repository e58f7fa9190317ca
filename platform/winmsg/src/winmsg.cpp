/*
 * Gives each thread that needs one its own message queue, and lets other threads reach windows
 * through integer handles. Posted messages wait in the owner's queue until that thread takes and
 * dispatches them. Sent ones go on a second list, and the sender blocks until the owner has run
 * the window procedure or the message is dropped. Windows, classes and queues live in one registry
 * under a shared mutex, and each queue adds its own mutex, taken second. Window procedures run
 * with neither lock held, so they may call back into these functions. A queue ends with its
 * thread.
 */
#include "platform/winmsg.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <utility>
#include <vector>

namespace tunedeck::winmsg {

namespace {

// Handle layout: low 16 bits = slot index + 1 (never 0), bits 16..30 = generation (1..32767).
// The top bit stays clear so a handle is positive when kept in a signed 32-bit field.
constexpr uint32_t kMaxSlots = 0xFFFF;
// Generation 1 in slot index 0 gives handle 0x00010001, and the largest possible handle is
// 0x7FFFFFFF.
constexpr uint16_t kMaxGeneration = 0x7FFF;
// Freed slots are reused only once this many wait, so a handle value comes back as late as
// possible (and then with another generation).
constexpr size_t kReuseAfter = 256;

// Kept per thread, so it must be read on the thread whose call failed. Successful calls do not
// reset it.
thread_local uint32_t t_lastError = 0;

std::string foldCase(std::string_view s) {
    std::string r(s);
    // The cast to unsigned char matters: std::tolower is undefined for negative values, which a
    // plain char can hold for bytes above 0x7F.
    for (auto& c : r) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return r;
}

struct ThreadQueue;

// A message sent from another thread, waiting for its result.
struct SentRecord {
    MSG msg;
    std::shared_ptr<ThreadQueue> sender; // its condition variable is signalled on completion
    LRESULT result = 0;
    bool done = false;
    // Set when the message was dropped without reaching a procedure. SendMessage then returns 0
    // and sets ERROR_INVALID_WINDOW_HANDLE.
    bool failed = false;
};

struct Posted {
    MSG msg;
    // Rises by one with each accepted post, so the deque is sorted by it and checking the front
    // entry is enough to apply a limit.
    uint64_t seq;
};

struct ThreadQueue {
    uint32_t tid = 0;
    std::mutex m;
    std::condition_variable cv;
    std::deque<Posted> posted;
    // Kept apart from `posted` so that sent messages are handled first and do not count towards
    // the posting quota.
    std::deque<std::shared_ptr<SentRecord>> sent;
    uint64_t nextSeq = 1;
    bool dead = false;
    int efd = -1;
    // Mirrors whether the eventfd counter is non-zero. Both change only in update(), so nothing
    // else may read or write the descriptor.
    bool signalled = false;

    ThreadQueue() { efd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC); }
    ~ThreadQueue() {
        if (efd >= 0) ::close(efd);
    }

    // With m held: keeps the eventfd readable exactly while something waits, and wakes the
    // owner thread when the queue stops being empty (it only ever waits on an empty queue).
    void update() {
        // Call this after every change to either list; a change without it leaves the descriptor
        // out of step with the queue.
        bool pending = !posted.empty() || !sent.empty();
        if (pending && !signalled) {
            uint64_t one = 1;
            // One write per change from empty to non-empty keeps the counter at 0 or 1, however
            // many messages arrive. Without a descriptor the flag and the condition variable still
            // work.
            if (efd >= 0) [[maybe_unused]] auto n = ::write(efd, &one, sizeof one);
            signalled = true;
            cv.notify_all();
        } else if (!pending && signalled) {
            uint64_t v;
            // Reading an eventfd resets its counter to 0, so it stops being readable.
            if (efd >= 0) [[maybe_unused]] auto n = ::read(efd, &v, sizeof v);
            signalled = false;
        }
    }
};

struct WindowClass {
    std::string name;
    WNDPROC proc;
    // Live windows of this class, changed under the registry's exclusive lock. UnregisterClass
    // refuses while it is above 0.
    size_t windows = 0;
};

struct Window {
    HWND handle;
    std::shared_ptr<WindowClass> cls;
    std::shared_ptr<ThreadQueue> owner;
    // Starts as the class procedure and can be swapped by SetWindowProc. Both RegisterClass and
    // SetWindowProc refuse null.
    WNDPROC proc;
    LPARAM userData;
    std::string title;
    // Set before WM_DESTROY is delivered, so a nested DestroyWindow returns at once instead of
    // delivering it again.
    bool destroying = false;
};

struct Slot {
    uint16_t generation = 1;
    // Held by pointer, so a Window stays at the same address when the slot vector grows.
    std::unique_ptr<Window> window;
};

// Everything that is shared between threads. Lock order: `m` before any queue's mutex;
// a queue's mutex is never held while taking another one.
class Registry {
public:
    std::shared_mutex m;
    std::vector<Slot> slots;
    // Oldest freed slot at the front. CreateWindow takes from there, which gives each slot the
    // longest rest before reuse.
    std::deque<uint32_t> freeSlots;
    std::map<std::string, std::shared_ptr<WindowClass>> classes;
    std::map<uint32_t, std::shared_ptr<ThreadQueue>> queues;

    // With m held (either way).
    Window* find(HWND h) {
        uint32_t index = (h & 0xFFFF);
        if (index == 0 || index > slots.size()) return nullptr;
        Slot& s = slots[index - 1];
        // The generation check refuses old handles. If slot 5 has moved from generation 1 to 2,
        // handle 0x00010006 no longer matches although the slot is in use.
        if (!s.window || s.generation != (h >> 16)) return nullptr;
        return s.window.get();
    }

    // With m held exclusively: frees the slot of a window.
    void release(Window* w) {
        uint32_t index = (w->handle & 0xFFFF) - 1;
        Slot& s = slots[index];
        // Must come before the reset, which frees `w`.
        w->cls->windows--;
        s.window.reset();
        // Wraps from 32767 to 1 and skips 0, so a handle's upper half is never zero.
        s.generation = s.generation >= kMaxGeneration ? 1 : s.generation + 1;
        freeSlots.push_back(index);
    }
};

Registry& registry() {
    // Never destroyed: threads may still post while the process exits.
    static Registry* r = new Registry;
    return *r;
}

void complete(const std::shared_ptr<SentRecord>& rec, LRESULT result, bool failed) {
    // `done` is set under the mutex the sender waits with, so the sender cannot miss the wake-up
    // between testing it and going to sleep. The caller must hold no queue mutex.
    std::lock_guard<std::mutex> g(rec->sender->m);
    rec->result = result;
    rec->failed = failed;
    rec->done = true;
    rec->sender->cv.notify_all();
}

void failAll(std::vector<std::shared_ptr<SentRecord>>& recs) {
    for (auto& r : recs) complete(r, 0, true);
    recs.clear();
}

// Ends a thread's queue: its windows go (without calling their procedures: the thread's
// own state is being torn down), later posts to them fail, waiting senders are released.
void endQueue(const std::shared_ptr<ThreadQueue>& q) {
    std::vector<std::shared_ptr<SentRecord>> orphans;
    {
        auto& r = registry();
        std::unique_lock<std::shared_mutex> lk(r.m);
        for (auto& s : r.slots)
            if (s.window && s.window->owner == q) r.release(s.window.get());
        auto it = r.queues.find(q->tid);
        // Removes the map entry only if it still points to this queue, because the key is a thread
        // id and those can be used again.
        if (it != r.queues.end() && it->second == q) r.queues.erase(it);
        std::lock_guard<std::mutex> g(q->m);
        q->dead = true;
        // The records are only collected here. Completing one locks the sender's queue, which must
        // not happen while this queue's mutex is held.
        orphans.assign(q->sent.begin(), q->sent.end());
        q->sent.clear();
        q->posted.clear();
        q->update();
    }
    failAll(orphans);
}

struct QueueHolder {
    std::shared_ptr<ThreadQueue> q;
    // Runs at thread exit as a thread_local destructor, and does nothing for a thread that never
    // needed a queue.
    ~QueueHolder() {
        if (q) endQueue(q);
    }
};

thread_local QueueHolder t_queue;

// The calling thread's queue, made on first use.
ThreadQueue& myQueue() {
    // The first call takes the registry lock exclusively, so a caller must not already hold that
    // lock in either mode.
    if (!t_queue.q) {
        auto q = std::make_shared<ThreadQueue>();
        q->tid = GetCurrentThreadId();
        auto& r = registry();
        std::unique_lock<std::shared_mutex> lk(r.m);
        r.queues[q->tid] = q;
        t_queue.q = q;
    }
    return *t_queue.q;
}

std::shared_ptr<ThreadQueue> myQueuePtr() {
    myQueue();
    return t_queue.q;
}

// Runs a sent message on the owner thread and releases its sender.
void handleSent(const std::shared_ptr<SentRecord>& rec) {
    WNDPROC proc = nullptr;
    {
        auto& r = registry();
        std::shared_lock<std::shared_mutex> lk(r.m);
        // The window is looked up when the message is handled, not when it was sent, so a
        // procedure installed in between is the one that runs.
        Window* w = r.find(rec->msg.hwnd);
        if (w && w->owner.get() == t_queue.q.get()) proc = w->proc;
        else {
            lk.unlock();
            complete(rec, 0, true);
            return;
        }
    }
    // Runs without the registry lock, since the procedure may create or destroy windows, which
    // needs it exclusively.
    LRESULT res = proc ? proc(rec->msg.hwnd, rec->msg.message, rec->msg.wParam, rec->msg.lParam)
                       : 0;
    complete(rec, res, false);
}

// Handles every message sent to this thread that is queued now. Returns how many.
size_t drainSent(ThreadQueue& q) {
    size_t n = 0;
    // Goes on until the list is seen empty, so messages that arrive during handling are taken too.
    for (;;) {
        std::shared_ptr<SentRecord> rec;
        {
            std::lock_guard<std::mutex> g(q.m);
            if (q.sent.empty()) return n;
            rec = std::move(q.sent.front());
            q.sent.pop_front();
            // The record leaves the list before its procedure runs, so a nested drain from inside
            // that procedure cannot handle it twice.
            q.update();
        }
        handleSent(rec);
        ++n;
    }
}

// Returns false so that callers can set the code and leave in one statement.
bool fail(uint32_t code) {
    t_lastError = code;
    return false;
}

} // namespace

uint32_t GetLastError() { return t_lastError; }
void SetLastError(uint32_t code) { t_lastError = code; }

uint32_t GetCurrentThreadId() { return static_cast<uint32_t>(::gettid()); }

bool RegisterClass(std::string_view className, WNDPROC defaultProc) {
    if (className.empty() || !defaultProc) return fail(ERROR_INVALID_PARAMETER);
    auto& r = registry();
    std::unique_lock<std::shared_mutex> lk(r.m);
    // The folded name is only the lookup key. The spelling given here is kept for GetClassName.
    auto key = foldCase(className);
    if (r.classes.count(key)) return fail(ERROR_CLASS_ALREADY_EXISTS);
    auto c = std::make_shared<WindowClass>();
    c->name = std::string(className);
    c->proc = defaultProc;
    r.classes.emplace(std::move(key), std::move(c));
    return true;
}

bool UnregisterClass(std::string_view className) {
    auto& r = registry();
    std::unique_lock<std::shared_mutex> lk(r.m);
    auto it = r.classes.find(foldCase(className));
    if (it == r.classes.end()) return fail(ERROR_CLASS_DOES_NOT_EXIST);
    if (it->second->windows > 0) return fail(ERROR_CLASS_HAS_WINDOWS);
    r.classes.erase(it);
    return true;
}

HWND CreateWindow(std::string_view className, std::string_view title, LPARAM userData) {
    // Must come before the registry lock below, because making the queue takes that same lock.
    auto q = myQueuePtr();
    auto& r = registry();
    std::unique_lock<std::shared_mutex> lk(r.m);
    auto it = r.classes.find(foldCase(className));
    if (it == r.classes.end()) {
        fail(ERROR_CANNOT_FIND_WND_CLASS);
        return 0;
    }
    uint32_t index;
    // Needs at least 257 free slots before reusing one; with 256 or fewer a new slot is added.
    // Once all 65535 slots exist, a single free one is enough.
    if (r.freeSlots.size() > kReuseAfter || (r.slots.size() >= kMaxSlots && !r.freeSlots.empty())) {
        index = r.freeSlots.front();
        r.freeSlots.pop_front();
    } else if (r.slots.size() < kMaxSlots) {
        index = static_cast<uint32_t>(r.slots.size());
        r.slots.emplace_back();
    } else {
        fail(ERROR_NO_MORE_USER_HANDLES);
        return 0;
    }
    Slot& s = r.slots[index];
    auto w = std::make_unique<Window>();
    // index + 1 is at most 65535, so it fits the low 16 bits and never spills into the generation.
    w->handle = (static_cast<uint32_t>(s.generation) << 16) | (index + 1);
    w->cls = it->second;
    w->owner = q;
    w->proc = it->second->proc;
    w->userData = userData;
    w->title = std::string(title);
    it->second->windows++;
    s.window = std::move(w);
    return s.window->handle;
}

bool DestroyWindow(HWND hwnd) {
    auto& r = registry();
    WNDPROC proc;
    {
        std::unique_lock<std::shared_mutex> lk(r.m);
        Window* w = r.find(hwnd);
        if (!w) return fail(ERROR_INVALID_WINDOW_HANDLE);
        // Only the owner thread may destroy. A thread without a queue holds a null pointer here,
        // which matches no owner.
        if (w->owner.get() != t_queue.q.get()) return fail(ERROR_ACCESS_DENIED);
        if (w->destroying) return true; // called again from its own WM_DESTROY
        w->destroying = true;
        proc = w->proc;
    }
    // The handle is still valid during WM_DESTROY, so the procedure can read the window's data.
    // Messages queued for the window meanwhile are removed below.
    if (proc) proc(hwnd, WM_DESTROY, 0, 0);

    std::vector<std::shared_ptr<SentRecord>> orphans;
    {
        std::unique_lock<std::shared_mutex> lk(r.m);
        // Looked up again because the lock was dropped while the procedure ran.
        Window* w = r.find(hwnd);
        if (!w) return true;
        // Still valid after release() frees the window: the caller is the owner thread, and its
        // own holder keeps the queue alive.
        ThreadQueue& q = *w->owner;
        r.release(w);
        std::lock_guard<std::mutex> g(q.m);
        std::erase_if(q.posted, [&](const Posted& p) { return p.msg.hwnd == hwnd; });
        for (auto it = q.sent.begin(); it != q.sent.end();) {
            if ((*it)->msg.hwnd == hwnd) {
                orphans.push_back(std::move(*it));
                it = q.sent.erase(it);
            } else {
                ++it;
            }
        }
        q.update();
    }
    // Wakes the blocked senders once both locks are released.
    failAll(orphans);
    return true;
}

bool IsWindow(HWND hwnd) {
    auto& r = registry();
    std::shared_lock<std::shared_mutex> lk(r.m);
    return r.find(hwnd) != nullptr;
}

uint32_t GetWindowThreadId(HWND hwnd) {
    auto& r = registry();
    std::shared_lock<std::shared_mutex> lk(r.m);
    Window* w = r.find(hwnd);
    if (!w) {
        fail(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    return w->owner->tid;
}

std::string GetWindowText(HWND hwnd) {
    auto& r = registry();
    std::shared_lock<std::shared_mutex> lk(r.m);
    Window* w = r.find(hwnd);
    if (!w) {
        fail(ERROR_INVALID_WINDOW_HANDLE);
        return {};
    }
    return w->title;
}

std::string GetClassName(HWND hwnd) {
    auto& r = registry();
    std::shared_lock<std::shared_mutex> lk(r.m);
    Window* w = r.find(hwnd);
    if (!w) {
        fail(ERROR_INVALID_WINDOW_HANDLE);
        return {};
    }
    return w->cls->name;
}

LPARAM GetWindowUserData(HWND hwnd) {
    auto& r = registry();
    std::shared_lock<std::shared_mutex> lk(r.m);
    Window* w = r.find(hwnd);
    if (!w) {
        fail(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    return w->userData;
}

LPARAM SetWindowUserData(HWND hwnd, LPARAM data) {
    auto& r = registry();
    std::unique_lock<std::shared_mutex> lk(r.m);
    Window* w = r.find(hwnd);
    if (!w) {
        fail(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    // Returns the old value. A 0 may be a stored 0 or a bad handle; only the last error tells them
    // apart, so clear it first if that matters.
    return std::exchange(w->userData, data);
}

WNDPROC SetWindowProc(HWND hwnd, WNDPROC newProc) {
    auto& r = registry();
    std::unique_lock<std::shared_mutex> lk(r.m);
    Window* w = r.find(hwnd);
    if (!w) {
        fail(ERROR_INVALID_WINDOW_HANDLE);
        return nullptr;
    }
    if (!newProc) {
        fail(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    // The caller keeps the old procedure and passes messages on to it through CallWindowProc,
    // which is how a chain is built. Messages looked up after this use the new one.
    return std::exchange(w->proc, newProc);
}

WNDPROC GetWindowProc(HWND hwnd) {
    auto& r = registry();
    std::shared_lock<std::shared_mutex> lk(r.m);
    Window* w = r.find(hwnd);
    if (!w) {
        fail(ERROR_INVALID_WINDOW_HANDLE);
        return nullptr;
    }
    return w->proc;
}

LRESULT CallWindowProc(WNDPROC proc, HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    return proc ? proc(hwnd, msg, wParam, lParam) : 0;
}

LRESULT DefWindowProc(HWND hwnd, UINT msg, WPARAM, LPARAM) {
    // WM_CLOSE arrives on the owner thread when dispatched or sent, so DestroyWindow's owner check
    // passes.
    if (msg == WM_CLOSE) DestroyWindow(hwnd);
    return 0;
}

namespace {

bool postTo(ThreadQueue& q, const MSG& m) {
    std::lock_guard<std::mutex> g(q.m);
    if (q.dead) return fail(ERROR_INVALID_WINDOW_HANDLE);
    // Only posted messages count against the limit. A refused post uses up no sequence number.
    if (q.posted.size() >= kMaxPostedMessages) return fail(ERROR_NOT_ENOUGH_QUOTA);
    q.posted.push_back(Posted{m, q.nextSeq++});
    q.update();
    return true;
}

} // namespace

bool PostMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    auto& r = registry();
    std::shared_lock<std::shared_mutex> lk(r.m);
    Window* w = r.find(hwnd);
    if (!w) return fail(ERROR_INVALID_WINDOW_HANDLE);
    // The registry lock is held through the push. Otherwise the window could be destroyed after
    // the lookup, and the message would enter the queue after its messages had been removed.
    return postTo(*w->owner, MSG{hwnd, msg, wParam, lParam});
}

bool PostThreadMessage(uint32_t threadId, UINT msg, WPARAM wParam, LPARAM lParam) {
    if (threadId == GetCurrentThreadId()) myQueue(); // a thread always reaches itself
    auto& r = registry();
    std::shared_lock<std::shared_mutex> lk(r.m);
    auto it = r.queues.find(threadId);
    if (it == r.queues.end()) return fail(ERROR_INVALID_THREAD_ID);
    if (!postTo(*it->second, MSG{0, msg, wParam, lParam})) {
        // postTo reports an ended queue as a bad window, but this caller passed a thread id. A
        // quota error passes through unchanged.
        if (t_lastError == ERROR_INVALID_WINDOW_HANDLE) t_lastError = ERROR_INVALID_THREAD_ID;
        return false;
    }
    return true;
}

void PostQuitMessage(int exitCode) {
    // WM_QUIT queues like other posts, so messages posted earlier are taken first. The exit code
    // travels in wParam.
    postTo(myQueue(), MSG{0, WM_QUIT, static_cast<WPARAM>(exitCode), 0});
}

LRESULT SendMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    // Made before the registry lock is taken, for the same reason as in CreateWindow. The result
    // is signalled on this queue.
    auto self = myQueuePtr();
    auto& r = registry();
    auto rec = std::make_shared<SentRecord>();
    {
        std::shared_lock<std::shared_mutex> lk(r.m);
        Window* w = r.find(hwnd);
        if (!w) {
            fail(ERROR_INVALID_WINDOW_HANDLE);
            return 0;
        }
        if (w->owner == self) {
            WNDPROC proc = w->proc;
            // A send to the thread's own window is a direct call past the queue. The lock goes
            // first because the procedure may need it exclusively.
            lk.unlock();
            return proc ? proc(hwnd, msg, wParam, lParam) : 0;
        }
        rec->msg = MSG{hwnd, msg, wParam, lParam};
        rec->sender = self;
        ThreadQueue& q = *w->owner;
        std::lock_guard<std::mutex> g(q.m);
        if (q.dead) {
            fail(ERROR_INVALID_WINDOW_HANDLE);
            return 0;
        }
        // The record is shared, so it outlives its removal from the owner's list while this thread
        // still reads the result.
        q.sent.push_back(rec);
        q.update();
    }
    // Wait for the result, handling what other threads send to us meanwhile.
    for (;;) {
        {
            std::unique_lock<std::mutex> lk(self->m);
            self->cv.wait(lk, [&] { return rec->done || !self->sent.empty(); });
            // Tested before draining, so a finished send returns at once and leaves newly arrived
            // messages for the next pump.
            if (rec->done) break;
        }
        drainSent(*self);
    }
    if (rec->failed) {
        fail(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    return rec->result;
}

namespace {

// Takes the first posted message, handling sent ones first. `upTo` limits which posted
// messages qualify (by sequence number), `stopAtQuit` leaves a WM_QUIT in place; `wait`
// blocks until a message qualifies.
bool takePosted(MSG& out, bool remove, bool wait, uint64_t upTo, bool stopAtQuit = false) {
    ThreadQueue& q = myQueue();
    for (;;) {
        drainSent(q);
        std::unique_lock<std::mutex> lk(q.m);
        // A sent message may have arrived between the drain and this lock. Going round again keeps
        // sent messages ahead of posted ones.
        if (!q.sent.empty()) continue;
        if (!q.posted.empty() && q.posted.front().seq <= upTo &&
            !(stopAtQuit && q.posted.front().msg.message == WM_QUIT)) {
            out = q.posted.front().msg;
            if (remove) {
                q.posted.pop_front();
                q.update();
            }
            return true;
        }
        if (!wait) return false;
        // Only GetMessage waits, without a sequence limit or quit stop, so both lists are empty
        // here. Waiting with a limit would spin, because a message that does not qualify still
        // satisfies this condition.
        q.cv.wait(lk, [&] { return !q.sent.empty() || !q.posted.empty(); });
    }
}

} // namespace

bool GetMessage(MSG& msg) {
    // The result can be ignored: in waiting mode the call returns only once it has taken a
    // message.
    takePosted(msg, true, true, UINT64_MAX);
    return msg.message != WM_QUIT;
}

// Waiting sent messages are run even when `remove` is false or nothing is posted.
bool PeekMessage(MSG& msg, bool remove) { return takePosted(msg, remove, false, UINT64_MAX); }

LRESULT DispatchMessage(const MSG& msg) {
    if (msg.hwnd == 0) return 0;
    WNDPROC proc;
    {
        auto& r = registry();
        std::shared_lock<std::shared_mutex> lk(r.m);
        // The window may have been destroyed after the message was taken from the queue, so the
        // handle is checked again.
        Window* w = r.find(msg.hwnd);
        if (!w) {
            fail(ERROR_INVALID_WINDOW_HANDLE);
            return 0;
        }
        if (w->owner.get() != t_queue.q.get()) {
            fail(ERROR_ACCESS_DENIED);
            return 0;
        }
        proc = w->proc;
    }
    return proc ? proc(msg.hwnd, msg.message, msg.wParam, msg.lParam) : 0;
}

size_t ProcessPendingMessages() {
    ThreadQueue& q = myQueue();
    uint64_t last;
    {
        std::lock_guard<std::mutex> g(q.m);
        // Messages posted from now on get higher numbers and wait for the next call. With 1 to 3
        // queued, `last` is 3, and a handler's repost becomes 4 and stays. Without this limit, a
        // handler that reposts would keep the loop running.
        last = q.nextSeq - 1;
    }
    size_t n = drainSent(q);
    MSG m;
    // Stops in front of a WM_QUIT, which is left for the thread's GetMessage loop to see.
    while (takePosted(m, true, false, last, true)) {
        DispatchMessage(m);
        ++n;
    }
    return n;
}

bool HasPendingMessages() {
    ThreadQueue& q = myQueue();
    std::lock_guard<std::mutex> g(q.m);
    return !q.posted.empty() || !q.sent.empty();
}

bool WaitMessage(const clock::Deadline& deadline) {
    ThreadQueue& q = myQueue();
    std::unique_lock<std::mutex> lk(q.m);
    // Nothing is taken or run here; the caller pumps afterwards.
    return deadline.clock().waitUntil(q.cv, lk, deadline.at(), [&] {
        return !q.posted.empty() || !q.sent.empty();
    });
}

// The queue owns the descriptor and closes it. Callers should only poll it, since reading it would
// put it out of step with the queue. It is -1 if the eventfd could not be made.
int queueFd() { return myQueue().efd; }

} // namespace tunedeck::winmsg
