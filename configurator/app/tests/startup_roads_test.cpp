// The program's start-up roads with the real start-up screens (splash, start screen, wait
// box, detection question): serial only against a simulated drive on a pseudo-terminal, a
// card controller with a device table loaded from the start screen, an Ethernet controller
// set up in the Device Explorer, and the "IP:" one-controller mode; the start screen's Exit.
// Screens of later issues (scan, Device Explorer) are plugged in as stand-ins that leave what
// those screens leave behind.
#include "app/main_window.h"
#include "app/mdl_main.h"
#include "app/real_screens.h"
#include "app/settings.h"
#include "app/tool_screens.h"
#include "comm/comm_library.h"
#include "comm/td3_routines.h"
#include "kit/colors.h"
#include "kit/screen.h"
#include "kit/tabcontrol.h"
#include "kit/controls.h"
#include "testkit/testkit.h"
#include "platform/clock.h"
#include "platform/profile.h"
#include "screens/frmAbout.h"
#include "screens/frmStart.h"
#include "device_server.h"
#include "shell_fixture.h"
#include "sim/serial.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QAbstractButton>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <chrono>

namespace tunedeck::configurator::test {
namespace {

class StartupRoadsTest : public ShellTest {
protected:
    clock::VirtualClock vclock{true, std::chrono::milliseconds(150)};
    clock::ScopedClock scopedClock{vclock};
    RealScreens screens;
    std::unique_ptr<frmTuneDeck3> w;
    std::vector<int> ended;
    std::vector<QString> opened;  // screens of later issues the start-up opened

    void SetUp() override {
        ShellTest::SetUp();
        // Waits jump only while the simulators have nothing in hand, never on a real-time pause.
        vclock.setJumpWhenIdle(true);
        toolScreens().reset();
        toolScreens().setFallback([this](QWidget*, const QString& screen, int16_t) { opened.push_back(screen); });
        w = std::make_unique<frmTuneDeck3>(context);
        screens.attach(*w, context);
        // The splash's own time runs on the clock, which stands still here unless something
        // waits on it: the splash goes at once.
        screens.setSplashMilliseconds(0);
        w->endProgram = [this](int code) { ended.push_back(code); };
        // What the boxes answer is scripted per test; boxes a test does not look at go by.
        boxes->onScriptError([](const std::string&) {});
    }
    void TearDown() override {
        toolScreens().reset();
        w.reset();
        ShellTest::TearDown();
    }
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
    std::vector<std::string> titles() const {
        std::vector<std::string> out;
        for (const auto& b : shown()) out.push_back(b.title);
        return out;
    }
    size_t count(const std::string& call) const { return std::count(fake.calls.begin(), fake.calls.end(), call); }
    QString status(int i) const { return w->txtStatus[i]->text(); }
};

// ---- serial only -------------------------------------------------------------------------

class SerialRoadTest : public StartupRoadsTest {
protected:
    std::unique_ptr<sim::SerialDriveSim> line;

    // The family-3 drive at address 3 on COM1; `paceBaud` paces the line as a real one at
    // that rate (0: at once), and the drive answers each line `turnaround` after its CR.
    void startLine(int paceBaud = 0, std::chrono::milliseconds turnaround = {}) {
        if (line) line->stop();
        sim::SerialDriveSim::Options o;
        o.drives.clear();
        sim::SerialDriveSetup s;
        s.drive.address = 3;
        s.drive.family = 3;
        o.drives.push_back(s);
        o.paceLine = paceBaud > 0;
        o.paceBaud = paceBaud;
        o.turnaround = turnaround;
        line = std::make_unique<sim::SerialDriveSim>(o);
        line->start();
        setenv("TUNEDECK_COM1", line->slavePath().c_str(), 1);
    }

    // The start-up as a new user runs it (no detection, Start on the start screen) up to the
    // main window, whose amplifier label then holds the drive's own bus voltage.
    void startToMainWindow() {
        ini("Network Detection=2\r\nNo 123=1\r\n");
        onStartScreen([&](frmStart& s) { s.pbtStart_Click(); });
        w->Form_Load();
        ASSERT_TRUE(w->loaded());
        EXPECT_EQ(g.gSerialAddress, 3);
        EXPECT_EQ(g.gDriveFamily, 3);
        const std::string vbus = line->drive(3).execute("VBUS");
        ASSERT_FALSE(vbus.empty());
        EXPECT_TRUE(w->lblAmp->text().endsWith(QString::fromStdString("@" + vbus + " volts"))) << w->lblAmp->text().toStdString();
        EXPECT_FALSE(w->lblAmp->text().contains(QStringLiteral("00@"))) << w->lblAmp->text().toStdString();
    }

