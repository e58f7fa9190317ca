// The program's start-up on the controller roads with the real device API library behind
// it: an Ethernet controller reached through the vqtcpip process the library starts (a
// simulated controller on loopback, found by a simulated discovery), and a card controller
// whose device table is loaded from the start screen (a simulated card in this process
// behind the card interface library).
// Before any Qt header: its "slots" keyword would clash with this header's names.
#if defined(TUNEDECK_REAL_ETHERNET_ROAD) || defined(TUNEDECK_REAL_CARD_ROAD)
#include "platform/shared_section.h"
#endif

#include "app/main_window.h"
#include "app/mdl_main.h"
#include "app/real_screens.h"
#include "app/tool_screens.h"
#include "comm/td3_routines.h"
#include "kit/tabcontrol.h"
#include "kit/treeview.h"
#include "platform/clock.h"
#include "platform/profile.h"
#include "platform/registry.h"
#include "screens/frmStart.h"
#include "shell_fixture.h"

#ifdef TUNEDECK_REAL_ETHERNET_ROAD
#include "sim/controller.h"
#include "sim/controller_commands.h"
#include "sim/serial_controller.h"
#include "testkit/ethernet_road.h"
#endif
#ifdef TUNEDECK_REAL_CARD_ROAD
#include "inproc.h"
#include "vlmc32/device.h"
#include "vqapi/card_library.h"
#endif

#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QToolBar>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>

#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>

namespace tunedeck::configurator::test {
namespace {

#if defined(TUNEDECK_REAL_ETHERNET_ROAD) || defined(TUNEDECK_REAL_CARD_ROAD)

// The exports of the device API library this program is linked with.
VqApi realApi() {
    VqApi a;
#define TUNEDECK_BIND(name) a.name = &::name;
    TUNEDECK_VQAPI_EXPORTS(TUNEDECK_BIND)
#undef TUNEDECK_BIND
    return a;
}

// The library's handler table is shared between the processes that use it: this test
// process keeps one of its own, removed when the process ends.
void privateHandlerTable() {
    static const std::string name = "shell-real-roads-" + std::to_string(::getpid());
    if (std::getenv("TUNEDECK_VQAPI_HANDLER_TABLE")) return;
    setenv("TUNEDECK_VQAPI_HANDLER_TABLE", name.c_str(), 1);
    std::atexit([] { shm::Section::remove(name); });
}

// The start-up with the real screens, over the real device API library.
class StartupRealRoadsTest : public ShellTest {
protected:
    clock::VirtualClock vclock{true, std::chrono::milliseconds(150)};
    clock::ScopedClock scopedClock{vclock};
    VqApi api = realApi();
    ScopedVqApi scopedReal{api};
    RealScreens screens;
    std::unique_ptr<frmTuneDeck3> w;
    std::vector<int> ended;

    void SetUp() override {
        ShellTest::SetUp();
        privateHandlerTable();
        // No serial port of this machine is touched.
        for (int n = 1; n <= 9; ++n)
            setenv(("TUNEDECK_COM" + std::to_string(n)).c_str(), (home / ("no-tty" + std::to_string(n))).c_str(), 1);
        // The library's reply time-out and reset wait, from its install folder.
        registry::Registry().setString("HKEY_LOCAL_MACHINE\\SOFTWARE\\Vantorq\\API", "Install Directory",
                                       home.string());
        std::ofstream(home / "IPINI.ini") << "1000 5\n";
        toolScreens().reset();
        toolScreens().setFallback([this](QWidget*, const QString& screen, int16_t) {
            ADD_FAILURE() << "unexpected screen " << screen.toStdString();
        });
        w = std::make_unique<frmTuneDeck3>(context);
        screens.attach(*w, context);
        screens.setSplashMilliseconds(0);
        w->endProgram = [this](int code) { ended.push_back(code); };
        boxes->onScriptError([](const std::string&) {});
    }
    void TearDown() override {
        toolScreens().reset();
        w.reset();
        api.VQTerminate();
        beforeHomeGoes();
        for (int n = 1; n <= 9; ++n) unsetenv(("TUNEDECK_COM" + std::to_string(n)).c_str());
        ShellTest::TearDown();
    }
    // Runs after the library's use ended, while the home is still there.
    virtual void beforeHomeGoes() {}
    void ini(const std::string& body) {
        profile::writeFileAtomic(TD3Routines::SettingsFile(), "[VELTRA TUNEDECK for Windows]\r\n" + body);
    }
    // Runs `action` on the start screen once it shows (the load waits for it meanwhile).
    void onStartScreen(std::function<void(frmStart&)> action) {
        auto* t = new QTimer(w.get());
        t->setInterval(10);
        QObject::connect(t, &QTimer::timeout, w.get(), [this, t, action] {
            frmStart* s = screens.startScreen();
            QWidget* modal = QApplication::activeModalWidget();
            if (!s || !s->isVisible() || (modal != nullptr && modal != s)) return;
            t->stop();
            t->deleteLater();
            action(*s);
        });
        t->start();
    }
    std::string boxTexts() const {
        std::string out;
        for (const auto& b : shown()) out += "[" + b.title + ": " + b.text + "]";
        return out;
    }

