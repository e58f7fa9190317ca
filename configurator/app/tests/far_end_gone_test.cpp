// The SERCOS status while its far end is gone, through the real device API library: the
// card driver process (vlmc, serving a card simulated inside it) killed under the program,
// and an Ethernet controller (behind the vqtcpip process) stopped. A read that failed shows
// that it failed, never a state: no enable option is ticked and the diagnostic boxes say
// "ComError" in the main window, and the SERCOS status screen's rows say "N/A". Once the far
// end is back, the next reading shows its states again.
// Before any Qt header: its "slots" keyword would clash with this header's names.
#if defined(TUNEDECK_REAL_ETHERNET_ROAD) || defined(TUNEDECK_FAR_END_CARD_DRIVER)
#include "platform/shared_section.h"
#endif

#include "app/main_window.h"
#include "app/shell_screens.h"
#include "comm/td3_routines.h"
#include "kit/colors.h"
#include "kit/uiform.h"
#include "platform/registry.h"
#include "shell_fixture.h"
#include "status/frmSercosStatus.h"
#include "testkit/testkit.h"

#ifdef TUNEDECK_REAL_ETHERNET_ROAD
#include "sim/controller.h"
#include "testkit/ethernet_road.h"
#endif
#ifdef TUNEDECK_FAR_END_CARD_DRIVER
#include "vlmc32/device.h"
#include "vlmc_testkit/driver_process.h"
#include "vqapi/card_library.h"
#include "vqapi/ethernet_client.h"
#endif

#include <QTest>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <mutex>


namespace tunedeck::configurator::test {
namespace {

#if defined(TUNEDECK_REAL_ETHERNET_ROAD) || defined(TUNEDECK_FAR_END_CARD_DRIVER)

using namespace std::chrono_literals;

constexpr kit::Bgr kRed = kit::RGB(255, 0, 0);
constexpr kit::Bgr kYellow = kit::RGB(255, 255, 0);

VqApi realApi() {
    VqApi a;
#define TUNEDECK_BIND(name) a.name = &::name;
    TUNEDECK_VQAPI_EXPORTS(TUNEDECK_BIND)
#undef TUNEDECK_BIND
    return a;
}

// The main window polling axis A1 of a controller on a real road; each road makes the
// controller and says how its far end goes and comes back.
class FarEndGone : public ShellTest {
protected:
    VqApi api = realApi();
    ScopedVqApi scopedReal{api};
    std::unique_ptr<frmTuneDeck3> w;
    VQHANDLE mc = 0;

    void SetUp() override {
        ShellTest::SetUp();
        // The library's handler table is shared between processes: this one keeps its own.
        static const std::string table = "far-end-gone-" + std::to_string(::getpid());
        if (!std::getenv("TUNEDECK_VQAPI_HANDLER_TABLE")) {
            setenv("TUNEDECK_VQAPI_HANDLER_TABLE", table.c_str(), 1);
            std::atexit([] { shm::Section::remove(table); });
        }
        registry::Registry().setString("HKEY_LOCAL_MACHINE\\SOFTWARE\\Vantorq\\API", "Install Directory",
                                       home.string());
        std::ofstream(home / "IPINI.ini") << "1000 5\n";
        WireStartupPlaceholders(context.shell);
        w = std::make_unique<frmTuneDeck3>(context);
        w->endProgram = [](int) {};
    }
    void TearDown() override {
        w.reset();
        api.VQTerminate();
        ShellTest::TearDown();
    }
    // Axis A1 of controller `mc`, current and on-line as the Device Explorer leaves it.
    void onAxis() {
        const VQHANDLE a1 = api.VQCreateSercosAxis(VQ_PRODUCT_SERCOS_DRIVE, "A1", mc);
        ASSERT_NE(a1, 0u);
        g.gCurrentDevice = a1;
        g.gCurrentAxisName = "A1";
        g.gControllerType = kSercosDrive;
        g.gCommMode = kOnLine;
    }

