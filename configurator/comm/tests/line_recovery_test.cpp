// A serial drive that goes away and comes back on the same link (the simulator killed and
// started again there): while it is gone a command fails at once instead of waiting out
// its time-out, and once it is back the next command reaches it, with no rescan and the
// port never closed by the program.
#include "comm_fixture.h"

#include <cstdlib>
#include <filesystem>

namespace tunedeck::configurator::test {
namespace {

class LineRecovery : public CommTest {
protected:
    std::filesystem::path dir;
    std::string link;
    std::unique_ptr<sim::SerialDriveSim> drive;

    void SetUp() override {
        CommTest::SetUp();
        char tmpl[] = "/tmp/line-recovery-XXXXXX";
        dir = ::mkdtemp(tmpl);
        link = (dir / "com").string();
        setenv("TUNEDECK_COM7", link.c_str(), 1);
        boxes->onScriptError([](const std::string&) {});
        startDrive();
        g.gControllerType = kSerialDrive;
        ASSERT_EQ(TD3Routines::OpenComPort(int16_t{7}, 9600), 0);
    }
    void TearDown() override {
        g.Comm1.setPortOpen(false);
        if (drive) drive->stop();
        drive.reset();
        unsetenv("TUNEDECK_COM7");
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
        CommTest::TearDown();
    }
    void startDrive() {
        sim::SerialDriveSim::Options o;
        o.clock = &vclock;
        drive = std::make_unique<sim::SerialDriveSim>(o);
        ASSERT_EQ(drive->link(link), "");
        drive->start();
    }
    void killDrive() {
        drive->stop();
        drive.reset();
    }
    // One read of a drive variable: its error code and value.
    std::pair<int16_t, std::string> read(const std::string& name) {
        std::string value;
        int16_t err = 0;
        CommLibrary::GetValue(std::string(name), value, err, 0);
        return {err, value};
    }
};

TEST_F(LineRecovery, CommandsFailAtOnceWhileGoneAndReachTheDriveOnceBack) {
    auto [err, before] = read("ILIM");
    ASSERT_EQ(err, 0);
    ASSERT_FALSE(before.empty());

    killDrive();
    for (int i = 0; i < 3; ++i) {
        const auto start = vclock.now();
        auto [e, v] = read("ILIM");
        EXPECT_NE(e, 0) << "attempt " << i;
        // The drive's reply time-out is seconds; a dead line gives up without waiting it out.
        EXPECT_LT(vclock.now() - start, std::chrono::milliseconds(500)) << "attempt " << i;
    }
    EXPECT_TRUE(g.Comm1.portOpen());

    startDrive();
    // The next attempts to open the line are spaced out; within a few seconds a command
    // gets through.
    bool back = false;
    for (int i = 0; i < 10 && !back; ++i) {
        vclock.advance(std::chrono::milliseconds(500));
        back = read("ILIM").first == 0;
    }
    EXPECT_TRUE(back);
    auto [e2, after] = read("ILIM");
    EXPECT_EQ(e2, 0);
    EXPECT_EQ(after, before);
}

// A drive that does not echo and a line that is gone are told apart: the first is a time-out
// in its echo box, the second says that the line is gone and names the port; an access that
// shows no errors says nothing of either.
TEST_F(LineRecovery, ALineGoneIsToldApartFromADriveThatDoesNotEcho) {
    sim::SerialFaults deaf;
    deaf.silence = true;
    drive->setFaults(-1, deaf);
    boxes->answer(dlg::Result::OK);
    int16_t err = 0;
    CommLibrary::SendCommand(std::string("ACC=1000"), err, 1);
    EXPECT_EQ(err, kCommTimeOut);
    ASSERT_EQ(shown().size(), 1u);
    EXPECT_EQ(shown()[0].text.rfind("** Error #1 - Data Echo Time Out **", 0), 0u) << shown()[0].text;

    killDrive();
    boxes->reset();
    boxes->answer(dlg::Result::OK);
    err = 0;
    CommLibrary::SendCommand(std::string("ACC=1000"), err, 1);
    EXPECT_EQ(err, kCommLineGone);
    ASSERT_EQ(shown().size(), 1u);
    const auto said = shown()[0];
    EXPECT_EQ(said.text.rfind("The line is gone: the serial port COM7 (" + link + ") hung up or failed", 0), 0u)
        << said.text;
    EXPECT_NE(said.text.find("\"ACC=1000\""), std::string::npos) << said.text;
    EXPECT_EQ(said.buttons, dlg::Buttons::OK);
    EXPECT_EQ(read("ACC").first, kCommLineGone);
    EXPECT_EQ(shown().size(), 1u);
}

// A run of many exchanges hears of its line's going once, from whichever access finds it (a
// silent read here), and then sends nothing more, also once a drive is back on the line;
// after the run the line is used again.
TEST_F(LineRecovery, ARunSaysItsLineIsGoneOnceAndThenSendsNothing) {
    {
        CommLibrary::LineRun run;
        EXPECT_EQ(read("ACC").first, 0);
        killDrive();
        boxes->answer(dlg::Result::OK);
        EXPECT_EQ(read("ACC").first, kCommLineGone);
        EXPECT_TRUE(run.lineGone());
        ASSERT_EQ(shown().size(), 1u);
        EXPECT_NE(shown()[0].text.find("line is gone"), std::string::npos);

        startDrive();
        vclock.advance(std::chrono::seconds(3));
        for (const char* cmd : {"ACC=1001", "DEC=1002", "SAVE"}) {
            int16_t err = 0;
            const auto start = vclock.now();
            CommLibrary::SendCommand(std::string(cmd), err, 1);
            EXPECT_EQ(err, kCommLineGone) << cmd;
            EXPECT_EQ(vclock.now(), start) << cmd;
        }
        CommLibrary::FlushSerialInput();
        int16_t active = 0, err = 0;
        CommLibrary::GetDriveActive(active, err, 1);
        EXPECT_EQ(err, kCommLineGone);
        EXPECT_EQ(shown().size(), 1u);
        drive->settle();
        EXPECT_TRUE(drive->transcript().empty());
    }
    bool back = false;
    for (int i = 0; i < 10 && !back; ++i) {
        vclock.advance(std::chrono::milliseconds(500));
        back = read("ACC").first == 0;
    }
    EXPECT_TRUE(back);
    EXPECT_EQ(shown().size(), 1u);
}

} // namespace
} // namespace tunedeck::configurator::test
