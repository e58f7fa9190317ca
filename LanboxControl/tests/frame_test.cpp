/*
 * Checks the byte format of controller frames in both directions: building and sealing, stuffing,
 * and recovering frames from a byte stream. Most scanner tests seal a raw frame with SealFrame,
 * stuff it with onWire as a controller would, and let feedAll push the stream through a
 * FrameScanner one byte at a time. The scanner must find the good frames among garbage, impossible
 * lengths and wrong CRCs.
 */
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "lanbox/frame.h"

using namespace tunedeck::lanbox;
using Bytes = std::vector<uint8_t>;

namespace {

// Takes each frame at the moment feed returns true and copies it before the next byte goes in.
// Returns the payload of the last complete frame, or an empty vector if there was none.
Bytes feedAll(FrameScanner& s, const Bytes& stream, std::vector<ControllerMessageFrame>* frames = nullptr) {
    Bytes lastPayload;
    for (uint8_t b : stream) {
        if (s.feed(b)) {
            lastPayload = s.frame().payload;
            if (frames) frames->push_back(s.frame());
        }
    }
    return lastPayload;
}

// A frame as a controller sends it: everything after the magic stuffed.
Bytes onWire(const Bytes& raw) {
    // The type byte and the four magic bytes are copied as they are. Stuffing them would turn E7
    // 18 81 7E into E7 18 18 81 7E, and the scanner would no longer see a frame start. The raw
    // frame must have at least 5 bytes.
    Bytes out(raw.begin(), raw.begin() + 5);
    const auto rest = StuffBytes(raw.data() + 5, raw.size() - 5);
    out.insert(out.end(), rest.begin(), rest.end());
    return out;
}

// The closing NUL belongs to the payload and counts in the length: "abc" gives 4 payload bytes and
// a frame of 19 + 4 + 2 = 25 bytes.
Bytes textFrame(uint8_t type, const std::string& text, uint32_t sender = 7) {
    Bytes p(text.begin(), text.end());
    p.push_back(0);
    return SealFrame(type, sender, 0, p.data(), p.size());
}

} // namespace

TEST(Frame, VerCommandIsByteExact) {
    // The length 0x1A, low byte first, is 26: 19 header bytes, 5 payload bytes (VER, line feed,
    // NUL) and 2 CRC bytes. 0x7B is the sender, 123.
    const Bytes expected = {0x44, 0xE7, 0x18, 0x81, 0x7E, 0x1A, 0x00, 0x7B, 0x00, 0x00, 0x00, 0x00, 0x00,
                            0x00, 0x00, 0x01, 0x00, 0x01, 0x00, 'V',  'E',  'R',  '\n', 0x00, 0xCF, 0x8B};
    EXPECT_EQ(BuildCommandFrame("VER", 123), expected);
}

TEST(Frame, LongCommandNeverExceedsTheFormatMaximum) {
    for (size_t n : {687u, 688u, 689u, 700u, 5000u}) {
        const auto f = BuildCommandFrame(std::string(n, 'x'), 123);
        ASSERT_LE(f.size(), kMaxFrameLength) << n;
        // Text beyond kMaxCommandChars is cut. The 2 stands for line feed and NUL, the 21 for 19
        // header and 2 CRC bytes.
        EXPECT_EQ(f.size(), std::min<size_t>(n, kMaxCommandChars) + 2 + 21) << n;
        EXPECT_EQ(f[5] | f[6] << 8, static_cast<int>(f.size()));
        // Counted from the end: two CRC bytes, the NUL, then the line feed. Both terminators must
        // survive when the text is cut.
        EXPECT_EQ(f[f.size() - 4], '\n');
        EXPECT_EQ(f[f.size() - 3], 0);
    }
}

