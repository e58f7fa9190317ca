/*
 * Exercises Port over a pseudo-terminal, where the test plays the far device at the master end and
 * Port opens the slave end by COM number. The PortTest fixture creates the pair, points an
 * environment variable at the slave and opens the port, so each of its tests starts with a live
 * line. Settings are applied through Port and then read back at the master, and bytes are sent
 * from one end and checked at the other. Several timeouts run on a virtual clock, so many seconds
 * of deadline pass without a real wait of that length. The PortOpen tests use no pseudo-terminal
 * and cover refused opens and calls on a closed port.
 */
#include "platform/serial.h"

#include "pty_pair.h"

#include <gtest/gtest.h>

#include <thread>

using namespace tunedeck::serial;
using namespace tunedeck::serial::test;
using namespace std::chrono_literals;
namespace clk = tunedeck::clock;

namespace {

// The expected texts below spell out "COM7", so changing this number means changing them too.
constexpr int kCom = 7;

class PortTest : public ::testing::Test {
protected:
    // The order of these members matters: com reads pty's slave path while it is constructed, and
    // destruction runs backwards, so the port goes before the variable and the master end.
    PtyPair pty;
    ScopedComPath com{kCom, pty.slavePath()};
    Port port;

    void SetUp() override {
        // PtyPair reports a failed setup but leaves the path empty. A fatal failure here also
        // keeps the test body from running without a line.
        ASSERT_FALSE(pty.slavePath().empty());
        port.open(kCom);
    }

    // Waits (real time) until the port has received `n` bytes.
    bool arrived(std::size_t n) {
        // Bytes written at the master reach the slave's queue a little later, so tests wait here
        // before they check an exact count. The result is false after about two seconds.
        return eventually([&] { return port.inQueue() >= n; });
    }
};

std::string allBytes() {
    std::string s;
    // The counter is an int because an 8-bit one could never reach 256 and the loop would not end.
    for (int i = 0; i < 256; ++i) s.push_back(static_cast<char>(i));
    return s;
}

TEST_F(PortTest, OpensByComNumberThroughTheEnvironment) {
    EXPECT_TRUE(port.isOpen());
    EXPECT_EQ(port.comNumber(), kCom);
    EXPECT_EQ(port.path(), pty.slavePath());
    EXPECT_EQ(port.describe(), "COM7 (" + pty.slavePath() + ")");
    EXPECT_GE(port.fd(), 0);
}

TEST_F(PortTest, EveryByteValuePassesUnchangedBothWays) {
    const std::string bytes = allBytes();  // NUL, CR, LF, XON, XOFF, DEL, 0x80-0xFF ...
    // A terminal in its usual mode would act on some of these: ICRNL turns CR into LF, ISIG takes
    // 0x03 as an interrupt and IXON swallows 0x11 and 0x13. Equality therefore shows that the line
    // is raw.
    pty.write(bytes);
    std::string got(bytes.size(), '\0');
    ASSERT_EQ(port.readExact(got.data(), got.size(), clk::Deadline(clk::system(), 2s)),
              bytes.size());
    EXPECT_EQ(got, bytes);

    ASSERT_EQ(port.writeAll(bytes, clk::Deadline(clk::system(), 2s)), bytes.size());
    EXPECT_EQ(pty.read(bytes.size()), bytes);
    EXPECT_EQ(pty.pending(), 0u);  // no echo, no added CR
}

TEST_F(PortTest, LineSettingsAreSeenOnTheMasterSide) {
    struct Row {
        const char* text;
        speed_t speed;
        // Mark parity is CMSPAR with PARODD, space parity is CMSPAR alone. Even and no parity both
        // expect all parity flags false here, since PARENB is not compared.
        bool cstopb, parodd, cmspar;
    };
    // What a pseudo-terminal keeps: speed, stop bits, the odd and mark/space bits.
    const Row rows[] = {
        {"9600,N,8,1", B9600, false, false, false},
        {"19200,N,8,2", B19200, true, false, false},
        {"110,O,8,1", B110, false, true, false},
        {"38400,E,7,1", B38400, false, false, false},
        {"57600,M,8,2", B57600, true, true, true},
        {"115200,S,8,1", B115200, false, false, true},
        {"300,N,8,1", B300, false, false, false},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.text);
        port.setLine(r.text);
        termios t = pty.attrs();
        EXPECT_EQ(cfgetospeed(&t), r.speed);
        EXPECT_EQ((t.c_cflag & CSTOPB) != 0, r.cstopb);
        EXPECT_EQ((t.c_cflag & PARODD) != 0, r.parodd);
        EXPECT_EQ((t.c_cflag & CMSPAR) != 0, r.cmspar);
        // Raw binary line.
        EXPECT_EQ(t.c_lflag & (ECHO | ICANON | ISIG), 0u);
        EXPECT_EQ(t.c_oflag & OPOST, 0u);
        EXPECT_EQ(t.c_iflag & (ICRNL | IXON | ISTRIP), 0u);
        // Only speed and stop bits are compared on the way back, because parity and character size
        // may not survive on a pseudo-terminal.
        LineSettings back = port.line();
        EXPECT_EQ(back.baud, LineSettings::parse(r.text).baud);
        EXPECT_EQ(back.stopBits, LineSettings::parse(r.text).stopBits);
    }
}

