// The serial drive scan screen against simulated multidrop drives on a pseudo-terminal and
// the real device API library.
#include "connection/frmScanDrv.h"

#include "context/screen_faces.h"
#include "testkit/testkit.h"

#include "comm/comm_library.h"
#include "comm/globals.h"
#include "comm/td3_routines.h"
#include "comm/vqapi.h"
#include "kit/controls.h"
#include "kit/guards.h"
#include "kit/text.h"
#include "platform/clock.h"
#include "platform/dialogs.h"
#include "platform/log.h"
#include "file_access.h"
#include "pty_pair.h"
#include "sim/serial.h"

#include <QLabel>
#include <QPushButton>
#include <QTimer>

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace tunedeck::configurator::test {
namespace {

namespace dlg = tunedeck::dialogs;
using namespace std::chrono_literals;

// The baud rate table counts from 0, so this port's rate is at kCom - 1.
constexpr int kCom = 4;

// The export list calls the macro once for each function name, and each call stores the linked
// library's function in the member of the same name. A function added to the list is bound here
// without further work.
VqApi realApi() {
    VqApi a;
#define TUNEDECK_BIND(name) a.name = &::name;
    TUNEDECK_VQAPI_EXPORTS(TUNEDECK_BIND)
#undef TUNEDECK_BIND
    return a;
}

// A plain copy of what the device library knows about one device, so that whole lists can be
// compared with one check.
struct ApiDevice {
    std::string name;
    std::string port;
    int16_t baud = 0;
    bool operator==(const ApiDevice&) const = default;
};

// Lets a failed comparison print its devices as, for example, "Axis 3@COM4:9600". It has to be in
// the namespace of ApiDevice for GoogleTest to find it.
std::ostream& operator<<(std::ostream& os, const ApiDevice& d) {
    return os << d.name << "@" << d.port << ":" << d.baud;
}

// The carriage returns are how the screen keeps the text; its label shows line feeds in their
// place.
const std::string kFailureText =
    "Error--TUNEDECK could not detect any active axes.\r\r"
    "** Check your serial connections and drive power. **\r\r"
    " You can make any of the three choices:\r\r"
    "  o Scan for drives again.\r"
    "  o Enter the Communications Setup screen.\r"
    "  o 'Cancel' to end scanning.\r";
const std::string kNoPortText =
    "No COM Ports are open.\rClick Com Setup button to open a COM port for scanning.";

// The Device Explorer while it is open, as the scan sees it: the nodes it was given.
struct RecordingExplorer : QWidget, ExplorerComTree {
    std::vector<ExplorerDriveNode> nodes;
    int refreshed = 0;
    // Carries the object name of the real Device Explorer. A test makes it count as open by
    // creating an OpenScreenEntry for it.
    RecordingExplorer() { setObjectName(ids::frmComSet3.qname()); }
    // Accepts every node, repeated keys included, so the record shows exactly what the scan handed
    // over.
    bool addDriveNode(const ExplorerDriveNode& n) override {
        nodes.push_back(n);
        return true;
    }
    bool hasNode(const std::string&) const override { return false; }
    void addPortNode(const std::string&) override {}
    int childCount(const std::string&) const override { return 0; }
    bool removeFirstChild(const std::string&) override { return false; }
    void removeNode(const std::string&) override {}
    void refresh() override { ++refreshed; }
    void setTreeChanged() override {}
    void SetBaudRate(int16_t, const std::string&) override {}
    void CountDevices() override {}
};

// The terminal screen while it is open: its axis list.
struct FakeTerminal : QWidget, TerminalFace {
    kit::ComboBox list;
    // Set by a test that wants to count the fills or put entries in; left empty, a fill does
    // nothing.
    std::function<void()> fill;
    FakeTerminal() { setObjectName(ids::frmTerminal.qname()); }
    kit::ComboBox* terminalDeviceList() override { return &list; }
    void FillTerminalDeviceCombo() override {
        if (fill) fill();
    }
};

class ScanDrvTest : public testkit::ScreenFixture {
protected:
    // A probe jumps to the end of its window once the simulated drive has nothing left to
    // say; code that no simulator watches still jumps after 40 ms of real time.
    testkit::SimulatorClock vclock{40ms};
    clock::ScopedClock scopedClock{vclock};
    // Another name for the base's script, used both to queue answers and to read requests. It
    // hides the base's boxes() function, so tests here read message boxes through shown().
    std::shared_ptr<dlg::ScriptedProvider>& boxes = script;
    VqApi api = realApi();
    // Puts the real library's functions in place for the length of a test. It is given api, which
    // therefore has to be declared before it.
    ScopedVqApi scopedApi{api};
    std::unique_ptr<sim::SerialDriveSim> line;
    std::unique_ptr<serial::test::ScopedComPath> com;
    kit::ComboBox mainList;
    // The settings screen is replaced by this counter, and onComSet does what the user would do
    // there. Left empty, it stands for a user who closes the settings without connecting.
    int comSetShown = 0;
    std::function<void()> onComSet;

    void SetUp() override {
        ScreenFixture::SetUp();
        // The device library keeps its list for the whole process. Ending it and starting it again
        // gives each test an empty list, which the exact comparisons of apiDevices() rely on.
        api.VQTerminate();
        api.VQInitialize();
        g.gComPort = kCom;
        g.gBaudRate = 9600;
        g.gComBaudRates.fill(9600);
        g.gCommMode = kOnLine;
        // The shell services the scan uses, as the program wires them.
        ctx.shell.mainDeviceList = [this] { return &mainList; };
        ctx.shell.fillDeviceCombo = [this](const std::vector<DeviceComboItem>& items) {
            mainList.clearList();
            for (const auto& i : items)
                mainList.addEntry(kit::fromCp1252(i.text), static_cast<int32_t>(i.handle));
        };
        ctx.shell.selectHelpFile = [] {};
        ctx.shell.setOffLineChecked = [](bool) {};
        ctx.bindCommHooks();
        // A scan that opens the settings ends up here instead of in a real form, so no second
        // modal screen has to be driven.
        registry.plug(ids::frmComSet, [this](QWidget*, int16_t) {
            ++comSetShown;
            if (onComSet) onComSet();
        });
    }
    void TearDown() override {
        api.VQTerminate();
        if (line) line->stop();
        ScreenFixture::TearDown();
    }

    // Drives on COM4: (address, baud it hears; 0 any), answering `turnaround` after each
    // CR or selection.
    void drives(std::vector<std::pair<int, int>> list, clock::Duration turnaround = {}) {
        // The options' own drives are cleared first so that only the listed addresses answer. The
        // simulator is started before its path is handed to COM4. The port itself is not opened
        // here; that is left to the scan.
        sim::SerialDriveSim::Options o;
        o.drives.clear();
        for (auto [address, baud] : list) {
            sim::SerialDriveSetup s;
            s.drive.address = address;
            s.baud = baud;
            o.drives.push_back(s);
        }
        o.clock = &vclock;
        o.modelTime = false;
        o.turnaround = turnaround;
        line = std::make_unique<sim::SerialDriveSim>(o);
        line->start();
        com = std::make_unique<serial::test::ScopedComPath>(kCom, line->slavePath());
    }

    // Runs the screen modally. When it stays open after its scan, `whileOpen` runs (it sees
    // the screen as the user does) and then Cancel is clicked.
    void run(frmScanDrv& s, std::function<void()> whileOpen = {}) {
        // showModal() blocks, so a timer looks every 5 ms for a screen that is visible, loaded and
        // no longer scanning. A screen that closes by itself does not reach that point, and
        // stayedOpen is then false.
        bool stayed = false;
        QTimer watch;
        watch.setInterval(5);
        QObject::connect(&watch, &QTimer::timeout, [&] {
            if (!s.isLoaded() || s.scanning() || !s.isVisible()) return;
            // Stopped before whileOpen runs, since that may start another scan whose events would
            // let this timer fire a second time.
            watch.stop();
            stayed = true;
            if (whileOpen) whileOpen();
            // whileOpen may itself have led the screen to close, for instance through a successful
            // second scan.
            if (s.isLoaded()) s.pbtCancel->click();
        });
        watch.start();
        s.showModal();
        stayedOpen = stayed;
    }
    bool stayedOpen = false;

    // Walks the library's iterator until it returns no handle, and releases it afterwards. No
    // iterator is treated as an empty list. The order is the library's own, newest first.
    std::vector<ApiDevice> apiDevices() {
        std::vector<ApiDevice> out;
        VQITERATOR it = api.VQCreateDeviceIterator(0, 0);
        if (!it) return out;
        while (VQHANDLE h = api.VQGetNextDevice(it)) {
            char name[256] = {};
            char port[64] = {};
            api.VQGetDeviceName(h, name, sizeof name);
            api.VQGetDeviceCommPort(h, port, sizeof port);
            int16_t baud = 0, data = 0, parity = 0, stop = 0;
            api.VQDeviceGetCommProperties(h, &baud, &data, &parity, &stop);
            out.push_back({name, port, baud});
        }
        api.VQDestroyDeviceIterator(it);
        return out;
    }
    // One colour for each address from 0 to 31, so a test can compare the whole row and catch an
    // address marked by mistake.
    std::vector<kit::Bgr> colors(const frmScanDrv& s) {
        std::vector<kit::Bgr> c;
        for (int a = 0; a < 32; ++a) c.push_back(s.axisColor(a));
        return c;
    }
    std::vector<dlg::MessageBoxRequest> shown() const {
        return boxes->requestsOf<dlg::MessageBoxRequest>();
    }
    // Joins all the program's writes into one string, so a command is found even when it went out
    // in several pieces.
    std::string fromHost() {
        std::string all;
        for (const auto& e : line->transcript())
            if (e.fromHost) all += e.bytes;
        return all;
    }
};

TEST_F(ScanDrvTest, ControlsCarryTheirCaptionsAndLoadSmallAndGrey) {
    frmScanDrv s(ctx);
    s.load();
    EXPECT_EQ(s.lbl1->text(), "SCANNING FOR DRIVES. . .");
    EXPECT_EQ(s.lbl1->font().pointSize(), 18);
    EXPECT_TRUE(s.lbl1->font().italic());
    EXPECT_EQ(s.pbtCancelScan->text(), "Stop Scan");
    EXPECT_EQ(s.pbtComSet->text(), "Com\nSetup");
    EXPECT_EQ(s.pbtScan->text(), "Scan for\nDrives");
    EXPECT_EQ(s.pbtCancel->text(), "Cancel");
    ASSERT_EQ(s.pbtAxis.count(), 32);
    // Address 0 is the plain RS-232 drive. Addresses 1 to 9 show their digit, and from 10 on a
    // letter follows: 10 is A and 31 is V.
    const std::vector<std::pair<int, const char*>> captions{
        {0, "RS-232"}, {1, "Axis 1"}, {9, "Axis 9"}, {10, "Axis A"}, {12, "Axis C"}, {31, "Axis V"}};
    for (auto [a, text] : captions) EXPECT_EQ(s.pbtAxis(a).text(), text) << a;
    for (int a = 0; a < 32; ++a) EXPECT_EQ(s.axisColor(a), frmScanDrv::kNotFound) << a;
    EXPECT_EQ(s.heightTwips(), frmScanDrv::kSmallHeight);
    // The form is loaded but not shown, so isVisible() would be false for everything.
    // isVisibleTo() asks whether the button would appear once the form does.
    EXPECT_FALSE(s.pbtScan->isVisibleTo(&s));
    EXPECT_EQ(s.windowTitle(), "VELTRA TUNEDECK Drive Scan");
    s.unload();
}

TEST_F(ScanDrvTest, DrivesAtThreeAndTwelveAreFoundAndEntered) {
    drives({{3, 0}, {12, 0}});
    RecordingExplorer explorer;  // open, but the Device Explorer flag is down
    kit::OpenScreenEntry open(explorer);
    frmScanDrv s(ctx);
    run(s);
    EXPECT_FALSE(stayedOpen);
    EXPECT_FALSE(s.isLoaded());
    std::vector<kit::Bgr> want(32, frmScanDrv::kNotFound);
    // Both drives are found, but only the lowest address ends up selected; the other keeps the
    // found colour.
    want[3] = frmScanDrv::kSelected;
    want[12] = frmScanDrv::kFound;
    EXPECT_EQ(colors(s), want);
    // The simulated line notes its selection after answering, so on a busy machine the
    // program can be ahead of it by a moment.
    EXPECT_TRUE(testkit::eventually([&] { return line->selected() == 3; })) << line->selected();
    EXPECT_EQ(g.gSerialAddress, 3);
    EXPECT_EQ(g.gComActive, -1);
    // Stays at 1 although two drives were entered, so it tells that devices are defined and not
    // how many.
    EXPECT_EQ(g.gDevicesDefined, 1);
    EXPECT_EQ(g.gBaudRate, 9600);
    EXPECT_EQ(g.gComBaudRates[kCom - 1], 9600);
    EXPECT_TRUE(g.Comm1.portOpen());
    // The device API walks its axes newest first.
    EXPECT_EQ(apiDevices(), (std::vector<ApiDevice>{{"Axis C", "COM4", 9600}, {"Axis 3", "COM4", 9600}}));
    ASSERT_EQ(mainList.count(), 2);
    EXPECT_EQ(mainList.currentIndex(), 0);
    // The program and the control kit each keep their own count of suppressed events. Both must be
    // back at 0, or later clicks and list changes would go unheard.
    EXPECT_EQ(g.gSuppressEvents, 0);
    EXPECT_EQ(kit::gSuppressEvents(), 0);
    // The line was told to show prompts, and the drive's prompt was read after selecting it.
    const std::string sent = fromHost();
    // Searching backwards from position 0 can match only at the start, so this requires the
    // broadcast and PROMPT=1 to be the first bytes sent. The probes depend on the drives showing
    // prompts.
    EXPECT_EQ(sent.rfind("\\*\rPROMPT=1\r", 0), 0u) << sent;
    EXPECT_NE(sent.find("\\0\r"), std::string::npos);
    // The last three characters are a backslash, the address and a carriage return: the scan ends
    // by selecting the drive it connects to.
    EXPECT_EQ(sent.substr(sent.size() - 3), "\\3\r");
    EXPECT_TRUE(explorer.nodes.empty());
}

TEST_F(ScanDrvTest, AScanWhoseMainListIsNotWiredFailsItsTestAndNamesTheService) {
    drives({{3, 0}});
    // Takes away one service that SetUp wired, to see what a screen that calls it does.
    ctx.shell.mainDeviceList.reset();
    ::testing::TestPartResultArray failures;
    {
        ::testing::ScopedFakeTestPartResultReporter intercept(
            ::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, &failures);
        frmScanDrv s(ctx);
        run(s);
    }
    // The failure was caught by the reporter in the block above, so it does not fail this test.
    // With that reporter gone, the checks from here on count as usual.
    ASSERT_EQ(failures.size(), 1);
    EXPECT_NE(std::string(failures.GetTestPartResult(0).message()).find("\"mainDeviceList\""), std::string::npos)
        << failures.GetTestPartResult(0).message();
    EXPECT_EQ(unwired, (std::vector<std::string>{"mainDeviceList"}));
    // The log names it, the fault stayed at the kit's boundary and the flags are down.
    ASSERT_FALSE(faults.empty());
    EXPECT_EQ(faults[0], "service not wired: mainDeviceList");
    // The fault cuts the scan short while it fills the list, yet the suppression counts must still
    // come back to 0.
    EXPECT_EQ(g.gSuppressEvents, 0);
    EXPECT_EQ(kit::gSuppressEvents(), 0);
}

// A drive that answers at address 0 is taken as the only one, so the drive at 5 stays unfound
// although it would answer.
TEST_F(ScanDrvTest, DriveAtAddressZeroEndsThePassAtOnce) {
    drives({{0, 0}, {5, 0}});
    frmScanDrv s(ctx);
    run(s);
    std::vector<kit::Bgr> want(32, frmScanDrv::kNotFound);
    want[0] = frmScanDrv::kSelected;
    EXPECT_EQ(colors(s), want);
    EXPECT_EQ(g.gSerialAddress, 0);
    EXPECT_EQ(g.gComActive, -1);
    EXPECT_EQ(apiDevices(), (std::vector<ApiDevice>{{"Axis 0", "COM4", 9600}}));
    // Only address 0 was probed.
    EXPECT_EQ(fromHost().find("\\1\r"), std::string::npos);
}

TEST_F(ScanDrvTest, NobodyAnsweringTriesBothRatesThenShowsTheFailure) {
    // The drive hears 38400 only, so it is silent at both 9600 and 19200.
    drives({{3, 38400}});
    // A device entered beforehand shows whether a failed scan touches the list.
    api.VQCreateSerialAxis(1, "Kept", 1, "COM2");
    frmScanDrv s(ctx);
    int32_t rateWhileOpen = 0;
    std::string textWhileOpen;
    int heightWhileOpen = 0;
    run(s, [&] {
        // The settings read "9600,N,8,1", and stoi stops at the comma. Rate, text and height are
        // taken while the screen is open, because the Cancel that follows closes the port.
        rateWhileOpen = std::stoi(g.Comm1.settings());
        textWhileOpen = s.noScanText();
        heightWhileOpen = s.heightTwips();
        EXPECT_EQ(s.lblNoScan->text().toStdString(), [] {
            std::string t = kFailureText;
            for (char& c : t)
                if (c == '\r') c = '\n';
            return t;
        }());
        EXPECT_TRUE(s.pbtScan->isVisible());
    });
    EXPECT_TRUE(stayedOpen);
    EXPECT_EQ(textWhileOpen, kFailureText);
    EXPECT_EQ(heightWhileOpen, frmScanDrv::kGrownHeight);
    // After the second pass at 19200 the port is back at the rate the scan began with.
    EXPECT_EQ(rateWhileOpen, 9600);
    EXPECT_EQ(g.gBaudRate, 9600);
    EXPECT_EQ(g.gComActive, 0);
    EXPECT_EQ(g.gSerialAddress, 0);
    EXPECT_EQ(g.gDevicesDefined, 0);
    // Both rates were tried: the address-0 probe went out twice.
    const std::string sent = fromHost();
    // First and last position differ only when the probe occurs at least twice. The same check for
    // V, address 31, shows that both passes ran to the end.
    EXPECT_NE(sent.find("\\0\r"), sent.rfind("\\0\r"));
    EXPECT_NE(sent.find("\\V\r"), sent.rfind("\\V\r"));
    for (int a = 0; a < 32; ++a) EXPECT_EQ(s.axisColor(a), frmScanDrv::kNotFound) << a;
    // The device list is left as it was.
    EXPECT_EQ(apiDevices(), (std::vector<ApiDevice>{{"Kept", "COM2", 0}}));
    // Cancel with no drive found: off-line, port closed.
    EXPECT_EQ(g.gCommMode, kOffLine);
    EXPECT_FALSE(g.Comm1.portOpen());
    EXPECT_FALSE(s.isLoaded());
}

TEST_F(ScanDrvTest, WithControllersAFailedScanClosesTheScreen) {
    drives({{3, 38400}});
    // With a controller present the failed scan does not wait for a choice. It closes by itself
    // and leaves the port open and the mode on-line, unlike the Cancel in the test before.
    g.gNumControllers = 1;
    frmScanDrv s(ctx);
    run(s);
    EXPECT_FALSE(stayedOpen);
    EXPECT_EQ(s.noScanText(), kFailureText);
    EXPECT_EQ(g.gComActive, 0);
    EXPECT_EQ(g.gCommMode, kOnLine);
    EXPECT_TRUE(g.Comm1.portOpen());
}

TEST_F(ScanDrvTest, TheOtherRateIsTriedAndKeptWhenADriveAnswersThere) {
    drives({{7, 19200}});
    frmScanDrv s(ctx);
    run(s);
    // The pass at 9600 finds nobody and the one at 19200 finds the drive. The new rate must reach
    // the global, the port's table entry and the port, or the next use of the drive would talk at
    // the wrong speed.
    EXPECT_EQ(g.gBaudRate, 19200);
    EXPECT_EQ(g.gComBaudRates[kCom - 1], 19200);
    EXPECT_EQ(g.Comm1.settings(), "19200,N,8,1");
    EXPECT_EQ(g.gSerialAddress, 7);
    EXPECT_EQ(apiDevices(), (std::vector<ApiDevice>{{"Axis 7", "COM4", 19200}}));
}

TEST_F(ScanDrvTest, AStartingRateOtherThanTheTwoGoesTo9600) {
    drives({{2, 9600}});
    // The scan knows two rates. Any doubt about 38400 is settled by the drive, which hears 9600
    // only and is found.
    g.gBaudRate = 38400;
    frmScanDrv s(ctx);
    run(s);
    EXPECT_EQ(g.gBaudRate, 9600);
    EXPECT_EQ(g.gSerialAddress, 2);
}

TEST_F(ScanDrvTest, StopScanInTheFirstPassProbesOnlyAddressZeroAtTheOtherRate) {
    drives({{3, 0}});
    frmScanDrv s(ctx);
    bool clicked = false;
    // An interval of 0 fires whenever the event loop runs, so the click lands early in the first
    // pass. The flag keeps it to one click.
    QTimer stop;
    stop.setInterval(0);
    QObject::connect(&stop, &QTimer::timeout, [&] {
        if (s.scanning() && !clicked) {
            clicked = true;
            s.pbtCancelScan->click();
        }
    });
    stop.start();
    run(s);
    EXPECT_TRUE(clicked);
    EXPECT_TRUE(stayedOpen);
    EXPECT_EQ(s.noScanText(), kFailureText);
    EXPECT_EQ(g.gBaudRate, 9600);
    const std::string sent = fromHost();
    // Address 0 was probed at both rates. Address 3 was not reached at either, which is why a
    // drive that hears any rate still goes unfound.
    EXPECT_NE(sent.find("\\0\r"), sent.rfind("\\0\r"));
    EXPECT_EQ(sent.find("\\3\r"), std::string::npos);
}

TEST_F(ScanDrvTest, OffLineOrDemoClosesAtOnceWithoutSending) {
    // A drive that would answer is on the line in both modes, so the empty transcript means the
    // scan did not try. The mode is left as it was, and demo does not turn into off-line.
    for (int16_t mode : {kOffLine, kDemo}) {
        drives({{3, 0}});
        g.gCommMode = mode;
        frmScanDrv s(ctx);
        run(s);
        EXPECT_FALSE(stayedOpen);
        EXPECT_FALSE(g.Comm1.portOpen());
        EXPECT_TRUE(fromHost().empty());
        EXPECT_EQ(g.gCommMode, mode);
        EXPECT_EQ(g.gComActive, 0);
        line->stop();
    }
}

TEST_F(ScanDrvTest, DeviceExplorerOpenGetsTreeNodesInsteadOfAxes) {
    drives({{1, 0}, {15, 0}});
    // This flag, together with an explorer that is open, sends the found drives to the tree; the
    // device library's list then stays empty. The lowest address is still selected as usual.
    g.gDeviceExplorerOpen = 1;
    RecordingExplorer explorer;
    kit::OpenScreenEntry open(explorer);
    auto& nodes = explorer.nodes;
    frmScanDrv s(ctx);
    run(s);
    ASSERT_EQ(nodes.size(), 2u);
    EXPECT_EQ(nodes[0].parentKey, "COM4");
    EXPECT_EQ(nodes[0].text, "Axis 1");
    EXPECT_EQ(nodes[0].image, "vlicon");
    // The tag goes with the port: 1114 for COM4 here, and 1111 for COM1 in the explorer tests
    // below.
    EXPECT_EQ(nodes[0].tag, "1114");
    EXPECT_EQ(nodes[1].text, "Axis F");
    EXPECT_NE(nodes[0].key, nodes[1].key);
    for (const auto& n : nodes) EXPECT_NE(n.key.find(':'), std::string::npos) << n.key;
    EXPECT_EQ(explorer.refreshed, 1);
    EXPECT_TRUE(apiDevices().empty());
    EXPECT_EQ(g.gSerialAddress, 1);
}

TEST_F(ScanDrvTest, WithControllersFoundDrivesAreNotEntered) {
    drives({{4, 0}});
    // With controllers present the drive is connected, so address and flag are set, but the device
    // list keeps only what it had.
    g.gNumControllers = 2;
    api.VQCreateSerialAxis(1, "Kept", 1, "COM2");
    frmScanDrv s(ctx);
    run(s);
    EXPECT_EQ(g.gSerialAddress, 4);
    EXPECT_EQ(g.gComActive, -1);
    EXPECT_EQ(apiDevices(), (std::vector<ApiDevice>{{"Kept", "COM2", 0}}));
}

TEST_F(ScanDrvTest, TerminalOpenIsGivenThePromptAndFillsItsList) {
    // The 50 ms delay makes the answer to the last selection arrive after the command has gone
    // out, which is the case the checks at the end are about.
    drives({{9, 0}}, 50ms);
    g.gTerminalOpen = -1;
    FakeTerminal terminal;
    kit::OpenScreenEntry open(terminal);
    kit::ComboBox& terminalList = terminal.list;
    // An entry from before the scan. One entry at the end, not two, shows that the list was
    // emptied before it was filled.
    terminalList.addEntry("old", 1);
    int terminalFills = 0;
    terminal.fill = [&] {
        ++terminalFills;
        terminalList.addEntry("Axis 9", 2);
    };
    frmScanDrv s(ctx);
    run(s);
    EXPECT_EQ(terminalFills, 1);
    ASSERT_EQ(terminalList.count(), 1);
    EXPECT_EQ(terminalList.currentIndex(), 0);
    // The drive answers its final selection a while after it. The scan reads that answer,
    // so nothing of it is left on the line to meet what comes next (the identification that
    // follows a scan from the terminal), and gives it to the terminal's reader, which shows
    // the drive's prompt as before.
    EXPECT_EQ(g.Comm1.inBufferCount(), 0);
    const std::string forTerminal = CommLibrary::TakeSerialInput();
    EXPECT_NE(forTerminal.find("\r\n9->"), std::string::npos) << forTerminal;
}

TEST_F(ScanDrvTest, PortThatWillNotOpenOffersSettingsOrShowsNoPortText) {
    // No path for COM4: the port cannot be opened. The user answers No.
    boxes->answer(dlg::Result::No);
    frmScanDrv s(ctx);
    std::string text;
    run(s, [&] { text = s.noScanText(); });
    EXPECT_TRUE(stayedOpen);
    EXPECT_EQ(text, kNoPortText);
    ASSERT_EQ(boxes->requestsOf<dlg::MessageBoxRequest>().size(), 1u);
    EXPECT_EQ(boxes->requestsOf<dlg::MessageBoxRequest>()[0].title, "Communications Error");
    EXPECT_EQ(comSetShown, 0);
    // The failed open puts the program off-line, and answering No leaves it there without opening
    // the settings.
    EXPECT_EQ(g.gCommMode, kOffLine);
}

TEST_F(ScanDrvTest, YesOpensTheSettingsScreenWhichCanConnectTheLine) {
    boxes->answer(dlg::Result::Yes);
    // COM4 gets a drive and is opened only inside the settings, so the scan can succeed only if it
    // looks at the port and the mode again after they close.
    onComSet = [this] {
        drives({{6, 0}});
        g.Comm1.setCommPort(kCom);
        g.Comm1.setPortOpen(true);
        g.gCommMode = kOnLine;
    };
    frmScanDrv s(ctx);
    run(s);
    EXPECT_EQ(comSetShown, 1);
    EXPECT_EQ(g.gSerialAddress, 6);
    EXPECT_EQ(apiDevices(), (std::vector<ApiDevice>{{"Axis 6", "COM4", 9600}}));
}

TEST_F(ScanDrvTest, SettingsLeftOffLineCloseTheScreen) {
    boxes->answer(dlg::Result::Yes);
    // onComSet is left empty, so the settings close with the program still off-line. The scan then
    // closes too and does not show its failure text.
    frmScanDrv s(ctx);
    run(s);
    EXPECT_EQ(comSetShown, 1);
    EXPECT_FALSE(stayedOpen);
    EXPECT_EQ(g.gCommMode, kOffLine);
}

TEST_F(ScanDrvTest, ScanForDrivesAgainFindsADrivePoweredUpMeanwhile) {
    drives({{3, 38400}});
    frmScanDrv s(ctx);
    // The first scan is stopped early so the test stays short.
    bool stopped = false;
    QTimer stop;
    stop.setInterval(0);
    QObject::connect(&stop, &QTimer::timeout, [&] {
        if (s.scanning() && !stopped) {
            stopped = true;
            s.pbtCancelScan->click();
        }
    });
    stop.start();
    bool stillOpen = true;
    run(s, [&] {
        stop.stop();
        // From here on the drive hears any rate, as if it had just been switched on.
        line->setBaud(3, 0);
        s.pbtScan->click();
        // The click returns after the whole second scan, so this already tells whether the screen
        // closed itself on success.
        stillOpen = s.isLoaded();
    });
    EXPECT_TRUE(stopped);
    EXPECT_FALSE(stillOpen);
    EXPECT_EQ(g.gSerialAddress, 3);
    EXPECT_EQ(g.gComActive, -1);
    EXPECT_EQ(g.gCommMode, kOnLine);
    EXPECT_EQ(apiDevices(), (std::vector<ApiDevice>{{"Axis 3", "COM4", 9600}}));
}

TEST_F(ScanDrvTest, APromptOfAnotherAddressCountsAsNotFound) {
    drives({{2, 0}, {5, 0}});
    // The drive selected as 5 claims to be 7. Address 5 does not count because the prompt names
    // another, and 7 does not count because it had not been probed at that point.
    line->setPrompt(5, "7->");
    frmScanDrv s(ctx);
    run(s);
    EXPECT_EQ(s.axisColor(2), frmScanDrv::kSelected);
    EXPECT_EQ(s.axisColor(5), frmScanDrv::kNotFound);
    EXPECT_EQ(s.axisColor(7), frmScanDrv::kNotFound);
    EXPECT_EQ(s.foundAddresses(), std::vector<int>{2});
    EXPECT_EQ(apiDevices(), (std::vector<ApiDevice>{{"Axis 2", "COM4", 9600}}));
}

// Drives that answer every selection later than its window (a turnaround of 220 to 300 ms
// drawn for each answer, one answer in 20 held 0.6 to 1.5 s, at 9600 baud): a prompt that
// names an address probed before counts that drive found, so the scan enters both (a drive
// at address 0 so found ends the pass, as when it answers in its window); the probes keep
// their window. After the scan the program's reads of the selected drive get its own values
// and put no byte onto the line before the prompt of the line before.
TEST_F(ScanDrvTest, ADriveAnsweringAfterItsWindowIsFoundInALaterProbe) {
    // In real time (about 10 s a scan of 31 probes and the reads after it, 25 s in all): on
    // the test's clock a wait that jumps to the drive's answer would let a probe see it
    // inside its window.
    clock::ScopedClock realTime{clock::system()};
    struct Case {
        std::vector<int> addresses;
        uint64_t seed;
        clock::Duration least = 220ms, most = 300ms;
        int busyEvery = 20;
    };
    // Drives at 1 and 2; a drive at 0, whose late prompt ends the pass as its own does; one
    // at 0 behind a slow device server, every answer 400 ms late.
    for (const Case& c : {Case{{1, 2}, 1}, Case{{1, 2}, 2}, Case{{0}, 1}, Case{{0}, 1, 400ms, 400ms, 0}}) {
        const uint64_t seed = c.seed;
        SCOPED_TRACE(testing::PrintToString(c.addresses) + " seed " + std::to_string(seed));
        // The cases share one fixture, so what SetUp does once is repeated here by hand: the old
        // simulator is stopped, and the library's devices, the main list and the record of the
        // serial line are cleared.
        if (line) line->stop();
        api.VQTerminate();
        api.VQInitialize();
        mainList.clearList();
        g.serialAccount = {};
        sim::SerialDriveSim::Options o;
        o.drives.clear();
        for (int address : c.addresses) {
            sim::SerialDriveSetup d;
            d.drive.address = address;
            o.drives.push_back(d);
        }
        // The simulator has to use the same clock as the program, here the system's, or its delays
        // would not be measured against the probe windows.
        o.clock = &clock::system();
        o.modelTime = false;
        o.paceLine = true;
        o.paceBaud = 9600;
        o.turnaround = c.least;
        o.turnaroundMost = c.most;
        o.busyEvery = c.busyEvery;
        o.busyLeast = 600ms;
        o.busyMost = 1500ms;
        o.seed = seed;
        line = std::make_unique<sim::SerialDriveSim>(o);
        line->start();
        // The old path is released first. In the assignment alone the new object would be built
        // before the old one is destroyed, and the old one's clean-up would then come last.
        com.reset();
        com = std::make_unique<serial::test::ScopedComPath>(kCom, line->slavePath());
        frmScanDrv s(ctx);
        run(s);
        EXPECT_EQ(s.foundAddresses(), c.addresses);
        EXPECT_EQ(g.gSerialAddress, c.addresses.front());
        EXPECT_EQ(mainList.count(), static_cast<int>(c.addresses.size()));
        // The scan's probes go out at their window's pace; from here on, in step.
        const uint64_t before = line->hostBytesBeforePrompt();
        g.gControllerType = kSerialDrive;
        TD3Routines::IdentifyDrive();
        EXPECT_EQ(g.gDriveFamily, 3);
        for (const char* name : {"ADDR", "VBUS", "DICONT"}) {
            int16_t err = 0;
            std::string value;
            CommLibrary::GetValue(name, value, err, 0);
            EXPECT_EQ(err, 0) << name;
            // The expected value comes from asking the simulated drive directly. A late answer to
            // an earlier command would not match it.
            EXPECT_EQ(value, line->drive(c.addresses.front()).execute(name)) << name;
        }
        EXPECT_EQ(line->hostBytesBeforePrompt(), before);
        // The text behind the check is evaluated only when the check fails, so front() is not
        // called on an empty list.
        EXPECT_TRUE(line->strayLines().empty()) << line->strayLines().front();
        g.Comm1.setPortOpen(false);
    }
    EXPECT_TRUE(shown().empty()) << shown().front().text;
}

TEST_F(ScanDrvTest, ComSetupFromTheNoPortMessageScansOnceTheLineIsOpen) {
    boxes->answer(dlg::Result::No);
    frmScanDrv s(ctx);
    bool stillOpen = true;
    run(s, [&] {
        // Set only once the screen is waiting, so the first, failed attempt to open the port
        // cannot already find a line.
        onComSet = [this] {
            drives({{1, 0}});
            g.Comm1.setCommPort(kCom);
            g.Comm1.setPortOpen(true);
            g.gCommMode = kOnLine;
        };
        s.pbtComSet->click();
        stillOpen = s.isLoaded();
    });
    // One showing, from the button: the No to the first question did not open the settings.
    EXPECT_EQ(comSetShown, 1);
    EXPECT_FALSE(stillOpen);
    EXPECT_EQ(g.gSerialAddress, 1);
    EXPECT_EQ(g.gComActive, -1);
    EXPECT_EQ(apiDevices(), (std::vector<ApiDevice>{{"Axis 1", "COM4", 9600}}));
}

TEST_F(ScanDrvTest, ClosingWithThePortClosedGoesOffLine) {
    frmScanDrv s(ctx);
    s.load();
    g.gCommMode = kOnLine;
    // Nothing was scanned or shown; unloading alone finds the port closed and corrects the mode.
    s.unload();
    EXPECT_EQ(g.gCommMode, kOffLine);
}

TEST_F(ScanDrvTest, ComHundredLeavesTheRateTableAlone) {
    sim::SerialDriveSim::Options o;
    o.drives = {sim::SerialDriveSetup{}};
    o.drives[0].drive.address = 1;
    o.clock = &vclock;
    o.modelTime = false;
    line = std::make_unique<sim::SerialDriveSim>(o);
    line->start();
    // The drives() helper is tied to COM4, so this line is built by hand. The path is local to the
    // test and is released before TearDown stops the simulator.
    serial::test::ScopedComPath com100(100, line->slavePath());
    g.gComPort = 100;
    // A copy of the whole table, so that a write to any entry would show and not just one near
    // this port.
    const auto before = g.gComBaudRates;
    frmScanDrv s(ctx);
    run(s);
    EXPECT_EQ(g.gSerialAddress, 1);
    EXPECT_EQ(g.gComActive, -1);
    EXPECT_EQ(g.gComBaudRates, before);
    // The drive is entered on COM100 at the rate it answered at, which has no table entry.
    EXPECT_EQ(apiDevices(), (std::vector<ApiDevice>{{"Axis 1", "COM100", 9600}}));
    EXPECT_EQ(g.gDevicesDefined, 1);
    EXPECT_EQ(mainList.count(), 1);
}

} // namespace
} // namespace tunedeck::configurator::test

