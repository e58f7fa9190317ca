// The serial-line controller transport against a scripted controller on the master side of
// a pseudo-terminal.
#include "vqapi/serial_controller.h"

#include "platform/clock.h"
#include "pty_pair.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

using namespace tunedeck::vqapi;
using namespace tunedeck::serial::test;
using namespace std::chrono_literals;
namespace clk = tunedeck::clock;
namespace fs = std::filesystem;

namespace {

// ScopedComPath ties this number to the slave side of the pty, so the tests must open port 9. They
// name it both "com9" and "COM9", which holds the name lookup to ignoring case.
constexpr int kCom = 9;
// In the scripts below US opens a reply, RS a message whose next byte is its type, GS a block to
// discard, and FS closes each of them. They are separate strings because a hex escape swallows
// every hex digit after it: "\x1F12" would be read as one oversized escape, not as US and "12".
const std::string US(1, '\x1F');
const std::string RS(1, '\x1E');
const std::string GS(1, '\x1D');
const std::string FS(1, '\x1C');
// Held as a std::string so it can be joined to file data and cut in two with substr.
const std::string kMarker(kFileEndMarker);

// Plays the controller in its own thread; joined when it goes out of scope.
class Script {
public:
    // The thread starts here, and the scripts capture by reference, so whatever they use must be
    // declared before the Script and outlive it.
    explicit Script(std::function<void()> f) : t_(std::move(f)) {}
    // Runs on an early return from a failed ASSERT as well; destroying a std::thread that is still
    // joinable would end the whole program. The check allows for a test that has already called
    // join().
    ~Script() {
        if (t_.joinable()) t_.join();
    }
    // For tests that must know the script is finished before they go on. Call it at most once,
    // since joining a thread twice throws.
    void join() { t_.join(); }

private:
    std::thread t_;
};

// A message as the hook received it: the type byte is taken off the front, while the closing FS is
// still at the end of the text.
struct Message {
    std::string text;
    char type;
};

// Gives each test a fresh pty, a virtual clock and recording hooks. Member order matters: com
// needs the slave path of pty, and scoped needs vclock, so each is built after and destroyed
// before what it uses.
class SerialControllerTest : public ::testing::Test {
protected:
    PtyPair pty;
    ScopedComPath com{kCom, pty.slavePath()};
    // Grace well above any real-time pause a script makes, so only silence ends a wait.
    clk::VirtualClock vclock{true, 400ms};
    clk::ScopedClock scoped{vclock};
    // The hooks append under this lock because messages arrive on the reader's thread while the
    // test thread is looking at them.
    std::mutex m;
    std::vector<Message> messages;
    std::vector<std::pair<std::string, std::string>> boxes;
    fs::path dir;

