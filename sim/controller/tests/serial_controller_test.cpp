// The serial-line controller's side of the stream, byte for byte, from a raw client on the
// slave end of its pseudo-terminal.
#include "sim/serial_controller.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

using namespace tunedeck::sim;
using namespace std::chrono_literals;

namespace {

// Each test runs a simulated controller and compares the bytes it sends with an expected string,
// while the last test calls the command responder directly with no terminal. The fixture starts
// the simulator before the test body; the body opens a Host on its slave path, writes commands and
// reads exactly as many bytes as it expects. Replies are framed as US, text, FS; messages start
// with RS and discard blocks with GS. The separators are std::string objects so that they can be
// joined to literals with +.
const std::string US(1, '\x1F');
const std::string RS(1, '\x1E');
const std::string GS(1, '\x1D');
const std::string FS(1, '\x1C');
const std::string kEnd(kStreamFileEnd);

class Host {
public:
    explicit Host(const std::string& path) {
        // O_NONBLOCK lets the read loops below check their own deadlines, and O_NOCTTY keeps the
        // line from becoming the test process's controlling terminal.
        fd_ = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        EXPECT_GE(fd_, 0);
        // Raw mode keeps the line discipline from echoing the controller's output back to it,
        // holding input until a line end, or translating CR and LF, any of which would spoil a
        // byte comparison.
        termios t{};
        ::tcgetattr(fd_, &t);
        ::cfmakeraw(&t);
        ::tcsetattr(fd_, TCSANOW, &t);
    }
    ~Host() {
        if (fd_ >= 0) ::close(fd_);
    }
    // The whole text must go out in one write. A failed ASSERT_EQ leaves only this helper, so the
    // calling test carries on.
    void write(const std::string& s) { ASSERT_EQ(::write(fd_, s.data(), s.size()), static_cast<ssize_t>(s.size())); }
    // Reads until n bytes are in or twenty seconds passed (generous: the machine may be busy).
    std::string read(size_t n) {
        std::string out;
        const auto end = std::chrono::steady_clock::now() + 20s;
        while (out.size() < n && std::chrono::steady_clock::now() < end) {
            char buf[1024];
            // The request is capped at the bytes still missing, so anything extra stays in the
            // line for a following drain() to find.
            const ssize_t r = ::read(fd_, buf, std::min(sizeof buf, n - out.size()));
            if (r > 0) {
                out.append(buf, static_cast<size_t>(r));
                continue;
            }
            // The short poll bounds each wait so the deadline is looked at again; on timeout the
            // caller gets whatever came in, and its comparison fails.
            pollfd p{fd_, POLLIN, 0};
            ::poll(&p, 1, 10);
        }
        return out;
    }
    // What arrives within `wait`.
    std::string drain(std::chrono::milliseconds wait) {
        std::string out;
        const auto end = std::chrono::steady_clock::now() + wait;
        // This runs for the full time even after data has arrived, so an empty result means
        // silence over the whole interval.
        while (std::chrono::steady_clock::now() < end) {
            char buf[1024];
            const ssize_t r = ::read(fd_, buf, sizeof buf);
            if (r > 0) out.append(buf, static_cast<size_t>(r));
            else ::usleep(5000);
        }
        return out;
    }

private:
    int fd_ = -1;
};

class SimSerialControllerTest : public ::testing::Test {
protected:
    SimSerialController sim;
    void SetUp() override { sim.start(); }
};

TEST_F(SimSerialControllerTest, MarkersAreNotedAndCommandsAnsweredInBlocks) {
    Host host(sim.slavePath());
    host.write(std::string(kStreamOpenMarker));
    ASSERT_TRUE(sim.waitForOpen(1));
    const struct {
        std::string sent;
        std::string answer;
    } cases[] = {
        {"VER\r", US + "VELTRA MC Ethernet 3.1.4\r\n" + FS},
        {"a1.kp=5\r", ""},  // nothing to say
        {"?a1.kp\r", US + "5\r\n" + FS},
        {"\r\n?A1.KP\r", US + "5\r\n" + FS},  // CR LF before a command is no command
        {"bogus\r", US + "Unknown command\r\n" + FS},
        {"\\x\r", US + "Unknown command\r\n" + FS},  // a backslash that starts no marker
    };
    // waitForCommands() is given the running total, not an increment: the fourth case waits for 4,
    // although its text holds two CRs.
    size_t commands = 0;
    for (const auto& c : cases) {
        host.write(c.sent);
        // The controller has taken the command, its answer is read whole, and nothing more
        // follows it.
        EXPECT_TRUE(sim.waitForCommands(++commands, 20s)) << c.sent;
        EXPECT_EQ(host.read(c.answer.size()), c.answer) << c.sent;
        EXPECT_EQ(host.drain(50ms), "") << c.sent;
    }
    // Commands are kept without their CR and in the letter case sent; the open marker is not among
    // them.
    EXPECT_EQ(sim.commands(), (std::vector<std::string>{"VER", "a1.kp=5", "?a1.kp", "?A1.KP", "bogus", "\\x"}));
    host.write(std::string(kStreamCloseMarker));
    EXPECT_TRUE(sim.waitForCommands(6));
    // The six commands are already in, so the wait above does not cover the close marker. This
    // polls for it, for at least 4000 x 5 ms = 20 s before giving up.
    for (int i = 0; i < 4000 && sim.closeMarkers() == 0; ++i) ::usleep(5000);
    EXPECT_EQ(sim.closeMarkers(), 1);
    EXPECT_EQ(sim.openMarkers(), 1);
}

TEST_F(SimSerialControllerTest, ListingsGoOneLinePerBlockAndEndWithThePrompt) {
    {
        // The inner braces release the firmware lock before the listing command is sent.
        std::lock_guard<std::mutex> g(sim.firmware().lock);
        sim.firmware().files["A.PRG"] = std::vector<uint8_t>(120, 'a');
        sim.firmware().files["B.PRG"] = std::vector<uint8_t>(64, 'b');
    }
    Host host(sim.slavePath());
    host.write("dir\r");
    // The number is the file's size in bytes, and the prompt is a block of its own without a line
    // end.
    const std::string want = US + "A.PRG  120\r\n" + FS + US + "B.PRG  64\r\n" + FS + US + "->" + FS;
    EXPECT_EQ(host.read(want.size()), want);
    host.write("?errorhistory\r");  // an error still ends with the prompt
    const std::string err = US + "Unknown variable\r\n" + FS + US + "->" + FS;
    EXPECT_EQ(host.read(err.size()), err);
    // Each piece keeps its CR LF, and a last piece without one is still returned.
    EXPECT_EQ(SimSerialController::listingLines("a\r\nb\r\nc"),
              (std::vector<std::string>{"a\r\n", "b\r\n", "c"}));
}

TEST_F(SimSerialControllerTest, AMessageFollowsAListingsPromptWhenAsked) {
    Host host(sim.slavePath());
    // The stream must be the same for both values of ownWrite.
    for (bool ownWrite : {false, true}) {
        SerialControllerFaults f;
        f.afterPrompt = MessageAfterPrompt{'E', "Done\r\n", "x", ownWrite};
        sim.setFaults(f);
        host.write("dir\r");
        // The "x" comes between the prompt's FS and the message's RS. The type letter is sent with
        // its top bit set: 'E' is 0x45, and 0x45 + 0x80 = 0xC5. It is a separate literal because
        // the D of "Done" would otherwise be read as another hexadecimal digit.
        const std::string want = US + "->" + FS + "x" + RS + "\xC5" + "Done\r\n" + FS;
        EXPECT_EQ(host.read(want.size()), want) << ownWrite;
        EXPECT_EQ(host.drain(50ms), "") << ownWrite;
    }
    // A reply that is no listing has nothing after it.
    host.write("VER\r");
    const std::string ver = US + "VELTRA MC Ethernet 3.1.4\r\n" + FS;
    EXPECT_EQ(host.read(ver.size()), ver);
    EXPECT_EQ(host.drain(50ms), "");
}

TEST_F(SimSerialControllerTest, FilesBothWaysWithCommandsSentWithoutCr) {
    Host host(sim.slavePath());
    // To the controller: the command ends when the line goes quiet.
    host.write("send UP.PRG");
    // This block ends in LF CR, the reverse of the other replies.
    const std::string accept = US + "New recipient 1\n\r" + FS;
    EXPECT_EQ(host.read(accept.size()), accept);
    // 300 + 2 + 4 = 306 bytes; the two 0x1A bytes in the middle must be stored as data and not end
    // the transfer.
    const std::string data = std::string(300, 'x') + "\x1A\x1A" + "tail";
    // The second write carries the remaining 51 bytes together with the end marker, so the pieces
    // must be joined and the marker left out of the reported count.
    host.write(data.substr(0, 255));
    host.write(data.substr(255) + kEnd);
    const std::string done = US + std::to_string(data.size()) + " bytes received\r\n" + FS;
    EXPECT_EQ(host.read(done.size()), done);
    {
        std::lock_guard<std::mutex> g(sim.firmware().lock);
        EXPECT_EQ(sim.firmware().files["UP.PRG"], std::vector<uint8_t>(data.begin(), data.end()));
    }
    // Back to the host: the accepting block, the bytes, the end marker.
    host.write("get UP.PRG");
    const std::string back = accept + data + kEnd;
    EXPECT_EQ(host.read(back.size()), back);
    // File contents never show up as commands.
    EXPECT_EQ(sim.commands(), (std::vector<std::string>{"send UP.PRG", "get UP.PRG"}));
}

TEST_F(SimSerialControllerTest, AsynchronousMessagesDiscardBlocksAndFaults) {
    Host host(sim.slavePath());
    sim.sendAsync('E', "Axis 1 fault\r\n");
    sim.sendDiscardBlock("noise");
    const std::string want = RS + "\xC5" + "Axis 1 fault\r\n" + FS + GS + "noise" + FS;
    EXPECT_EQ(host.read(want.size()), want);

    SerialControllerFaults f;
    f.silence = true;
    sim.setFaults(f);
    host.write("VER\r");
    // The command is still taken and recorded under this fault; waiting for it first makes the
    // silence count from after its arrival.
    EXPECT_TRUE(sim.waitForCommands(1));
    EXPECT_EQ(host.drain(100ms), "");

    // Resetting the structure drops the silence fault, which would otherwise hide what noPrompt
    // does.
    f = {};
    f.noPrompt = true;
    sim.setFaults(f);
    host.write("dir\r");
    EXPECT_EQ(host.drain(100ms), "");  // no files, and no prompt either
}

TEST(CommandSetResponder, AnswersFromTheDrivesAndKeepsFilesInTheFirmware) {
    auto commands = std::make_shared<ControllerCommands>();
    auto files = std::make_shared<DefaultControllerFirmware>();
    // The test keeps its own shared pointers, so it can add files and read the transcript behind
    // the responder's back.
    auto respond = commandSetResponder(commands, files);
    EXPECT_EQ(respond("?VER").text, "VLMC SIM 3.20\r\n");
    EXPECT_FALSE(respond("?VER").error);
    const ControllerReply bad = respond("frobnicate");
    EXPECT_TRUE(bad.error);
    EXPECT_EQ(bad.text, ControllerCommands::errorText(ControllerError::UnknownCommand) + "\r\n");
    // Surrounding blanks are dropped, both from the file name and from the transcript entry
    // checked at the end.
    const ControllerReply send = respond(" send P.PRG ");
    EXPECT_EQ(send.file, ControllerReply::File::Receive);
    EXPECT_EQ(send.fileName, "P.PRG");
    // The send reply only names the file to receive; no bytes were passed, so the test stores them
    // itself.
    files->files["P.PRG"] = {'1', '2'};
    EXPECT_EQ(respond("dir").text, "P.PRG  2\r\n");
    EXPECT_EQ(respond("get P.PRG").fileData, (std::vector<uint8_t>{'1', '2'}));
    EXPECT_EQ(respond("retrieve P.PRG").fileData, (std::vector<uint8_t>{'1', '2'}));
    EXPECT_TRUE(respond("retrieve NONE.PRG").error);
    // The Ethernet controller's kind: "?ver" holds "SC" (its banner "VER" stays as it was).
    EXPECT_NE(respond("ver").text.find("Ethernet"), std::string::npos);
    // This calls the firmware directly, past the responder, which is why "?ver" is absent from the
    // transcript below.
    EXPECT_NE((*files)("?ver").text.find("SC"), std::string::npos);
    // Everything received is in the controller's transcript, the firmware's commands too.
    EXPECT_EQ(commands->received(), (std::vector<std::string>{"?VER", "?VER", "frobnicate", "send P.PRG", "dir",
                                                              "get P.PRG", "retrieve P.PRG", "retrieve NONE.PRG",
                                                              "ver"}));
}

} // namespace
