/*
 * Finds the device behind a COM number and does raw, non-blocking input and output on it.
 * openDevice() claims the device and sets raw mode; fd_ stays at -1 until all of that has
 * succeeded, and a negative fd_ means closed from then on. Transfers try the device first and wait
 * only when it has nothing to give or take, in waitFor(), on the clock that belongs to the
 * deadline. A second descriptor, watch_, is made on demand to signal newly arrived characters.
 * System failures are thrown as Error through fail(), and bytes moved on character devices are
 * reported to the clock module for a simulated line.
 */
#include "platform/serial.h"
#include "termios_map.h"
#include "platform/paths.h"
#include "platform/profile.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include <fcntl.h>
#include <linux/serial.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

namespace tunedeck::serial {

// ---------------------------------------------------------------------------------------
// COM numbers and device paths

namespace {

// Guards g_resolver, which may be replaced while another thread looks up a port.
std::mutex g_resolverLock;
PortResolver g_resolver;

std::string errnoText(int err) { return std::strerror(err); }

// The [Ports] section of the tool set's configuration file maps "COMn" to a device path.
std::string configuredPath(int comNumber) {
    std::error_code ec;
    auto dir = paths::configDir(ec);
    // Without a configuration directory the port counts as not configured, and portPath() goes on
    // to its default.
    if (ec) return {};
    return profile::readString(dir / "tunedeck.ini", "Ports", "COM" + std::to_string(comNumber));
}

} // namespace

// An empty resolver brings back the configuration file lookup. Ports already open keep the path
// they were opened with.
void setPortResolver(PortResolver resolver) {
    std::lock_guard<std::mutex> g(g_resolverLock);
    g_resolver = std::move(resolver);
}

// The environment variable wins, then the resolver or, only if none is installed, the
// configuration file. A resolver that has no answer leads straight to the default path.
std::string portPath(int comNumber) {
    if (comNumber < 1 || comNumber > kMaxComPort)
        throw Error(Errc::InvalidPort, "Invalid port number: " + std::to_string(comNumber));
    const std::string var = "TUNEDECK_COM" + std::to_string(comNumber);
    if (const char* env = std::getenv(var.c_str()); env && *env) return env;
    PortResolver r;
    {
        // The resolver is copied under the lock and called outside it, so it may take its time or
        // call setPortResolver() itself without a deadlock.
        std::lock_guard<std::mutex> g(g_resolverLock);
        r = g_resolver;
    }
    if (r) {
        if (auto p = r(comNumber); p && !p->empty()) return *p;
    } else if (auto p = configuredPath(comNumber); !p.empty()) {
        return p;
    }
    // Device numbers start at 0: COM3 becomes /dev/ttyS2.
    return "/dev/ttyS" + std::to_string(comNumber - 1);
}

// "com12" gives 12; "COM01", "COM1x" and a bare "COM" give nothing.
std::optional<int> comNumberFromName(std::string_view name) {
    // At most three digits can follow the prefix, so the sum below cannot overflow.
    if (name.size() < 4 || name.size() > 6) return std::nullopt;
    auto up = [](char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c; };
    if (up(name[0]) != 'C' || up(name[1]) != 'O' || up(name[2]) != 'M') return std::nullopt;
    if (name[3] == '0') return std::nullopt;
    int n = 0;
    for (char c : name.substr(3)) {
        if (c < '0' || c > '9') return std::nullopt;
        n = n * 10 + (c - '0');
    }
    if (n < 1 || n > kMaxComPort) return std::nullopt;
    return n;
}

// ---------------------------------------------------------------------------------------
// Port

Port::~Port() { close(); }

Port::Port(Port&& other) noexcept
    : fd_(other.fd_), watch_(other.watch_), com_(other.com_), path_(std::move(other.path_)), taken_(other.taken_),
      device_(other.device_) {
    // The source must lose both descriptors, or its destructor would close them under the new
    // owner.
    other.fd_ = -1;
    other.watch_ = -1;
    other.com_ = 0;
    other.path_.clear();
}

Port& Port::operator=(Port&& other) noexcept {
    // Without this test a self-move would close the port it is meant to keep.
    if (this != &other) {
        close();
        fd_ = other.fd_;
        watch_ = other.watch_;
        com_ = other.com_;
        path_ = std::move(other.path_);
        taken_ = other.taken_;
        device_ = other.device_;
        other.fd_ = -1;
        other.watch_ = -1;
        other.com_ = 0;
        other.path_.clear();
    }
    return *this;
}

// close() leaves com_ and path_ alone, so messages about a lost line still name it, as in "COM3
// (/dev/ttyS2)".
std::string Port::describe() const {
    if (com_ > 0) return "COM" + std::to_string(com_) + " (" + path_ + ")";
    return path_;
}

// An err of 0 means there is no system error to add. The path, the number and the short reason
// also travel separately in the Error.
void Port::fail(Errc code, const std::string& what, int err) const {
    std::string text = describe() + ": " + what;
    if (err) text += ": " + errnoText(err);
    throw Error(code, text, err, path_, what);
}

void Port::requireOpen(const char* what) const {
    if (fd_ < 0)
        throw Error(Errc::NotOpen, std::string("Port not open (") + what + ")");
}

void Port::open(int comNumber) {
    if (fd_ >= 0) fail(Errc::AlreadyOpen, "port already open", 0);
    openDevice(portPath(comNumber), comNumber);  // portPath validates the number
}

// Opens exactly this path, with no lookup; the number serves only describe().
void Port::openPath(const std::string& path, int comNumber) {
    if (fd_ >= 0) fail(Errc::AlreadyOpen, "port already open", 0);
    openDevice(path, comNumber);
}

// Works on a local descriptor until the device is locked, claimed and raw. A failure on the way
// closes it through giveUp() and leaves the object closed.
void Port::openDevice(const std::string& path, int comNumber) {
    // Set before the open, so that a failure message can name the device.
    com_ = comNumber;
    path_ = path;
    // Never become the controlling terminal; never wait for carrier on open.
    int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        int err = errno;
        // These say that no device is there. A refused permission falls through to Io with its
        // errno kept, which explain() uses to choose its advice.
        if (err == ENOENT || err == ENXIO || err == ENODEV || err == ENOTDIR)
            fail(Errc::NoSuchPort, "no such port", err);
        if (err == EBUSY) fail(Errc::PortInUse, "port in use", err);
        fail(Errc::Io, "cannot open port", err);
    }
    auto giveUp = [&](Errc code, const std::string& what, int err) {
        ::close(fd);
        fail(code, what, err);
    };
    if (!::isatty(fd)) giveUp(Errc::NoSuchPort, "not a serial device", 0);
    // The lock keeps out every other open that also locks (this process included, since a
    // lock belongs to the open file); TIOCEXCL keeps out plain opens by other users.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        int err = errno;
        if (err == EWOULDBLOCK) giveUp(Errc::PortInUse, "port in use", 0);
        giveUp(Errc::Io, "cannot lock port", err);
    }
    // errno is read as an argument, before giveUp() closes the descriptor and may overwrite it.
    if (::ioctl(fd, TIOCEXCL) != 0) giveUp(Errc::Io, "cannot claim port", errno);
    termios t{};
    if (::tcgetattr(fd, &t) != 0) giveUp(Errc::Io, "cannot read line settings", errno);
    detail::makeRaw(t);
    if (::tcsetattr(fd, TCSANOW, &t) != 0) {
        // Saved first, because the ioctl that follows may change errno.
        int err = errno;
        ::ioctl(fd, TIOCNXCL);
        giveUp(Errc::Io, "cannot set raw mode", err);
    }
    fd_ = fd;
    struct stat st {};
    // 0 switches off the byte counting in reads, writes and purges; it is used when the descriptor
    // is not a character device or cannot be examined.
    device_ = ::fstat(fd, &st) == 0 && S_ISCHR(st.st_mode) ? static_cast<uint64_t>(st.st_rdev) : 0;
    taken_ = LineErrors{};
    // The driver's totals may predate this open; taken as the baseline, they keep old errors out
    // of the first takeErrors().
    taken_ = errorCounts();
}

