// The serial axis transport against a scripted drive on the master side of a
// pseudo-terminal.
#include "vqapi/serial_axis.h"

#include "platform/clock.h"
#include "pty_pair.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <thread>

#include <unistd.h>

using namespace tunedeck::vqapi;
using namespace tunedeck::serial::test;
using namespace std::chrono_literals;
namespace clk = tunedeck::clock;

namespace {

constexpr int kCom = 8;

// Members are built in declaration order: the pseudo-terminal must exist before its path is mapped
// to COM8, and the virtual clock before it is installed.
class SerialAxisTest : public ::testing::Test {
protected:
    PtyPair pty;
    ScopedComPath com{kCom, pty.slavePath()};
    clk::VirtualClock vclock{true, 400ms};
    clk::ScopedClock scoped{vclock};
    SerialAxisLine line;

    void SetUp() override {
        ASSERT_FALSE(pty.slavePath().empty());
        line.portName = "COM8";
        ASSERT_EQ(SerialAxisOpen(line), 0u);
    }
    // Also runs after a test that closed the line itself, which works because a second
    // SerialAxisClose returns 0 as well.
    void TearDown() override { SerialAxisClose(line); }

    // Plays the drive: reads the command line, answers `reply`.
    std::thread drive(const std::string& expected, const std::string& reply) {
        // The command call blocks until the reply is complete, so the drive needs its own thread.
        // The strings are captured by value because the caller's temporaries may be gone before
        // the thread reads them. The caller must join the returned thread; destroying it while
        // joinable ends the process.
        return std::thread([this, expected, reply] {
            EXPECT_EQ(pty.read(expected.size()), expected);
            pty.write(reply);
        });
    }
};

TEST_F(SerialAxisTest, OpensAt9600EightNoneOne) {
    EXPECT_TRUE(line.port.isOpen());
    termios t = pty.attrs();
    EXPECT_EQ(cfgetospeed(&t), static_cast<speed_t>(B9600));
    // A clear CSTOPB means one stop bit, so stopBits 0 below is a code for that setting and not a
    // count.
    EXPECT_FALSE(t.c_cflag & CSTOPB);
    EXPECT_EQ(line.baud, 9600);
    EXPECT_EQ(line.dataBits, 8);
    EXPECT_EQ(line.parity, 0);
    EXPECT_EQ(line.stopBits, 0);
}

// The reply stops at the first ">", and the two characters before it are dropped whatever they
// are, so "x>" gives an empty text. "VER 3.1\r\n>" has its ">" at 9 and keeps 7 characters. The
// "ab>cd>" row leaves bytes unread, so it stays last, where no later row can pick them up.
TEST_F(SerialAxisTest, RepliesAreReadToThePromptNormalisedAndCut) {
    struct Case {
        std::string drive;
        uint32_t len;
        std::string want;
    } cases[] = {
        {"1234\r\n-->", 100, "1234\r\n"},      // first ">" at 8: the first 6 characters
        {"VER 3.1\r\n>", 100, "VER 3.1"},
        {"a\n\rb\n\r>", 100, "a\r\nb"},        // LF CR becomes CR LF
        {">", 100, ""},
        {"x>", 100, ""},
        {"abcdefgh\r\n>", 5, "abcd"},          // the rest is read and dropped
        {"ab>cd>", 100, ""},                   // "cd>" is left on the line for nobody
    };
    for (const auto& k : cases) {
        auto t = drive("VAR\r", k.drive);
        // The four extra bytes keep the check of buf[k.len], the first byte beyond the length
        // passed in, inside the vector.
        std::vector<char> buf(k.len + 4, 'x');
        EXPECT_EQ(SerialAxisCommand(line, kCommSerial, kCommandTimeout, "VAR", buf.data(), k.len),
                  0u)
            << k.drive;
        t.join();
        EXPECT_EQ(std::string(buf.data()), k.want) << k.drive;
        EXPECT_EQ(buf[k.len], 'x') << "wrote past the buffer";
    }
}

TEST_F(SerialAxisTest, ALongReplyIsDrainedSoTheNextCommandStartsClean) {
    auto t = drive("DUMP\r", std::string(300, 'v') + "\r\n-->");
    char buf[16];
    EXPECT_EQ(SerialAxisCommand(line, kCommSerial, 0, "DUMP", buf, sizeof buf), 0u);
    t.join();
    // Of the 16 bytes one goes to the NUL, leaving 15 characters. Had the rest of the 305-byte
    // reply stayed on the line, the VER command would read it as its own answer.
    EXPECT_EQ(std::string(buf), std::string(15, 'v'));
    auto t2 = drive("VER\r", "5.0\r\n-->");
    EXPECT_EQ(SerialAxisCommand(line, kCommSerial, 0, "VER", buf, sizeof buf), 0u);
    t2.join();
    EXPECT_EQ(std::string(buf), "5.0\r\n");
}

TEST_F(SerialAxisTest, CommandIsCutTo512Characters) {
    const std::string cmd(600, 'C');
    // The carriage return is added after the cut, so the drive sees 513 bytes.
    auto t = drive(std::string(512, 'C') + "\r", ">");
    char buf[8];
    EXPECT_EQ(SerialAxisCommand(line, kCommSerial, 0, cmd.c_str(), buf, sizeof buf), 0u);
    t.join();
}

TEST_F(SerialAxisTest, MultidropIsNotServedAndSendsNothing) {
    char buf[8] = "keep";
    EXPECT_EQ(SerialAxisCommand(line, 2, 0, "VER", buf, sizeof buf), kErrNotImplemented);
    EXPECT_STREQ(buf, "keep");
    // A real pause, not a virtual one, gives any byte sent by mistake time to arrive before the
    // count is read.
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(pty.pending(), 0u);
}

TEST_F(SerialAxisTest, SilentDriveTimesOutBounded) {
    char buf[32];
    std::strcpy(buf, "old");
    auto realStart = std::chrono::steady_clock::now();
    // Two clocks are compared: the virtual one must advance by the full silence limit, while the
    // real one shows that the test did not actually wait it out.
    auto before = vclock.elapsed();
    EXPECT_EQ(SerialAxisCommand(line, kCommSerial, 0, "VER", buf, sizeof buf), kErrTimeout);
    EXPECT_STREQ(buf, "");
    EXPECT_GE(vclock.elapsed() - before, kSerialAxisSilence);
    EXPECT_LT(std::chrono::steady_clock::now() - realStart, 3s);
    EXPECT_EQ(pty.read(4), "VER\r");
}

TEST_F(SerialAxisTest, DriveThatStopsMidReplyTimesOut) {
    auto t = drive("VER\r", "5.0\r\n");  // no prompt
    char buf[32];
    EXPECT_EQ(SerialAxisCommand(line, kCommSerial, 0, "VER", buf, sizeof buf), kErrTimeout);
    t.join();
    // The "5.0" that did arrive is discarded; a timeout hands back an empty text, never a partial
    // reply.
    EXPECT_STREQ(buf, "");
}

TEST_F(SerialAxisTest, ClosedPortFailsAtTheWriteWithInvalidHandle) {
    EXPECT_EQ(SerialAxisClose(line), 0u);
    EXPECT_EQ(SerialAxisClose(line), 0u);
    char buf[16];
    std::strcpy(buf, "ab\n\rcd\r\n");
    EXPECT_EQ(SerialAxisCommand(line, kCommSerial, 0, "VER", buf, sizeof buf),
              kSysErrorInvalidHandle);
    EXPECT_STREQ(buf, "ab\r\ncd");  // the caller's text, normalised
    // An unterminated caller buffer is read only within its length.
    char raw[4] = {'a', 'b', 'c', 'd'};
    EXPECT_EQ(SerialAxisCommand(line, kCommSerial, 0, "VER", raw, sizeof raw),
              kSysErrorInvalidHandle);
    // With no NUL in the four bytes, the last character gives way to the terminator.
    EXPECT_EQ(std::string(raw, 3), "abc");
    EXPECT_EQ(raw[3], '\0');
}

TEST_F(SerialAxisTest, PortInUseOrMissing) {
    SerialAxisLine second;
    second.portName = "COM8";
    // The fixture's line still holds COM8, so a second open is refused.
    EXPECT_EQ(SerialAxisOpen(second), kSysErrorAccessDenied);
    EXPECT_FALSE(second.port.isOpen());
    ScopedComPath missing{12, "/nonexistent/tty"};
    second.portName = "COM12";
    EXPECT_EQ(SerialAxisOpen(second), kSysErrorFileNotFound);
}

// Trimming has to come before the swap of LF CR: swapping first would find a false pair inside
// "\r\n\r\n" and break the line end that should remain. A swapped pair is not looked at again, so
// "\n\r\r" becomes "\r\n\r". Both overloads must agree on each row.
TEST(NormaliseLineEnds, Table) {
    struct Case {
        std::string in, out;
    } cases[] = {
        {"", ""},
        {"abc\r\n", "abc"},
        {"abc\n\r", "abc"},
        {"abc\r\n\r\n", "abc\r\n"},  // at most two go
        {"a\n\rb", "a\r\nb"},
        {"a\nb", "a\nb"},            // a lone LF stays
        {"a\n\r\rb", "a\r\n\rb"},
        {"\r", ""},
    };
    for (const auto& k : cases) {
        std::string s = k.in;
        NormaliseLineEnds(s);
        EXPECT_EQ(s, k.out);
        std::vector<char> buf(k.in.begin(), k.in.end());
        buf.push_back('\0');
        NormaliseLineEnds(buf.data());
        EXPECT_EQ(std::string(buf.data()), k.out);
    }
}

} // namespace

