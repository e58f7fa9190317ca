// A real FTP server for the updater's tests: Debian's python3-pyftpdlib, driven by
// pyftpd_server.py beside this file, started on 127.0.0.1 on a free port of its choosing.
// The server serves a folder of its own to the anonymous user and logs every command and
// reply; see the script for the ways it can be shaped (no passive mode, a size in the
// transfer reply, a transfer cut short).
#pragma once

#include "test_support.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

namespace tunedeck::updater::test {

class RealFtpServer {
public:
    // A Python that has pyftpdlib, or nothing (with the reason in `why`).
    static std::optional<std::string> python(std::string& why) {
        for (const char* py : {"/usr/bin/python3", "python3"}) {
            std::string cmd = std::string(py) + " -c 'import pyftpdlib' >/dev/null 2>&1";
            if (std::system(cmd.c_str()) == 0) return std::string(py);
        }
        why = "no python3 with pyftpdlib (Debian package python3-pyftpdlib; "
              "scripts/install-deps installs it)";
        return std::nullopt;
    }

    RealFtpServer() { std::filesystem::create_directories(root()); }
    ~RealFtpServer() { kill(); }
    RealFtpServer(const RealFtpServer&) = delete;
    RealFtpServer& operator=(const RealFtpServer&) = delete;

    std::filesystem::path root() const { return dir_.path / "root"; }
    std::filesystem::path logFile() const { return dir_.path / "server.log"; }

    // Puts a file under the served folder (path as the client names it, from "/").
    void addFile(const std::string& path, const std::string& bytes) {
        std::filesystem::path p = root() / path.substr(1);
        std::filesystem::create_directories(p.parent_path());
        std::ofstream(p, std::ios::binary) << bytes;
    }

    // Starts the server with the script's options and waits (real time, bounded) for it to
    // say its port. False with `error` set when it did not come up.
    bool start(const std::string& python, const std::vector<std::string>& options) {
        int out[2];
        if (::pipe2(out, O_CLOEXEC) != 0) return failed("no pipe");
        std::string script = std::string(UPDATER_TEST_DIR) + "/pyftpd_server.py";
        std::vector<std::string> args{python, "-u", script, "--root", root().string(),
                                      "--log", logFile().string()};
        args.insert(args.end(), options.begin(), options.end());
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        std::string errPath = (dir_.path / "server.stderr").string();
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_adddup2(&fa, out[1], 1);
        posix_spawn_file_actions_addopen(&fa, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0600);
        int rc = python.find('/') == std::string::npos
                     ? ::posix_spawnp(&pid_, python.c_str(), &fa, nullptr, argv.data(), environ)
                     : ::posix_spawn(&pid_, python.c_str(), &fa, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&fa);
        ::close(out[1]);
        out_ = out[0];
        if (rc != 0) {
            pid_ = -1;
            return failed("cannot start " + python);
        }
        std::string line = readLine(std::chrono::seconds(30));
        if (line.rfind("PORT ", 0) != 0) return failed("no port from the server: '" + line + "'");
        port_ = static_cast<std::uint16_t>(std::stoi(line.substr(5)));
        return true;
    }

    std::uint16_t port() const { return port_; }
    const std::string& error() const { return error_; }

    // The next line the server prints, waiting at most `bound` of real time; empty when
    // none came.
    std::string readLine(std::chrono::milliseconds bound) {
        auto end = std::chrono::steady_clock::now() + bound;
        while (true) {
            if (auto nl = buffer_.find('\n'); nl != std::string::npos) {
                std::string line = buffer_.substr(0, nl);
                buffer_.erase(0, nl + 1);
                return line;
            }
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                end - std::chrono::steady_clock::now());
            if (left.count() <= 0 || out_ < 0) return {};
            pollfd p{out_, POLLIN, 0};
            if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
            char buf[256];
            ssize_t n = ::read(out_, buf, sizeof buf);
            if (n <= 0) return {};
            buffer_.append(buf, static_cast<std::size_t>(n));
        }
    }

    // Kills the server at once, as a crash or a pulled plug would end it.
    void kill() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
            pid_ = -1;
        }
        if (out_ >= 0) ::close(out_);
        out_ = -1;
    }
    // Waits (real time, bounded) for the server to end by itself.
    bool waitExit(std::chrono::milliseconds bound) {
        auto end = std::chrono::steady_clock::now() + bound;
        while (pid_ > 0 && std::chrono::steady_clock::now() < end) {
            if (::waitpid(pid_, nullptr, WNOHANG) == pid_) {
                pid_ = -1;
                return true;
            }
            readLine(std::chrono::milliseconds(20)); // a short wait on its output
        }
        return pid_ < 0;
    }

    std::string log() const {
        std::ifstream in(logFile());
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
    // The command lines the server received, in order ("<- " lines of its log).
    std::vector<std::string> commands() const {
        std::vector<std::string> out;
        std::istringstream in(log());
        for (std::string line; std::getline(in, line);)
            if (auto at = line.find("] <- "); at != std::string::npos) out.push_back(line.substr(at + 5));
        return out;
    }

private:
    bool failed(const std::string& e) {
        error_ = e;
        kill();
        return false;
    }

    TempDir dir_;
    pid_t pid_ = -1;
    int out_ = -1;
    std::string buffer_;
    std::uint16_t port_ = 0;
    std::string error_;
};

} // namespace tunedeck::updater::test
