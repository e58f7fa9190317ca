// A pseudo-terminal for the tests: the test holds the master end, and COMn is pointed at the
// slave through TUNEDECK_COMn, so the code under test opens it like any COM port.
#pragma once

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

namespace tunedeck::serial::test {

class PtyPair {
public:
    PtyPair() {
        master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0) {
            ADD_FAILURE() << "no pseudo-terminal: " << std::strerror(errno);
            return;
        }
        char name[128];
        if (::ptsname_r(master_, name, sizeof name) == 0) slave_ = name;
    }
    ~PtyPair() { closeMaster(); }
    PtyPair(const PtyPair&) = delete;
    PtyPair& operator=(const PtyPair&) = delete;

    int master() const { return master_; }
    const std::string& slavePath() const { return slave_; }

    void closeMaster() {
        if (master_ >= 0) ::close(master_);
        master_ = -1;
    }

    void write(std::string_view bytes) {
        std::size_t done = 0;
        while (done < bytes.size()) {
            ssize_t w = ::write(master_, bytes.data() + done, bytes.size() - done);
            if (w > 0) {
                done += static_cast<std::size_t>(w);
            } else if (w < 0 && errno != EAGAIN && errno != EINTR) {
                ADD_FAILURE() << "master write: " << std::strerror(errno);
                return;
            } else {
                pollfd p{master_, POLLOUT, 0};
                ::poll(&p, 1, 100);
            }
        }
    }

    // Reads until n bytes are in or `limit` of real time passed.
    std::string read(std::size_t n, std::chrono::milliseconds limit = std::chrono::seconds(2)) {
        std::string out;
        auto end = std::chrono::steady_clock::now() + limit;
        while (out.size() < n && std::chrono::steady_clock::now() < end) {
            char buf[4096];
            ssize_t r = ::read(master_, buf, std::min(sizeof buf, n - out.size()));
            if (r > 0) {
                out.append(buf, static_cast<std::size_t>(r));
                continue;
            }
            pollfd p{master_, POLLIN, 0};
            ::poll(&p, 1, 10);
        }
        return out;
    }

    // Whatever the slave side has sent and is waiting at the master.
    std::size_t pending() const {
        int n = 0;
        ::ioctl(master_, FIONREAD, &n);
        return static_cast<std::size_t>(n);
    }

    // The line settings of the slave, as the master sees them.
    termios attrs() const {
        termios t{};
        EXPECT_EQ(::tcgetattr(master_, &t), 0);
        return t;
    }

private:
    int master_ = -1;
    std::string slave_;
};

// Sets TUNEDECK_COMn for the life of the object.
class ScopedComPath {
public:
    ScopedComPath(int n, const std::string& path) : name_("TUNEDECK_COM" + std::to_string(n)) {
        ::setenv(name_.c_str(), path.c_str(), 1);
    }
    ~ScopedComPath() { ::unsetenv(name_.c_str()); }
    ScopedComPath(const ScopedComPath&) = delete;
    ScopedComPath& operator=(const ScopedComPath&) = delete;

private:
    std::string name_;
};

// Polls `cond` in real time for up to `limit`.
template <class F>
bool eventually(F cond, std::chrono::milliseconds limit = std::chrono::seconds(2)) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (!cond()) {
        if (std::chrono::steady_clock::now() >= end) return false;
        ::usleep(1000);
    }
    return true;
}

} // namespace tunedeck::serial::test
