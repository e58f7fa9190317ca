// Liveness checks of a silent controller.
#include <chrono>
#include <cstring>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/ip.h>
#include <sys/socket.h>
#include <unistd.h>

#include "lanbox/controller.h"
#include "net.h"
#include "platform/clock.h"

namespace tunedeck::lanbox {

namespace {

// One's-complement sum of big-endian 16-bit words, with an odd last byte taken as the high half of
// a word. Bytes 08 00 12 give 0x0800 + 0x1200 = 0x1A00, so the result is 0xE5FF. The checksum
// field must still be zero when a packet is summed.
uint16_t internetChecksum(const uint8_t* data, size_t length) {
    uint32_t sum = 0;
    for (size_t i = 0; i + 1 < length; i += 2) sum += static_cast<uint32_t>(data[i] << 8 | data[i + 1]);
    if (length & 1) sum += static_cast<uint32_t>(data[length - 1] << 8);
    while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
    return static_cast<uint16_t>(~sum);
}

// Opens an ICMP socket: the unprivileged ping kind first, else a raw one.
int openIcmp(bool& raw) {
    int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_ICMP);
    if (fd >= 0) {
        raw = false;
        return fd;
    }
    fd = ::socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMP);
    // `raw` is set even when this second attempt fails, so callers test the descriptor before they
    // use it.
    raw = true;
    return fd;
}

} // namespace

bool IcmpLiveness::available() {
    bool raw = false;
    const int fd = openIcmp(raw);
    if (fd < 0) return false;
    ::close(fd);
    return true;
}

// Returns 0 once a matching echo reply arrives and 1 for everything else, a socket that cannot be
// opened included.
int IcmpLiveness::PingController(uint32_t addressNetOrder) {
    bool raw = false;
    const int fd = openIcmp(raw);
    if (fd < 0) return 1;
    // A raw socket sends the header as built here, so the process id serves as identifier.
    uint16_t id = static_cast<uint16_t>(::getpid() & 0xFFFF);
    if (!raw) {
        // A ping socket puts its own identifier (its local "port") into the requests.
        sockaddr_in local{};
        // The port stays 0, which lets the kernel pick a free identifier; getsockname then reads
        // it back for matching replies.
        local.sin_family = AF_INET;
        ::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local);
        socklen_t len = sizeof local;
        if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &len) == 0) id = ntohs(local.sin_port);
    }
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = addressNetOrder;

    int answered = 1;
    for (int attempt = 0; attempt < tries_ && answered != 0; ++attempt) {
        // 8 header bytes, a 4-byte tick and 32 fill bytes make 44. The array is zeroed anew for
        // each attempt, so the checksum bytes are 0 when the sum is taken.
        uint8_t request[44] = {};
        request[0] = 8;
        request[4] = static_cast<uint8_t>(id >> 8);
        request[5] = static_cast<uint8_t>(id);
        request[6] = static_cast<uint8_t>(attempt >> 8);
        request[7] = static_cast<uint8_t>(attempt);
        const uint32_t tick = clock::current().tickCount();
        std::memcpy(request + 8, &tick, 4);
        std::memset(request + 12, 'E', 32);
        const uint16_t sum = internetChecksum(request, sizeof request);
        request[2] = static_cast<uint8_t>(sum >> 8);
        request[3] = static_cast<uint8_t>(sum);
        // A failed send ends all attempts, not just this one.
        if (::sendto(fd, request, sizeof request, 0, reinterpret_cast<sockaddr*>(&to), sizeof to) < 0)
            break;
        // One deadline covers the whole attempt, so unrelated ICMP traffic cannot prolong it.
        const auto until = std::chrono::steady_clock::now() + wait_;
        bool failed = false;
        while (answered != 0) {
            const int w = net::waitReadable(fd, until - std::chrono::steady_clock::now());
            if (w != 1) {
                // A time-out leaves `failed` false and moves on to the next attempt; a poll error
                // ends the ping.
                failed = (w < 0);
                break;
            }
            uint8_t reply[1024];
            sockaddr_in from{};
            socklen_t fromLen = sizeof from;
            const ssize_t n = ::recvfrom(fd, reply, sizeof reply, 0,
                                         reinterpret_cast<sockaddr*>(&from), &fromLen);
            if (n < 0) {
                failed = (errno != EINTR && errno != EAGAIN);
                if (failed) break;
                continue;
            }
            const uint8_t* icmp = reply;
            size_t icmpLength = static_cast<size_t>(n);
            if (raw) {
                if (icmpLength < 20) continue;
                // Raw sockets deliver the IPv4 header too. Its low nibble counts 32-bit words:
                // 0x45 gives 5 * 4 = 20 bytes to skip.
                const size_t headerLength = static_cast<size_t>(reply[0] & 0x0F) * 4;
                if (headerLength < 20 || headerLength > icmpLength) continue;
                icmp += headerLength;
                icmpLength -= headerLength;
            }
            // Only this controller's echo reply to this very request counts.
            if (icmpLength < 8 || icmp[0] != 0 || from.sin_addr.s_addr != addressNetOrder) continue;
            const uint16_t gotId = static_cast<uint16_t>(icmp[4] << 8 | icmp[5]);
            const uint16_t gotSeq = static_cast<uint16_t>(icmp[6] << 8 | icmp[7]);
            // The sequence number is the attempt, so a late reply to an earlier request is
            // ignored.
            if (gotId == id && gotSeq == static_cast<uint16_t>(attempt)) answered = 0;
        }
        if (failed) break;
    }
    ::close(fd);
    return answered;
}

int TcpLiveness::PingController(uint32_t addressNetOrder) {
    const int fd = net::connectTcp(addressNetOrder, port_, wait_);
    if (fd >= 0) {
        ::close(fd);
        return 0;
    }
    // A refusal is also a sign of life, since the host itself had to answer. This relies on
    // connectTcp keeping errno intact across its close.
    return errno == ECONNREFUSED ? 0 : 1;
}

std::shared_ptr<Liveness> DefaultLiveness(uint16_t port) {
    if (IcmpLiveness::available()) return std::make_shared<IcmpLiveness>();
    return std::make_shared<TcpLiveness>(port);
}

} // namespace tunedeck::lanbox
