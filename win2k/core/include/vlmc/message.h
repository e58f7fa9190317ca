// Mailbox message format shared by the card's dual-port RAM and the Ethernet controller
// frame: a 19-byte header, up to 690 payload bytes and a 16-bit CRC, all little-endian.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>

namespace tunedeck::vlmc {

static_assert(std::endian::native == std::endian::little,
              "the packed records are laid out for a little-endian host");

#pragma pack(push, 1)
struct _DPRAM_MESSAGE_HEADER {
    uint8_t Type;
    uint32_t SerialNumber;
    uint16_t MessageLength;
    uint32_t SenderId;
    uint32_t ReceiverId;
    uint16_t PackageNumber;
    uint16_t NumberOfPackages;
};

struct _DPRAM_MESSAGE {
    _DPRAM_MESSAGE_HEADER Header;
    uint8_t Buffer[692];
};
#pragma pack(pop)

static_assert(sizeof(_DPRAM_MESSAGE_HEADER) == 19);
static_assert(offsetof(_DPRAM_MESSAGE_HEADER, SerialNumber) == 1);
static_assert(offsetof(_DPRAM_MESSAGE_HEADER, MessageLength) == 5);
static_assert(offsetof(_DPRAM_MESSAGE_HEADER, SenderId) == 7);
static_assert(offsetof(_DPRAM_MESSAGE_HEADER, ReceiverId) == 11);
static_assert(offsetof(_DPRAM_MESSAGE_HEADER, PackageNumber) == 15);
static_assert(offsetof(_DPRAM_MESSAGE_HEADER, NumberOfPackages) == 17);
static_assert(sizeof(_DPRAM_MESSAGE) == 711);
static_assert(offsetof(_DPRAM_MESSAGE, Buffer) == 19);

inline constexpr uint16_t kHeaderSize = 19;
inline constexpr uint16_t kMaxPayload = 690;
inline constexpr uint16_t kMinMessageLength = kHeaderSize + 2;               // 21
inline constexpr uint16_t kMaxMessageLength = kHeaderSize + kMaxPayload + 2; // 711
inline constexpr uint16_t kCrcInitial = 0x00A2;

// Message types.
inline constexpr uint8_t MSG_DATA = 'D';
inline constexpr uint8_t MSG_ERROR = 'E';
inline constexpr uint8_t MSG_PROMPT = 'P';
inline constexpr uint8_t MSG_ACKNAK = 'A';
inline constexpr uint8_t MSG_PACKAGE = 'B';
inline constexpr uint8_t MSG_WATCHDOG = 'W';
inline constexpr uint8_t MSG_ASYNC_BIT = 0x80;

inline constexpr uint8_t ACK = 6;
inline constexpr uint8_t NAK = 21;

// One-byte answers without a message.
inline constexpr uint8_t NULL_REP = 0x00;
inline constexpr uint8_t NULL_N = 0x20;
inline constexpr uint8_t NULL_Y = 0x40;
inline constexpr uint8_t NULL_CAN = 0x60;

// Builds the 256-entry table once; safe to call from any thread, any number of times.
void VqcInitCrcTable();
bool VqcCrcTableInitialized();
const uint16_t* VqcCrcTable();

// Bitwise update (used to build the table).
uint16_t VqcCrcCompute(uint16_t crcValue, const uint8_t* buffer, uint16_t length);
// Table-driven update used for every message.
uint16_t VqcGetCrcTable(uint16_t crcValue, const uint8_t* buffer, uint16_t length);
// CRC of a whole byte run from the initial value.
uint16_t MessageCrc16(const uint8_t* buffer, size_t length);

// Builds a message in place. On entry `messageLength` is the payload length, on return the
// whole message length. The serial number is taken from `outgoingSerialNumber`, which then
// moves on by one (wrapping). A payload above 690 bytes is refused (false, nothing built).
bool VqcMakeMessage(uint32_t& outgoingSerialNumber, _DPRAM_MESSAGE& msg, uint8_t type,
                    uint16_t& messageLength, uint32_t senderId, uint32_t receiverId,
                    uint16_t packageNumber, uint16_t numberOfPackages, const void* messageBuffer);

// Checks a received message and rewrites its length field to the payload length. A length
// field outside 21..711 cannot describe a message: it is refused without reading past the
// 711 bytes, and the length field is set to 0.
bool VqcCheckMessage(_DPRAM_MESSAGE& msg);

// Payload length of a message whose length field is the whole length (0 when out of range).
inline uint16_t payloadLengthOf(uint16_t messageLength) {
    return (messageLength < kMinMessageLength || messageLength > kMaxMessageLength)
               ? 0
               : static_cast<uint16_t>(messageLength - kMinMessageLength);
}

} // namespace tunedeck::vlmc