    void SetUp() override {
        StartupRoadsTest::SetUp();
        startLine();
        // The serial drive scan: it probes the address on the open port and enters the drive
        // that answers as a serial axis, as the scan screen does.
        toolScreens().plug(QStringLiteral("frmScanDrv"), [this](QWidget*, int16_t) {
            opened.push_back(QStringLiteral("frmScanDrv"));
            auto& g = globals();
            if (TD3Routines::OpenComPort(g.gComPort, g.gBaudRate) != 0) return;
            const auto& a = vqApi();
            a.VQTerminate();
            a.VQInitialize();
            TD3Routines::SerialOutput("\\3\r");
            int16_t found = -1, timedOut = 0;
            CommLibrary::FindSerialPrompt(found, timedOut, 0);
            if (found != 3) {
                g.gSerialAddress = g.gComActive = 0;
                return;
            }
            const VQHANDLE h = a.VQCreateSerialAxis(1, "Axis 3", 1, "COM1");
            a.VQDeviceSetCommProperties(h, 9600, 8, 0, 1);
            g.gDevicesDefined = 1;
            g.gSerialAddress = 3;
            g.gComActive = -1;
            TD3Routines::FillDeviceCombo();
        });
    }
    void TearDown() override {
        globals().Comm1.setPortOpen(false);
        line->stop();
        unsetenv("TUNEDECK_COM1");
        StartupRoadsTest::TearDown();
    }
};

TEST_F(SerialRoadTest, StartFindsTheDriveActivatesAndPollsIt) {
    ini("Network Detection=2\r\nNo 123=1\r\n");
    bool serialLayout = false;
    QString comPort, baudRate;
    onStartScreen([&](frmStart& s) {
        serialLayout = s.serialLayoutShown();
        comPort = s.lblComPort->text();
        baudRate = s.lblBaudRate->text();
        s.pbtStart_Click();
    });
    QElapsedTimer timer;
    timer.start();
    w->Form_Load();
    ASSERT_TRUE(w->loaded());
    EXPECT_TRUE(serialLayout);
    EXPECT_EQ(comPort, "1");
    EXPECT_EQ(baudRate, "9600");
    EXPECT_EQ(opened, std::vector<QString>{"frmScanDrv"});
    // No question (never detect), the splash came and went, the wait box is gone again.
    EXPECT_EQ(count("VQMCGetNumControllers"), 1u);
    EXPECT_EQ(count("VQTCPGetNumDevices"), 0u);
    ASSERT_NE(screens.waitBox(), nullptr);
    EXPECT_FALSE(screens.waitBox()->isLoaded());
    EXPECT_FALSE(screens.startScreen()->isVisible());
    EXPECT_EQ(g.gStartPressed, 1);
    EXPECT_EQ(g.gStartDialogWaiting, 0);

    // The device list holds the drive the scan found; the load activated it.
    ASSERT_EQ(w->cboDevice->listCount(), 1);
    EXPECT_EQ(w->cboDevice->list(0), "Axis 3 ( COM1 : 9600)");
    EXPECT_EQ(w->cboDevice->listIndex(), 0);
    EXPECT_EQ(g.gCurrentDevice, static_cast<VQHANDLE>(w->cboDevice->itemData32(0)));
    EXPECT_EQ(g.gCurrentAxisName, "Axis 3");
    EXPECT_EQ(g.gSerialAddress, 3);
    EXPECT_EQ(g.gCommMode, kOnLine);
    EXPECT_EQ(line->selected(), 3);
    EXPECT_EQ(g.gDriveFamily, 3);  // identified
    EXPECT_EQ(g.gHelpFile, "Veltra.HLP");
    EXPECT_FALSE(boxes->requestsOf<dlg::HelpRequest>().empty());

    // The idle poll reads the drive's short status: a drive without its software enable.
    w->pollPass();
    const qint64 firstPollMs = timer.elapsed();
    EXPECT_EQ(status(0), "No Software (S/W) Enable");
    EXPECT_EQ(kit::backColor(*w->txtStatus[0]), kit::RGB(255, 0, 0));
    EXPECT_EQ(status(1), "No Fault");
    EXPECT_TRUE(w->optEnable(0).value());
    EXPECT_FALSE(w->pbtHold->isEnabled());
    int16_t err = 0;
    CommLibrary::SendCommand("EN", err, 0);
    ASSERT_EQ(err, 0);
    w->pollPass();
    EXPECT_EQ(status(0), "Enabled");
    EXPECT_EQ(kit::backColor(*w->txtStatus[0]), kit::RGB(255, 255, 255));
    EXPECT_TRUE(w->optEnable(1).value());
    EXPECT_TRUE(w->pbtHold->isEnabled());
    RecordProperty("load_to_first_poll_ms", static_cast<int>(firstPollMs));
    EXPECT_TRUE(ended.empty());
}

// A drive that answers at the line's pace a few tens of milliseconds after each CR, as a
// real one does: the start-up's reads and the idle poll get the drive's own answers (the
// amplifier label holds its current and bus voltage, the poll its state), never "ComError".
TEST_F(SerialRoadTest, StartOnALineAtARealDrivesPace) {
    startLine(9600, std::chrono::milliseconds(50));
    startToMainWindow();
    if (HasFatalFailure()) return;
    for (int pass = 0; pass < 3; ++pass) {
        w->pollPass();
        EXPECT_EQ(status(0), "No Software (S/W) Enable");
        EXPECT_EQ(status(1), "No Fault");
    }
    // A reply nobody reads (a command sent at a terminal closed at once) runs into the next
    // pass, which fails and flushes the line: the flush reads up to the drive's answer to its
    // own CR, so the passes after it, at the poll's pace, read the drive's state again.
    TD3Routines::SerialOutput("VER\r");
    w->pollPass();
    for (int pass = 0; pass < 3; ++pass) {
        SCOPED_TRACE(pass);
        vclock.sleepFor(std::chrono::milliseconds(kit::kPollIntervalMs));
        w->pollPass();
        EXPECT_EQ(status(0), "No Software (S/W) Enable");
        EXPECT_EQ(status(1), "No Fault");
    }
    EXPECT_TRUE(ended.empty());
}

// A drive that answers each line late (behind a serial device server or a radio link, or
// busy writing its memory), on a line paced at 9600 baud: the start-up's reads give the
// amplifier label the drive's own bus voltage and the axis pair its state, and the idle poll
// reads the drive's state pass after pass for 20 s, as on a drive that answers at once, with
// no box; nothing goes onto the line before the drive's prompt for the line before. A drive
// that then stops answering shows "ComError" within the first character's echo time-out.
// In real time: a clock that jumps over the drive's turnaround would also jump over the
// program's waits for it, and hide a wait that gives up too soon.
class LateAnswersRoadTest : public SerialRoadTest, public ::testing::WithParamInterface<int> {
protected:
    clock::ScopedClock realTime{clock::system()};
};

TEST_P(LateAnswersRoadTest, TheProgramStaysInStepWithTheDrive) {
    using namespace std::chrono_literals;
    using steady = std::chrono::steady_clock;
    startLine(9600, std::chrono::milliseconds(GetParam()));
    startToMainWindow();
    if (HasFatalFailure()) return;
    // The passes one after another, for 20 s.
    int passes = 0;
    for (const auto until = steady::now() + 20s; steady::now() < until; ++passes) {
        SCOPED_TRACE(passes);
        w->pollPass();
        ASSERT_EQ(status(0), "No Software (S/W) Enable");
        ASSERT_EQ(status(1), "No Fault");
    }
    EXPECT_GE(passes, 5);
    EXPECT_TRUE(w->optEnable(0).value());
    EXPECT_TRUE(titles().empty()) << titles().front();
    EXPECT_EQ(line->hostBytesBeforePrompt(), 0u);
    EXPECT_TRUE(line->strayLines().empty()) << line->strayLines().front();

    // The drive stops answering: its next read waits out the first character's echo (2 s);
    // the bound leaves room for a busy machine.
    line->setFaults(-1, [] {
        sim::SerialFaults f;
        f.silence = true;
        return f;
    }());
    auto comError = [&] { return status(0) == "ComError" || status(1) == "ComError"; };
    const auto silentFrom = steady::now();
    w->pollPass();
    EXPECT_TRUE(comError());
    EXPECT_LE(steady::now() - silentFrom, 3500ms);
    // And again on each pass that follows.
    for (int pass = 0; pass < 2; ++pass) {
        const auto before = std::make_pair(status(0), status(1));
        const auto from = steady::now();
        w->pollPass();
        EXPECT_NE(std::make_pair(status(0), status(1)), before);
        EXPECT_LE(steady::now() - from, 3500ms);
    }
    EXPECT_TRUE(ended.empty());
}

INSTANTIATE_TEST_SUITE_P(Turnarounds, LateAnswersRoadTest, ::testing::Values(0, 90, 110, 150, 190),
                         [](const auto& info) { return std::to_string(info.param) + "ms"; });

// ---- a line whose turnaround varies, a device server ----------------------------------------

// A line as real ones are: the drive's turnaround drawn afresh for each answer from a range,
// and now and then an answer held much longer by a drive busy elsewhere; or a drive reached
// through a serial device server, the network holding every chunk of bytes `eachWayMs` each
// way (-1: no device server).
struct LineKind {
    int paceBaud;  // 0: not paced, answers at once
    int leastMs, mostMs;
    int busyEvery, busyLeastMs, busyMostMs;
    int eachWayMs = -1;
};

// The program on such a line, against what it shows on a quick line: the start-up up to the
// main window, the main window's poll, Configure > Drive, each page of the I/O screen, and,
// with two drives, a pick of the other drive in the main window's device list (and back).
// In real time: a clock that jumped over the drive's turnarounds would also jump over the
// program's waits for them and hide a wait that gives up too soon.
class VaryingLineRoadTest : public SerialRoadTest {
protected:
    clock::ScopedClock realTime{clock::system()};
    std::vector<int> addresses{1};
    std::unique_ptr<DeviceServer> server;
    // How long the main window polls; how many turns each screen's poll takes before its
    // values are taken.
    std::chrono::seconds statusFor{20};
    int turnsPerPage = 2;

