#include "lanbox/controller.h"

#include <algorithm>
#include <cstring>

#include <arpa/inet.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include "lanbox/errors.h"
#include "lanbox/report.h"
#include "net.h"
#include "platform/log.h"

namespace tunedeck::lanbox {

namespace {

std::atomic<int32_t> g_replyTimeout{kDefaultReplyTimeout};
std::atomic<uint32_t> g_lastAddress{0};

constexpr std::string_view kTranslationErrors = "errors found during translation";

// The controller whose received frames this thread is handing on: a command started from
// there (a sink's callback) must leave the reading to that turn.
thread_local const CController* t_reading = nullptr;

// What woke a wait on the link's socket.
constexpr uint64_t kSocketTag = 0;
constexpr uint64_t kEndTag = 1;

int64_t steadyNanos() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Adds `fd` to the epoll set `ep` for `events` with EPOLLEXCLUSIVE; where the system does
// not know that flag, without it (every wait is then woken: more wake-ups, nothing lost).
bool addWait(int ep, int fd, uint32_t events, uint64_t tag, bool exclusive) {
    struct epoll_event ev {};
    ev.events = events | (exclusive ? EPOLLEXCLUSIVE : 0u);
    ev.data.u64 = tag;
    if (::epoll_ctl(ep, EPOLL_CTL_ADD, fd, &ev) == 0) return true;
    if (!exclusive || errno != EINVAL) return false;
    ev.events = events;
    return ::epoll_ctl(ep, EPOLL_CTL_ADD, fd, &ev) == 0;
}

} // namespace

int32_t ReplyTimeout() { return g_replyTimeout.load(); }
void SetReplyTimeout(int32_t ms) { g_replyTimeout.store(ms); }
uint32_t LastControllerAddress() { return g_lastAddress.load(); }

std::string DottedAddress(uint32_t addressNetOrder) {
    const auto* b = reinterpret_cast<const uint8_t*>(&addressNetOrder);
    return std::to_string(b[0]) + "." + std::to_string(b[1]) + "." + std::to_string(b[2]) + "." +
           std::to_string(b[3]);
}

std::string AsyncAddressText(uint32_t addressNetOrder) {
    return "IP:" + DottedAddress(addressNetOrder);
}

// ---------------------------------------------------------------------------------------
// Sinks

uint32_t SinkList::Advise(Callback callback) {
    std::lock_guard<std::mutex> g(lock_);
    const uint32_t cookie = next_++;
    if (next_ == 0) next_ = 1;
    sinks_.emplace_back(cookie, std::make_shared<Callback>(std::move(callback)));
    return cookie;
}

bool SinkList::Unadvise(uint32_t cookie) {
    std::lock_guard<std::mutex> g(lock_);
    const auto it = std::find_if(sinks_.begin(), sinks_.end(),
                                 [&](const auto& s) { return s.first == cookie; });
    if (it == sinks_.end()) return false;
    sinks_.erase(it);
    return true;
}

size_t SinkList::size() const {
    std::lock_guard<std::mutex> g(lock_);
    return sinks_.size();
}

void SinkList::FireAsyncMessage(std::string_view text, uint8_t type, uint32_t addressNetOrder) {
    std::vector<std::shared_ptr<Callback>> snapshot;
    {
        std::lock_guard<std::mutex> g(lock_);
        for (const auto& s : sinks_) snapshot.push_back(s.second);
    }
    const std::string ip = AsyncAddressText(addressNetOrder);
    for (const auto& sink : snapshot) {
        try {
            (*sink)(text, static_cast<int8_t>(type), ip);
        } catch (...) {
            reportProblem("Vantorq LanboxControl Message",
                          "The LanboxControl received an Asynchronous Message but it caused an "
                          "exception.",
                          true);
            break;
        }
    }
}

// ---------------------------------------------------------------------------------------
// The command lock: one owner at a time, waited for on the program's clock.

class CController::CommandLock {
public:
    bool lockFor(clock::Duration wait) {
        auto& c = clock::current();
        std::unique_lock<std::mutex> lk(m_);
        if (!c.waitUntil(cv_, lk, c.now() + wait, [&] { return !owned_; })) return false;
        owned_ = true;
        return true;
    }
    void unlock() {
        {
            std::lock_guard<std::mutex> g(m_);
            owned_ = false;
        }
        cv_.notify_all();
    }

private:
    std::mutex m_;
    std::condition_variable cv_;
    bool owned_ = false;
};

namespace {
template <class L>
struct Unlocker {
    L& lock;
    ~Unlocker() { lock.unlock(); }
};
} // namespace

// ---------------------------------------------------------------------------------------

CController::CController(std::string_view address, std::shared_ptr<AsyncSink> owner,
                         int32_t& errorId, LinkSettings settings)
    : settings_(std::move(settings)), commandLock_(std::make_unique<CommandLock>()),
      owner_(std::move(owner)), owed_(settings_.lateReplyWriteOff) {
    liveness_ = settings_.liveness ? settings_.liveness : DefaultLiveness(settings_.commandPort);
    vlmc::VqcInitCrcTable();  // built once, whichever controller comes first
    errorId = Connect(address);
}

CController::~CController() {
    // Nobody else holds the controller any more, so only a command that went out without
    // waiting for its reply can still be running: its reply (or the end of the link, or
    // its deadline) ends it first.
    {
        std::unique_lock<std::mutex> lk(queueLock_);
        queueChanged_.wait(lk, [&] { return !awaited_; });
        deadlineStop_ = true;
    }
    deadlineChanged_.notify_all();
    if (deadlineThread_.joinable()) deadlineThread_.join();
    DisconnectLocked();
}

void CController::SetOwner(std::shared_ptr<AsyncSink> owner) {
    std::lock_guard<std::mutex> g(ownerLock_);
    owner_ = std::move(owner);
}

std::shared_ptr<AsyncSink> CController::Owner() const {
    std::lock_guard<std::mutex> g(ownerLock_);
    return owner_;
}

std::string CController::AddressText() const {
    std::lock_guard<std::mutex> g(addressLock_);
    return addressText_;
}

bool CController::ReaderRunning() const {
    std::lock_guard<std::mutex> g(queueLock_);
    return !readerEnded_;
}

int32_t CController::Connect(std::string_view address) {
    if (!commandLock_->lockFor(settings_.commandLockWait)) return kErrMutexTimedOut;
    Unlocker<CommandLock> u{*commandLock_};
    const int32_t r = ConnectLocked(address);
    linkWanted_ = r == 0;
    return r;
}

int CController::Disconnect() {
    if (!commandLock_->lockFor(settings_.commandLockWait)) return -1;
    Unlocker<CommandLock> u{*commandLock_};
    linkWanted_ = false;
    DisconnectLocked();
    return 0;
}

int32_t CController::Reconnect() {
    if (!commandLock_->lockFor(settings_.commandLockWait)) return kErrMutexTimedOut;
    Unlocker<CommandLock> u{*commandLock_};
    const std::string address = AddressText();
    DisconnectLocked();
    const int32_t r = ConnectLocked(address);
    if (r == 0) linkWanted_ = true;
    return r;
}

bool CController::LinkLost() const {
    const int fd = fd_.load();
    if (fd < 0) return true;
    {
        std::lock_guard<std::mutex> g(queueLock_);
        if (readerEnded_) return true;
    }
    // The controller's end closed, even if the reader has not come to it yet.
    struct pollfd p {fd, POLLRDHUP, 0};
    return ::poll(&p, 1, 0) > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR));
}

