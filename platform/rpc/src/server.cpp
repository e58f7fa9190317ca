#include "platform/rpc.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

#include "wire.h"

namespace tunedeck::rpc {

class ServerConnection;

struct PendingCall::State {
    uint32_t id = 0;
    uint32_t method = 0;
    std::vector<uint8_t> payload;
    std::vector<UniqueFd> fds;
    std::weak_ptr<ServerConnection> conn;

    std::mutex m;
    bool completed = false;
    bool cancelled = false;
    std::vector<std::function<void()>> cancelCallbacks;
};

// The last copy of a PendingCall answers a call that nobody answered, so the client is
// never left waiting for a reply that cannot come.
struct PendingCall::Guard {
    std::shared_ptr<State> st;
    ~Guard();
};

namespace {

// Threads for handlers: grows while every worker is busy (up to a cap), so a handler that
// waits for a later call does not hold that call up.
class WorkerPool {
public:
    explicit WorkerPool(size_t max) : max_(std::max<size_t>(1, max)) {}
    ~WorkerPool() { stop(); }

    void submit(std::function<void()> task) {
        std::lock_guard<std::mutex> g(m_);
        queue_.push_back(std::move(task));
        if (queue_.size() > idle_ && threads_.size() < max_)
            threads_.emplace_back([this] { run(); });
        cv_.notify_one();
    }

    void stop() {
        std::vector<std::thread> ts;
        {
            std::lock_guard<std::mutex> g(m_);
            stopping_ = true;
            cv_.notify_all();
            ts.swap(threads_);
        }
        for (auto& t : ts) t.join();
    }

private:
    void run() {
        std::unique_lock<std::mutex> lk(m_);
        for (;;) {
            ++idle_;
            cv_.wait(lk, [&] { return stopping_ || !queue_.empty(); });
            --idle_;
            if (queue_.empty()) return;  // stopping
            auto task = std::move(queue_.front());
            queue_.pop_front();
            lk.unlock();
            task();
            task = nullptr;
            lk.lock();
        }
    }

    std::mutex m_;
    std::condition_variable cv_;
    std::deque<std::function<void()>> queue_;
    std::vector<std::thread> threads_;
    size_t idle_ = 0;
    size_t max_;
    bool stopping_ = false;
};

void defaultLog(const std::string& line) { std::fprintf(stderr, "rpc: %s\n", line.c_str()); }

} // namespace

struct Server::Impl : std::enable_shared_from_this<Server::Impl> {
    ServerOptions opt;
    std::map<uint32_t, Handler> handlers;
    std::function<bool(Connection&)> connectCb;
    std::function<void(Connection&)> disconnectCb;
    Duration idleAfter{0};
    std::function<void()> idleCb;

    WorkerPool pool;
    UniqueFd listenFd;
    UniqueFd wakeFd;
    dev_t sockDev = 0;
    ino_t sockIno = 0;
    std::thread listener;
    std::thread idleMonitor;
    std::atomic<bool> acceptStop{false};

    mutable std::mutex m;
    std::condition_variable cv;
    std::map<uint64_t, std::shared_ptr<ServerConnection>> conns;
    std::vector<std::shared_ptr<ServerConnection>> finished;  // readers to join
    size_t live = 0;  // accepted and not yet ended (refused peers included while checked)
    uint64_t activity = 0;
    uint64_t nextConnId = 1;
    bool listening = false;
    bool stopping = false;
    bool idle = false;
    bool started = false;
    size_t refusedAtLimit = 0;  // connections refused since the limit was reached

    explicit Impl(ServerOptions o) : opt(std::move(o)), pool(opt.maxWorkers) {
        if (!opt.log) opt.log = defaultLog;
    }