    // Axis activations the far end has seen: each asks for the controller's print mode. A
    // handler that kept selecting and activating without end is cut off after a few, by
    // suppressing the program's events: it unwinds, and the count tells.
    static constexpr int kActivationsCut = 8;
    std::atomic<int> activations{0};
    void farEndReceived(std::string_view command) {
        std::string c(command);
        while (!c.empty() && (c.back() == '\r' || c.back() == '\n' || c.back() == ' ')) c.pop_back();
        if (c == "?sys.printmode" && ++activations > kActivationsCut) globals().gSuppressEvents = 1;
    }

    // Runs `steps` on the Device Explorer once it is up as the main window's modal screen.
    void inDeviceExplorer(std::function<void(QWidget&)> steps) {
        auto* t = new QTimer(w.get());
        t->setInterval(10);
        QObject::connect(t, &QTimer::timeout, w.get(), [t, steps] {
            QWidget* modal = QApplication::activeModalWidget();
            if (!modal || modal->objectName() != QLatin1String("frmComSet3") || !modal->isVisible()) return;
            t->stop();
            t->deleteLater();
            steps(*modal);
        });
        t->start();
    }
    // A click on the Device Explorer's top row (the controller's) and on one of its buttons.
    static void clickControllerRow(QWidget& explorer) {
        auto* tree = explorer.findChild<kit::TreeView*>(QStringLiteral("tvwDevTable"));
        ASSERT_NE(tree, nullptr);
        ASSERT_GE(tree->topLevelItemCount(), 1);
        QTreeWidgetItem* row = tree->topLevelItem(0);
        QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, tree->visualItemRect(row).center());
        ASSERT_EQ(tree->currentItem(), row);
    }
    static void clickButton(QWidget& explorer, const char* name) {
        auto* b = explorer.findChild<QPushButton*>(QString::fromLatin1(name));
        ASSERT_NE(b, nullptr) << name;
        ASSERT_TRUE(b->isVisible()) << name;
        QTest::mouseClick(b, Qt::LeftButton);
    }
    // The device button beside the axis list, clicked.
    void clickDeviceButton() {
        auto* b = w->findChild<QPushButton*>(QStringLiteral("pbtSetDevice"));
        ASSERT_NE(b, nullptr);
        ASSERT_TRUE(b->isVisible());
        QTest::mouseClick(b, Qt::LeftButton);
    }
    // After OK in the Device Explorer with a controller's row selected: back on the first
    // axis, activated once, on-line, and the window at work (its events run, its poll reads
    // the drive behind the controller).
    void expectBackOnTheFirstAxis(int axes) {
        const int seen = activations.load();
        globals().gSuppressEvents = 0;
        EXPECT_EQ(seen, 1) << "axis activations after OK";
        ASSERT_EQ(w->cboDevice->listCount(), axes);
        EXPECT_EQ(w->cboDevice->listIndex(), 0);
        EXPECT_TRUE(w->cboDevice->list(0).startsWith(QLatin1String("A1 (")));
        EXPECT_EQ(g.gCurrentAxisName, "A1");
        EXPECT_EQ(g.gReselectAxis, 0);
        EXPECT_EQ(g.gCommMode, kOnLine);
        bool ran = false;
        QTimer::singleShot(0, w.get(), [&ran] { ran = true; });
        EXPECT_TRUE(QTest::qWaitFor([&ran] { return ran; }));
        w->pollPass();
        EXPECT_EQ(w->lblC1DStatus->text(), "No Faults");
    }
};

#endif

// ---- an Ethernet controller ------------------------------------------------------------------

#ifdef TUNEDECK_REAL_ETHERNET_ROAD

class StartupRealRoadsEthernet : public StartupRealRoadsTest {
protected:
    sim::SimController controller{"127.0.0.2", 0};
    testkit::EthernetRoad road;