TEST_F(PortTest, ParityAndDataBitsReachTheDriverWhereItKeepsThem) {
    // Older kernels keep parity enable and character size on a pseudo-terminal; newer ones
    // force 8 data bits without parity. Check them through the master where they are kept.
    port.setLine("19200,E,7,1");
    termios t = pty.attrs();
    // PARENB missing straight after even parity was requested means the driver dropped it, so the
    // test is skipped rather than failed.
    if (!(t.c_cflag & PARENB)) GTEST_SKIP() << "this kernel's pseudo-terminals drop parity";
    EXPECT_EQ(t.c_cflag & CSIZE, static_cast<tcflag_t>(CS7));
    EXPECT_EQ(port.line().text(), "19200,E,7,1");
}

TEST_F(PortTest, HandshakeIsSeenOnTheMasterSide) {
    port.setHandshake(Handshake::RtsCts);
    EXPECT_NE(pty.attrs().c_cflag & CRTSCTS, 0u);
    EXPECT_EQ(port.handshake(), Handshake::RtsCts);
    // From here on each switch must also clear what the previous mode set, which is why CRTSCTS is
    // checked along with IXON and IXOFF.
    port.setHandshake(Handshake::XonXoff);
    EXPECT_EQ(pty.attrs().c_cflag & CRTSCTS, 0u);
    EXPECT_EQ(pty.attrs().c_iflag & (IXON | IXOFF), static_cast<tcflag_t>(IXON | IXOFF));
    EXPECT_EQ(port.handshake(), Handshake::XonXoff);
    port.setHandshake(Handshake::None);
    EXPECT_EQ(pty.attrs().c_cflag & CRTSCTS, 0u);
    EXPECT_EQ(pty.attrs().c_iflag & (IXON | IXOFF), 0u);
    EXPECT_EQ(port.handshake(), Handshake::None);
    // Line settings leave the handshake alone.
    port.setHandshake(Handshake::RtsCts);
    port.setLine("9600,N,8,1");
    EXPECT_NE(pty.attrs().c_cflag & CRTSCTS, 0u);
}

TEST_F(PortTest, RefusedSettingsLeaveTheLineAsItWas) {
    // The starting state differs from what the refused requests ask for: the first would change
    // the speed, the second the two stop bits. A half-applied request would show in the checks
    // below.
    port.setLine("19200,N,8,2");
    LineSettings odd;
    // Filled in as a struct, so no settings text is parsed on the way to setLine(). POSIX termios
    // defines no speed constant for 14400.
    odd.baud = 14400;
    EXPECT_THROW(port.setLine(odd), Error);
    // CSTOPB can only choose between one and two stop bits, so 1.5 cannot be expressed.
    EXPECT_THROW(port.setLine("19200,N,8,1.5"), Error);
    termios t = pty.attrs();
    EXPECT_EQ(cfgetospeed(&t), static_cast<speed_t>(B19200));
    EXPECT_NE(t.c_cflag & CSTOPB, 0u);
}

