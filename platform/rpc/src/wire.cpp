/*
 * Carries length-prefixed frames, and the descriptors that ride on them, over Unix stream sockets.
 * writeFrame() sends one frame; readFrame() takes exactly one off the socket and keeps nothing
 * between calls. FrameReader receives ahead into a buffer of its own and may hold the start of
 * later frames, so a socket once read through it has to stay with it. Both readers receive through
 * recvSome() and, when given a timeout, wait in waitReadableUntil() against a single deadline per
 * frame. The kernel hands over descriptors per receive, not per frame, so FrameReader files them
 * under the stream offset where their frame begins.
 */
#include "wire.h"

#include <sys/epoll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <poll.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <optional>
#include <cstring>

namespace tunedeck::rpc::detail {

namespace {

// Receives up to `len` bytes, collecting any descriptors. Returns bytes read, 0 at end of
// stream, -1 on error; -2 when descriptors were cut off (too many).
ssize_t recvSome(int fd, uint8_t* buf, size_t len, std::vector<UniqueFd>& fds, int flags = 0) {
    alignas(struct cmsghdr) char control[CMSG_SPACE(sizeof(int) * kMaxFds)];
    struct iovec iov {buf, len};
    struct msghdr msg {};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
    ssize_t n;
    do {
        n = ::recvmsg(fd, &msg, MSG_CMSG_CLOEXEC | flags);
    } while (n < 0 && errno == EINTR);
    if (n < 0) return -1;
    // Descriptors are taken over before the truncation test below: those that did arrive are open
    // in this process already and need an owner even when -2 is returned.
    for (struct cmsghdr* c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c)) {
        if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_RIGHTS) {
            // The length covers the control header as well; what is left after CMSG_LEN(0) is the
            // descriptors, so 8 bytes of data with a 4-byte int give 2.
            size_t count = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
            for (size_t i = 0; i < count; ++i) {
                int received;
                std::memcpy(&received, CMSG_DATA(c) + i * sizeof(int), sizeof(int));
                fds.emplace_back(received);
            }
        }
    }
    if (msg.msg_flags & MSG_CTRUNC) return -2;
    return n;
}

} // namespace

// Returns 1 when a read will not block (data, but also end of stream or a socket error), 0 when
// the deadline has passed, -1 with errno when poll fails. The deadline is tested first, so one
// already past gives 0 even if data is waiting.
int waitReadableUntil(int fd, clock::TimePoint deadline) {
    auto& c = clock::current();
    for (;;) {
        if (c.now() >= deadline) return 0;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - c.now());
        // Waiting in slices of at most 50 ms has the clock read again between polls: 120 ms left
        // become about 50, 50 and 20. The lower bound of 1 keeps a rest below a millisecond, which
        // is cut to 0, from turning into a busy loop.
        const int slice = int(std::clamp<int64_t>(left.count(), 1, 50));
        struct pollfd p {fd, POLLIN, 0};
        const int r = ::poll(&p, 1, slice);
        if (r > 0) return 1;
        if (r < 0 && errno != EINTR) return -1;
    }
}