    void SetUp() override {
        StartupRealRoadsTest::SetUp();
        if (!testkit::EthernetRoad::serverBuilt())
            GTEST_SKIP() << testkit::EthernetRoad::serverProgram() << " was not built";
        // A VLSC controller-drive with its SERCOS axis A1, as its firmware answers.
        {
            auto& fw = controller.firmware();
            std::lock_guard<std::mutex> g(fw.lock);
            fw.variables = {{"ver", "VELTRA VLSC 1.2"},  {"sys.serialnumber", "4711"},
                            {"sys.printmode", "DECIMAL"}, {"sercos.phase", "4"},
                            {"sys.name", "Press 3"},      {"sys.conmode", "2"},
                            {"sercos.baudrate", "4"},     {"a1.enable", "1"},
                            {"system.enable", "1"},       {"system.motion", "0"},
                            // The drive at SERCOS address 1: its class 1 to 3 diagnostics.
                            {"a1.dadd", "1"},             {"idnvalue(1,11,7)", "0"},
                            {"idnvalue(1,12,7)", "0"},    {"idnvalue(1,14,7)", "0"}};
        }
        // The controller 4711, "Press 3", on 127.0.0.2.
        ASSERT_TRUE(road.open(home, {.handlerTable = "shell-real-roads",
                                     .commandPort = controller.port(),
                                     .controllers = {{.serial = "4711", .name = "Press 3"}}}));
    }
    void beforeHomeGoes() override { road.close(); }
    bool sent(const std::string& command) const {
        const auto c = controller.commands();
        return std::find(c.begin(), c.end(), command) != c.end();
    }
    std::string allSent() const {
        std::string out;
        for (const auto& c : controller.commands()) out += "[" + c + "]";
        return out;
    }
};

TEST_F(StartupRealRoadsEthernet, IpModeConnectsThroughTheServerAndGoesOnLine) {
    ASSERT_TRUE(mdlMain::StartUp("IP:127.0.0.2")) << boxTexts();
    ASSERT_EQ(g.gStartMode, 1) << boxTexts();
    EXPECT_EQ(g.gIpAddress, "127.0.0.2");
    // The temporary controller on the address asked who it is; the lasting one was found
    // by its serial number.
    EXPECT_TRUE(sent("?ver")) << allSent();
    EXPECT_TRUE(sent("?sys.serialnumber")) << allSent();
    EXPECT_GT(road.rbootp.discoverCount(), 0);
    ini("No 123=1\r\n");
    w->Form_Load();
    ASSERT_TRUE(w->loaded()) << boxTexts();
    EXPECT_EQ(screens.startScreen(), nullptr);
    EXPECT_EQ(g.gNumControllers, 1);
    ASSERT_EQ(w->cboDevice->listCount(), 1);
    EXPECT_EQ(w->cboDevice->list(0), "A1 (SC Press 3)");
    EXPECT_EQ(g.gCurrentAxisName, "A1");
    EXPECT_EQ(g.gControllerType, kVlscAxis);
    EXPECT_EQ(g.gCommMode, kOnLine);
    EXPECT_TRUE(sent("?sys.printmode")) << allSent();
    EXPECT_EQ(controller.connectionCount(), 1);
    EXPECT_TRUE(shown().empty()) << boxTexts();

    // The first poll reads the controller and the drive behind it through the server.
    w->pollPass();
    EXPECT_TRUE(sent("?IDNValue(1,11,7)")) << allSent();
    EXPECT_EQ(w->cboSercosPhase->currentText(), "ConMode 2");
    EXPECT_EQ(w->cboSercosBaudRate->currentText(), "4 Meg");
    EXPECT_TRUE(w->optEnable(1).value());
    EXPECT_TRUE(w->optSysMotion(0).value());
    EXPECT_EQ(w->lblC1DStatus->text(), "No Faults");
    // What the drive says next is what the next poll shows.
    {
        auto& fw = controller.firmware();
        std::lock_guard<std::mutex> g(fw.lock);
        fw.variables["a1.enable"] = "0";
        fw.variables["idnvalue(1,11,7)"] = "1";
    }
    w->pollPass();
    EXPECT_TRUE(w->optEnable(0).value());
    EXPECT_EQ(w->lblC1DStatus->text(), "FAULT");
    EXPECT_TRUE(shown().empty()) << boxTexts();
}

// The main window's fault button on a SERCOS axis of an Ethernet controller that answers
// with the controllers' command set: on the closed ring the three axis properties are read,
// set to 0, the reset procedure runs, and each is written back as it was read, exactly this
// on the controller's line, before the poll shows the diagnostics read after it.
TEST_F(StartupRealRoadsEthernet, FaultButtonKeepsTheThreeAxisPropertiesAroundTheReset) {
    auto transcript = std::make_shared<sim::Transcript>();
    sim::ControllerSetup setup;
    setup.version = "VELTRA SC Ethernet 3.1.4";
    setup.name = "Press 3";
    setup.serialNumber = "4711";
    setup.transcript = transcript;
    auto commands = std::make_shared<sim::ControllerCommands>(setup);
    controller.setResponder(sim::commandSetResponder(commands, controller.sharedFirmware()));
    ASSERT_TRUE(mdlMain::StartUp("IP:127.0.0.2")) << boxTexts();
    ASSERT_EQ(g.gStartMode, 1) << boxTexts();
    ini("No 123=1\r\n");
    w->Form_Load();
    ASSERT_TRUE(w->loaded()) << boxTexts();
    ASSERT_EQ(g.gControllerType, kSercosDrive);
    ASSERT_EQ(g.gCommMode, kOnLine);
    for (const char* c : {"A1.driveon=1", "A1.driveenable=0", "A1.haltrestart=1"}) commands->execute(c);
    w->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(w.get()));
    for (int button : {0, 1}) {
        SCOPED_TRACE(button);
        const size_t before = transcript->count();
        QTest::mouseClick(&w->pbtClearFaults(button), Qt::LeftButton);
        const std::vector<std::string> lines = transcript->since(before);
        const std::vector<std::string> reset{"?sercos.phase",
                                             "?A1.driveon",
                                             "?A1.driveenable",
                                             "?A1.haltrestart",
                                             "A1.driveon=0",
                                             "A1.driveenable=0",
                                             "A1.haltrestart=0",
                                             "?A1.dadd",
                                             "writeidnvalue drive=1 idn=99 value=3",
                                             "?idnstate(1,99)",
                                             "?idnstate(1,99)",
                                             "writeidnvalue drive=1 idn=99 value=0",
                                             "A1.driveon=1",
                                             "A1.driveenable=0",
                                             "A1.haltrestart=1"};
        ASSERT_GE(lines.size(), reset.size());
        EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + static_cast<long>(reset.size())), reset);
        // Then the poll's reading of the drive's diagnostics.
        EXPECT_NE(std::find(lines.begin() + static_cast<long>(reset.size()), lines.end(), "?IDNValue(1,11,7)"),
                  lines.end());
        EXPECT_EQ(commands->axisProperty("A1", "driveon"), "1");
        EXPECT_EQ(commands->axisProperty("A1", "driveenable"), "0");
        EXPECT_EQ(commands->axisProperty("A1", "haltrestart"), "1");
    }
    EXPECT_TRUE(shown().empty()) << boxTexts();
}

