/*
 * Checks how a command line turns into a start mode and an IP descriptor, and what StartUp then
 * does with them. The fixture tests set up the fake API or the registry first, because StartUp and
 * FindSweeplot read them as they run. Results are read back from the globals in g, the calls
 * recorded in fake.calls, the devices left in fake.devices and the message boxes listed by
 * shown().
 */
#include "app/mdl_main.h"
#include "platform/paths.h"
#include "platform/registry.h"
#include "shell_fixture.h"

namespace tunedeck::configurator::test {
namespace {

using namespace mdlMain;

TEST(IpCommandLine, DescriptorAndStartMode) {
    struct Case {
        const char* line;
        const char* descriptor;
        int mode;
    };
    const Case cases[] = {
        {"IP:10.1.2.3", "IP:10.1.2.3", 1},
        {"ip:10.1.2.3", "ip:10.1.2.3", 1},
        {"/X IP:10.1.2.3", "IP:10.1.2.3", 1},
        {"IP:10.1.2.3 /X", "IP:10.1.2.3", 1},
        {"IP:10.1.2.3/X", "IP:10.1.2.3", 1},
        {"IP:10.1.2.3/X /Y", "IP:10.1.2.3/X", 1},
        {"DEBUG IP:10.1.2.3", "IP:10.1.2.3", 1},
        {"debug", "", 2},
        {"ORBELT", "", 0},
        {"", "", 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(IpDescriptor(c.line), c.descriptor) << c.line;
        EXPECT_EQ(StartModeOf(c.line), c.mode) << c.line;
    }
}

class StartUpTest : public ShellTest {};

TEST_F(StartUpTest, StartValuesAfterInitialisation) {
    ASSERT_TRUE(StartUp("DEBUG"));
    EXPECT_EQ(g.gStartMode, 2);
    EXPECT_EQ(g.gCrLf, "\r\n");
    EXPECT_EQ(g.gOrbeltWord, "ORBELT");
    // Position matters here: entries 1 to 8 hold each of 0 to 7 once, and entry 0 is 0 as well.
    EXPECT_EQ(g.gMfbdirTable, (std::array<int16_t, 9>{0, 6, 1, 7, 4, 2, 5, 3, 0}));
    EXPECT_EQ(g.gCompMode, 2);
    EXPECT_EQ(g.gAxisEnable, 1);
    EXPECT_EQ(g.gLinKe, ".85");
    EXPECT_EQ(g.gEditorDocName, "<none>");
    EXPECT_DOUBLE_EQ(g.gMoveCounts, 4096.0);
    // The plot is built in: always installed, its files in the data folder without a
    // registered one.
    EXPECT_EQ(g.gSweeplotInstalled, -1);
    EXPECT_EQ(g.gSweeplotPath, (paths::dataDir() / "Bode").string());
    // The whole list is compared, so a debug start that made any further API call would fail here.
    EXPECT_EQ(fake.calls, (std::vector<std::string>{"VQInitialize"}));
    EXPECT_TRUE(shown().empty());
    EXPECT_EQ(busySettings().text,
              "The controller is not responding, possibly due to communication problems.Press "
              "Retry if you think communication is functioning correctly.");
}

TEST_F(StartUpTest, FailedApiShowsItsBoxAndTerminates) {
    // A nonzero result must be in place before StartUp, which then returns false and terminates
    // the API itself.
    fake.initializeResult = 5;
    EXPECT_FALSE(StartUp(""));
    ASSERT_EQ(shown().size(), 1u);
    EXPECT_EQ(shown()[0].title, "Unable to Initialize Vantorq API");
    EXPECT_EQ(shown()[0].text,
              "TUNEDECK was unable to initialize the Vantorq API.\r\r"
              "The Vantorq API is a library of software routines that\r"
              "is installed on your PC when TUNEDECK is installed.  It is\r"
              "essential for the operation of TUNEDECK.\r\r"
              "Please attempt to restart TUNEDECK, and if this problem\r"
              "persists, contact Vantorq for help.");
    EXPECT_EQ(fake.calls, (std::vector<std::string>{"VQInitialize", "VQTerminate"}));
    TerminateApi();  // never a second time
    EXPECT_EQ(fake.calls.size(), 2u);
}

TEST_F(StartUpTest, RegistryStrings) {
    registry::Registry reg;
    ASSERT_TRUE(reg.setString("HKEY_LOCAL_MACHINE\\Software\\Vantorq\\Sweeplot", "Path", "/opt/sweeplot"));
    // 254 characters is the longest value returned; one more reads as empty rather than cut short.
    ASSERT_TRUE(reg.setString("HKEY_LOCAL_MACHINE\\Software\\T", "Long", std::string(254, 'x')));
    ASSERT_TRUE(reg.setString("HKEY_LOCAL_MACHINE\\Software\\T", "TooLong", std::string(255, 'x')));
    ASSERT_TRUE(reg.setString("HKEY_LOCAL_MACHINE\\Software\\T", "Empty", ""));
    EXPECT_EQ(GetRegistryString("Long", "Software\\T").size(), 254u);
    EXPECT_EQ(GetRegistryString("TooLong", "Software\\T"), "");
    // A stored empty string, an overlong one and a missing key all look the same to the caller.
    EXPECT_EQ(GetRegistryString("Empty", "Software\\T"), "");
    EXPECT_EQ(GetRegistryString("Missing", "Software\\Nowhere"), "");
    FindSweeplot();
    EXPECT_EQ(g.gSweeplotPath, "/opt/sweeplot");
    EXPECT_EQ(g.gSweeplotInstalled, -1);
}

TEST_F(StartUpTest, IpControllerWithoutScFallsBackSilently) {
    // The version reply lacks "SC", so the start drops to mode 0, even though DEBUG is also on the
    // line.
    fake.replies["?ver"] = "VELTRA MC 2.0";
    ASSERT_TRUE(StartUp("ip:10.1.2.3 DEBUG"));
    EXPECT_EQ(g.gStartMode, 0);
    EXPECT_TRUE(shown().empty());
    EXPECT_TRUE(fake.devices.empty());
}

TEST_F(StartUpTest, IpControllerConnects) {
    fake.replies["?ver"] = "VELTRA SC 1.0";
    // The blanks around the serial number must be gone by the time it forms "SN:4711" in the
    // controller's name.
    fake.replies["?sys.serialnumber"] = " 4711 ";
    ASSERT_TRUE(StartUp("/X IP:10.1.2.3"));
    EXPECT_EQ(g.gStartMode, 1);
    EXPECT_EQ(g.gIpAddress, "10.1.2.3");
    EXPECT_EQ(fake.devices.size(), 2u);
    EXPECT_NE(std::find(fake.calls.begin(), fake.calls.end(), "VQCreateController(VELTRA SC  1 SN:4711,SN:4711)"),
              fake.calls.end());
}

TEST_F(StartUpTest, IpControllerFailureReportsAndStartsNormally) {
    // With no replies scripted the connection fails, yet StartUp still returns true: mode 1
    // becomes 0, after one box.
    ASSERT_TRUE(StartUp("IP:10.1.2.3"));
    EXPECT_EQ(g.gStartMode, 0);
    ASSERT_EQ(shown().size(), 1u);
    EXPECT_EQ(shown()[0].text, "Filed connect to Controller. Check command line parameters.\r"
                               "VELTRA TUNEDECK will load in normal mode.");
    EXPECT_TRUE(fake.devices.empty());
}

} // namespace
} // namespace tunedeck::configurator::test
