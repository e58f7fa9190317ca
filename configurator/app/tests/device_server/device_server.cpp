#include "device_server.h"

#include "testkit/testkit.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <deque>
#include <fstream>
#include <iterator>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>
#include <utility>
#include <vector>

namespace tunedeck::configurator::test {

namespace {

using steady = std::chrono::steady_clock;

// How long ser2net may take to listen and socat to make its terminal: far more than either
// takes, so that only a program that will never get there fails the start.
constexpr std::chrono::seconds kStartBound{30};

sockaddr_in loopback(int port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port));
    return a;
}

// A loopback port held for ser2net until it listens there. The socket is bound with
// SO_REUSEADDR and never listens: while it is bound the kernel hands the port to no one else
// (neither a bind to port 0 nor the local end of a connection), yet lets ser2net, which binds
// its listener with SO_REUSEADDR, bind and listen on it. A port picked and released before
// ser2net binds it could be taken in between by any other test on the machine.
class PortHold {
public:
    PortHold() {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd_ < 0) return;
        const int one = 1;
        sockaddr_in a = loopback(0);
        socklen_t n = sizeof a;
        if (::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0 ||
            ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
            ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &n) != 0)
            return;
        port_ = ntohs(a.sin_port);
    }
    ~PortHold() {
        if (fd_ >= 0) ::close(fd_);
    }
    PortHold(const PortHold&) = delete;
    PortHold& operator=(const PortHold&) = delete;
    int port() const { return port_; }

private:
    int fd_ = -1;
    int port_ = 0;
};

// True when one of `pid`'s own sockets listens on `port`, as the kernel's table of TCP
// sockets has it. Looked up rather than connected to: a connection would have ser2net open
// the drive's terminal, and take the one connection it serves, before the program's.
bool listensOn(pid_t pid, int port) {
    std::set<std::string> listeners;  // "socket:[inode]" of each listening socket on the port
    std::ifstream table("/proc/net/tcp");
    std::string row;
    std::getline(table, row);  // the column names
    while (std::getline(table, row)) {
        std::istringstream in(row);
        std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
        if (!(in >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode))
            continue;
        const auto colon = local.find(':');
        if (state != "0A" || colon == std::string::npos) continue;  // 0A: listening
        if (std::strtol(local.c_str() + colon + 1, nullptr, 16) == port) listeners.insert("socket:[" + inode + "]");
    }
    if (listeners.empty()) return false;
    std::error_code ec;
    for (std::filesystem::directory_iterator fd("/proc/" + std::to_string(pid) + "/fd", ec), end; !ec && fd != end;
         fd.increment(ec)) {
        std::error_code readEc;
        const auto target = std::filesystem::read_symlink(fd->path(), readEc);
        if (!readEc && listeners.count(target.string()) > 0) return true;
    }
    return false;
}

// Started with its output (standard output and error) into `output`; only async-signal-safe
// calls after the fork (the test process runs threads).
pid_t spawn(const std::vector<std::string>& args, const std::filesystem::path& output) {
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    const int out = ::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    const pid_t pid = ::fork();
    if (pid != 0) {
        if (out >= 0) ::close(out);
        return pid;
    }
    const int null = ::open("/dev/null", O_RDONLY);
    ::dup2(null, 0);
    ::dup2(out >= 0 ? out : null, 1);
    ::dup2(out >= 0 ? out : null, 2);
    ::execv(argv[0], argv.data());
    ::_exit(127);
}

// Reaps `pid` if it has ended (then -1) and says how it ended; empty while it runs.
std::string ended(pid_t& pid) {
    int status = 0;
    if (pid <= 0 || ::waitpid(pid, &status, WNOHANG) != pid) return {};
    pid = -1;
    if (WIFEXITED(status)) return "exited with status " + std::to_string(WEXITSTATUS(status));
    if (WIFSIGNALED(status)) return "ended by signal " + std::to_string(WTERMSIG(status));
    return "ended";
}

// Asks `pid` to end, and makes it end if it does not soon: ser2net that could not start its
// listener does not end on SIGTERM.
void stop(pid_t& pid) {
    if (pid <= 0) return;
    ::kill(pid, SIGTERM);
    // Waited for with the windows served, as every wait on the test's own thread is.
    if (testkit::eventually([&] { return !ended(pid).empty(); }, std::chrono::seconds(5))) return;
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    pid = -1;
}