    using Shown = std::vector<std::pair<std::string, std::string>>;

    void TearDown() override {
        globals().Comm1.setPortOpen(false);
        server.reset();
        SerialRoadTest::TearDown();
    }

    void startVaryingLine(const LineKind& k, uint64_t seed = 1) {
        if (line) line->stop();
        sim::SerialDriveSim::Options o;
        o.drives.clear();
        for (int a : addresses) {
            sim::SerialDriveSetup s;
            s.drive.address = a;
            s.drive.family = 3;
            o.drives.push_back(s);
        }
        o.paceLine = k.paceBaud > 0;
        o.paceBaud = k.paceBaud;
        o.turnaround = std::chrono::milliseconds(k.leastMs);
        o.turnaroundMost = std::chrono::milliseconds(k.mostMs);
        o.busyEvery = k.busyEvery;
        o.busyLeast = std::chrono::milliseconds(k.busyLeastMs);
        o.busyMost = std::chrono::milliseconds(k.busyMostMs);
        o.seed = seed;
        line = std::make_unique<sim::SerialDriveSim>(o);
        line->start();
        if (k.eachWayMs >= 0) {
            server = std::make_unique<DeviceServer>(line->slavePath(), std::chrono::milliseconds(k.eachWayMs),
                                                    home / "com1");
            ASSERT_TRUE(server->up());
            setenv("TUNEDECK_COM1", server->comPath().c_str(), 1);
        } else {
            setenv("TUNEDECK_COM1", line->slavePath().c_str(), 1);
        }
        // The scan (a stand-in: the scan screen's own probes keep their short window, see
        // ScanDrvTest) finds the drives at their addresses and enters them, the first current.
        toolScreens().plug(QStringLiteral("frmScanDrv"), [this](QWidget*, int16_t) {
            opened.push_back(QStringLiteral("frmScanDrv"));
            auto& g = globals();
            if (TD3Routines::OpenComPort(g.gComPort, g.gBaudRate) != 0) return;
            const auto& a = vqApi();
            a.VQTerminate();
            a.VQInitialize();
            int first = 0;
            for (int address : addresses) {
                int16_t found = -1, timedOut = 0;
                CommLibrary::PickSerialDrive(static_cast<int16_t>(address), found, timedOut, 0);
                EXPECT_EQ(found, address);
                if (found != address) continue;
                const std::string name = "Axis " + std::to_string(address);
                const VQHANDLE h = a.VQCreateSerialAxis(1, name.c_str(), address, "COM1");
                a.VQDeviceSetCommProperties(h, 9600, 8, 0, 1);
                if (first == 0) first = address;
            }
            if (first == 0) return;
            int16_t found = -1, timedOut = 0;
            CommLibrary::PickSerialDrive(static_cast<int16_t>(first), found, timedOut, 0);
            g.gDevicesDefined = 1;
            g.gSerialAddress = static_cast<int16_t>(first);
            g.gComActive = -1;
            TD3Routines::FillDeviceCombo();
        });
    }

