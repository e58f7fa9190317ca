// Reading the motor from the simulated serial drive into the motor screen's user page: the
// conversions of each row, the options, by drive family; off-line a beep and nothing sent.
#include "comm_fixture.h"
#include "motor/frmMotrCfg3.h"

#include "context/screen_context.h"
#include "context/screen_registry.h"

#include <QApplication>
#include <QTableWidget>

#include <cstdlib>
#include <filesystem>

namespace tunedeck::configurator::test {
namespace {

class ReceiveTest : public SimDriveTest {
protected:
    void SetUp() override {
        SimDriveTest::SetUp();
        home = std::filesystem::temp_directory_path() / ("receive-test-" + std::to_string(::getpid()));
        std::filesystem::create_directories(home / "data");
        setenv("TUNEDECK_HOME", home.c_str(), 1);
        setenv("TUNEDECK_DATA_DIR", (home / "data").c_str(), 1);
    }
    void TearDown() override {
        screen.reset();
        SimDriveTest::TearDown();
        unsetenv("TUNEDECK_DATA_DIR");
        std::error_code ec;
        std::filesystem::remove_all(home, ec);
    }
    void startDrive(int family, const std::string& firmware, std::vector<std::pair<const char*, const char*>> values) {
        sim::DriveConfig cfg;
        cfg.family = family;
        cfg.firmware = firmware;
        start(cfg);
        TD3Routines::IdentifyDrive();
        ASSERT_EQ(g.gDriveFamily, family);
        for (auto [name, value] : values) ASSERT_EQ(model().preset(name, value), "") << name;
        screen = std::make_unique<frmMotrCfg3>(ctx);
        screen->load();
        drive->clearTranscript();
    }
    std::string cell(int row) const {
        auto* item = screen->flxUMotor->item(row, 1);
        return item ? item->text().toStdString() : std::string();
    }

    std::filesystem::path home;
    ScreenRegistry registry;
    ScreenContext ctx{registry};
    std::unique_ptr<frmMotrCfg3> screen;
};

TEST_F(ReceiveTest, SerialDriveRowsAndOptions) {
    startDrive(3, "3.5.0",
               {{"MOTORTYPE", "0"}, {"MIPEAK", "45"}, {"MICONT", "15"}, {"MSPEED", "3000"}, {"MBEMF", "30"},
                {"MJ", "196"}, {"MLMIN", "250"}, {"MPOLES", "8"}, {"MLGAINP", "4"}, {"MLGAINC", "6"},
                {"MLGAINZ", "10"}, {"MENCTYPE", "7"}, {"MHINVA", "0"}, {"MHINVB", "1"}, {"MHINVC", "0"}});
    screen->pbtReceiveDrive->click();
    EXPECT_EQ(screen->tbpMotor->activePage(), 1);
    EXPECT_EQ(cell(1), "4.5");
    EXPECT_EQ(cell(2), "1.5");
    EXPECT_EQ(cell(3), "3000");
    EXPECT_EQ(cell(4), "30.000");  // the reply as the drive gives it
    EXPECT_EQ(cell(6), "0.000196");
    EXPECT_EQ(cell(7), "2.5");
    EXPECT_EQ(cell(9), "40");
    EXPECT_EQ(cell(10), "60");
    EXPECT_EQ(cell(11), "100");
    EXPECT_TRUE(screen->optUMotorType(0).value());
    EXPECT_TRUE(screen->optUEncType(7).value());
    EXPECT_TRUE(screen->optUHallB(1).value());
    EXPECT_TRUE(screen->optUHallA(0).value());
    EXPECT_EQ(screen->txtUModelDesc->text(), "<none>");
    EXPECT_EQ(screen->lblMotor->text().toStdString(), cell(0));
    // Nothing is written: every command was a read.
    for (const auto& c : commands()) EXPECT_EQ(c.find('='), std::string::npos) << c;
    // A linear motor keeps MJ as the drive gives it.
    ASSERT_EQ(model().preset("MOTORTYPE", "2"), "");
    screen->pbtReceiveUser->click();
    EXPECT_TRUE(screen->optUMotorType(2).value());
    EXPECT_EQ(cell(6), "196.000");
}

// A drive answering garbage to every numeric read: each row shows "N/A" and the motor type,
// encoder type and Hall pairs take option 0, as the page shows failed reads; the name, a text,
// is shown as it came.
TEST_F(ReceiveTest, GarbledNumbersShowAsFailedReads) {
    startDrive(3, "3.5.0", {{"MOTORTYPE", "1"}, {"MENCTYPE", "7"}, {"MHINVA", "1"}, {"MIPEAK", "45"}});
    for (const char* garbage : {"abc", "99999999999999999999", "12abc"}) {
        SCOPED_TRACE(garbage);
        model().rawReply("*", garbage);
        model().rawReply("MOTOR", "\"QX7");
        screen->pbtReceiveUser->click();
        EXPECT_EQ(cell(0), "QX7");
        for (int row : {1, 2, 3, 4, 6, 7, 8, 9, 10, 11}) EXPECT_EQ(cell(row), "N/A") << row;
        EXPECT_TRUE(screen->optUMotorType(0).value());
        EXPECT_TRUE(screen->optUEncType(0).value());
        EXPECT_TRUE(screen->optUHallA(0).value());
        for (const auto& c : commands()) EXPECT_EQ(c.find('='), std::string::npos) << c;
        model().rawReply("*", "");
        model().rawReply("MOTOR", "");
        screen->pbtReceiveUser->click();
        EXPECT_EQ(cell(1), "4.5");
        EXPECT_TRUE(screen->optUHallA(1).value());
    }
}

TEST_F(ReceiveTest, FamilyOneNameAndBackEmfFromMkt) {
    startDrive(1, "3.5.0", {{"MOTOR", "1234"}, {"MKT", "496"}});
    screen->pbtReceiveUser->click();
    EXPECT_EQ(cell(0), "1234");
    EXPECT_EQ(cell(4), "30");
    EXPECT_EQ(cell(6), "N/A");
}

TEST_F(ReceiveTest, OffLineBeepsAndSendsNothing) {
    startDrive(3, "3.5.0", {});
    g.gCommMode = kOffLine;
    screen->pbtReceiveUser->click();
    EXPECT_EQ(boxes->beeps(), 1u);
    EXPECT_TRUE(commands().empty());
}

} // namespace
} // namespace tunedeck::configurator::test