    void SetUp() override {
        ASSERT_FALSE(pty.slavePath().empty());
        SetSerialDriverBoxHook([this](const std::string& title, const std::string& text) {
            std::lock_guard<std::mutex> g(m);
            boxes.emplace_back(title, text);
        });
        // Process id and test name together keep test processes running side by side out of each
        // other's files.
        dir = fs::temp_directory_path() /
              ("serialline-" + std::to_string(::getpid()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(dir);
    }
    void TearDown() override {
        // Close comes first so the reader has stopped before the members its hook writes to are
        // destroyed. The result is ignored because a test may have closed the link already, which
        // gives 0.
        SerialControllerClose();
        // The hook captures this fixture and must not outlive it.
        SetSerialDriverBoxHook({});
        fs::remove_all(dir);
    }

    // A failed ASSERT in here leaves only this helper, not the test that called it.
    void open() {
        ASSERT_EQ(SerialControllerOpen("com9", 9600, 0, 8, 1.0f,
                                       [this](const std::string& text, char type) {
                                           std::lock_guard<std::mutex> g(m);
                                           messages.push_back({text, type});
                                       }),
                  0);
        // Takes the marker off the line, so the next expect() starts at the first byte of the
        // command.
        ASSERT_EQ(pty.read(kOpenMarker.size()), kOpenMarker);
        ASSERT_TRUE(SerialControllerStartReader());
    }

    std::vector<Message> takeMessages() {
        // Copies and empties in one locked step, so a later wait for a non-empty list can only be
        // satisfied by a new message.
        std::lock_guard<std::mutex> g(m);
        return std::exchange(messages, {});
    }

    // Reads the command the host sent and checks it.
    void expect(const std::string& bytes) { EXPECT_EQ(pty.read(bytes.size()), bytes); }

    std::string command(const std::string& cmd, VQApiErrorCode* result, uint32_t len = 512) {
        // len does not count the terminating NUL, hence the extra byte. The 'x' fill means an
        // empty result can only come from a NUL the call wrote itself.
        std::vector<char> buf(len + 1, 'x');
        *result = SerialControllerCommand(kCommandTimeout, cmd.c_str(), buf.data(), len);
        return std::string(buf.data());
    }
};

TEST_F(SerialControllerTest, OpenSetsTheLineAndSendsTheOpenMarker) {
    ASSERT_EQ(SerialControllerOpen("COM9", 19200, 0, 8, 2.0f), 0);
    // The bytes are spelled out instead of using kOpenMarker, so a changed constant fails here.
    EXPECT_EQ(pty.read(5), std::string("\x5C\x20\x32\x35\x35", 5));
    termios t = pty.attrs();
    EXPECT_EQ(cfgetospeed(&t), static_cast<speed_t>(B19200));
    // CSTOPB is the termios flag for two stop bits, matching the 2.0f passed to open.
    EXPECT_TRUE(t.c_cflag & CSTOPB);
    EXPECT_EQ(SerialControllerOpen("COM9", 9600, 0, 8, 1.0f), -1) << "one link per process";
}

TEST_F(SerialControllerTest, CloseSendsTheCloseMarkerAndStopsTheReaderPromptly) {
    open();
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(SerialControllerClose(), 1);
    // Taken from the real clock, because virtual time can jump and says nothing about how long the
    // caller was really held up.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 500ms);
    EXPECT_EQ(pty.read(3), std::string("\x5C\x20\x30", 3));
    EXPECT_FALSE(SerialControllerIsOpen());
    // With nothing open, closing is harmless and reports 0 instead of 1.
    EXPECT_EQ(SerialControllerClose(), 0);
}

TEST_F(SerialControllerTest, RefusedLineSettingsLeaveThePortClosed) {
    struct Case {
        int parity;
        float stopBits;
        uint8_t dataBits;
        const char* box;  // nullptr: refused without a box
    } cases[] = {
        {3, 1.0f, 8, "Parity must be 0,1 or 2"},
        {-1, 1.0f, 8, "Parity must be 0,1 or 2"},
        {0, 3.0f, 8, "StopBits must be 1,1.5 or 2"},
        {0, 1.5f, 8, nullptr},  // this system's ports have no one and a half stop bits
        {1, 1.0f, 9, nullptr},
    };
    for (const auto& k : cases) {
        // The hook only appends, so without this the count below would include boxes from earlier
        // rows.
        boxes.clear();
        EXPECT_EQ(SerialControllerOpen("COM9", 9600, k.parity, k.dataBits, k.stopBits), -1);
        if (k.box) {
            ASSERT_EQ(boxes.size(), 1u);
            EXPECT_EQ(boxes[0].first, "Serial Driver");
            EXPECT_EQ(boxes[0].second, k.box);
        } else {
            EXPECT_TRUE(boxes.empty());
        }
        EXPECT_EQ(pty.pending(), 0u) << "no open marker on a line that is not set";
        EXPECT_FALSE(SerialControllerIsOpen());
    }
    // The port was given back each time.
    EXPECT_EQ(SerialControllerOpen("COM9", 9600, 2, 7, 1.0f), 0);
    // Refused on two counts: a link is already open, and no path is mapped for port 10.
    EXPECT_EQ(SerialControllerOpen("COM10", 9600, 0, 8, 1.0f), -1);
}

TEST_F(SerialControllerTest, MissingPortIsRefused) {
    ScopedComPath missing{11, "/nonexistent/tty"};
    EXPECT_EQ(SerialControllerOpen("COM11", 9600, 0, 8, 1.0f), -1);
    EXPECT_EQ(SerialControllerOpen("LPT1", 9600, 0, 8, 1.0f), -1);
}

TEST_F(SerialControllerTest, QueryRepliesLoseOnlyTheirClosingFs) {
    open();
    // block is what the controller writes, want what the caller gets. US "1" NUL "2" FS gives
    // "12", and US FS gives an empty reply that still counts as success.
    struct Case {
        std::string block;
        std::string want;
    } cases[] = {
        {US + "12" + FS, "12"},
        {US + "1" + std::string(1, '\0') + "2" + FS, "12"},  // NULs in a block are skipped
        {US + "1234\r\n" + FS, "1234\r\n"},
        {US + FS, ""},
    };
    for (const auto& k : cases) {
        // Joined at the end of each pass, before k moves on to the next row and before another
        // script reads the same pty.
        Script controller([&] {
            expect("?sys.name\r");
            pty.write(k.block);
        });
        VQApiErrorCode r;
        EXPECT_EQ(command("?sys.name", &r), k.want);
        EXPECT_EQ(r, 0u);
    }
}

TEST_F(SerialControllerTest, ReplyIsCutToTheCallersLength) {
    open();
    Script controller([&] {
        expect("?a\r");
        pty.write(US + "123456" + FS);
    });
    char buf[8];
    std::memset(buf, 'x', sizeof buf);
    // With a length of 3 the digits fill buf[0] to buf[2] and the NUL goes to buf[3], so buf[4] is
    // the first byte that must stay untouched.
    EXPECT_EQ(SerialControllerCommand(kCommandTimeout, "?a", buf, 3), 0u);
    EXPECT_STREQ(buf, "123");
    EXPECT_EQ(buf[4], 'x');
}

TEST_F(SerialControllerTest, SilentControllerTimesOutAQueryAfterItsWait) {
    open();
    auto before = vclock.elapsed();
    auto realStart = std::chrono::steady_clock::now();
    VQApiErrorCode r;
    EXPECT_EQ(command("?sys.name", &r), "");
    EXPECT_EQ(r, kErrTimeout);
    auto waited = vclock.elapsed() - before;
    // The wait is counted in virtual time and must end between 4.7 and 4.8 s, while the real-time
    // check below shows that the clock jumped there instead of sleeping.
    EXPECT_GE(waited, 4700ms);
    EXPECT_LT(waited, 4800ms);
    EXPECT_LT(std::chrono::steady_clock::now() - realStart, 2s);
    expect("?sys.name\r");
}

TEST_F(SerialControllerTest, CommandsThatAnswerNothingSucceedAfterAboutTwoSeconds) {
    open();
    auto before = vclock.elapsed();
    // Starts at 1 so that the 0 checked below must come from the call. Without a leading '?',
    // silence counts as success after a shorter wait, where a query would give kErrTimeout.
    VQApiErrorCode r = 1;
    EXPECT_EQ(command("motor.enable=1", &r), "");
    EXPECT_EQ(r, 0u);
    auto waited = vclock.elapsed() - before;
    EXPECT_GT(waited, 1s);
    EXPECT_LE(waited, 2s);
    expect("motor.enable=1\r");
}

TEST_F(SerialControllerTest, CommandWithAReplyGivesIt) {
    open();
    Script controller([&] {
        expect("run prog\r");
        pty.write(US + "Task started\r\n" + FS);
    });
    VQApiErrorCode r;
    EXPECT_EQ(command("run prog", &r), "Task started\r\n");
    EXPECT_EQ(r, 0u);
}

TEST_F(SerialControllerTest, CommandBeginningWithCrLfReturnsAtOnce) {
    open();
    auto before = vclock.elapsed();
    VQApiErrorCode r = 1;
    EXPECT_EQ(command("\r\n", &r), "");
    EXPECT_EQ(r, 0u);
    EXPECT_LT(vclock.elapsed() - before, 100ms);
    // The carriage return that ends a command is still added, even to one that is itself CR LF.
    expect("\r\n\r");
}

TEST_F(SerialControllerTest, DirCollectsBlocksUpToThePrompt) {
    open();
    Script controller([&] {
        expect("dir\r");
        pty.write(US + "A.PRG  120\r\n" + FS);
        // A real pause, far below the clock's 400 ms grace, so virtual time does not jump to the
        // time-out between two blocks.
        std::this_thread::sleep_for(30ms);
        pty.write(US + "B.PRG  64\r\n" + FS);
        // A message between two blocks of the listing stays a message.
        pty.write(RS + "EAxis 1 fault\r\n" + FS);
        std::this_thread::sleep_for(30ms);
        // The discard block leaves no trace in the listing, and "->" ends the collecting without
        // becoming part of the result.
        pty.write(GS + "noise" + FS + US + "->" + FS);
    });
    VQApiErrorCode r;
    EXPECT_EQ(command("dir", &r), "A.PRG  120\r\nB.PRG  64\r\n");
    EXPECT_EQ(r, 0u);
    controller.join();
    auto msgs = takeMessages();
    ASSERT_EQ(msgs.size(), 1u);
    EXPECT_EQ(msgs[0].type, 'E');
    EXPECT_EQ(msgs[0].text, "Axis 1 fault\r\n" + FS);
}

TEST_F(SerialControllerTest, ListingWithoutItsPromptTimesOutAndTheLinkRecovers) {
    open();
    Script controller([&] {
        expect("dir\r");
        pty.write(US + "A.PRG\r\n" + FS);
    });
    VQApiErrorCode r;
    // The block that did arrive is not handed over: a listing is returned whole or not at all.
    EXPECT_EQ(command("dir", &r), "");
    EXPECT_EQ(r, kErrTimeout);
    // The first script must be done before the second starts, as both read from the same pty.
    controller.join();
    Script again([&] {
        expect("?x\r");
        pty.write(US + "7" + FS);
    });
    EXPECT_EQ(command("?x", &r), "7");
    EXPECT_EQ(r, 0u);
}

TEST_F(SerialControllerTest, CloseIsPromptWithABlockHalfReadOrTheLineHungUp) {
    open();
    pty.write(US + "never ends");
    // Gives the reader real time to take in the unfinished block, so that close meets it in the
    // middle of a frame.
    std::this_thread::sleep_for(50ms);
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(SerialControllerClose(), 1);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 500ms);
    EXPECT_EQ(pty.read(kCloseMarker.size()), kCloseMarker);

    open();
    // Hangs up the line under the open port. No close marker is checked afterwards because this
    // end can no longer be read.
    pty.closeMaster();
    std::this_thread::sleep_for(50ms);
    start = std::chrono::steady_clock::now();
    EXPECT_EQ(SerialControllerClose(), 1);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 500ms);
}

TEST_F(SerialControllerTest, ErrorHistoryIsAListingToo) {
    open();
    Script controller([&] {
        expect("?ErrorHistory\r");
        // The prompt here is the tail of the second reply block, not a block of its own, and must
        // still be found and cut off. The leading '?' does not make this a query that ends at its
        // first FS.
        pty.write(US + "1 E101\r\n" + FS + US + "2 E7\r\n->" + FS);
    });
    VQApiErrorCode r;
    EXPECT_EQ(command("?ErrorHistory", &r), "1 E101\r\n2 E7\r\n");
    EXPECT_EQ(r, 0u);
}

TEST_F(SerialControllerTest, AsynchronousMessagesBetweenAndDuringCommands) {
    open();
    // Between replies: type byte with bit 7 set reaches the hook with it cleared.
    pty.write(RS + "\xC5" + "Following error" + FS);
    // No command is running, so nothing but the reader's thread can deliver this message and the
    // test has to wait for it.
    ASSERT_TRUE(eventually([&] {
        std::lock_guard<std::mutex> g(m);
        return !messages.empty();
    }));
    auto msgs = takeMessages();
    // 0xC5 without bit 7 (0x80) is 0x45, which is 'E'.
    EXPECT_EQ(msgs[0].type, 'E');
    EXPECT_EQ(msgs[0].text, "Following error" + FS);

    // During a command: the message comes before the reply.
    Script controller([&] {
        expect("?pos\r");
        pty.write(RS + "WLimit switch" + FS + GS + "x" + FS + US + "100" + FS);
    });
    VQApiErrorCode r;
    EXPECT_EQ(command("?pos", &r), "100");
    EXPECT_EQ(r, 0u);
    controller.join();
    msgs = takeMessages();
    // One message, not two: the GS block sent along with it must not reach the hook.
    ASSERT_EQ(msgs.size(), 1u);
    EXPECT_EQ(msgs[0].type, 'W');
    EXPECT_EQ(msgs[0].text, "Limit switch" + FS);
}

// Unframed bytes that nobody waits for go, but a message, a discard block and a reply that
// arrive with them in one read are handled as such.
TEST_F(SerialControllerTest, UnframedDataIsDroppedOnlyUpToTheNextFrame) {
    open();
    // Includes an FS that closes no frame and a "->" outside any reply, neither of which may be
    // taken for the end of a block or a prompt.
    const std::string strays[] = {"x", "noise\r\n", FS, FS + FS + "->", std::string(300, 'z')};
    for (const std::string& stray : strays) {
        SCOPED_TRACE(testing::PrintToString(stray));
        Script controller([&] {
            expect("?pos\r");
            // The same stray bytes stand before each of the three frames in a single write, so
            // dropping everything read so far would lose a frame.
            pty.write(stray + RS + "WLimit switch" + FS + stray + GS + "x" + FS + stray + US + "100" + FS);
        });
        VQApiErrorCode r;
        EXPECT_EQ(command("?pos", &r), "100");
        EXPECT_EQ(r, 0u);
        controller.join();
        ASSERT_TRUE(eventually([&] {
            std::lock_guard<std::mutex> g(m);
            return !messages.empty();
        }, 20s));
        const auto msgs = takeMessages();
        ASSERT_EQ(msgs.size(), 1u);
        EXPECT_EQ(msgs[0].type, 'W');
        EXPECT_EQ(msgs[0].text, "Limit switch" + FS);
    }
}

TEST_F(SerialControllerTest, LateReplyOfATimedOutQueryIsNotTakenByTheNext) {
    open();
    VQApiErrorCode r;
    EXPECT_EQ(command("?slow", &r), "");
    EXPECT_EQ(r, kErrTimeout);
    // Removes the first command from the line; otherwise the next script would read "?slow\r"
    // where it expects "?fast\r".
    expect("?slow\r");
    pty.write(US + "late" + FS);
    std::this_thread::sleep_for(100ms);  // the reader has stored it by now
    Script controller([&] {
        expect("?fast\r");
        pty.write(US + "fresh" + FS);
    });
    // The stored "late" must be gone before this command starts waiting, or it would be returned
    // as the answer.
    EXPECT_EQ(command("?fast", &r), "fresh");
    EXPECT_EQ(r, 0u);
}

// ---- file receive ----------------------------------------------------------------------

std::string Binary(std::size_t n) {
    // n must be at least 1, since the first byte is added in any case.
    std::string s;
    s.push_back('A');  // the first data byte is never a frame byte
    // 37 is odd, so any 256 consecutive values of i give every byte value once. Files of 600 or
    // 700 bytes therefore contain NULs and all the frame bytes, which must pass through as plain
    // data.
    for (std::size_t i = 1; i < n; ++i) s.push_back(static_cast<char>((i * 37) & 0xFF));
    return s;
}

std::string ReadFile(const fs::path& p) {
    // Binary mode keeps the bytes as they are. A file that cannot be opened reads as an empty
    // string.
    std::ifstream f(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

TEST_F(SerialControllerTest, GetFileFindsTheEndMarkerSplitAcrossReadsAndAfterAGap) {
    open();
    const std::string data = Binary(700);
    const fs::path host = dir / "PROG.PRG";
    Script controller([&] {
        expect("send PROG.PRG");
        pty.write(US + "Sending PROG.PRG\r\n" + FS);
        pty.write(data.substr(0, 300));
        std::this_thread::sleep_for(100ms);  // a pause well inside the deadline
        // The read ends with three bytes that may or may not be the start of the marker. They must
        // be held back until the rest arrives and must not end up in the host file.
        pty.write(data.substr(300) + kMarker.substr(0, 3));
        std::this_thread::sleep_for(60ms);
        // The rest of the marker, then the controller's next block on the same write.
        pty.write(kMarker.substr(3) + RS + "Idone" + FS);
    });
    char reply[513];
    EXPECT_EQ(SerialControllerGetFile("send PROG.PRG", host.c_str(), reply, 512), 0u);
    EXPECT_STREQ(reply, "Sending PROG.PRG\r\n");
    EXPECT_EQ(ReadFile(host), data);
    controller.join();

    // What followed the marker reaches the reader, and commands work again.
    ASSERT_TRUE(eventually([&] {
        std::lock_guard<std::mutex> g(m);
        return !messages.empty();
    }));
    // The type byte 'I' has been split off, which shows the bytes after the marker were read as a
    // normal frame and not as file data.
    EXPECT_EQ(takeMessages()[0].text, "done" + FS);
    Script again([&] {
        expect("?x\r");
        pty.write(US + "1" + FS);
    });
    VQApiErrorCode r;
    EXPECT_EQ(command("?x", &r), "1");
}

TEST_F(SerialControllerTest, GetFileWithTheMarkerInAChunkOfItsOwn) {
    open();
    const fs::path host = dir / "A.TXT";
    Script controller([&] {
        expect("send A.TXT");
        // File data follows the reply's FS in the same write, so bytes read beyond the reply
        // belong to the file and must not be dropped.
        pty.write(US + "ok" + FS + "hello\r\n");
        std::this_thread::sleep_for(60ms);
        pty.write(kMarker);
    });
    char reply[64];
    EXPECT_EQ(SerialControllerGetFile("send A.TXT", host.c_str(), reply, 63), 0u);
    EXPECT_EQ(ReadFile(host), "hello\r\n");
}

TEST_F(SerialControllerTest, GetFileFailures) {
    open();
    char reply[200];
    // Host file that cannot be created.
    const std::string bad = (dir / "no" / "such" / "X.PRG").string();
    // The host file is created before the command goes out, so a bad path fails without starting a
    // transfer on the controller.
    EXPECT_EQ(SerialControllerGetFile("send X.PRG", bad.c_str(), reply, 199), kHostFileNotCreated);
    EXPECT_EQ(std::string(reply), "File " + bad + " could not be created\n");
    EXPECT_EQ(pty.pending(), 0u) << "nothing sent";

    // Missing argument.
    EXPECT_EQ(SerialControllerGetFile(nullptr, bad.c_str(), reply, 199), 1u);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].first, "Vantorq Serial Debug Message");
    EXPECT_EQ(boxes[0].second, "SSendFile received bad pointers for one or all of the parameters.");

    // No reply at all: time-out at the transfer's deadline.
    const fs::path host = dir / "Y.PRG";
    auto before = vclock.elapsed();
    EXPECT_EQ(SerialControllerGetFile("send Y.PRG", host.c_str(), reply, 199), kErrTimeout);
    EXPECT_GE(vclock.elapsed() - before, 100s);
    // Clears the unanswered command so the next script starts at its own. File commands carry no
    // closing carriage return; one left over here would upset that next read.
    expect("send Y.PRG");

    // A reply, then data that never ends.
    {
        Script controller([&] {
            expect("send Z.PRG");
            pty.write(US + "ok" + FS + "partial data");
        });
        before = vclock.elapsed();
        EXPECT_EQ(SerialControllerGetFile("send Z.PRG", host.c_str(), reply, 199), kErrTimeout);
        EXPECT_GE(vclock.elapsed() - before, 100s);
    }

    // The controller answers with an error block and sends no file.
    {
        Script controller([&] {
            expect("send W.PRG");
            pty.write(US + "Error: file not found" + FS);
            std::this_thread::sleep_for(30ms);
            // A US where file data should begin means another reply block, not a file. That gives
            // kErrReadFile at once, and the first block's text stays in the reply buffer.
            pty.write(US + "->" + FS);
        });
        EXPECT_EQ(SerialControllerGetFile("send W.PRG", host.c_str(), reply, 199), kErrReadFile);
        EXPECT_STREQ(reply, "Error: file not found");
    }
}

// ---- file send --------------------------------------------------------------------------

TEST_F(SerialControllerTest, PutFileSendsChunksAndTheEndMarker) {
    open();
    const std::string data = Binary(600);  // 255 + 255 + 90
    const fs::path host = dir / "UP.PRG";
    std::ofstream(host, std::ios::binary) << data;
    Script controller([&] {
        expect("load UP.PRG");
        pty.write(US + "New recipient UP.PRG\r\n" + FS);
        // The pty does not keep write boundaries, so this checks the joined bytes: 600 of data
        // with the marker right behind them.
        EXPECT_EQ(pty.read(data.size() + kMarker.size()), data + kMarker);
        pty.write(US + "600 bytes received\r\n" + FS);
    });
    char reply[513];
    EXPECT_EQ(SerialControllerPutFile("load UP.PRG", host.c_str(), reply, 512), 0u);
    // The controller answers twice, before and after the data; the caller is left with the second
    // answer.
    EXPECT_STREQ(reply, "600 bytes received\r\n");
}

TEST_F(SerialControllerTest, RefusedPutIsAnErrorWithTheControllersReply) {
    open();
    const fs::path host = dir / "UP.PRG";
    std::ofstream(host, std::ios::binary) << "data";
    Script controller([&] {
        expect("load UP.PRG");
        pty.write(US + "Error: program is running" + FS);
    });
    char reply[513];
    EXPECT_EQ(SerialControllerPutFile("load UP.PRG", host.c_str(), reply, 512),
              kControllerErrorReply);
    EXPECT_STREQ(reply, "Error: program is running");
    controller.join();
    // Real time in which wrongly sent file data would show up on the line.
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(pty.pending(), 0u) << "no file data after a refusal";
}

TEST_F(SerialControllerTest, PutFileFailures) {
    open();
    char reply[200];
    const std::string missing = (dir / "NONE.PRG").string();
    EXPECT_EQ(SerialControllerPutFile("load NONE.PRG", missing.c_str(), reply, 199),
              kHostFileNotFound);
    EXPECT_EQ(std::string(reply), "File " + missing + " does not exists\n");
    EXPECT_EQ(SerialControllerPutFile("load", nullptr, reply, 199), 1u);

    const fs::path host = dir / "UP.PRG";
    std::ofstream(host, std::ios::binary) << "data";
    // No script answers here. The host must wait for the controller's reply before sending data,
    // so only the command may be on the line afterwards.
    EXPECT_EQ(SerialControllerPutFile("load UP.PRG", host.c_str(), reply, 199), kErrTimeout);
    expect("load UP.PRG");
    EXPECT_EQ(pty.pending(), 0u);
}

// The counter is 0 when free and 1 when held. It needs neither a port nor the virtual clock, hence
// no fixture.
TEST(BusyCounter, TakeWaitsForTheOtherThread) {
    int32_t lock = 0;
    TakeBusyCounter(lock);
    EXPECT_EQ(lock, 1);
    std::atomic<bool> taken{false};
    std::thread other([&] {
        TakeBusyCounter(lock);
        // Set while the counter is still held, so it can turn true only after the main thread has
        // released.
        taken = true;
        ReleaseBusyCounter(lock);
    });
    // Gives the other thread time to reach its take and block there; without the pause the check
    // below could pass before it had even started.
    std::this_thread::sleep_for(20ms);
    EXPECT_FALSE(taken.load());
    ReleaseBusyCounter(lock);
    other.join();
    EXPECT_TRUE(taken.load());
    EXPECT_EQ(lock, 0);
}

} // namespace
