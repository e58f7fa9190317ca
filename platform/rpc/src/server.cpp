#include "platform/rpc.h"

#include <poll.h>
#include <sys/epoll.h>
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
#include <cstring>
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
        {
            std::lock_guard<std::mutex> g(m_);
            queue_.push_back(std::move(task));
            if (queue_.size() > idle_ && threads_.size() < max_)
                threads_.emplace_back([this] { run(); });
        }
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
    Handler others;  // methods without a handler of their own (none: unknown method)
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
    // Frames that arrive while a connection's reader runs a handler are noticed here.
    UniqueFd watchEp;
    UniqueFd watchWake;
    std::thread watcher;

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
    size_t evictedAtLimit = 0;  // connections closed to make room, this spell
    // Stamps of traffic on the connections, in the order it happened: the connection with
    // the smallest stamp is the one idle longest.
    std::atomic<uint64_t> trafficSeq{1};

    explicit Impl(ServerOptions o) : opt(std::move(o)), pool(opt.maxWorkers) {
        if (!opt.log) opt.log = defaultLog;
    }

    void log(const std::string& s) { opt.log(s); }
    void acceptLoop();
    void watchLoop();
    bool makeRoom(std::unique_lock<std::mutex>& lk, pid_t newcomer);
    void helloSaid(ServerConnection& newcomer);
    void idleLoop();
    void stopListening();
    void connectionEnded(const std::shared_ptr<ServerConnection>& c);
    void joinFinished();
    bool admitted(const PeerCredentials& pc, int fd);
};