    // What the named controls of `w` show: texts, list entries, choices.
    static Shown shownOn(QWidget& w) {
        Shown out;
        for (auto* c : w.findChildren<QWidget*>()) {
            const std::string name = c->objectName().toStdString();
            if (name.empty() || name.rfind("qt_", 0) == 0) continue;
            if (auto* e = qobject_cast<QLineEdit*>(c)) {
                out.emplace_back(name, e->text().toStdString());
            } else if (auto* l = qobject_cast<QLabel*>(c)) {
                out.emplace_back(name, l->text().toStdString());
            } else if (auto* b = qobject_cast<kit::ListBox*>(c)) {
                std::string all;
                for (int i = 0; i < b->listCount(); ++i) all += b->list(i).toStdString() + "|";
                out.emplace_back(name, all);
            } else if (auto* cb = qobject_cast<kit::ComboBox*>(c)) {
                out.emplace_back(name, std::to_string(cb->listIndex()));
            } else if (auto* o = qobject_cast<QAbstractButton*>(c); o && o->isCheckable()) {
                out.emplace_back(name, o->isChecked() ? "1" : "0");
            }
        }
        std::sort(out.begin(), out.end());
        return out;
    }

    // Runs the main window's `command` and `act` on the screen it opens once that is up and
    // idle; then closes it by a click on its Exit button.
    void onScreen(const char* command, const std::function<void(kit::Screen&)>& act) {
        bool done = false;
        QTimer timer;
        timer.setInterval(10);
        QObject::connect(&timer, &QTimer::timeout, [&] {
            auto* s = qobject_cast<kit::Screen*>(QApplication::activeModalWidget());
            if (!s || !s->isVisible() || kit::communicationWaiting() || done) return;
            timer.stop();
            done = true;
            act(*s);
            if (!s->isLoaded()) return;
            auto* exit = s->findChild<QAbstractButton*>(QStringLiteral("pbtExit"));
            ASSERT_NE(exit, nullptr);
            QTest::mouseClick(exit, Qt::LeftButton);
        });
        timer.start();
        EXPECT_TRUE(w->runCommand(QString::fromLatin1(command)));
        EXPECT_TRUE(done) << command;
    }

    bool turns(kit::Screen& s, int n) {
        const int until = s.poll().passes() + n;
        return testkit::eventually([&] { return s.poll().passes() >= until; }, std::chrono::seconds(180));
    }

    struct Run {
        std::vector<std::pair<QString, QString>> statuses;
        Shown drive;
        std::vector<Shown> ioPages;
        std::vector<std::pair<QString, QString>> picked;
    };

    void startToMainWindowOf(int address) {
        ini("Network Detection=2\r\nNo 123=1\r\n");
        onStartScreen([&](frmStart& s) { s.pbtStart_Click(); });
        w->Form_Load();
        ASSERT_TRUE(w->loaded());
        EXPECT_EQ(g.gSerialAddress, address);
        EXPECT_EQ(g.gDriveFamily, 3);
        const std::string vbus = line->drive(address).execute("VBUS");
        EXPECT_TRUE(w->lblAmp->text().endsWith(QString::fromStdString("@" + vbus + " volts"))) << w->lblAmp->text().toStdString();
    }

    Run runOn(const LineKind& k) {
        Run r;
        PlugToolScreens(*w, context);
        startVaryingLine(k);
        if (HasFatalFailure()) return r;
        startToMainWindowOf(addresses.front());
        if (HasFatalFailure()) return r;
        using steady = std::chrono::steady_clock;
        for (const auto until = steady::now() + (k.paceBaud ? statusFor : std::chrono::seconds(1)); steady::now() < until;) {
            w->pollPass();
            r.statuses.emplace_back(status(0), status(1));
        }
        onScreen("mnuDrive", [&](kit::Screen& s) {
            EXPECT_TRUE(turns(s, turnsPerPage));
            r.drive = shownOn(s);
        });
        onScreen("mnuIO", [&](kit::Screen& s) {
            auto* tabs = s.findChild<kit::TabControl*>(QStringLiteral("tbpIO"));
            ASSERT_NE(tabs, nullptr);
            for (int page = 0; page < tabs->pageCount(); ++page) {
                if (tabs->pageHidden(page)) continue;
                QTest::mouseClick(tabs->tabButton(page), Qt::LeftButton);
                EXPECT_TRUE(turns(s, turnsPerPage));
                r.ioPages.push_back(shownOn(*tabs->page(page)));
            }
        });
        if (addresses.size() > 1) {
            for (int i : {1, 0}) {
                w->cboDevice->setListIndex(i);
                w->pollPass();
                w->pollPass();
                r.picked.emplace_back(w->cboDevice->currentText(), status(0) + "|" + status(1));
            }
        }
        return r;
    }

