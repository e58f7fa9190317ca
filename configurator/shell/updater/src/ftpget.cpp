#include "updater/ftpget.h"

#include "platform/log.h"
#include "platform/vbrt.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <mutex>
#include <random>
#include <thread>

namespace tunedeck::updater {

namespace {

constexpr std::size_t kReplyMax = 4096;     // one arrival on the control connection
constexpr std::size_t kDataChunk = 64 * 1024;
constexpr int kPortTries = 64;              // ports below 1024 or in use are drawn again

// Expected first three characters of the reply at steps 0 to 4.
constexpr const char* kExpected[5] = {"220", "331", "230", "200", "200"};

void closeFd(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

std::string errnoText(int e) { return std::strerror(e); }

std::string dotted(std::uint32_t addrNetworkOrder) {
    char buf[INET_ADDRSTRLEN] = {};
    in_addr a{};
    a.s_addr = addrNetworkOrder;
    ::inet_ntop(AF_INET, &a, buf, sizeof buf);
    return buf;
}

} // namespace

DataPort drawDataPort() {
    // One generator for the process, seeded from the system's entropy and the time of day,
    // so the data port differs from one download to the next.
    static std::mutex m;
    static std::mt19937 gen(std::random_device{}() ^
                            static_cast<unsigned>(std::chrono::system_clock::now()
                                                      .time_since_epoch()
                                                      .count()));
    std::lock_guard<std::mutex> lock(m);
    std::uniform_real_distribution<double> fraction(0.0, 1.0);
    DataPort p;
    p.p1 = static_cast<int>(fraction(gen) * 126) + 1;
    p.p2 = static_cast<int>(fraction(gen) * 255) + 1;
    return p;
}

std::string portCommand(std::string_view dottedAddress, DataPort port) {
    std::string a(dottedAddress);
    for (char& c : a)
        if (c == '.') c = ',';
    return "PORT " + a + "," + std::to_string(port.p1) + "," + std::to_string(port.p2);
}

double announcedSize(std::string_view reply) {
    auto open = reply.find('(');
    if (open == std::string_view::npos) return vbrt::Val(reply);
    return vbrt::Val(reply.substr(open + 1));
}

// ---------------------------------------------------------------------------------------
// Host look-up on a helper thread: getaddrinfo cannot be bounded in time, so the thread is
// left to finish on its own when the session stops waiting for it.

struct FtpGet::Resolve {
    std::mutex m;
    bool done = false;
    int error = 0;
    std::uint32_t addr = 0;
};

FtpGet::FtpGet(FtpGetConfig config, Sink sink, Listener listener, clock::Clock& clock)
    : config_(std::move(config)), sink_(std::move(sink)), listener_(std::move(listener)),
      clock_(clock) {
    if (!config_.drawPort) config_.drawPort = drawDataPort;
}

FtpGet::~FtpGet() { closeAll(); }

void FtpGet::status(const std::string& text) {
    if (listener_.status) listener_.status(text);
}

void FtpGet::setDeadline(clock::Duration d) {
    deadlineSet_ = true;
    deadline_ = clock_.now() + d;
}

void FtpGet::start() {
    if (phase_ != Phase::Idle || finished()) return;
    status("Finding " + config_.host);
    in_addr a{};
    if (::inet_pton(AF_INET, config_.host.c_str(), &a) == 1) {
        serverAddr_ = a.s_addr;
        beginConnect();
        return;
    }
    phase_ = Phase::Resolving;
    setDeadline(config_.timeouts.resolve);
    resolve_ = std::make_shared<Resolve>();
    std::thread([state = resolve_, host = config_.host] {
        addrinfo hints{};
        hints.ai_family = AF_INET; // the PORT command carries an IPv4 address only
        hints.ai_socktype = SOCK_STREAM;
        addrinfo* res = nullptr;
        int rc = ::getaddrinfo(host.c_str(), nullptr, &hints, &res);
        std::uint32_t addr = 0;
        if (rc == 0 && res)
            addr = reinterpret_cast<sockaddr_in*>(res->ai_addr)->sin_addr.s_addr;
        if (res) ::freeaddrinfo(res);
        std::lock_guard<std::mutex> lock(state->m);
        state->error = rc == 0 && !addr ? EAI_NONAME : rc;
        state->addr = addr;
        state->done = true;
    }).detach();
}

void FtpGet::beginConnect() {
    phase_ = Phase::Connecting;
    control_ = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (control_ < 0) return fail("cannot create a socket: " + errnoText(errno));
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(config_.port);
    sa.sin_addr.s_addr = serverAddr_;
    setDeadline(config_.timeouts.connect);
    if (::connect(control_, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0) {
        onConnected();
    } else if (errno != EINPROGRESS) {
        socketError(errnoText(errno));
    }
}

void FtpGet::onConnected() {
    sockaddr_in local{}, peer{};
    socklen_t len = sizeof local;
    if (::getsockname(control_, reinterpret_cast<sockaddr*>(&local), &len) != 0)
        return socketError(errnoText(errno));
    len = sizeof peer;
    if (::getpeername(control_, reinterpret_cast<sockaddr*>(&peer), &len) != 0)
        return socketError(errnoText(errno));
    peerAddr_ = peer.sin_addr.s_addr;

    // The data socket listens on the address the control connection leaves from, which is
    // the address the server can reach us at, on a drawn port; a port that cannot be had
    // (taken, or below 1024 for an ordinary user) is drawn again.
    int lastError = 0;
    for (int i = 0; i < kPortTries && listen_ < 0; ++i) {
        DataPort p = config_.drawPort();
        if (p.p1 < 1 || p.p1 > 126 || p.p2 < 1 || p.p2 > 255) continue;
        int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (fd < 0) return fail("cannot create a socket: " + errnoText(errno));
        sockaddr_in sa = local;
        sa.sin_port = htons(static_cast<std::uint16_t>(p.port()));
        if (::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0 &&
            ::listen(fd, 4) == 0) {
            listen_ = fd;
            portCommand_ = portCommand(dotted(local.sin_addr.s_addr), p);
        } else {
            lastError = errno;
            ::close(fd);
        }
    }
    if (listen_ < 0)
        return fail("no data port could be opened: " +
                    (lastError ? errnoText(lastError) : std::string("no valid port drawn")));
    phase_ = Phase::Connected;
    step_ = 0;
    setDeadline(config_.timeouts.reply);
}

std::vector<pollfd> FtpGet::pollSet() const {
    std::vector<pollfd> set;
    if (finished()) return set;
    if (phase_ == Phase::Connecting && control_ >= 0) set.push_back({control_, POLLOUT, 0});
    if (phase_ == Phase::Connected) {
        if (control_ >= 0) set.push_back({control_, POLLIN, 0});
        if (listen_ >= 0) set.push_back({listen_, POLLIN, 0});
        // The data is read only once the transfer reply has set the size.
        if (data_ >= 0 && step_ >= 6) set.push_back({data_, POLLIN, 0});
    }
    return set;
}

void FtpGet::pump(int waitMs) {
    if (finished()) return;
    if (phase_ == Phase::Resolving) {
        bool done = false;
        int error = 0;
        std::uint32_t addr = 0;
        {
            std::lock_guard<std::mutex> lock(resolve_->m);
            done = resolve_->done;
            error = resolve_->error;
            addr = resolve_->addr;
        }
        if (done) {
            resolve_.reset();
            if (error != 0) return socketError(::gai_strerror(error));
            serverAddr_ = addr;
            beginConnect();
            if (finished()) return;
        }
    }
    auto set = pollSet();
    int wait = waitMs < 0 ? 0 : waitMs;
    if (phase_ == Phase::Resolving && wait > 5) wait = 5;
    int n = ::poll(set.data(), set.size(), set.empty() ? 0 : wait);
    if (set.empty() && wait > 0) std::this_thread::sleep_for(std::chrono::milliseconds(wait));
    if (n < 0 && errno != EINTR) return socketError(errnoText(errno));
    for (const pollfd& p : set) {
        if (finished() || p.revents == 0) continue;
        if (p.fd == control_ && phase_ == Phase::Connecting) {
            int err = 0;
            socklen_t len = sizeof err;
            ::getsockopt(control_, SOL_SOCKET, SO_ERROR, &err, &len);
            if (err != 0) socketError(errnoText(err));
            else onConnected();
        } else if (p.fd == control_ && phase_ == Phase::Connected) {
            onControlReadable();
        } else if (p.fd == listen_) {
            onListenerReadable();
        } else if (p.fd == data_ && step_ >= 6) {
            onDataReadable();
        }
    }
    if (!finished() && deadlineSet_ && clock_.now() >= deadline_)
        socketError(errnoText(ETIMEDOUT));
}

void FtpGet::onControlReadable() {
    char buf[kReplyMax];
    ssize_t n = ::recv(control_, buf, sizeof buf, 0);
    if (n < 0) {
        if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return;
        return socketError(errnoText(errno));
    }
    if (n == 0) {
        closeFd(control_);
        // Once the transfer reply is in, the control connection no longer matters.
        if (step_ < 6) socketError("Connection closed by the server");
        return;
    }
    onReply(std::string(buf, static_cast<std::size_t>(n)));
}

void FtpGet::onReply(const std::string& reply) {
    if (step_ <= 4) {
        if (reply.substr(0, 3) != kExpected[step_]) {
            reply_ = reply;
            return finish(Result::UnexpectedReply);
        }
        static const char* const verbs[5] = {"USER ", "PASS ", "TYPE I", "", "RETR "};
        std::string command;
        switch (step_) {
        case 0: command = verbs[0] + config_.user; break;
        case 1: command = verbs[1] + config_.password; break;
        case 2: command = verbs[2]; break;
        case 3: command = portCommand_; break;
        case 4: command = verbs[4] + config_.remoteFile; break;
        }
        sendCommand(command);
        if (finished()) return;
        status("Connecting to " + config_.host);
        ++step_;
        setDeadline(config_.timeouts.reply);
        return;
    }
    if (step_ == 5) {
        step_ = 6;
        if (reply.rfind("150 ", 0) == 0) {
            double s = announcedSize(reply);
            if (!(s >= 0) || s > static_cast<double>(config_.maxSize))
                return fail("announced size out of bounds: " + vbrt::CStr(s));
            size_ = static_cast<std::int64_t>(vbrt::RoundHalfEven(s));
            if (listener_.progress) listener_.progress(size_, 0);
            status("Connected to " + config_.host + "\r\n" + "downloading " +
                   config_.remoteFile);
        } else if (reply.rfind("550 ", 0) == 0) {
            status("File " + config_.remoteFile + " not found");
            return finish(Result::NotFound);
        }
        setDeadline(data_ >= 0 ? config_.timeouts.dataIdle : config_.timeouts.dataConnect);
        return;
    }
    // Step 6: replies are ignored.
}

void FtpGet::sendCommand(const std::string& command) {
    std::string line = command + "\r\n";
    std::size_t off = 0;
    while (off < line.size()) {
        ssize_t n = ::send(control_, line.data() + off, line.size() - off, MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR) continue;
            return socketError(errnoText(errno));
        }
        off += static_cast<std::size_t>(n);
    }
}

void FtpGet::onListenerReadable() {
    sockaddr_in peer{};
    socklen_t len = sizeof peer;
    int fd = ::accept4(listen_, reinterpret_cast<sockaddr*>(&peer), &len,
                       SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) {
        if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR ||
            errno == ECONNABORTED)
            return;
        return socketError(errnoText(errno));
    }
    if (peer.sin_family != AF_INET || peer.sin_addr.s_addr != peerAddr_) {
        // Only the server may deliver the file; anyone else who found the port is turned
        // away and the listener keeps waiting for the server.
        ::close(fd);
        std::string who = peer.sin_family == AF_INET ? dotted(peer.sin_addr.s_addr) : "?";
        log::write(log::Level::Warning, "updater",
                   "data connection from " + who + " refused: the server is " +
                       dotted(peerAddr_));
        status("Error occured: Data connection from " + who + " refused");
        return;
    }
    closeFd(listen_);
    data_ = fd;
    if (step_ >= 6) setDeadline(config_.timeouts.dataIdle);
}

void FtpGet::onDataReadable() {
    static thread_local std::vector<char> buf(kDataChunk);
    ssize_t n = ::recv(data_, buf.data(), buf.size(), 0);
    if (n < 0) {
        if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return;
        return socketError(errnoText(errno));
    }
    if (n == 0) {
        // Closed by the server before the announced size was reached: nothing more comes,
        // and the file is not used.
        closeAll();
        deadlineSet_ = false;
        result_ = Result::Stalled;
        return;
    }
    auto count = static_cast<std::int64_t>(n);
    if (received_ + count <= size_) {
        if (!sink_(std::string_view(buf.data(), static_cast<std::size_t>(n))))
            return fail("cannot write the local file");
    }
    received_ += count;
    if (listener_.progress) listener_.progress(size_, received_);
    if (listener_.byteCount)
        listener_.byteCount("received " + std::to_string(received_) + " of " +
                            std::to_string(size_));
    if (received_ == size_) return finish(Result::Completed);
    setDeadline(config_.timeouts.dataIdle);
}

void FtpGet::socketError(const std::string& description) {
    if (finished()) return;
    failure_ = description;
    status("Error occured: " + description);
    closeAll();
    result_ = Result::Stalled;
}

void FtpGet::fail(const std::string& reason) {
    if (finished()) return;
    failure_ = reason;
    log::write(log::Level::Warning, "updater", reason);
    finish(Result::Failed);
}

void FtpGet::finish(Result r) {
    closeAll();
    if (!finished()) result_ = r;
}

void FtpGet::cancel() { finish(Result::Cancelled); }

void FtpGet::closeAll() {
    closeFd(data_);
    closeFd(listen_);
    closeFd(control_);
    deadlineSet_ = false;
    resolve_.reset();
}

} // namespace tunedeck::updater