    void log(const std::string& s) { opt.log(s); }
    void acceptLoop();
    void idleLoop();
    void stopListening();
    void connectionEnded(const std::shared_ptr<ServerConnection>& c);
    void joinFinished();
    bool admitted(const PeerCredentials& pc, int fd);
};

class ServerConnection final : public Connection,
                               public std::enable_shared_from_this<ServerConnection> {
public:
    ServerConnection(Server::Impl* srv, UniqueFd fd, uint64_t id, PeerCredentials pc)
        : srv_(srv), fd_(std::move(fd)), id_(id), peer_(pc) {}

    uint64_t id() const override { return id_; }
    PeerCredentials peer() const override { return peer_; }
    bool open() const override { return open_.load(); }

    bool sendEvent(uint32_t code, std::span<const uint8_t> payload, std::vector<UniqueFd> fds,
                   int32_t status) override {
        return send(FrameKind::Event, 0, code, status, payload, fds);
    }

    void close() override {
        open_ = false;
        ::shutdown(fd_.get(), SHUT_RDWR);
    }

    bool send(FrameKind kind, uint32_t id, uint32_t method, int32_t status,
              std::span<const uint8_t> payload, const std::vector<UniqueFd>& fds) {
        if (!open_) return false;
        std::lock_guard<std::mutex> g(writeM_);
        // Nothing may reach the client before the greeting.
        if (kind == FrameKind::Event && !greeted_) return false;
        if (!detail::writeFrame(fd_.get(), kind, id, method, status, payload, fds)) {
            const int e = errno;
            if (e != EPIPE && e != ECONNRESET)
                srv_->log("connection " + std::to_string(id_) + " dropped: " +
                          (e == EMSGSIZE ? "frame too large" : detail::errnoText(e)));
            // A frame may be half written: nothing more can follow it on this stream.
            if (e != EMSGSIZE) close();
            return false;
        }
        if (kind == FrameKind::Hello) greeted_ = true;
        return true;
    }

    // Completes the call, sending a reply unless the client has gone.
    bool finish(const std::shared_ptr<PendingCall::State>& st, int32_t status,
                std::span<const uint8_t> payload, const std::vector<UniqueFd>& fds) {
        {
            std::lock_guard<std::mutex> g(pendingM_);
            pending_.erase(st->id);
        }
        return send(FrameKind::Reply, st->id, st->method, status, payload, fds);
    }

    // Cancels a call not yet completed: runs its cancel callbacks and, for a client's
    // cancel, sends the one reply the call gets.
    void cancel(const std::shared_ptr<PendingCall::State>& st, bool reply) {
        std::vector<std::function<void()>> cbs;
        {
            std::lock_guard<std::mutex> g(st->m);
            if (st->completed) return;
            st->completed = true;
            st->cancelled = true;
            cbs.swap(st->cancelCallbacks);
        }
        for (auto& cb : cbs) cb();
        if (reply)
            finish(st, kStatusCancelled, {}, {});
        else {
            std::lock_guard<std::mutex> g(pendingM_);
            pending_.erase(st->id);
        }
    }

    void cancelAll() {
        std::vector<std::shared_ptr<PendingCall::State>> all;
        {
            std::lock_guard<std::mutex> g(pendingM_);
            for (auto& [id, st] : pending_) all.push_back(st);
        }
        for (auto& st : all) cancel(st, false);
    }

    void start() {
        reader_ = std::thread([self = shared_from_this()] { self->readLoop(); });
    }
    void join() {
        if (reader_.joinable()) reader_.join();
    }

private:
    void readLoop();
    void dispatch(detail::InFrame& f);

    Server::Impl* srv_;
    UniqueFd fd_;
    uint64_t id_;
    PeerCredentials peer_;
    std::atomic<bool> open_{true};
    std::mutex writeM_;
    bool greeted_ = false;
    std::mutex pendingM_;
    std::map<uint32_t, std::shared_ptr<PendingCall::State>> pending_;
    std::mutex runM_;
    std::condition_variable runCv_;
    size_t running_ = 0;  // handler tasks submitted and not yet returned
    std::thread reader_;
};

PendingCall::Guard::~Guard() {
    if (!st) return;
    bool answer = false;
    {
        std::lock_guard<std::mutex> g(st->m);
        if (!st->completed) {
            st->completed = true;
            answer = true;
        }
    }
    if (answer)
        if (auto c = st->conn.lock()) c->finish(st, kStatusNoReply, {}, {});
}

uint32_t PendingCall::id() const { return guard_->st->id; }
uint32_t PendingCall::method() const { return guard_->st->method; }
const std::vector<uint8_t>& PendingCall::payload() const { return guard_->st->payload; }
std::vector<UniqueFd>& PendingCall::fds() { return guard_->st->fds; }
std::shared_ptr<Connection> PendingCall::connection() const { return guard_->st->conn.lock(); }

bool PendingCall::reply(int32_t status, std::span<const uint8_t> payload,
                        std::vector<UniqueFd> fds) {
    if (!guard_) return false;
    auto& st = guard_->st;
    // Cancel callbacks are dropped once answered (outside the lock: they may hold copies
    // of this very call).
    std::vector<std::function<void()>> dropped;
    {
        std::lock_guard<std::mutex> g(st->m);
        if (st->completed) return false;
        st->completed = true;
        dropped.swap(st->cancelCallbacks);
    }
    auto c = st->conn.lock();
    return c && c->finish(st, status, payload, fds);
}

bool PendingCall::cancelled() const {
    std::lock_guard<std::mutex> g(guard_->st->m);
    return guard_->st->cancelled;
}

bool PendingCall::completed() const {
    std::lock_guard<std::mutex> g(guard_->st->m);
    return guard_->st->completed;
}

void PendingCall::onCancel(std::function<void()> cb) {
    auto& st = guard_->st;
    {
        std::lock_guard<std::mutex> g(st->m);
        if (st->completed && !st->cancelled) return;  // answered: it can no longer be cancelled
        if (!st->cancelled) {
            st->cancelCallbacks.push_back(std::move(cb));
            return;
        }
    }
    cb();
}

void ServerConnection::readLoop() {
    bool admitted = true;
    if (srv_->connectCb) admitted = srv_->connectCb(*this);
    if (admitted)
        admitted = send(FrameKind::Hello, 0, kProtocolVersion, 0, {}, {});
    while (admitted && open_) {
        detail::InFrame f;
        std::string why;
        auto r = detail::readFrame(fd_.get(), f, srv_->opt.maxFrame, why, srv_->opt.frameTimeout);
        if (r == detail::ReadResult::Eof) break;
        if (r != detail::ReadResult::Ok) {
            srv_->log("connection " + std::to_string(id_) + " (pid " + std::to_string(peer_.pid) +
                      ") closed: " + why);
            break;
        }
        if (f.header.kind == FrameKind::Request) {
            bool duplicate;
            {
                std::lock_guard<std::mutex> g(pendingM_);
                duplicate = pending_.count(f.header.id) != 0;
            }
            if (duplicate) {
                srv_->log("connection " + std::to_string(id_) +
                          " closed: request id reused while in flight");
                break;
            }
            dispatch(f);
        } else if (f.header.kind == FrameKind::Cancel) {
            std::shared_ptr<PendingCall::State> st;
            {
                std::lock_guard<std::mutex> g(pendingM_);
                auto it = pending_.find(f.header.id);
                if (it != pending_.end()) st = it->second;
            }
            // A cancel that crossed the reply on the way is normal: nothing to do.
            if (st) cancel(st, true);
        } else {
            srv_->log("connection " + std::to_string(id_) + " closed: unexpected frame kind " +
                      std::to_string(int(f.header.kind)));
            break;
        }
    }
    close();
    cancelAll();
    {
        // Handlers of this connection finish before its state goes away.
        std::unique_lock<std::mutex> lk(runM_);
        runCv_.wait(lk, [&] { return running_ == 0; });
    }
    if (admitted && srv_->disconnectCb) srv_->disconnectCb(*this);
    setState(nullptr);
    srv_->connectionEnded(shared_from_this());
}

void ServerConnection::dispatch(detail::InFrame& f) {
    auto st = std::make_shared<PendingCall::State>();
    st->id = f.header.id;
    st->method = f.header.method;
    st->payload = std::move(f.payload);
    st->fds = std::move(f.fds);
    st->conn = weak_from_this();
    auto it = srv_->handlers.find(st->method);
    {
        std::lock_guard<std::mutex> g(pendingM_);
        pending_[st->id] = st;
    }
    if (it == srv_->handlers.end()) {
        {
            std::lock_guard<std::mutex> g(st->m);
            st->completed = true;
        }
        finish(st, kStatusUnknownMethod, {}, {});
        return;
    }
    {
        std::lock_guard<std::mutex> g(runM_);
        ++running_;
    }
    Handler* h = &it->second;
    srv_->pool.submit([self = shared_from_this(), st, h] {
        bool skip;
        {
            std::lock_guard<std::mutex> g(st->m);
            skip = st->completed;  // cancelled while it waited for a worker
        }
        if (!skip) {
            PendingCall call;
            call.guard_ = std::make_shared<PendingCall::Guard>();
            call.guard_->st = st;
            (*h)(std::move(call));
        }
        std::lock_guard<std::mutex> g(self->runM_);
        if (--self->running_ == 0) self->runCv_.notify_all();
    });
}

// ---------------------------------------------------------------------------------------

bool Server::Impl::admitted(const PeerCredentials& pc, int fd) {
    if (pc.uid == ::geteuid()) return true;
    if (!opt.group) return false;
    if (pc.gid == *opt.group) return true;
    gid_t groups[256];
    socklen_t len = sizeof groups;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERGROUPS, groups, &len) == 0) {
        for (size_t i = 0; i < len / sizeof(gid_t); ++i)
            if (groups[i] == *opt.group) return true;
    }
    return false;
}

