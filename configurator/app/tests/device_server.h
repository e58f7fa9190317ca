// A serial device server on loopback, as a drive far from the PC is reached: ser2net in front
// of a simulated drive's pseudo-terminal, the network between held back by a relay of the
// test's own (every chunk of bytes delivered a fixed time after it came, each way), and socat
// giving the program a pseudo-terminal of its own that carries the TCP connection, as a
// networked COM port. ser2net and socat are Debian's (scripts/install-deps installs them);
// where either is missing, available() says why and the test skips.
#pragma once

#include "testkit/testkit.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace tunedeck::configurator::test {

// Holds every chunk of bytes a fixed time in each direction between the one client it
// accepts and the server it then connects to (tried again until the server listens).
class DelayRelay {
public:
    DelayRelay(int serverPort, std::chrono::milliseconds eachWay) : serverPort_(serverPort), delay_(eachWay) {
        listen_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = 0;
        if (listen_ < 0 || ::bind(listen_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(listen_, 1) != 0)
            return;
        socklen_t n = sizeof a;
        ::getsockname(listen_, reinterpret_cast<sockaddr*>(&a), &n);
        port_ = ntohs(a.sin_port);
        thread_ = std::thread([this] { run(); });
    }
    ~DelayRelay() {
        running_ = false;
        if (thread_.joinable()) thread_.join();
        for (int fd : {listen_, client_, server_})
            if (fd >= 0) ::close(fd);
    }
    DelayRelay(const DelayRelay&) = delete;
    DelayRelay& operator=(const DelayRelay&) = delete;
    int port() const { return port_; }

private:
    using steady = std::chrono::steady_clock;
    struct Chunk {
        steady::time_point due;
        std::string bytes;
    };

    static void noDelay(int fd) {
        int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    }
    int connectServer() {
        const auto until = steady::now() + std::chrono::seconds(10);
        while (running_ && steady::now() < until) {
            const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_in a{};
            a.sin_family = AF_INET;
            a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            a.sin_port = htons(static_cast<uint16_t>(serverPort_));
            if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) return fd;
            ::close(fd);
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return -1;
    }
    // Reads what `from` has into `queue`, due `delay_` from now; false at its end.
    bool take(int from, std::deque<Chunk>& queue) {
        char buf[4096];
        const ssize_t n = ::read(from, buf, sizeof buf);
        if (n <= 0) return false;
        queue.push_back({steady::now() + delay_, std::string(buf, static_cast<size_t>(n))});
        return true;
    }
    static void give(int to, std::deque<Chunk>& queue) {
        while (!queue.empty() && queue.front().due <= steady::now()) {
            const std::string& b = queue.front().bytes;
            size_t done = 0;
            while (done < b.size()) {
                const ssize_t n = ::write(to, b.data() + done, b.size() - done);
                if (n <= 0) return;
                done += static_cast<size_t>(n);
            }
            queue.pop_front();
        }
    }
    void run() {
        pollfd l{listen_, POLLIN, 0};
        while (running_ && client_ < 0) {
            if (::poll(&l, 1, 50) > 0) client_ = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
        }
        if (client_ < 0) return;
        server_ = connectServer();
        if (server_ < 0) return;
        noDelay(client_);
        noDelay(server_);
        std::deque<Chunk> toServer, toClient;
        while (running_) {
            int wait = 50;
            for (auto* q : {&toServer, &toClient})
                if (!q->empty())
                    wait = std::min<int>(wait, static_cast<int>(std::max<int64_t>(
                                                   0, std::chrono::duration_cast<std::chrono::milliseconds>(
                                                          q->front().due - steady::now())
                                                          .count())));
            pollfd p[2] = {{client_, POLLIN, 0}, {server_, POLLIN, 0}};
            ::poll(p, 2, wait);
            if ((p[0].revents & (POLLIN | POLLHUP)) && !take(client_, toServer)) break;
            if ((p[1].revents & (POLLIN | POLLHUP)) && !take(server_, toClient)) break;
            give(server_, toServer);
            give(client_, toClient);
        }
    }

    int serverPort_;
    std::chrono::milliseconds delay_;
    int listen_ = -1;
    int client_ = -1;
    int server_ = -1;
    int port_ = 0;
    std::atomic<bool> running_{true};
    std::thread thread_;
};

class DeviceServer {
public:
    // Where ser2net and socat are; empty when not installed.
    static std::string program(const char* name) {
        for (const char* dir : {"/usr/sbin", "/usr/bin", "/sbin", "/bin", "/usr/local/sbin", "/usr/local/bin"}) {
            const std::string p = std::string(dir) + "/" + name;
            if (::access(p.c_str(), X_OK) == 0) return p;
        }
        return {};
    }
    // Empty when both programs are there, else what is missing.
    static std::string missing() {
        std::string m;
        for (const char* name : {"ser2net", "socat"})
            if (program(name).empty()) m += std::string(m.empty() ? "" : " and ") + name;
        return m.empty() ? m : m + " not installed (scripts/install-deps installs them)";
    }

    // ser2net in front of the drive's terminal `drivePath`, the relay holding every chunk
    // `eachWay` each way, socat's terminal for the program at `comPath`.
    DeviceServer(const std::string& drivePath, std::chrono::milliseconds eachWay, std::filesystem::path comPath)
        : comPath_(std::move(comPath)) {
        const int port = freePort();
        const std::string yaml = "connection: &drive#  accepter: tcp,127.0.0.1," + std::to_string(port) +
                                 "#  enable: on#  connector: serialdev," + drivePath + ",9600n81,local";
        ser2net_ = spawn({program("ser2net"), "-n", "-u", "-P", (comPath_.parent_path() / "ser2net.pid").string(), "-Y", yaml});
        relay_ = std::make_unique<DelayRelay>(port, eachWay);
        socat_ = spawn({program("socat"), "pty,raw,echo=0,link=" + comPath_.string(),
                        "tcp:127.0.0.1:" + std::to_string(relay_->port())});
        // socat makes its terminal as it starts; the windows are served meanwhile.
        testkit::eventually([this] { return std::filesystem::exists(comPath_); }, std::chrono::seconds(10));
    }
    ~DeviceServer() {
        for (pid_t pid : {socat_, ser2net_}) {
            if (pid <= 0) continue;
            ::kill(pid, SIGTERM);
            int status = 0;
            ::waitpid(pid, &status, 0);
        }
        relay_.reset();
    }
    DeviceServer(const DeviceServer&) = delete;
    DeviceServer& operator=(const DeviceServer&) = delete;
    bool up() const { return ser2net_ > 0 && socat_ > 0 && std::filesystem::exists(comPath_); }
    const std::filesystem::path& comPath() const { return comPath_; }

private:
    static int freePort() {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        socklen_t n = sizeof a;
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n);
        ::close(fd);
        return ntohs(a.sin_port);
    }
    // Started with its output to nothing; only async-signal-safe calls after the fork (the
    // test process runs threads).
    static pid_t spawn(const std::vector<std::string>& args) {
        std::vector<char*> argv;
        for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        const pid_t pid = ::fork();
        if (pid != 0) return pid;
        const int null = ::open("/dev/null", O_RDWR);
        ::dup2(null, 0);
        ::dup2(null, 1);
        ::dup2(null, 2);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }

    std::filesystem::path comPath_;
    pid_t ser2net_ = -1;
    pid_t socat_ = -1;
    std::unique_ptr<DelayRelay> relay_;
};

} // namespace tunedeck::configurator::test