namespace {

// The drive's line goes away and comes back on the same link (a simulator restarted there):
// commands fail while it is gone, and the next one after it is back reaches the drive on a
// line opened again at 9600 8N1, without the axis being created again.
TEST(SerialAxisLineLost, OpenedAgainByItsPathWhenBack) {
    SerialAxisLine line_;
    clk::VirtualClock vclock{true, 400ms};
    clk::ScopedClock scoped{vclock};
    char tmpl[] = "/tmp/axis-link-XXXXXX";
    const std::string dir = ::mkdtemp(tmpl);
    const std::string link = dir + "/com";
    // symlink fails if the name exists, so the old link is removed first; on the first call there
    // is nothing to remove.
    auto pointAt = [&](const PtyPair& p) {
        ::unlink(link.c_str());
        ASSERT_EQ(::symlink(p.slavePath().c_str(), link.c_str()), 0);
    };
    auto command = [&](PtyPair* drive) {
        std::thread t;
        // A null drive means nobody is there to answer, so no thread is started that would wait
        // for the command.
        if (drive)
            t = std::thread([drive] {
                EXPECT_EQ(drive->read(4), "VER\r");
                drive->write("3.5\r\n>");
            });
        char reply[64] = {};
        const uint32_t r = SerialAxisCommand(line_, kCommSerial, kCommandTimeout, "VER", reply, sizeof reply);
        if (t.joinable()) t.join();
        return std::make_pair(r, std::string(reply));
    };
    auto first = std::make_unique<PtyPair>();
    pointAt(*first);
    // COM8 is mapped to the link and not to the terminal's own path, so moving the link later
    // changes where the same port name leads.
    ScopedComPath com(kCom, link);
    line_.portName = "COM8";
    ASSERT_EQ(SerialAxisOpen(line_), 0u);
    EXPECT_EQ(command(first.get()), std::make_pair(0u, std::string("3.5")));

    first.reset();
    EXPECT_NE(command(nullptr).first, 0u) << "the line is gone";
    // The second failure shows that a failed attempt does not leave the line looking usable.
    EXPECT_NE(command(nullptr).first, 0u) << "still gone";

    PtyPair second;
    pointAt(second);
    // No SerialAxisOpen is called here, so the command itself has to open the line again.
    EXPECT_EQ(command(&second), std::make_pair(0u, std::string("3.5")));
    const termios t = second.attrs();
    // This is a different terminal from the first, so the speed must have been set again during
    // the reopening.
    EXPECT_EQ(cfgetospeed(&t), static_cast<speed_t>(B9600));
    SerialAxisClose(line_);
    ::unlink(link.c_str());
    ::rmdir(dir.c_str());
}

} // namespace
