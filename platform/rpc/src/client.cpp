#include "platform/rpc.h"

#include <poll.h>

#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

#include "wire.h"

namespace tunedeck::rpc {

struct AsyncCall::State {
    std::weak_ptr<Client::Impl> client;
    uint32_t id = 0;
    // Guarded by the client's mutex (or set before the call is shared).
    bool done = false;
    CallResult result;
};

struct Client::Impl : std::enable_shared_from_this<Client::Impl> {
    mutable std::mutex m;
    std::condition_variable cv;
    UniqueFd fd;
    std::thread reader;
    std::atomic<std::thread::id> readerId{};
    std::mutex writeM;
    bool greeted = false;
    bool ended = false;       // the reader has stopped
    Errc endReason = Errc::NotConnected;
    uint32_t nextId = 1;
    // Calls sent and not yet answered; a cancelled call stays until its reply comes, so a
    // reply is always for a known id.
    std::map<uint32_t, std::shared_ptr<AsyncCall::State>> calls;

    struct Handlers {
        std::function<void(Event&)> event;
        std::function<void(std::function<void()>)> dispatcher;
        std::function<void()> disconnect;
    };
    std::shared_ptr<Handlers> handlers = std::make_shared<Handlers>();

    void readLoop();
    static void post(const std::shared_ptr<Handlers>& h, std::function<void()> task) {
        if (h->dispatcher)
            h->dispatcher(std::move(task));
        else
            task();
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
        // m held
        if (st->done) return;
        st->done = true;
        st->result = std::move(r);
        cv.notify_all();
    }
    // Gives up a call that is still waiting (time-out or cancel); the server is told.
    void abandon(const std::shared_ptr<AsyncCall::State>& st, Errc why) {
        bool tell = false;
        {
            std::lock_guard<std::mutex> g(m);
            if (st->done) return;
            complete(st, CallResult{why, {}});
            tell = !ended && calls.count(st->id) != 0;
        }
        if (tell) send(FrameKind::Cancel, st->id, 0, {}, {});
    }
};

void Client::Impl::readLoop() {
    Errc reason = Errc::Disconnected;
    for (;;) {
        detail::InFrame f;
        std::string why;
        auto r = detail::readFrame(fd.get(), f, kMaxFrameSize, why);
        if (r != detail::ReadResult::Ok) break;
        std::unique_lock<std::mutex> lk(m);
        if (!greeted) {
            if (f.header.kind != FrameKind::Hello || f.header.method != kProtocolVersion) break;
            greeted = true;
            cv.notify_all();
            continue;
        }
        if (f.header.kind == FrameKind::Reply) {
            auto it = calls.find(f.header.id);
            if (it == calls.end()) break;  // a reply to nothing we asked: broken peer
            auto st = it->second;
            calls.erase(it);
            complete(st, CallResult{Errc::Ok, Reply{f.header.status, std::move(f.payload),
                                                    std::move(f.fds)}});
        } else if (f.header.kind == FrameKind::Event) {
            auto h = handlers;
            lk.unlock();
            auto ev = std::make_shared<Event>(
                Event{f.header.method, f.header.status, std::move(f.payload), std::move(f.fds)});
            post(h, [h, ev] {
                if (h->event) h->event(*ev);
            });
        } else {
            break;
        }
    }
    {
        std::lock_guard<std::mutex> g(m);
        if (!greeted) reason = Errc::Refused;
        if (ended) reason = endReason;  // closed by this side
        ended = true;
        endReason = reason;
        for (auto& [id, st] : calls) complete(st, CallResult{reason, {}});
        calls.clear();
        cv.notify_all();
    }
    {
        std::lock_guard<std::mutex> g(writeM);
        ::shutdown(fd.get(), SHUT_RDWR);
    }
    std::shared_ptr<Handlers> h;
    {
        std::lock_guard<std::mutex> g(m);
        h = handlers;
    }
    if (greeted) {
        post(h, [h] {
            if (h->disconnect) h->disconnect();
        });
    }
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

namespace {

// Waits on the client's condition until `pred` or `timeout`; kNoTimeout waits in long
// slices so that no deadline arithmetic overflows.
bool waitOn(Client::Impl& c, std::unique_lock<std::mutex>& lk, Duration timeout,
            const std::function<bool()>& pred, clock::Clock& clk = clock::current()) {
    if (timeout == kNoTimeout) {
        while (!pred()) clk.waitUntil(c.cv, lk, clk.now() + std::chrono::hours(1), pred);
        return true;
    }
    return clk.waitUntil(c.cv, lk, clk.now() + timeout, pred);
}

} // namespace

bool AsyncCall::wait(Duration timeout) const {
    if (!state_) return true;
    auto c = state_->client.lock();
    if (!c) return state_->done;
    std::unique_lock<std::mutex> lk(c->m);
    auto st = state_;
    return waitOn(*c, lk, timeout, [&] { return st->done; });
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
    {
        std::lock_guard<std::mutex> g(d.m);
        std::lock_guard<std::mutex> w(d.writeM);
        d.fd = std::move(s);
        d.greeted = false;
        d.ended = false;
        d.endReason = Errc::NotConnected;
        d.calls.clear();
    }
    d.reader = std::thread([self = impl_] { self->readLoop(); });
    d.readerId = d.reader.get_id();
    std::unique_lock<std::mutex> lk(d.m);
    // The greeting depends only on a local process being scheduled, never on a far end:
    // it is waited for in real time, also while tests run the protocol on a virtual clock.
    bool ok = waitOn(d, lk, timeout, [&] { return d.greeted || d.ended; }, clock::system());
    if (d.greeted && !d.ended) return Errc::Ok;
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

AsyncCall Client::callAsync(uint32_t method, std::span<const uint8_t> payload,
                            std::vector<UniqueFd> fds) {
    Impl& d = *impl_;
    AsyncCall call;
    call.state_ = std::make_shared<AsyncCall::State>();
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
        d.calls[st->id] = st;
    }
    if (!d.send(FrameKind::Request, st->id, method, payload, fds)) {
        std::lock_guard<std::mutex> g(d.m);
        d.calls.erase(st->id);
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
    AsyncCall c = callAsync(method, payload, std::move(fds));
    auto st = c.state_;
    std::unique_lock<std::mutex> lk(d.m);
    auto done = [&] { return st->done; };
    if (!options.whileWaiting) {
        bool got = forever ? waitOn(d, lk, kNoTimeout, done) : clk.waitUntil(d.cv, lk, deadline, done);
        if (!got) {
            lk.unlock();
            d.abandon(st, Errc::Timeout);
            lk.lock();
        }
    } else {
        // Keep the caller's thread serving its own work (events posted to it) while the
        // reply is awaited.
        while (!st->done) {
            auto now = clk.now();
            if (!forever && now >= deadline) break;
            auto step = now + options.pumpInterval;
            clk.waitUntil(d.cv, lk, forever ? step : std::min(step, deadline), done);
            lk.unlock();
            options.whileWaiting();
            lk.lock();
        }
        if (!st->done) {
            lk.unlock();
            d.abandon(st, Errc::Timeout);
            lk.lock();
        }
        // Whatever was posted before the reply arrived runs before the call returns.
        lk.unlock();
        options.whileWaiting();
        lk.lock();
    }
    lk.unlock();
    return c.get();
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
