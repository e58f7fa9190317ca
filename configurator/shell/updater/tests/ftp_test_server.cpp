/*
 * Serves FTP control connections on a loopback port from one background thread, so a test can
 * drive a client over real sockets. The thread accepts a connection, cuts the incoming bytes into
 * command lines, records each line and answers it with a scripted or a built-in reply. EPSV, PASV,
 * EPRT and PORT leave behind how the data connection is to be made, and a later RETR uses that.
 * Settings and records shared with the test's thread are guarded by one mutex; the data
 * connection's state is touched by the server thread alone.
 */
#include "ftp_test_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <stdexcept>

namespace tunedeck::updater::test {

namespace {

// True can also mean end of stream or a socket error, since poll counts those too; the caller
// learns which from recv. A time-out and a failing poll both give false.
bool waitReadable(int fd, int ms) {
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, ms) > 0;
}

} // namespace

TestFtpServer::TestFtpServer() {
    listen_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The port stays 0, so the system picks a free one and several servers can run side by side;
    // getsockname reads it back.
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (listen_ < 0 || ::bind(listen_, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 ||
        ::listen(listen_, 4) != 0)
        throw std::runtime_error("test FTP server cannot listen");
    socklen_t len = sizeof sa;
    ::getsockname(listen_, reinterpret_cast<sockaddr*>(&sa), &len);
    port_ = ntohs(sa.sin_port);
    // Started last: run() polls listen_ at once, so the socket must already be listening.
    thread_ = std::thread([this] { run(); });
}

TestFtpServer::~TestFtpServer() {
    // The loops in run() and serve() look at stop_ after each 20 ms poll. The listener is closed
    // only after the join, because the thread polls it until then.
    stop_ = true;
    thread_.join();
    ::close(listen_);
}

void TestFtpServer::addFile(const std::string& path, std::string bytes,
                            std::optional<std::string> reply150) {
    std::lock_guard<std::mutex> lock(m_);
    File f;
    f.bytes = std::move(bytes);
    f.reply150 = std::move(reply150);
    files_[path] = std::move(f);
}

void TestFtpServer::addFile(const std::string& path, File file) {
    std::lock_guard<std::mutex> lock(m_);
    // Replaces a file of the same path. RETR works on its own copy, so a transfer under way keeps
    // the old one.
    files_[path] = std::move(file);
}

void TestFtpServer::namePassiveAddress(std::string commaAddress) {
    std::lock_guard<std::mutex> lock(m_);
    passiveAddress_ = std::move(commaAddress);
}

void TestFtpServer::setGreeting(std::string greeting) {
    std::lock_guard<std::mutex> lock(m_);
    greeting_ = std::move(greeting);
}

void TestFtpServer::setReply(const std::string& verb, std::string reply) {
    std::lock_guard<std::mutex> lock(m_);
    replies_[verb] = std::move(reply);
}

void TestFtpServer::onPort(std::function<void(const std::string&, int)> hook) {
    std::lock_guard<std::mutex> lock(m_);
    portHook_ = std::move(hook);
}

std::vector<std::string> TestFtpServer::commands() const {
    std::lock_guard<std::mutex> lock(m_);
    return commands_;
}

int TestFtpServer::sessions() const {
    std::lock_guard<std::mutex> lock(m_);
    return sessions_;
}

// False on time-out. The count runs over all sessions since construction, so a wait in a second
// session has to include the first one's commands.
bool TestFtpServer::waitForCommands(std::size_t n, int timeoutMs) const {
    std::unique_lock<std::mutex> lock(m_);
    return cv_.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                        [&] { return commands_.size() >= n; });
}

bool TestFtpServer::waitForClientClose(int timeoutMs) const {
    std::unique_lock<std::mutex> lock(m_);
    return cv_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return clientClosed_; });
}

void TestFtpServer::run() {
    while (!stop_) {
        if (!waitReadable(listen_, 20)) continue;
        int fd = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        // Two replies in a row (the transfer reply, then 226) must not wait for the
        // client's delayed acknowledgement of the first.
        int on = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        {
            std::lock_guard<std::mutex> lock(m_);
            ++sessions_;
            // Cleared for each connection, so that waitForClientClose() does not report the end of
            // an earlier session.
            clientClosed_ = false;
        }
        serve(fd);
        ::close(fd);
        // A session can end after EPSV or PASV without a RETR; its listener must not be left for
        // the next session's transfer.
        if (passive_ >= 0) ::close(passive_);
        passive_ = -1;
    }
}

void TestFtpServer::sendAll(int fd, const std::string& bytes) {
    std::size_t off = 0;
    while (off < bytes.size()) {
        // MSG_NOSIGNAL turns a write to a departed client into an error; SIGPIPE would end the
        // whole test process. send may take only a part, hence the loop, and after an error the
        // rest is dropped.
        ssize_t n = ::send(fd, bytes.data() + off, bytes.size() - off, MSG_NOSIGNAL);
        if (n <= 0) return;
        off += static_cast<std::size_t>(n);
    }
}