std::string outputOf(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.pop_back();
    return text.empty() ? "(nothing)" : "\n" + text;
}

} // namespace

// What the program sends while a prompt is owed to it, read from both ways of the line at
// the relay: every line end the program sends is owed a prompt ("->", "=>" or "l>" after a
// line end) from the drive's side, a selection's too, except after a selection of every
// drive ("\*"), when no drive answers a line. A byte of the program's that reaches the relay
// before the relay has passed on every prompt owed was sent before the program could have
// read it. Called on the relay's thread; read from the test's.
class PromptWatch {
public:
    void fromProgram(const std::string& bytes) {
        std::lock_guard<std::mutex> g(m_);
        if (owed_ > 0) {
            early_ += bytes.size();
            if (sample_.size() < 2000) {
                const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(steady::now().time_since_epoch());
                sample_ += "[" + std::to_string(ms.count()) + " ms, " + std::to_string(owed_) + " owed] " + bytes + "\n";
            }
        }
        for (char c : bytes) {
            if (c == '\r') {
                const bool selection = !line_.empty() && line_[0] == '\\';
                if (selection) nobodyAnswers_ = line_ == "\\*";
                if (!nobodyAnswers_) ++owed_;
                line_.clear();
            } else if (c == '\b' || c == 127) {
                if (!line_.empty()) line_.pop_back();
            } else if (c != '\n') {
                line_ += c;
            }
        }
    }
    void toProgram(const std::string& bytes) {
        std::lock_guard<std::mutex> g(m_);
        for (char c : bytes) {
            if (c == '\r' || c == '\n') {
                afterLineEnd_ = true;
                tail_.clear();
                continue;
            }
            if (!afterLineEnd_) continue;
            tail_ += c;
            if (tail_.size() > 2) tail_.erase(0, tail_.size() - 2);
            if (tail_ == "->" || tail_ == "=>" || tail_ == "l>") {
                if (owed_ > 0) --owed_;
                afterLineEnd_ = false;
            }
        }
    }
    uint64_t early() const {
        std::lock_guard<std::mutex> g(m_);
        return early_;
    }
    std::string sample() const {
        std::lock_guard<std::mutex> g(m_);
        return sample_;
    }

private:
    mutable std::mutex m_;
    int owed_ = 0;
    std::string line_;
    bool nobodyAnswers_ = false;
    bool afterLineEnd_ = false;
    std::string tail_;
    uint64_t early_ = 0;
    std::string sample_;
};

