/*
 * Drives CommControl against one side of a pseudo-terminal while the test plays the far end on the
 * other. The fixture maps a COM number to the pseudo-terminal's path, so the control opens it as
 * it would a real port. Effects are read back from outside the control: bytes and termios
 * attributes come from the pair, and failures are compared by CommError number through
 * errorNumber. Tests with time limits or reopening run on a virtual clock, while arriving bytes
 * are waited for in real time. The tests of failed opens build their own device files or links
 * instead of using the fixture.
 */
#include "platform/serial.h"

#include "file_access.h"
#include "pty_pair.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <iostream>
#include <memory>

#include <unistd.h>

using namespace tunedeck::serial;
using namespace tunedeck::serial::test;
using namespace std::chrono_literals;
namespace clk = tunedeck::clock;

namespace {

// Differs from the control's default port 1, so an open that ignored setCommPort would not reach
// the pseudo-terminal.
constexpr int kCom = 4;

// The number a call raised, or 0 when it raised nothing.
template <class F>
int errorNumber(F&& f, std::string* text = nullptr) {
    // Only CommError is turned into a number; any other exception passes through and fails the
    // test that called. The result 0 therefore means that the call returned normally.
    try {
        f();
    } catch (const CommError& e) {
        // Written only when an error was raised; after a call that succeeds the caller's string
        // keeps its old content.
        if (text) *text = e.what();
        return e.number();
    }
    return 0;
}

// The member order matters: the path mapping is built from the pseudo-terminal's slave path, so
// the pair must exist first. Destruction runs the other way, so the control goes before the
// mapping and the pair it uses.
class CommControlTest : public ::testing::Test {
protected:
    PtyPair pty;
    ScopedComPath com{kCom, pty.slavePath()};
    CommControl comm;