void TestFtpServer::splitReplies(std::size_t bytes, int pauseMs) {
    std::lock_guard<std::mutex> lock(m_);
    pieceBytes_ = bytes;
    piecePauseMs_ = pauseMs;
}

void TestFtpServer::sendReply(int fd, const std::string& bytes) {
    std::size_t piece;
    int pause;
    {
        std::lock_guard<std::mutex> lock(m_);
        piece = pieceBytes_;
        pause = piecePauseMs_;
    }
    // 0 sends the reply whole. With pieces of 4, the 19 bytes of "200 Type set to I\r\n" go out as
    // 4, 4, 4, 4 and 3, with a pause before each piece but the first.
    if (piece == 0) return sendAll(fd, bytes);
    for (std::size_t off = 0; off < bytes.size(); off += piece) {
        if (off > 0) std::this_thread::sleep_for(std::chrono::milliseconds(pause));
        sendAll(fd, bytes.substr(off, piece));
    }
}

void TestFtpServer::serve(int fd) {
    std::string greeting;
    {
        std::lock_guard<std::mutex> lock(m_);
        greeting = greeting_;
    }
    if (!greeting.empty()) sendReply(fd, greeting);
    std::string buffer;
    while (!stop_) {
        if (!waitReadable(fd, 20)) continue;
        char buf[1024];
        ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0) {
            std::lock_guard<std::mutex> lock(m_);
            clientClosed_ = true;
            cv_.notify_all();
            return;
        }
        // A read need not match a command: an unfinished line stays in the buffer for the next
        // read, and several lines in one read are handled in order.
        buffer.append(buf, static_cast<std::size_t>(n));
        std::size_t at;
        while ((at = buffer.find("\r\n")) != std::string::npos) {
            std::string line = buffer.substr(0, at);
            buffer.erase(0, at + 2);
            {
                std::lock_guard<std::mutex> lock(m_);
                // Recorded before it is answered, so a test can see a command arrive even when its
                // reply is scripted to be empty.
                commands_.push_back(line);
                cv_.notify_all();
            }
            if (!handle(fd, line)) {
                std::lock_guard<std::mutex> lock(m_);
                clientClosed_ = true; // nothing more is waited for
                cv_.notify_all();
                return;
            }
        }
    }
}

// Opens a fresh loopback listener, replacing one left by an earlier command, and returns its port,
// or 0 when it cannot listen.
int TestFtpServer::openPassive() {
    if (passive_ >= 0) ::close(passive_);
    passive_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(passive_, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 ||
        ::listen(passive_, 1) != 0)
        return 0;
    socklen_t len = sizeof sa;
    ::getsockname(passive_, reinterpret_cast<sockaddr*>(&sa), &len);
    return ntohs(sa.sin_port);
}