    static bool ticked(kit::ControlArray<kit::OptionButton>& pair) {
        return pair(0).value() || pair(1).value();
    }
    // Enabled axis and system, motion on, the drive warning (class 2, bit 2), as read.
    void expectStates() {
        EXPECT_TRUE(w->optEnable(1).value());
        EXPECT_TRUE(w->optSysEnable(1).value());
        EXPECT_TRUE(w->optSysMotion(1).value());
        EXPECT_EQ(w->lblC2DStatus->text(), "WARNING");
        EXPECT_EQ(kit::backColor(*w->lblC2DStatus), kYellow);
        EXPECT_EQ(w->lblC1DStatus->text(), "No Faults");
        EXPECT_EQ(w->txtInterfaceStatus->text(), "No Comm Faults");
    }
    // Nothing read: no state anywhere, and the diagnostics say that they failed.
    void expectNoState() {
        EXPECT_FALSE(ticked(w->optEnable));
        EXPECT_FALSE(ticked(w->optSysEnable));
        EXPECT_FALSE(ticked(w->optSysMotion));
        for (QWidget* box : std::initializer_list<QWidget*>{w->lblC1DStatus, w->lblC2DStatus, w->lblMC1DStatus,
                                                           w->lblMC2DStatus, w->txtInterfaceStatus}) {
            const QString text = box->property("text").toString();
            EXPECT_EQ(text, "ComError") << box->objectName().toStdString();
            EXPECT_EQ(kit::backColor(*box), kRed) << box->objectName().toStdString();
            EXPECT_TRUE(kit::textFits(*box)) << box->objectName().toStdString();
        }
        // The remembered states are the last ones read.
        EXPECT_EQ(g.gAxisEnable, 1);
        EXPECT_EQ(g.gSystemEnable, 1);
    }
};

// The controller's variables as the poll reads them, as assignments its firmware keeps.
const char* const kControllerState[] = {
    "sercos.phase=4",    "sercos.baudrate=2",  "a1.enable=1",        "system.enable=1",   "system.motion=1",
    "a1.dadd=1",         "IDNValue(1,11,7)=0", "IDNValue(1,12,7)=4", "IDNValue(1,14,7)=0"};

#endif

// ---- the card road: the card driver process killed ---------------------------------------------

#ifdef TUNEDECK_FAR_END_CARD_DRIVER

// The card driver with a card simulated inside it, its sockets in a folder of the test's home.
class CardDriver : public tunedeck::vlmc::test::DriverProcess {
public:
    explicit CardDriver(const std::filesystem::path& dir) : DriverProcess(VLMC_TESTCARDS_EXE, dir) {}
};

class CardDriverGone : public FarEndGone {
protected:
    std::unique_ptr<CardDriver> driver;

