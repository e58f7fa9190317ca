/*
 * Checks how the settings file is loaded into the program globals and a motor menu, and how it is
 * written back. Each test puts a small file in the fixture's temporary home, calls LoadSettings
 * and compares what arrived. Some then call SaveSettings and look at the file again, either key by
 * key or as raw bytes. The globals are reset around each test, so an expected default can't come
 * from an earlier one.
 */
#include "app/settings.h"
#include "platform/profile.h"
#include "shell_fixture.h"

#include <fstream>

namespace tunedeck::configurator::test {
namespace {

using namespace TD3Routines;

class SettingsTest : public ShellTest {
protected:
    // Replaces the whole file, so a second call in one test starts afresh. Binary mode keeps the
    // CRLF endings exactly as given, and the temporary stream is closed before the caller goes on
    // to load.
    void write(const std::string& body) {
        std::ofstream(SettingsFile(), std::ios::binary) << "[VELTRA TUNEDECK for Windows]\r\n" << body;
    }
    // The fallback text tells an absent key from one that is present.
    std::string value(const std::string& key) {
        return profile::readString(SettingsFile(), kSettingsSection, key, "<missing>");
    }
    // Needed for what value() hides, such as the blank before a saved number, and for comment
    // lines.
    std::string raw() {
        std::string bytes;
        profile::readFile(SettingsFile(), bytes);
        return bytes;
    }
    MotorMenu menu{};
};

TEST_F(SettingsTest, EmptyFileGivesDefaults) {
    write("");
    EXPECT_TRUE(LoadSettings(menu).empty());
    EXPECT_EQ(g.gComPort, 1);
    EXPECT_EQ(g.gBaudRate, 9600);
    EXPECT_EQ(g.gCommMode, kOnLine);
    EXPECT_EQ(g.gControllerType, 0);
    EXPECT_EQ(g.gAmplifierType, 2);
    EXPECT_EQ(g.gTermFontName, "Courier");
    EXPECT_EQ(g.gTermFontSize, 10);
    EXPECT_EQ(g.gTermForeColor, 0xFFFFFF);
    EXPECT_EQ(g.gTermBackColor, 0);
    EXPECT_EQ(menu, (MotorMenu{false, true, false, false, false, false, false, false, false}));
    EXPECT_EQ(g.gCompanyName, "Vantorq");
    EXPECT_EQ(g.gCaptionString, "VELTRA TUNEDECK");
    EXPECT_EQ(g.gHelpFile, "VELTRA.HLP");
    EXPECT_EQ(g.gComBaudRates[98], 9600);
    EXPECT_EQ(g.gCadenzoPath, "c:\\program files\\vqtg motion suite\\cadenzo\\cadenzo.exe");
}

TEST_F(SettingsTest, NumbersAndModes) {
    // Both mode keys are set here, and demo has to win over local.
    write("Com Port=3\r\nLocal mode=1\r\nDemo mode= 1\r\nCOM1BaudRate=19200\r\nCOM3BaudRate= 38400\r\n"
          "Motor Index=8\r\nFontSize=-4\r\nNo 123=2.5\r\nF3=RUN\r\nCtrl-F12Label=Stop\r\n");
    EXPECT_TRUE(LoadSettings(menu).empty());
    EXPECT_EQ(g.gComPort, 3);
    EXPECT_EQ(g.gCommMode, kDemo);
    EXPECT_EQ(g.gComBaudRates[0], 19200);
    // Slot n-1 belongs to COMn. COM2 stays at 9600 without a key of its own, while COM5 and COM99
    // take the 19200 given for COM1.
    EXPECT_EQ(g.gComBaudRates[1], 9600);
    EXPECT_EQ(g.gComBaudRates[2], 38400);
    EXPECT_EQ(g.gComBaudRates[4], 19200);
    EXPECT_EQ(g.gComBaudRates[98], 19200);
    EXPECT_TRUE(menu[8]);
    EXPECT_FALSE(menu[1]);
    EXPECT_EQ(g.gTermFontSize, 10);
    EXPECT_EQ(g.gNoStartupWizard, 2);  // halves to even
    EXPECT_EQ(g.gFKeyText[3], "RUN");
    EXPECT_EQ(g.gFKeyLabel[24], "Stop");

    // A negative number shows the layout on saving: the minus sign stands where a non-negative one
    // has a blank, as in "= 3" against "=-1".
    g.gComActive = -1;
    ASSERT_TRUE(SaveSettings(menu));
    EXPECT_EQ(value("Com Port"), "3");  // read back trimmed
    EXPECT_NE(raw().find("Com Port= 3\r\n"), std::string::npos);
    EXPECT_NE(raw().find("Com Active=-1\r\n"), std::string::npos);
    EXPECT_NE(raw().find("Local mode=0\r\n"), std::string::npos);
    EXPECT_EQ(value("Demo mode"), "1");
    EXPECT_NE(raw().find("Motor Index= 8\r\n"), std::string::npos);
    EXPECT_EQ(value("COM5BaudRate"), "<missing>");
}

TEST_F(SettingsTest, MotorIndexOutOfRangeKeepsItemOne) {
    // The values just outside 0 to 8. The count proves that nothing else is ticked beside the
    // fallback item.
    for (const char* v : {"9", "-1"}) {
        write(std::string("Motor Index=") + v + "\r\n");
        MotorMenu m{};
        LoadSettings(m);
        EXPECT_TRUE(m[1]) << v;
        EXPECT_EQ(std::count(m.begin(), m.end(), true), 1) << v;
    }
}

TEST_F(SettingsTest, TooLargeValueIsRejectedKeyByKey) {
    write("Com Port=70000\r\nController Type=1\r\nAmplifier Type=99999\r\nFontName=Mono\r\n");
    auto errors = LoadSettings(menu);
    ASSERT_EQ(errors.size(), 2u);
    EXPECT_EQ(errors[0].key, "Com Port");
    EXPECT_EQ(errors[0].number, 6);
    EXPECT_EQ(errors[1].key, "Amplifier Type");
    EXPECT_EQ(g.gComPort, 1);
    EXPECT_EQ(g.gControllerType, 1);  // the keys after it still load
    EXPECT_EQ(g.gTermFontName, "Mono");
}

TEST_F(SettingsTest, BrandingAndUnknownKeysSurviveSaves) {
    write("Company Name=Acme\r\nCaption String=ACME TUNE\r\n; a note\r\nMy Key=kept\r\n");
    LoadSettings(menu);
    EXPECT_EQ(g.gCompanyName, "Acme");
    EXPECT_EQ(g.gCaptionString, "ACME TUNE");
    ASSERT_TRUE(SaveSettings(menu));
    // The second save works on the first one's output, so an entry lost only on rewriting would
    // show.
    ASSERT_TRUE(SaveSettings(menu));
    EXPECT_EQ(value("Company Name"), "Acme");
    EXPECT_EQ(value("Caption String"), "ACME TUNE");
    EXPECT_EQ(value("My Key"), "kept");
    EXPECT_NE(raw().find("; a note"), std::string::npos);
}

TEST_F(SettingsTest, DriveAccessCodeIsReadOnlyAndOfItsForm) {
    const struct {
        const char* file;  // the settings text
        const char* code;  // the code in force
    } cases[] = {
        {"", "QZ742"},
        {"Drive Access Code=AB123\r\n", "AB123"},
        {"Drive Access Code=ab123\r\n", "QZ742"},
        {"Drive Access Code=AB1234\r\n", "QZ742"},
        {"Drive Access Code=AB12\r\n", "QZ742"},
        {"Drive Access Code=A1234\r\n", "QZ742"},
        {"Drive Access Code=AB 12\r\n", "QZ742"},
        {"Drive Access Code=AB12;\r\n", "QZ742"},
    };
    for (const auto& c : cases) {
        write(c.file);
        // A marker no case expects: a load that left the global alone would fail instead of
        // passing on the previous case's code.
        g.gDriveAccessCode = "XX000";
        LoadSettings(menu);
        EXPECT_EQ(g.gDriveAccessCode, c.code) << c.file;
        ASSERT_TRUE(SaveSettings(menu));
        // Never written: the file keeps what the user put there, and nothing when nothing.
        if (*c.file == 0) EXPECT_EQ(raw().find("Drive Access Code"), std::string::npos);
    }
}

TEST_F(SettingsTest, FailedWriteIsReported) {
    std::filesystem::create_directories(SettingsFile());  // a folder where the file belongs
    LoadSettings(menu);
    // An unreadable file loads like an empty one, with the default port.
    EXPECT_EQ(g.gComPort, 1);
    EXPECT_FALSE(SaveSettings(menu));
}

} // namespace
} // namespace tunedeck::configurator::test
