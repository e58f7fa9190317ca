// The serial roads through the exports: a serial axis against the simulated serial drive,
// and the serial-line controller against a controller played on the master side of a
// pseudo-terminal, its asynchronous messages reaching the program's handler window.
#include "api_fixture.h"

#include "platform/clock.h"
#include "platform/handles.h"
#include "platform/winmsg.h"
#include "pty_pair.h"
#include "sim/serial.h"

#include <chrono>
#include <thread>

using namespace vqtest;
using namespace std::chrono_literals;
namespace clk = tunedeck::clock;
namespace winmsg = tunedeck::winmsg;
namespace sim = tunedeck::sim;
using tunedeck::serial::test::PtyPair;
using tunedeck::serial::test::ScopedComPath;

namespace {

std::string originalMessage() {
    char text[600] = "junk";
    EXPECT_EQ(VQErrorGetOriginalDeviceMessage(text, sizeof text), 0u);
    return text;
}

std::vector<winmsg::MSG> received;

winmsg::LRESULT handlerProc(winmsg::HWND h, winmsg::UINT m, winmsg::WPARAM w, winmsg::LPARAM l) {
    if (m == WM_VQ_ASYNC_MESSAGE) {
        received.push_back({h, m, w, l});
        return 0;
    }
    return winmsg::DefWindowProc(h, m, w, l);
}

// Pumps this thread's messages until one reached the handler or `limit` of real time passed.
bool awaitMessage(std::chrono::milliseconds limit = 2s) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (received.empty() && std::chrono::steady_clock::now() < end) {
        winmsg::ProcessPendingMessages();
        std::this_thread::sleep_for(2ms);
    }
    return !received.empty();
}

} // namespace

// ---- serial axis --------------------------------------------------------------------------

class SerialAxisApi : public ApiTest {
protected:
    static sim::SerialDriveSim::Options options() {
        sim::SerialDriveSim::Options o;
        o.clock = &clk::system(); // the drive keeps real time; the library waits in virtual time
        return o;
    }
    sim::SerialDriveSim drive{options()};
    std::unique_ptr<ScopedComPath> com;
    clk::VirtualClock vclock{true, 400ms};
    std::unique_ptr<clk::ScopedClock> scoped;

    void SetUp() override {
        ApiTest::SetUp();
        drive.start();
        com = std::make_unique<ScopedComPath>(5, drive.slavePath());
        scoped = std::make_unique<clk::ScopedClock>(vclock);
    }
    void TearDown() override {
        scoped.reset();
        ApiTest::TearDown();
        drive.stop();
    }
};

TEST_F(SerialAxisApi, CreateExecuteAndDestroy) {
    VQHANDLE axis = VQCreateSerialAxisEx(VQ_PRODUCT_DRIVE, "X", VQ_COMM_SERIAL, "com5");
    ASSERT_NE(axis, 0u);
    char port[8] = {};
    EXPECT_EQ(VQGetDeviceCommPort(axis, port, sizeof port), 0u);
    EXPECT_STREQ(port, "COM5");

    char reply[256];
    EXPECT_EQ(VQExecuteCmdResponse(axis, "VER", reply, sizeof reply), 0u);
    // The echo and the answer, the prompt and the two characters before it cut away.
    EXPECT_EQ(std::string(reply).substr(0, 27), "VER\r\nDigital Servo Drive \r\n");
    EXPECT_EQ(std::string(reply).find('>'), std::string::npos);
    EXPECT_EQ(drive.commands(0), std::vector<std::string>{"VER"});
    EXPECT_EQ(originalMessage(), "Success");

    // The port is the axis's alone until it is destroyed.
    EXPECT_EQ(VQCreateSerialAxisEx(VQ_PRODUCT_DRIVE, "Y", VQ_COMM_SERIAL, "COM5"), 0u);
    EXPECT_EQ(VQDestroyDevice(axis), 0u);
    VQHANDLE again = VQCreateSerialAxisEx(VQ_PRODUCT_DRIVE, "Y", VQ_COMM_SERIAL, "COM5");
    EXPECT_NE(again, 0u);
    EXPECT_EQ(VQDestroyDevice(again), 0u);
}