    void SetUp() override {
        FarEndGone::SetUp();
        driver = std::make_unique<CardDriver>(home);
        ASSERT_TRUE(driver->start());
        vqapi::setEthernetClient(std::make_shared<vqapi::UnconnectedEthernetClient>());
        vlmc32::setDeviceProvider(nullptr);  // the driver's sockets
        vqapi::setCardLibrary(nullptr);
        ASSERT_EQ(api.VQInitialize(), 0u);
        mc = api.VQCreateController(VQ_PRODUCT_CONTROLLER, "MC", VQ_COMM_CARD, 1, "");
        ASSERT_NE(mc, 0u);
        for (const char* assignment : kControllerState) ASSERT_EQ(api.VQExecuteCmd(mc, assignment), 0u) << assignment;
        onAxis();
    }
    void TearDown() override {
        FarEndGone::TearDown();
        driver.reset();
        vqapi::setEthernetClient(nullptr);
    }
};

TEST_F(CardDriverGone, TheMainWindowShowsNoStateWhileTheDriverIsGone) {
    w->pollPass();
    expectStates();
    driver->kill();
    w->pollPass();
    expectNoState();
    ASSERT_TRUE(driver->start());
    for (const char* assignment : kControllerState) ASSERT_EQ(api.VQExecuteCmd(mc, assignment), 0u) << assignment;
    w->pollPass();
    expectStates();
    EXPECT_TRUE(shown().empty());
}

// The SERCOS status screen: its enable pairs and the rows of a diagnostic word read before
// the driver went.
TEST_F(CardDriverGone, TheSercosStatusScreenShowsNoStateWhileTheDriverIsGone) {
    g.gFirmwareVersion = 350;
    status::frmSercosStatus screen(context);
    testkit::withScreen(screen, 0, [&](status::frmSercosStatus& s) {
        EXPECT_TRUE(s.optEnable(1).value());
        EXPECT_TRUE(s.optSysEnable(1).value());
        EXPECT_EQ(s.lblC2D(2).text(), "YES");
        EXPECT_EQ(s.lblC2D(0).text(), "No");
        driver->kill();
        QTest::mouseClick(s.pbtUpdate, Qt::LeftButton);
        s.poll().pollOnce();
        EXPECT_FALSE(ticked(s.optEnable));
        EXPECT_FALSE(ticked(s.optSysEnable));
        EXPECT_EQ(s.lblC2DBits->text(), "Value:  Not Available");
        for (int bit : {0, 2, 15}) {
            EXPECT_EQ(s.lblC2D(bit).text(), "N/A") << bit;
            EXPECT_EQ(kit::backColor(s.lblC2D(bit)), kit::RGB(255, 255, 255)) << bit;
        }
        EXPECT_EQ(s.lblC1D(0).text(), "N/A");
    });
}

#else

TEST(CardDriverGone, NeedsTheCardDriver) {
    GTEST_SKIP() << "the card driver with its test cards, or the device API library, was not built";
}

#endif

// ---- the Ethernet road: the controller stopped ---------------------------------------------------

#ifdef TUNEDECK_REAL_ETHERNET_ROAD

class EthernetControllerGone : public FarEndGone {
protected:
    std::unique_ptr<sim::SimController> controller = std::make_unique<sim::SimController>("127.0.0.2", 0);
    uint16_t port = controller->port();
    testkit::EthernetRoad road;

    void SetUp() override {
        FarEndGone::SetUp();
        if (!testkit::EthernetRoad::serverBuilt())
            GTEST_SKIP() << testkit::EthernetRoad::serverProgram() << " was not built";
        // The controller 4711, "Press 3", on 127.0.0.2.
        ASSERT_TRUE(road.open(home, {.handlerTable = "far-end-gone",
                                     .commandPort = port,
                                     .controllers = {{.serial = "4711", .name = "Press 3"}}}));
        mc = api.VQCreateController(VQ_PRODUCT_CONTROLLER, "MC", VQ_COMM_ETHERNET, 0, "SN:4711");
        ASSERT_NE(mc, 0u);
        for (const char* assignment : kControllerState) ASSERT_EQ(api.VQExecuteCmd(mc, assignment), 0u) << assignment;
        onAxis();
    }
    void TearDown() override {
        // The window before the library's use ends, the server before its home goes.
        w.reset();
        road.close();
        FarEndGone::TearDown();
    }
};

TEST_F(EthernetControllerGone, TheMainWindowShowsNoStateWhileTheControllerIsGone) {
    w->pollPass();
    expectStates();
    controller.reset();
    w->pollPass();
    expectNoState();
    controller = std::make_unique<sim::SimController>("127.0.0.2", port);
    for (const char* assignment : kControllerState) ASSERT_EQ(api.VQExecuteCmd(mc, assignment), 0u) << assignment;
    w->pollPass();
    expectStates();
}

#else

TEST(EthernetControllerGone, NeedsTheEthernetServer) {
    GTEST_SKIP() << "vqtcpip, the controller simulator or the device API library was not built";
}

#endif

} // namespace
} // namespace tunedeck::configurator::test
