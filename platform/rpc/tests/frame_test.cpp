/*
 * Checks frame coding on byte vectors first, then frame I/O over local socket pairs, with no
 * server or client involved. The coding cases pin the byte layout, the size a decode reports and
 * the verdict on short or bad input. The socket cases send with writeFrame and read back through
 * readFrame or a FrameReader. Both ends live in one thread, so all that a case sends must fit into
 * the socket's buffer before the first read.
 */
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include "platform/rpc.h"
#include "wire.h"

using namespace tunedeck::rpc;

namespace {

// Takes ints so that values such as 0xFE can be listed without a cast each; every one is cut to
// its low eight bits.
std::vector<uint8_t> bytes(std::initializer_list<int> l) {
    std::vector<uint8_t> v;
    for (int b : l) v.push_back(uint8_t(b));
    return v;
}

} // namespace

TEST(RpcFrame, EncodesLittleEndianHeaderAndPayload) {
    const uint8_t payload[] = {0xAA, 0xBB, 0xCC};
    auto f = encodeFrame(FrameKind::Reply, 0x01020304, 0x00220814, -2, payload);
    // The length 16 counts the 13 header bytes and 3 payload bytes, not its own four. Kind 2
    // follows, then id, method and status, lowest byte first; -2 becomes FE FF FF FF.
    EXPECT_EQ(f, bytes({16, 0, 0, 0, 2, 4, 3, 2, 1, 0x14, 0x08, 0x22, 0x00, 0xFE, 0xFF, 0xFF,
                        0xFF, 0xAA, 0xBB, 0xCC}));
}

TEST(RpcFrame, DecodesWhatWasEncodedAndReportsTheSizeUsed) {
    const uint8_t payload[] = {'h', 'i'};
    auto f = encodeFrame(FrameKind::Event, 7, 9, 0x7FFFFFFF, payload);
    f.push_back(0x55);  // start of the next frame
    DecodedFrame d;
    size_t used = 0;
    ASSERT_EQ(decodeFrame(f, d, used), DecodeStatus::Ok);
    // 4 length bytes, 13 header bytes and 2 payload bytes make 19 of the 20 given, so the next
    // frame's byte stays unused.
    EXPECT_EQ(used, f.size() - 1);
    EXPECT_EQ(d.header.kind, FrameKind::Event);
    EXPECT_EQ(d.header.id, 7u);
    EXPECT_EQ(d.header.method, 9u);
    EXPECT_EQ(d.header.status, 0x7FFFFFFF);
    EXPECT_EQ(d.payload, bytes({'h', 'i'}));
}

TEST(RpcFrame, TableOfShortAndMalformedInputs) {
    struct Case {
        const char* name;
        std::vector<uint8_t> in;
        // Compared with the announced length, which leaves out the four length bytes: 21 is
        // refused under a limit of 20.
        size_t limit;
        DecodeStatus want;
        const char* why;
    };
    // A length is judged as soon as its four bytes are there, so a bad one is Malformed at once
    // instead of asking for more. {14, 0, 0, 1} is 16777216 + 14, just over 16 MiB.
    const Case cases[] = {
        {"empty", {}, kMaxFrameSize, DecodeStatus::NeedMore, ""},
        {"three length bytes", bytes({13, 0, 0}), kMaxFrameSize, DecodeStatus::NeedMore, ""},
        {"length only", bytes({13, 0, 0, 0}), kMaxFrameSize, DecodeStatus::NeedMore, ""},
        {"length below header", bytes({12, 0, 0, 0}), kMaxFrameSize, DecodeStatus::Malformed,
         "frame shorter than its header"},
        {"zero length", bytes({0, 0, 0, 0}), kMaxFrameSize, DecodeStatus::Malformed,
         "frame shorter than its header"},
        {"over 16 MiB", bytes({14, 0, 0, 1}), kMaxFrameSize, DecodeStatus::Malformed,
         "frame over the size limit"},
        {"exactly 16 MiB is allowed", bytes({0, 0, 0, 1}), kMaxFrameSize, DecodeStatus::NeedMore, ""},
        {"all ones", bytes({255, 255, 255, 255}), kMaxFrameSize, DecodeStatus::Malformed,
         "frame over the size limit"},
        {"over a small limit", bytes({21, 0, 0, 0}), 20, DecodeStatus::Malformed,
         "frame over the size limit"},
        {"kind 0", bytes({13, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}), kMaxFrameSize,
         DecodeStatus::Malformed, "unknown frame kind"},
        {"kind 6", bytes({13, 0, 0, 0, 6, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}), kMaxFrameSize,
         DecodeStatus::Malformed, "unknown frame kind"},
        {"header cut short", bytes({13, 0, 0, 0, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}),
         kMaxFrameSize, DecodeStatus::NeedMore, ""},
        {"payload cut short", bytes({15, 0, 0, 0, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 'x'}),
         kMaxFrameSize, DecodeStatus::NeedMore, ""},
        {"hello without payload", bytes({13, 0, 0, 0, 5, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0}),
         kMaxFrameSize, DecodeStatus::Ok, ""},
    };
    for (const auto& c : cases) {
        DecodedFrame d;
        size_t used = 0;
        std::string why;
        EXPECT_EQ(decodeFrame(c.in, d, used, c.limit, &why), c.want) << c.name;
        // The reason must stay empty for NeedMore and Ok as well, not only match on failure.
        EXPECT_EQ(why, c.why) << c.name;
    }
}