TEST_F(SerialAxisApi, PromptCutAndLineEnds) {
    struct Case {
        std::string prompt;
        int32_t length;
        std::string reply;
    } cases[] = {
        {"-->", 256, "VER 2\r\n3.5.0\r\n"},
        // inner LF CR turned into CR LF before the cut, which takes the prompt and the two
        // characters before it
        {"\n\r->", 256, "VER 2\r\n3.5.0\r\n\r"},
        {">", 256, "VER 2\r\n3.5.0"},
        // the transport is given one character less than the caller's buffer and keeps one
        // more for its NUL; a reply cut before its prompt loses only its line ends
        {"-->", 8, "VER 2"},
    };
    VQHANDLE axis = VQCreateSerialAxisEx(VQ_PRODUCT_DRIVE, "X", VQ_COMM_SERIAL, "COM5");
    ASSERT_NE(axis, 0u);
    for (const auto& c : cases) {
        drive.setPrompt(0, c.prompt);
        std::vector<char> reply(static_cast<size_t>(c.length) + 4, '#');
        EXPECT_EQ(VQExecuteCmdResponse(axis, "VER 2", reply.data(), c.length), 0u);
        EXPECT_EQ(std::string(reply.data()), c.reply) << testing::PrintToString(c.prompt);
        EXPECT_EQ(reply[static_cast<size_t>(c.length)], '#');
    }
}

TEST_F(SerialAxisApi, SilentDriveTimesOutInBoundedTime) {
    VQHANDLE axis = VQCreateSerialAxisEx(VQ_PRODUCT_DRIVE, "X", VQ_COMM_SERIAL, "COM5");
    ASSERT_NE(axis, 0u);
    sim::SerialFaults f;
    f.silence = true;
    drive.setFaults(0, f);
    char reply[64] = "old";
    auto realStart = std::chrono::steady_clock::now();
    auto before = vclock.elapsed();
    EXPECT_EQ(VQExecuteCmdResponse(axis, "VER", reply, sizeof reply), VQ_ERROR_TIMEOUT);
    EXPECT_STREQ(reply, "");
    EXPECT_GE(vclock.elapsed() - before, 5s);
    EXPECT_LT(std::chrono::steady_clock::now() - realStart, 3s);
    char text[64];
    EXPECT_EQ(VQErrorGetOriginalDeviceMessage(text, sizeof text), VQ_ERROR_MESSAGE_NOT_FOUND)
        << "a library code has no system text";

    // The drive speaks again: the next command works on the same port.
    drive.setFaults(0, {});
    EXPECT_EQ(VQExecuteCmdResponse(axis, "VER 2", reply, sizeof reply), 0u);
    EXPECT_STREQ(reply, "VER 2\r\n3.5.0\r\n");
}

TEST_F(SerialAxisApi, MissingPortMakesNoAxis) {
    EXPECT_EQ(VQCreateSerialAxisEx(VQ_PRODUCT_DRIVE, "X", VQ_COMM_SERIAL, "COM6"), 0u);
    EXPECT_TRUE(walk(1).empty());
}

// ---- serial-line controller ---------------------------------------------------------------

namespace {
const std::string US(1, '\x1F');
const std::string RS(1, '\x1E');
const std::string FS(1, '\x1C');
} // namespace

class SerialControllerApi : public ApiTest {
protected:
    PtyPair pty;
    std::unique_ptr<ScopedComPath> com;
    winmsg::HWND handler = 0;

    void SetUp() override {
        ApiTest::SetUp();
        ASSERT_FALSE(pty.slavePath().empty());
        com = std::make_unique<ScopedComPath>(7, pty.slavePath());
        received.clear();
        winmsg::RegisterClass("VqapiSerialHandler", &handlerProc);
        handler = winmsg::CreateWindow("VqapiSerialHandler", "handler");
        ASSERT_NE(handler, 0u);
    }
    void TearDown() override {
        ApiTest::TearDown(); // closes the link with the context's devices
        winmsg::ProcessPendingMessages();
        for (auto& m : received) tunedeck::handles::globalFree(static_cast<VQHGLOBAL>(m.lParam));
        winmsg::DestroyWindow(handler);
    }

    VQHANDLE open(const char* descriptor = "COM7 19200 Even 7 2") {
        VQHANDLE c = VQCreateController(VQ_PRODUCT_CONTROLLER, "SC", VQ_COMM_SERIAL_CONTROLLER, 0,
                                        descriptor);
        if (c) {
            EXPECT_EQ(pty.read(5), std::string("\x5C\x20\x32\x35\x35", 5));
        }
        return c;
    }
};