TEST(Frame, StuffingPutsAnEscapeAfterEveryMagicStartByte) {
    // The inserted 0x18 breaks up the magic, so a payload holding it cannot look like a new frame.
    EXPECT_EQ(StuffBytes(Bytes{0xE7, 0x18, 0x81, 0x7E}.data(), 4), (Bytes{0xE7, 0x18, 0x18, 0x81, 0x7E}));
    // A 0xE7 at the very end is escaped too. The temporary vectors live until the end of the full
    // expression, so data() stays valid during the call.
    EXPECT_EQ(StuffBytes(Bytes{0xE7, 0xE7}.data(), 2), (Bytes{0xE7, 0x18, 0xE7, 0x18}));
    EXPECT_EQ(StuffBytes(Bytes{1, 2}.data(), 2), (Bytes{1, 2}));
}

TEST(Frame, UnstuffingFollowsTheMatcher) {
    // Payload bytes as they come on the wire and as they are kept.
    struct Case {
        // The scanner is no plain inverse of StuffBytes. A 0x18 is dropped after a single 0xE7,
        // but after E7 E7 it stays, because the second 0xE7 has already broken the match. A 0x18
        // with no 0xE7 before it is kept as well.
        Bytes wire, kept;
    } cases[] = {
        {{'a', 0xE7, 0x18, 'b'}, {'a', 0xE7, 'b'}},
        {{'a', 0xE7, 0xE7, 0x18, 'b'}, {'a', 0xE7, 0xE7, 0x18, 'b'}},
        {{0x18, 0xE7, 0x18, 0x18}, {0x18, 0xE7, 0x18}},
    };
    for (const auto& c : cases) {
        // Sealed over the kept bytes, since length and CRC describe the payload before stuffing.
        const auto raw = SealFrame('D', 1, 2, c.kept.data(), c.kept.size());
        // Header and CRC of these frames hold no 0xE7, so only the payload differs on the wire.
        Bytes wire(raw.begin(), raw.begin() + 19);
        wire.insert(wire.end(), c.wire.begin(), c.wire.end());
        wire.insert(wire.end(), raw.end() - 2, raw.end());
        // Starts at 5 because the magic itself contains 0xE7.
        for (size_t i = 5; i < 19; ++i) ASSERT_NE(raw[i], 0xE7);
        ASSERT_NE(raw[raw.size() - 1], 0xE7);
        ASSERT_NE(raw[raw.size() - 2], 0xE7);
        FrameScanner s;
        EXPECT_EQ(feedAll(s, wire), c.kept);
    }
}

TEST(Frame, StuffedFrameRoundTripsWithMagicInPayload) {
    // Holds the complete magic and a further 0xE7 just before the last byte.
    const Bytes payload = {0xE7, 0x18, 0x81, 0x7E, 'x', 0xE7, 0};
    const auto raw = SealFrame(0xC5, 9, 10, payload.data(), payload.size());
    FrameScanner s;
    std::vector<ControllerMessageFrame> frames;
    feedAll(s, onWire(raw), &frames);
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].Type, 0xC5);
    EXPECT_EQ(frames[0].SenderId, 9u);
    EXPECT_EQ(frames[0].ReceiverId, 10u);
    EXPECT_EQ(frames[0].payload, payload);
}

TEST(Frame, TypeIsTheByteBeforeTheMagicAndGarbageIsSkipped) {
    // The match breaks off at 0x12. The lone 0xE7 at the end starts another one, which the
    // following 'D' breaks; that 'D' must still be taken as the type.
    Bytes stream = {0x00, 0xE7, 0x18, 0x12, 'Q', 0xE7};
    const auto f = onWire(textFrame('D', "abc"));
    stream.insert(stream.end(), f.begin(), f.end());
    FrameScanner s;
    std::vector<ControllerMessageFrame> frames;
    feedAll(s, stream, &frames);
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].Type, 'D');
    EXPECT_EQ(frames[0].text(), "abc");
}

