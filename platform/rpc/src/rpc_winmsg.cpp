/*
 * Runs tasks handed in from any thread in the window procedure of a window it owns. The function
 * from dispatcher() queues a task and posts a message; eventWindowProc takes one task off the
 * queue for each such message. Both sides share State under its mutex, and a zero hwnd there means
 * tasks are dropped.
 */
#include "platform/rpc_winmsg.h"

#include <deque>
#include <mutex>

namespace tunedeck::rpc {

namespace {
constexpr char kClassName[] = "TuneDeckRpcEvents";
constexpr winmsg::UINT kRunEvent = winmsg::WM_USER + 1;
} // namespace

struct WinmsgEventDispatcher::State {
    std::mutex m;
    std::deque<std::function<void()>> tasks;
    winmsg::HWND hwnd = 0;
};

namespace {

// One posted message per queued task, so tasks run in posting order, one per message.
winmsg::LRESULT eventWindowProc(winmsg::HWND h, winmsg::UINT msg, winmsg::WPARAM w,
                                winmsg::LPARAM l) {
    if (msg != kRunEvent) return winmsg::DefWindowProc(h, msg, w, l);
    auto* st = reinterpret_cast<WinmsgEventDispatcher::State*>(winmsg::GetWindowUserData(h));
    if (!st) return 0;
    std::function<void()> task;
    {
        std::lock_guard<std::mutex> g(st->m);
        // The destructor may have emptied the queue after this message was posted.
        if (st->tasks.empty()) return 0;
        task = std::move(st->tasks.front());
        st->tasks.pop_front();
    }
    // Run without the lock, so a task may itself dispatch another; `st` is not used afterwards.
    task();
    return 0;
}

void registerClassOnce() {
    static std::once_flag once;
    std::call_once(once, [] { winmsg::RegisterClass(kClassName, eventWindowProc); });
}

} // namespace

WinmsgEventDispatcher::WinmsgEventDispatcher() : state_(std::make_shared<State>()) {
    registerClassOnce();
    state_->hwnd =
        winmsg::CreateWindow(kClassName, "rpc events", reinterpret_cast<winmsg::LPARAM>(state_.get()));
}

WinmsgEventDispatcher::~WinmsgEventDispatcher() {
    winmsg::HWND h;
    {
        std::lock_guard<std::mutex> g(state_->m);
        h = state_->hwnd;
        // Cleared under the lock before the window goes, so a later dispatch sees zero and posts
        // nothing.
        state_->hwnd = 0;
        state_->tasks.clear();
    }
    if (h) winmsg::DestroyWindow(h);
}

std::function<void(std::function<void()>)> WinmsgEventDispatcher::dispatcher() const {
    // Held weakly, so the returned function may outlive the dispatcher and then does nothing.
    std::weak_ptr<State> weak = state_;
    return [weak](std::function<void()> task) {
        auto st = weak.lock();
        if (!st) return;
        std::lock_guard<std::mutex> g(st->m);
        if (!st->hwnd) return;
        // If posting fails, the task is still the last entry, as the lock is held throughout, and
        // is taken off again.
        st->tasks.push_back(std::move(task));
        // Posting under the lock keeps the queue and the messages in the same order.
        if (!winmsg::PostMessage(st->hwnd, kRunEvent, 0, 0)) st->tasks.pop_back();
    };
}

winmsg::HWND WinmsgEventDispatcher::window() const { return state_->hwnd; }

} // namespace tunedeck::rpc
