/*
 * Frames datagrams as SLIP bytes, decodes them again, and carries traffic both ways between a
 * serial line and a packet descriptor. Line bytes pass through one Decoder that lives as long as
 * the link, so a frame may span several reads. Each read from the packet descriptor is taken as
 * one datagram, then encoded and written out whole.
 */
#include "platform/slip.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace tunedeck::slip {

// Two bytes are reserved for the ENDs at both sides; each escaped byte adds one more. {0x01, 0xC0}
// goes out as C0 01 DB DC C0.
std::vector<uint8_t> encode(const std::vector<uint8_t>& datagram) {
    std::vector<uint8_t> out;
    out.reserve(datagram.size() + 2);
    out.push_back(kEnd);
    for (uint8_t b : datagram) {
        if (b == kEnd) {
            out.push_back(kEsc);
            out.push_back(kEscEnd);
        } else if (b == kEsc) {
            out.push_back(kEsc);
            out.push_back(kEscEsc);
        } else {
            out.push_back(b);
        }
    }
    out.push_back(kEnd);
    return out;
}

void Decoder::feed(const uint8_t* data, size_t size, const std::function<void(std::vector<uint8_t>)>& deliver) {
    for (size_t i = 0; i < size; ++i) {
        uint8_t b = data[i];
        if (b == kEnd) {
            if (overflow_)
                ++dropped_;
            else if (!frame_.empty())
                deliver(std::move(frame_));
            // A moved-from vector has no guaranteed content, so it is cleared before the next
            // frame uses it.
            frame_.clear();
            escaped_ = overflow_ = false;
            continue;
        }
        if (escaped_) {
            escaped_ = false;
            if (b == kEscEnd) b = kEnd;
            else if (b == kEscEsc) b = kEsc;
        } else if (b == kEsc) {
            escaped_ = true;
            continue;
        }
        // Checked after unescaping, so an escape pair counts as one byte. The rest of an oversized
        // frame is skipped until its END, which counts it once.
        if (frame_.size() >= max_) {
            overflow_ = true;
            continue;
        }
        frame_.push_back(b);
    }
}

namespace {

// Writes all of `bytes`, waiting while the descriptor is full; false on failure.
bool writeAll(int fd, const uint8_t* bytes, size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, bytes, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            if (errno == EAGAIN) {
                pollfd p{fd, POLLOUT, 0};
                ::poll(&p, 1, 100);
                continue;
            }
            return false;
        }
        bytes += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

} // namespace

int runLink(int lineFd, int packetFd, const std::atomic<bool>& stop, size_t mtu) {
    Decoder decoder(mtu);
    std::vector<uint8_t> buffer(std::max<size_t>(mtu, 4096));
    int failure = 0;
    while (!stop && failure == 0) {
        pollfd p[2] = {{lineFd, POLLIN, 0}, {packetFd, POLLIN, 0}};
        // The timeout lets the loop notice `stop` within about 100 ms on an idle link.
        const int r = ::poll(p, 2, 100);
        if (r < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        // Input is tested before hang-up, so bytes that arrived ahead of it are still read.
        if (p[0].revents & POLLIN) {
            const ssize_t n = ::read(lineFd, buffer.data(), buffer.size());
            if (n == 0) break;
            if (n < 0 && errno != EINTR && errno != EAGAIN) return errno;
            if (n > 0)
                decoder.feed(buffer.data(), static_cast<size_t>(n), [&](std::vector<uint8_t> datagram) {
                    // The callback cannot leave runLink() itself; it keeps the first error, which
                    // ends the loop and becomes the result.
                    if (failure == 0 && ::write(packetFd, datagram.data(), datagram.size()) < 0) failure = errno;
                });
        } else if (p[0].revents & (POLLHUP | POLLERR)) {
            break;
        }
        if (p[1].revents & POLLIN) {
            const ssize_t n = ::read(packetFd, buffer.data(), buffer.size());
            if (n == 0) break;
            if (n < 0 && errno != EINTR && errno != EAGAIN) return errno;
            if (n > 0) {
                const auto framed = encode(std::vector<uint8_t>(buffer.begin(), buffer.begin() + n));
                if (!writeAll(lineFd, framed.data(), framed.size())) return errno;
            }
        } else if (p[1].revents & (POLLHUP | POLLERR)) {
            break;
        }
    }
    return failure;
}

} // namespace tunedeck::slip
