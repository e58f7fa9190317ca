// Frame I/O on a connected stream socket, and socket helpers shared by client and server.
#pragma once

#include "platform/rpc.h"

#include <sys/socket.h>
#include <sys/un.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace tunedeck::rpc::detail {

struct InFrame {
    FrameHeader header;
    std::vector<uint8_t> payload;
    std::vector<UniqueFd> fds;
};

// Idle: nothing of a frame came before the socket's receive time-out (SO_RCVTIMEO); a
// frame begun is read on through such time-outs.
enum class ReadResult { Ok, Eof, Malformed, Error, Idle };

// Reads exactly one frame. Reads never go past the frame's last byte, so descriptors that
// arrive belong to the frame being read. With `midFrameTimeout` set, a frame whose first
// byte came must be complete within it (on clock::current()), else Malformed.
ReadResult readFrame(int fd, InFrame& out, size_t maxFrame, std::string& why,
                     Duration midFrameTimeout = Duration::zero());

// Reads the frames of one connection, taking in one receive as much as there is of a frame
// (up to the read-ahead) instead of its header first and its payload after: a frame costs
// one system call, not two. Bytes of the next frames that came with it stay here for the
// next read(). A sender attaches descriptors to its frame's first bytes, and the system
// ends a receive after the bytes that carried descriptors, so descriptors belong to the last
// frame that begins in the receive they came with. One reader at a time (not thread-safe).
class FrameReader {
public:
    explicit FrameReader(size_t readAhead = 16 * 1024) : ahead_(readAhead) {}
    // As readFrame, from what is held and then from `fd`.
    ReadResult read(int fd, InFrame& out, size_t maxFrame, std::string& why,
                    Duration midFrameTimeout = Duration::zero());
    // A whole frame is held: read() returns it without touching the socket.
    bool holdsFrame() const;
    // Bytes of a frame are held: a wait for the socket to become readable may not be the
    // next thing to do (read() goes on with them, under the mid-frame deadline).
    bool holdsBytes() const { return end_ > begin_; }

private:
    ssize_t fill(int fd, size_t want, int flags);
    void attachFds(std::vector<UniqueFd>& fds);
    void takeFds(std::vector<UniqueFd>& into);
    size_t held() const { return end_ - begin_; }

    size_t ahead_;
    std::unique_ptr<uint8_t[]> buf_;  // not zero-filled: pages are touched only by what came
    size_t cap_ = 0;
    size_t begin_ = 0, end_ = 0;  // held bytes
    uint64_t base_ = 0;           // stream offset of buf_[0]
    // Descriptors waiting for the frame that begins at a stream offset.
    std::vector<std::pair<uint64_t, std::vector<UniqueFd>>> fds_;
};

// Waits until `fd` has bytes (or hung up) or `deadline` passes on the program's clock; the
// wait is sliced in short real-time polls so that a virtual clock moved by a test is seen
// too. 1 readable, 0 deadline passed, -1 error.
int waitReadableUntil(int fd, clock::TimePoint deadline);

// Writes one whole frame (descriptors with its first bytes). False on failure (errno set).
bool writeFrame(int fd, FrameKind kind, uint32_t id, uint32_t method, int32_t status,
                std::span<const uint8_t> payload, const std::vector<UniqueFd>& fds);

// Adds `fd` to the epoll set `ep` for `events` with EPOLLEXCLUSIVE; where the system does
// not know that flag, without it (every wait is then woken, which costs wake-ups but loses
// nothing). False with errno set on failure.
bool addExclusive(int ep, int fd, uint32_t events, uint64_t tag);

// A close-on-exec stream socket connected to `path`; invalid with errno set on failure.
UniqueFd connectUnix(const std::string& path);

bool fillAddress(const std::string& path, ::sockaddr_un& addr, socklen_t& len);

std::string errnoText(int e);

} // namespace tunedeck::rpc::detail
