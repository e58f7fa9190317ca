// SLIP framing: a table of datagrams and their bytes on the line, frames that arrive in
// pieces, and the link between a serial line (a pseudo-terminal) and a packet descriptor (a
// packet socket pair standing in for the network interface).
#include "platform/slip.h"

#include "pty_pair.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <thread>

namespace tunedeck::slip {
namespace {

using Bytes = std::vector<uint8_t>;

TEST(Slip, FramesEscapeEndAndEsc) {
    struct Case {
        Bytes datagram;
        Bytes line;
    };
    const Case cases[] = {
        {{0x45, 0x00}, {0xC0, 0x45, 0x00, 0xC0}},
        {{0xC0}, {0xC0, 0xDB, 0xDC, 0xC0}},
        {{0xDB}, {0xC0, 0xDB, 0xDD, 0xC0}},
        {{0x01, 0xC0, 0xDB, 0x02}, {0xC0, 0x01, 0xDB, 0xDC, 0xDB, 0xDD, 0x02, 0xC0}},
        {{0xDB, 0xDC}, {0xC0, 0xDB, 0xDD, 0xDC, 0xC0}}, // ESC then a plain ESC_END byte
    };
    for (const auto& c : cases) {
        EXPECT_EQ(encode(c.datagram), c.line);
        // Back again, whole and one byte at a time.
        for (size_t piece : {c.line.size(), size_t{1}}) {
            Decoder d;
            std::vector<Bytes> got;
            for (size_t i = 0; i < c.line.size(); i += piece)
                d.feed(c.line.data() + i, std::min(piece, c.line.size() - i), [&](Bytes b) { got.push_back(b); });
            EXPECT_EQ(got, std::vector<Bytes>{c.datagram});
        }
    }
}

TEST(Slip, SplitFramesNoiseAndOversizedDatagrams) {
    Decoder d(4);
    std::vector<Bytes> got;
    auto feed = [&](Bytes b) { d.feed(b.data(), b.size(), [&](Bytes x) { got.push_back(x); }); };
    feed({0xC0, 0xC0, 0x01});       // empty frame: nothing
    feed({0x02, 0xDB});              // a frame split inside its escape
    feed({0xDC, 0xC0, 0x03, 0x04});  // ... ends; the next begins
    feed({0x05, 0x06, 0x07, 0xC0});  // five bytes: too long for 4, dropped
    feed({0xDB, 0x41, 0xC0});        // ESC before another byte keeps that byte
    EXPECT_EQ(got, (std::vector<Bytes>{{0x01, 0x02, 0xC0}, {0x41}}));
    EXPECT_EQ(d.dropped(), 1u);
}

TEST(Slip, LinkCarriesDatagramsBetweenALineAndAnInterface) {
    serial::test::PtyPair pty;
    const int line = ::open(pty.slavePath().c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(line, 0);
    termios t{};
    ::tcgetattr(line, &t);
    ::cfmakeraw(&t);
    ::tcsetattr(line, TCSANOW, &t);
    int sp[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_SEQPACKET, 0, sp), 0);
    std::atomic<bool> stop{false};
    int result = -1;
    std::thread link([&] { result = runLink(line, sp[0], stop); });

    // From the interface to the line: framed.
    const Bytes out{0x45, 0xC0, 0x10};
    ASSERT_EQ(::write(sp[1], out.data(), out.size()), 3);
    Bytes seen;
    const Bytes want = encode(out);
    for (auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
         seen.size() < want.size() && std::chrono::steady_clock::now() < end;) {
        pollfd p{pty.master(), POLLIN, 0};
        if (::poll(&p, 1, 50) > 0) {
            uint8_t b[64];
            const ssize_t n = ::read(pty.master(), b, sizeof b);
            if (n > 0) seen.insert(seen.end(), b, b + n);
        }
    }
    EXPECT_EQ(seen, want);

    // From the line to the interface, in two pieces: one datagram.
    const Bytes in1{0xC0, 0x45, 0xDB}, in2{0xDD, 0x20, 0xC0};
    ASSERT_EQ(::write(pty.master(), in1.data(), in1.size()), 3);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_EQ(::write(pty.master(), in2.data(), in2.size()), 3);
    pollfd p{sp[1], POLLIN, 0};
    ASSERT_GT(::poll(&p, 1, 5000), 0);
    uint8_t got[64];
    const ssize_t n = ::read(sp[1], got, sizeof got);
    EXPECT_EQ(Bytes(got, got + std::max<ssize_t>(n, 0)), (Bytes{0x45, 0xDB, 0x20}));

    stop = true;
    link.join();
    EXPECT_EQ(result, 0);
    ::close(sp[0]);
    ::close(sp[1]);
    ::close(line);
}

} // namespace
} // namespace tunedeck::slip
