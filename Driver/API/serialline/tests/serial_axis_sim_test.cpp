// The serial axis transport against the simulated serial drive on a pseudo-terminal: the
// drive echoes the command, answers, and ends with its prompt.
#include "vqapi/serial_axis.h"

#include "platform/clock.h"
#include "pty_pair.h"
#include "sim/serial.h"

#include <gtest/gtest.h>

#include <vector>

using namespace tunedeck::vqapi;
using namespace tunedeck::serial::test;
using namespace std::chrono_literals;
namespace clk = tunedeck::clock;
namespace sim = tunedeck::sim;

namespace {

constexpr int kCom = 12;

class SerialAxisSimTest : public ::testing::Test {
protected:
    clk::VirtualClock vclock{true, 400ms};
    clk::ScopedClock scoped{vclock};
    sim::SerialDriveSim drive;
    ScopedComPath com{kCom, drive.slavePath()};
    SerialAxisLine line;

    void SetUp() override {
        // Waits jump only while the simulators have nothing in hand, never on a real-time pause.
        vclock.setJumpWhenIdle(true);
        drive.start();
        line.portName = "COM12";
        ASSERT_EQ(SerialAxisOpen(line), 0u);
    }
    void TearDown() override { SerialAxisClose(line); }

    std::string ask(const std::string& cmd, VQApiErrorCode* result, uint32_t len = 256) {
        std::vector<char> buf(len + 1, 'x');
        *result = SerialAxisCommand(line, kCommSerial, kCommandTimeout, cmd.c_str(), buf.data(), len);
        EXPECT_EQ(buf[len], 'x') << "wrote past the buffer";
        return std::string(buf.data());
    }
};

TEST_F(SerialAxisSimTest, RepliesEndAtThePromptAndAreCutAndNormalised) {
    const struct {
        std::string prompt;
        uint32_t len;
        std::string want;
    } cases[] = {
        // Echo, answer, prompt: the first ">" closes the reply, the two characters before it go.
        {"-->", 256, "VER 2\r\n3.5.0\r\n"},
        {"1->", 256, "VER 2\r\n3.5.0\r\n"},
        {">", 256, "VER 2\r\n3.5.0"},
        // LF CR line ends reach the caller as CR LF.
        {"\n\r-->", 256, "VER 2\r\n3.5.0\r\n\r\n"},
        // A short buffer keeps the first len - 1 characters (trailing line end removed); the
        // rest up to the prompt is read and dropped.
        {"-->", 8, "VER 2"},
        {"-->", 11, "VER 2\r\n3.5"},
    };
    for (const auto& c : cases) {
        drive.setPrompt(0, c.prompt);
        VQApiErrorCode r = 1;
        EXPECT_EQ(ask("VER 2", &r, c.len), c.want) << c.prompt << " " << c.len;
        EXPECT_EQ(r, 0u);
    }
    EXPECT_EQ(drive.commands(0), std::vector<std::string>(std::size(cases), "VER 2"));
}

TEST_F(SerialAxisSimTest, ACommandChangesTheDrive) {
    VQApiErrorCode r = 1;
    EXPECT_EQ(ask("BW=70", &r), "BW=70\r\n");
    EXPECT_EQ(r, 0u);
    EXPECT_EQ(ask("BW", &r), "BW\r\n70\r\n");
    EXPECT_EQ(drive.drive(0).get("BW"), "70");
    // A refusal comes back as the drive's text; parsing it is the device API's business.
    EXPECT_EQ(ask("XYZ", &r), "XYZ\r\n\aE01 Unknown Command\r\n");
    EXPECT_EQ(r, 0u);
}

TEST_F(SerialAxisSimTest, ASilentDriveTimesOutInBoundedTimeAndTheLineRecovers) {
    sim::SerialFaults f;
    f.silence = true;
    drive.setFaults(0, f);
    const auto before = vclock.elapsed();
    const auto realStart = std::chrono::steady_clock::now();
    VQApiErrorCode r = 0;
    EXPECT_EQ(ask("VER 2", &r), "");
    EXPECT_EQ(r, kErrTimeout);
    EXPECT_GE(vclock.elapsed() - before, kSerialAxisSilence);
    EXPECT_LT(std::chrono::steady_clock::now() - realStart, 3s);

    drive.setFaults(0, {});
    EXPECT_EQ(ask("VER 2", &r), "VER 2\r\n3.5.0\r\n");
    EXPECT_EQ(r, 0u);
}

TEST_F(SerialAxisSimTest, APromptThatNeverComesIsBoundedToo) {
    // The drive takes the setting and answers, but without its prompt the reply never ends.
    const auto before = vclock.elapsed();
    VQApiErrorCode r = 0;
    EXPECT_EQ(ask("PROMPT=0", &r), "");
    EXPECT_EQ(r, kErrTimeout);
    EXPECT_GE(vclock.elapsed() - before, kSerialAxisSilence);
    EXPECT_EQ(drive.drive(0).number("PROMPT"), std::optional<double>(0.0));
}

} // namespace