// Asks the socket for no byte beyond this frame, so the next call starts at a frame boundary. Idle
// means nothing was consumed and the call can simply be repeated; after Malformed or Error the
// position in the stream is lost.
ReadResult readFrame(int fd, InFrame& out, size_t maxFrame, std::string& why,
                     Duration midFrameTimeout) {
    out.fds.clear();
    out.payload.clear();
    // Once a frame has begun, the rest of it must come within the deadline (when one is
    // set): a peer that stops half-way would otherwise hold its reader for good.
    std::optional<clock::TimePoint> deadline;
    auto waitMore = [&]() -> bool {
        // Without a timeout the waiting is left to the receive that follows, which blocks on a
        // blocking socket.
        if (midFrameTimeout <= Duration::zero()) return true;
        // Set at the first wait and kept for the whole frame, so bytes trickling in do not extend
        // it.
        if (!deadline) deadline = clock::current().now() + midFrameTimeout;
        const int w = waitReadableUntil(fd, *deadline);
        if (w == 1) return true;
        why = w == 0 ? "stopped inside a frame (deadline passed)" : errnoText(errno);
        return false;
    };
    // Length and header together (every frame is at least that long), refusing a bad
    // length as soon as its four bytes are in.
    uint8_t head[kLengthSize + kHeaderSize];
    size_t got = 0;
    FrameHeader h;
    while (got < sizeof head) {
        // No deadline applies before the first byte: silence between frames is normal.
        if (got > 0 && !waitMore()) return ReadResult::Malformed;
        ssize_t n = recvSome(fd, head + got, sizeof head - got, out.fds);
        // Tested ahead of the general error case, because -2 is negative too and comes with no
        // errno of its own.
        if (n == -2) {
            why = "too many descriptors with a frame";
            return ReadResult::Malformed;
        }
        if (n < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK) {
                if (got == 0 && out.fds.empty()) return ReadResult::Idle;
                continue;
            }
            why = errnoText(errno);
            return ReadResult::Error;
        }
        if (n == 0) {
            // An Eof with `why` left alone is an end between frames; only one inside a frame sets
            // the text.
            if (got > 0) why = "connection ended inside a frame";
            return ReadResult::Eof;
        }
        got += size_t(n);
        if (decodeHeader(std::span<const uint8_t>(head, got), h, maxFrame, &why) ==
            DecodeStatus::Malformed)
            return ReadResult::Malformed;
    }
    out.header = h;
    // The buffer grows with the bytes that really came, never to the announced length at
    // once: an announced size costs nothing until it is sent.
    constexpr size_t kFirstChunk = 64 * 1024;
    size_t have = 0;
    while (have < h.payloadSize) {
        if (out.payload.size() == have) {
            // Doubles after the first chunk: a payload of 200000 bytes gets room for 65536, then
            // 131072, then 200000, each step only once the former room is full.
            const size_t grow = std::max(kFirstChunk, have);
            out.payload.resize(std::min<size_t>(h.payloadSize, have + grow));
        }
        // Mostly the payload came with its header: take what is there before waiting.
        ssize_t n = recvSome(fd, out.payload.data() + have, out.payload.size() - have, out.fds,
                             MSG_DONTWAIT);
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (!waitMore()) return ReadResult::Malformed;
            n = recvSome(fd, out.payload.data() + have, out.payload.size() - have, out.fds);
        }
        if (n == -2) {
            why = "too many descriptors with a frame";
            return ReadResult::Malformed;
        }
        if (n < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK) continue;
            why = errnoText(errno);
            return ReadResult::Error;
        }
        if (n == 0) {
            why = "connection ended inside a frame";
            return ReadResult::Eof;
        }
        have += size_t(n);
    }
    // recvSome() limits a single receive, but a frame may take several, so the sum is checked
    // here.
    if (out.fds.size() > kMaxFds) {
        why = "too many descriptors with a frame";
        return ReadResult::Malformed;
    }
    return ReadResult::Ok;
}

namespace {

// Little-endian, as writeFrame() puts it: bytes 10 01 00 00 (hex) give 272. The 64-bit result lets
// callers add the prefix size without wrapping at 32 bits.
uint64_t lengthAt(const uint8_t* p) {
    return uint64_t(p[0]) | uint64_t(p[1]) << 8 | uint64_t(p[2]) << 16 | uint64_t(p[3]) << 24;
}

} // namespace

// Tells whether a frame can be had from the buffer alone. Bytes read ahead have left the socket,
// so polling it would not show them; false may still mean that part of a frame is held.
bool FrameReader::holdsFrame() const {
    if (held() < kLengthSize) return false;
    const uint64_t length = lengthAt(buf_.get() + begin_);
    // A length read() refuses at once counts as whole too.
    if (length < kHeaderSize || length > kMaxFrameSize) return true;
    return held() >= kLengthSize + length;
}

// Receives at most `want` bytes after the held ones.
ssize_t FrameReader::fill(int fd, size_t want, int flags) {
    // When the tail is too short, the held bytes move to the front if that makes enough room, else
    // into a new buffer. With cap_ 100, begin_ 60, end_ 90 and want 50, the tail has 10, but 70
    // are free beside the 30 held, so they move. Pointers into buf_ do not outlive this call.
    if (cap_ - end_ < want) {
        if (begin_ > 0 && cap_ - held() >= want) {
            std::memmove(buf_.get(), buf_.get() + begin_, held());
        } else {
            const size_t cap = std::max(held() + want, ahead_);
            std::unique_ptr<uint8_t[]> b(new uint8_t[cap]);
            if (held() > 0) std::memcpy(b.get(), buf_.get() + begin_, held());
            buf_ = std::move(b);
            cap_ = cap;
        }
        // base_ is the stream offset of buf_[0], so base_ + begin_ comes out the same before and
        // after the move. begin_ is cleared last, since the two lines before still need it.
        base_ += begin_;
        end_ = held();
        begin_ = 0;
    }
    std::vector<UniqueFd> fds;
    const ssize_t n = recvSome(fd, buf_.get() + end_, want, fds, flags);
    // end_ advances first: attachFds() must see the new bytes to find the frame that starts among
    // them.
    if (n > 0) end_ += size_t(n);
    if (!fds.empty()) attachFds(fds);
    return n;
}

