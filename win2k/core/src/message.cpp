/*
 * Builds and checks messages that end in a 16-bit CRC over header and payload. The CRC runs
 * through a 256-entry table, filled once on first use from the bit-by-bit routine and read-only
 * afterwards. Building and checking mirror each other, so a change to the byte order or the
 * covered range must be made in both.
 */
#include "vlmc/message.h"

#include <array>
#include <atomic>
#include <cstring>
#include <mutex>

namespace tunedeck::vlmc {

namespace {

std::array<uint16_t, 256> g_table{};
std::once_flag g_tableOnce;
std::atomic<bool> fCrcTableInitialized{false};

} // namespace

uint16_t VqcCrcCompute(uint16_t crcValue, const uint8_t* buffer, uint16_t length) {
    uint16_t reg = crcValue;
    for (uint16_t i = 0; i < length; ++i) {
        reg = static_cast<uint16_t>(reg ^ (static_cast<uint16_t>(buffer[i]) << 8));
        for (int bit = 0; bit < 8; ++bit) {
            if (reg & 0x8000)
                reg = static_cast<uint16_t>((reg << 1) ^ 0x1021);
            else
                reg = static_cast<uint16_t>(reg << 1);
        }
    }
    return reg;
}

// Entry i is the CRC of one zero byte started from i << 8; entry 1, for example, shifts up to
// 0x8000 and then becomes 0x1021. call_once makes concurrent first callers wait until the table is
// complete.
void VqcInitCrcTable() {
    std::call_once(g_tableOnce, [] {
        const uint8_t zero = 0;
        for (unsigned i = 0; i < 256; ++i)
            g_table[i] = VqcCrcCompute(static_cast<uint16_t>(i << 8), &zero, 1);
        fCrcTableInitialized.store(true, std::memory_order_release);
    });
}

bool VqcCrcTableInitialized() { return fCrcTableInitialized.load(std::memory_order_acquire); }

const uint16_t* VqcCrcTable() {
    VqcInitCrcTable();
    return g_table.data();
}

uint16_t VqcGetCrcTable(uint16_t crcValue, const uint8_t* buffer, uint16_t length) {
    const uint16_t* table = VqcCrcTable();
    uint16_t reg = crcValue;
    for (uint16_t i = 0; i < length; ++i)
        reg = static_cast<uint16_t>(table[((reg >> 8) ^ buffer[i]) & 0xFF] ^ (reg << 8));
    return reg;
}

uint16_t MessageCrc16(const uint8_t* buffer, size_t length) {
    uint16_t reg = kCrcInitial;
    while (length > 0) {
        // The table routine takes a 16-bit length, so 70000 bytes go through as 65535 and then
        // 4465, with reg carried over.
        const uint16_t chunk = length > 0xFFFF ? 0xFFFF : static_cast<uint16_t>(length);
        reg = VqcGetCrcTable(reg, buffer, chunk);
        buffer += chunk;
        length -= chunk;
    }
    return reg;
}

bool VqcMakeMessage(uint32_t& outgoingSerialNumber, _DPRAM_MESSAGE& msg, uint8_t type,
                    uint16_t& messageLength, uint32_t senderId, uint32_t receiverId,
                    uint16_t packageNumber, uint16_t numberOfPackages, const void* messageBuffer) {
    const uint16_t payload = messageLength;
    // Refused before anything is written, so no serial number is used up.
    if (payload > kMaxPayload) return false;
    msg.Header.Type = type;
    msg.Header.MessageLength = static_cast<uint16_t>(payload + kMinMessageLength);
    msg.Header.SenderId = senderId;
    msg.Header.ReceiverId = receiverId;
    msg.Header.PackageNumber = packageNumber;
    msg.Header.NumberOfPackages = numberOfPackages;
    msg.Header.SerialNumber = outgoingSerialNumber;
    outgoingSerialNumber = outgoingSerialNumber + 1; // wraps after 0xFFFFFFFF
    if (payload > 0) std::memcpy(msg.Buffer, messageBuffer, payload);
    const auto* bytes = reinterpret_cast<const uint8_t*>(&msg);
    // Must follow the header assignments, since the CRC covers them too.
    const uint16_t crc = VqcGetCrcTable(kCrcInitial, bytes, static_cast<uint16_t>(payload + kHeaderSize));
    msg.Buffer[payload] = static_cast<uint8_t>(crc & 0xFF);
    msg.Buffer[payload + 1] = static_cast<uint8_t>(crc >> 8);
    // The caller passed the payload length and gets back the full one.
    messageLength = static_cast<uint16_t>(payload + kMinMessageLength);
    return true;
}

bool VqcCheckMessage(_DPRAM_MESSAGE& msg) {
    const uint16_t n = msg.Header.MessageLength;
    // Must come before the CRC reads, which index by n.
    if (n < kMinMessageLength || n > kMaxMessageLength) {
        msg.Header.MessageLength = 0;
        return false;
    }
    const auto* bytes = reinterpret_cast<const uint8_t*>(&msg);
    const uint16_t computed = VqcGetCrcTable(kCrcInitial, bytes, static_cast<uint16_t>(n - 2));
    const uint16_t stored = static_cast<uint16_t>(bytes[n - 2] | (bytes[n - 1] << 8));
    // Changed after the CRC, which covers this field. A second call on the same message would take
    // the payload length for the full one.
    msg.Header.MessageLength = static_cast<uint16_t>(n - kMinMessageLength);
    return computed == stored;
}

} // namespace tunedeck::vlmc