// Harmless on a closed port, so the destructor and error paths can call it freely. The unread
// count has to be asked for while the descriptor is still open.
void Port::close() noexcept {
    if (fd_ < 0) return;
    // Give up exclusive use first: on a pseudo-terminal the flag would otherwise outlive
    // this open and keep the next one out.
    ::ioctl(fd_, TIOCNXCL);
    // Bytes left unread go with the close: counted as read for a simulator of the line.
    int unread = 0;
    if (device_ && ::ioctl(fd_, FIONREAD, &unread) == 0 && unread > 0)
        clock::noteLineRead(device_, static_cast<uint64_t>(unread));
    if (watch_ >= 0) ::close(watch_);
    watch_ = -1;
    ::close(fd_);
    fd_ = -1;
}

void Port::setLine(const LineSettings& s) {
    requireOpen("setLine");
    s.validate();
    // Starts from the driver's current state, so raw mode and handshaking survive a change of line
    // settings.
    termios t{};
    if (::tcgetattr(fd_, &t) != 0) fail(Errc::Io, "cannot read line settings", errno);
    detail::encodeLine(t, s);
    if (::tcsetattr(fd_, TCSANOW, &t) != 0)
        fail(Errc::BadSettings, "line settings " + s.text() + " refused", errno);
    // tcsetattr succeeds when any part was taken; the baud rate is what must hold.
    termios back{};
    if (::tcgetattr(fd_, &back) != 0) fail(Errc::Io, "cannot read line settings", errno);
    if (cfgetospeed(&back) != cfgetospeed(&t))
        fail(Errc::BadSettings, "baud rate " + std::to_string(s.baud) + " refused", 0);
}