// Started on one controller's address, the axis list holds the controller's axis: looking
// at the Communications Setup and leaving it by its close box (or Cancel) keeps that axis
// on-line, and the screens opened afterwards still reach the controller.
TEST_F(StartupRealRoadsEthernet, DeviceExplorerClosedInIpModeKeepsTheAxisOnLine) {
    ASSERT_TRUE(mdlMain::StartUp("IP:127.0.0.2")) << boxTexts();
    ini("No 123=1\r\n");
    w->Form_Load();
    ASSERT_TRUE(w->loaded()) << boxTexts();
    ASSERT_EQ(g.gCommMode, kOnLine);
    ASSERT_EQ(w->cboDevice->listCount(), 1);
    PlugToolScreens(*w, context);
    boxes->onScriptError([](const std::string&) {});
    for (const char* close : {"close box", "Cancel"}) {
        SCOPED_TRACE(close);
        // Closes the Device Explorer as the user would, once it is up.
        bool closed = false;
        auto* t = new QTimer(w.get());
        t->setInterval(10);
        QObject::connect(t, &QTimer::timeout, w.get(), [&closed, t, close] {
            QWidget* modal = QApplication::activeModalWidget();
            if (!modal || modal->objectName() != QLatin1String("frmComSet3") || !modal->isVisible()) return;
            t->stop();
            t->deleteLater();
            if (std::string(close) == "Cancel") {
                auto* cancel = modal->findChild<QPushButton*>(QStringLiteral("pbtCancel"));
                ASSERT_NE(cancel, nullptr);
                QTest::mouseClick(cancel, Qt::LeftButton);
            } else {
                modal->close();
            }
            closed = true;
        });
        t->start();
        QAction* item = w->findChild<QAction*>(QStringLiteral("mnuComSet2"));
        ASSERT_NE(item, nullptr);
        ASSERT_TRUE(item->isVisible());
        item->trigger();
        EXPECT_TRUE(closed);
        EXPECT_EQ(g.gCommMode, kOnLine);
        ASSERT_EQ(w->cboDevice->listCount(), 1);
        EXPECT_EQ(w->cboDevice->list(0), "A1 (SC Press 3)");
        EXPECT_EQ(g.gCurrentAxisName, "A1");
        // The next poll still reads the drive behind the controller.
        {
            auto& fw = controller.firmware();
            std::lock_guard<std::mutex> lock(fw.lock);
            fw.variables["idnvalue(1,11,7)"] = std::string(close) == "Cancel" ? "0" : "1";
        }
        w->pollPass();
        EXPECT_EQ(w->lblC1DStatus->text(), std::string(close) == "Cancel" ? "No Faults" : "FAULT");
    }
}

