#include "sim/pty_line.h"

#include "platform/clock.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <stdexcept>
#include <sys/ioctl.h>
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
        toSim_.base = clock::lineWritten(device_);
        toHost_.base = clock::lineRead(device_);
        lastRead_ = toHost_.base;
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
    toSim_.simCount += n;
}

void PtyLine::given(size_t n) {
    std::lock_guard<std::mutex> g(m_);
    toHost_.simCount += n;
}

bool PtyLine::pending(Flow& f, uint64_t host, bool hostSends) {
    if (!hostSends && host - f.base > f.simCount) {
        // The host counted more than the simulator gave: bytes it left unread when it closed
        // the line are counted as read but stay in the queue this line keeps open (and a
        // later open's flush counts them again). Counted twice, they must not hide bytes
        // that are still on their way.
        f.base = host - f.simCount;
    }
    const uint64_t hostSide = host - f.base;
    const uint64_t ahead = hostSends ? hostSide : f.simCount;
    const uint64_t behind = hostSends ? f.simCount : hostSide;
    if (ahead <= behind) {
        f.stuckSince = {};
        return false;
    }
    const auto now = std::chrono::steady_clock::now();
    if (host + f.simCount != f.lastSeen || f.stuckSince == std::chrono::steady_clock::time_point{}) {
        f.lastSeen = host + f.simCount;
        f.stuckSince = now;
    }
    if (now - f.stuckSince < std::chrono::milliseconds(500)) return true;
    // Nothing moved for half a second: the bytes were dropped (a flush, a close).
    if (hostSends)
        f.base += ahead - behind;
    else
        f.base -= ahead - behind;
    f.stuckSince = {};
    return false;
}

bool PtyLine::hostBytesUntaken() const {
    if (device_ == 0) return false;
    const uint64_t written = clock::lineWritten(device_);
    std::lock_guard<std::mutex> g(m_);
    return pending(toSim_, written, true);
}

bool PtyLine::bytesInFlight(bool queuedHasArrived) const {
    if (device_ == 0) return false;
    const uint64_t written = clock::lineWritten(device_);
    const uint64_t read = clock::lineRead(device_);
    // Bytes waiting in the host's input queue (looked at after the host's count, so a byte
    // read in between counts as still on its way, never as arrived twice).
    int queued = 0;
    if (!queuedHasArrived || slaveKeep < 0 || ::ioctl(slaveKeep, FIONREAD, &queued) != 0 || queued < 0)
        queued = 0;
    std::lock_guard<std::mutex> g(m_);
    const bool toSim = pending(toSim_, written, true);
    const bool toHost = pending(toHost_, read + static_cast<uint64_t>(queued), false);
    // Bytes the host just read are in its hands, not yet in what it waits on or answers
    // with (a reader thread passes them on to a waiter; a host handles an echo before it
    // sends the next character): for a moment more they count as on their way, so a wait
    // elsewhere does not find the line quiet while the host still holds them.
    const auto now = std::chrono::steady_clock::now();
    if (read != lastRead_) {
        lastRead_ = read;
        readMovedAt_ = now;
    }
    const bool justRead = now - readMovedAt_ < std::chrono::milliseconds(20);
    return toSim || toHost || justRead;
}

} // namespace tunedeck::sim