LineSettings Port::line() const {
    requireOpen("line");
    termios t{};
    if (::tcgetattr(fd_, &t) != 0) fail(Errc::Io, "cannot read line settings", errno);
    return detail::decodeLine(t);
}

void Port::setHandshake(Handshake h) {
    requireOpen("setHandshake");
    termios t{};
    if (::tcgetattr(fd_, &t) != 0) fail(Errc::Io, "cannot read line settings", errno);
    detail::encodeHandshake(t, h);
    if (::tcsetattr(fd_, TCSANOW, &t) != 0) fail(Errc::BadSettings, "handshaking refused", errno);
}

Handshake Port::handshake() const {
    requireOpen("handshake");
    termios t{};
    if (::tcgetattr(fd_, &t) != 0) fail(Errc::Io, "cannot read line settings", errno);
    return detail::decodeHandshake(t);
}

// Never waits. 0 means nothing is there now, while a lost line is thrown as HungUp, which
// CommControl takes as its cue to reopen.
std::size_t Port::readAvailable(void* buf, std::size_t n) {
    requireOpen("read");
    if (n == 0) return 0;
    for (;;) {
        ssize_t r = ::read(fd_, buf, n);
        if (r > 0) {
            if (device_) clock::noteLineRead(device_, static_cast<uint64_t>(r));
            return static_cast<std::size_t>(r);
        }
        if (r == 0) {
            // A raw non-blocking tty says "nothing" with EAGAIN; 0 means the other end is gone.
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, 0) > 0 && (p.revents & POLLHUP))
                fail(Errc::HungUp, "line hung up", 0);
            return 0;
        }
        int err = errno;
        if (err == EINTR) continue;
        if (err == EAGAIN) return 0;
        if (err == EIO) fail(Errc::HungUp, "line hung up", err);
        fail(Errc::Io, "read failed", err);
    }
}

// Returns with the first bytes it gets, which may be fewer than n. It tries before it waits, so
// input already there is returned even after the deadline.
std::size_t Port::read(void* buf, std::size_t n, const clock::Deadline& deadline) {
    requireOpen("read");
    if (n == 0) return 0;
    for (;;) {
        if (std::size_t got = readAvailable(buf, n)) return got;
        if (!waitReadable(deadline)) return 0;
    }
}

// Gathers pieces until n bytes are in or the deadline passes; a result below n means time ran out.
std::size_t Port::readExact(void* buf, std::size_t n, const clock::Deadline& deadline) {
    requireOpen("read");
    auto* p = static_cast<unsigned char*>(buf);
    std::size_t got = 0;
    while (got < n) {
        std::size_t r = readAvailable(p + got, n - got);
        got += r;
        if (got == n) break;
        // Waits only after an empty read: a short one may have more right behind it.
        if (r == 0 && !waitReadable(deadline)) break;
    }
    return got;
}

// Hands over what the driver's queue will take now; 0 means the queue is full.
std::size_t Port::writeSome(const void* buf, std::size_t n) {
    requireOpen("write");
    if (n == 0) return 0;
    for (;;) {
        ssize_t w = ::write(fd_, buf, n);
        if (w >= 0) {
            // Counted for a simulator of the line in this process (see clock::lineWritten).
            if (w > 0 && device_) clock::noteLineWritten(device_, static_cast<uint64_t>(w));
            return static_cast<std::size_t>(w);
        }
        int err = errno;
        if (err == EINTR) continue;
        if (err == EAGAIN) return 0;
        if (err == EIO) fail(Errc::HungUp, "line hung up", err);
        fail(Errc::Io, "write failed", err);
    }
}

