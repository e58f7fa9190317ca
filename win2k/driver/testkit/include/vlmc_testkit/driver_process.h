// The card driver process for tests: a vlmc test build (vlmc-testcards) with a card
// simulated inside it ("simlocal:card0"), its sockets in a folder the test names, started,
// killed and started again under the code on test.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>

extern char** environ;

namespace tunedeck::vlmc::test {

class DriverProcess {
public:
    // `exe`: the driver program; its sockets go to dir/vlmc, which the card libraries are
    // pointed at for as long as this object lives.
    DriverProcess(std::string exe, const std::filesystem::path& dir) : exe_(std::move(exe)), dir_(dir / "vlmc") {
        ::setenv("TUNEDECK_VLMC_DIR", dir_.c_str(), 1);
    }
    ~DriverProcess() {
        stop();
        ::unsetenv("TUNEDECK_VLMC_DIR");
    }
    DriverProcess(const DriverProcess&) = delete;
    DriverProcess& operator=(const DriverProcess&) = delete;

    // Starts the driver and waits until it says it listens on the card's socket.
    bool start(std::chrono::seconds bound = std::chrono::seconds(20)) {
        int p[2];
        if (::pipe2(p, O_CLOEXEC) != 0) return false;
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_adddup2(&fa, p[1], 1);
        const std::string sockets = dir_.string();
        const char* argv[] = {exe_.c_str(), "--foreground", "--socket-dir", sockets.c_str(), "--card",
                              "simlocal:card0", nullptr};
        const int r = posix_spawn(&pid_, exe_.c_str(), &fa, nullptr, const_cast<char**>(argv), environ);
        posix_spawn_file_actions_destroy(&fa);
        ::close(p[1]);
        if (r != 0) {
            ::close(p[0]);
            pid_ = -1;
            return false;
        }
        // It names its socket once it listens.
        std::string said;
        const auto until = std::chrono::steady_clock::now() + bound;
        while (said.find("card0.sock") == std::string::npos && std::chrono::steady_clock::now() < until) {
            pollfd q{p[0], POLLIN, 0};
            if (::poll(&q, 1, 100) <= 0) continue;
            char buf[256];
            const ssize_t n = ::read(p[0], buf, sizeof buf);
            if (n <= 0) break;
            said.append(buf, static_cast<size_t>(n));
        }
        out_ = p[0];
        return said.find("card0.sock") != std::string::npos;
    }
    // Gone at once, as a crashed driver is.
    void kill() { end(SIGKILL); }
    // Asked to end, as at shutdown.
    void stop() { end(SIGTERM); }

private:
    void end(int signal) {
        if (pid_ <= 0) return;
        ::kill(pid_, signal);
        ::waitpid(pid_, nullptr, 0);
        pid_ = -1;
        if (out_ >= 0) ::close(out_);
        out_ = -1;
    }

    std::string exe_;
    std::filesystem::path dir_;
    pid_t pid_ = -1;
    int out_ = -1;
};

} // namespace tunedeck::vlmc::test
