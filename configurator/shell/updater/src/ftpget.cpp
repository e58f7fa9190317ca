/*
 * Fetches one file by FTP as a state machine: start() once, then pump() until finished(). Steps 0
 * to 3 log in and ask for a data connection, step 4 falls back from EPSV over PASV and EPRT to
 * PORT, step 5 waits for the reply to RETR, and from step 6 the data goes to the sink. A download
 * is complete only when the data connection has closed and the server has confirmed the transfer,
 * in either order. Endings go through finish() or socketError(), which close the sockets; the
 * first result stays.
 */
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
constexpr int kPortTries = 64;              // ports out of range or in use are drawn again

// Expected first three characters of the reply at steps 0 to 3.
constexpr const char* kExpected[4] = {"220", "331", "230", "200"};

// A permanent refusal: the server does not do what was asked, so the next way is tried.
bool refused(int code) { return code / 100 == 5; }

// Setting the descriptor to -1 makes a second call harmless, which closeAll() relies on.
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
    // The generator is shared by sessions on different threads, and drawing from it changes its
    // state.
    std::lock_guard<std::mutex> lock(m);
    std::uniform_real_distribution<double> fraction(0.0, 1.0);
    DataPort p;
    // The fraction stays below 1, so p1 runs from 4 to 126 and p2 from 1 to 255. With p1 as the
    // high byte that is port 1025 to 32511, clear of the privileged ports below 1024.
    p.p1 = static_cast<int>(fraction(gen) * 123) + 4;
    p.p2 = static_cast<int>(fraction(gen) * 255) + 1;
    return p;
}

// PORT wants commas throughout and the port as two numbers, high byte first: 10 and 20 at the end
// stand for 10 * 256 + 20 = 2580.
std::string portCommand(std::string_view dottedAddress, DataPort port) {
    std::string a(dottedAddress);
    for (char& c : a)
        if (c == '.') c = ',';
    return "PORT " + a + "," + std::to_string(port.p1) + "," + std::to_string(port.p2);
}

// EPRT keeps the dotted address and gives the port as one number; the 1 says IPv4.
std::string eprtCommand(std::string_view dottedAddress, DataPort port) {
    return "EPRT |1|" + std::string(dottedAddress) + "|" + std::to_string(port.port()) + "|";
}

namespace {

// A decimal number of at most `maxDigits` digits at `i`, moving `i` past it.
std::optional<long> number(std::string_view s, std::size_t& i, std::size_t maxDigits) {
    std::size_t start = i;
    long v = 0;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
        // One digit too many refuses the number instead of cutting it short, and the limit also
        // keeps v from overflowing. After a failure i may already have moved, so callers work on a
        // position of their own.
        if (i - start == maxDigits) return std::nullopt;
        v = v * 10 + (s[i] - '0');
        ++i;
    }
    if (i == start) return std::nullopt;
    return v;
}

} // namespace

std::optional<std::uint16_t> extendedPassivePort(std::string_view reply) {
    // "(" d d d port d ")", d one printable character other than a digit.
    for (std::size_t open = reply.find('('); open != std::string_view::npos;
         open = reply.find('(', open + 1)) {
        // The shortest group, such as "(|||1|)", has seven characters. Later brackets are nearer
        // the end still, so the search can stop, and the reads up to open + 3 below stay in range.
        if (reply.size() - open < 7) break;
        char d = reply[open + 1];
        if (d < 33 || d > 126 || (d >= '0' && d <= '9')) continue;
        if (reply[open + 2] != d || reply[open + 3] != d) continue;
        std::size_t i = open + 4;
        auto port = number(reply, i, 5);
        if (!port || i + 1 >= reply.size() || reply[i] != d || reply[i + 1] != ')') continue;
        // A well-formed group with an impossible port, say 0 or 70000, ends the search; a later
        // group is not tried.
        if (*port < 1 || *port > 65535) return std::nullopt;
        return static_cast<std::uint16_t>(*port);
    }
    return std::nullopt;
}

