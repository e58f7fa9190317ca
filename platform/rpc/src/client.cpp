#include "platform/rpc.h"

#include <poll.h>

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "wire.h"

// Who reads the socket: one thread at a time holds the right to read ("reading"). A thread
// waiting for its reply takes it while nobody holds it and reads the replies itself, so
// a call costs two wake-ups (the server's reader, then the caller) as a bare socket round
// trip does. While nobody holds it, the connection's reader thread watches the socket for
// events, replies of calls nobody waits on and the server's end. A waiter that led for a
// while without its reply (a parked call) leaves the reading to the reader thread.
//
// The two waits share the socket without a system call per call to hand it over: the
// holder of the right waits in the lead set, the reader thread in its own, both registered
// exclusive, the lead set first. Of the exclusive waits on a socket the system wakes the
// first whose set has a thread waiting in it: the holder while it waits, the reader thread
// only while nobody waits in the lead set. The reader's registration is edge-triggered; a
// wake it got while someone else held the right is remembered ("missed") and looked at
// again when the right is given back. A hang-up wakes both.

namespace tunedeck::rpc {

namespace {

constexpr uint64_t kWakeTag = 1;
constexpr uint64_t kSocketTag = 2;
// How long a waiter reads for its own reply before it leaves that to the reader thread.
constexpr auto kLeadSlice = std::chrono::milliseconds(20);

} // namespace

struct AsyncCall::State {
    std::weak_ptr<Client::Impl> client;
    uint32_t id = 0;
    // Guarded by the client's mutex (or set before the call is shared).
    bool done = false;
    uint64_t eventsBefore = 0;  // events for the reader thread that came before the reply
    CallResult result;
};

struct Client::Impl : std::enable_shared_from_this<Client::Impl> {
    mutable std::mutex m;
    std::condition_variable cv;
    UniqueFd fd;
    UniqueFd ep;    // the reader thread's wait: the socket (edge-triggered) and the wake
    UniqueFd wake;  // eventfd
    UniqueFd leadEp;  // the wait of the holder of the reading right: the socket
    std::thread reader;
    std::atomic<std::thread::id> readerId{};
    std::mutex writeM;
    bool greeted = false;
    bool ended = false;       // no new calls: closed by this side, or finished
    bool finished = false;    // the connection is over and every call completed
    bool readerDone = false;  // the reader thread ran its last task
    Errc endReason = Errc::NotConnected;
    uint32_t nextId = 1;
    // Calls sent and not yet answered; a cancelled call stays until its reply comes, so a
    // reply is always for a known id. Few at a time: a vector, searched.
    std::vector<std::pair<uint32_t, std::shared_ptr<AsyncCall::State>>> calls;
    bool reading = false;  // a thread holds the right to read the socket
    bool missed = false;   // the reader thread was woken for the socket while it was held
    detail::FrameReader in;  // used by whoever holds the reading right
    size_t waiters = 0;    // threads blocked on cv
    // Tasks for the reader thread (events and the end, when no dispatcher is set).
    std::deque<std::function<void()>> tasks;
    uint64_t tasksQueued = 0, tasksRun = 0;

    struct Handlers {
        std::function<void(Event&)> event;
        std::function<void(std::function<void()>)> dispatcher;
        std::function<void()> disconnect;
    };
    std::shared_ptr<Handlers> handlers = std::make_shared<Handlers>();

    Impl() { calls.reserve(8); }