TEST_F(PortTest, SecondOpenOfTheSamePortFailsWithPortInUse) {
    Port second;
    try {
        second.open(kCom);
        FAIL() << "second open succeeded";
    } catch (const Error& e) {
        EXPECT_EQ(e.code(), Errc::PortInUse);
        EXPECT_EQ(std::string(e.what()), "COM7 (" + pty.slavePath() + "): port in use");
    }
    EXPECT_FALSE(second.isOpen());
    // The same device by its path is the same port.
    EXPECT_THROW(second.openPath(pty.slavePath()), Error);
    EXPECT_FALSE(second.isOpen());

    // Closing the first port must release its claim. The same object that failed twice then opens,
    // so a failed open leaves it reusable.
    port.close();
    EXPECT_FALSE(port.isOpen());
    second.open(kCom);
    EXPECT_TRUE(second.isOpen());
}

TEST_F(PortTest, OpeningAnOpenPortIsRefused) {
    try {
        port.open(kCom);
        FAIL();
    } catch (const Error& e) {
        EXPECT_EQ(e.code(), Errc::AlreadyOpen);
    }
    EXPECT_TRUE(port.isOpen());  // still the first open
    // isOpen() alone would not show that the line still works after the refused open, so a byte is
    // sent through it.
    pty.write("x");
    char c = 0;
    EXPECT_EQ(port.read(&c, 1, clk::Deadline(clk::system(), 2s)), 1u);
    EXPECT_EQ(c, 'x');
}

TEST(PortOpen, MissingAndNonSerialDevicesAreRefused) {
    // The first path does not exist, so the system's error text is appended; the second opens but
    // is no terminal. Both must give the same error code.
    const std::pair<const char*, std::string> rows[] = {
        {"/nonexistent/ttyX", "COM9 (/nonexistent/ttyX): no such port: No such file or directory"},
        {"/dev/null", "COM9 (/dev/null): not a serial device"},
    };
    for (const auto& [path, message] : rows) {
        // Lives for one pass, so the variable is unset before the next row sets its own path.
        ScopedComPath com(9, path);
        Port p;
        try {
            p.open(9);
            // Not FAIL(), which would return from the test and skip the remaining row.
            ADD_FAILURE() << path;
        } catch (const Error& e) {
            EXPECT_EQ(e.code(), Errc::NoSuchPort);
            EXPECT_EQ(std::string(e.what()), message);
        }
        EXPECT_FALSE(p.isOpen());
    }
    Port p;
    try {
        p.open(0);
        FAIL();
    } catch (const Error& e) {
        EXPECT_EQ(e.code(), Errc::InvalidPort);
    }
}

TEST(PortOpen, ClosedPortRefusesEveryOperation) {
    Port p;
    char c;
    // Yields true only for an Error with code NotOpen; a different code and a call that does not
    // throw both yield false.
    auto notOpen = [](auto&& f) {
        try {
            f();
        } catch (const Error& e) {
            return e.code() == Errc::NotOpen;
        }
        return false;
    };
    EXPECT_TRUE(notOpen([&] { p.readAvailable(&c, 1); }));
    EXPECT_TRUE(notOpen([&] { p.writeSome("a", 1); }));
    EXPECT_TRUE(notOpen([&] { p.setLine("9600,N,8,1"); }));
    EXPECT_TRUE(notOpen([&] { p.purge(true, true); }));
    EXPECT_TRUE(notOpen([&] { p.inQueue(); }));
    EXPECT_TRUE(notOpen([&] { p.waitReadable(clk::Deadline(clk::system(), 0s)); }));
    EXPECT_EQ(p.fd(), -1);
    p.close();  // harmless
}

TEST_F(PortTest, ReadDeadlinePassesInVirtualTime) {
    clk::VirtualClock vc;
    auto realStart = std::chrono::steady_clock::now();
    char buf[8];
    EXPECT_EQ(port.read(buf, sizeof buf, clk::Deadline(vc, 100s)), 0u);
    // The read must use up the whole virtual deadline, not give up early with zero bytes.
    EXPECT_GE(vc.elapsed(), clk::Duration(100s));
    EXPECT_LT(std::chrono::steady_clock::now() - realStart, 30s);  // far from the 100 s
}