std::optional<std::uint16_t> passivePort(std::string_view reply) {
    // The first run of six numbers 0..255 joined by commas, after the reply code.
    for (std::size_t i = 3; i < reply.size(); ++i) {
        // Start only on the first digit of a number, so that the tail of a longer one is not taken
        // for a number of its own. The loop begins at 3, so i - 1 is a valid index.
        if (reply[i] < '0' || reply[i] > '9' || (reply[i - 1] >= '0' && reply[i - 1] <= '9'))
            continue;
        std::size_t at = i;
        long parts[6] = {};
        int n = 0;
        for (; n < 6; ++n) {
            auto v = number(reply, at, 3);
            if (!v || *v > 255) break;
            parts[n] = *v;
            if (n < 5) {
                if (at >= reply.size() || reply[at] != ',') break;
                ++at;
            }
        }
        if (n < 6 || (at < reply.size() && reply[at] >= '0' && reply[at] <= '9')) continue;
        // The last two numbers are the port: 195 and 80 give 195 * 256 + 80 = 50000. The four
        // before them, the address, are checked but not returned, since connectPassive() uses the
        // address of the control connection.
        long port = parts[4] * 256 + parts[5];
        if (port == 0) return std::nullopt;
        return static_cast<std::uint16_t>(port);
    }
    return std::nullopt;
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
        // No digits, or more than 18 of them, disqualifies this bracket; a longer number is never
        // cut down to a wrong size.
        if (i == digits || (i < reply.size() && reply[i] >= '0' && reply[i] <= '9')) continue;
        std::size_t blanks = i;
        while (i < reply.size() && reply[i] == ' ') ++i;
        // At least one blank must part the number from the word: "(2048 bytes)" gives 2048,
        // "(2048bytes)" is passed over.
        if (i == blanks) continue;
        static constexpr std::string_view word = "bytes";
        // Room for the word and its closing bracket, so the reads below stay inside the reply.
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
    // FTP reply codes begin with 1 to 5; other digits mean the line is ordinary text.
    if (line[0] < '1' || line[0] > '5') return -1;
    for (int k = 1; k < 3; ++k)
        if (line[k] < '0' || line[k] > '9') return -1;
    return (line[0] - '0') * 100 + (line[1] - '0') * 10 + (line[2] - '0');
}

} // namespace

// Once malformed, the reader takes no more bytes, but replies completed before that point can
// still be fetched with next().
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

// Cuts buffer_ into replies. scanned_ is the start of the first line not yet judged, searched_ the
// point up to which no line feed was found, and openCode_ the code of a multi-line reply still
// open, or -1. With openCode_ at -1 the buffer begins with the first line of a reply.
void FtpReplyReader::scan() {
    while (!malformed_) {
        // Start at the later of the two marks: text already searched is not searched again when a
        // line arrives in pieces.
        std::size_t nl = buffer_.find('\n', std::max(scanned_, searched_));
        if (nl == std::string::npos) {
            searched_ = buffer_.size();
            // A first line that already cannot start a reply is refused at once rather
            // than waited on.
            if (openCode_ < 0) {
                std::string_view head(buffer_.data(), std::min<std::size_t>(buffer_.size(), 4));
                for (std::size_t k = 0; k < head.size() && !malformed_; ++k) {
                    char c = head[k];
                    // The fourth character may be a carriage return because a bare code such as
                    // "220" is a whole reply. Text like "HTTP" is refused at its first letter.
                    bool ok = k == 0   ? c >= '1' && c <= '5'
                              : k < 3  ? c >= '0' && c <= '9'
                                       : c == ' ' || c == '-' || c == '\r';
                    if (!ok) malformed_ = true;
                }
            }
            // A line, or an open multi-line reply, that never ends must not grow the buffer
            // without limit.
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
            // For example "220-Hello" opens a reply and "220 Ready" completes it; a line "331
            // text" in between is only part of its text.
            if (after == '-') openCode_ = code;
            else complete = true;
        } else if (code == openCode_ && after == ' ') {
            complete = true;
        }
        if (!complete) {
            scanned_ = nl + 1;
            continue;
        }
        // The text keeps its line ends and, for a multi-line reply, its earlier lines too. The
        // line view points into buffer_ and must not be used once the next statement has erased
        // from it.
        ready_.push_back(Reply{code, buffer_.substr(0, nl + 1)});
        buffer_.erase(0, nl + 1);
        // The erase moved the remaining bytes to the front, so both marks go back to 0 with it.
        scanned_ = 0;
        searched_ = 0;
        openCode_ = -1;
    }
}

// ---------------------------------------------------------------------------------------
// Host look-up on a helper thread: getaddrinfo cannot be bounded in time, so the thread is
// left to finish on its own when the session stops waiting for it.