    // The port number has to be set before the open, because an open control refuses a new one
    // with 8005. A failed ASSERT here returns from this helper only, so the calling test still
    // runs on.
    void openAt(const char* settings) {
        comm.setCommPort(kCom);
        comm.setSettings(settings);
        comm.setPortOpen(true);
        ASSERT_TRUE(comm.portOpen());
    }
    // Bytes written at the far end may reach the control a little later, so tests wait here before
    // reading. The wait ends at n or more; a test that needs the exact count checks it afterwards.
    bool arrived(int n) {
        return eventually([&] { return comm.inBufferCount() >= n; });
    }
};

TEST(CommControlDefaults, PropertiesBeforeOpen) {
    CommControl c;
    EXPECT_EQ(c.commPort(), 1);
    EXPECT_EQ(c.settings(), "9600,N,8,1");
    EXPECT_FALSE(c.portOpen());
    EXPECT_EQ(c.inputLen(), 0);
    EXPECT_EQ(c.handshaking(), Handshake::None);
    EXPECT_TRUE(c.dtrEnable());
    EXPECT_FALSE(c.rtsEnable());
    EXPECT_EQ(c.inBufferSize(), 1024);
    EXPECT_EQ(c.outBufferSize(), 512);
}

TEST_F(CommControlTest, OpensWithTheSettingsTextAndExchangesText) {
    openAt("19200,N,8,1");
    termios t = pty.attrs();
    EXPECT_EQ(cfgetospeed(&t), static_cast<speed_t>(B19200));

    comm.output("VER\r");
    EXPECT_EQ(pty.read(4), "VER\r");

    pty.write("ABC");
    ASSERT_TRUE(arrived(3));
    EXPECT_EQ(comm.inBufferCount(), 3);
    // InputLen caps a single input() call: with 1 it takes "A" and leaves two characters waiting,
    // with 0 it takes all that is left. Reading with nothing waiting gives an empty text, not an
    // error.
    comm.setInputLen(1);
    EXPECT_EQ(comm.input(), "A");
    EXPECT_EQ(comm.inBufferCount(), 2);
    comm.setInputLen(0);
    EXPECT_EQ(comm.input(), "BC");
    EXPECT_EQ(comm.input(), "");
    EXPECT_EQ(comm.inBufferCount(), 0);
}

TEST_F(CommControlTest, TextIsBytesBothWays) {
    openAt("9600,N,8,1");
    const std::string text = "\x80\xe9\xff\x00\x07\r\n->";
    const std::string withNul(text.data(), 10);
    comm.output(withNul);
    EXPECT_EQ(pty.read(withNul.size()), withNul);
    pty.write(withNul);
    ASSERT_TRUE(arrived(static_cast<int>(withNul.size())));
    EXPECT_EQ(comm.input(), withNul);
}

TEST_F(CommControlTest, InputReturnsEverythingWaitingBeyondOneReadBuffer) {
    openAt("115200,N,8,1");
    std::string big;
    // The repeating alphabet makes a lost or reordered piece show up in the comparison. The 3000
    // bytes are nearly three times the default InBufferSize of 1024 and end in 'j', as 2999 % 26
    // is 9.
    for (int i = 0; i < 3000; ++i) big.push_back(static_cast<char>('a' + i % 26));
    pty.write(big);
    ASSERT_TRUE(arrived(static_cast<int>(big.size())));
    EXPECT_EQ(comm.input(), big);
}

TEST_F(CommControlTest, SettingInBufferCountToZeroDiscardsInput) {
    openAt("9600,N,8,1");
    pty.write("garbage");
    ASSERT_TRUE(arrived(7));
    // Assigning the count is a command to discard, not a way to set a size, so zero is the
    // accepted value and 5 is refused with 380.
    comm.setInBufferCount(0);
    EXPECT_EQ(comm.inBufferCount(), 0);
    EXPECT_EQ(comm.input(), "");
    EXPECT_EQ(errorNumber([&] { comm.setInBufferCount(5); }), 380);
    comm.setOutBufferCount(0);
    EXPECT_EQ(comm.outBufferCount(), 0);
}

TEST_F(CommControlTest, SettingsChangeTheOpenLineAtOnce) {
    openAt("9600,N,8,1");
    // The lower-case parity letter comes back as N, since the control reports the parsed settings
    // and not the text it was given. Only baud and stop bits change here because a pseudo-terminal
    // does not keep the parity and data bits it is given.
    comm.setSettings("38400,n,8,2");
    EXPECT_EQ(comm.settings(), "38400,N,8,2");
    termios t = pty.attrs();
    EXPECT_EQ(cfgetospeed(&t), static_cast<speed_t>(B38400));
    EXPECT_NE(t.c_cflag & CSTOPB, 0u);
}

TEST_F(CommControlTest, HandshakingChangesTheOpenLine) {
    openAt("9600,N,8,1");
    // No reopen follows: the flag must appear on the line as soon as the property is set, and go
    // away again with None.
    comm.setHandshaking(Handshake::RtsCts);
    EXPECT_NE(pty.attrs().c_cflag & CRTSCTS, 0u);
    comm.setHandshaking(Handshake::None);
    EXPECT_EQ(pty.attrs().c_cflag & CRTSCTS, 0u);
    // Set before opening: applied by the open.
    comm.setPortOpen(false);
    comm.setHandshaking(Handshake::XonXoff);
    comm.setPortOpen(true);
    EXPECT_EQ(pty.attrs().c_iflag & (IXON | IXOFF), static_cast<tcflag_t>(IXON | IXOFF));
    // The cast makes a value outside the enumeration, which the compiler accepts, so the control
    // has to check the range itself at run time.
    EXPECT_EQ(errorNumber([&] { comm.setHandshaking(static_cast<Handshake>(7)); }), 380);
}

TEST_F(CommControlTest, RefusedSettingsTextKeepsThePreviousSettings) {
    const std::pair<const char*, const char*> rows[] = {
        {"9600,N,8,1.5", "1.5 stop bits are not supported"},
        {"9600,Q,8,1", "Invalid parity: \"Q\""},
        {"12345,N,8,1", "Invalid baud rate: 12345"},
        {"nonsense", "expected four fields"},
    };
    comm.setSettings("19200,N,8,1");
    // The closed pass comes first because nothing in the loop closes the port again. Closed, a
    // refusal must leave the stored settings alone; open, it must leave the line alone too, which
    // the termios check after the loop confirms.
    for (bool open : {false, true}) {
        if (open) openAt("19200,N,8,1");
        for (const auto& [text, part] : rows) {
            SCOPED_TRACE(text);
            std::string message;
            EXPECT_EQ(errorNumber([&] { comm.setSettings(text); }, &message), 380);
            // The message carries both the control's general wording and the parser's specific
            // reason, so a user learns which field was refused.
            EXPECT_NE(message.find("Invalid property value"), std::string::npos) << message;
            EXPECT_NE(message.find(part), std::string::npos) << message;
            EXPECT_EQ(comm.settings(), "19200,N,8,1");
        }
    }
    termios t = pty.attrs();
    EXPECT_EQ(cfgetospeed(&t), static_cast<speed_t>(B19200));
}

TEST_F(CommControlTest, ErrorNumbersOfTheControl) {
    // Port numbers run from 1 to 255, so 0 and 256 are the nearest refused values on each side.
    // The refusal leaves the default 1 in place.
    EXPECT_EQ(errorNumber([&] { comm.setCommPort(0); }), 8002);
    EXPECT_EQ(errorNumber([&] { comm.setCommPort(256); }), 8002);
    EXPECT_EQ(comm.commPort(), 1);
    // Using the line while it is closed gives 8012, a property value out of range gives 380, and
    // changing what is fixed during an open gives 8005, as the second half shows.
    EXPECT_EQ(errorNumber([&] { comm.output("x"); }), 8012);
    EXPECT_EQ(errorNumber([&] { comm.input(); }), 8012);
    EXPECT_EQ(errorNumber([&] { comm.inBufferCount(); }), 8012);
    EXPECT_EQ(errorNumber([&] { comm.outBufferCount(); }), 8012);
    EXPECT_EQ(errorNumber([&] { comm.setInputLen(-1); }), 380);
    EXPECT_EQ(errorNumber([&] { comm.setInBufferSize(0); }), 380);
    EXPECT_EQ(errorNumber([&] { comm.setPortOpen(false); }), 0);  // closing a closed port

    openAt("9600,N,8,1");
    std::string text;
    EXPECT_EQ(errorNumber([&] { comm.setPortOpen(true); }, &text), 8005);
    // rfind with position 0 can match only at the start, so this asks whether the text begins with
    // the phrase.
    EXPECT_EQ(text.rfind("Port already open", 0), 0u) << text;
    EXPECT_EQ(errorNumber([&] { comm.setCommPort(5); }), 8005);
    EXPECT_EQ(errorNumber([&] { comm.setInBufferSize(2048); }), 8005);
    EXPECT_EQ(comm.commPort(), kCom);
    EXPECT_TRUE(comm.portOpen());
}

TEST_F(CommControlTest, OpeningAPortHeldElsewhereFailsAndStaysClosed) {
    Port holder;
    // A second open of the same device is refused even within one process. The number is the same
    // 8005 as for opening a control twice, so the text is what tells the two apart.
    holder.open(kCom);
    comm.setCommPort(kCom);
    std::string text;
    EXPECT_EQ(errorNumber([&] { comm.setPortOpen(true); }, &text), 8005);
    EXPECT_NE(text.find("port in use"), std::string::npos) << text;
    EXPECT_FALSE(comm.portOpen());
    holder.close();
    // The same control opens once the holder has let go, so a failed attempt leaves nothing behind
    // that blocks a later one.
    comm.setPortOpen(true);
    EXPECT_TRUE(comm.portOpen());
}

TEST_F(CommControlTest, OpeningAMissingPortFails) {
    ScopedComPath missing(6, "/nonexistent/ttyQ");
    comm.setCommPort(6);
    std::string text;
    EXPECT_EQ(errorNumber([&] { comm.setPortOpen(true); }, &text), 8002);
    EXPECT_NE(text.find("/nonexistent/ttyQ"), std::string::npos) << text;
    EXPECT_FALSE(comm.portOpen());
}

// Each way a device cannot be opened is told with the device's path and the system's reason;
// a permission error also with what to do about it (the device's group, a new login).
TEST(CommControlOpenProblem, NamesTheDeviceTheCauseAndForPermissionTheGroup) {
    // Has to live until the rows are done: with the override in force, root would get past the
    // file modes and the permission rows would not fail as expected.
    WithoutFileAccessOverride asUser;
    if (!asUser.ok()) GTEST_SKIP() << "cannot drop the file-permission override: " << asUser.why();
    const gid_t group = serialGroup();
    if (group == static_cast<gid_t>(-1)) GTEST_SKIP() << "the system has neither a dialout nor a nogroup group";
    // A member would be let in by the 0660 row, whose group bits grant read and write, so the
    // expected refusal could not happen.
    if (memberOf(group)) GTEST_SKIP() << "this user is in the group " << groupNameOf(group) << " of the test's devices";
    char tmpl[] = "/tmp/serial-open-problem-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    const std::filesystem::path dir = tmpl;
    struct Row {
        const char* name;
        mode_t mode;
        uid_t owner;
        const char* cause;    // after "PATH: "
        bool groupAdvice;     // the group, usermod and the new login
        bool modeNote;        // the group itself has no access either
        int number;
    };
    // The missing row never gets a file. Mode 0000 shuts out even its owner and the group, hence
    // the extra note; 0660 under another owner shuts out only those outside the group. The plain
    // file can be opened but is no terminal, so it yields 8002 and no advice.
    const Row rows[] = {
        {"missing", 0, 0, "No such file or directory", false, false, 8002},
        {"mode-000", 0000, ::getuid(), "Permission denied", true, true, 8020},
        {"group-only", 0660, 65534, "Permission denied", true, false, 8020},
        {"plain-file", 0666, ::getuid(), "not a serial device", false, false, 8002},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        const std::filesystem::path node = dir / r.name;
        std::string groupName;
        if (std::string(r.name) != "missing") {
            std::string why;
            groupName = makeLockedNode(node, r.mode, r.owner, group, &why);
            // An empty name means the file could not be given its owner, group or mode, which
            // happens to an ordinary user when the owner is 65534. Only this row is dropped, with
            // a note in the output, and the others still run.
            if (groupName.empty()) {
                std::cout << "[ SKIPPED  ] row " << r.name << ": " << why << "\n";
                continue;
            }
        }
        ScopedComPath com(5, node.string());
        CommControl comm;
        comm.setCommPort(5);
        try {
            comm.setPortOpen(true);
            ADD_FAILURE() << "opened";
            continue;
        } catch (const CommError& e) {
            EXPECT_EQ(e.number(), r.number) << e.what();
            EXPECT_EQ(e.path(), node.string());
            const auto problem = explainOpenFailure(e);
            ASSERT_TRUE(problem.has_value());
            EXPECT_EQ(problem->cause, node.string() + ": " + r.cause);
            if (r.groupAdvice) {
                // Compared as a prefix, because the note about the mode may follow the group
                // advice in the same text.
                EXPECT_EQ(problem->advice.rfind("The device belongs to the group " + groupName +
                                                    ": add yourself to it (sudo usermod -aG " + groupName +
                                                    " $USER), then log in again.",
                                                0),
                          0u)
                    << problem->advice;
            } else {
                EXPECT_EQ(problem->advice, "");
            }
            EXPECT_EQ(problem->advice.find("does not let that group read and write it") != std::string::npos,
                      r.modeNote)
                << problem->advice;
            EXPECT_EQ(problem->line(), problem->advice.empty() ? problem->cause
                                                               : problem->cause + ". " + problem->advice);
        }
        EXPECT_FALSE(comm.portOpen());
    }
    // Works although some files deny all access, since deleting a file needs rights on its
    // directory and not on the file.
    std::filesystem::remove_all(dir);
}

// A failure that names no device (a settings text or a COM number refused) has nothing to
// explain.
TEST(CommControlOpenProblem, NothingToExplainWithoutADevice) {
    CommControl comm;
    try {
        comm.setCommPort(0);
        ADD_FAILURE();
    } catch (const CommError& e) {
        EXPECT_FALSE(explainOpenFailure(e).has_value());
    }
}

TEST_F(CommControlTest, CloseAndReopenWithNewSettings) {
    openAt("9600,N,8,1");
    comm.setPortOpen(false);
    EXPECT_FALSE(comm.portOpen());
    // With the port closed the new settings are only stored; the open below puts them on the line.
    comm.setSettings("19200,N,8,1");
    comm.setPortOpen(true);
    termios t = pty.attrs();
    EXPECT_EQ(cfgetospeed(&t), static_cast<speed_t>(B19200));
    comm.output("\r");
    EXPECT_EQ(pty.read(1), "\r");
}

TEST_F(CommControlTest, WaitInputSeesReceivedCharacters) {
    openAt("9600,N,8,1");
    clk::VirtualClock vc;
    // Nothing has been sent, so the wait must run to its deadline. The elapsed time shows that it
    // used up the full 10 s of virtual time and did not give up early.
    EXPECT_FALSE(comm.waitInput(clk::Deadline(vc, 10s)));
    EXPECT_GE(vc.elapsed(), clk::Duration(10s));
    pty.write("->");
    // The system clock is used here because the bytes arrive in real time; 2 s is only an upper
    // limit.
    EXPECT_TRUE(comm.waitInput(clk::Deadline(clk::system(), 2s)));
}

TEST_F(CommControlTest, HangUpRaisesDeviceError) {
    openAt("9600,N,8,1");
    pty.closeMaster();
    EXPECT_EQ(errorNumber([&] { comm.output("x"); }), 8020);
}

} // namespace