    void readLoop();
    int readOne();
    void runTasks();
    void endLocked(Errc why);
    // Waits in the lead set until the socket has bytes (or hung up) or `deadline` passes on
    // the program's clock, in short real-time slices so that a virtual clock moved by a test
    // is seen too: 1 readable, 0 deadline passed, -1 error.
    int waitLead(clock::TimePoint deadline) {
        auto& c = clock::current();
        for (;;) {
            const auto now = c.now();
            if (now >= deadline) return 0;
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now);
            const int slice = int(std::clamp<int64_t>(left.count(), 1, 50));
            struct epoll_event ev;
            const int r = ::epoll_wait(leadEp.get(), &ev, 1, slice);
            if (r > 0) return 1;
            if (r < 0 && errno != EINTR) return -1;
        }
    }
    void wakeReader() {
        uint64_t one = 1;
        (void)!::write(wake.get(), &one, sizeof one);
    }
    void releaseRead() {
        // Whole frames that came along with the last one read are acted on now: the reader
        // thread's watch is woken only by bytes still in the socket.
        while (in.holdsFrame() && readOne() > 0) {
        }
        bool notify, fin, look;
        {
            std::lock_guard<std::mutex> g(m);
            reading = false;
            notify = waiters > 0;
            fin = finished;
            look = missed;
            missed = false;
        }
        if (look && !fin) {
            // Bytes that woke the reader thread while the right was held may be unread yet.
            struct pollfd p {fd.get(), POLLIN, 0};
            if (::poll(&p, 1, 0) > 0) {
                {
                    std::lock_guard<std::mutex> g(m);
                    missed = true;
                }
                wakeReader();
            }
        }
        if (notify) cv.notify_all();
    }
    // `leading`: the caller took the reading right already (before it sent the request).
    bool await(const std::shared_ptr<AsyncCall::State>& st, clock::TimePoint deadline,
               const std::function<void()>* pump, Duration pumpInterval, bool leading = false);
    // Takes the reading right when nobody holds it. (A reply quicker than the holder's wait
    // wakes the reader thread, which leaves it to the holder.)
    bool takeRead() {
        std::lock_guard<std::mutex> g(m);
        if (reading || finished || !greeted) return false;
        reading = true;
        return true;
    }

    std::shared_ptr<AsyncCall::State>* findCall(uint32_t id) {
        for (auto& c : calls)
            if (c.first == id) return &c.second;
        return nullptr;
    }
    void eraseCall(uint32_t id) {
        for (auto& c : calls)
            if (c.first == id) {
                c = std::move(calls.back());
                calls.pop_back();
                return;
            }
    }
    void post(std::unique_lock<std::mutex>& lk, std::function<void()> task) {
        // lk held; the reading right keeps the posts in arrival order.
        auto h = handlers;
        if (h->dispatcher) {
            lk.unlock();
            h->dispatcher(std::move(task));
            lk.lock();
            return;
        }
        tasks.push_back(std::move(task));
        ++tasksQueued;
        if (std::this_thread::get_id() != readerId.load()) wakeReader();
    }
    bool send(FrameKind kind, uint32_t id, uint32_t method, std::span<const uint8_t> payload,
              const std::vector<UniqueFd>& fds) {
        std::lock_guard<std::mutex> g(writeM);
        if (!fd) return false;
        if (!detail::writeFrame(fd.get(), kind, id, method, 0, payload, fds)) {
            if (errno != EMSGSIZE) ::shutdown(fd.get(), SHUT_RDWR);
            return false;
        }
        return true;
    }
    void complete(const std::shared_ptr<AsyncCall::State>& st, CallResult r) {
        // m held; the waiters are woken by the caller, after unlocking
        if (st->done) return;
        st->done = true;
        st->eventsBefore = tasksQueued;
        st->result = std::move(r);
    }
    // Gives up a call that is still waiting (time-out or cancel); the server is told.
    void abandon(const std::shared_ptr<AsyncCall::State>& st, Errc why) {
        bool tell = false, notify;
        {
            std::lock_guard<std::mutex> g(m);
            if (st->done) return;
            complete(st, CallResult{why, {}});
            tell = !ended && findCall(st->id) != nullptr;
            notify = waiters > 0;
        }
        if (notify) cv.notify_all();
        if (tell) send(FrameKind::Cancel, st->id, 0, {}, {});
    }
};

// The end of the connection, seen by whoever reads: every call completes, the reader
// thread is woken to tell the disconnect.
void Client::Impl::endLocked(Errc why) {
    if (finished) return;
    Errc reason = why;
    if (!greeted && why == Errc::Disconnected) reason = Errc::Refused;
    if (ended) reason = endReason;  // closed by this side
    ended = true;
    finished = true;
    endReason = reason;
    for (auto& [id, st] : calls) complete(st, CallResult{reason, {}});
    calls.clear();
    wakeReader();
}