TEST_F(SerialControllerApi, CommandReplyAndDestroy) {
    VQHANDLE c = open();
    ASSERT_NE(c, 0u);
    termios t = pty.attrs();
    EXPECT_EQ(cfgetospeed(&t), static_cast<speed_t>(B19200));
    EXPECT_TRUE(t.c_cflag & CSTOPB); // a pseudo-terminal keeps 8 bits without parity whatever is asked
    EXPECT_EQ(VQGetDeviceCommType(c), VQ_COMM_SERIAL_CONTROLLER);

    std::thread peer([&] {
        EXPECT_EQ(pty.read(10), "?sys.name\r");
        pty.write(US + "MC-LINE\r\n" + FS);
    });
    char reply[64];
    EXPECT_EQ(VQExecuteCmdResponse(c, "?sys.name", reply, sizeof reply), 0u);
    peer.join();
    EXPECT_STREQ(reply, "MC-LINE");

    // One link per process: a second controller finds it taken.
    EXPECT_EQ(VQCreateController(VQ_PRODUCT_CONTROLLER, "S2", VQ_COMM_SERIAL_CONTROLLER, 0,
                                 "COM7 9600 none 8 1"),
              0u);
    EXPECT_NE(VQResetProtocol(c), 0u);

    EXPECT_EQ(VQDestroyDevice(c), 0u);
    EXPECT_EQ(pty.read(3), std::string("\x5C\x20\x30", 3));
    // Closed: the comm type is usable again.
    VQHANDLE again = open("COM7 9600 none 8 1");
    EXPECT_NE(again, 0u);
}

TEST_F(SerialControllerApi, DescriptorsThatAreRefused) {
    for (const char* d : {"", "COM7 9600 mark 8 1", "COM7 9600 oddity 8 1", "COM7 9600 none",
                          "COM8 9600 none 8 1", "COM7 9600 none 9 1"}) {
        EXPECT_EQ(VQCreateController(VQ_PRODUCT_CONTROLLER, "SC", VQ_COMM_SERIAL_CONTROLLER, 0, d),
                  0u)
            << d;
    }
    EXPECT_EQ(VQCreateController(VQ_PRODUCT_CONTROLLER, "SC", VQ_COMM_SERIAL_CONTROLLER, 0, nullptr),
              0u);
    // The refused line settings left the port closed: it opens at once with good ones.
    EXPECT_NE(open("COM7 9600 NONEx 8 1"), 0u);
}

TEST_F(SerialControllerApi, AsynchronousMessageReachesTheHandlerWindow) {
    VQHANDLE c = open();
    ASSERT_NE(c, 0u);
    EXPECT_EQ(VQAsyncSetHandler(handler), 0u);
    pty.write(RS + "\xC5" + "Axis A1 following error\r\n" + FS);
    ASSERT_TRUE(awaitMessage());
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].hwnd, handler);
    EXPECT_EQ(received[0].wParam, 0u);
    const auto block = static_cast<VQHGLOBAL>(received[0].lParam);
    EXPECT_EQ(tunedeck::handles::globalSize(block), static_cast<size_t>(VQ_ASYNC_MESSAGE_SIZE));
    char text[800];
    char type = 0;
    EXPECT_EQ(VQAsyncGetMessage(block, text, sizeof text, &type), 0u);
    received.clear();
    // The text as the controller sent it, its closing FS included; bit 7 of the type cleared.
    EXPECT_EQ(std::string(text), "Axis A1 following error\r\n" + FS);
    EXPECT_EQ(type, 'E');
    EXPECT_EQ(tunedeck::handles::globalSize(block), 0u); // freed

    // A long text is cut to 741 characters.
    pty.write(RS + "M" + std::string(900, 'x') + FS);
    ASSERT_TRUE(awaitMessage());
    EXPECT_EQ(VQAsyncGetMessage(static_cast<VQHGLOBAL>(received[0].lParam), text, sizeof text, &type),
              0u);
    received.clear();
    EXPECT_EQ(std::string(text), std::string(741, 'x'));

    // Forwarding off: the message is dropped.
    EXPECT_EQ(VQAsyncEnableMessages(0), 0u);
    pty.write(RS + "E" + "dropped" + FS);
    EXPECT_FALSE(awaitMessage(400ms));
}

TEST_F(SerialControllerApi, FileFromTheController) {
    VQHANDLE c = open();
    ASSERT_NE(c, 0u);
    const std::string host = (home.dir() / "A.TXT").string();
    std::thread peer([&] {
        EXPECT_EQ(pty.read(10), "send A.TXT"); // no CR for a transfer command
        pty.write(US + "ok" + FS + "hello\r\n");
        std::this_thread::sleep_for(60ms);
        pty.write(std::string("\x1A\x1A\x1A" "MCEOF"));
    });
    EXPECT_EQ(VQGetFile(c, "send A.TXT", host.c_str()), 0u);
    peer.join();
    std::ifstream f(host, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(f), {}), "hello\r\n");
}