// A far end that goes away and comes back on the same link (an adapter replugged, a
// simulator restarted): the control stays open, fails at once while the line is down, and
// opens the line again by its path, with its settings, once it is back.
TEST(CommControlLine, GoneAndBackOnTheSameLink) {
    clk::VirtualClock vc(false);
    clk::ScopedClock scoped(vc);
    char tmpl[] = "/tmp/comm-link-XXXXXX";
    const std::string dir = ::mkdtemp(tmpl);
    const std::string link = dir + "/com";
    // The old link is removed first because symlink fails on an existing name. On the first call
    // there is nothing to remove, and the failed unlink does no harm.
    auto pointAt = [&](const PtyPair& p) {
        ::unlink(link.c_str());
        ASSERT_EQ(::symlink(p.slavePath().c_str(), link.c_str()), 0);
    };
    auto first = std::make_unique<PtyPair>();
    pointAt(*first);
    // The port is mapped to the link and not to the pseudo-terminal behind it, so the path stays
    // the same while its target is exchanged.
    ScopedComPath com(kCom, link);
    CommControl comm;
    comm.setCommPort(kCom);
    comm.setSettings("19200,N,8,1");
    comm.setPortOpen(true);
    comm.output("A");
    EXPECT_EQ(first->read(1), "A");

    first.reset(); // the far end is gone
    // Counting and reading stay quiet on a dead line and report nothing waiting, while output
    // raises 8020 because its bytes could not be delivered.
    EXPECT_EQ(comm.inBufferCount(), 0);
    EXPECT_TRUE(comm.lineDown());
    EXPECT_TRUE(comm.portOpen()) << "the program's port stays open";
    EXPECT_EQ(errorNumber([&] { comm.output("B"); }), 8020);
    EXPECT_EQ(comm.input(), "");
    // Waits end at once: no time passes, nothing spins until a deadline.
    const auto before = vc.now();
    EXPECT_FALSE(comm.waitInput(clk::Deadline(vc, 10s)));
    EXPECT_EQ(vc.now(), before);

    // Back on the same link. The attempts to open it again are spaced out: the one due
    // after the failed attempt above waits its turn, the next one finds the line.
    PtyPair second;
    pointAt(second);
    vc.advance(100ms);
    EXPECT_TRUE(comm.lineDown()) << "too early for another attempt";
    vc.advance(200ms);
    // Asking for the state is enough to get the line back: 300 ms have passed since the failed
    // attempt and no other call on the control comes in between.
    EXPECT_FALSE(comm.lineDown());
    comm.output("C");
    EXPECT_EQ(second.read(1), "C");
    const termios attrs = second.attrs();
    EXPECT_EQ(cfgetospeed(&attrs), static_cast<speed_t>(B19200)) << "opened again with the control's settings";
    second.write("xyz");
    EXPECT_TRUE(eventually([&] { return comm.inBufferCount() == 3; }));
    EXPECT_EQ(comm.input(), "xyz");

    // Gone for long: the attempts slow down to one every 2 s at most.
    {
        PtyPair third;
        pointAt(third);
        // The second pair is still alive, so the control would stay on it. Closing and opening
        // moves it to the third, which then vanishes at the end of the block.
        comm.setPortOpen(false);
        comm.setPortOpen(true);
    }
    EXPECT_TRUE(comm.lineDown());
    // The link now leads to a path that is gone, so the attempts fail. Six steps of 2 s give the
    // spacing time to grow to its ceiling, and the last step leaves a fresh attempt from which the
    // checks below count.
    for (int i = 0; i < 6; ++i) {
        vc.advance(2s);
        EXPECT_TRUE(comm.lineDown());
    }
    PtyPair fourth;
    pointAt(fourth);
    vc.advance(1s);
    EXPECT_TRUE(comm.lineDown()) << "inside the 2 s spacing";
    // One second more makes 2 s since the last attempt, so the next one is due and finds the
    // fourth pair.
    vc.advance(1s);
    EXPECT_FALSE(comm.lineDown());
    comm.setPortOpen(false);
    EXPECT_FALSE(comm.portOpen());
    ::unlink(link.c_str());
    ::rmdir(dir.c_str());
}