TEST_F(PortTest, ReadExactStopsAtTheDeadlineWithWhatCame) {
    pty.write("abc");
    clk::VirtualClock vc;
    char buf[5] = {};
    // Three of the five wanted bytes arrive, so the short count comes back once the deadline has
    // passed, without an exception.
    EXPECT_EQ(port.readExact(buf, 5, clk::Deadline(vc, 10s)), 3u);
    EXPECT_EQ(std::string(buf, 3), "abc");
    EXPECT_GE(vc.elapsed(), clk::Duration(10s));
}

TEST_F(PortTest, ReadInVirtualTimeStillSeesALivePeer) {
    clk::VirtualClock vc(true, 10s);  // generous grace: the writer must win, however late
    std::thread peer([&] {
        std::this_thread::sleep_for(20ms);
        pty.write("OK");
    });
    char buf[2] = {};
    std::size_t got = port.readExact(buf, 2, clk::Deadline(vc, 5s));
    // Joined before the checks, because destroying a thread that is still joinable terminates the
    // program.
    peer.join();
    EXPECT_EQ(got, 2u);
    EXPECT_EQ(std::string(buf, got), "OK");
    // Less than five virtual seconds used shows that the data ended the read, not the deadline.
    EXPECT_LT(vc.elapsed(), clk::Duration(5s));
}

TEST_F(PortTest, ReadDeadlinePassesInRealTime) {
    // Taken before the deadline is built, so the measured time cannot come out shorter than the 50
    // ms.
    auto start = std::chrono::steady_clock::now();
    char c;
    EXPECT_EQ(port.read(&c, 1, clk::Deadline(clk::system(), 50ms)), 0u);
    auto took = std::chrono::steady_clock::now() - start;
    EXPECT_GE(took, 50ms);
    EXPECT_LT(took, 1s);
}

TEST_F(PortTest, WriteAllStopsAtTheDeadlineWhenNobodyReads) {
    clk::VirtualClock vc;
    const std::string big(1 << 20, 'x');  // far more than the line's queues hold
    std::size_t sent = port.writeAll(big, clk::Deadline(vc, 5s));
    // With no reader at the master the queues fill up, so the count must lie strictly between 0
    // and 1048576 and the call must still return.
    EXPECT_GT(sent, 0u);
    EXPECT_LT(sent, big.size());
    EXPECT_GE(vc.elapsed(), clk::Duration(5s));
}

TEST_F(PortTest, PurgeDiscardsReceivedBytes) {
    pty.write("stale");
    ASSERT_TRUE(arrived(5));
    EXPECT_EQ(port.inQueue(), 5u);
    port.purge(true, false);
    EXPECT_EQ(port.inQueue(), 0u);
    // "stale" contains no 'd', so getting exactly this one byte shows that nothing survived the
    // purge.
    pty.write("d");
    char buf[8];
    ASSERT_EQ(port.read(buf, sizeof buf, clk::Deadline(clk::system(), 2s)), 1u);
    EXPECT_EQ(buf[0], 'd');
}

TEST_F(PortTest, QueueCountsFollowTheData) {
    EXPECT_EQ(port.inQueue(), 0u);
    EXPECT_EQ(port.outQueue(), 0u);
    pty.write("0123456789");
    ASSERT_TRUE(arrived(10));
    EXPECT_EQ(port.inQueue(), 10u);
    char buf[4];
    EXPECT_EQ(port.readAvailable(buf, 4), 4u);
    EXPECT_EQ(std::string(buf, 4), "0123");
    // Ten bytes arrived and four were read, so six remain.
    EXPECT_EQ(port.inQueue(), 6u);
}

TEST_F(PortTest, ReceiveNotificationDescriptorBecomesReadable) {
    pollfd p{port.fd(), POLLIN, 0};
    EXPECT_EQ(::poll(&p, 1, 0), 0);
    EXPECT_FALSE(port.waitReadable(clk::Deadline(clk::system(), 0s)));
    pty.write("R");
    p.revents = 0;
    ASSERT_EQ(::poll(&p, 1, 2000), 1);
    EXPECT_TRUE(p.revents & POLLIN);
    EXPECT_TRUE(port.waitReadable(clk::Deadline(clk::system(), 0s)));
    clk::VirtualClock vc;
    EXPECT_TRUE(port.waitReadable(clk::Deadline(vc, 1s)));
    // Data was already waiting, so the wait returned without moving the virtual clock at all.
    EXPECT_EQ(vc.elapsed(), clk::Duration::zero());
}