int32_t CController::RestoreLinkLocked() {
    if (!linkWanted_ || !LinkLost()) return 0;
    // The controller restarted or went away since the last command: its old connection is
    // of no use any more. Open a new one; while the controller is away this gives the
    // connect error and the next command tries again.
    return ConnectLocked(AddressText());
}

int32_t CController::ConnectLocked(std::string_view address) {
    DisconnectLocked();  // a connection still open is replaced, never leaked
    {
        std::lock_guard<std::mutex> g(addressLock_);
        addressText_.assign(address.substr(0, 19));
    }
    uint32_t a = 0;
    if (!net::parseAddress(AddressText(), a)) return kErrConnectOther;
    address_.store(a);

    // Bounded, so that a controller that is away (the next command tries it again) never
    // holds the command lock for the system's long connect time-out.
    auto attempt = [&](uint16_t port, int& err) {
        const int fd = net::connectTcp(a, port, settings_.connectTimeout);
        if (fd < 0 || !net::setBlocking(fd)) {
            err = errno;
            if (fd >= 0) ::close(fd);
            return -1;
        }
        return fd;
    };
    int err = 0;
    uint16_t port = settings_.commandPort;
    int fd = attempt(port, err);
    if (fd < 0 && err == ECONNREFUSED) {
        port = settings_.fallbackPort;
        fd = attempt(port, err);
    }
    if (fd < 0) return net::connectError(err);

    const int one = 1;
    const int zero = 0;
    if (::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one) != 0 ||
        ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &zero, sizeof zero) != 0) {
        const int e = errno;
        ::close(fd);
        return net::optionError(e);
    }

    if (!OpenWaitsLocked(fd)) {
        const int e = errno;
        CloseWaitsLocked();
        ::close(fd);
        return net::optionError(e);
    }
    {
        std::lock_guard<std::mutex> g(readLock_);
        scanner_.reset();
        refusedSeen_ = scanner_.refused();
        heldAt_ = heldEnd_ = 0;
        filled_ = false;
        callerRead_ = nullptr;
        callerReading_ = false;
        readerMissed_ = false;
        linkEnded_ = false;
    }
    lastBytes_.store(steadyNanos());
    {
        std::lock_guard<std::mutex> g(queueLock_);
        queue_.clear();
        readerEnded_ = false;
        // A new connection: nothing that the controller owed on the old one comes here.
        owed_.clear();
    }
    stopping_.store(false);
    try {
        reader_ = std::thread([this, fd, wait = readerWait_] { MessageHandler(fd, wait); });
    } catch (...) {
        CloseWaitsLocked();
        ::close(fd);
        std::lock_guard<std::mutex> g(queueLock_);
        readerEnded_ = true;
        return kErrCreateThread;
    }
    fd_ = fd;
    port_.store(port);
    return 0;
}