    // The same start-up again on a fresh program (the run before on a quick line).
    void restart() {
        TearDown();
        SetUp();
    }

    void expectTheSame(const Run& slow, const Run& quick) {
        ASSERT_FALSE(quick.statuses.empty());
        for (const auto& st : slow.statuses) EXPECT_EQ(st, quick.statuses.front());
        EXPECT_EQ(slow.drive, quick.drive);
        ASSERT_EQ(slow.ioPages.size(), quick.ioPages.size());
        for (size_t i = 0; i < slow.ioPages.size(); ++i) EXPECT_EQ(slow.ioPages[i], quick.ioPages[i]) << "page " << i;
        EXPECT_EQ(slow.picked, quick.picked);
        EXPECT_TRUE(titles().empty()) << titles().front() << ": " << shown().front().text;
        EXPECT_EQ(line->hostBytesBeforePrompt(), 0u);
        // The I/O screen's poll asks for the controller's system input, which a drive has not.
        for (const auto& stray : line->strayLines()) EXPECT_EQ(stray, "sys.din.1");
    }
};

// One drive or two (at addresses 1 and 2) answering each line 30 to 300 ms after its CR, one
// answer in 20 held 0.6 to 1.5 s, on a line paced at 9600 baud: every value shown is the one
// shown on a quick line, no box comes up, the program puts no byte onto the line before the
// drive's prompt for the line before, and the drives run only whole commands. The run takes
// what some 300 exchanges take on that line (a turnaround of 165 ms on average, and the
// main window's poll for 20 s): about a minute for each number of drives.
class VaryingLineRoads : public VaryingLineRoadTest, public ::testing::WithParamInterface<int> {};

TEST_P(VaryingLineRoads, TheProgramShowsWhatItShowsOnAQuickLine) {
    if (GetParam() == 2) addresses = {1, 2};
    const Run quick = runOn({0, 0, 0, 0, 0, 0});
    ASSERT_FALSE(HasFailure());
    EXPECT_TRUE(titles().empty()) << titles().front();
    restart();
    const Run slow = runOn({9600, 30, 300, 20, 600, 1500});
    expectTheSame(slow, quick);
}

INSTANTIATE_TEST_SUITE_P(Drives, VaryingLineRoads, ::testing::Values(1, 2),
                         [](const auto& info) { return info.param == 1 ? std::string("OneDrive") : std::string("TwoDrives"); });

// The drive behind a serial device server on loopback (ser2net in front of its terminal,
// socat's terminal as the COM port), the network holding every chunk 0, 20 or 60 ms each
// way: the same values as on a quick line, no box, no byte before a prompt; and a Close
// clicked while the I/O screen reads the page it opens at closes it after the exchange in
// flight, no later. Each character's echo crosses the network twice, so an exchange takes
// about as many round trips as its command has characters: the main window polls for 5 s
// and each screen's values are taken after one turn of its poll, which keeps the run at
// 60 ms each way near two minutes (well under one at 0 and 20 ms).
class DeviceServerRoads : public VaryingLineRoadTest, public ::testing::WithParamInterface<int> {};

TEST_P(DeviceServerRoads, TheProgramShowsWhatItShowsOnAQuickLineAndClosesBetweenTwoReads) {
    if (const std::string m = DeviceServer::missing(); !m.empty()) GTEST_SKIP() << m;
    statusFor = std::chrono::seconds(5);
    turnsPerPage = 1;
    const Run quick = runOn({0, 0, 0, 0, 0, 0});
    ASSERT_FALSE(HasFailure());
    restart();
    const Run served = runOn({9600, 0, 0, 0, 0, 0, GetParam()});
    expectTheSame(served, quick);

    // Close clicked while the I/O screen reads its first page, inside an exchange.
    size_t atClick = 0, atClose = 0;
    QTimer click;
    click.setInterval(1);
    QObject::connect(&click, &QTimer::timeout, [&] {
        auto* s = qobject_cast<kit::Screen*>(QApplication::activeModalWidget());
        if (atClick > 0 || !s || !s->isVisible() || !kit::communicationWaiting()) return;
        const auto l = line->log()->lines();
        if (l.size() < 3) return;
        atClick = l.size();
        // The lines the drive had run when the screen closed.
        QObject::connect(s, &QDialog::finished, s, [&] { atClose = std::max<size_t>(line->log()->lines().size(), 1); });
        QTest::mouseClick(s->findChild<QAbstractButton*>(QStringLiteral("pbtExit")), Qt::LeftButton);
    });
    line->log()->clear();
    click.start();
    EXPECT_TRUE(w->runCommand(QStringLiteral("mnuIO")));
    click.stop();
    EXPECT_GT(atClick, 0u);
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    // The screen had closed once the command on the line at the click had run, or before.
    EXPECT_GT(atClose, 0u);
    EXPECT_LE(atClose, atClick + 1) << testing::PrintToString(line->log()->lines());
    EXPECT_TRUE(titles().empty()) << titles().front();
    // The main window polls the drive as before.
    w->pollPass();
    EXPECT_EQ(std::make_pair(status(0), status(1)), quick.statuses.front());
}

INSTANTIATE_TEST_SUITE_P(EachWay, DeviceServerRoads, ::testing::Values(0, 20, 60),
                         [](const auto& info) { return std::to_string(info.param) + "ms"; });

TEST_F(SerialRoadTest, NoDriveFoundStartsOffLineWithThePortClosed) {
    ini("Network Detection=2\r\nNo 123=1\r\nCom Port=1\r\n");
    line->setFaults(-1, [] {
        sim::SerialFaults f;
        f.silence = true;
        return f;
    }());
    onStartScreen([](frmStart& s) { s.pbtStart_Click(); });
    w->Form_Load();
    ASSERT_TRUE(w->loaded());
    EXPECT_EQ(g.gCommMode, kOffLine);
    EXPECT_FALSE(g.Comm1.portOpen());
    // Only the placeholder entry of a program without controllers.
    ASSERT_EQ(w->cboDevice->listCount(), 1);
    EXPECT_EQ(w->cboDevice->list(0), "Axis 0");
    w->pollPass();
    EXPECT_EQ(status(0), "Off-Line");
}

// ---- a card controller ---------------------------------------------------------------------

TEST_F(StartupRoadsTest, CardControllerTableLoadedFromTheStartScreen) {
    ini("Network Detection=2\r\nNo 123=1\r\nController Type=1\r\n");
    fake.cards = 1;
    fake.tables["/tables/line1.tbl"] = {FakeDevice{3, "VELTRA   1 DPRAM", {}, 0, 0},
                                        FakeDevice{2, "A1", {}, 0, 1}, FakeDevice{2, "A2", {}, 0, 1}};
    fake.replies["?sys.printmode"] = "DECIMAL";
    fake.replies["?sercos.phase"] = "4";
    fake.replies["?sercos.baudrate"] = "2";
    fake.replies["?VER"] = "VELTRA MC 3.1";
    fake.replies["?A1.enable"] = "1";
    fake.replies["?system.enable"] = "1";
    fake.replies["?system.motion"] = "0";
    // The drive's diagnostics, which the poll shows (a word not read would show "ComError").
    fake.replies["?A1.dadd"] = "1";
    for (const char* idn : {"11", "12", "14"}) fake.replies["?IDNValue(1," + std::string(idn) + ",7)"] = "0";
    boxes->answerFile("/tables/line1.tbl");
    QString before, counts;
    onStartScreen([&](frmStart& s) {
        before = s.lblDevTableFileName->text() + "|" + s.lblNumControllers->text();
        s.pbtLoadDevTable_Click();
        counts = s.lblDevTableFileName->text() + "|" + s.lblNumControllers->text() + "|" +
                 s.lblNumSercosAxes->text() + "|" + s.lblNumSerialAxes->text();
        s.pbtStart_Click();
    });
    w->Form_Load();
    ASSERT_TRUE(w->loaded());
    EXPECT_FALSE(screens.startScreen()->serialLayoutShown());
    EXPECT_EQ(before, " None| 0");
    EXPECT_EQ(counts, "LINE1.TBL | 1| 2| 0");
    EXPECT_EQ(g.gDeviceTableFile, "/tables/line1.tbl");
    EXPECT_EQ(g.gNumControllers, 1);
    // Sorted entries; the first one was activated on the controller road.
    ASSERT_EQ(w->cboDevice->listCount(), 2);
    EXPECT_EQ(w->cboDevice->list(0), "A1 (   1 DPRAM)");
    EXPECT_EQ(w->cboDevice->list(1), "A2 (   1 DPRAM)");
    EXPECT_EQ(g.gCurrentAxisName, "A1");
    EXPECT_EQ(g.gControllerType, kSercosDrive);
    EXPECT_EQ(g.gCommMode, kOnLine);
    EXPECT_NE(std::find(fake.commands.begin(), fake.commands.end(), "?sys.printmode"), fake.commands.end());
    EXPECT_EQ(fake.calls.back(), "VQAsyncSetHandler");
    EXPECT_EQ(count("VQAsyncEnableMessages(1)"), 1u);
    EXPECT_TRUE(titles().empty() || std::find(titles().begin(), titles().end(), "ERROR") == titles().end());

    w->pollPass();
    EXPECT_EQ(w->cboSercosPhase->currentText(), "Phase CP4");
    EXPECT_EQ(w->cboSercosBaudRate->currentText(), "2 Meg");
    EXPECT_TRUE(w->optEnable(1).value());
    EXPECT_TRUE(w->optSysMotion(0).value());
    EXPECT_EQ(w->lblC1DStatus->text(), "No Faults");

    // The exit writes the loaded table back to its file.
    fake.calls.clear();
    w->exitNow();
    EXPECT_EQ(count("VQWriteDeviceFile(/tables/line1.tbl)"), 1u);
    EXPECT_EQ(ended, std::vector<int>{0});
}

TEST_F(StartupRoadsTest, StartWithControllersButNoTableSendsToTheDeviceExplorer) {
    ini("Network Detection=2\r\nNo 123=1\r\n");
    fake.cards = 2;
    // The Device Explorer: the user sets up a card controller with one SERCOS drive.
    toolScreens().plug(QStringLiteral("frmComSet3"), [this](QWidget*, int16_t) {
        opened.push_back(QStringLiteral("frmComSet3"));
        const VQHANDLE c = vqApi().VQCreateController(3, "VELTRA   1 DPRAM", 1, 1, "");
        vqApi().VQCreateSercosAxis(2, "A1", c);
        TD3Routines::CountApiDevices();
    });
    fake.replies["?sys.printmode"] = "DECIMAL";
    fake.replies["?sercos.phase"] = "4";
    onStartScreen([&](frmStart& s) {
        s.pbtStart_Click();  // no table yet: the box and the Device Explorer; the screen stays
        EXPECT_TRUE(s.isVisible());
        s.pbtStart_Click();
    });
    w->Form_Load();
    ASSERT_TRUE(w->loaded());
    ASSERT_FALSE(shown().empty());
    EXPECT_EQ(shown()[0].title, "No Devices Defined");
    EXPECT_EQ(opened, std::vector<QString>{"frmComSet3"});
    ASSERT_EQ(w->cboDevice->listCount(), 1);
    EXPECT_EQ(w->cboDevice->list(0), "A1 (   1 DPRAM)");
    EXPECT_EQ(g.gCurrentAxisName, "A1");
}

// ---- an Ethernet controller ------------------------------------------------------------------

TEST_F(StartupRoadsTest, EthernetControllerWithDetectionAlways) {
    ini("Network Detection=1\r\nNo 123=1\r\n");
    toolScreens().plug(QStringLiteral("frmComSet3"), [this](QWidget*, int16_t) {
        opened.push_back(QStringLiteral("frmComSet3"));
        const VQHANDLE c = vqApi().VQCreateController(3, "VELTRA SC  1 SN:4711", 5, 1, "SN:4711");
        vqApi().VQCreateSercosAxis(2, "A1", c);
        TD3Routines::CountApiDevices();
    });
    fake.replies["?sys.name\r"] = "Press 3";
    fake.replies["?sys.printmode"] = "DECIMAL";
    fake.replies["?sercos.phase"] = "1";
    fake.replies["?VER"] = "VELTRA VLSC 1.2";
    fake.replies["?sys.conmode"] = "2";
    onStartScreen([&](frmStart& s) {
        s.pbtComSet2_Click();
        s.pbtStart_Click();
    });
    w->Form_Load();
    ASSERT_TRUE(w->loaded());
    // Detection without the question: the network count, at least one controller.
    EXPECT_EQ(count("VQTCPGetNumDevices"), 1u);
    EXPECT_EQ(g.gNumControllers, 1);
    EXPECT_FALSE(w->mnuStartup->isChecked());
    ASSERT_EQ(w->cboDevice->listCount(), 1);
    EXPECT_EQ(w->cboDevice->list(0), "A1 (SC Press 3)");
    // A VLSC axis: no ring question whatever its phase.
    EXPECT_TRUE(std::find(titles().begin(), titles().end(), "Sercos Ring is not at Phase 4") == titles().end());
    EXPECT_EQ(g.gControllerType, kVlscAxis);
    EXPECT_EQ(g.gHelpFile, "VLSC.HLP");
}

TEST_F(StartupRoadsTest, DetectionQuestionAnsweredNoDropsTheCards) {
    ini("No 123=1\r\n");
    fake.cards = 1;
    QTimer::singleShot(0, w.get(), [] {
        for (QWidget* top : QApplication::topLevelWidgets())
            if (auto* q = qobject_cast<frmNetContr*>(top); q && q->isVisible()) {
                q->chkAsk->setChecked(true);
                q->cmdNo->click();
            }
    });
    onStartScreen([](frmStart& s) { s.pbtStart_Click(); });
    w->Form_Load();
    ASSERT_TRUE(w->loaded());
    EXPECT_EQ(g.gDetectNetwork, 0);
    EXPECT_EQ(g.gNetworkDetection, 2);
    EXPECT_EQ(g.gNumControllers, 0);
    EXPECT_TRUE(screens.startScreen()->serialLayoutShown());
    // The placeholder entry of a program without controllers.
    ASSERT_EQ(w->cboDevice->listCount(), 1);
    EXPECT_EQ(w->cboDevice->list(0), "Axis 0");
    // Remembered at the next save.
    w->exitNow();
    EXPECT_EQ(profile::readString(TD3Routines::SettingsFile(), TD3Routines::kSettingsSection, "Network Detection"),
              "2");
}

// ---- "IP:" one-controller mode -------------------------------------------------------------

TEST_F(StartupRoadsTest, IpModeSkipsSplashQuestionAndStartScreen) {
    fake.replies["?ver"] = "VELTRA SC 1.0";
    fake.replies["?sys.serialnumber"] = "4711";
    fake.replies["?sys.printmode"] = "DECIMAL";
    fake.replies["?sercos.phase"] = "4";
    ASSERT_TRUE(mdlMain::StartUp("IP:10.1.2.3"));
    ASSERT_EQ(g.gStartMode, 1);
    ini("No 123=1\r\n");
    w->Form_Load();
    ASSERT_TRUE(w->loaded());
    EXPECT_EQ(screens.startScreen(), nullptr);
    EXPECT_EQ(count("VQMCGetNumControllers"), 0u);
    EXPECT_EQ(g.gNumControllers, 1);
    ASSERT_NE(screens.waitBox(), nullptr);
    EXPECT_FALSE(screens.waitBox()->isLoaded());
    ASSERT_EQ(w->cboDevice->listCount(), 1);
    // The controller's name holds "SC"; it gave no name of its own.
    EXPECT_EQ(w->cboDevice->list(0), "A1 ( SC  1 SN:4711)");
    EXPECT_EQ(g.gCurrentAxisName, "A1");
    EXPECT_EQ(g.gCommMode, kOnLine);
    EXPECT_NE(std::find(fake.commands.begin(), fake.commands.end(), "?sys.printmode"), fake.commands.end());
    EXPECT_TRUE(shown().empty());
}

// A controller that stays out of decimal mode, declined during the load, ends the program
// as a cancelled error of the load does: the settings file stays as the user had it, the
// key the load refused included.
TEST_F(StartupRoadsTest, PrintModeDeclinedAtStartLeavesTheSettingsFile) {
    const std::string bytes = "[VELTRA TUNEDECK for Windows]\r\nNetwork Detection=2\r\nNo 123=1\r\n"
                              "Controller Type=1\r\nCom Port= 99999999999\r\n";
    ASSERT_TRUE(profile::writeFileAtomic(TD3Routines::SettingsFile(), bytes));
    fake.cards = 1;
    fake.tables["/tables/line1.tbl"] = {FakeDevice{3, "VELTRA   1 DPRAM", {}, 0, 0},
                                        FakeDevice{2, "A1", {}, 0, 1}};
    fake.replies["?sys.printmode"] = "HEX";  // and "sys.printmode=decimal" is refused
    boxes->answer(dlg::Result::OK).answerFile("/tables/line1.tbl").answer(dlg::Result::No);
    onStartScreen([](frmStart& s) {
        s.pbtLoadDevTable_Click();
        s.pbtStart_Click();
    });
    w->Form_Load();
    EXPECT_FALSE(w->loaded());
    EXPECT_EQ(ended, std::vector<int>{0});
    const auto t = titles();
    ASSERT_GE(t.size(), 2u);
    EXPECT_EQ(shown()[0].text, "Error Number:6   Overflow (Com Port)");
    EXPECT_EQ(t.back(), "Unable to Set MC Print Mode to Decimal");
    EXPECT_EQ(fake.calls.back(), "VQTerminate");
    std::string after;
    ASSERT_TRUE(profile::readFile(TD3Routines::SettingsFile(), after));
    EXPECT_EQ(after, bytes);
}

// ---- the start screen's Exit ---------------------------------------------------------------

TEST_F(StartupRoadsTest, ExitFromTheStartScreenSavesAndEndsTheLoad) {
    ini("Network Detection=2\r\nNo 123=1\r\nCom Port=3\r\n");
    boxes->answer(dlg::Result::Yes);
    onStartScreen([](frmStart& s) { s.pbtExitTD_Click(); });
    w->Form_Load();
    EXPECT_FALSE(w->loaded());
    EXPECT_EQ(ended, std::vector<int>{0});
    ASSERT_EQ(shown().size(), 1u);
    EXPECT_EQ(shown()[0].title, "TUNEDECK Exit");
    EXPECT_EQ(count("VQTerminate"), 1u);
    EXPECT_EQ(count("VQAsyncSetHandler"), 1u);
    EXPECT_EQ(profile::readString(TD3Routines::SettingsFile(), TD3Routines::kSettingsSection, "Com Port"), "3");
    // No table was defined: none is written.
    EXPECT_EQ(std::count_if(fake.calls.begin(), fake.calls.end(),
                            [](const std::string& c) { return c.rfind("VQWriteDeviceFile", 0) == 0; }),
              0);
}

TEST_F(StartupRoadsTest, ClosedWithoutStartShowsSplashAndStartScreenAgain) {
    ini("Network Detection=2\r\nNo 123=1\r\n");
    boxes->answer(dlg::Result::No);  // the exit question of the close box
    int showings = 0;
    auto* t = new QTimer(w.get());
    t->setInterval(10);
    QObject::connect(t, &QTimer::timeout, w.get(), [&] {
        frmStart* s = screens.startScreen();
        if (!s || !s->isVisible()) return;
        ++showings;
        if (showings == 1)
            s->close();
        else {
            t->stop();
            s->pbtStart_Click();
        }
    });
    t->start();
    w->Form_Load();
    ASSERT_TRUE(w->loaded());
    EXPECT_EQ(showings, 2);
    ASSERT_EQ(shown().size(), 1u);
    EXPECT_EQ(shown()[0].title, "TUNEDECK Exit");
    EXPECT_TRUE(ended.empty());
}

} // namespace
} // namespace tunedeck::configurator::test