// Descriptors just received go with the last frame that begins in the bytes held (the
// frames are walked by their length prefixes from the first held one).
void FrameReader::attachFds(std::vector<UniqueFd>& fds) {
    // The last frame is the right one because writeFrame() sends descriptors with a frame's first
    // bytes, and Linux ends a receive at the data that carried descriptors, so no later send is
    // mixed in. With frames of 20 and 30 bytes held from 0, the walk goes to 20 and stops there,
    // as the next start, 50, is end_.
    size_t s = begin_;
    while (s + kLengthSize <= end_) {
        const uint64_t next = s + kLengthSize + lengthAt(buf_.get() + s);
        if (next >= end_) break;
        s = size_t(next);
    }
    // A stream offset stays valid when fill() moves the buffer; an index into it would not.
    const uint64_t at = base_ + s;
    for (auto& [where, list] : fds_)
        if (where == at) {
            for (auto& f : fds) list.push_back(std::move(f));
            return;
        }
    fds_.emplace_back(at, std::move(fds));
}

// The descriptors of the frame that begins at the first held byte.
void FrameReader::takeFds(std::vector<UniqueFd>& into) {
    const uint64_t at = base_ + begin_;
    for (size_t i = 0; i < fds_.size();) {
        if (fds_[i].first <= at) {
            for (auto& f : fds_[i].second) into.push_back(std::move(f));
            // The last entry fills the gap, so i stays put for it to be tested in turn. The order
            // of entries does not matter, since each carries its offset.
            fds_[i] = std::move(fds_.back());
            fds_.pop_back();
        } else {
            ++i;
        }
    }
}