TEST(RpcFrame, FramesOverASocketKeepTheirDescriptors) {
    // Frames back to back, some with descriptors: each must arrive with its own frame, not
    // with the bytes of its neighbours, whether the reader takes a frame's header and payload
    // apart or takes in the next frames with it (a read-ahead larger and smaller than the
    // frames).
    struct Sent {
        size_t size;
        size_t fds;
    };
    // Without descriptors the large read-ahead could take in all eight frames at once (9045
    // payload and 136 length and header bytes, under 16384), while 3000 bytes overrun the small
    // one many times. The empty frames with a descriptor have only their length and header to
    // carry it.
    const Sent sent[] = {{3000, 0}, {0, 1}, {3000, 0}, {40, 2}, {0, 0}, {3000, 1}, {5, 0}, {0, 1}};
    enum class Reader { Plain, AheadLarge, AheadSmall };
    for (Reader kind : {Reader::Plain, Reader::AheadLarge, Reader::AheadSmall}) {
        SCOPED_TRACE(int(kind));
        int sv[2];
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
        UniqueFd a(sv[0]), b(sv[1]);
        int p[2];
        ASSERT_EQ(::pipe(p), 0);
        UniqueFd pr(p[0]), pw(p[1]);
        // Numbers the frames from 1 and serves as both method and fill byte, so bytes or a header
        // taken from a neighbour show up as a wrong value.
        uint32_t m = 0;
        for (const auto& s : sent) {
            std::vector<UniqueFd> fds;
            for (size_t i = 0; i < s.fds; ++i) fds.push_back(pw.dup());
            std::vector<uint8_t> payload(s.size, uint8_t(++m));
            ASSERT_TRUE(detail::writeFrame(a.get(), FrameKind::Event, 0, m, 0, payload, fds));
        }
        // Frames already sent stay readable after this; the reader meets end of file only behind
        // the last one.
        a.reset();
        detail::FrameReader reader(kind == Reader::AheadSmall ? 64 : 16 * 1024);
        auto next = [&](detail::InFrame& f, std::string& why) {
            return kind == Reader::Plain ? detail::readFrame(b.get(), f, kMaxFrameSize, why)
                                         : reader.read(b.get(), f, kMaxFrameSize, why);
        };
        m = 0;
        for (const auto& s : sent) {
            ++m;
            detail::InFrame f;
            std::string why;
            ASSERT_EQ(next(f, why), detail::ReadResult::Ok) << why;
            EXPECT_EQ(f.header.method, m);
            EXPECT_EQ(f.payload, std::vector<uint8_t>(s.size, uint8_t(m)));
            ASSERT_EQ(f.fds.size(), s.fds) << "frame " << m;
            for (auto& fd : f.fds) {
                // Writing through the received descriptor and reading from the pipe's other end
                // shows that it is open and refers to that pipe, not just that a number arrived.
                ASSERT_EQ(::write(fd.get(), "x", 1), 1);
                char c = 0;
                ASSERT_EQ(::read(pr.get(), &c, 1), 1);
                EXPECT_EQ(c, 'x');
            }
        }
        detail::InFrame f;
        std::string why;
        EXPECT_EQ(next(f, why), detail::ReadResult::Eof);
        // Trivial for the plain reader, which leaves this object unused; for the other two it
        // shows that no bytes are left over.
        EXPECT_FALSE(reader.holdsBytes());
    }
}

TEST(RpcFrame, OversizedSendIsRefusedBeforeAnyByteGoesOut) {
    int sv[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
    UniqueFd a(sv[0]), b(sv[1]);
    std::vector<uint8_t> huge(kMaxPayloadSize + 1);
    EXPECT_FALSE(detail::writeFrame(a.get(), FrameKind::Event, 0, 1, 0, huge, {}));
    EXPECT_EQ(errno, EMSGSIZE);
    std::vector<UniqueFd> many;
    // The <= makes kMaxFds + 1 descriptors, one more than allowed.
    for (size_t i = 0; i <= kMaxFds; ++i) many.emplace_back(::dup(0));
    EXPECT_FALSE(detail::writeFrame(a.get(), FrameKind::Event, 0, 1, 0, {}, many));
    char c;
    // The sending end is still open, so an empty socket gives EAGAIN here; even one byte sent by
    // either refused call would be returned instead.
    EXPECT_EQ(::recv(b.get(), &c, 1, MSG_DONTWAIT), -1);
    EXPECT_EQ(errno, EAGAIN);
}