// Holds every chunk of bytes a fixed time in each direction between the one client it
// accepts and the server it then connects to (which listens by then).
class DelayRelay {
public:
    DelayRelay(int serverPort, std::chrono::milliseconds eachWay) : serverPort_(serverPort), delay_(eachWay) {
        listen_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a = loopback(0);
        if (listen_ < 0 || ::bind(listen_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(listen_, 1) != 0)
            return;
        socklen_t n = sizeof a;
        if (::getsockname(listen_, reinterpret_cast<sockaddr*>(&a), &n) != 0) return;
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
    // Where it listens; 0 when it could not.
    int port() const { return port_; }
    const PromptWatch& watch() const { return watch_; }

private:
    struct Chunk {
        steady::time_point due;
        std::string bytes;
    };

    static void noDelay(int fd) {
        int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    }
    int connectServer() const {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const sockaddr_in a = loopback(serverPort_);
        if (fd >= 0 && ::connect(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) == 0) return fd;
        if (fd >= 0) ::close(fd);
        return -1;
    }
    // Reads what `from` has into `queue`, due `delay_` from now; false at its end.
    bool take(int from, std::deque<Chunk>& queue) {
        char buf[4096];
        const ssize_t n = ::read(from, buf, sizeof buf);
        if (n <= 0) return false;
        queue.push_back({steady::now() + delay_, std::string(buf, static_cast<size_t>(n))});
        if (from == client_) watch_.fromProgram(queue.back().bytes);
        return true;
    }
    void give(int to, std::deque<Chunk>& queue) {
        while (!queue.empty() && queue.front().due <= steady::now()) {
            const std::string& b = queue.front().bytes;
            // Told before it goes: the program may answer it at once.
            if (to == client_) watch_.toProgram(b);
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
        if (server_ < 0) {
            // socat sees its connection end and ends; the test finds no drive behind the port.
            ::shutdown(client_, SHUT_RDWR);
            return;
        }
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
    PromptWatch watch_;
    std::thread thread_;
};

std::string DeviceServer::program(const char* name) {
    for (const char* dir : {"/usr/sbin", "/usr/bin", "/sbin", "/bin", "/usr/local/sbin", "/usr/local/bin"}) {
        const std::string p = std::string(dir) + "/" + name;
        if (::access(p.c_str(), X_OK) == 0) return p;
    }
    return {};
}

std::string DeviceServer::missing() {
    std::string m;
    for (const char* name : {"ser2net", "socat"})
        if (program(name).empty()) m += std::string(m.empty() ? "" : " and ") + name;
    return m.empty() ? m : m + " not installed (scripts/install-deps installs them)";
}

DeviceServer::DeviceServer(const std::string& drivePath, std::chrono::milliseconds eachWay,
                           std::filesystem::path comPath)
    : comPath_(std::move(comPath)),
      ser2netOutput_(comPath_.parent_path() / "ser2net.out"),
      socatOutput_(comPath_.parent_path() / "socat.out") {
    if (problem_ = missing(); !problem_.empty()) return;
    if (startSer2net(drivePath)) startSocat(eachWay);
}

DeviceServer::~DeviceServer() {
    stop(socat_);
    stop(ser2net_);
    relay_.reset();
}

bool DeviceServer::up() const { return problem_.empty() && std::filesystem::exists(comPath_); }

uint64_t DeviceServer::sentBeforePrompt() const { return relay_ ? relay_->watch().early() : 0; }

std::string DeviceServer::earlySends() const { return relay_ ? relay_->watch().sample() : std::string(); }

bool DeviceServer::startSer2net(const std::string& drivePath) {
    const PortHold hold;
    if (hold.port() == 0) {
        problem_ = std::string("no loopback port to hold for ser2net: ") + std::strerror(errno);
        return false;
    }
    const std::string yaml = "connection: &drive#  accepter: tcp,127.0.0.1," + std::to_string(hold.port()) +
                             "#  enable: on#  connector: serialdev," + drivePath + ",9600n81,local";
    // In the foreground, its messages (a listener it could not start among them) to its output.
    ser2net_ = spawn({program("ser2net"), "-d", "-u", "-P", (comPath_.parent_path() / "ser2net.pid").string(), "-Y", yaml},
                     ser2netOutput_);
    if (ser2net_ < 0) {
        problem_ = std::string("ser2net could not be started: ") + std::strerror(errno);
        return false;
    }
    // The hold ends once ser2net listens on the port (it keeps the port from then on).
    std::string how;
    const bool listening = testkit::eventually(
        [&] {
            how = ended(ser2net_);
            return !how.empty() || listensOn(ser2net_, hold.port());
        },
        kStartBound);
    if (listening && how.empty()) {
        port_ = hold.port();
        return true;
    }
    problem_ = "ser2net never listened on 127.0.0.1:" + std::to_string(hold.port()) + " (" +
               (how.empty() ? "still not after " + std::to_string(kStartBound.count()) + " s" : how) +
               "); its output: " + outputOf(ser2netOutput_);
    stop(ser2net_);
    return false;
}

bool DeviceServer::startSocat(std::chrono::milliseconds eachWay) {
    relay_ = std::make_unique<DelayRelay>(port_, eachWay);
    if (relay_->port() == 0) {
        problem_ = std::string("the network relay could not listen: ") + std::strerror(errno);
        return false;
    }
    socat_ = spawn({program("socat"), "pty,raw,echo=0,link=" + comPath_.string(),
                    "tcp:127.0.0.1:" + std::to_string(relay_->port())},
                   socatOutput_);
    if (socat_ < 0) {
        problem_ = std::string("socat could not be started: ") + std::strerror(errno);
        return false;
    }
    // socat makes its terminal as it starts; the windows are served meanwhile.
    std::string how;
    const bool made = testkit::eventually(
        [&] {
            how = ended(socat_);
            return !how.empty() || std::filesystem::exists(comPath_);
        },
        kStartBound);
    if (made && how.empty()) return true;
    problem_ = "socat made no terminal at " + comPath_.string() + " (" +
               (how.empty() ? "still none after " + std::to_string(kStartBound.count()) + " s" : how) +
               "); its output: " + outputOf(socatOutput_);
    return false;
}

} // namespace tunedeck::configurator::test