// Reads and acts on one frame; the caller holds the reading right. 1 a frame, 0 the end,
// -1 nothing came within the socket's receive time-out (the lead slice).
int Client::Impl::readOne() {
    detail::InFrame f;
    std::string why;
    const auto r = in.read(fd.get(), f, kMaxFrameSize, why);
    if (r == detail::ReadResult::Idle) return -1;
    std::unique_lock<std::mutex> lk(m);
    bool goOn = r == detail::ReadResult::Ok;
    if (!goOn) {
        endLocked(Errc::Disconnected);
    } else if (!greeted) {
        if (f.header.kind != FrameKind::Hello || f.header.method != kProtocolVersion) {
            endLocked(Errc::Disconnected);
            goOn = false;
        } else if (f.header.status != 0) {
            endLocked(f.header.status == kStatusBusy ? Errc::Busy : Errc::Refused);
            goOn = false;
        } else {
            greeted = true;
        }
    } else if (f.header.kind == FrameKind::Reply) {
        auto* slot = findCall(f.header.id);
        if (!slot) {
            endLocked(Errc::Disconnected);  // a reply to nothing we asked: broken peer
            goOn = false;
        } else {
            auto st = std::move(*slot);
            eraseCall(f.header.id);
            complete(st, CallResult{Errc::Ok, Reply{f.header.status, std::move(f.payload), std::move(f.fds)}});
        }
    } else if (f.header.kind == FrameKind::Event) {
        auto ev = std::make_shared<Event>(
            Event{f.header.method, f.header.status, std::move(f.payload), std::move(f.fds)});
        auto h = handlers;
        post(lk, [h, ev] {
            if (h->event) h->event(*ev);
        });
    } else {
        endLocked(Errc::Disconnected);
        goOn = false;
    }
    const bool notify = waiters > 0;
    lk.unlock();
    if (notify) cv.notify_all();
    return goOn ? 1 : 0;
}

void Client::Impl::runTasks() {
    for (;;) {
        std::function<void()> t;
        {
            std::lock_guard<std::mutex> g(m);
            if (tasks.empty()) return;
            t = std::move(tasks.front());
            tasks.pop_front();
        }
        t();
        t = nullptr;
        bool notify;
        {
            std::lock_guard<std::mutex> g(m);
            ++tasksRun;
            notify = waiters > 0;
        }
        if (notify) cv.notify_all();
    }
}

void Client::Impl::readLoop() {
    struct epoll_event evs[2];
    for (;;) {
        const int n = ::epoll_wait(ep.get(), evs, 2, -1);
        if (n < 0 && errno != EINTR) {
            std::lock_guard<std::mutex> g(m);
            endLocked(Errc::System);
        }
        bool sock = false;
        for (int i = 0; i < n; ++i) {
            if (evs[i].data.u64 == kSocketTag) {
                sock = true;
            } else {
                uint64_t v;
                (void)!::read(wake.get(), &v, sizeof v);
            }
        }
        runTasks();
        {
            // A wake missed while the right was held, handed back by its holder.
            std::lock_guard<std::mutex> g(m);
            if (missed && !reading) {
                sock = true;
                missed = false;
            }
        }
        if (sock) {
            bool mine = false;
            {
                std::lock_guard<std::mutex> g(m);
                if (!reading && !finished)
                    mine = reading = true;
                else if (reading)
                    missed = true;
            }
            if (mine) {
                // Everything there is to read now (a waiter may have read what woke us);
                // events run before the next frame.
                for (;;) {
                    struct pollfd p {fd.get(), POLLIN, 0};
                    if (!in.holdsFrame() && ::poll(&p, 1, 0) <= 0) break;
                    const int r = readOne();
                    runTasks();
                    if (r == 0) break;
                }
                releaseRead();
            }
        }
        std::lock_guard<std::mutex> g(m);
        if (finished) break;
    }
    {
        std::lock_guard<std::mutex> g(writeM);
        ::shutdown(fd.get(), SHUT_RDWR);
    }
    runTasks();
    std::unique_lock<std::mutex> lk(m);
    if (greeted) {
        auto h = handlers;
        post(lk, [h] {
            if (h->disconnect) h->disconnect();
        });
    }
    lk.unlock();
    runTasks();
    lk.lock();
    readerDone = true;
    const bool notify = waiters > 0;
    lk.unlock();
    if (notify) cv.notify_all();
}