void Server::Impl::acceptLoop() {
    for (;;) {
        joinFinished();
        if (acceptStop) return;
        struct pollfd p[2] = {{listenFd.get(), POLLIN, 0}, {wakeFd.get(), POLLIN, 0}};
        int r = ::poll(p, 2, -1);
        if (r < 0) {
            if (errno == EINTR) continue;
            log("poll failed: " + detail::errnoText(errno));
            return;
        }
        if (acceptStop) return;
        if (p[1].revents) continue;
        if (!(p[0].revents & POLLIN)) continue;
        UniqueFd fd(::accept4(listenFd.get(), nullptr, nullptr, SOCK_CLOEXEC));
        if (!fd) {
            if (errno != EINTR && errno != ECONNABORTED && errno != EAGAIN)
                log("accept failed: " + detail::errnoText(errno));
            if (errno == EMFILE || errno == ENFILE) std::this_thread::sleep_for(std::chrono::milliseconds(50));
            continue;
        }
        struct ucred uc {};
        socklen_t len = sizeof uc;
        if (::getsockopt(fd.get(), SOL_SOCKET, SO_PEERCRED, &uc, &len) < 0) {
            log("connection refused: peer credentials unavailable");
            continue;
        }
        PeerCredentials pc{uc.pid, uc.uid, uc.gid};
        if (!admitted(pc, fd.get())) {
            log("connection refused: pid " + std::to_string(pc.pid) + " uid " +
                std::to_string(pc.uid) + " gid " + std::to_string(pc.gid) +
                " is neither this user nor in the server's group");
            std::lock_guard<std::mutex> g(m);
            ++activity;
            cv.notify_all();
            continue;
        }
        {
            // Each connection holds a reader thread: past the limit a newcomer is closed at
            // once. The first refusal of a spell is logged, and the count when it ends.
            std::lock_guard<std::mutex> g(m);
            if (live >= std::max<size_t>(1, opt.maxConnections)) {
                if (refusedAtLimit++ == 0)
                    log("connection refused: pid " + std::to_string(pc.pid) + ": " +
                        std::to_string(live) + " connections already open (the limit)");
                ++activity;
                cv.notify_all();
                continue;
            }
            if (refusedAtLimit > 0) {
                log(std::to_string(refusedAtLimit) +
                    " connection(s) refused while the connection limit was reached");
                refusedAtLimit = 0;
            }
        }
        auto secs = std::chrono::duration_cast<std::chrono::microseconds>(opt.sendTimeout).count();
        struct timeval tv {time_t(secs / 1000000), suseconds_t(secs % 1000000)};
        ::setsockopt(fd.get(), SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
        std::shared_ptr<ServerConnection> c;
        {
            std::lock_guard<std::mutex> g(m);
            if (stopping) return;
            c = std::make_shared<ServerConnection>(this, std::move(fd), nextConnId++, pc);
            conns[c->id()] = c;
            ++live;
            ++activity;
            cv.notify_all();
        }
        c->start();
    }
}

void Server::Impl::connectionEnded(const std::shared_ptr<ServerConnection>& c) {
    std::lock_guard<std::mutex> g(m);
    conns.erase(c->id());
    finished.push_back(c);
    --live;
    ++activity;
    cv.notify_all();
    if (wakeFd && listening) {
        // Let the accept loop join the finished reader soon.
        uint64_t one = 1;
        (void)!::write(wakeFd.get(), &one, sizeof one);
    }
}

void Server::Impl::joinFinished() {
    std::vector<std::shared_ptr<ServerConnection>> done;
    {
        std::lock_guard<std::mutex> g(m);
        done.swap(finished);
    }
    uint64_t v;
    (void)!::read(wakeFd.get(), &v, sizeof v);  // drain the nudges (non-blocking)
    for (auto& c : done) c->join();
}

void Server::Impl::stopListening() {
    {
        std::lock_guard<std::mutex> g(m);
        if (!listening) return;
        listening = false;
    }
    // Remove the name first, then stop accepting: a client that arrives in between finds
    // no socket and starts a new server, whose socket we then leave alone.
    struct stat st;
    if (::lstat(opt.socketPath.c_str(), &st) == 0 && st.st_dev == sockDev && st.st_ino == sockIno)
        ::unlink(opt.socketPath.c_str());
    acceptStop = true;
    uint64_t one = 1;
    (void)!::write(wakeFd.get(), &one, sizeof one);
    if (listener.joinable() && listener.get_id() != std::this_thread::get_id()) listener.join();
    listenFd.reset();
}

void Server::Impl::idleLoop() {
    std::unique_lock<std::mutex> lk(m);
    while (!stopping && !idle) {
        if (live > 0) {
            cv.wait(lk, [&] { return stopping || live == 0; });
            continue;
        }
        const uint64_t seen = activity;
        const auto deadline = clock::current().now() + idleAfter;
        clock::current().waitUntil(cv, lk, deadline,
                                   [&] { return stopping || live > 0 || activity != seen; });
        if (stopping || live > 0 || activity != seen) continue;
        // A quiet spell with no client: stop taking new ones, then make sure none slipped
        // in while we did.
        lk.unlock();
        stopListening();
        lk.lock();
        if (live > 0) continue;  // served to the end, then idle comes again
        lk.unlock();
        if (idleCb) idleCb();
        lk.lock();
        idle = true;
        cv.notify_all();
        return;
    }
}

// ---------------------------------------------------------------------------------------

Server::Server(ServerOptions options) : impl_(std::make_shared<Impl>(std::move(options))) {}

Server::~Server() { stop(); }

void Server::handle(uint32_t method, Handler h) { impl_->handlers[method] = std::move(h); }
void Server::onConnect(std::function<bool(Connection&)> cb) { impl_->connectCb = std::move(cb); }
void Server::onDisconnect(std::function<void(Connection&)> cb) {
    impl_->disconnectCb = std::move(cb);
}
void Server::setIdleShutdown(Duration after, std::function<void()> onIdle) {
    impl_->idleAfter = after;
    impl_->idleCb = std::move(onIdle);
}
const std::string& Server::socketPath() const { return impl_->opt.socketPath; }

Errc Server::start(std::string* error) {
    Impl& d = *impl_;
    auto failed = [&](const std::string& text, int e) {
        if (error) *error = d.opt.socketPath + ": " + text;
        errno = e;
        return Errc::System;
    };
    if (d.started) return failed("already started", EALREADY);
    const std::string& path = d.opt.socketPath;
    struct stat st;
    if (::lstat(path.c_str(), &st) == 0) {
        // Only a socket is ever replaced, and only when nothing answers on it.
        if (!S_ISSOCK(st.st_mode)) return failed("exists and is not a socket", EEXIST);
        UniqueFd probe = detail::connectUnix(path);
        if (probe) return failed("a server is already listening", EADDRINUSE);
        if (errno != ECONNREFUSED) return failed(detail::errnoText(errno), errno);
    }
    UniqueFd s(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!s) return failed(detail::errnoText(errno), errno);
    // Bound under a temporary name, given its mode, then renamed over the path: the
    // socket never shows with a looser mode, and a stale one is replaced in one step.
    std::string tmp = path + "." + std::to_string(::getpid()) + ".new";
    struct sockaddr_un addr;
    socklen_t alen;
    bool direct = !detail::fillAddress(tmp, addr, alen);
    const std::string& bindPath = direct ? path : tmp;
    if (!detail::fillAddress(bindPath, addr, alen)) return failed("path too long", ENAMETOOLONG);
    if (::lstat(bindPath.c_str(), &st) == 0 && S_ISSOCK(st.st_mode)) ::unlink(bindPath.c_str());
    if (::bind(s.get(), reinterpret_cast<struct sockaddr*>(&addr), alen) < 0)
        return failed(detail::errnoText(errno), errno);
    const mode_t mode = d.opt.group ? 0660 : 0600;
    if ((d.opt.group && ::chown(bindPath.c_str(), uid_t(-1), *d.opt.group) < 0) ||
        ::chmod(bindPath.c_str(), mode) < 0 || ::listen(s.get(), 128) < 0 ||
        (!direct && ::rename(tmp.c_str(), path.c_str()) < 0)) {
        int e = errno;
        ::unlink(bindPath.c_str());
        return failed(detail::errnoText(e), e);
    }
    if (::lstat(path.c_str(), &st) == 0) {
        d.sockDev = st.st_dev;
        d.sockIno = st.st_ino;
    }
    d.wakeFd.reset(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!d.wakeFd) return failed(detail::errnoText(errno), errno);
    d.listenFd = std::move(s);
    d.started = true;
    d.listening = true;
    d.listener = std::thread([&d] { d.acceptLoop(); });
    if (d.idleAfter > Duration::zero()) d.idleMonitor = std::thread([&d] { d.idleLoop(); });
    return Errc::Ok;
}

void Server::stop() {
    Impl& d = *impl_;
    if (!d.started) return;
    d.stopListening();
    std::vector<std::shared_ptr<ServerConnection>> all;
    {
        std::lock_guard<std::mutex> g(d.m);
        d.stopping = true;
        d.cv.notify_all();
        for (auto& [id, c] : d.conns) all.push_back(c);
    }
    if (d.idleMonitor.joinable()) {
        if (d.idleMonitor.get_id() == std::this_thread::get_id())
            d.idleMonitor.detach();  // stop() called from the idle callback
        else
            d.idleMonitor.join();
    }
    for (auto& c : all) c->close();
    {
        std::unique_lock<std::mutex> lk(d.m);
        d.cv.wait(lk, [&] { return d.live == 0; });
    }
    for (auto& c : all) c->join();
    d.joinFinished();
    d.pool.stop();
    d.started = false;
}

void Server::waitUntilIdle() {
    std::unique_lock<std::mutex> lk(impl_->m);
    impl_->cv.wait(lk, [&] { return impl_->idle || impl_->stopping; });
}

size_t Server::connectionCount() const {
    std::lock_guard<std::mutex> g(impl_->m);
    return impl_->conns.size();
}

std::vector<std::shared_ptr<Connection>> Server::connections() const {
    std::lock_guard<std::mutex> g(impl_->m);
    std::vector<std::shared_ptr<Connection>> out;
    for (auto& [id, c] : impl_->conns) out.push_back(c);
    return out;
}

size_t Server::broadcastEvent(uint32_t code, std::span<const uint8_t> payload, int32_t status) {
    size_t n = 0;
    for (auto& c : connections())
        if (c->sendEvent(code, payload, {}, status)) ++n;
    return n;
}

} // namespace tunedeck::rpc
