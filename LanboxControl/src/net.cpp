/*
 * Translates errno values into numeric error ids and wraps poll-based socket calls so that their
 * waits are bounded. The waiting rests on one poll loop, which sending, receiving and connecting
 * share through the readable and writable variants. The helpers report failure by return value,
 * and sendAll and connectTcp leave the cause in errno, which a caller must read before its next
 * system call and can then pass to the matching error family.
 */
#include "net.h"

#include <algorithm>
#include <climits>

#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace tunedeck::lanbox::net {

// ECONNREFUSED and EHOSTUNREACH have no case here, so both come out as 335.
int32_t connectError(int err) {
    switch (err) {
    case ENETDOWN: return 318;
    case EADDRINUSE: return 319;
    case EINTR: return 320;
    case EINPROGRESS: return 321;
    case EALREADY: return 322;
    case EADDRNOTAVAIL: return 323;
    case EAFNOSUPPORT: return 324;
    case EFAULT: return 326;
    case EINVAL: return 327;
    case EISCONN: return 328;
    case ENETUNREACH: return 329;
    case ENOBUFS: return 330;
    case ENOTSOCK: return 331;
    case ETIMEDOUT: return 332;
    case EWOULDBLOCK: return 333;
    case EACCES: return 334;
    default: return 335;
    }
}

int32_t optionError(int err) {
    switch (err) {
    case ENETDOWN: return 305;
    case EFAULT: return 306;
    case EINPROGRESS: return 307;
    case EINVAL: return 308;
    case ENETRESET: return 309;
    case ENOPROTOOPT: return 310;
    case ENOTCONN: return 311;
    case ENOTSOCK: return 312;
    default: return 313;
    }
}

// Unlike connectError, this folds related causes together: a bad descriptor counts as a
// non-socket, and a broken pipe as a shut-down connection. A stalled sendAll sets ETIMEDOUT and so
// maps to 360.
int32_t sendError(int err) {
    switch (err) {
    case ENETDOWN: return 343;
    case EACCES: return 344;
    case EINTR: return 345;
    case EINPROGRESS: return 346;
    case EFAULT: return 347;
    case ENETRESET: return 348;
    case ENOBUFS: return 349;
    case ENOTCONN: return 350;
    case ENOTSOCK: case EBADF: return 351;
    case EOPNOTSUPP: return 352;
    case EPIPE: case ESHUTDOWN: return 353;
    case EWOULDBLOCK: return 354;
    case EMSGSIZE: return 355;
    case EHOSTUNREACH: return 356;
    case EINVAL: return 357;
    case ECONNABORTED: return 358;
    case ECONNRESET: return 359;
    case ETIMEDOUT: return 360;
    default: return 361;
    }
}

// The per-process and system-wide descriptor limits share 241, and both memory shortages share
// 242.
int32_t udpSocketError(int err) {
    switch (err) {
    case ENETDOWN: return 238;
    case EAFNOSUPPORT: return 239;
    case EINPROGRESS: return 240;
    case EMFILE: case ENFILE: return 241;
    case ENOBUFS: case ENOMEM: return 242;
    case EPROTONOSUPPORT: return 243;
    case EPROTOTYPE: return 244;
    case ESOCKTNOSUPPORT: return 245;
    case EBADF: return 246;
    default: return 247;
    }
}

// Takes the same errno values as optionError, with each id lower by 56: EINVAL is 308 there and
// 252 here.
int32_t udpOptionError(int err) {
    switch (err) {
    case ENETDOWN: return 249;
    case EFAULT: return 250;
    case EINPROGRESS: return 251;
    case EINVAL: return 252;
    case ENETRESET: return 253;
    case ENOPROTOOPT: return 254;
    case ENOTCONN: return 255;
    case ENOTSOCK: return 256;
    default: return 257;
    }
}

// EDESTADDRREQ is also passed in by RbootpExchange when its destination text is no address, giving
// 278. EPIPE and EBADF, which sendError knows, end in the default here.
int32_t udpSendError(int err) {
    switch (err) {
    case ENETDOWN: return 259;
    case EACCES: return 260;
    case EINVAL: return 261;
    case EINTR: return 262;
    case EINPROGRESS: return 263;
    case EFAULT: return 264;
    case ENETRESET: return 265;
    case ENOBUFS: return 266;
    case ENOTCONN: return 267;
    case ENOTSOCK: return 268;
    case EOPNOTSUPP: return 269;
    case ESHUTDOWN: return 270;
    case EWOULDBLOCK: return 271;
    case EMSGSIZE: return 272;
    case EHOSTUNREACH: return 273;
    case ECONNABORTED: return 274;
    case ECONNRESET: return 275;
    case EADDRNOTAVAIL: return 276;
    case EAFNOSUPPORT: return 277;
    case EDESTADDRREQ: return 278;
    case ENETUNREACH: return 279;
    case ETIMEDOUT: return 280;
    default: return 281;
    }
}