// If the queue takes 4000 of 5000 bytes, the next try offers the last 1000, and an answer of 0
// leads to waitWritable(). A deadline that passes gives the count so far, which the caller must
// compare with n.
std::size_t Port::writeAll(const void* buf, std::size_t n, const clock::Deadline& deadline) {
    requireOpen("write");
    auto* p = static_cast<const unsigned char*>(buf);
    std::size_t done = 0;
    while (done < n) {
        std::size_t w = writeSome(p + done, n - done);
        done += w;
        if (done == n) break;
        if (w == 0 && !waitWritable(deadline)) break;
    }
    return done;
}

void Port::purge(bool rx, bool tx) {
    requireOpen("purge");
    if (!rx && !tx) return;
    int which = rx && tx ? TCIOFLUSH : rx ? TCIFLUSH : TCOFLUSH;
    int unread = 0;
    // Has to be asked before the flush, which empties the queue. If the query fails the flush
    // still goes ahead and nothing is counted.
    if (rx && device_ && ::ioctl(fd_, FIONREAD, &unread) != 0) unread = 0;
    if (::tcflush(fd_, which) != 0) fail(Errc::Io, "purge failed", errno);
    // Flushed bytes count as read for a simulator of the line (see clock::lineRead).
    if (unread > 0) clock::noteLineRead(device_, static_cast<uint64_t>(unread));
}

std::size_t Port::inQueue() const {
    requireOpen("inQueue");
    int n = 0;
    if (::ioctl(fd_, FIONREAD, &n) != 0) fail(Errc::Io, "cannot read input count", errno);
    return n > 0 ? static_cast<std::size_t>(n) : 0;
}

std::size_t Port::outQueue() const {
    requireOpen("outQueue");
    int n = 0;
    if (::ioctl(fd_, TIOCOUTQ, &n) != 0) fail(Errc::Io, "cannot read output count", errno);
    return n > 0 ? static_cast<std::size_t>(n) : 0;
}

LineErrors Port::errorCounts() const {
    requireOpen("errorCounts");
    serial_icounter_struct ic{};
    if (::ioctl(fd_, TIOCGICOUNT, &ic) != 0) return {};  // the device keeps no counts
    auto u = [](int v) { return v > 0 ? static_cast<uint32_t>(v) : 0u; };
    LineErrors e;
    e.framing = u(ic.frame);
    e.parity = u(ic.parity);
    e.overrun = u(ic.overrun);
    e.bufferOverrun = u(ic.buf_overrun);
    e.breaks = u(ic.brk);
    return e;
}

// Reports what is new since the last call or the open: with 5 framing errors taken and 7 now, the
// result is 2 and the baseline moves to 7.
LineErrors Port::takeErrors() {
    LineErrors now = errorCounts();
    LineErrors d;
    d.framing = now.framing - taken_.framing;
    d.parity = now.parity - taken_.parity;
    d.overrun = now.overrun - taken_.overrun;
    d.bufferOverrun = now.bufferOverrun - taken_.bufferOverrun;
    d.breaks = now.breaks - taken_.breaks;
    taken_ = now;
    return d;
}

// False means the device has no such line, which callers may ignore; other failures throw. The
// ioctls change only the given bit, so DTR and RTS do not disturb each other.
bool Port::modemLine(int bit, bool on) {
    requireOpen("modem lines");
    if (::ioctl(fd_, on ? TIOCMBIS : TIOCMBIC, &bit) == 0) return true;
    int err = errno;
    if (err == ENOTTY || err == EINVAL) return false;
    fail(Errc::Io, "cannot set modem line", err);
}

bool Port::setDtr(bool on) { return modemLine(TIOCM_DTR, on); }
bool Port::setRts(bool on) { return modemLine(TIOCM_RTS, on); }

// The break condition lasts until it is switched off with a second call.
bool Port::setBreak(bool on) {
    requireOpen("break");
    if (::ioctl(fd_, on ? TIOCSBRK : TIOCCBRK) == 0) return true;
    int err = errno;
    if (err == ENOTTY || err == EINVAL) return false;
    fail(Errc::Io, "cannot set break", err);
}

// Returns at once, without sleeping, if the device cannot send a break. The sleep runs on the
// given clock, so a virtual one sets the duration.
bool Port::sendBreak(clock::Duration d, clock::Clock& c) {
    if (!setBreak(true)) return false;
    c.sleepFor(d);
    return setBreak(false);
}

bool Port::waitReadable(const clock::Deadline& deadline) const {
    requireOpen("wait");
    return waitFor(POLLIN, deadline);
}

bool Port::waitWritable(const clock::Deadline& deadline) const {
    requireOpen("wait");
    return waitFor(POLLOUT, deadline);
}

