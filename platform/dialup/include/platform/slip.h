// SLIP framing (RFC 1055): a datagram goes out as its bytes with END (0xC0) and ESC (0xDB)
// escaped as ESC ESC_END (0xDB 0xDC) and ESC ESC_ESC (0xDB 0xDD), closed by END; a leading
// END flushes line noise. The decoder takes bytes as they arrive, in pieces of any size.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <vector>

namespace tunedeck::slip {

inline constexpr uint8_t kEnd = 0xC0;
inline constexpr uint8_t kEsc = 0xDB;
inline constexpr uint8_t kEscEnd = 0xDC;
inline constexpr uint8_t kEscEsc = 0xDD;

// One datagram as it goes on the line: END, the escaped bytes, END.
std::vector<uint8_t> encode(const std::vector<uint8_t>& datagram);

class Decoder {
public:
    // A datagram of at most `maxSize` bytes; a longer one is dropped whole.
    explicit Decoder(size_t maxSize = 1006) : max_(maxSize) {}
    // Feeds received bytes; every datagram completed by them is handed to `deliver`. Empty
    // frames (END END) deliver nothing; an ESC followed by anything else than ESC_END or
    // ESC_ESC keeps that byte, as the RFC's receiver does.
    void feed(const uint8_t* data, size_t size, const std::function<void(std::vector<uint8_t>)>& deliver);
    // Datagrams dropped for their size.
    size_t dropped() const { return dropped_; }

private:
    std::vector<uint8_t> frame_;
    size_t max_;
    bool escaped_ = false;
    bool overflow_ = false;
    size_t dropped_ = 0;
};

// Carries datagrams between a serial line (bytes, SLIP framed) and a packet descriptor (one
// datagram per read and write: a network interface of our own, or a packet socket standing in
// for one) until `stop` is set or either side ends. 0 when stopped or ended, else the errno
// of the failure.
int runLink(int lineFd, int packetFd, const std::atomic<bool>& stop, size_t mtu = 1006);

} // namespace tunedeck::slip
