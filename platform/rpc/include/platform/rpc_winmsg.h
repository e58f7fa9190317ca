// Delivers a client's server-pushed events on the thread that owns the client object,
// through that thread's window-message queue: events run when the thread processes its
// messages (its Qt loop, or a call's while-waiting pump), in the order they arrived.
#pragma once

#include <functional>
#include <memory>

#include "platform/winmsg.h"

namespace tunedeck::rpc {

class WinmsgEventDispatcher {
public:
    // Creates a hidden window on the calling thread; events run on this thread.
    WinmsgEventDispatcher();
    // Must run on the same thread. Events still queued are dropped.
    ~WinmsgEventDispatcher();
    WinmsgEventDispatcher(const WinmsgEventDispatcher&) = delete;
    WinmsgEventDispatcher& operator=(const WinmsgEventDispatcher&) = delete;

    // For Client::setEventDispatcher. Safe to call from any thread and after this object is
    // gone (the task is then dropped).
    std::function<void(std::function<void()>)> dispatcher() const;

    winmsg::HWND window() const;

    struct State;

private:
    std::shared_ptr<State> state_;
};

} // namespace tunedeck::rpc