// Same results as readFrame(), but held bytes are decoded before anything is received, so a frame
// that came along with an earlier one costs no system call. Bytes of a frame cut short by
// Idle-free waiting stay in the buffer only until the large-frame path below empties it.
ReadResult FrameReader::read(int fd, InFrame& out, size_t maxFrame, std::string& why,
                             Duration midFrameTimeout) {
    out.fds.clear();
    out.payload.clear();
    std::optional<clock::TimePoint> deadline;
    auto waitMore = [&]() -> bool {
        if (midFrameTimeout <= Duration::zero()) return true;
        if (!deadline) deadline = clock::current().now() + midFrameTimeout;
        const int w = waitReadableUntil(fd, *deadline);
        if (w == 1) return true;
        why = w == 0 ? "stopped inside a frame (deadline passed)" : errnoText(errno);
        return false;
    };
    auto tooManyFds = [&] {
        why = "too many descriptors with a frame";
        return ReadResult::Malformed;
    };
    // The header (with as much of the rest as came along), refusing a bad length as soon as
    // its four bytes are in.
    FrameHeader h;
    for (;;) {
        const size_t have = std::min(held(), kLengthSize + kHeaderSize);
        const auto d = decodeHeader(std::span<const uint8_t>(buf_.get() + begin_, have), h, maxFrame, &why);
        if (d == DecodeStatus::Malformed) return ReadResult::Malformed;
        if (d == DecodeStatus::Ok) break;
        const bool begun = held() > 0;
        if (begun && !waitMore()) return ReadResult::Malformed;
        const ssize_t n = fill(fd, ahead_, 0);
        if (n == -2) return tooManyFds();
        if (n < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK) {
                if (!begun && fds_.empty()) return ReadResult::Idle;
                continue;
            }
            why = errnoText(errno);
            return ReadResult::Error;
        }
        if (n == 0) {
            if (held() > 0) why = "connection ended inside a frame";
            return ReadResult::Eof;
        }
    }
    out.header = h;
    const size_t frameSize = kLengthSize + kHeaderSize + h.payloadSize;
    // The rest of a frame that fits the read-ahead comes into the buffer (with what follows
    // it); a larger one goes straight into the payload.
    while (held() < frameSize && frameSize - held() <= ahead_) {
        // Mostly the rest is there already: taken before waiting.
        ssize_t n = fill(fd, ahead_, MSG_DONTWAIT);
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (!waitMore()) return ReadResult::Malformed;
            n = fill(fd, ahead_, 0);
        }
        if (n == -2) return tooManyFds();
        if (n < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK) continue;
            why = errnoText(errno);
            return ReadResult::Error;
        }
        if (n == 0) {
            why = "connection ended inside a frame";
            return ReadResult::Eof;
        }
    }
    // Has to come before begin_ and base_ change, as their sum is the key for the lookup.
    // Descriptors arriving later for a large frame go to out.fds directly.
    takeFds(out.fds);
    const size_t inBuffer = std::min(held(), frameSize) - (kLengthSize + kHeaderSize);
    const uint8_t* p = buf_.get() + begin_ + kLengthSize + kHeaderSize;
    if (held() >= frameSize) {
        out.payload.assign(p, p + h.payloadSize);
        begin_ += frameSize;
        // An empty buffer starts over at the front, which gives the next fill() the full capacity
        // without a move.
        if (begin_ == end_) {
            base_ += begin_;
            begin_ = end_ = 0;
        }
        if (out.fds.size() > kMaxFds) return tooManyFds();
        return ReadResult::Ok;
    }
    // A large frame: what is held, then the rest read for it alone (never past its end), the
    // buffer growing with the bytes that really came.
    out.payload.assign(p, p + inBuffer);
    // All held bytes belong to this frame here, so the buffer is emptied whole. From now on bytes
    // bypass it, and base_ must count them by hand or descriptors of later frames would be filed
    // under wrong offsets.
    base_ += end_;
    begin_ = end_ = 0;
    constexpr size_t kFirstChunk = 64 * 1024;
    size_t have = inBuffer;
    while (have < h.payloadSize) {
        if (out.payload.size() == have) {
            const size_t grow = std::max(kFirstChunk, have);
            out.payload.resize(std::min<size_t>(h.payloadSize, have + grow));
        }
        ssize_t n = recvSome(fd, out.payload.data() + have, out.payload.size() - have, out.fds,
                             MSG_DONTWAIT);
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (!waitMore()) return ReadResult::Malformed;
            n = recvSome(fd, out.payload.data() + have, out.payload.size() - have, out.fds);
        }
        if (n == -2) return tooManyFds();
        if (n < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK) continue;
            why = errnoText(errno);
            return ReadResult::Error;
        }
        if (n == 0) {
            why = "connection ended inside a frame";
            return ReadResult::Eof;
        }
        have += size_t(n);
        base_ += uint64_t(n);
    }
    if (out.fds.size() > kMaxFds) return tooManyFds();
    return ReadResult::Ok;
}

