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

} // namespace
} // namespace tunedeck::configurator::test
