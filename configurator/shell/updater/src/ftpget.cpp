#include "updater/ftpget.h"

#include "platform/log.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <mutex>
#include <random>
#include <thread>

namespace tunedeck::updater {

namespace {

constexpr std::size_t kReplyMax = 4096;     // one read from the control connection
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

std::optional<std::int64_t> announcedSize(std::string_view reply) {
    // "(1234 bytes)" anywhere in the reply: the first such group counts.
    constexpr std::int64_t kMaxDigits = 18; // stays inside 64 bits
    for (std::size_t open = reply.find('('); open != std::string_view::npos;
         open = reply.find('(', open + 1)) {
        std::size_t i = open + 1;
        while (i < reply.size() && reply[i] == ' ') ++i;
        std::size_t digits = i;
        std::int64_t value = 0;
        while (i < reply.size() && reply[i] >= '0' && reply[i] <= '9' &&
               static_cast<std::int64_t>(i - digits) < kMaxDigits) {
            value = value * 10 + (reply[i] - '0');
            ++i;
        }
        if (i == digits || (i < reply.size() && reply[i] >= '0' && reply[i] <= '9')) continue;
        std::size_t blanks = i;
        while (i < reply.size() && reply[i] == ' ') ++i;
        if (i == blanks) continue;
        static constexpr std::string_view word = "bytes";
        if (reply.size() - i < word.size() + 1) continue;
        bool same = true;
        for (std::size_t k = 0; k < word.size(); ++k) {
            char c = reply[i + k];
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
            if (c != word[k]) same = false;
        }
        if (same && reply[i + word.size()] == ')') return value;
    }
    return std::nullopt;
}

// ---------------------------------------------------------------------------------------
// Replies of the control connection.

namespace {

// The code of a line that starts a reply, or -1.
int leadingCode(std::string_view line) {
    if (line.size() < 3) return -1;
    if (line[0] < '1' || line[0] > '5') return -1;
    for (int k = 1; k < 3; ++k)
        if (line[k] < '0' || line[k] > '9') return -1;
    return (line[0] - '0') * 100 + (line[1] - '0') * 10 + (line[2] - '0');
}

} // namespace

bool FtpReplyReader::feed(std::string_view bytes) {
    if (malformed_) return false;
    buffer_.append(bytes);
    scan();
    return !malformed_;
}

std::optional<FtpReplyReader::Reply> FtpReplyReader::next() {
    if (ready_.empty()) return std::nullopt;
    Reply r = std::move(ready_.front());
    ready_.erase(ready_.begin());
    return r;
}

void FtpReplyReader::scan() {
    while (!malformed_) {
        std::size_t nl = buffer_.find('\n', std::max(scanned_, searched_));
        if (nl == std::string::npos) {
            searched_ = buffer_.size();
            // A first line that already cannot start a reply is refused at once rather
            // than waited on.
            if (openCode_ < 0) {
                std::string_view head(buffer_.data(), std::min<std::size_t>(buffer_.size(), 4));
                for (std::size_t k = 0; k < head.size() && !malformed_; ++k) {
                    char c = head[k];
                    bool ok = k == 0   ? c >= '1' && c <= '5'
                              : k < 3  ? c >= '0' && c <= '9'
                                       : c == ' ' || c == '-' || c == '\r';
                    if (!ok) malformed_ = true;
                }
            }
            if (buffer_.size() > kMaxReply) malformed_ = true;
            return;
        }
        if (nl + 1 > kMaxReply) {
            malformed_ = true;
            return;
        }
        std::string_view line(buffer_.data() + scanned_, nl - scanned_);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        int code = leadingCode(line);
        // After the code: a blank (or nothing) ends the reply, a hyphen opens a multi-line
        // one; inside a multi-line reply only its own code followed by a blank ends it.
        char after = line.size() > 3 ? line[3] : ' ';
        bool complete = false;
        if (openCode_ < 0) {
            if (code < 0 || (after != ' ' && after != '-')) {
                malformed_ = true;
                return;
            }
            if (after == '-') openCode_ = code;
            else complete = true;
        } else if (code == openCode_ && after == ' ') {
            complete = true;
        }
        if (!complete) {
            scanned_ = nl + 1;
            continue;
        }
        ready_.push_back(Reply{code, buffer_.substr(0, nl + 1)});
        buffer_.erase(0, nl + 1);
        scanned_ = 0;
        searched_ = 0;
        openCode_ = -1;
    }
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
    // Once the transfer reply is in, later replies are not looked at.
    if (step_ >= 6) return;
    replies_.feed(std::string_view(buf, static_cast<std::size_t>(n)));
    while (auto reply = replies_.next()) {
        onReply(*reply);
        if (finished() || step_ >= 6) return;
    }
    if (replies_.malformed()) {
        reply_ = replies_.pending();
        finish(Result::UnexpectedReply);
    }
}

void FtpGet::onReply(const FtpReplyReader::Reply& reply) {
    if (step_ <= 4) {
        if (reply.text.compare(0, 3, kExpected[step_]) != 0) {
            reply_ = reply.text;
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
        if (reply.code == 550) {
            step_ = 6;
            status("File " + config_.remoteFile + " not found");
            return finish(Result::NotFound);
        }
        if (reply.code / 100 != 1) {
            // The transfer was refused (e.g. 425, no data connection): nothing will come.
            step_ = 6;
            reply_ = reply.text;
            return finish(Result::UnexpectedReply);
        }
        step_ = 6;
        if (auto s = announcedSize(reply.text)) {
            if (*s > config_.maxSize)
                return fail("announced size out of bounds: " + std::to_string(*s));
            size_ = *s;
            if (listener_.progress) listener_.progress(size_, 0);
        } else {
            // No size named: the file ends where the server closes the data connection.
            size_ = -1;
            log::write(log::Level::Info, "updater",
                       "the transfer reply names no size; reading to the end of the data");
        }
        status("Connected to " + config_.host + "\r\n" + "downloading " + config_.remoteFile);
        setDeadline(data_ >= 0 ? config_.timeouts.dataIdle : config_.timeouts.dataConnect);
        if (size_ == 0) return finish(Result::Completed);
        return;
    }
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
        closeAll();
        deadlineSet_ = false;
        // Without an announced size the close ends the file; with one, a close below it
        // leaves a short file that is not used, and nothing more comes.
        result_ = size_ < 0 ? Result::Completed : Result::Stalled;
        return;
    }
    auto count = static_cast<std::int64_t>(n);
    // The file ends at the announced size: the part of a piece up to it is the file's end,
    // whatever follows it is not the file.
    std::int64_t take = size_ < 0 ? count : std::min(count, std::max<std::int64_t>(
                                                                size_ - received_, 0));
    if (take > 0 &&
        !sink_(std::string_view(buf.data(), static_cast<std::size_t>(take))))
        return fail("cannot write the local file");
    if (take < count)
        log::write(log::Level::Warning, "updater",
                   std::to_string(count - take) + " bytes beyond the announced size ignored");
    received_ += count;
    if (listener_.progress) listener_.progress(size_ < 0 ? 0 : size_, received_);
    if (listener_.byteCount)
        listener_.byteCount("received " + std::to_string(received_) +
                            (size_ < 0 ? std::string() : " of " + std::to_string(size_)));
    if (size_ >= 0 && received_ >= size_) return finish(Result::Completed);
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