// Off-line and in demo mode every menu item, toolbar key and diagram button a user can click
// on a controller's axis opens its screen (or does its deed) without a word to the
// controller: the Communications Setup and the device button included, which refill the
// axis list when they close.
TEST_F(StartupRealRoadsEthernet, NothingReachesTheControllerOffLineOrInDemoMode) {
    ASSERT_TRUE(mdlMain::StartUp("IP:127.0.0.2")) << boxTexts();
    ini("No 123=1\r\n");
    w->Form_Load();
    ASSERT_TRUE(w->loaded()) << boxTexts();
    ASSERT_EQ(g.gCommMode, kOnLine);
    PlugToolScreens(*w, context);
    boxes->onScriptError([](const std::string&) {});
    // Every screen is closed by its close box once it is up.
    QTimer closer;
    closer.setInterval(10);
    QObject::connect(&closer, &QTimer::timeout, [] {
        QWidget* modal = QApplication::activeModalWidget();
        if (modal && modal->isVisible()) modal->close();
    });
    closer.start();
    // What the user can click, by name: not the mode and device-type items (their own
    // tests), nor the items that start outside programs, show help or end the program.
    const QStringList notHere{"mnuOffLine", "mnuDemo", "mnuExit", "mnuProgram", "StartCadenzo", "mnuHelpContents",
                              "mnuSearch", "mnuScreen", "mnuCmnds", "mnuFirmware", "mnuSetup", "mnuPhone",
                              "mnuUpdate", "mnuMdbupdate", "mnuAbout", "mnuHelpTDRev", "mnuStartup", "pbtExit"};
    std::vector<std::pair<QString, std::function<void()>>> clickable;
    auto collect = [&] {
        clickable.clear();
        std::vector<QAction*> items;
        for (QAction* bar : w->mainMenuBar->actions())
            if (bar->menu())
                for (QAction* a : bar->menu()->actions()) items.push_back(a);
        for (QAction* a : w->Toolbar1->actions()) items.push_back(a);
        for (QAction* a : items) {
            const QString n = a->objectName();
            if (a->isSeparator() || !a->isVisible() || !a->isEnabled() || notHere.contains(n) ||
                n.startsWith(QLatin1String("mnuOptionsMotor")) || n.startsWith(QLatin1String("mnuVL")) ||
                n == QLatin1String("mnuQuark") || n == QLatin1String("PlaceHolder1"))
                continue;
            clickable.emplace_back(n, [a] { a->trigger(); });
        }
        for (QPushButton* b : w->mainBody->findChildren<QPushButton*>())
            if (b->isVisibleTo(w.get()) && b->isEnabled() && !notHere.contains(b->objectName()))
                clickable.emplace_back(b->objectName(), [b] { QTest::mouseClick(b, Qt::LeftButton); });
    };
    for (const char* item : {"mnuOffLine", "mnuDemo"}) {
        SCOPED_TRACE(item);
        w->findChild<QAction*>(QString::fromLatin1(item))->trigger();
        ASSERT_EQ(g.gCommMode, std::string(item) == "mnuOffLine" ? kOffLine : kDemo);
        collect();
        std::vector<QString> names;
        for (const auto& c : clickable) names.push_back(c.first);
        // The controller's axis: its screens, its status, its Communications Setup.
        for (const char* name : {"mnuDrive", "mnuTerminal", "mnuStatus", "mnuComSet2", "pbtSetDevice", "pbtCmdGen"})
            EXPECT_NE(std::find(names.begin(), names.end(), QString::fromLatin1(name)), names.end()) << name;
        for (const auto& [name, click] : clickable) {
            const size_t before = controller.commands().size();
            click();
            const auto after = controller.commands();
            std::string sentNow;
            for (size_t i = before; i < after.size(); ++i) sentNow += "[" + after[i] + "]";
            EXPECT_EQ(sentNow, "") << name.toStdString();
            EXPECT_EQ(g.gCommMode, std::string(item) == "mnuOffLine" ? kOffLine : kDemo) << name.toStdString();
        }
    }
}