// Characters counted and left unread (echoes) keep the descriptor readable; the arrival
// watch still sleeps until the next one, and wakes for a hang-up.
TEST_F(PortTest, ArrivalWatchWakesForNewCharactersOnlyWhateverWaitsUnread) {
    const int watch = port.arrivalFd();
    ASSERT_GE(watch, 0);
    pollfd p{watch, POLLIN, 0};
    EXPECT_EQ(::poll(&p, 1, 0), 0);
    EXPECT_FALSE(port.takeArrivals());
    EXPECT_FALSE(port.waitArrival(clk::Deadline(clk::system(), 0s)));

    pty.write("a");
    EXPECT_TRUE(port.waitArrival(clk::Deadline(clk::system(), 10s)));
    ASSERT_TRUE(arrived(1));
    // Clears any notice still pending for "a" without reading the byte itself.
    port.takeArrivals();
    // "a" waits unread: the port's descriptor is readable, the watch is quiet.
    EXPECT_TRUE(port.waitReadable(clk::Deadline(clk::system(), 0s)));
    p.revents = 0;
    EXPECT_EQ(::poll(&p, 1, 0), 0);
    // Both clock kinds must time out here although a byte is waiting, first 20 ms of real time,
    // then 10 s of virtual time.
    EXPECT_FALSE(port.waitArrival(clk::Deadline(clk::system(), 20ms)));
    clk::VirtualClock vc;
    EXPECT_FALSE(port.waitArrival(clk::Deadline(vc, 10s)));

    // Arrivals between a take and the wait are not missed.
    pty.write("b");
    ASSERT_TRUE(arrived(2));
    p.revents = 0;
    EXPECT_EQ(::poll(&p, 1, 0), 1);
    EXPECT_TRUE(port.waitArrival(clk::Deadline(clk::system(), 0s)));
    // The successful waitArrival() has already used up the notice for "b", so none is left to
    // take.
    EXPECT_FALSE(port.takeArrivals());
    char buf[4];
    // Both "a" and "b" are still there: watching for arrivals never consumed the data.
    EXPECT_EQ(port.readAvailable(buf, sizeof buf), 2u);

    pty.closeMaster();
    // A hang-up wakes the watch just as a character does; hungUp() tells the two apart.
    EXPECT_TRUE(port.waitArrival(clk::Deadline(clk::system(), 10s)));
    EXPECT_TRUE(port.hungUp());
    port.close();
    EXPECT_EQ(port.arrivalFd(), -1);
}

TEST_F(PortTest, HangUpOfTheOtherEndIsReported) {
    pty.closeMaster();
    char c;
    try {
        // A hang-up has to raise an error, because a return of 0 already stands for a passed
        // deadline.
        port.read(&c, 1, clk::Deadline(clk::system(), 1s));
        FAIL() << "read after hang-up";
    } catch (const Error& e) {
        EXPECT_EQ(e.code(), Errc::HungUp);
    }
    try {
        port.writeAll("x", clk::Deadline(clk::system(), 1s));
        FAIL() << "write after hang-up";
    } catch (const Error& e) {
        EXPECT_EQ(e.code(), Errc::HungUp);
    }
}

TEST_F(PortTest, PseudoTerminalHasNoModemLinesOrErrorCounts) {
    // A device without these lines is reported by a false result, not by an exception, whether the
    // line is to be raised or dropped.
    EXPECT_FALSE(port.setDtr(true));
    EXPECT_FALSE(port.setRts(false));
    EXPECT_EQ(port.errorCounts(), LineErrors{});
    EXPECT_EQ(port.takeErrors(), LineErrors{});
}

TEST_F(PortTest, MovedPortKeepsTheOpenLine) {
    Port other = std::move(port);
    // Looking at the moved-from object is deliberate: it must read as closed, so that two objects
    // never claim one line.
    EXPECT_FALSE(port.isOpen());
    EXPECT_TRUE(other.isOpen());
    EXPECT_EQ(other.comNumber(), kCom);
    pty.write("m");
    char c = 0;
    EXPECT_EQ(other.read(&c, 1, clk::Deadline(clk::system(), 2s)), 1u);
    EXPECT_EQ(c, 'm');
}

} // namespace