int32_t udpCloseError(int err) {
    switch (err) {
    case ENETDOWN: return 283;
    case EBADF: return 284;
    case EINPROGRESS: return 285;
    case EINTR: return 286;
    case EWOULDBLOCK: return 287;
    default: return 288;
    }
}

// Rounds up, so 0.4 ms becomes 1. Rounding down would give 0 and turn the last fraction of a wait
// into an immediate time-out. Expired durations give 0 because poll takes a negative value as an
// endless wait.
int pollMillis(std::chrono::nanoseconds d) {
    if (d <= std::chrono::nanoseconds::zero()) return 0;
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(d).count();
    return static_cast<int>(std::min<long long>(ms, INT_MAX));
}

namespace {
// The deadline is fixed before the loop, so a signal that interrupts poll does not restart the
// full wait. A result of 1 also covers a hang-up or socket error, which the caller's next socket
// call then reports.
int waitFor(int fd, short events, std::chrono::nanoseconds timeout) {
    pollfd p{fd, events, 0};
    const auto until = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        const int r = ::poll(&p, 1, pollMillis(until - std::chrono::steady_clock::now()));
        if (r > 0) return 1;
        if (r == 0) return 0;
        if (errno != EINTR) return -1;
    }
}
} // namespace

int waitReadable(int fd, std::chrono::nanoseconds timeout) { return waitFor(fd, POLLIN, timeout); }
int waitWritable(int fd, std::chrono::nanoseconds timeout) { return waitFor(fd, POLLOUT, timeout); }

bool sendAll(int fd, const uint8_t* data, size_t length, std::chrono::nanoseconds timeout) {
    while (length > 0) {
        // MSG_DONTWAIT keeps even a blocking socket from stalling here, which leaves the waiting
        // to waitWritable. MSG_NOSIGNAL turns a closed peer into EPIPE instead of a process-ending
        // SIGPIPE.
        const ssize_t n = ::send(fd, data, length, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            data += n;
            length -= static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            // The time-out starts afresh at each stall, so a slow peer that keeps accepting data
            // can make the whole send take longer than `timeout`.
            const int w = waitWritable(fd, timeout);
            if (w == 1) continue;
            // An expired poll sets no errno, so one is supplied for the caller.
            if (w == 0) errno = ETIMEDOUT;
            return false;
        }
        return false;
    }
    return true;
}

size_t recvExact(int fd, uint8_t* data, size_t length, std::chrono::nanoseconds timeout) {
    size_t got = 0;
    while (got < length) {
        // A time-out, a closed peer and an error all end in a short count; callers compare it with
        // `length` to notice. Bytes already received stay in `data`.
        if (waitReadable(fd, timeout) != 1) break;
        const ssize_t n = ::recv(fd, data + got, length - got, 0);
        if (n > 0) {
            got += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        break;
    }
    return got;
}

int connectTcp(uint32_t addressNetOrder, uint16_t port, std::chrono::nanoseconds timeout,
               int* socketErrno) {
    // Non-blocking mode makes connect return at once so that the wait can be bounded. The returned
    // descriptor stays non-blocking until setBlocking is called on it.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
        // Only a failure of socket() itself puts a nonzero value here, which lets a caller tell it
        // from a failed connect.
        if (socketErrno) *socketErrno = errno;
        return -1;
    }
    if (socketErrno) *socketErrno = 0;
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = addressNetOrder;
    int r = ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to);
    if (r < 0 && errno == EINPROGRESS) {
        // Writability means only that the attempt has ended. SO_ERROR tells whether it succeeded,
        // and its value becomes errno, such as ECONNREFUSED for TcpLiveness.
        const int w = waitWritable(fd, timeout);
        if (w == 1) {
            int err = 0;
            socklen_t len = sizeof err;
            ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len);
            if (err == 0) r = 0;
            else errno = err;
        } else if (w == 0) {
            errno = ETIMEDOUT;
        }
    }
    if (r < 0) {
        // close may overwrite errno, so the connect error is kept across it.
        const int saved = errno;
        ::close(fd);
        errno = saved;
        return -1;
    }
    return fd;
}

bool setBlocking(int fd) {
    const int flags = ::fcntl(fd, F_GETFL);
    return flags >= 0 && ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == 0;
}

bool parseAddress(const std::string& text, uint32_t& addressNetOrder) {
    in_addr a{};
    // inet_pton wants all four decimal parts, so "10.1" is refused. The output is written only on
    // success, and callers rely on their initial value surviving a failure.
    if (::inet_pton(AF_INET, text.c_str(), &a) != 1) return false;
    addressNetOrder = a.s_addr;
    return true;
}

} // namespace tunedeck::lanbox::net