TEST(Frame, BadLengthsAndCrcRescanWithoutOverReading) {
    const auto good = onWire(textFrame('P', "-->"));
    auto header = [](uint16_t length) {
        return Bytes{'D', 0xE7, 0x18, 0x81, 0x7E, static_cast<uint8_t>(length), static_cast<uint8_t>(length >> 8)};
    };
    // The first four are below the 21 bytes of an empty frame, the last two above the maximum. The
    // good frame follows at once, so a scanner that skipped the claimed length would swallow it.
    for (uint16_t length : {0, 5, 7, 20, 712, 0xFFFF}) {
        Bytes stream = header(length);
        stream.insert(stream.end(), good.begin(), good.end());
        FrameScanner s;
        std::vector<ControllerMessageFrame> frames;
        feedAll(s, stream, &frames);
        ASSERT_EQ(frames.size(), 1u) << length;
        EXPECT_EQ(frames[0].text(), "-->");
    }
    // A bad CRC drops the frame; the next one is taken.
    auto bad = textFrame('D', "abc");
    // Flips one bit in the last CRC byte.
    bad.back() ^= 0x01;
    Bytes stream = onWire(bad);
    stream.insert(stream.end(), good.begin(), good.end());
    FrameScanner s;
    std::vector<ControllerMessageFrame> frames;
    feedAll(s, stream, &frames);
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].Type, 'P');
    EXPECT_EQ(s.refused(), 1u);
}

TEST(Frame, LengthOf711IsReadInFullAndDropped) {
    // 690 + 21 = 711 bytes, one too many, while 689 + 21 = 710 is delivered. Of the three frames
    // sent, two come out.
    const Bytes payload(690, 'z');
    const auto big = SealFrame('D', 1, 0, payload.data(), payload.size());
    ASSERT_EQ(big.size(), 711u);
    const Bytes payload689(689, 'y');
    const auto largest = SealFrame('D', 1, 0, payload689.data(), payload689.size());
    const auto good = textFrame('P', "-->");
    Bytes stream = onWire(big);
    stream.insert(stream.end(), largest.begin(), largest.end());
    stream.insert(stream.end(), good.begin(), good.end());
    FrameScanner s;
    std::vector<ControllerMessageFrame> frames;
    feedAll(s, stream, &frames);
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[0].payload.size(), 689u);
    EXPECT_EQ(frames[1].Type, 'P');
}

TEST(Frame, TextIsBoundedByThePayloadNotByANul) {
    // Filled by hand, without a scanner, to show that text() stops at the first NUL or at the end
    // of the payload, whichever comes first.
    ControllerMessageFrame f;
    f.payload = {'A', 'B', 'C'};
    EXPECT_EQ(f.text(), "ABC");
    f.payload = {'A', 'B', 0, 'C'};
    EXPECT_EQ(f.text(), "AB");
    f.payload = {};
    EXPECT_EQ(f.text(), "");
}

TEST(Frame, CheckFrameRefusesMismatchedLengths) {
    auto f = textFrame('D', "abc");
    ControllerMessageFrame out;
    EXPECT_TRUE(CheckFrame(f.data(), f.size(), out));
    // The size passed in must equal the length field, 25 here. The 20 below is even less than an
    // empty frame needs.
    EXPECT_FALSE(CheckFrame(f.data(), f.size() - 1, out));
    EXPECT_FALSE(CheckFrame(f.data(), 20, out));
}

TEST(Frame, CrcTableIsBuiltOnceWhenManyThreadsStartTogether) {
    const auto expected = BuildCommandFrame("VER", 123);
    std::vector<std::thread> threads;
    // Sized before the threads start, so nothing is reallocated and each thread writes only its
    // own element without a lock. The index is captured by value because the loop goes on changing
    // it, and the results are read only after the joins.
    std::vector<Bytes> results(8);
    for (size_t i = 0; i < results.size(); ++i)
        threads.emplace_back([&, i] { results[i] = BuildCommandFrame("VER", 123); });
    for (auto& t : threads) t.join();
    for (const auto& r : results) EXPECT_EQ(r, expected);
}
