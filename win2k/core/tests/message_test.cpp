/*
 * Checks the card's message framing: the CRC, the building of a message and its check. The
 * expected sizes follow from a 19-byte header, 0 to 690 payload bytes and a 2-byte CRC, so a
 * message is 21 to 711 bytes long. VqcMakeMessage takes the payload length in len and gives the
 * total back there; VqcCheckMessage turns the stored total back into the payload length.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <thread>
#include <vector>

#include "vlmc/message.h"

using namespace tunedeck::vlmc;

namespace {

// EXPECT_EQ binds its arguments to references, which a packed header field does not allow; a
// returned copy does.
template <typename T>
T cp(T v) {
    return v;
}

uint16_t crcOf(const char* s) {
    return MessageCrc16(reinterpret_cast<const uint8_t*>(s), std::strlen(s));
}

} // namespace

TEST(MessageCrc, WorkedValues) {
    EXPECT_EQ(MessageCrc16(nullptr, 0), 0x00A2);
    EXPECT_EQ(crcOf("123456789"), 0x388C);
    EXPECT_EQ(crcOf("abc"), 0xE6CA);
}

TEST(MessageCrc, TableMatchesTheBitwiseRoutine) {
    const uint16_t* table = VqcCrcTable();
    EXPECT_TRUE(VqcCrcTableInitialized());
    EXPECT_EQ(table[0], 0x0000);
    EXPECT_EQ(table[1], 0x1021);
    EXPECT_EQ(table[255], 0x1EF0);
    const uint8_t data[] = {0x00, 0x7F, 0x80, 0xFF, 0x44, 0x13};
    for (uint16_t start : {0x0000, 0x00A2, 0xFFFF, 0x1234})
        EXPECT_EQ(VqcGetCrcTable(start, data, sizeof data), VqcCrcCompute(start, data, sizeof data));
    EXPECT_EQ(VqcGetCrcTable(0x4321, data, 0), 0x4321);
}

TEST(MessageCrc, TableIsBuiltOnceUnderConcurrentFirstUse) {
    std::vector<std::thread> threads;
    std::vector<uint16_t> results(8);
    // Each thread writes its own slot of a vector sized beforehand, so the results need no lock.
    for (int i = 0; i < 8; ++i)
        threads.emplace_back([&, i] { results[i] = crcOf("123456789"); });
    for (auto& t : threads) t.join();
    for (auto r : results) EXPECT_EQ(r, 0x388C);
}

TEST(MakeMessage, TheDataMessageForAbcByteForByte) {
    _DPRAM_MESSAGE msg{};
    uint32_t serial = 0;
    // Length 4 takes the terminating zero of "abc" along: 19 + 4 + 2 = 25.
    uint16_t len = 4;
    ASSERT_TRUE(VqcMakeMessage(serial, msg, 'D', len, 0, 0, 1, 1, "abc"));
    EXPECT_EQ(len, 25);
    EXPECT_EQ(serial, 1u);
    const uint8_t expected[25] = {0x44, 0x00, 0x00, 0x00, 0x00, 0x19, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
                                  0x00, 0x00, 0x01, 0x00, 0x01, 0x00, 0x61, 0x62, 0x63, 0x00, 0x9B, 0x3B};
    EXPECT_EQ(std::memcmp(&msg, expected, sizeof expected), 0);
    EXPECT_EQ(msg.Buffer[6], 0); // nothing behind the CRC
}

TEST(MakeMessage, EmptyAndFullPayloads) {
    _DPRAM_MESSAGE msg{};
    uint32_t serial = 7;
    uint16_t len = 0;
    ASSERT_TRUE(VqcMakeMessage(serial, msg, 'B', len, 1, 2, 1, 1, nullptr));
    EXPECT_EQ(len, 21);
    // With no payload the CRC covers just the 19 header bytes; it is stored low byte first.
    const uint16_t crc = MessageCrc16(reinterpret_cast<const uint8_t*>(&msg), 19);
    EXPECT_EQ(msg.Buffer[0] | (msg.Buffer[1] << 8), crc);

    std::vector<uint8_t> payload(690, 0x5A);
    len = 690;
    ASSERT_TRUE(VqcMakeMessage(serial, msg, 'B', len, 1, 2, 1, 1, payload.data()));
    EXPECT_EQ(len, 711);
    EXPECT_EQ(cp(msg.Header.MessageLength), 711);
    EXPECT_TRUE(VqcCheckMessage(msg));
    EXPECT_EQ(cp(msg.Header.MessageLength), 690);

    len = 691;
    EXPECT_FALSE(VqcMakeMessage(serial, msg, 'B', len, 1, 2, 1, 1, payload.data()));
}

TEST(MakeMessage, SerialNumbersFollowOneAnotherAndWrap) {
    _DPRAM_MESSAGE a{}, b{}, c{};
    uint32_t serial = 0xFFFFFFFE;
    uint16_t len = 0;
    VqcMakeMessage(serial, a, 'A', len, 0, 0, 1, 1, nullptr);
    // The call before left the total, 21, in len.
    len = 0;
    VqcMakeMessage(serial, b, 'A', len, 0, 0, 1, 1, nullptr);
    len = 0;
    VqcMakeMessage(serial, c, 'A', len, 0, 0, 1, 1, nullptr);
    EXPECT_EQ(cp(a.Header.SerialNumber), 0xFFFFFFFEu);
    EXPECT_EQ(cp(b.Header.SerialNumber), 0xFFFFFFFFu);
    EXPECT_EQ(cp(c.Header.SerialNumber), 0u);
    EXPECT_EQ(serial, 1u);
}

TEST(CheckMessage, AlteredCrcFailsAndStillLeavesThePayloadLength) {
    _DPRAM_MESSAGE msg{};
    uint32_t serial = 0;
    uint16_t len = 4;
    VqcMakeMessage(serial, msg, 'D', len, 0, 0, 1, 1, "abc");
    // The check rewrites the length field, so the intact message is checked on a copy.
    _DPRAM_MESSAGE good = msg;
    EXPECT_TRUE(VqcCheckMessage(good));
    EXPECT_EQ(cp(good.Header.MessageLength), 4);
    // Buffer[0] to Buffer[3] hold the payload, so this flips a bit in the CRC's low byte.
    msg.Buffer[4] ^= 0x01;
    EXPECT_FALSE(VqcCheckMessage(msg));
    EXPECT_EQ(cp(msg.Header.MessageLength), 4);
}

TEST(CheckMessage, LengthsOutsideTheMessageAreRefused) {
    // 20 is one below the shortest message, 712 one above the longest; a refused length becomes 0.
    for (uint16_t n : {0, 1, 20, 712, 1000, 0xFFFF}) {
        _DPRAM_MESSAGE msg{};
        msg.Header.MessageLength = n;
        EXPECT_FALSE(VqcCheckMessage(msg)) << n;
        EXPECT_EQ(cp(msg.Header.MessageLength), 0) << n;
    }
}
