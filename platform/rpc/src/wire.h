// Frame I/O on a connected stream socket, and socket helpers shared by client and server.
#pragma once

#include "platform/rpc.h"

#include <sys/socket.h>
#include <sys/un.h>

#include <string>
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

// Waits until `fd` has bytes (or hung up) or `deadline` passes on the program's clock; the
// wait is sliced in short real-time polls so that a virtual clock moved by a test is seen
// too. 1 readable, 0 deadline passed, -1 error.
int waitReadableUntil(int fd, clock::TimePoint deadline);

// Writes one whole frame (descriptors with its first bytes). False on failure (errno set).
bool writeFrame(int fd, FrameKind kind, uint32_t id, uint32_t method, int32_t status,
                std::span<const uint8_t> payload, const std::vector<UniqueFd>& fds);

// A close-on-exec stream socket connected to `path`; invalid with errno set on failure.
UniqueFd connectUnix(const std::string& path);

bool fillAddress(const std::string& path, ::sockaddr_un& addr, socklen_t& len);

std::string errnoText(int e);

} // namespace tunedeck::rpc::detail
