#include "ftp_test_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <stdexcept>

namespace tunedeck::updater::test {

namespace {

bool waitReadable(int fd, int ms) {
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, ms) > 0;
}

} // namespace

TestFtpServer::TestFtpServer() {
    listen_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (listen_ < 0 || ::bind(listen_, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 ||
        ::listen(listen_, 4) != 0)
        throw std::runtime_error("test FTP server cannot listen");
    socklen_t len = sizeof sa;
    ::getsockname(listen_, reinterpret_cast<sockaddr*>(&sa), &len);
    port_ = ntohs(sa.sin_port);
    thread_ = std::thread([this] { run(); });
}

TestFtpServer::~TestFtpServer() {
    stop_ = true;
    thread_.join();
    ::close(listen_);
}

void TestFtpServer::addFile(const std::string& path, std::string bytes,
                            std::optional<std::string> reply150) {
    std::lock_guard<std::mutex> lock(m_);
    files_[path] = File{std::move(bytes), std::move(reply150)};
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
        {
            std::lock_guard<std::mutex> lock(m_);
            ++sessions_;
            clientClosed_ = false;
        }
        serve(fd);
        ::close(fd);
    }
}

void TestFtpServer::sendAll(int fd, const std::string& bytes) {
    std::size_t off = 0;
    while (off < bytes.size()) {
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
        buffer.append(buf, static_cast<std::size_t>(n));
        std::size_t at;
        while ((at = buffer.find("\r\n")) != std::string::npos) {
            std::string line = buffer.substr(0, at);
            buffer.erase(0, at + 2);
            {
                std::lock_guard<std::mutex> lock(m_);
                commands_.push_back(line);
                cv_.notify_all();
            }
            handle(fd, line);
        }
    }
}

void TestFtpServer::handle(int fd, const std::string& line) {
    std::string verb = line.substr(0, line.find(' '));
    std::string arg = line.size() > verb.size() ? line.substr(verb.size() + 1) : "";
    std::optional<std::string> scripted;
    std::function<void(const std::string&, int)> hook;
    std::optional<File> file;
    {
        std::lock_guard<std::mutex> lock(m_);
        if (auto it = replies_.find(verb); it != replies_.end()) scripted = it->second;
        hook = portHook_;
        if (auto it = files_.find(arg); it != files_.end()) file = it->second;
    }
    auto reply = [&](const std::string& def) {
        std::string r = scripted ? *scripted : def;
        if (!r.empty()) sendReply(fd, r);
    };
    if (verb == "USER") return reply("331 Password required for " + arg + "\r\n");
    if (verb == "PASS") return reply("230 User logged in\r\n");
    if (verb == "TYPE") return reply("200 Type set to I\r\n");
    if (verb == "PORT") {
        int h[6] = {};
        if (std::sscanf(arg.c_str(), "%d,%d,%d,%d,%d,%d", &h[0], &h[1], &h[2], &h[3], &h[4],
                        &h[5]) == 6) {
            dataHost_ = std::to_string(h[0]) + "." + std::to_string(h[1]) + "." +
                        std::to_string(h[2]) + "." + std::to_string(h[3]);
            dataPort_ = h[4] * 256 + h[5];
        }
        if (hook) hook(dataHost_, dataPort_);
        return reply("200 PORT command successful\r\n");
    }
    if (verb == "RETR") {
        if (scripted) return reply("");
        if (!file) return reply("550 " + arg + ": No such file or directory\r\n");
        sendReply(fd, file->reply150 ? *file->reply150
                                   : "150 Opening BINARY mode data connection for " + arg +
                                         " (" + std::to_string(file->bytes.size()) +
                                         " bytes)\r\n");
        int d = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in from{};
        from.sin_family = AF_INET;
        from.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(d, reinterpret_cast<sockaddr*>(&from), sizeof from);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(static_cast<std::uint16_t>(dataPort_));
        ::inet_pton(AF_INET, dataHost_.c_str(), &to.sin_addr);
        if (::connect(d, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0) {
            sendAll(d, file->bytes);
            ::shutdown(d, SHUT_WR);
            // Let the client take the bytes before the connection goes.
            waitReadable(d, 2000);
        }
        ::close(d);
        sendReply(fd, "226 Transfer complete\r\n");
        return;
    }
    reply("502 Command not implemented\r\n");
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