// A look without waiting. A hang-up counts only when no input is left, so the last bytes can still
// be read; a failed count is taken as gone.
bool Port::hungUp() const {
    if (fd_ < 0) return false;
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, 0) <= 0 || !(p.revents & (POLLHUP | POLLERR | POLLNVAL))) return false;
    int n = 0;
    return ::ioctl(fd_, FIONREAD, &n) != 0 || n == 0;
}

// Makes the epoll descriptor at first use and keeps it until close(). False means no watch can be
// had, and waitArrival() then falls back to short sleeps.
bool Port::arrivalWatch() const {
    if (watch_ >= 0) return true;
    if (fd_ < 0) return false;
    const int w = ::epoll_create1(EPOLL_CLOEXEC);
    if (w < 0) return false;
    // Edge-triggered: an event each time the driver hands over received characters (or the
    // line hangs up), not for as long as any wait unread.
    epoll_event ev{};
    ev.events = EPOLLIN | EPOLLET;
    ev.data.fd = fd_;
    if (::epoll_ctl(w, EPOLL_CTL_ADD, fd_, &ev) != 0) {
        ::close(w);
        return false;
    }
    watch_ = w;
    return true;
}

// Becomes readable when an arrival is pending. The port still owns the descriptor, and close()
// ends its life.
int Port::arrivalFd() const { return arrivalWatch() ? watch_ : -1; }

// Taking the event uses it up: a second call gives false until more arrives, even if the earlier
// bytes are still unread.
bool Port::takeArrivals() const {
    if (!arrivalWatch()) return false;
    epoll_event ev{};
    int r;
    do r = ::epoll_wait(watch_, &ev, 1, 0);
    while (r < 0 && errno == EINTR);
    return r > 0;
}

bool Port::waitArrival(const clock::Deadline& deadline) const {
    requireOpen("wait");
    clock::Clock& c = deadline.clock();
    if (!arrivalWatch()) {
        // No watch to be had: the caller looks again after a fraction of a character time.
        if (deadline.expired()) return false;
        c.sleepFor(std::min<clock::Duration>(deadline.remaining(), std::chrono::microseconds(100)));
        return true;
    }
    // On the system clock the kernel can do the sleeping; a different clock has to be asked how
    // its time passes.
    if (&c == &clock::system()) {
        for (;;) {
            // Rounded up, so 300 us left waits 1 ms and does not spin at 0. The lower bound
            // matters because a negative timeout would wait without end.
            auto ms = std::chrono::ceil<std::chrono::milliseconds>(deadline.remaining()).count();
            const int timeout = static_cast<int>(std::clamp<long long>(ms, 0, INT_MAX));
            epoll_event ev{};
            const int r = ::epoll_wait(watch_, &ev, 1, timeout);
            if (r > 0) return true;
            if (r < 0 && errno != EINTR) fail(Errc::Io, "wait failed", errno);
            if (deadline.expired()) return false;
        }
    }
    // Local objects that waitUntil() requires; no other thread can signal them, so progress comes
    // from the predicate being tried again.
    std::mutex m;
    std::condition_variable cv;
    std::unique_lock<std::mutex> lock(m);
    return c.waitUntil(cv, lock, deadline.at(), [&] { return takeArrivals(); });
}

bool Port::waitFor(short events, const clock::Deadline& deadline) const {
    // A hang-up or error also ends the wait, so that the read or write that follows meets it
    // instead of the time running out.
    const short ready = static_cast<short>(events | POLLHUP | POLLERR);
    auto pollNow = [&](int timeoutMs) {
        pollfd p{fd_, events, 0};
        int r = ::poll(&p, 1, timeoutMs);
        // An interrupted poll counts as not ready, and the wait goes on.
        if (r < 0 && errno != EINTR) fail(Errc::Io, "poll failed", errno);
        return r > 0 && (p.revents & ready);
    };
    clock::Clock& c = deadline.clock();
    if (&c == &clock::system()) {
        for (;;) {
            auto left = deadline.remaining();
            // Round up so the wait never ends just before its deadline.
            auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
            int timeout = static_cast<int>(std::min<long long>(ms, INT_MAX));
            if (pollNow(timeout)) return true;
            // Checked after the poll, so a descriptor that is already ready is reported even when
            // the deadline has passed.
            if (deadline.expired()) return false;
        }
    }
    // Any other clock (a virtual one in tests): let it decide how time passes while the
    // descriptor is polled between its slices.
    std::mutex m;
    std::condition_variable cv;
    std::unique_lock<std::mutex> lock(m);
    return c.waitUntil(cv, lock, deadline.at(), [&] { return pollNow(0); });
}

} // namespace tunedeck::serial