struct FtpGet::Resolve {
    // Guards the fields below, which the helper thread writes and pump() reads. Thread and session
    // each hold a shared pointer to this state, so it lasts until the later of them lets go.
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

// There is one deadline at a time: a new call replaces the old one, so it bounds the wait for the
// next event and not the whole download.
void FtpGet::setDeadline(clock::Duration d) {
    deadlineSet_ = true;
    deadline_ = clock_.now() + d;
}

void FtpGet::start() {
    if (phase_ != Phase::Idle || finished()) return;
    status("Finding " + config_.host);
    in_addr a{};
    // A numeric IPv4 address needs no look-up and goes straight to connecting.
    if (::inet_pton(AF_INET, config_.host.c_str(), &a) == 1) {
        serverAddr_ = a.s_addr;
        beginConnect();
        return;
    }
    phase_ = Phase::Resolving;
    setDeadline(config_.timeouts.resolve);
    resolve_ = std::make_shared<Resolve>();
    // The thread gets its own copies of the state pointer and the host name and does not touch
    // this object, which may be gone by the time getaddrinfo returns.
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
        // A look-up that succeeds without a usable address counts as "name not known", so pump()
        // never connects to address 0 from here.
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
    // Set before connect(), because a connection made at once runs onConnected(), whose reply
    // deadline must not be overwritten.
    setDeadline(config_.timeouts.connect);
    // On a non-blocking socket EINPROGRESS is the usual answer; pollSet() then waits for the
    // socket to become writable. Other errors end the session as Stalled, whereas a socket that
    // cannot be created ends it as Failed.
    if (::connect(control_, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0) {
        onConnected();
    } else if (errno != EINPROGRESS) {
        socketError(errnoText(errno));
    }
}

// Keeps both ends of the control connection. The peer address is where a passive data connection
// goes and the one source an active one is accepted from; the local address is the one
// beginActive() listens on and announces. Nothing is sent yet, since the server speaks first with
// its 220.
void FtpGet::onConnected() {
    sockaddr_in local{}, peer{};
    socklen_t len = sizeof local;
    if (::getsockname(control_, reinterpret_cast<sockaddr*>(&local), &len) != 0)
        return socketError(errnoText(errno));
    len = sizeof peer;
    if (::getpeername(control_, reinterpret_cast<sockaddr*>(&peer), &len) != 0)
        return socketError(errnoText(errno));
    peerAddr_ = peer.sin_addr.s_addr;
    localAddr_ = local.sin_addr.s_addr;
    phase_ = Phase::Connected;
    step_ = 0;
    setDeadline(config_.timeouts.reply);
}

std::vector<pollfd> FtpGet::pollSet() const {
    std::vector<pollfd> set;
    // A finished session has no sockets to watch. While the host is being looked up the set is
    // empty as well, and pump() sleeps instead of polling.
    if (finished()) return set;
    if (phase_ == Phase::Connecting && control_ >= 0) set.push_back({control_, POLLOUT, 0});
    if (phase_ == Phase::Connected) {
        if (control_ >= 0) set.push_back({control_, POLLIN, 0});
        if (listen_ >= 0) set.push_back({listen_, POLLIN, 0});
        // The data is read only once the transfer reply has set the size.
        if (data_ >= 0 && dataConnecting_) set.push_back({data_, POLLOUT, 0});
        else if (data_ >= 0 && step_ >= 6) set.push_back({data_, POLLIN, 0});
    }
    return set;
}

// One round: take over a finished look-up, poll, run the handlers of the sockets that are ready,
// then check the deadline. It waits at most waitMs for a socket, and a negative value counts as 0.
void FtpGet::pump(int waitMs) {
    if (finished()) return;
    if (phase_ == Phase::Resolving) {
        bool done = false;
        int error = 0;
        std::uint32_t addr = 0;
        {
            // The results are copied in a block of their own so that the lock is released before
            // resolve_.reset(), which may destroy the mutex.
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
    // No descriptor tells when the look-up ends, so the wait is cut to 5 ms and the caller gets to
    // look again soon.
    if (phase_ == Phase::Resolving && wait > 5) wait = 5;
    int n = ::poll(set.data(), set.size(), set.empty() ? 0 : wait);
    if (set.empty() && wait > 0) std::this_thread::sleep_for(std::chrono::milliseconds(wait));
    if (n < 0 && errno != EINTR) return socketError(errnoText(errno));
    for (const pollfd& p : set) {
        // The set is a snapshot. An earlier handler in this loop may have ended the session or
        // closed a socket, so each entry is checked against the present state before it is used.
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
        } else if (p.fd == data_ && dataConnecting_ && (p.events & POLLOUT)) {
            onDataConnected();
        } else if (p.fd == data_ && step_ >= 6 && (p.events & POLLIN)) {
            onDataReadable();
        }
    }
    // Checked last, so that what arrived in this round has already renewed the deadline. Running
    // out of time ends the session as Stalled, like a socket error.
    if (!finished() && deadlineSet_ && clock_.now() >= deadline_)
        socketError(errnoText(ETIMEDOUT));
}

void FtpGet::onControlReadable() {
    char buf[kReplyMax];
    ssize_t n = ::recv(control_, buf, sizeof buf, 0);
    if (n < 0) {
        if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return;
        return controlLost(errnoText(errno));
    }
    if (n == 0) return controlLost("Connection closed by the server");
    replies_.feed(std::string_view(buf, static_cast<std::size_t>(n)));
    // One read can bring several replies, for instance the 150 and the 226 of a small file, and
    // each moves the state machine on. A reply may also end the session, after which the rest no
    // longer matter.
    while (auto reply = replies_.next()) {
        onReply(*reply);
        if (finished() || control_ < 0) return;
    }
    // Only after the good replies that came before the bad text have been handled; what is left in
    // the reader is then shown as the reply.
    if (replies_.malformed()) {
        reply_ = replies_.pending();
        finish(Result::UnexpectedReply);
    }
}

void FtpGet::onReply(const FtpReplyReader::Reply& reply) {
    if (step_ <= 3) {
        if (reply.text.compare(0, 3, kExpected[step_]) != 0) {
            reply_ = reply.text;
            return finish(Result::UnexpectedReply);
        }
        std::string command;
        switch (step_) {
        case 0: command = "USER " + config_.user; break;
        case 1: command = "PASS " + config_.password; break;
        // Binary mode: the bytes arrive unchanged, as the byte count and a signature of the whole
        // file require.
        case 2: command = "TYPE I"; break;
        case 3:
            mode_ = DataMode::Epsv;
            command = "EPSV";
            break;
        }
        sendCommand(command);
        // sendCommand() reports a failure only by ending the session, so this must be asked before
        // the step and the deadline move on.
        if (finished()) return;
        status("Connecting to " + config_.host);
        ++step_;
        setDeadline(config_.timeouts.reply);
        return;
    }
    if (step_ == 4) return onDataChannelReply(reply);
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
        // From here on pollSet() includes the data connection for reading; data that arrived
        // earlier has waited in the socket until the size was known.
        step_ = 6;
        if (auto s = announcedSize(reply.text)) {
            // A file that is too large is refused before a byte of it reaches the sink. The limit
            // itself is still accepted.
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
        // In passive mode the data connection already stands. In active mode the server may not
        // have connected yet, which has a time limit of its own.
        setDeadline(data_ >= 0 ? config_.timeouts.dataIdle : config_.timeouts.dataConnect);
        return;
    }
    onTransferEnd(reply);
}

// Works down the ways to get a data connection. A 5xx refusal leads to the next way, success to
// RETR, and anything else ends the session, including a 229 or 227 whose port cannot be read.
void FtpGet::onDataChannelReply(const FtpReplyReader::Reply& reply) {
    if (dataConnecting_) {
        // Nothing is asked while the passive connection is being made.
        reply_ = reply.text;
        return finish(Result::UnexpectedReply);
    }
    std::optional<std::uint16_t> port;
    switch (mode_) {
    case DataMode::Epsv:
        if (reply.code == 229 && (port = extendedPassivePort(reply.text)))
            return connectPassive(*port);
        if (refused(reply.code)) {
            mode_ = DataMode::Pasv;
            sendCommand("PASV");
            setDeadline(config_.timeouts.reply);
            return;
        }
        break;
    case DataMode::Pasv:
        if (reply.code == 227 && (port = passivePort(reply.text))) return connectPassive(*port);
        if (refused(reply.code)) return beginActive();
        break;
    case DataMode::Eprt:
        if (reply.code == 200) return sendRetr();
        if (refused(reply.code)) {
            mode_ = DataMode::Port;
            sendCommand(portCommand_);
            setDeadline(config_.timeouts.reply);
            return;
        }
        break;
    case DataMode::Port:
        if (reply.text.compare(0, 3, "200") == 0) return sendRetr();
        break;
    }
    reply_ = reply.text;
    finish(Result::UnexpectedReply);
}

void FtpGet::connectPassive(std::uint16_t port) {
    // To the server we are talking to, whatever address a PASV reply names: a server behind
    // NAT names one we cannot reach, and a hostile one could aim us at another machine.
    data_ = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (data_ < 0) return fail("cannot create a socket: " + errnoText(errno));
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port);
    sa.sin_addr.s_addr = peerAddr_;
    // Until this is cleared pollSet() waits for the socket to become writable, and a reply on the
    // control connection counts as out of turn.
    dataConnecting_ = true;
    setDeadline(config_.timeouts.dataConnect);
    if (::connect(data_, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0) onDataConnected();
    else if (errno != EINPROGRESS) socketError(errnoText(errno));
}

void FtpGet::onDataConnected() {
    int err = 0;
    socklen_t len = sizeof err;
    // A writable socket only says that the attempt is over; SO_ERROR tells whether it worked. RETR
    // is sent only after that.
    if (::getsockopt(data_, SOL_SOCKET, SO_ERROR, &err, &len) != 0) err = errno;
    if (err != 0) return socketError(errnoText(err));
    dataConnecting_ = false;
    sendRetr();
}

void FtpGet::beginActive() {
    // The data socket listens on the address the control connection leaves from, which is
    // the address the server can reach us at, on a drawn port; a port that cannot be had
    // (out of range, or taken) is drawn again.
    int lastError = 0;
    for (int i = 0; i < kPortTries && listen_ < 0; ++i) {
        DataPort p = config_.drawPort();
        if (!p.valid()) continue;
        // Each try uses a fresh socket, and the one that failed is closed before the next draw.
        int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (fd < 0) return fail("cannot create a socket: " + errnoText(errno));
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_addr.s_addr = localAddr_;
        sa.sin_port = htons(static_cast<std::uint16_t>(p.port()));
        if (::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0 &&
            ::listen(fd, 4) == 0) {
            listen_ = fd;
            // Both commands are built for the same listening socket, so a server that refuses EPRT
            // can be sent PORT without opening another port.
            portCommand_ = portCommand(dotted(localAddr_), p);
            eprtCommand_ = eprtCommand(dotted(localAddr_), p);
        } else {
            lastError = errno;
            ::close(fd);
        }
    }
    if (listen_ < 0)
        return fail("no data port could be opened: " +
                    (lastError ? errnoText(lastError) : std::string("no valid port drawn")));
    mode_ = DataMode::Eprt;
    sendCommand(eprtCommand_);
    setDeadline(config_.timeouts.reply);
}

void FtpGet::sendRetr() {
    sendCommand("RETR " + config_.remoteFile);
    if (finished()) return;
    status("Connecting to " + config_.host);
    // Step 5 waits for the preliminary reply to RETR; the replies to EPRT, PORT or PASV are done
    // with.
    step_ = 5;
    setDeadline(config_.timeouts.reply);
}

// Handles control replies once the transfer has begun. The confirmation may overtake the last
// data, so it is only noted here and checkComplete() decides.
void FtpGet::onTransferEnd(const FtpReplyReader::Reply& reply) {
    if (reply.code == 226 || reply.code == 250) {
        confirmed_ = true;
        return checkComplete();
    }
    // A further preliminary reply changes nothing; anything else (426 aborted, 451 local
    // error) says the file will not be complete.
    if (reply.code / 100 == 1) return;
    reply_ = reply.text;
    finish(Result::UnexpectedReply);
}

void FtpGet::sendCommand(const std::string& command) {
    std::string line = command + "\r\n";
    std::size_t off = 0;
    while (off < line.size()) {
        // send() may take only part of the line, hence the loop. MSG_NOSIGNAL turns a connection
        // closed by the server into an error code instead of a SIGPIPE that would end the program.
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
        // The caller may have gone again between poll() and accept4(); the listener simply goes on
        // waiting.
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
    // One data connection is all a transfer needs, so the port is closed as soon as the server has
    // taken it.
    closeFd(listen_);
    data_ = fd;
    // Before the transfer reply the reply deadline stays in force; onReply() sets the idle one
    // when that reply comes.
    if (step_ >= 6) setDeadline(config_.timeouts.dataIdle);
}

void FtpGet::onDataReadable() {
    // One buffer per thread, reused from read to read, keeps 64 KB off the stack. The sink gets a
    // view into it that the next read overwrites.
    static thread_local std::vector<char> buf(kDataChunk);
    ssize_t n = ::recv(data_, buf.data(), buf.size(), 0);
    if (n < 0) {
        if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return;
        // A reset is no clean end: what came may be any part of the file.
        return connectionLost(errnoText(errno));
    }
    // The server has closed its end. With an announced size a shortfall shows at once; without one
    // only the server's confirmation can tell that the file is whole.
    if (n == 0) {
        closeFd(data_);
        dataClosed_ = true;
        if (size_ >= 0 && received_ < size_)
            return connectionLost("Connection closed by the server");
        return checkComplete();
    }
    auto count = static_cast<std::int64_t>(n);
    // Tested before the sink is called, so no byte beyond the announced size is written: with 900
    // of 1000 received, a chunk of 101 fails the session.
    if (size_ >= 0 && received_ + count > size_)
        return fail("the server sent more than the " + std::to_string(size_) +
                    " bytes it announced");
    if (size_ < 0 && received_ + count > config_.maxSize)
        return fail("the file is larger than " + std::to_string(config_.maxSize) + " bytes");
    if (!sink_(std::string_view(buf.data(), static_cast<std::size_t>(n))))
        return fail("cannot write the local file");
    // Counted only after the sink has taken the bytes, so the total matches what was handed over.
    received_ += count;
    if (listener_.progress) listener_.progress(size_ < 0 ? 0 : size_, received_);
    if (listener_.byteCount)
        listener_.byteCount("received " + std::to_string(received_) +
                            (size_ < 0 ? std::string() : " of " + std::to_string(size_)));
    setDeadline(config_.timeouts.dataIdle);
}

void FtpGet::drainData() {
    // What had already arrived when the control connection went still counts.
    while (!finished() && data_ >= 0 && step_ >= 6) {
        pollfd p{data_, POLLIN, 0};
        // A wait of 0 takes only what is there already; the loop ends when nothing more is ready,
        // the data connection closes or the session ends.
        if (::poll(&p, 1, 0) <= 0) return;
        onDataReadable();
    }
}

// Called from both ends, when the data connection closes and when the server confirms; whichever
// comes second completes the download.
void FtpGet::checkComplete() {
    if (finished()) return;
    if (dataClosed_ && confirmed_) {
        if (size_ < 0 || received_ == size_) return finish(Result::Completed);
        return connectionLost("Connection closed by the server");
    }
    // One of the two ends is still to come.
    setDeadline(dataClosed_ ? config_.timeouts.reply : config_.timeouts.dataIdle);
}

void FtpGet::controlLost(const std::string& description) {
    closeFd(control_);
    // Before RETR the session never got going: only the error shows. Once the server has
    // confirmed the transfer, the control connection is no longer needed.
    if (step_ < 5) return socketError(description);
    // The data connection goes on alone: control_ is now -1 and drops out of pollSet().
    if (confirmed_) return;
    // Draining first makes the byte count in the message as high as it can be. Without a
    // confirmation even a full count is not a completed download, so the loss is reported unless
    // draining has already ended the session.
    drainData();
    connectionLost(description);
}

// received_ and size_ are left as they are, so how far the transfer came can still be told
// afterwards.
void FtpGet::connectionLost(const std::string& description) {
    if (finished()) return;
    failure_ = description;
    log::write(log::Level::Warning, "updater",
               "the connection to " + config_.host + " was lost after " +
                   std::to_string(received_) + " bytes of " + config_.remoteFile +
                   (size_ < 0 ? std::string() : " (" + std::to_string(size_) + " announced)") +
                   ": " + description);
    status("Error occured: " + description);
    finish(Result::ConnectionLost);
}

// Ends the session as Stalled, with the error shown as status text. It sets the result itself, and
// the check at the top keeps an earlier one.
void FtpGet::socketError(const std::string& description) {
    if (finished()) return;
    failure_ = description;
    status("Error occured: " + description);
    closeAll();
    result_ = Result::Stalled;
}

// For local failures and broken limits. The reason goes to the log and failure_, not to the status
// text.
void FtpGet::fail(const std::string& reason) {
    if (finished()) return;
    failure_ = reason;
    log::write(log::Level::Warning, "updater", reason);
    finish(Result::Failed);
}

// Closing can be repeated, and the result is set only if there is none yet, so cancel() after an
// ending does not change how the session ended.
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
    // Only this side's hold on the look-up is dropped; a thread still running keeps its own and
    // finishes unheard.
    resolve_.reset();
}

} // namespace tunedeck::updater