TEST_F(StartupRealRoadsEthernet, DetectionAlwaysCountsTheNetworkAndLoadsTheControllerSetUp) {
    ini("Network Detection=1\r\nNo 123=1\r\n");
    std::vector<QString> opened;
    // The Device Explorer (a screen of its own) leaves the controller it found on the
    // network with its axis set up in the library.
    toolScreens().plug(QStringLiteral("frmComSet3"), [&](QWidget*, int16_t) {
        opened.push_back(QStringLiteral("frmComSet3"));
        const VQHANDLE c = api.VQCreateController(VQ_PRODUCT_CONTROLLER, "VELTRA SC  1 SN:4711", VQ_COMM_ETHERNET, 1,
                                                  "SN:4711");
        ASSERT_NE(c, 0u) << boxTexts();
        ASSERT_NE(api.VQCreateSercosAxis(VQ_PRODUCT_SERCOS_DRIVE, "A1", c), 0u);
        TD3Routines::CountApiDevices();
    });
    onStartScreen([&](frmStart& s) {
        s.pbtComSet2_Click();
        s.pbtStart_Click();
    });
    w->Form_Load();
    ASSERT_TRUE(w->loaded()) << boxTexts();
    EXPECT_EQ(opened, std::vector<QString>{"frmComSet3"});
    // The network count came from a discovery of the server.
    EXPECT_GT(road.rbootp.discoverCount(), 0);
    EXPECT_EQ(g.gNumNetDevices, 1);
    EXPECT_EQ(g.gNumControllers, 1);
    EXPECT_FALSE(w->mnuStartup->isChecked());
    ASSERT_EQ(w->cboDevice->listCount(), 1);
    EXPECT_EQ(w->cboDevice->list(0), "A1 (SC Press 3)");
    EXPECT_EQ(g.gCurrentAxisName, "A1");
    EXPECT_EQ(g.gControllerType, kVlscAxis);
    EXPECT_EQ(g.gHelpFile, "VLSC.HLP");
    EXPECT_EQ(g.gCommMode, kOnLine);
    EXPECT_EQ(controller.connectionCount(), 1);
    w->pollPass();
    EXPECT_TRUE(sent("?IDNValue(1,11,7)")) << allSent();
    EXPECT_EQ(w->lblC1DStatus->text(), "No Faults");
    EXPECT_TRUE(shown().empty()) << boxTexts();
}

// "Connect Controller" in the Device Explorer finds the controller's four drives; OK with the
// controller's row still selected refills the axis list with them. No axis bears the
// controller's name: the program goes back to the first axis, once, and works on.
TEST_F(StartupRealRoadsEthernet, DeviceExplorerOkWithTheControllerRowGoesBackToTheFirstOfFourAxes) {
    sim::ControllerSetup setup;
    setup.version = "VELTRA SC Ethernet 3.1.4";
    setup.name = "Press 3";
    setup.serialNumber = "4711";
    setup.axes = 4;
    auto commands = std::make_shared<sim::ControllerCommands>(setup);
    auto firmware = sim::commandSetResponder(commands, controller.sharedFirmware());
    controller.setResponder([this, firmware](std::string_view command) {
        farEndReceived(command);
        return firmware(command);
    });
    ASSERT_TRUE(mdlMain::StartUp("IP:127.0.0.2")) << boxTexts();
    ini("No 123=1\r\n");
    w->Form_Load();
    ASSERT_TRUE(w->loaded()) << boxTexts();
    ASSERT_EQ(g.gCommMode, kOnLine);
    ASSERT_EQ(w->cboDevice->listCount(), 1);
    PlugToolScreens(*w, context);
    boxes->onScriptError([](const std::string&) {});
    boxes->answer(dlg::Result::No);  // the drive addresses in the controller stay
    w->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(w.get()));
    bool okClicked = false;
    inDeviceExplorer([&](QWidget& explorer) {
        clickControllerRow(explorer);
        auto* tabs = explorer.findChild<kit::TabControl*>(QStringLiteral("Comtab"));
        ASSERT_NE(tabs, nullptr);
        QTest::mouseClick(tabs->tabButton(2), Qt::LeftButton);
        clickButton(explorer, "PicBtn1");
        clickControllerRow(explorer);
        ASSERT_EQ(explorer.findChild<QLabel*>(QStringLiteral("lblSercosAxisCount"))->text(), " 4") << boxTexts();
        activations = 0;
        clickButton(explorer, "pbtExit");
        okClicked = true;
    });
    clickDeviceButton();
    ASSERT_TRUE(okClicked);
    expectBackOnTheFirstAxis(4);
    EXPECT_EQ(w->cboDevice->list(3).left(4), "A4 (");
}

#else

TEST(StartupRealRoadsEthernet, NeedsTheEthernetServer) {
    GTEST_SKIP() << "vqtcpip, the controller simulator or the device API library was not built";
}

#endif

// ---- a card controller ---------------------------------------------------------------------

#ifdef TUNEDECK_REAL_CARD_ROAD

class StartupRealRoadsCard : public StartupRealRoadsTest {
protected:
    std::shared_ptr<vlmc32::inproc::Provider> provider;
    // The card firmware's variables (names in capitals) and the commands it was sent.
    std::shared_ptr<std::map<std::string, std::string>> variables =
        std::make_shared<std::map<std::string, std::string>>();
    std::mutex seenLock;
    std::vector<std::string> seen;