void CController::DisconnectLocked() {
    if (fd_ < 0 && !reader_.joinable()) return;
    if (fd_ >= 0) ::shutdown(fd_, SHUT_WR);
    if (reader_.joinable()) {
        // Give the controller the time to close its end, which ends the reader.
        bool ended;
        {
            auto& c = clock::current();
            std::unique_lock<std::mutex> lk(queueLock_);
            ended = c.waitUntil(queueChanged_, lk, c.now() + settings_.disconnectWait,
                                [&] { return readerEnded_; });
        }
        if (!ended) {
            reportProblem("Vantorq Ethernet Control Debug Message",
                          "The MessageHandler thread for a CController object did not terminate "
                          "correctly.");
        }
        // Never close the socket under a running reader: stop it for good first.
        stopping_.store(true);
        Signal(endFd_);
        if (fd_ >= 0) ::shutdown(fd_, SHUT_RDWR);
        reader_.join();
    }
    CloseWaitsLocked();
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    port_.store(0);
    std::lock_guard<std::mutex> g(queueLock_);
    queue_.clear();
    readerEnded_ = true;
}

// ---------------------------------------------------------------------------------------
// The reader

bool CController::OpenWaitsLocked(int fd) {
    senderWait_ = ::epoll_create1(EPOLL_CLOEXEC);
    readerWait_ = ::epoll_create1(EPOLL_CLOEXEC);
    endFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (senderWait_ < 0 || readerWait_ < 0 || endFd_ < 0) return false;
    // The sender's wait first: of the exclusive waits, the system wakes the first one
    // whose set has a thread waiting in it.
    return addWait(senderWait_, fd, EPOLLIN, kSocketTag, true) &&
           addWait(readerWait_, fd, EPOLLIN | EPOLLET, kSocketTag, true) &&
           addWait(senderWait_, endFd_, EPOLLIN, kEndTag, false) &&
           addWait(readerWait_, endFd_, EPOLLIN, kEndTag, false);
}

void CController::CloseWaitsLocked() {
    for (int* f : {&senderWait_, &readerWait_, &endFd_}) {
        if (*f >= 0) ::close(*f);
        *f = -1;
    }
}

void CController::Signal(int eventFd) {
    if (eventFd < 0) return;
    const uint64_t one = 1;
    (void)!::write(eventFd, &one, sizeof one);
}