// Returns false with errno set. The size refusal comes before any byte is sent; a later failure
// may leave the peer inside a frame, and then the connection cannot carry another.
bool writeFrame(int fd, FrameKind kind, uint32_t id, uint32_t method, int32_t status,
                std::span<const uint8_t> payload, const std::vector<UniqueFd>& fds) {
    if (payload.size() > kMaxPayloadSize || fds.size() > kMaxFds) {
        errno = EMSGSIZE;
        return false;
    }
    // Length prefix and header on the stack: a frame costs no allocation to send.
    std::array<uint8_t, kLengthSize + kHeaderSize> head;
    // Little-endian whatever the host. The fields lie unaligned: length at 0, kind at 4, id at 5,
    // method at 9, status at 13.
    auto put = [&](size_t at, uint32_t v) {
        head[at] = uint8_t(v);
        head[at + 1] = uint8_t(v >> 8);
        head[at + 2] = uint8_t(v >> 16);
        head[at + 3] = uint8_t(v >> 24);
    };
    put(0, uint32_t(kHeaderSize + payload.size()));  // the length counts the payload too
    head[4] = uint8_t(kind);
    put(5, id);
    put(9, method);
    put(13, uint32_t(status));

    alignas(struct cmsghdr) char control[CMSG_SPACE(sizeof(int) * kMaxFds)];
    struct iovec iov[2] = {{head.data(), head.size()},
                           {const_cast<uint8_t*>(payload.data()), payload.size()}};
    size_t ivStart = 0;
    size_t remaining = head.size() + payload.size();
    bool fdsSent = fds.empty();
    while (remaining > 0) {
        struct msghdr msg {};
        msg.msg_iov = iov + ivStart;
        // Counts the pieces still to send: both at first, one once the head is out or when the
        // payload is empty.
        msg.msg_iovlen = (iov[1].iov_len > 0 ? 2 : 1) - ivStart;
        if (!fdsSent) {
            msg.msg_control = control;
            // CMSG_SPACE includes the padding after the data, CMSG_LEN below does not; the kernel
            // takes the number of descriptors from the latter.
            msg.msg_controllen = CMSG_SPACE(sizeof(int) * fds.size());
            std::memset(control, 0, sizeof control);
            struct cmsghdr* c = CMSG_FIRSTHDR(&msg);
            c->cmsg_level = SOL_SOCKET;
            c->cmsg_type = SCM_RIGHTS;
            c->cmsg_len = CMSG_LEN(sizeof(int) * fds.size());
            for (size_t i = 0; i < fds.size(); ++i) {
                int f = fds[i].get();
                std::memcpy(CMSG_DATA(c) + i * sizeof(int), &f, sizeof(int));
            }
        }
        // MSG_NOSIGNAL turns a closed peer into an EPIPE error instead of a SIGPIPE, which by
        // default ends the process.
        ssize_t n = ::sendmsg(fd, &msg, MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        // Even a short send has delivered the descriptors; attaching them again would give the
        // peer duplicates. After EINTR nothing went out, so they are still attached on the retry.
        fdsSent = true;
        remaining -= size_t(n);
        size_t adv = size_t(n);
        // Steps over what was sent: with a head of 17 and a payload of 100, n = 50 uses up the
        // head and moves the payload start by 33, leaving 67.
        while (adv > 0 && ivStart < 2) {
            if (adv >= iov[ivStart].iov_len) {
                adv -= iov[ivStart].iov_len;
                iov[ivStart].iov_len = 0;
                ++ivStart;
            } else {
                iov[ivStart].iov_base = static_cast<uint8_t*>(iov[ivStart].iov_base) + adv;
                iov[ivStart].iov_len -= adv;
                adv = 0;
            }
        }
        while (ivStart < 2 && iov[ivStart].iov_len == 0) ++ivStart;
        if (ivStart >= 2) break;
    }
    return true;
}

// EPOLLEXCLUSIVE keeps one event from waking all the epoll instances that watch the same
// descriptor. Kernels without the flag answer EINVAL, and the plain registration is tried instead;
// `tag` comes back with each event.
bool addExclusive(int ep, int fd, uint32_t events, uint64_t tag) {
    struct epoll_event ev {};
    ev.events = events | EPOLLEXCLUSIVE;
    ev.data.u64 = tag;
    if (::epoll_ctl(ep, EPOLL_CTL_ADD, fd, &ev) == 0) return true;
    if (errno != EINVAL) return false;
    ev.events = events;
    return ::epoll_ctl(ep, EPOLL_CTL_ADD, fd, &ev) == 0;
}

bool fillAddress(const std::string& path, struct sockaddr_un& addr, socklen_t& len) {
    std::memset(&addr, 0, sizeof addr);
    addr.sun_family = AF_UNIX;
    // The `>=` keeps one byte for the closing NUL, which the memset has put there. An empty path
    // is refused with the same errno, and `len` is then left unset.
    if (path.empty() || path.size() >= sizeof addr.sun_path) {
        errno = ENAMETOOLONG;
        return false;
    }
    std::memcpy(addr.sun_path, path.data(), path.size());
    // The NUL is counted: "/tmp/a" gives the offset of sun_path plus 6 plus 1.
    len = socklen_t(offsetof(struct sockaddr_un, sun_path) + path.size() + 1);
    return true;
}

// On failure the result is empty and errno holds the reason.
UniqueFd connectUnix(const std::string& path) {
    struct sockaddr_un addr;
    socklen_t len;
    if (!fillAddress(path, addr, len)) return UniqueFd();
    UniqueFd s(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!s) return s;
    int r;
    do {
        r = ::connect(s.get(), reinterpret_cast<struct sockaddr*>(&addr), len);
    } while (r < 0 && errno == EINTR);
    if (r < 0) {
        // Closing the socket may change errno, so the one from connect is kept across it.
        int e = errno;
        s.reset();
        errno = e;
    }
    return s;
}

std::string errnoText(int e) {
    char buf[128];
    // Relies on the GNU strerror_r, which returns the text and may leave buf untouched, so the
    // returned pointer is used and not buf.
    return std::string(strerror_r(e, buf, sizeof buf));
}

} // namespace tunedeck::rpc::detail