    void SetUp() override {
        StartupRealRoadsTest::SetUp();
        provider = std::make_shared<vlmc32::inproc::Provider>(1);
        vlmc32::setDeviceProvider(provider);
        vqapi::setCardLibrary(nullptr);  // the card interface library
        *variables = {{"VER", "VELTRA MC 3.1"},   {"SYS.PRINTMODE", "DECIMAL"}, {"SERCOS.PHASE", "4"},
                      {"SERCOS.BAUDRATE", "2"},   {"A1.ENABLE", "1"},           {"SYSTEM.ENABLE", "1"},
                      {"SYSTEM.MOTION", "0"},
                      // The drive at SERCOS address 1: its class 1 to 3 diagnostics.
                      {"A1.DADD", "1"},           {"IDNVALUE(1,11,7)", "0"},    {"IDNVALUE(1,12,7)", "0"},
                      {"IDNVALUE(1,14,7)", "0"}};
        auto firmware = sim::card::defaultResponder(variables);
        provider->card(0).sim.setResponder([this, firmware](const std::string& command) {
            {
                std::lock_guard<std::mutex> g(seenLock);
                seen.push_back(command);
            }
            return firmware(command);
        });
        ASSERT_EQ(api.VQInitialize(), 0u);
    }
    void TearDown() override {
        StartupRealRoadsTest::TearDown();
        vlmc32::setDeviceProvider(nullptr);
        provider.reset();
    }
    // A device table file holding card 1's controller with two SERCOS axes, written by the
    // library itself; the library's list is emptied again.
    std::string writeTable() {
        const std::string path = (home / "line1.tbl").string();
        const VQHANDLE c = api.VQCreateController(VQ_PRODUCT_CONTROLLER, "VELTRA   1 DPRAM", VQ_COMM_CARD, 1, "");
        EXPECT_NE(c, 0u);
        EXPECT_NE(api.VQCreateSercosAxis(VQ_PRODUCT_SERCOS_DRIVE, "A1", c), 0u);
        EXPECT_NE(api.VQCreateSercosAxis(VQ_PRODUCT_SERCOS_DRIVE, "A2", c), 0u);
        EXPECT_EQ(api.VQWriteDeviceFile(path.c_str()), 0u);
        EXPECT_EQ(api.VQTerminate(), 0u);
        EXPECT_EQ(api.VQInitialize(), 0u);
        return path;
    }
    bool sent(const std::string& command) {
        std::lock_guard<std::mutex> g(seenLock);
        return std::find(seen.begin(), seen.end(), command) != seen.end();
    }
    std::string allSent() {
        std::lock_guard<std::mutex> g(seenLock);
        std::string out;
        for (const auto& c : seen) out += "[" + c + "]";
        return out;
    }
};

TEST_F(StartupRealRoadsCard, TableWithACardControllerLoadedFromTheStartScreen) {
    const std::string table = writeTable();
    ini("Network Detection=2\r\nNo 123=1\r\nController Type=1\r\n");
    boxes->answerFile(table);
    QString counts;
    onStartScreen([&](frmStart& s) {
        s.pbtLoadDevTable_Click();
        counts = s.lblDevTableFileName->text() + "|" + s.lblNumControllers->text() + "|" +
                 s.lblNumSercosAxes->text() + "|" + s.lblNumSerialAxes->text();
        s.pbtStart_Click();
    });
    w->Form_Load();
    ASSERT_TRUE(w->loaded()) << boxTexts();
    EXPECT_EQ(counts, "LINE1.TBL | 1| 2| 0");
    EXPECT_EQ(g.gDeviceTableFile, table);
    EXPECT_EQ(g.gNumControllers, 1);
    ASSERT_EQ(w->cboDevice->listCount(), 2);
    EXPECT_EQ(w->cboDevice->list(0), "A1 (   1 DPRAM)");
    EXPECT_EQ(w->cboDevice->list(1), "A2 (   1 DPRAM)");
    EXPECT_EQ(g.gCurrentAxisName, "A1");
    EXPECT_EQ(g.gControllerType, kSercosDrive);
    EXPECT_EQ(g.gCommMode, kOnLine);
    EXPECT_TRUE(sent("?sys.printmode")) << allSent();
    EXPECT_TRUE(shown().empty()) << boxTexts();

    w->pollPass();
    EXPECT_EQ(w->cboSercosPhase->currentText(), "Phase CP4") << allSent();
    EXPECT_EQ(w->cboSercosBaudRate->currentText(), "2 Meg");
    EXPECT_TRUE(w->optEnable(1).value());
    EXPECT_EQ(w->lblC1DStatus->text(), "No Faults");
    EXPECT_EQ(w->lblC2DStatus->text(), "No Warnings");
    EXPECT_TRUE(sent("?IDNValue(1,11,7)")) << allSent();
    // The card's next answers are what the next poll shows.
    (*variables)["A1.ENABLE"] = "0";
    (*variables)["IDNVALUE(1,11,7)"] = "1";
    w->pollPass();
    EXPECT_TRUE(w->optEnable(0).value());
    EXPECT_EQ(w->lblC1DStatus->text(), "FAULT");
    EXPECT_TRUE(shown().empty()) << boxTexts();

    // The exit writes the loaded table back to its file, which the library can read again.
    std::filesystem::remove(table);
    w->exitNow();
    EXPECT_EQ(ended, std::vector<int>{0});
    ASSERT_TRUE(std::filesystem::exists(table));
    // The exit ended the library's use.
    ASSERT_EQ(api.VQInitialize(), 0u);
    EXPECT_EQ(api.VQReadDeviceFile(table.c_str()), 0u);
}

