#include "sim/pty_line.h"

#include "platform/clock.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <stdexcept>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

namespace tunedeck::sim {

namespace {

std::runtime_error sysError(const std::string& what) {
    return std::runtime_error(what + ": " + std::strerror(errno));
}

} // namespace

PtyLine::PtyLine() {
    master = ::posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0) throw sysError("posix_openpt");
    char name[128];
    if (::grantpt(master) != 0 || ::unlockpt(master) != 0 || ::ptsname_r(master, name, sizeof name) != 0) {
        ::close(master);
        throw sysError("pseudo-terminal");
    }
    slavePath = name;
    // Raw: the line discipline must neither echo what the simulator sends nor turn the
    // host's CR into LF before the host sets the line up itself.
    slaveKeep = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (slaveKeep < 0) {
        ::close(master);
        throw sysError("open slave");
    }
    termios t{};
    if (::tcgetattr(slaveKeep, &t) == 0) {
        ::cfmakeraw(&t);
        ::cfsetispeed(&t, B9600);
        ::cfsetospeed(&t, B9600);
        ::tcsetattr(slaveKeep, TCSANOW, &t);
    }
    struct stat st {};
    if (::fstat(slaveKeep, &st) == 0) {
        device_ = static_cast<uint64_t>(st.st_rdev);
        writtenBase_ = clock::lineWritten(device_);
    }
    ::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) | O_NONBLOCK);
    ::fcntl(master, F_SETFD, FD_CLOEXEC);
    if (::pipe2(wake, O_CLOEXEC | O_NONBLOCK) != 0) {
        ::close(master);
        ::close(slaveKeep);
        throw sysError("pipe");
    }
}

PtyLine::~PtyLine() {
    unlink();
    if (master >= 0) ::close(master);
    if (slaveKeep >= 0) ::close(slaveKeep);
    for (int fd : wake)
        if (fd >= 0) ::close(fd);
}

std::string PtyLine::link(const std::string& path) {
    struct stat st{};
    if (::lstat(path.c_str(), &st) == 0) {
        if (!S_ISLNK(st.st_mode)) return path + " exists and is not a symbolic link";
        if (::unlink(path.c_str()) != 0) return path + ": " + std::strerror(errno);
    }
    if (::symlink(slavePath.c_str(), path.c_str()) != 0) return path + ": " + std::strerror(errno);
    std::lock_guard<std::mutex> g(m_);
    linkPath_ = path;
    return "";
}

void PtyLine::unlink() {
    std::string linkPath;
    {
        std::lock_guard<std::mutex> g(m_);
        linkPath.swap(linkPath_);
    }
    if (linkPath.empty()) return;
    char buf[256];
    const ssize_t n = ::readlink(linkPath.c_str(), buf, sizeof buf - 1);
    if (n > 0) {
        buf[n] = 0;
        if (slavePath == buf) ::unlink(linkPath.c_str());
    }
}

void PtyLine::taken(size_t n) {
    std::lock_guard<std::mutex> g(m_);
    taken_ += n;
}

bool PtyLine::bytesInFlight() const {
    if (device_ == 0) return false;
    const uint64_t written = clock::lineWritten(device_);
    std::lock_guard<std::mutex> g(m_);
    const uint64_t sent = written - writtenBase_;
    if (sent <= taken_) {
        stuckSince_ = {};
        return false;
    }
    const auto now = std::chrono::steady_clock::now();
    if (written + taken_ != lastSeen_ || stuckSince_ == std::chrono::steady_clock::time_point{}) {
        lastSeen_ = written + taken_;
        stuckSince_ = now;
    }
    if (now - stuckSince_ < std::chrono::seconds(1)) return true;
    // Nothing moved for a second: a flush on the host's side dropped them.
    writtenBase_ += sent - taken_;
    stuckSince_ = {};
    return false;
}

} // namespace tunedeck::sim