CController::ReadOutcome CController::ReadAvailableLocked(int fd, bool receive) {
    struct Turn {
        const CController* outer;
        ~Turn() { t_reading = outer; }
    } turn{t_reading};
    t_reading = this;
    // A sender reading its own reply waits level-triggered: a receive that did not fill the
    // buffer took all the socket had, and what comes after it (the end of the stream too)
    // is seen by its next wait, so no receive is spent on finding the socket empty. The
    // reader's wait is edge-triggered and reads on to the end of what is there.
    bool more = true;
    for (;;) {
        while (heldAt_ < heldEnd_) {
            const bool whole = scanner_.feed(held_[heldAt_++]);
            if (scanner_.refused() != refusedSeen_) {
                // A broken frame (one whose bytes were lost or damaged) may have been the end
                // of a late reply: what is owed is not known any more, and nothing is.
                refusedSeen_ = scanner_.refused();
                std::lock_guard<std::mutex> g(queueLock_);
                owed_.clear();
            }
            if (!whole) continue;
            HandleFrame(scanner_.frame());
            // What follows the reply stays held: it is handed on after the reply.
            if (callerRead_ && callerRead_->complete) return ReadOutcome::Complete;
        }
        heldAt_ = heldEnd_ = 0;
        if (!receive || !more) return ReadOutcome::Drained;
        // Whatever woke the reader while a sender reads is in the socket by now: this
        // receive takes it, unless it fills the buffer (the sender then looks again when it
        // stops reading).
        if (callerRead_) readerMissed_.store(false);
        const ssize_t n = ::recv(fd, held_, sizeof held_, MSG_DONTWAIT);
        filled_ = n == static_cast<ssize_t>(sizeof held_);
        if (n > 0) {
            heldEnd_ = static_cast<size_t>(n);
            more = filled_ || !callerRead_;
            lastBytes_.store(steadyNanos());
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return ReadOutcome::Drained;
        return ReadOutcome::Ended;
    }
}

void CController::MessageHandler(int fd, int waitSet) {
    const int64_t silence =
        std::chrono::duration_cast<std::chrono::nanoseconds>(settings_.silenceBeforeCheck).count();
    try {
        for (;;) {
            if (stopping_.load()) break;
            // Silent since the last bytes, whoever read them: does the controller still answer?
            const int64_t quiet = steadyNanos() - lastBytes_.load();
            if (quiet >= silence) {
                if (liveness_->PingController(address_.load()) != 0) {
                    reportProblem("Vantorq LanboxControl Message",
                                  "The controller at " + AddressText() +
                                      " does not answer; its connection is given up.");
                    break;
                }
                lastBytes_.store(steadyNanos());
                continue;
            }
            struct epoll_event events[2];
            const int n = ::epoll_wait(waitSet, events, 2,
                                       net::pollMillis(std::chrono::nanoseconds(silence - quiet)));
            if (n < 0) {
                if (errno == EINTR) continue;
                break;
            }
            bool ended = false, readable = false;
            for (int i = 0; i < n; ++i) (events[i].data.u64 == kEndTag ? ended : readable) = true;
            if (ended || stopping_.load()) break;
            if (!readable) continue;
            // A sender that reads its own reply reads this too, or hands it on when it stops
            // (it looks at readerMissed_ after it has said so): the reader keeps away without
            // waiting for the read lock.
            readerMissed_.store(true);
            if (callerReading_.load()) continue;
            std::lock_guard<std::mutex> g(readLock_);
            if (linkEnded_) break;
            if (callerRead_) continue;  // one began meanwhile: it sees readerMissed_
            readerMissed_.store(false);
            if (ReadAvailableLocked(fd, true) == ReadOutcome::Ended) break;
        }
    } catch (...) {
        reportProblem("Vantorq LanboxControl Message", "Exception caught!  MessageHandler", true);
    }
    {
        std::lock_guard<std::mutex> g(readLock_);
        linkEnded_ = true;
    }
    Signal(endFd_);  // a sender waiting for its reply learns it at once
    std::unique_ptr<Awaited> lost;
    {
        std::lock_guard<std::mutex> g(queueLock_);
        readerEnded_ = true;
        lost = std::move(awaited_);
    }
    queueChanged_.notify_all();
    // No more frames can come for a command still waiting: it fails as a waiting caller's
    // would.
    if (lost) Complete(std::move(lost), true);
}

void CController::HandleFrame(const ControllerMessageFrame& frame) {
    g_lastAddress.store(address_.load());
    uint8_t type = frame.Type;
    if (type & kAsyncBit) {
        type = static_cast<uint8_t>(type & ~kAsyncBit);
        try {
            Dispatch(type, frame.payload);
            return;
        } catch (...) {
            reportProblem("Vantorq LanboxControl Message",
                          "Exception caught! pCtrl->Dispatch(...) failed.", true);
        }
    }
    if (type == kTypeAck) return;
    if (callerRead_) {
        {
            // (The sender gives its command up under the read lock that this thread holds.)
            std::lock_guard<std::mutex> g(queueLock_);
            if (TakeLateFrameLocked(type, clock::system())) return;
        }
        CallerRead& r = *callerRead_;
        const auto now = clock::system().now();
        if (r.gathering.take(type, frame.SenderId, frame.payload, now))
            r.complete = true;
        else
            r.frameDeadline = now + r.gathering.wait;
        return;
    }
    std::unique_ptr<Awaited> complete;
    {
        std::unique_lock<std::mutex> lk(queueLock_);
        // Frames that come while no command waits are timed on the clock current then.
        if (TakeLateFrameLocked(type, awaited_ ? *awaited_->clock : clock::current())) {
            lk.unlock();
            queueChanged_.notify_all();  // a command that waits for the late reply's end
            return;
        }
        if (awaited_) {
            // Gathered here at once: the command's reply needs no other thread to wake.
            Awaited& a = *awaited_;
            const auto now = a.clock->now();
            if (a.gathering.take(type, frame.SenderId, frame.payload, now)) {
                complete = std::move(awaited_);
                if (!complete->gathering.prompted)
                    GiveUpReplyLocked(complete->gathering, *complete->clock, true);
            } else {
                a.frameDeadline = now + a.gathering.wait;
            }
            lk.unlock();
            if (complete) Complete(std::move(complete), false);
            return;
        }
        if (queue_.size() >= settings_.maxQueuedFrames) {
            queue_.pop_front();
            if (!overflowReported_)
                reportProblem("Vantorq LanboxControl Debug Message",
                              "Too many reply frames waiting; the oldest are dropped.");
            overflowReported_ = true;
        }
        queue_.push_back(Record{type, frame.SenderId, frame.payload});
    }
    queueChanged_.notify_all();
}

void CController::Dispatch(uint8_t type, const std::vector<uint8_t>& payload) {
    const auto end = std::find(payload.begin(), payload.end(), uint8_t{0});
    const std::string text(payload.begin(), end);
    const auto owner = Owner();
    if (owner) owner->FireAsyncMessage(text, type, address_.load());
}

// ---------------------------------------------------------------------------------------
// Commands

int CController::SendData(std::string_view text, int32_t receiverId) {
    const int fd = fd_;
    if (fd < 0) return -1;
    const auto frame = BuildCommandFrame(text, 0, static_cast<uint32_t>(receiverId));
    return net::sendAll(fd, frame.data(), frame.size(), settings_.dataTimeout) ? 0 : -1;
}

namespace {

void handOver(const CController::CommandDone& done, CController::CommandResult& result) {
    try {
        done(result);
    } catch (...) {
        reportProblem("Vantorq LanboxControl Message",
                      "Exception caught!  The reply of a command could not be handed over.", true);
    }
}

} // namespace

bool CController::Gathering::take(uint8_t type, uint32_t senderId,
                                  const std::vector<uint8_t>& payload, clock::TimePoint now) {
    if (type == kTypeError) errorId = kControllerErrorReply;
    const bool translation =
        payload.size() >= kTranslationErrors.size() &&
        std::memcmp(payload.data(), kTranslationErrors.data(), kTranslationErrors.size()) == 0;
    if (!translation) start += milliseconds(10000);
    const auto end = std::find(payload.begin(), payload.end(), uint8_t{0});
    reply.append(payload.begin(), end);
    lastSender = senderId;
    haveLast = true;
    if (type == kTypePrompt) prompted = true;
    return type == kTypePrompt || !(start + wait > now);
}

void CController::Gathering::finish(int32_t& senderId) {
    if (reply.size() >= 3 && reply.compare(reply.size() - 3, 3, "-->") == 0)
        reply.erase(reply.size() - 3);
    if (haveLast) senderId = static_cast<int32_t>(lastSender);
}

int CController::SendCommandLocked(std::string_view command, int32_t senderId, int32_t& errorId) {
    const auto frame = BuildCommandFrame(command, static_cast<uint32_t>(senderId), 0);
    if (linkWanted_) {
        if (const int32_t r = RestoreLinkLocked(); r != 0) {
            errorId = r;
            return -1;
        }
    }
    if (fd_ < 0) {
        errorId = net::sendError(ENOTCONN);
        return -1;
    }
    if (!net::sendAll(fd_.load(), frame.data(), frame.size(), settings_.commandLockWait)) {
        // A connection the controller dropped just now, before the reader saw its end:
        // open it again once and send there.
        const int e = errno;
        const bool dropped = e == EPIPE || e == ECONNRESET || e == ENOTCONN;
        if (!linkWanted_ || !dropped) {
            errorId = net::sendError(e);
            return -1;
        }
        if (const int32_t r = ConnectLocked(AddressText()); r != 0) {
            errorId = r;
            return -1;
        }
        if (!net::sendAll(fd_.load(), frame.data(), frame.size(), settings_.commandLockWait)) {
            errorId = net::sendError(errno);
            return -1;
        }
    }
    return 0;
}

int CController::ExecuteCmdResponse(std::string_view command, int32_t& senderId,
                                    std::string& reply, int32_t& errorId) {
    if (!commandLock_->lockFor(settings_.commandLockWait)) {
        errorId = kErrMutexTimedOut;
        return -1;
    }
    Unlocker<CommandLock> u{*commandLock_};
    reply.clear();

    DropWaitingLocked();
    if (SendCommandLocked(command, senderId, errorId) != 0) return -1;

    auto& c = clock::current();
    const int32_t timeout = ReplyTimeout();
    Gathering gathering;
    gathering.wait = milliseconds(std::max<int32_t>(timeout, 0));
    gathering.start = c.now();
    if (timeout > 0 && gathering.start + gathering.wait > c.now()) {
        // Each frame must come within the reply time-out of the one before it.
        auto frameDeadline = gathering.start + gathering.wait;
        for (bool complete = false; !complete;) {
            Record rec;
            {
                std::unique_lock<std::mutex> lk(queueLock_);
                c.waitUntil(queueChanged_, lk, frameDeadline,
                            [&] { return !queue_.empty() || readerEnded_; });
                if (queue_.empty()) {
                    // Given up: the rest of the reply, should it still come, is not the
                    // next command's.
                    if (!readerEnded_) GiveUpReplyLocked(gathering, c, false);
                    errorId = kErrNoKeepAlive;
                    reply = std::move(gathering.reply);
                    return -1;
                }
                rec = std::move(queue_.front());
                queue_.pop_front();
                const auto now = c.now();
                complete = gathering.take(rec.type, rec.senderId, rec.payload, now);
                if (complete && !gathering.prompted) GiveUpReplyLocked(gathering, c, true);
                frameDeadline = now + gathering.wait;
            }
            if (gathering.errorId != 0) errorId = gathering.errorId;
        }
    } else {
        std::lock_guard<std::mutex> g(queueLock_);
        OweWholeReplyLocked(c);  // sent without waiting for its reply, which still comes
    }
    gathering.finish(senderId);
    reply = std::move(gathering.reply);
    return 0;
}

void CController::DropWaitingLocked() {
    // Bytes a sender left behind its reply came before this command: what they hold is
    // handed on first (unless this thread is handing on this controller's frames already,
    // and goes on with them when it is back).
    if (t_reading != this) {
        {
            std::lock_guard<std::mutex> g(readLock_);
            if (heldAt_ < heldEnd_) ReadAvailableLocked(fd_.load(), false);
        }
        // (From inside the handing-on of this controller's frames nothing more is read
        // until this command is out: no late reply can end meanwhile.)
        WaitForLateReplyLocked();
    }
    // Frames that arrived while no command waited (the tail of an earlier reply that ran
    // out of time) belong to no one: they must not become this command's reply.
    std::lock_guard<std::mutex> g(queueLock_);
    queue_.clear();
    overflowReported_ = false;
    // A debt that nothing has paid for a long while: the controller is not going to answer
    // those commands any more (it took them and never replied), and waiting on would drop
    // the replies of every later command.
    auto& c = clock::current();
    SettleOwedLocked(c);
    if (const size_t unpaid = owed_.writeOffUnpaid(c); unpaid > 0) {
        log::write(log::Level::Warning, "LanboxControl",
                   "The controller at " + AddressText() + " never sent the rest of " + std::to_string(unpaid) +
                       " reply(s) of commands that timed out; they are no longer awaited.");
    }
}

namespace {
// How long the frames of an owed reply may pause before its end: the reply time-out its
// command waited with, or, for a command that waited for nothing, the default one.
clock::Duration pauseOf(clock::Duration wait) {
    return wait > clock::Duration::zero() ? wait : clock::Duration(milliseconds(kDefaultReplyTimeout));
}
} // namespace

void CController::GiveUpReplyLocked(const Gathering& gathering, clock::Clock& c, bool stillComing) {
    // Frames that came and then stopped for the whole reply time-out were ended by the
    // controller; frames still coming at the whole deadline have their rest on the way.
    const auto how = !gathering.haveLast ? OwedReplies::Stop::NothingCame
                     : stillComing       ? OwedReplies::Stop::Cut
                                         : OwedReplies::Stop::Stalled;
    if (!owed_.giveUp(how, pauseOf(gathering.wait), c)) {
        log::write(log::Level::Info, "LanboxControl",
                   "The controller at " + AddressText() +
                       " stopped a reply before its end; the rest of it is not awaited.");
    }
}

void CController::WaitForLateReplyLocked() {
    auto& c = clock::current();
    std::unique_lock<std::mutex> lk(queueLock_);
    const auto bound = c.now() + settings_.lateReplyWriteOff;
    for (;;) {
        SettleOwedLocked(c);
        const auto coming = owed_.comingUntil();
        if (!coming || readerEnded_ || c.now() >= bound) return;
        const auto end = std::min(*coming, bound);
        const uint64_t seen = owed_.dropped();
        c.waitUntil(queueChanged_, lk, end, [&] { return readerEnded_ || owed_.dropped() != seen; });
    }
}

void CController::OweWholeReplyLocked(clock::Clock& c) {
    owed_.giveUp(OwedReplies::Stop::NothingCame, pauseOf(milliseconds(std::max<int32_t>(ReplyTimeout(), 0))), c);
    // Its reply may have begun, or come whole, between the send and now, while nothing was
    // owed for it: the reader queued those frames as nobody's. Left there, the next command
    // would drop them and this debt would wait for a 'P' frame that came already, taking
    // that command's reply instead. The queue was emptied before this command went out, so
    // what it holds is this reply's start: it counts against the debt now, in order (its
    // 'P' frame pays it; a part marks it begun, so a reply the controller stops there is
    // written off after its pause).
    while (!queue_.empty() && TakeLateFrameLocked(queue_.front().type, c)) queue_.pop_front();
}

void CController::NoteStoppedLateReplies(size_t count) {
    for (; count > 0; --count) {
        log::write(log::Level::Info, "LanboxControl",
                   "The controller at " + AddressText() +
                       " stopped a late reply before its end; the rest of it is not awaited.");
    }
}

void CController::SettleOwedLocked(clock::Clock& c) { NoteStoppedLateReplies(owed_.settle(c)); }

bool CController::TakeLateFrameLocked(uint8_t type, clock::Clock& c) {
    const auto taken = owed_.take(type == kTypePrompt, c);
    NoteStoppedLateReplies(taken.stopped);
    if (taken.paid) {
        log::write(log::Level::Info, "LanboxControl",
                   "A reply that came after its command had timed out was dropped (controller " +
                       AddressText() + ").");
    }
    return taken.late;
}

uint64_t CController::LateFramesDropped() const {
    std::lock_guard<std::mutex> g(queueLock_);
    return owed_.dropped();
}

uint32_t CController::RepliesOwed() const {
    std::lock_guard<std::mutex> g(queueLock_);
    // A debt whose frames stopped for its pause is written off when the next frame or
    // command comes; it is not counted as owed meanwhile.
    return static_cast<uint32_t>(owed_.owed(clock::current()));
}

CController::ReadOutcome CController::ReadOwnReply(CallerRead& read) {
    const int fd = fd_.load();
    for (;;) {
        {
            std::lock_guard<std::mutex> g(readLock_);
            if (read.complete) return ReadOutcome::Complete;
            if (linkEnded_) return ReadOutcome::Ended;
        }
        const auto now = clock::system().now();
        if (now >= read.frameDeadline) return ReadOutcome::Drained;
        const int wait = net::pollMillis(read.frameDeadline - now);
        struct epoll_event events[2];
        if (::epoll_wait(senderWait_, events, 2, wait) < 0 && errno != EINTR) {
            struct pollfd p {fd, POLLIN, 0};
            ::poll(&p, 1, wait);
        }
        std::lock_guard<std::mutex> g(readLock_);
        if (linkEnded_) return ReadOutcome::Ended;
        const ReadOutcome o = ReadAvailableLocked(fd, true);
        if (o == ReadOutcome::Ended) {
            linkEnded_ = true;
            return o;
        }
        if (o == ReadOutcome::Complete) return o;
    }
}

void CController::StartCommand(std::string_view command, int32_t senderId, CommandDone done,
                               ReplyReader reader) {
    // Only on the real clock: a test's clock moves by itself only inside its own waits.
    if (reader == ReplyReader::Caller &&
        (t_reading == this || &clock::current() != &clock::system()))
        reader = ReplyReader::Link;
    CommandResult result;
    result.senderId = senderId;
    if (!commandLock_->lockFor(settings_.commandLockWait)) {
        result.result = -1;
        result.errorId = kErrMutexTimedOut;
        handOver(done, result);
        return;
    }
    // Released here unless the command is left waiting for its reply, which then holds it.
    struct Holder {
        CommandLock& lock;
        bool held = true;
        ~Holder() {
            if (held) lock.unlock();
        }
    } holder{*commandLock_};

    auto awaited = std::make_unique<Awaited>();
    DropWaitingLocked();
    if (reader == ReplyReader::Link) {
        std::lock_guard<std::mutex> g(queueLock_);
        if (!deadlineThread_.joinable()) deadlineThread_ = std::thread([this] { DeadlineLoop(); });
    }
    awaited->done = std::move(done);

    if (SendCommandLocked(command, senderId, result.errorId) != 0) {
        result.result = -1;
        holder.lock.unlock();
        holder.held = false;
        handOver(awaited->done, result);
        return;
    }
    auto& c = clock::current();
    const int32_t timeout = ReplyTimeout();
    Gathering& gathering = awaited->gathering;
    gathering.wait = milliseconds(std::max<int32_t>(timeout, 0));
    gathering.start = c.now();
    if (!(timeout > 0 && gathering.start + gathering.wait > c.now())) {
        // Nothing to wait for; the reply still comes, and is not the next command's.
        {
            std::lock_guard<std::mutex> g(queueLock_);
            OweWholeReplyLocked(c);
        }
        gathering.finish(result.senderId);
        result.reply = std::move(gathering.reply);
        holder.lock.unlock();
        holder.held = false;
        handOver(awaited->done, result);
        return;
    }
    if (reader == ReplyReader::Caller) {
        CallerRead read;
        read.gathering = std::move(gathering);
        read.frameDeadline = c.now() + read.gathering.wait;
        ReadOutcome outcome = ReadOutcome::Drained;
        try {
            {
                std::lock_guard<std::mutex> g(readLock_);
                callerRead_ = &read;
                callerReading_.store(true);
                // What the reader took between the send and now is this reply's start.
                std::lock_guard<std::mutex> q(queueLock_);
                while (!queue_.empty() && !read.complete) {
                    const Record rec = std::move(queue_.front());
                    queue_.pop_front();
                    const auto now = c.now();
                    if (read.gathering.take(rec.type, rec.senderId, rec.payload, now))
                        read.complete = true;
                    else
                        read.frameDeadline = now + read.gathering.wait;
                }
            }
            outcome = ReadOwnReply(read);
        } catch (...) {
            reportProblem("Vantorq LanboxControl Message", "Exception caught!  MessageHandler", true);
        }
        if (outcome == ReadOutcome::Ended) Signal(endFd_);  // the reader ends as well
        if (outcome == ReadOutcome::Complete) {
            result.errorId = read.gathering.errorId;
            read.gathering.finish(result.senderId);
        } else {
            // Out of time, or the link ended: what arrived, and the error a waiting caller
            // gets.
            result.result = -1;
            result.errorId = kErrNoKeepAlive;
        }
        result.reply = std::move(read.gathering.reply);
        // Handed over while this thread still reads, so that nothing that came behind the
        // reply is handed on before it.
        handOver(awaited->done, result);
        bool ended = false;
        {
            std::lock_guard<std::mutex> g(readLock_);
            callerRead_ = nullptr;
            callerReading_.store(false);
            // A reply given up before its 'P' frame: the rest of it, read from here on, is
            // dropped when it comes, unless the controller ended it.
            if (outcome != ReadOutcome::Ended && !linkEnded_ && !read.gathering.prompted) {
                std::lock_guard<std::mutex> q(queueLock_);
                GiveUpReplyLocked(read.gathering, clock::system(), outcome == ReadOutcome::Complete);
            }
            // Bytes behind the reply, bytes a full receive may have left in the socket, and
            // whatever woke the reader after this thread's last receive (the reader does
            // not look again for it): handed on from here. What comes after this wakes the
            // reader.
            try {
                const bool missed = readerMissed_.exchange(false);
                if ((missed || filled_ || heldAt_ < heldEnd_) && !linkEnded_ &&
                    ReadAvailableLocked(fd_.load(), true) == ReadOutcome::Ended) {
                    linkEnded_ = true;
                    ended = true;
                }
            } catch (...) {
                reportProblem("Vantorq LanboxControl Message", "Exception caught!  MessageHandler", true);
            }
        }
        if (ended) Signal(endFd_);
        return;  // the holder lets the command lock go
    }
    awaited->clock = &c;
    awaited->frameDeadline = c.now() + gathering.wait;
    awaited->result = std::move(result);

    std::unique_ptr<Awaited> ended;
    bool failed = false;
    {
        std::lock_guard<std::mutex> g(queueLock_);
        // What came between the send and now is this reply's start (or, as for a waiting
        // caller, what arrived since the queue was emptied).
        while (!queue_.empty()) {
            Record rec = std::move(queue_.front());
            queue_.pop_front();
            const auto now = c.now();
            if (gathering.take(rec.type, rec.senderId, rec.payload, now)) {
                if (!gathering.prompted) GiveUpReplyLocked(gathering, c, true);
                ended = std::move(awaited);
                break;
            }
            awaited->frameDeadline = now + gathering.wait;
        }
        if (!ended && readerEnded_) {
            ended = std::move(awaited);
            failed = true;
        }
        if (!ended) {
            // The deadline thread is woken only when it does not sleep to an earlier moment
            // on the same clock already.
            const bool kick = !deadlineArmed_ || deadlineClock_ != &c ||
                              awaited->frameDeadline < deadlineAt_;
            awaited_ = std::move(awaited);
            holder.held = false;
            if (kick) {
                ++deadlineKicks_;
                deadlineChanged_.notify_all();
            }
        }
    }
    if (ended) {
        holder.held = false;  // Complete releases it
        Complete(std::move(ended), failed);
    }
}

void CController::Complete(std::unique_ptr<Awaited> awaited, bool failed) {
    CommandResult result = std::move(awaited->result);
    Gathering& gathering = awaited->gathering;
    if (failed) {
        // As a waiting caller's: what arrived, the SenderId it gave.
        result.result = -1;
        result.errorId = kErrNoKeepAlive;
    } else {
        result.result = 0;
        result.errorId = gathering.errorId;
        gathering.finish(result.senderId);
    }
    result.reply = std::move(gathering.reply);
    const CommandDone done = std::move(awaited->done);
    // A deadline thread sleeping on a test's clock lets go of it now; on the system clock
    // it finds out when it wakes.
    const bool kick = awaited->clock != &clock::system();
    awaited.reset();
    if (kick) {
        {
            std::lock_guard<std::mutex> g(queueLock_);
            ++deadlineKicks_;
        }
        deadlineChanged_.notify_all();
    }
    queueChanged_.notify_all();  // a destructor waiting for the command
    commandLock_->unlock();
    handOver(done, result);
}

void CController::DeadlineLoop() {
    std::unique_lock<std::mutex> lk(queueLock_);
    while (!deadlineStop_) {
        if (!awaited_) {
            deadlineArmed_ = false;
            deadlineChanged_.wait(lk, [&] { return deadlineStop_ || awaited_; });
            continue;
        }
        clock::Clock& c = *awaited_->clock;
        if (c.now() >= awaited_->frameDeadline) {
            auto ended = std::move(awaited_);
            // Given up under the lock the reader hands frames on under: the rest of its
            // reply is dropped when it comes, unless the controller ended it.
            if (!readerEnded_ && !ended->gathering.prompted) GiveUpReplyLocked(ended->gathering, c, false);
            lk.unlock();
            Complete(std::move(ended), true);
            lk.lock();
            continue;
        }
        deadlineArmed_ = true;
        deadlineClock_ = &c;
        deadlineAt_ = awaited_->frameDeadline;
        const uint64_t kicks = deadlineKicks_;
        c.waitUntil(deadlineChanged_, lk, deadlineAt_,
                    [&] { return deadlineStop_ || deadlineKicks_ != kicks; });
        deadlineArmed_ = false;
    }
}

} // namespace tunedeck::lanbox
