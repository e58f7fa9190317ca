// The controller message frame: the card mailbox message header and CRC carried on a TCP
// byte stream. The serial-number field holds a fixed magic by which a reader finds the
// start of a frame anywhere in the stream; bytes after the magic arrive byte-stuffed (a 0x18
// follows every 0xE7) and are unstuffed on reading. The server itself stuffs nothing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vlmc/message.h"

namespace tunedeck::lanbox {

inline constexpr uint32_t kFrameMagic = 0x7E8118E7;
inline constexpr uint8_t kMagicBytes[4] = {0xE7, 0x18, 0x81, 0x7E};
inline constexpr uint16_t kFrameHeaderSize = 19;
inline constexpr uint16_t kMinFrameLength = 21;  // header + CRC, no payload
// The longest frame the message format can hold (690 payload bytes).
inline constexpr uint16_t kMaxFrameLength = 711;
// Length fields above this are skipped at once; a frame of exactly this length is read in
// full and then refused, so the longest frame accepted is one byte shorter.
inline constexpr uint16_t kFrameBufferSize = 711;
// A command keeps at most this many characters, so that with its "\n" and NUL the frame
// never exceeds the format's maximum of 711 bytes.
inline constexpr size_t kMaxCommandChars = 688;

inline constexpr uint8_t kTypeData = 'D';
inline constexpr uint8_t kTypeError = 'E';
inline constexpr uint8_t kTypePrompt = 'P';
inline constexpr uint8_t kTypeAck = 'A';
inline constexpr uint8_t kAsyncBit = 0x80;

// One received (checked) frame, or one to send.
struct ControllerMessageFrame {
    uint8_t Type = 0;           // as on the wire, bit 7 included
    uint32_t SenderId = 0;
    uint32_t ReceiverId = 0;
    uint16_t PackageNumber = 1;
    uint16_t NumberOfPackages = 1;
    std::vector<uint8_t> payload;

    // The payload as text: up to its first NUL, never beyond its length.
    std::string text() const;
};

// Builds the bytes of a frame (header with the magic, payload, CRC). The payload is cut to
// the format's 690 bytes.
std::vector<uint8_t> SealFrame(uint8_t type, uint32_t senderId, uint32_t receiverId,
                               const uint8_t* payload, size_t payloadLength);

// The command frame: type 'D', the first 688 characters of the command, "\n" and a NUL.
std::vector<uint8_t> BuildCommandFrame(std::string_view command, uint32_t senderId,
                                       uint32_t receiverId = 0);

// Checks a received frame of `length` bytes in `frame` (at least `length` bytes): a length
// of 21 to 710 and a matching CRC. On success fills `out`.
bool CheckFrame(const uint8_t* frame, size_t length, ControllerMessageFrame& out);

// Stuffs bytes as a controller does: a 0x18 after every 0xE7 (used by the simulator and
// tests; the server sends unstuffed).
std::vector<uint8_t> StuffBytes(const uint8_t* data, size_t length);

// The receiving state machine of the reader, fed one byte at a time. It scans for the
// magic (the frame's type is the byte just before it), unstuffs the length and the rest,
// refuses a length field outside 21..711 by scanning on at once, reads a frame of 711 and
// drops it, and checks the CRC. It never holds more than 711 bytes of a frame.
class FrameScanner {
public:
    // Returns true when `byte` completed an accepted frame, which is then in `frame()`.
    bool feed(uint8_t byte);
    const ControllerMessageFrame& frame() const { return frame_; }
    // Counters for tests and diagnostics.
    uint64_t refused() const { return refused_; }
    void reset();

private:
    enum class Stage { Scan, Length, Rest };
    void beginScan();
    bool unstuff(uint8_t byte);  // true when the byte is kept
    Stage stage_ = Stage::Scan;
    uint8_t ring_[5] = {0, 0, 0, 0, 0};
    unsigned ringPos_ = 0;
    unsigned match_ = 0;
    unsigned stuffState_ = 0;
    uint8_t buffer_[kFrameBufferSize] = {};
    size_t have_ = 0;
    size_t need_ = 0;
    uint64_t refused_ = 0;
    ControllerMessageFrame frame_;
};

} // namespace tunedeck::lanbox