// Waits until the call is done or `deadline` (on the program's clock) passes, reading the
// socket itself while nobody else does; `pump` runs every `pumpInterval` of the wait. With
// no dispatcher set, returns only after the events that came before the reply have run.
bool Client::Impl::await(const std::shared_ptr<AsyncCall::State>& st, clock::TimePoint deadline,
                         const std::function<void()>* pump, Duration pumpInterval, bool leading) {
    auto& clk = clock::current();
    const bool onReader = std::this_thread::get_id() == readerId.load();
    std::unique_lock<std::mutex> lk(m);
    bool mayLead = true;
    while (!st->done || leading) {
        const auto now = clk.now();
        if (st->done || now >= deadline || finished) {
            if (leading) {
                // Taken for a call that ended before it was read for.
                leading = false;
                lk.unlock();
                releaseRead();
                lk.lock();
            }
            break;
        }
        auto sliceEnd = deadline;
        if (pump && pumpInterval < deadline - now) sliceEnd = now + pumpInterval;
        if (leading || (mayLead && !reading && !finished)) {
            if (!leading) reading = true;
            lk.unlock();
            leading = false;
            // (On the reader thread, inside an event handler, the events read here run
            // once that handler has returned.)
            if (!pump && deadline == clock::TimePoint::max()) {
                // Nothing to do meanwhile: a wait for the reply's bytes, which the lead slice
                // ends when the reply is long in coming. (Not a blocking read: that is also
                // woken, for nothing, when the server takes the request off its end.)
                const int slice = int(std::chrono::duration_cast<std::chrono::milliseconds>(kLeadSlice).count());
                for (;;) {
                    if (!in.holdsFrame()) {
                        struct epoll_event ev;
                        int r;
                        do r = ::epoll_wait(leadEp.get(), &ev, 1, slice);
                        while (r < 0 && errno == EINTR);
                        if (r <= 0) break;
                    }
                    if (readOne() <= 0) break;
                    std::lock_guard<std::mutex> g(m);
                    if (st->done) break;
                }
            } else {
                const auto leadEnd = std::min(sliceEnd, now + kLeadSlice);
                for (;;) {
                    if (!in.holdsFrame() && waitLead(leadEnd) != 1) break;
                    if (readOne() <= 0) break;
                    std::lock_guard<std::mutex> g(m);
                    if (st->done) break;
                }
            }
            releaseRead();
            lk.lock();
            // A call not answered within the slice is a long one: the reader thread reads
            // for it from now on.
            if (!st->done) mayLead = false;
        } else {
            // Forever is waited in long slices, so no deadline arithmetic overflows.
            const auto until = deadline == clock::TimePoint::max() && !pump
                                   ? clk.now() + std::chrono::hours(1)
                                   : sliceEnd;
            ++waiters;
            clk.waitUntil(cv, lk, until,
                          [&] { return st->done || (mayLead && !reading && !finished); });
            --waiters;
            if (st->done || (mayLead && !reading && !finished)) continue;
        }
        if (pump && !st->done) {
            lk.unlock();
            (*pump)();
            lk.lock();
        }
    }
    if (st->done && !onReader && !handlers->dispatcher && tasksRun < st->eventsBefore) {
        ++waiters;
        cv.wait(lk, [&] { return tasksRun >= st->eventsBefore || readerDone; });
        --waiters;
    }
    return st->done;
}

// ---------------------------------------------------------------------------------------

uint32_t AsyncCall::id() const { return state_ ? state_->id : 0; }

bool AsyncCall::ready() const {
    if (!state_) return true;
    auto c = state_->client.lock();
    if (!c) return state_->done;
    std::lock_guard<std::mutex> g(c->m);
    return state_->done;
}

bool AsyncCall::wait(Duration timeout) const {
    if (!state_) return true;
    auto c = state_->client.lock();
    if (!c) return state_->done;
    const auto deadline =
        timeout == kNoTimeout ? clock::TimePoint::max() : clock::current().now() + timeout;
    return c->await(state_, deadline, nullptr, Duration::zero());
}

CallResult AsyncCall::get() {
    if (!state_) return CallResult{Errc::NotConnected, {}};
    wait();
    auto c = state_->client.lock();
    std::unique_lock<std::mutex> lk;
    if (c) lk = std::unique_lock<std::mutex>(c->m);
    CallResult r;
    if (!state_->done) return CallResult{Errc::NotConnected, {}};
    r.error = state_->result.error;
    r.reply.status = state_->result.reply.status;
    r.reply.payload = state_->result.reply.payload;
    r.reply.fds = std::move(state_->result.reply.fds);
    return r;
}