bool TestFtpServer::handle(int fd, const std::string& line) {
    std::string verb = line.substr(0, line.find(' '));
    std::string arg = line.size() > verb.size() ? line.substr(verb.size() + 1) : "";
    std::optional<std::string> scripted;
    std::function<void(const std::string&, int)> hook;
    std::optional<File> file;
    std::string passiveAddress;
    {
        // Everything shared is copied here and the lock released before any socket work. The hook
        // may block for seconds, and sendReply() takes the same non-recursive mutex, so holding it
        // further would deadlock.
        std::lock_guard<std::mutex> lock(m_);
        if (auto it = replies_.find(verb); it != replies_.end()) scripted = it->second;
        hook = portHook_;
        if (auto it = files_.find(arg); it != files_.end()) file = it->second;
        passiveAddress = passiveAddress_;
    }
    auto reply = [&](const std::string& def) {
        std::string r = scripted ? *scripted : def;
        if (!r.empty()) sendReply(fd, r);
        return true;
    };
    if (verb == "USER") return reply("331 Password required for " + arg + "\r\n");
    if (verb == "PASS") return reply("230 User logged in\r\n");
    if (verb == "TYPE") return reply("200 Type set to I\r\n");
    // A scripted EPSV or PASV opens no listener. It falls through to the last line of this method,
    // where reply() sends the script in place of the 502.
    if ((verb == "EPSV" || verb == "PASV") && !scripted) {
        int port = openPassive();
        if (verb == "EPSV")
            return reply("229 Entering Extended Passive Mode (|||" + std::to_string(port) +
                         "|)\r\n");
        // The port goes out as two numbers: 6446 becomes 25,46, since 25 x 256 + 46 = 6446.
        return reply("227 Entering Passive Mode (" + passiveAddress + "," +
                     std::to_string(port / 256) + "," + std::to_string(port % 256) + ")\r\n");
    }
    // PORT comes in here even when scripted, so its hook runs and its address is stored whatever
    // the answer is. A scripted EPRT passes by, and the hook does not see it.
    if (verb == "PORT" || (verb == "EPRT" && !scripted)) {
        int h[6] = {};
        char d = arg.empty() ? '|' : arg[0];
        std::string fmt = std::string(1, d) + "1" + d + "%d.%d.%d.%d" + d + "%d" + d;
        if (verb == "PORT" && std::sscanf(arg.c_str(), "%d,%d,%d,%d,%d,%d", &h[0], &h[1],
                                          &h[2], &h[3], &h[4], &h[5]) == 6) {
            h[4] = h[4] * 256 + h[5];
        } else if (verb == "EPRT" &&
                   std::sscanf(arg.c_str(), fmt.c_str(), &h[0], &h[1], &h[2], &h[3], &h[4]) ==
                       5) {
        } else {
            return reply("501 Illegal " + verb + " command\r\n");
        }
        dataHost_ = std::to_string(h[0]) + "." + std::to_string(h[1]) + "." +
                    std::to_string(h[2]) + "." + std::to_string(h[3]);
        dataPort_ = h[4];
        // RETR goes by passive_ to choose the mode, so a listener from an earlier EPSV has to go
        // for the active address to count.
        if (passive_ >= 0) ::close(passive_);
        passive_ = -1;
        if (hook) hook(dataHost_, dataPort_);
        return reply("200 " + verb + " command successful\r\n");
    }
    if (verb == "RETR") {
        // A scripted RETR sends just the script: no data connection is made and no completion
        // follows.
        if (scripted) return reply("");
        if (!file) return reply("550 " + arg + ": No such file or directory\r\n");
        sendReply(fd, file->reply150 ? *file->reply150
                                   : "150 Opening BINARY mode data connection for " + arg +
                                         " (" + std::to_string(file->bytes.size()) +
                                         " bytes)\r\n");
        int d = -1;
        if (passive_ >= 0) {
            if (waitReadable(passive_, 2000)) d = ::accept4(passive_, nullptr, nullptr, SOCK_CLOEXEC);
            ::close(passive_);
            passive_ = -1;
        } else {
            d = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_in from{};
            from.sin_family = AF_INET;
            from.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            ::bind(d, reinterpret_cast<sockaddr*>(&from), sizeof from);
            sockaddr_in to{};
            to.sin_family = AF_INET;
            to.sin_port = htons(static_cast<std::uint16_t>(dataPort_));
            ::inet_pton(AF_INET, dataHost_.c_str(), &to.sin_addr);
            if (::connect(d, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
                ::close(d);
                d = -1;
            }
        }
        if (d >= 0) {
            // With cutAfter 70000 and 300000 bytes, 70000 are sent; without cutAfter, or with one
            // beyond the end, the whole file.
            std::size_t n = std::min(file->bytes.size(), file->cutAfter.value_or(file->bytes.size()));
            sendAll(d, file->bytes.substr(0, n));
            if (file->cutAfter && file->reset) {
                // A zero linger time ends the connection with a reset.
                linger l{1, 0};
                ::setsockopt(d, SOL_SOCKET, SO_LINGER, &l, sizeof l);
                ::close(d);
                return false;
            }
            ::shutdown(d, SHUT_WR);
            // Let the client take the bytes before the connection goes.
            if (!file->cutAfter) waitReadable(d, 2000);
        }
        if (d >= 0) ::close(d);
        // False makes serve() return and run() close the control connection, so the client sees
        // both connections end and no completion.
        if (file->cutAfter) return false;
        if (!file->completion.empty()) sendReply(fd, file->completion);
        return true;
    }
    return reply("502 Command not implemented\r\n");
}

bool connectSendAndWaitClosed(const std::string& fromAddress, const std::string& host, int port,
                              const std::string& bytes, int timeoutMs) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in from{};
    from.sin_family = AF_INET;
    ::inet_pton(AF_INET, fromAddress.c_str(), &from.sin_addr);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<std::uint16_t>(port));
    ::inet_pton(AF_INET, host.c_str(), &to.sin_addr);
    bool closed = false;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) == 0 &&
        ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0) {
        ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (std::chrono::steady_clock::now() < end) {
            if (!waitReadable(fd, 20)) continue;
            char c;
            ssize_t n = ::recv(fd, &c, 1, 0);
            // Any stray bytes are read and thrown away; an orderly close and a reset both count as
            // closed.
            if (n <= 0) {
                closed = true;
                break;
            }
        }
    }
    ::close(fd);
    return closed;
}

} // namespace tunedeck::updater::test