namespace tunedeck::configurator::test {
namespace {

// The Device Explorer's tree as the COM port scan sees it: nodes by key, with parents.
struct ExplorerTree : QWidget, ExplorerComTree {
    ExplorerTree() { setObjectName(ids::frmComSet3.qname()); }
    // Refuses a drive whose port node is missing or whose key is taken, so a scan that forgets to
    // clear old nodes or builds equal keys ends up with too few children.
    bool addDriveNode(const ExplorerDriveNode& n) override {
        if (!hasNode(n.parentKey) || hasNode(n.key)) return false;
        add(n.key, {n.parentKey, n.text, n.tag, n.image});
        return true;
    }
    struct Node {
        std::string parent, text, tag, image;
    };
    std::map<std::string, Node> nodes;
    // The map sorts its keys, so the order of insertion is kept apart. Removed keys stay in this
    // list, which is why children() looks each one up in the map first.
    std::vector<std::string> order;   // keys in insertion order
    int changed = 0;
    int counted = 0;
    std::vector<std::pair<int16_t, std::string>> baudSets;

    void add(const std::string& key, Node n) {
        nodes[key] = std::move(n);
        order.push_back(key);
    }
    // Compares the whole parent key. Children of COM11 are therefore not counted under COM1,
    // although the names begin alike.
    std::vector<std::string> children(const std::string& key) const {
        std::vector<std::string> out;
        for (const auto& k : order)
            if (nodes.count(k) && nodes.at(k).parent == key) out.push_back(k);
        return out;
    }
    bool hasNode(const std::string& key) const override { return nodes.count(key) != 0; }
    void addPortNode(const std::string& key) override { add(key, {"", key, key, "comicon"}); }
    int childCount(const std::string& key) const override {
        return static_cast<int>(children(key).size());
    }
    bool removeFirstChild(const std::string& key) override {
        auto c = children(key);
        if (c.empty()) return false;
        // The key goes from the map only; a caller empties a port by repeating this until it
        // returns false.
        nodes.erase(c.front());
        return true;
    }
    void removeNode(const std::string& key) override {
        // children() returns its own list, so erasing from the map does not disturb this loop.
        for (const auto& c : children(key)) nodes.erase(c);
        nodes.erase(key);
    }
    void refresh() override {}
    void setTreeChanged() override { ++changed; }
    void SetBaudRate(int16_t port, const std::string& key) override { baudSets.emplace_back(port, key); }
    void CountDevices() override { ++counted; }
};

class ExplorerScanTest : public ScanDrvTest {
protected:
    ExplorerTree tree;
    // Declared after tree, which it refers to, so it is destroyed first and the tree is listed as
    // open for the whole test.
    kit::OpenScreenEntry openTree{tree};
    void SetUp() override {
        ScanDrvTest::SetUp();
        g.gDeviceExplorerOpen = 1;
    }
};

// COM1 is scanned beside ports whose names begin with the same characters. Its old Axis 9 must
// give way to the two drives found, while COM11 and COM15 stay empty.
TEST_F(ExplorerScanTest, DrivesUnderComOneBesideComElevenAndFifteen) {
    sim::SerialDriveSim::Options o;
    o.drives.clear();
    for (int a : {1, 5}) {
        sim::SerialDriveSetup s;
        s.drive.address = a;
        o.drives.push_back(s);
    }
    o.clock = &vclock;
    o.modelTime = false;
    line = std::make_unique<sim::SerialDriveSim>(o);
    line->start();
    serial::test::ScopedComPath com1(1, line->slavePath());
    tree.addPortNode("COM11");
    tree.addPortNode("COM15");
    tree.addPortNode("COM1");
    tree.add("COM1:9", {"COM1", "Axis 9", "1111", "vlicon"});   // from an earlier scan
    // Starting off-line shows that the scan goes on-line for its own use and puts the earlier mode
    // back. The port it scanned stays the current one.
    g.gCommMode = kOffLine;
    g.gComBaudRates[0] = 9600;
    // The scan ends with a message box, so its answer has to be waiting before the call.
    boxes->answer(dlg::Result::OK);
    ScanComPortForExplorer(ctx, 1, tree);
    EXPECT_EQ(tree.childCount("COM1"), 2);
    auto kids = tree.children("COM1");
    ASSERT_EQ(kids.size(), 2u);
    EXPECT_EQ(tree.nodes[kids[0]].text, "Axis 1");
    EXPECT_EQ(tree.nodes[kids[1]].text, "Axis 5");
    EXPECT_EQ(tree.nodes[kids[1]].tag, "1111");
    EXPECT_EQ(tree.nodes["COM1"].image, "comicon");
    EXPECT_EQ(tree.childCount("COM11"), 0);
    EXPECT_EQ(tree.childCount("COM15"), 0);
    auto msgs = shown();
    ASSERT_EQ(msgs.size(), 1u);
    EXPECT_EQ(msgs[0].title, "Serial Drives Detected");
    EXPECT_EQ(msgs[0].text, "The scan for serial drives was successful.   2 drives were detected.");
    EXPECT_EQ(g.gCommMode, kOffLine);
    EXPECT_EQ(g.gComPort, 1);
    EXPECT_EQ(tree.counted, 1);
    EXPECT_EQ(tree.baudSets, (std::vector<std::pair<int16_t, std::string>>{{1, "COM1"}}));
    EXPECT_TRUE(apiDevices().empty());
}

TEST_F(ExplorerScanTest, APortThatCannotOpenIsReportedAndItsEmptyNodeRemoved) {
    serial::test::ScopedComPath missing(3, "/nonexistent/ttyS-for-tests");
    // Demo is used here so that restoring the mode can be told apart from simply going off-line
    // after a failed open.
    g.gCommMode = kDemo;
    boxes->answer(dlg::Result::OK);
    ScanComPortForExplorer(ctx, 3, tree);
    EXPECT_FALSE(tree.hasNode("COM3"));
    auto msgs = shown();
    ASSERT_EQ(msgs.size(), 1u);
    EXPECT_EQ(msgs[0].title, "Can't Open COM Port");
    // The text is made of the device's path, the system's reason and the port's name, so a user
    // can see which device COM3 stood for.
    EXPECT_EQ(msgs[0].text,
              "Error Opening Com Port:\r/nonexistent/ttyS-for-tests: No such file or directory\r\rUnable to scan COM3");
    EXPECT_EQ(msgs[0].buttons, dlg::Buttons::OK);
    EXPECT_EQ(g.gCommMode, kDemo);
    EXPECT_EQ(tree.counted, 1);
}

// A port whose device the user may not open (mode 000 for an ordinary user): the box and
// the standard error name the device, the cause and the group to join.
TEST_F(ExplorerScanTest, APortTheUserMayNotOpenNamesTheDeviceAndItsGroup) {
    // An account that may override file permissions would open the node in spite of its mode. The
    // override is dropped for this test, and where that cannot be done the test is skipped.
    serial::test::WithoutFileAccessOverride asUser;
    if (!asUser.ok()) GTEST_SKIP() << "cannot drop the file-permission override: " << asUser.why();
    const gid_t group = serial::test::serialGroup();
    if (group == static_cast<gid_t>(-1)) GTEST_SKIP() << "the system has neither a dialout nor a nogroup group";
    const std::filesystem::path node = home->path() / "ttyLOCKED";
    std::string why;
    const std::string groupName = serial::test::makeLockedNode(node, 0000, ::getuid(), group, &why);
    if (groupName.empty()) GTEST_SKIP() << why;
    serial::test::ScopedComPath locked(4, node.string());
    // Started before the scan, because the same failure is also written to the log and is checked
    // there at the end.
    log::Capture err;
    boxes->answer(dlg::Result::OK);
    ScanComPortForExplorer(ctx, 4, tree);
    EXPECT_FALSE(tree.hasNode("COM4"));
    auto msgs = shown();
    ASSERT_EQ(msgs.size(), 1u);
    EXPECT_EQ(msgs[0].title, "Can't Open COM Port");
    const std::string advice = "The device belongs to the group " + groupName + ": add yourself to it (sudo usermod -aG " +
                               groupName + " $USER), then log in again.";
    // Searching from position 0 checks the beginning of the text, and the next check its end.
    // Whatever may stand between the two is left open.
    EXPECT_EQ(msgs[0].text.rfind("Error Opening Com Port:\r" + node.string() + ": Permission denied\r" + advice, 0), 0u)
        << msgs[0].text;
    EXPECT_TRUE(msgs[0].text.ends_with("\r\rUnable to scan COM4")) << msgs[0].text;
    // The log has the facts on one line, with the port's name added and a full stop where the box
    // breaks the line.
    EXPECT_TRUE(err.contains("Error Opening Com Port: COM4: " + node.string() + ": Permission denied. " + advice));
}

TEST_F(ExplorerScanTest, NoDrivesRemovesThePortNode) {
    drives({{3, 38400}});
    // With a controller present the failed scan closes its own screen, so the call can go on to
    // its report without a user. The one answer queued below is for that report.
    g.gNumControllers = 1;
    g.gCommMode = kOffLine;
    boxes->answer(dlg::Result::OK);
    ScanComPortForExplorer(ctx, kCom, tree);
    EXPECT_FALSE(tree.hasNode("COM4"));
    auto msgs = shown();
    ASSERT_EQ(msgs.size(), 1u);
    EXPECT_EQ(msgs[0].title, "No Drives Detected");
    EXPECT_EQ(msgs[0].text,
              "No drives were detected.\r\rMake sure that all drives are powered up and connected to\r"
              "the host computer, and that all drives are operating at the same baud rate.");
    EXPECT_EQ(g.gCommMode, kOffLine);
}

} // namespace
} // namespace tunedeck::configurator::test