// A remembered table that is there but cannot be read is named, with the reason, before
// the start screen shows; loading it there again names the reason in the box that offers to
// try again; a sound table then loads.
TEST_F(StartupRealRoadsCard, AnUnreadableTableIsNamedWithItsReason) {
    const std::string table = writeTable();
    const std::string bad = (home / "cut.tbl").string();
    {
        std::ifstream in(table, std::ios::binary);
        const std::string whole((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        std::ofstream(bad, std::ios::binary) << whole.substr(0, whole.size() - 10);
    }
    ini("Network Detection=2\r\nNo 123=1\r\nController Type=1\r\nDevice Table File=" + bad + "\r\n");
    const std::string reason = "The file ends inside a device record: it was cut short.";
    boxes->answerFile(bad);  // (the box with OK alone takes no answer)
    boxes->answer(dlg::Result::Cancel);
    boxes->answerFile(table);
    size_t boxesAtStartScreen = 0;
    onStartScreen([&](frmStart& s) {
        boxesAtStartScreen = shown().size();
        s.pbtLoadDevTable_Click();
        s.pbtLoadDevTable_Click();
        s.pbtStart_Click();
    });
    w->Form_Load();
    ASSERT_TRUE(w->loaded()) << boxTexts();
    const auto b = shown();
    ASSERT_EQ(b.size(), 2u) << boxTexts();
    EXPECT_EQ(boxesAtStartScreen, 1u);
    EXPECT_EQ(b[0].title, "Device Table File");
    EXPECT_EQ(b[0].text, "The device table file " + bad + " used last time could not be loaded:\r" + reason +
                             "\rLoad or build a device table from the start screen.");
    EXPECT_EQ(b[1].title, "Open File");
    EXPECT_EQ(b[1].text, "Error opening the file: " + bad + "\r" + reason + "\rTry Again?");
    EXPECT_EQ(g.gDeviceTableFile, table);
    EXPECT_EQ(w->cboDevice->listCount(), 2);
}

// OK in the Device Explorer with the card controller's row selected: no axis bears the
// controller's name, and the program goes back to the first of its two axes, once, and works on.
TEST_F(StartupRealRoadsCard, DeviceExplorerOkWithTheControllerRowGoesBackToTheFirstAxis) {
    const std::string table = writeTable();
    (*variables)["AXISLIST"] = "A1,A2";
    auto firmware = sim::card::defaultResponder(variables);
    provider->card(0).sim.setResponder([this, firmware](const std::string& command) {
        farEndReceived(command);
        return firmware(command);
    });
    ini("Network Detection=2\r\nNo 123=1\r\nController Type=1\r\n");
    boxes->answerFile(table);
    onStartScreen([&](frmStart& s) {
        s.pbtLoadDevTable_Click();
        s.pbtStart_Click();
    });
    w->Form_Load();
    ASSERT_TRUE(w->loaded()) << boxTexts();
    ASSERT_EQ(w->cboDevice->listCount(), 2);
    ASSERT_EQ(g.gCommMode, kOnLine);
    PlugToolScreens(*w, context);
    boxes->onScriptError([](const std::string&) {});
    w->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(w.get()));
    bool okClicked = false;
    inDeviceExplorer([&](QWidget& explorer) {
        clickControllerRow(explorer);
        activations = 0;
        clickButton(explorer, "pbtExit");
        okClicked = true;
    });
    clickDeviceButton();
    ASSERT_TRUE(okClicked);
    expectBackOnTheFirstAxis(2);
    EXPECT_TRUE(shown().empty()) << boxTexts();
}

#else

TEST(StartupRealRoadsCard, NeedsTheInProcessCard) {
    GTEST_SKIP() << "the card interface library or its in-process card was not built";
}

#endif

} // namespace
} // namespace tunedeck::configurator::test