class ServerConnection final : public Connection,
                               public std::enable_shared_from_this<ServerConnection> {
public:
    ServerConnection(Server::Impl* srv, UniqueFd fd, uint64_t id, PeerCredentials pc,
                     clock::TimePoint accepted)
        : srv_(srv), fd_(std::move(fd)), id_(id), peer_(pc), accepted_(accepted) {
        touch();
    }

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
        // Counted as traffic before it goes: once written, the client may answer at once,
        // and its next frame (or another client's, which it prompted) must count as later.
        touch();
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
        forget(st);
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
        else
            forget(st);
    }

    // Takes a completed call off the calls in flight (keeping the map's node for the next).
    void forget(const std::shared_ptr<PendingCall::State>& st) {
        std::lock_guard<std::mutex> g(pendingM_);
        auto it = pending_.find(st->id);
        if (it == pending_.end() || it->second != st) return;
        auto node = pending_.extract(it);
        if (!spareNode_) {
            node.mapped().reset();
            spareNode_ = std::move(node);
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
    // The client has said hello (a connection that has not is the first to make room).
    bool introduced() const { return introduced_.load(); }
    // When traffic last went either way (a stamp of Server::Impl::trafficSeq).
    uint64_t lastTraffic() const { return lastTraffic_.load(std::memory_order_relaxed); }
    // Calls of the client not yet answered (one parked for an event counts).
    bool callsInFlight() {
        std::lock_guard<std::mutex> g(pendingM_);
        return !pending_.empty();
    }
    // Run by a worker when frames came while the reader runs a handler.
    void helpRead();

private:
    void readLoop();
    bool readHello();
    // Acts on one frame; false ends the connection (logged). A request's handler runs on
    // this thread when `inlineHandler`, else on a worker.
    bool onFrame(detail::InFrame& f, bool inlineHandler);
    void runInline(std::shared_ptr<PendingCall::Guard> call, Handler* h);
    void submit(std::shared_ptr<PendingCall::Guard> call, Handler* h);
    // A call for the request in `f` (its payload taken), in flight from now on; none when a
    // call with its id is in flight already. `mine`: on the reader thread, which keeps a
    // finished call for the next (no allocation per call).
    std::shared_ptr<PendingCall::Guard> newCall(detail::InFrame& f, bool mine);
    void recycle(std::shared_ptr<PendingCall::Guard> call);
    // Both waits on the socket, the reader's own first (see readLoop); false when the
    // reader's could not be set up.
    bool setUpWaits();
    // The reader's wait for the socket to become readable (or hang up).
    void waitReadable();
    void touch() {
        lastTraffic_.store(srv_->trafficSeq.fetch_add(1, std::memory_order_relaxed),
                           std::memory_order_relaxed);
    }
    void logClosed(const std::string& why) {
        srv_->log("connection " + std::to_string(id_) + " (pid " + std::to_string(peer_.pid) +
                  ") closed: " + why);
    }

    Server::Impl* srv_;
    UniqueFd fd_;
    uint64_t id_;
    PeerCredentials peer_;
    clock::TimePoint accepted_;
    std::atomic<bool> open_{true};
    std::mutex writeM_;
    bool greeted_ = false;
    std::mutex pendingM_;
    std::map<uint32_t, std::shared_ptr<PendingCall::State>> pending_;
    std::map<uint32_t, std::shared_ptr<PendingCall::State>>::node_type spareNode_;  // (pendingM_)
    std::shared_ptr<PendingCall::Guard> spareCall_;  // the reader thread's
    std::atomic<bool> introduced_{false};
    std::atomic<uint64_t> lastTraffic_{0};
    // The right to read the socket. The reader holds it while it reads; while it runs a
    // handler a worker sent by the watcher may take it to read what came meanwhile.
    std::mutex readM_;
    detail::FrameReader in_;  // (readM_, or the reader thread outside handlers)
    bool helperEnded_ = false;  // a helping worker met the connection's end (readM_)
    // Who reads while the reader runs a handler (helpM_; taken after readM_ when both are).
    std::mutex helpM_;
    bool inHandler_ = false;  // the reader runs a handler
    bool helping_ = false;    // a worker reads for it
    bool helpAgain_ = false;  // the watcher woke meanwhile: the helping worker looks again
    bool missedWake_ = false;  // the watcher woke while the reader was away but not in a handler
    bool watched_ = false;  // the socket is in the watcher's set
    // The reader's own wait for the socket (see readLoop).
    UniqueFd waitEp_;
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

// The client's hello must come within the hello deadline; until it has, the connection is
// the first to give way when the server is full.
bool ServerConnection::readHello() {
    const int w = detail::waitReadableUntil(fd_.get(), accepted_ + srv_->opt.helloTimeout);
    if (w != 1) {
        if (open_) logClosed(w == 0 ? "no hello within the deadline" : detail::errnoText(errno));
        return false;
    }
    detail::InFrame f;
    std::string why;
    auto r = in_.read(fd_.get(), f, srv_->opt.maxFrame, why, srv_->opt.frameTimeout);
    if (r == detail::ReadResult::Eof) return false;
    if (r != detail::ReadResult::Ok) {
        logClosed(why);
        return false;
    }
    if (f.header.kind != FrameKind::Hello || f.header.method != kProtocolVersion || !f.fds.empty()) {
        logClosed(f.header.kind != FrameKind::Hello ? "the first frame is not a hello"
                                                    : "hello of another protocol version");
        return false;
    }
    introduced_ = true;
    touch();
    srv_->helloSaid(*this);
    return true;
}

// Two waits share the socket without a system call per request to hand it over: the
// reader's own epoll set and the watcher's, both registered exclusive, the reader's first.
// The system wakes, of the exclusive waits on a socket, the first one whose set has a
// thread waiting in it (in registration order): the reader while it waits, the watcher
// only while the reader is away (running a handler). The reader's set keeps the readiness
// all the same, so nothing is lost to it, and the watcher's is edge-triggered, so that a
// frame the reader reads after all does not wake it again and again. A hang-up wakes both.
bool ServerConnection::setUpWaits() {
    waitEp_.reset(::epoll_create1(EPOLL_CLOEXEC));
    if (!waitEp_) return false;
    if (!detail::addExclusive(waitEp_.get(), fd_.get(), EPOLLIN, id_)) {
        waitEp_.reset();
        return false;
    }
    if (srv_->watchEp)
        watched_ = detail::addExclusive(srv_->watchEp.get(), fd_.get(), EPOLLIN | EPOLLET, id_);
    return true;
}

void ServerConnection::waitReadable() {
    struct epoll_event ev;
    if (waitEp_) {
        while (::epoll_wait(waitEp_.get(), &ev, 1, -1) < 0 && errno == EINTR) {
        }
        return;
    }
    struct pollfd p {fd_.get(), POLLIN | POLLRDHUP, 0};
    while (::poll(&p, 1, -1) < 0 && errno == EINTR) {
    }
}

void ServerConnection::readLoop() {
    bool admitted = readHello();
    if (admitted && srv_->connectCb) admitted = srv_->connectCb(*this);
    if (admitted)
        admitted = send(FrameKind::Hello, 0, kProtocolVersion, 0, {}, {});
    if (admitted && !setUpWaits()) {
        logClosed("no wait for the socket: " + detail::errnoText(errno));
        admitted = false;
    }
    std::unique_lock<std::mutex> rl(readM_);
    detail::InFrame f;  // its payload buffer goes to each call and comes back with the next
    while (admitted && open_ && !helperEnded_) {
        // The next frame's first bytes are waited for, not read for: a blocking read is also
        // woken, for nothing, each time the client takes a reply off its end. (Bytes that
        // came with the last frame are gone on with at once.)
        if (!in_.holdsBytes()) {
            {
                // Whatever woke the watcher before is seen by this wait itself.
                std::lock_guard<std::mutex> g(helpM_);
                missedWake_ = false;
            }
            // (Without the right to read: no worker reads outside a handler, and one that
            // comes for the watcher's wake finds out at once.)
            rl.unlock();
            waitReadable();
            rl.lock();
        }
        std::string why;
        auto r = in_.read(fd_.get(), f, srv_->opt.maxFrame, why, srv_->opt.frameTimeout);
        if (r == detail::ReadResult::Eof) break;
        if (r != detail::ReadResult::Ok) {
            logClosed(why);
            break;
        }
        rl.unlock();
        const bool goOn = onFrame(f, true);
        rl.lock();
        if (!goOn) break;
    }
    rl.unlock();
    if (watched_) {
        ::epoll_ctl(srv_->watchEp.get(), EPOLL_CTL_DEL, fd_.get(), nullptr);
        watched_ = false;
    }
    waitEp_.reset();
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

bool ServerConnection::onFrame(detail::InFrame& f, bool inlineHandler) {
    touch();
    if (f.header.kind == FrameKind::Request) {
        auto call = newCall(f, inlineHandler);
        if (!call) {
            logClosed("request id reused while in flight");
            return false;
        }
        auto it = srv_->handlers.find(f.header.method);
        Handler* h = it != srv_->handlers.end() ? &it->second
                     : srv_->others             ? &srv_->others
                                                : nullptr;
        if (!h) {
            {
                std::lock_guard<std::mutex> g(call->st->m);
                call->st->completed = true;
            }
            finish(call->st, kStatusUnknownMethod, {}, {});
            if (inlineHandler) recycle(std::move(call));
        } else if (inlineHandler) {
            runInline(std::move(call), h);
        } else {
            submit(std::move(call), h);
        }
        return true;
    }
    if (f.header.kind == FrameKind::Cancel) {
        std::shared_ptr<PendingCall::State> st;
        {
            std::lock_guard<std::mutex> g(pendingM_);
            auto it = pending_.find(f.header.id);
            if (it != pending_.end()) st = it->second;
        }
        // A cancel that crossed the reply on the way is normal: nothing to do.
        if (st) cancel(st, true);
        return true;
    }
    logClosed("unexpected frame kind " + std::to_string(int(f.header.kind)));
    return false;
}

std::shared_ptr<PendingCall::Guard> ServerConnection::newCall(detail::InFrame& f, bool mine) {
    {
        std::lock_guard<std::mutex> g(pendingM_);
        if (pending_.count(f.header.id) != 0) return nullptr;
    }
    std::shared_ptr<PendingCall::Guard> call;
    if (mine && spareCall_) {
        call = std::move(spareCall_);
        call->st->completed = false;
        call->st->cancelled = false;
    } else {
        call = std::make_shared<PendingCall::Guard>();
        call->st = std::make_shared<PendingCall::State>();
        call->st->conn = weak_from_this();
    }
    auto& st = call->st;
    st->id = f.header.id;
    st->method = f.header.method;
    // The frame gets the last call's buffer to read the next request into.
    st->payload.swap(f.payload);
    st->fds = std::move(f.fds);
    std::lock_guard<std::mutex> g(pendingM_);
    if (spareNode_) {
        spareNode_.key() = st->id;
        spareNode_.mapped() = st;
        pending_.insert(std::move(spareNode_));
    } else {
        pending_.emplace(st->id, st);
    }
    return call;
}

// A call the reader thread is done with: when no copy of it is left elsewhere, it ends as
// its last copy would (answered with kStatusNoReply when it was not) and is kept for the
// next request; else the last copy ends it.
void ServerConnection::recycle(std::shared_ptr<PendingCall::Guard> call) {
    if (call.use_count() != 1) return;
    // Whatever the other holders did to the call before they let it go is seen from here.
    std::atomic_thread_fence(std::memory_order_acquire);
    auto& st = call->st;
    bool answer = false;
    {
        std::lock_guard<std::mutex> g(st->m);
        if (!st->completed) {
            st->completed = true;
            answer = true;
        }
    }
    if (answer) finish(st, kStatusNoReply, {}, {});
    // A cancel may still be running with the call in hand; a large buffer is not kept.
    // (Kept completed, so that dropping it never answers anything.)
    if (st.use_count() != 1 || st->payload.capacity() > 64 * 1024) return;
    st->payload.clear();
    st->fds.clear();
    st->cancelCallbacks.clear();
    spareCall_ = std::move(call);
}

// The handler on this thread; meanwhile the watcher looks out for the connection's next
// frames (it is woken for them while this thread is not waiting), so that nothing waits for
// the handler to return.
void ServerConnection::runInline(std::shared_ptr<PendingCall::Guard> call, Handler* h) {
    bool held;
    {
        std::lock_guard<std::mutex> g(readM_);
        std::lock_guard<std::mutex> hg(helpM_);
        inHandler_ = true;
        // Frames that came with this request are not in the socket for the watcher to see,
        // and a frame that woke the watcher before now has not been read by anyone.
        held = in_.holdsFrame() || missedWake_;
        missedWake_ = false;
    }
    if (held) srv_->pool.submit([self = shared_from_this()] { self->helpRead(); });
    {
        PendingCall copy;
        copy.guard_ = call;
        (*h)(std::move(copy));
    }
    {
        // Reading is ours again once a helping worker is done with the frame it reads.
        std::lock_guard<std::mutex> g(readM_);
        std::lock_guard<std::mutex> hg(helpM_);
        inHandler_ = false;
    }
    recycle(std::move(call));
}

void ServerConnection::submit(std::shared_ptr<PendingCall::Guard> call, Handler* h) {
    {
        std::lock_guard<std::mutex> g(runM_);
        ++running_;
    }
    srv_->pool.submit([self = shared_from_this(), call = std::move(call), h]() mutable {
        bool skip;
        {
            std::lock_guard<std::mutex> g(call->st->m);
            skip = call->st->completed;  // cancelled while it waited for a worker
        }
        if (!skip) {
            PendingCall c;
            c.guard_ = std::move(call);
            (*h)(std::move(c));
        }
        call.reset();
        bool last;
        {
            std::lock_guard<std::mutex> g(self->runM_);
            last = --self->running_ == 0;
        }
        if (last) self->runCv_.notify_all();
    });
}

// Reads, on a worker, the frames that came while the reader runs a handler; their
// handlers go to workers. Stops at a frame boundary with nothing more to read (the next
// bytes wake the watcher again).
void ServerConnection::helpRead() {
    {
        std::lock_guard<std::mutex> h(helpM_);
        if (!inHandler_) {
            missedWake_ = true;  // the reader reads it, or hands it to a worker
            return;
        }
        if (helping_) {
            helpAgain_ = true;  // the worker reading now looks once more
            return;
        }
        helping_ = true;
        helpAgain_ = false;
    }
    for (;;) {
        {
            std::unique_lock<std::mutex> rl(readM_);
            {
                // The handler may have returned while this worker waited for the right to
                // read: from then on the reader reads.
                std::lock_guard<std::mutex> h(helpM_);
                if (!inHandler_) break;
            }
            if (helperEnded_) break;
            for (;;) {
                struct pollfd p {fd_.get(), POLLIN, 0};
                if (!in_.holdsFrame() && ::poll(&p, 1, 0) <= 0) break;
                detail::InFrame f;
                std::string why;
                auto r = in_.read(fd_.get(), f, srv_->opt.maxFrame, why, srv_->opt.frameTimeout);
                bool goOn = r == detail::ReadResult::Ok;
                if (r != detail::ReadResult::Ok && r != detail::ReadResult::Eof) logClosed(why);
                if (goOn) goOn = onFrame(f, false);
                if (!goOn) {
                    // The end: calls in flight are cancelled now; the reader finishes the
                    // rest when its handler returns.
                    helperEnded_ = true;
                    rl.unlock();
                    close();
                    cancelAll();
                    std::lock_guard<std::mutex> h(helpM_);
                    helping_ = false;
                    return;
                }
            }
        }
        std::lock_guard<std::mutex> h(helpM_);
        if (!helpAgain_ || !inHandler_) break;
        helpAgain_ = false;
    }
    std::lock_guard<std::mutex> h(helpM_);
    helping_ = false;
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
        const auto acceptedAt = clock::current().now();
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
            // Each connection holds a reader thread: at the limit one gives way (see
            // makeRoom); when none can, the newcomer is told the server is busy and
            // closed. The first of a spell is logged, and the count when it ends.
            std::unique_lock<std::mutex> lk(m);
            if (!makeRoom(lk, pc.pid)) {
                if (stopping) return;
                if (refusedAtLimit++ == 0)
                    log("connection refused: pid " + std::to_string(pc.pid) + ": " +
                        std::to_string(live) + " connections already open (the limit)");
                ++activity;
                cv.notify_all();
                lk.unlock();
                auto busy = encodeFrame(FrameKind::Hello, 0, kProtocolVersion, kStatusBusy, {});
                (void)!::send(fd.get(), busy.data(), busy.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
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
            c = std::make_shared<ServerConnection>(this, std::move(fd), nextConnId++, pc, acceptedAt);
            conns[c->id()] = c;
            ++live;
            ++activity;
            cv.notify_all();
        }
        c->start();
    }
}

// Room for one more connection. Under the limit there is room. At it, the oldest
// connection whose client has not said hello (a silent peer) is closed and its reader
// waited for (briefly); when every connection has said hello, the newcomer is let in one
// over the limit, and once it says hello itself the connection idle longest makes room
// (see helloSaid); over the limit, connections closed and not yet ended are waited for
// (briefly). So idle clients, greeted or not, never keep out one that comes to call, and
// peers that only connect never push out one that has said hello. False when the server
// stops, or when nothing gives way in time.
bool Server::Impl::makeRoom(std::unique_lock<std::mutex>& lk, pid_t newcomer) {
    const size_t limit = std::max<size_t>(1, opt.maxConnections);
    for (;;) {
        if (stopping) return false;
        if (live < limit) {
            if (evictedAtLimit > 0 && live + 1 < limit) {
                log(std::to_string(evictedAtLimit) +
                    " connection(s) closed to make room for newcomers");
                evictedAtLimit = 0;
            }
            return true;
        }
        // conns is ordered by id: the first silent one is the oldest.
        std::shared_ptr<ServerConnection> victim;
        bool closing = false;
        for (auto& [id, c] : conns) {
            if (!c->open()) {
                closing = true;
            } else if (!c->introduced()) {
                victim = c;
                break;
            }
        }
        const size_t before = live;
        if (victim) {
            if (evictedAtLimit++ == 0)
                log("connection " + std::to_string(victim->id()) + " (pid " +
                    std::to_string(victim->peer().pid) + ") closed: no hello yet, and pid " +
                    std::to_string(newcomer) + " needs its room (" + std::to_string(live) +
                    " connections open, the limit)");
            victim->close();
        } else if (live == limit) {
            return true;  // one over the limit until its hello
        } else if (!closing) {
            return false;
        }
        // The closed one's reader ends soon (its wait sees the hang-up; a handler running
        // for it returns first); real time, since it depends only on this process's own
        // threads, and shorter than a client's wait for the greeting.
        if (!cv.wait_for(lk, std::chrono::seconds(2), [&] { return stopping || live < before; }))
            return false;
        if (victim) return !stopping;  // its room is the newcomer's
        // One closed to make room for a client that said hello has ended: look again.
    }
}

// A client said hello with the server over its limit: the connection idle longest gives
// way, one with no call in flight first, else any other.
void Server::Impl::helloSaid(ServerConnection& newcomer) {
    std::lock_guard<std::mutex> g(m);
    const size_t limit = std::max<size_t>(1, opt.maxConnections);
    size_t open = 0;
    for (auto& [id, c] : conns) open += c->open() ? 1 : 0;
    if (open <= limit) return;
    std::shared_ptr<ServerConnection> idleFree, idleAny;
    for (auto& [id, c] : conns) {
        if (c.get() == &newcomer || !c->open() || !c->introduced()) continue;
        if (!idleAny || c->lastTraffic() < idleAny->lastTraffic()) idleAny = c;
        if ((!idleFree || c->lastTraffic() < idleFree->lastTraffic()) && !c->callsInFlight())
            idleFree = c;
    }
    auto victim = idleFree ? idleFree : idleAny;
    if (!victim) return;
    if (evictedAtLimit++ == 0)
        log("connection " + std::to_string(victim->id()) + " (pid " + std::to_string(victim->peer().pid) +
            ") closed: idle the longest, and pid " + std::to_string(newcomer.peer().pid) +
            " needs its room (" + std::to_string(live) + " connections open, over the limit)");
    victim->close();
}

void Server::Impl::watchLoop() {
    struct epoll_event evs[16];
    for (;;) {
        const int n = ::epoll_wait(watchEp.get(), evs, 16, -1);
        if (n < 0) {
            if (errno == EINTR) continue;
            log("epoll_wait failed: " + detail::errnoText(errno));
            return;
        }
        for (int i = 0; i < n; ++i) {
            // struct epoll_event is packed on some systems (x86-64): its data sits at a
            // 4-byte offset, so the tag is copied out rather than bound by reference.
            uint64_t tag;
            std::memcpy(&tag, &evs[i].data, sizeof tag);
            if (tag == 0) return;  // stop
            std::shared_ptr<ServerConnection> c;
            {
                std::lock_guard<std::mutex> g(m);
                auto it = conns.find(tag);
                if (it != conns.end()) c = it->second;
            }
            if (c) pool.submit([c] { c->helpRead(); });
        }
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
void Server::handleOthers(Handler h) { impl_->others = std::move(h); }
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
    d.watchEp.reset(::epoll_create1(EPOLL_CLOEXEC));
    d.watchWake.reset(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!d.watchEp || !d.watchWake) return failed(detail::errnoText(errno), errno);
    {
        struct epoll_event ev {};
        ev.events = EPOLLIN;
        ev.data.u64 = 0;  // connection ids start at 1
        if (::epoll_ctl(d.watchEp.get(), EPOLL_CTL_ADD, d.watchWake.get(), &ev) < 0)
            return failed(detail::errnoText(errno), errno);
    }
    d.listenFd = std::move(s);
    d.started = true;
    d.listening = true;
    d.listener = std::thread([&d] { d.acceptLoop(); });
    d.watcher = std::thread([&d] { d.watchLoop(); });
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
    if (d.watcher.joinable()) {
        uint64_t one = 1;
        (void)!::write(d.watchWake.get(), &one, sizeof one);
        d.watcher.join();
    }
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