namespace tunedeck::configurator::test {
namespace {

TEST(DeviceList, EntriesSortedWithoutRegardToCaseAndNothingSelected) {
    kit::ComboBox list;
    int clicks = 0;
    list.Click = [&] { ++clicks; };
    list.addEntry(QStringLiteral("old entry"), 1);
    list.setListIndex(0);
    clicks = 0;
    SetDeviceListEntries(list, {{"b1 (MC)", 10}, {"Axis 3 ( COM1 : 9600)", 11}, {"A1 (MC)", 12},
                                {"a1 (MC)", 13}, {"Axis 10 ( COM1 : 9600)", 14}});
    ASSERT_EQ(list.listCount(), 5);
    const QStringList expected = {"A1 (MC)", "a1 (MC)", "Axis 10 ( COM1 : 9600)", "Axis 3 ( COM1 : 9600)", "b1 (MC)"};
    const int32_t handles[] = {12, 13, 14, 11, 10};
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(list.list(i), expected[i]);
        EXPECT_EQ(list.itemData32(i), handles[i]);
    }
    EXPECT_EQ(list.listIndex(), -1);
    EXPECT_EQ(clicks, 0);
    SetDeviceListEntries(list, {});
    EXPECT_EQ(list.listCount(), 0);
}

} // namespace
} // namespace tunedeck::configurator::test