void AsyncCall::cancel() {
    if (!state_) return;
    if (auto c = state_->client.lock()) c->abandon(state_, Errc::Cancelled);
}

// ---------------------------------------------------------------------------------------

Client::Client() : impl_(std::make_shared<Impl>()) {}

Client::~Client() {
    close();
    if (impl_->reader.joinable()) {
        if (impl_->reader.get_id() == std::this_thread::get_id())
            impl_->reader.detach();  // destroyed from its own event handler
        else
            impl_->reader.join();
    }
}

Errc Client::connect(const std::string& socketPath, Duration timeout) {
    Impl& d = *impl_;
    {
        std::lock_guard<std::mutex> g(d.m);
        if (d.fd && !d.ended) return Errc::Ok;
    }
    if (d.reader.joinable()) d.reader.join();
    UniqueFd s = detail::connectUnix(socketPath);
    if (!s) return (errno == ENOENT || errno == ECONNREFUSED) ? Errc::NoServer : Errc::System;
    UniqueFd ep(::epoll_create1(EPOLL_CLOEXEC));
    UniqueFd leadEp(::epoll_create1(EPOLL_CLOEXEC));
    UniqueFd wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!ep || !leadEp || !wake) return Errc::System;
    {
        struct epoll_event ev {};
        ev.events = EPOLLIN;
        ev.data.u64 = kWakeTag;
        if (::epoll_ctl(ep.get(), EPOLL_CTL_ADD, wake.get(), &ev) < 0) return Errc::System;
        // The lead set first: its waiter is the one woken while there is one.
        if (!detail::addExclusive(leadEp.get(), s.get(), EPOLLIN, kSocketTag) ||
            !detail::addExclusive(ep.get(), s.get(), EPOLLIN | EPOLLET, kSocketTag))
            return Errc::System;
    }
    {
        // A waiter reads for its reply this long before it leaves that to the reader thread.
        const auto us = std::chrono::duration_cast<std::chrono::microseconds>(kLeadSlice).count();
        struct timeval tv {time_t(us / 1000000), suseconds_t(us % 1000000)};
        ::setsockopt(s.get(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    }
    // The client speaks first. A server that is full answers with a busy hello and hangs
    // up, so a failed send is not yet the end: the reader sees what came back.
    (void)detail::writeFrame(s.get(), FrameKind::Hello, 0, kProtocolVersion, 0, {}, {});
    {
        std::lock_guard<std::mutex> g(d.m);
        std::lock_guard<std::mutex> w(d.writeM);
        d.fd = std::move(s);
        d.ep = std::move(ep);
        d.leadEp = std::move(leadEp);
        d.wake = std::move(wake);
        d.greeted = false;
        d.ended = false;
        d.finished = false;
        d.readerDone = false;
        d.reading = false;
        d.missed = false;
        d.in = detail::FrameReader();
        d.endReason = Errc::NotConnected;
        d.calls.clear();
        d.tasks.clear();
    }
    d.reader = std::thread([self = impl_] { self->readLoop(); });
    d.readerId = d.reader.get_id();
    std::unique_lock<std::mutex> lk(d.m);
    // The greeting depends only on a local process being scheduled, never on a far end:
    // it is waited for in real time, also while tests run the protocol on a virtual clock.
    ++d.waiters;
    auto up = [&] { return d.greeted || d.finished; };
    bool ok = true;
    if (timeout == kNoTimeout)
        d.cv.wait(lk, up);
    else
        ok = d.cv.wait_for(lk, timeout, up);
    --d.waiters;
    if (d.greeted && !d.finished) return Errc::Ok;
    Errc why = ok ? d.endReason : Errc::Timeout;
    lk.unlock();
    close();
    d.reader.join();
    return why;
}

bool Client::connected() const {
    std::lock_guard<std::mutex> g(impl_->m);
    if (!impl_->fd || !impl_->greeted || impl_->ended) return false;
    // A server that ended has closed its end even when the reader has not seen it yet.
    struct pollfd p {impl_->fd.get(), POLLRDHUP, 0};
    return !(::poll(&p, 1, 0) > 0 && (p.revents & (POLLHUP | POLLRDHUP | POLLERR)));
}

void Client::close() {
    Impl& d = *impl_;
    {
        std::lock_guard<std::mutex> g(d.m);
        if (!d.ended) {
            d.ended = true;
            d.endReason = Errc::NotConnected;
        }
    }
    std::lock_guard<std::mutex> w(d.writeM);
    if (d.fd) ::shutdown(d.fd.get(), SHUT_RDWR);
}

namespace {

std::shared_ptr<AsyncCall::State> newState(bool reuse) {
    // A synchronous call's state is this thread's own once the call is over: kept for the
    // next one, so a call costs no allocation.
    thread_local std::shared_ptr<AsyncCall::State> spare;
    if (reuse && spare && spare.use_count() == 1) {
        spare->id = 0;
        spare->done = false;
        spare->eventsBefore = 0;
        spare->result = CallResult{};
        return spare;
    }
    auto st = std::make_shared<AsyncCall::State>();
    if (reuse) spare = st;
    return st;
}

} // namespace

AsyncCall Client::callAsync(uint32_t method, std::span<const uint8_t> payload,
                            std::vector<UniqueFd> fds) {
    return start(method, payload, std::move(fds), false);
}

AsyncCall Client::start(uint32_t method, std::span<const uint8_t> payload,
                        std::vector<UniqueFd> fds, bool own) {
    Impl& d = *impl_;
    AsyncCall call;
    call.state_ = newState(own);
    auto& st = call.state_;
    st->client = impl_;
    if (payload.size() > kMaxPayloadSize || fds.size() > kMaxFds) {
        st->done = true;
        st->result.error = Errc::TooLarge;
        return call;
    }
    {
        std::lock_guard<std::mutex> g(d.m);
        if (!d.fd || !d.greeted || d.ended) {
            st->done = true;
            st->result.error = d.ended && d.greeted ? d.endReason : Errc::NotConnected;
            return call;
        }
        st->id = d.nextId++;
        if (d.nextId == 0) d.nextId = 1;
        d.calls.emplace_back(st->id, st);
    }
    if (!d.send(FrameKind::Request, st->id, method, payload, fds)) {
        std::lock_guard<std::mutex> g(d.m);
        d.eraseCall(st->id);
        d.complete(st, CallResult{Errc::Disconnected, {}});
    }
    return call;
}

CallResult Client::call(uint32_t method, std::span<const uint8_t> payload,
                        std::vector<UniqueFd> fds, const CallOptions& options) {
    Impl& d = *impl_;
    if (std::this_thread::get_id() == d.readerId) {
        // An event handler on the reader thread waiting for a reply that only this thread
        // could read: refuse rather than hang.
        errno = EDEADLK;
        return CallResult{Errc::System, {}};
    }
    // The time-out counts from before the request goes out.
    auto& clk = clock::current();
    const bool forever = options.timeout == kNoTimeout;
    const auto deadline = forever ? clock::TimePoint::max() : clk.now() + options.timeout;
    // The reading right is taken before the request goes out, so that the reply wakes
    // this thread and no other.
    const bool leading = d.takeRead();
    AsyncCall c = start(method, payload, std::move(fds), true);
    auto st = c.state_;
    const std::function<void()>* pump = options.whileWaiting ? &options.whileWaiting : nullptr;
    if (!d.await(st, deadline, pump, options.pumpInterval, leading)) d.abandon(st, Errc::Timeout);
    // Whatever was posted before the reply arrived runs before the call returns.
    if (pump) (*pump)();
    // The state is this call's alone: the result is moved out, not copied.
    std::lock_guard<std::mutex> g(d.m);
    return std::move(st->result);
}

void Client::setEventHandler(std::function<void(Event&)> h) {
    std::lock_guard<std::mutex> g(impl_->m);
    auto n = std::make_shared<Impl::Handlers>(*impl_->handlers);
    n->event = std::move(h);
    impl_->handlers = n;
}

void Client::setEventDispatcher(std::function<void(std::function<void()>)> disp) {
    std::lock_guard<std::mutex> g(impl_->m);
    auto n = std::make_shared<Impl::Handlers>(*impl_->handlers);
    n->dispatcher = std::move(disp);
    impl_->handlers = n;
}

void Client::setDisconnectHandler(std::function<void()> h) {
    std::lock_guard<std::mutex> g(impl_->m);
    auto n = std::make_shared<Impl::Handlers>(*impl_->handlers);
    n->disconnect = std::move(h);
    impl_->handlers = n;
}

} // namespace tunedeck::rpc
