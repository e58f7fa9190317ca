// The terminal screen offscreen against simulated serial drives on a pseudo-terminal and the
// real device API library; off-line and demo with no line at all.
#include "terminal/dialogs.h"
#include "terminal/frmTerminal.h"
#include "terminal/register.h"

#include "testkit/testkit.h"

#include "comm/comm_library.h"
#include "comm/globals.h"
#include "comm/td3_routines.h"
#include "comm/vqapi.h"
#include "connection/register.h"
#include "kit/controls.h"
#include "kit/text.h"
#include "kit/uiform.h"
#include "platform/clock.h"
#include "platform/dialogs.h"
#include "pty_pair.h"
#include "qtdialogs/qtprovider.h"
#include "sim/serial.h"

#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QRegularExpression>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

namespace tunedeck::configurator::test {
namespace {

namespace dlg = tunedeck::dialogs;
using namespace std::chrono_literals;

constexpr int kCom = 4;

VqApi realApi() {
    VqApi a;
#define TUNEDECK_BIND(name) a.name = &::name;
    TUNEDECK_VQAPI_EXPORTS(TUNEDECK_BIND)
#undef TUNEDECK_BIND
    return a;
}

// A USB serial adapter between the program and a drive's line: the program's port is a
// pseudo-terminal of the adapter's own, named by a symbolic link as a device node names an
// adapter, and the adapter carries the bytes between it and the drive's line (the simulator's
// terminal). Pulled, its terminal is closed and the link removed: the program's port hangs
// up and its device is gone. Put back, a new terminal is named by the same link. The drive
// stays on its line throughout and keeps whatever it had taken.
class UsbAdapter {
public:
    UsbAdapter(const std::string& driveLine, std::string link) : link_(std::move(link)) {
        drive_ = ::open(driveLine.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        EXPECT_GE(drive_, 0) << driveLine << ": " << std::strerror(errno);
        EXPECT_EQ(::pipe2(wake_, O_NONBLOCK | O_CLOEXEC), 0);
        plugIn();
    }
    ~UsbAdapter() {
        pull();
        for (int fd : {drive_, wake_[0], wake_[1]})
            if (fd >= 0) ::close(fd);
    }
    UsbAdapter(const UsbAdapter&) = delete;
    UsbAdapter& operator=(const UsbAdapter&) = delete;

    const std::string& link() const { return link_; }

    void plugIn() {
        if (running_) return;
        master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        ASSERT_GE(master_, 0);
        ASSERT_EQ(::grantpt(master_), 0);
        ASSERT_EQ(::unlockpt(master_), 0);
        char name[128];
        ASSERT_EQ(::ptsname_r(master_, name, sizeof name), 0);
        // The adapter's own hold on its terminal, raw as a serial line: between the program's
        // closing and opening it again the terminal stays up.
        keep_ = ::open(name, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        ASSERT_GE(keep_, 0);
        termios raw{};
        ::tcgetattr(keep_, &raw);
        ::cfmakeraw(&raw);
        ::tcsetattr(keep_, TCSANOW, &raw);
        std::filesystem::remove(link_);
        std::filesystem::create_symlink(name, link_);
        running_ = true;
        thread_ = std::thread([this] { carry(); });
    }

    void pull() {
        if (!running_) return;
        running_ = false;
        const char c = 0;
        (void)!::write(wake_[1], &c, 1);
        thread_.join();
        char drain[16];
        while (::read(wake_[0], drain, sizeof drain) > 0) {
        }
        std::error_code ec;
        std::filesystem::remove(link_, ec);
        ::close(keep_);
        ::close(master_);
        keep_ = master_ = -1;
    }

private:
    // Bytes from one end to the other, as they come.
    void carry() {
        char buf[512];
        while (running_) {
            pollfd p[3] = {{master_, POLLIN, 0}, {drive_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
            if (::poll(p, 3, -1) < 0) continue;
            if (p[2].revents) break;
            for (auto [from, to] : {std::pair{0, 1}, std::pair{1, 0}}) {
                // An end that went (the drive's line closed under a test that ended early)
                // carries nothing more.
                if (!(p[from].revents & POLLIN) && (p[from].revents & (POLLHUP | POLLERR | POLLNVAL))) return;
                if (!(p[from].revents & POLLIN)) continue;
                const ssize_t n = ::read(p[from].fd, buf, sizeof buf);
                for (ssize_t done = 0; n > 0 && done < n;) {
                    const ssize_t w = ::write(p[to].fd, buf + done, static_cast<size_t>(n - done));
                    if (w > 0) {
                        done += w;
                    } else {
                        pollfd out{p[to].fd, POLLOUT, 0};
                        ::poll(&out, 1, 100);
                    }
                }
            }
        }
    }

    std::string link_;
    int drive_ = -1;
    int master_ = -1;
    int keep_ = -1;
    int wake_[2] = {-1, -1};
    std::atomic<bool> running_{false};
    std::thread thread_;
};

// The processor time this process has used.
std::chrono::microseconds processorTime() {
    rusage u{};
    ::getrusage(RUSAGE_SELF, &u);
    return std::chrono::seconds(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           std::chrono::microseconds(u.ru_utime.tv_usec + u.ru_stime.tv_usec);
}

class TerminalTest : public testkit::ScreenFixture {
protected:
    testkit::SimulatorClock vclock{40ms};
    clock::ScopedClock scopedClock{vclock};
    VqApi api = realApi();
    ScopedVqApi scopedApi{api};
    std::unique_ptr<sim::SerialDriveSim> line;
    std::unique_ptr<serial::test::ScopedComPath> com;
    kit::ComboBox mainList;

    void SetUp() override {
        ScreenFixture::SetUp();
        api.VQTerminate();
        api.VQInitialize();
        g.gComPort = kCom;
        g.gBaudRate = 9600;
        g.gCommMode = kOnLine;
        g.gControllerType = kSerialDrive;
        ctx.shell.mainDeviceList = [this] { return &mainList; };
        ctx.shell.setOffLineChecked = [](bool) {};
        ctx.shell.selectHelpFile = [] {};
        ctx.shell.fillDeviceCombo = [](const std::vector<DeviceComboItem>&) {};
        ctx.bindCommHooks();
        terminal::registerScreens(registry, ctx);
        terminal::terminalDisplayState() = {};
    }
    void TearDown() override {
        g.Comm1.setPortOpen(false);
        api.VQTerminate();
        if (line) line->stop();
        ScreenFixture::TearDown();
    }

    // Drives at these addresses on COM4, the port open, one main-list entry per drive.
    void drives(std::vector<int> addresses, std::vector<char> entries = {}) {
        sim::SerialDriveSim::Options o;
        o.drives.clear();
        for (int a : addresses) {
            sim::SerialDriveSetup s;
            s.drive.address = a;
            o.drives.push_back(s);
        }
        o.clock = &vclock;
        o.modelTime = false;
        line = std::make_unique<sim::SerialDriveSim>(o);
        line->start();
        com.reset();
        com = std::make_unique<serial::test::ScopedComPath>(kCom, line->slavePath());
        ASSERT_EQ(TD3Routines::OpenComPort(kCom, 9600), 0);
        if (entries.empty())
            for (int a : addresses) entries.push_back(a < 10 ? char('0' + a) : char('A' + a - 10));
        for (char c : entries) {
            const std::string name = std::string("Axis ") + c;
            VQHANDLE h = api.VQCreateSerialAxis(1, name.c_str(), 1, "COM4");
            mainList.addEntry(QString::fromStdString(name + " ( COM4 : 9600)"), static_cast<int32_t>(h));
        }
        mainList.setListIndex(0);
        g.gCurrentDevice = static_cast<VQHANDLE>(mainList.itemData32(0));
    }
    std::string fromHost() {
        std::string all;
        for (const auto& e : line->transcript())
            if (e.fromHost) all += e.bytes;
        return all;
    }
    // Runs receive passes until the box holds `text`.
    bool shows(frmTerminal& t, const std::string& text) {
        return testkit::eventually([&] {
            t.poll().pollOnce();
            return t.text().find(text) != std::string::npos;
        });
    }
    void type(frmTerminal& t, const char* keys) { QTest::keyClicks(t.txtTerm, QString::fromLatin1(keys)); }
    void enter(frmTerminal& t) { QTest::keyClick(t.txtTerm, Qt::Key_Return); }
    // Opens the terminal modal as the program does and runs `act` once it is up as the user
    // finds it, its poll running at its own pace (it takes what the drive sends, and notices
    // its port going and coming back, by itself); closes it afterwards.
    static void withTerminal(frmTerminal& t, const std::function<void(frmTerminal&)>& act) {
        const bool up = testkit::withScreenUp([&] { showScreen(t, kNoPagePreset); }, [&](kit::Screen&) {
            // Given the keyboard as the window manager gives it to a window that opens.
            t.activateWindow();
            ASSERT_TRUE(QTest::qWaitForWindowActive(&t)) << "the terminal did not get the keyboard";
            act(t);
        });
        EXPECT_TRUE(up) << "the terminal did not come up";
    }
    // Keys as the keyboard gives them: to whichever window and widget has it.
    static void press(Qt::Key key) { QTest::keyClick(static_cast<QWidget*>(nullptr), key); }
    static void typeKeys(const char* keys) { QTest::keyClicks(static_cast<QWidget*>(nullptr), QString::fromLatin1(keys)); }
};

TEST_F(TerminalTest, SerialKeysGoRawAndOnlyTheEchoShows) {
    drives({0});
    frmTerminal t(ctx);
    t.load();
    EXPECT_EQ(g.gTerminalOpen, -1);
    EXPECT_EQ(t.lblStatus->text(), "COM4 @ 9600 baud");
    EXPECT_EQ(t.windowTitle(), "VELTRA TUNEDECK Terminal");
    EXPECT_EQ(t.cboDevice->listIndex(), 0);
    ASSERT_TRUE(shows(t, "-->"));  // the prompt the opening's CR asked for
    const std::string before = t.text();
    type(t, "VER");
    EXPECT_EQ(t.text(), before);  // nothing local
    enter(t);
    ASSERT_TRUE(testkit::eventually([&] { return fromHost().find("VER\r") != std::string::npos; }));
    ASSERT_TRUE(shows(t, "VER\r\n"));
    EXPECT_EQ(t.history().entries[static_cast<size_t>(t.history().newest)], "VER");
    EXPECT_TRUE(t.typedLine().empty());
    t.unload();
    EXPECT_EQ(g.gTerminalOpen, 0);
}

// The Stop key with a line half-typed: the typed characters are erased first, so the drive
// runs K (and stops) instead of refusing "GPK"; the display loses them with the drive's echoed
// backspaces, and the line typed next is taken from its first key.
TEST_F(TerminalTest, StopWithALineHalfTypedStopsTheDriveAndTheTypedLineIsGone) {
    drives({0});
    frmTerminal t(ctx);
    t.load();
    ASSERT_TRUE(shows(t, "-->"));
    type(t, "GP");
    ASSERT_TRUE(shows(t, "-->GP"));
    QTest::mouseClick(t.pbtStop, Qt::LeftButton);
    ASSERT_TRUE(testkit::eventually([&] { return fromHost().find("K\r") != std::string::npos; }));
    EXPECT_NE(fromHost().find("GP\b\bK\r"), std::string::npos) << ::testing::PrintToString(fromHost());
    ASSERT_TRUE(shows(t, "K\r\n"));
    EXPECT_EQ(t.text().find("GP"), std::string::npos) << t.text();
    type(t, "VER");
    EXPECT_EQ(t.typedLine(), "VER");
    enter(t);
    // The host's bytes are on the line before the drive has run them: wait for the drive.
    const std::vector<std::string> ran{"", "", "K", "VER"};  // the opening's flush and prompt, the Stop, the line typed
    ASSERT_TRUE(testkit::eventually([&] { return line->commands(0).size() >= ran.size(); }))
        << ::testing::PrintToString(line->commands(0));
    EXPECT_EQ(t.history().entries[static_cast<size_t>(t.history().newest)], "VER");
    EXPECT_EQ(line->commands(0), ran);
    EXPECT_TRUE(line->strayLines().empty()) << ::testing::PrintToString(line->strayLines());
    t.unload();
}

// The port pulled in the middle of a line: "ACC=2" of ACC=2000 typed and taken by the drive,
// then the adapter pulled, the rest of the line typed (and Enter, while the port is gone or
// once it is back), and the adapter put back under the same name. The terminal says the port
// is gone in its status and once in a box naming the port, its device and the cause, sends
// nothing of what is typed meanwhile and keeps the processor idle; once the port is back it
// takes it up by itself and erases the half line before anything else goes out: the drive
// never takes ACC=2. Then the terminal talks to the drive as before. In real time: the port
// control tries the device again at its own pace.
TEST_F(TerminalTest, APortPulledMidLineLeavesTheDriveNoHalfCommand) {
    const struct {
        const char* name;
        bool enterWhileGone;
    } cases[] = {
        {"Enter typed while the port is gone", true},
        {"Enter typed once the port is back", false},
    };
    clock::ScopedClock realTime{clock::system()};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        g.Comm1.setPortOpen(false);
        if (line) line->stop();
        mainList.clearList();
        script->reset();
        sim::SerialDriveSim::Options o;
        o.clock = &clock::system();
        o.modelTime = false;
        line = std::make_unique<sim::SerialDriveSim>(o);
        line->start();
        UsbAdapter adapter(line->slavePath(), (std::filesystem::path(home->path()) / "com4").string());
        com.reset();
        com = std::make_unique<serial::test::ScopedComPath>(kCom, adapter.link());
        ASSERT_EQ(TD3Routines::OpenComPort(kCom, 9600), 0);
        const VQHANDLE axis = api.VQCreateSerialAxis(1, "Axis 0", 1, "COM4");
        mainList.addEntry(QStringLiteral("Axis 0 ( COM4 : 9600)"), static_cast<int32_t>(axis));
        mainList.setListIndex(0);
        g.gCurrentDevice = axis;
        const std::string accBefore = line->drive(0).get("ACC").value_or("");

        frmTerminal terminal(ctx);
        withTerminal(terminal, [&](frmTerminal& t) {
            ASSERT_TRUE(testkit::eventually([&] { return t.text().find("-->") != std::string::npos; }));
            typeKeys("ACC=2");
            ASSERT_TRUE(testkit::eventually([&] { return line->received(0).find("ACC=2") != std::string::npos; }));
            ASSERT_TRUE(testkit::eventually([&] { return t.text().size() >= 5 && t.text().substr(t.text().size() - 5) == "ACC=2"; }))
                << ::testing::PrintToString(t.text());

            adapter.pull();
            ASSERT_TRUE(testkit::eventually([&] { return t.lblStatus->text() == "COM4 Line Gone"; }))
                << t.lblStatus->text().toStdString();
            EXPECT_TRUE(kit::textFits(*t.lblStatus));
            ASSERT_TRUE(testkit::eventually([&] { return !boxes().empty(); }));
            const auto said = boxes()[0];
            EXPECT_EQ(said.title, "Serial Line Gone");
            EXPECT_EQ(said.text.rfind("The line is gone: the serial port COM4 (" + adapter.link() + ") hung up or failed", 0), 0u)
                << said.text;
            EXPECT_NE(said.text.find(adapter.link() + ": No such file or directory"), std::string::npos) << said.text;

            // What is typed while the port is gone goes nowhere, with a beep for each key; the
            // terminal waits for the port without keeping the processor busy.
            const size_t beeps = script->beeps();
            const std::string taken = line->received(0);
            const size_t ranBefore = line->commands(0).size();
            const auto cpuFrom = processorTime();
            const auto wallFrom = std::chrono::steady_clock::now();
            typeKeys("000");
            if (c.enterWhileGone) press(Qt::Key_Return);
            testkit::eventually([&] { return std::chrono::steady_clock::now() - wallFrom > 1500ms; });
            const auto wall = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - wallFrom);
            EXPECT_LT((processorTime() - cpuFrom).count(), wall.count() / 2) << "busy while the port is gone";
            EXPECT_EQ(script->beeps(), beeps + (c.enterWhileGone ? 4 : 3));
            EXPECT_EQ(t.lblStatus->text(), "COM4 Line Gone");

            adapter.plugIn();
            ASSERT_TRUE(testkit::eventually([&] { return t.lblStatus->text() == "COM4 @ 9600 baud"; }))
                << t.lblStatus->text().toStdString();
            if (!c.enterWhileGone) press(Qt::Key_Return);
            // The half line erased before anything else, then the drive's fresh prompt asked
            // for; of the keys typed while the port was gone nothing.
            const std::string after = std::string(5, '\b') + "\r" + (c.enterWhileGone ? "" : "\r");
            EXPECT_TRUE(testkit::eventually([&] { return line->received(0) == taken + after; }))
                << ::testing::PrintToString(line->received(0));
            // The drive ran empty lines only, and its variable is as it was.
            const auto emptyLines = std::vector<std::string>(c.enterWhileGone ? 1 : 2, "");
            EXPECT_TRUE(testkit::eventually([&] {
                const auto ran = line->commands(0);
                return ran.size() >= ranBefore + emptyLines.size() &&
                       std::vector<std::string>(ran.begin() + static_cast<long>(ranBefore), ran.end()) == emptyLines;
            })) << ::testing::PrintToString(line->commands(0));
            EXPECT_EQ(line->drive(0).get("ACC").value_or(""), accBefore);
            // The display follows the drive: the erased characters are gone from it too.
            EXPECT_TRUE(testkit::eventually([&] { return t.text().find("ACC=2") == std::string::npos; }))
                << ::testing::PrintToString(t.text());
            EXPECT_EQ(boxes().size(), 1u);

            typeKeys("ACC=2000");
            press(Qt::Key_Return);
            ASSERT_TRUE(testkit::eventually([&] {
                const auto ran = line->commands(0);
                return !ran.empty() && ran.back() == "ACC=2000";
            })) << ::testing::PrintToString(line->commands(0));
            for (const auto& ran : line->commands(0)) EXPECT_NE(ran, "ACC=2") << "the drive took half a command";
            EXPECT_TRUE(line->strayLines().empty()) << ::testing::PrintToString(line->strayLines());
            EXPECT_EQ(std::stod(line->drive(0).get("ACC").value_or("0")), 2000.0);
        });
        g.Comm1.setPortOpen(false);
    }
}

TEST_F(TerminalTest, StopFunctionKeysAndLastCommandOnTheLine) {
    drives({0});
    g.gFKeyText[1] = "VER|";
    g.gFKeyLabel[1] = "Version";
    frmTerminal t(ctx);
    t.load();
    EXPECT_EQ(t.pbtFK(0).text(), "Version");
    EXPECT_EQ(t.pbtFK(1).text(), "F2");
    g.gAxisEnable = 1;
    t.pbtStop->click();
    EXPECT_EQ(g.gAxisEnable, 0);
    ASSERT_TRUE(testkit::eventually([&] { return fromHost().find("K\r") != std::string::npos; }));
    QTest::keyClick(t.txtTerm, Qt::Key_F1);
    ASSERT_TRUE(testkit::eventually([&] { return fromHost().find("VER\r") != std::string::npos; }));
    EXPECT_EQ(t.history().entries[static_cast<size_t>(t.history().newest)], "VER");
    // Key 3 is empty: LASTCMND recalls VER onto the line, without CR.
    vclock.advance(200ms);
    QTest::keyClick(t.txtTerm, Qt::Key_F3);
    EXPECT_EQ(t.typedLine(), "VER");
    ASSERT_TRUE(shows(t, "VER"));
    // Key set 2: F2 runs key 14, empty, only a beep.
    t.optSet(1).setValue(true);
    const size_t beeps = script->beeps();
    QTest::keyClick(t.txtTerm, Qt::Key_F2);
    EXPECT_EQ(script->beeps(), beeps + 1);
    t.unload();
}

TEST_F(TerminalTest, DataModesShowRealReplies) {
    drives({0});
    frmTerminal t(ctx);
    t.load();
    ASSERT_TRUE(shows(t, "-->"));
    t.mnuDataMode_Click(2);
    EXPECT_EQ(t.lblData->text(), "Data: HEX");
    EXPECT_FALSE(t.mnuDataForce->isChecked());
    enter(t);
    ASSERT_TRUE(shows(t, "<0Dh><0Ah>"));
    t.mnuDataMode_Click(1);
    enter(t);
    ASSERT_TRUE(shows(t, "<cr><lf>"));
    t.mnuDataMode_Click(0);
    EXPECT_TRUE(t.mnuDataForce->isChecked());
    EXPECT_FALSE(t.mnuDataForce->isEnabled());
    t.unload();
}

TEST_F(TerminalTest, ChecksumTypedThenEnter) {
    drives({0});
    frmTerminal t(ctx);
    t.load();
    script->answerInput("VER");
    t.mnuHelpChecksum_Click();
    EXPECT_NE(t.text().find("The Total Checksum is:      00EDh\r\nThe VELTRA Checksum is:  ED"), std::string::npos);
    EXPECT_EQ(t.typedLine(), "VERED");
    ASSERT_TRUE(testkit::eventually([&] { return fromHost().find("VERED") != std::string::npos; }));
    EXPECT_EQ(fromHost().find("VERED\r"), std::string::npos);
    enter(t);
    ASSERT_TRUE(testkit::eventually([&] { return fromHost().find("VERED\r") != std::string::npos; }));
    EXPECT_EQ(t.history().entries[static_cast<size_t>(t.history().newest)], "VERED");
    t.unload();
}

TEST_F(TerminalTest, SwitchSelectsByAddressCharacter) {
    // Addresses 0-9 and 10-31 both by their character; the drive answers with its prompt.
    for (int address : {7, 12}) {
        SCOPED_TRACE(address);
        if (line) line->stop();
        mainList.clearList();
        drives({0, address});
        frmTerminal t(ctx);
        t.load();
        ASSERT_TRUE(shows(t, "-->"));
        t.cboDevice->setListIndex(1);
        const char c = address < 10 ? char('0' + address) : char('A' + address - 10);
        EXPECT_NE(fromHost().find(std::string("\\") + c + "\r"), std::string::npos);
        if (address >= 10) {
            EXPECT_EQ(fromHost().find("\\" + std::to_string(address) + "\r"), std::string::npos);
        }
        EXPECT_EQ(t.lastDeviceIndex(), 1);
        EXPECT_EQ(g.gCurrentAxisName, std::string("Axis ") + c);
        t.unload();
        EXPECT_EQ(mainList.listIndex(), 1);
    }
}

// Two drives on one line, at 1 and 2, nobody at 0 (as `tunedeck-sim serial --addresses 1,2`
// gives them): a scan from the terminal lists both and identifies the first, and the
// terminal's switch to Axis 2, by the keys on its open device list, selects that drive by its
// address and identifies it. The scan from the Communications menu's Scan for Drives, and
// from the Set Device button (Com Setup, then the scan, then the switch to the first drive
// found); on an instant line, and on a line at a real line's pace whose drives answer a while
// after each CR or selection: the scan selects the drive it found last of all, and the answer
// to that selection comes late; the identification that follows must not take it for VER's
// echo.
TEST_F(TerminalTest, ScanListsTwoDrivesOnOneLineAndTheSwitchIdentifiesTheSecond) {
    enum class Route { ScanMenu, SetDeviceButton };
    const struct {
        const char* name;
        Route route;
        bool paced;
        std::chrono::milliseconds turnaround;
    } cases[] = {
        {"Scan for Drives, instant line", Route::ScanMenu, false, 0ms},
        {"Scan for Drives, paced line, drives answering late", Route::ScanMenu, true, 50ms},
        {"Set Device, instant line", Route::SetDeviceButton, false, 0ms},
        {"Set Device, paced line, drives answering late", Route::SetDeviceButton, true, 50ms},
    };
    // The real scan screen, and the main window's device list as the program fills it. Com
    // Setup is left as it is (its OK on the settings in use).
    connection::registerScreens(registry, ctx);
    int comSetShown = 0;
    registry.plug(ids::frmComSet, [&](QWidget*, int16_t) {
        ++comSetShown;
        g.gComSetCancelled = 0;
    });
    ctx.shell.fillDeviceCombo = [this](const std::vector<DeviceComboItem>& items) {
        mainList.clearList();
        for (const auto& i : items) mainList.addEntry(kit::fromCp1252(i.text), static_cast<int32_t>(i.handle));
    };
    for (const auto& kind : cases) {
        SCOPED_TRACE(kind.name);
        g.Comm1.setPortOpen(false);
        if (line) line->stop();
        com.reset();
        mainList.clearList();
        api.VQTerminate();
        api.VQInitialize();
        g.gCommMode = kOnLine;
        g.gControllerType = kSerialDrive;
        g.gDriveFamily = 0;
        g.gSerialAddress = 0;
        g.gComActive = 0;
        comSetShown = 0;
        sim::SerialDriveSim::Options o;
        o.drives.clear();
        for (auto [address, family] : {std::pair{1, 3}, std::pair{2, 1}}) {
            sim::SerialDriveSetup s;
            s.drive.address = address;
            s.drive.family = family;
            o.drives.push_back(s);
        }
        o.clock = &vclock;
        o.modelTime = false;
        o.paceLine = kind.paced;
        o.paceBaud = 9600;
        o.turnaround = kind.turnaround;
        line = std::make_unique<sim::SerialDriveSim>(o);
        line->start();
        com = std::make_unique<serial::test::ScopedComPath>(kCom, line->slavePath());
        ASSERT_EQ(TD3Routines::OpenComPort(kCom, 9600), 0);

        frmTerminal t(ctx);
        t.load();
        t.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&t));
        ::testing::internal::CaptureStderr();
        if (kind.route == Route::ScanMenu) {
            // Communications, Scan for Drives, with the mouse.
            QTest::mouseClick(t.menuBar, Qt::LeftButton, {}, t.menuBar->actionGeometry(t.mnuComm->menuAction()).center());
            ASSERT_TRUE(testkit::eventually([&] { return t.mnuComm->isVisible(); })) << "the menu did not open";
            QTest::mouseClick(t.mnuComm, Qt::LeftButton, {}, t.mnuComm->actionGeometry(t.mnuScan).center());
        } else {
            QTest::mouseClick(t.pbtSetDevice, Qt::LeftButton);
            EXPECT_EQ(comSetShown, 1);
        }

        ASSERT_TRUE(testkit::eventually([&] { return t.cboDevice->listCount() == 2; })) << t.cboDevice->listCount();
        const std::string log = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(t.cboDevice->list(0), "Axis 1 ( COM4 : 9600)");
        EXPECT_EQ(t.cboDevice->list(1), "Axis 2 ( COM4 : 9600)");
        EXPECT_EQ(t.cboDevice->listIndex(), 0);
        EXPECT_EQ(g.gSerialAddress, 1);
        // The drive the scan left selected is identified: the family-3 drive at 1, its VER
        // a whole command, and nothing in the log of a drive not identified.
        EXPECT_EQ(g.gDriveFamily, 3);
        EXPECT_EQ(log.find("was not identified"), std::string::npos) << log;
        const auto first = line->commands(1);
        EXPECT_NE(std::find(first.begin(), first.end(), "VER"), first.end()) << ::testing::PrintToString(first);
        EXPECT_TRUE(line->strayLines().empty()) << ::testing::PrintToString(line->strayLines());
        ASSERT_TRUE(shows(t, "1->"));
        const auto before = line->commands(2);
        EXPECT_EQ(std::find(before.begin(), before.end(), "VER"), before.end());

        line->settle();
        line->clearTranscript();
        // The list opened with a click (it takes no keys while it is closed), Axis 2 picked
        // on it with the keys.
        QTest::mouseClick(t.cboDevice, Qt::LeftButton);
        ASSERT_TRUE(testkit::eventually([] { return QApplication::activePopupWidget() != nullptr; }));
        press(Qt::Key_Down);
        press(Qt::Key_Return);
        EXPECT_EQ(fromHost().rfind("\\2\r", 0), 0u) << fromHost();
        EXPECT_EQ(t.cboDevice->listIndex(), 1);
        EXPECT_EQ(t.lastDeviceIndex(), 1);
        EXPECT_EQ(g.gCurrentAxisName, "Axis 2");
        EXPECT_EQ(g.gCurrentDevice, static_cast<VQHANDLE>(t.cboDevice->itemData32(1)));
        const auto ran = line->commands(2);
        EXPECT_NE(std::find(ran.begin(), ran.end(), "VER"), ran.end());
        EXPECT_TRUE(line->commands(1).empty());
        EXPECT_EQ(g.gDriveFamily, 1);  // the family-1 drive at 2
        EXPECT_TRUE(testkit::eventually([&] { return line->selected() == 2; })) << line->selected();
        t.unload();
    }
}

// The terminal's keys are the terminal's whenever its window is active and no list is open:
// after its device list opened with a click and closed again, by Escape or by a pick with the
// keys or the mouse, the keys typed next go to the drive (to the one picked), as real input
// goes, to whichever widget has the keyboard. Keys that the window system leaves with the
// closed list are the terminal's too: an arrow among them does not switch the drive.
TEST_F(TerminalTest, KeysGoToTheDriveAfterTheDeviceListCloses) {
    enum class Close { Escape, PickByKeys, PickByClick };
    const struct {
        const char* name;
        Close close;
        int drive;     // the drive the keys reach
        bool atList;   // the keys come to the closed list, a Down before them
    } cases[] = {
        {"Escape", Close::Escape, 0, false},
        {"a pick with Down and Return", Close::PickByKeys, 1, false},
        {"a pick with the mouse", Close::PickByClick, 1, false},
        {"Escape, the keys then left with the list", Close::Escape, 0, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (line) line->stop();
        mainList.clearList();
        drives({0, 1});
        frmTerminal t(ctx);
        withTerminal(t, [&](frmTerminal& s) {
            ASSERT_TRUE(shows(s, "-->"));
            QTest::mouseClick(s.cboDevice, Qt::LeftButton);
            ASSERT_TRUE(testkit::eventually([] { return QApplication::activePopupWidget() != nullptr; }))
                << "the list did not open";
            QElapsedTimer open;
            open.start();
            if (c.close == Close::PickByClick) {
                // A click in the list as a person makes it: later than a double-click would
                // come (a release that soon ends the click that opened it).
                testkit::eventually([&] { return open.elapsed() > QApplication::doubleClickInterval(); });
                // Through the window system, as the pointer's click comes.
                auto* list = s.cboDevice->view();
                const QPoint entry = list->visualRect(list->model()->index(1, 0)).center();
                QWidget* dropDown = list->window();
                QTest::mouseClick(dropDown->windowHandle(), Qt::LeftButton, {}, list->viewport()->mapTo(dropDown, entry));
            } else {
                if (c.close == Close::PickByKeys) press(Qt::Key_Down);
                press(c.close == Close::Escape ? Qt::Key_Escape : Qt::Key_Return);
            }
            ASSERT_TRUE(testkit::eventually([] { return QApplication::activePopupWidget() == nullptr; }))
                << "the list did not close";
            ASSERT_TRUE(testkit::eventually([&] { return s.lastDeviceIndex() == c.drive; }));
            line->settle();
            const auto before = line->commands(c.drive).size();
            if (c.atList) {
                QTest::keyClick(s.cboDevice, Qt::Key_Down);
                QTest::keyClicks(s.cboDevice, QStringLiteral("VER"));
                QTest::keyClick(s.cboDevice, Qt::Key_Return);
                EXPECT_EQ(s.cboDevice->listIndex(), c.drive);
                EXPECT_EQ(s.lastDeviceIndex(), c.drive);
            } else {
                typeKeys("VER");
                press(Qt::Key_Return);
            }
            EXPECT_TRUE(testkit::eventually([&] {
                const auto ran = line->commands(c.drive);
                return ran.size() > before && ran.back() == "VER";
            })) << ::testing::PrintToString(line->commands(c.drive));
            EXPECT_EQ(s.history().entries[static_cast<size_t>(s.history().newest)], "VER");
            // The key that closed the list was the list's: no escape reached the drive.
            EXPECT_EQ(fromHost().find('\x1b'), std::string::npos) << ::testing::PrintToString(fromHost());
        });
    }
}

TEST_F(TerminalTest, SwitchToASilentOrWrongAddressKeepsTheLastIndex) {
    // Entry "Axis 5" with no drive there: the prompt search times out with its box.
    drives({0}, {'0', '5'});
    frmTerminal t(ctx);
    t.load();
    ASSERT_TRUE(shows(t, "-->"));
    t.cboDevice->setListIndex(1);
    EXPECT_NE(fromHost().find("\\5\r"), std::string::npos);
    EXPECT_EQ(t.lastDeviceIndex(), 0);
    bool timeOutBox = false;
    for (const auto& b : boxes()) timeOutBox |= b.title == "Find Serial Prompt";
    EXPECT_TRUE(timeOutBox);
    t.unload();
}

// Keys typed at the terminal while its pick waits for a drive that does not answer are held
// through the pick and its box (a real one), and reach the terminal once they are done: the
// Return typed before the box came does not answer it, and nothing typed is lost under it.
TEST_F(TerminalTest, KeysTypedWhileAPickWaitsReachTheTerminalAfterItsBox) {
    drives({0}, {'0', '5'});
    frmTerminal t(ctx);
    withTerminal(t, [&](frmTerminal& s) {
        ASSERT_TRUE(shows(s, "-->"));
        dlg::setProvider(std::make_shared<qtdialogs::QtProvider>(QStringLiteral("VELTRA TUNEDECK")));
        struct Restore {
            std::shared_ptr<dlg::ScriptedProvider> script;
            ~Restore() { dlg::setProvider(script); }
        } restore{script};
        // Through the window system, inside the pick's first wait.
        QTimer::singleShot(0, &s, [&s] {
            for (Qt::Key k : {Qt::Key_V, Qt::Key_E, Qt::Key_R, Qt::Key_Return}) QTest::keyClick(s.windowHandle(), k);
        });
        std::vector<std::string> said;
        testkit::onModalOnceUp<QMessageBox>([&](QMessageBox* box) {
            said.push_back(box->windowTitle().toStdString());
            QTest::keyClick(box->windowHandle(), Qt::Key_Return);
        });
        s.cboDevice->setListIndex(1);
        EXPECT_EQ(said, std::vector<std::string>{"Find Serial Prompt"});
        EXPECT_EQ(s.lastDeviceIndex(), 0);
        const std::string sent = fromHost();
        const size_t picked = sent.rfind("\\5\r");
        ASSERT_NE(picked, std::string::npos) << ::testing::PrintToString(sent);
        EXPECT_TRUE(testkit::eventually([&] {
            const std::string now = fromHost();
            return now.find("ver\r", picked) != std::string::npos || now.find("VER\r", picked) != std::string::npos;
        })) << ::testing::PrintToString(fromHost());
    });
}

TEST_F(TerminalTest, OffLineAndDemoEchoWithPseudoPromptsAndSendNothing) {
    for (int16_t mode : {kOffLine, kDemo}) {
        SCOPED_TRACE(mode);
        g.gCommMode = mode;
        frmTerminal t(ctx);
        t.load();
        const std::string prompt = mode == kOffLine ? "Off-Line>" : "Demo Off-Line>";
        EXPECT_EQ(t.lblStatus->text(), QString::fromStdString(mode == kOffLine ? "Off-Line" : "Demo Off-Line"));
        EXPECT_EQ(t.text(), "\r\n" + prompt);
        type(t, "ab");
        QTest::keyClick(t.txtTerm, Qt::Key_Backspace);
        enter(t);
        EXPECT_EQ(t.text(), "\r\n" + prompt + "a\r\n" + prompt);
        // Backspace on an empty line: a beep, and the box ends as before.
        const size_t beeps = script->beeps();
        QTest::keyClick(t.txtTerm, Qt::Key_Backspace);
        EXPECT_EQ(script->beeps(), beeps + 1);
        EXPECT_EQ(t.text(), "\r\n" + prompt + "a\r\n" + prompt);
        t.unload();
    }
    EXPECT_FALSE(g.Comm1.portOpen());
}

TEST_F(TerminalTest, FindComparesExactlyAndFindAgainMovesOn) {
    g.gCommMode = kOffLine;
    frmTerminal t(ctx);
    t.load();
    t.setText("ABC x abc y ABC Abc");
    registry.plug(ids::frmFind, [this](QWidget*, int16_t) {
        g.gFindText = "ABC";
        g.gFindCancelled = 0;
    });
    t.mnuEditFind_Click();
    EXPECT_EQ(t.selStart(), 0u);
    EXPECT_EQ(t.selLength(), 3u);
    // "abc" and "Abc" are no hits.
    t.mnuEditFindAgain_Click();
    EXPECT_EQ(t.selStart(), 12u);
    EXPECT_TRUE(boxes().empty());
    t.mnuEditFindAgain_Click();
    ASSERT_FALSE(boxes().empty());
    EXPECT_EQ(boxes().back().text, "\"ABC\" was not found.");
    EXPECT_EQ(boxes().back().title, "Find Text Again");
    t.unload();
}

TEST_F(TerminalTest, ListingSavedWholeAndPrintedLineByLine) {
    g.gCommMode = kOffLine;
    frmTerminal t(ctx);
    t.load();
    t.setText("A\r\nB\r\nC");
    const auto path = std::filesystem::path(home->path()) / "listing.txt";
    std::ofstream(path) << "old";
    script->answerFile(path.string());
    t.mnuFileSave_Click();
    std::ifstream in(path, std::ios::binary);
    std::string saved((std::istreambuf_iterator<char>(in)), {});
    // Five CR LF lines: empty, title, date, empty, the whole box.
    const std::string title = "\r\n" + std::string(20, ' ') + "VELTRA TUNEDECK Terminal Screen Listing\r\n";
    EXPECT_EQ(saved.substr(0, title.size()), title);
    const size_t dateEnd = saved.find("\r\n", title.size());
    ASSERT_NE(dateEnd, std::string::npos);
    EXPECT_EQ(saved.substr(title.size(), 30), std::string(30, ' '));
    EXPECT_EQ(dateEnd - title.size(), 30u + 21u);
    EXPECT_EQ(saved.substr(dateEnd), "\r\n\r\nA\r\nB\r\nC\r\n");

    // A folder that cannot take the file: said so, nothing left behind.
    const std::string missing = (std::filesystem::path(home->path()) / "missing" / "x.txt").string();
    script->answerFile(missing);
    t.mnuFileSave_Click();
    ASSERT_FALSE(boxes().empty());
    EXPECT_EQ(boxes().back().text, "The listing could not be saved to " + missing + ".\rError Opening the file: " +
                                       missing + "\rNo such file or directory");

    t.setSelection(3, 4);  // "B\r\nC"
    script->answerPrint(true);
    t.mnuFilePrint_Click();
    ASSERT_EQ(printed.size(), 1u);
    const auto& d = printed[0];
    ASSERT_EQ(d.size(), 9u);
    EXPECT_EQ(d[0], "");
    EXPECT_NE(d[3].find("Terminal Screen Listing"), std::string::npos);
    EXPECT_EQ(d[6], "     B");
    EXPECT_EQ(d[7], "     C");
    printerFails = true;
    script->answerPrint(false);
    t.mnuFilePrint_Click();
    EXPECT_EQ(boxes().back().text, "The listing could not be printed.");
    t.unload();
}

// The listing's temporary file is this program's own: a file another program left under a
// fixed temporary name is neither used nor removed, and a write that fails half-way (the
// file size limit of the process) leaves the old listing whole, with no temporary behind.
TEST_F(TerminalTest, ListingSaveNeverTearsTheOldFileNorTouchesAnothers) {
    namespace fs = std::filesystem;
    g.gCommMode = kOffLine;
    frmTerminal t(ctx);
    t.load();
    const fs::path path = fs::path(home->path()) / "keep.txt";
    std::ofstream(path, std::ios::binary) << "old listing";
    std::ofstream(path.string() + ".part", std::ios::binary) << "another program's";
    auto slurp = [](const fs::path& p) {
        std::ifstream in(p, std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(in)), {});
    };
    t.setText(std::string(5000, 'x'));
    script->answerFile(path.string());
    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    auto previous = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = saved;
    small.rlim_cur = 1000;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    t.mnuFileSave_Click();
    ::setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, previous);
    EXPECT_EQ(slurp(path), "old listing");
    ASSERT_FALSE(boxes().empty());
    EXPECT_EQ(boxes().back().text, "The listing could not be saved to " + path.string() +
                                       ".\rError writing the file: " + path.string() + "\rFile too large");

    script->answerFile(path.string());
    t.mnuFileSave_Click();
    // The whole box, closed by its CR LF.
    EXPECT_EQ(slurp(path).substr(slurp(path).size() - 5002), std::string(5000, 'x') + "\r\n");
    EXPECT_EQ(slurp(path.string() + ".part"), "another program's");
    int files = 0;
    for (const auto& e : fs::directory_iterator(home->path()))
        if (e.path().filename().string().rfind(".keep.txt", 0) == 0) ++files;
    EXPECT_EQ(files, 0) << "no temporary left";
    t.unload();
}

TEST_F(TerminalTest, RightMarginAnswers) {
    g.gCommMode = kOffLine;
    frmTerminal t(ctx);
    t.load();
    EXPECT_EQ(g.gTermRightMargin, 200);
    EXPECT_EQ(t.mnuSettingsRight->text(), "&Right Margin (200)");
    script->answerInput("150");
    t.mnuSettingsRight_Click();
    EXPECT_EQ(g.gTermRightMargin, 150);
    script->cancelInput();
    t.mnuSettingsRight_Click();
    EXPECT_EQ(g.gTermRightMargin, 80);
    EXPECT_EQ(t.mnuSettingsRight->text(), "&Right Margin (80)");
    t.unload();
}

TEST_F(TerminalTest, FindDialogReturnTable) {
    struct Case {
        const char* name;
        std::string before, typed;
        std::function<void(frmFind&)> leave;
        std::string text;
        int16_t cancelled;
    };
    const std::vector<Case> cases = {
        {"Find", "", "  pfb ", [](frmFind& f) { f.cmdOK->click(); }, "PFB", 0},
        {"Enter", "X", "icmd", [](frmFind& f) { QTest::keyClick(f.txtFind, Qt::Key_Return); }, "ICMD", 0},
        {"Enter empty", "X", "", [](frmFind& f) { QTest::keyClick(f.txtFind, Qt::Key_Return); }, "", 0},
        {"Cancel", "", "ICMD", [](frmFind& f) { f.cmdCancel->click(); }, "ICMD", 1},
        {"Esc", "VBUS", "ICMD", [](frmFind& f) { QTest::keyClick(f.txtFind, Qt::Key_Escape); }, "VBUS", 0},
        {"blanks", "", "   ", [](frmFind& f) { f.cmdOK->click(); }, "", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        g.gFindText = c.before;
        g.gFindCancelled = 1;
        frmFind f(ctx);
        f.load();
        EXPECT_EQ(g.gFindCancelled, 0);
        EXPECT_EQ(f.txtFind->text().toStdString(), c.before);
        f.txtFind->setText(QString::fromStdString(c.typed));
        EXPECT_EQ(f.cmdOK->isEnabled(), !c.typed.empty());
        c.leave(f);
        EXPECT_FALSE(f.isLoaded());
        EXPECT_EQ(g.gFindText, c.text);
        EXPECT_EQ(g.gFindCancelled, c.cancelled);
    }
}

TEST_F(TerminalTest, FunctionKeyDialogCloseAndCancel) {
    g.gFKeyText[11] = "VER|";
    g.gFKeyLabel[11] = "Ver";
    g.gFKeyText[14] = "DIS|";
    {
        frmFKeySet2 d(ctx);
        d.load();
        EXPECT_EQ(d.txtFKey[10]->text(), "LASTCMND");
        EXPECT_EQ(d.txtFKeyDef[11]->text(), "N/A");
        d.cmdFKeyOK->click();
    }
    EXPECT_EQ(g.gFKeyText[11], "LASTCMND");
    EXPECT_EQ(g.gFKeyLabel[11], "N/A");
    EXPECT_EQ(g.gFKeyLabel[1], "F1");
    const auto text = g.gFKeyText;
    const auto labels = g.gFKeyLabel;
    {
        frmFKeySet2 d(ctx);
        d.load();
        d.optSet(1).setValue(true);
        EXPECT_EQ(d.txtFKey[1]->text(), "DIS|");
        d.txtFKey[1]->setText("EN|");
        d.optSet(0).setValue(true);
        d.cmdFKeyCancel->click();
    }
    EXPECT_EQ(g.gFKeyText, text);
    EXPECT_EQ(g.gFKeyLabel, labels);
    {
        frmFKeySet2 d(ctx);
        d.setInitialSet(2);
        d.load();
        d.txtFKey[1]->setText("EN|");
        d.cmdFKeyOK->click();
    }
    EXPECT_EQ(g.gFKeyText[14], "EN|");
    EXPECT_EQ(g.gFKeyLabel[14], "F2");
}

TEST_F(TerminalTest, PasteOncePerPressEscErasesAndShiftInsertKeepsTheLineFeed) {
    g.gCommMode = kOffLine;
    frmTerminal t(ctx);
    t.load();
    QApplication::clipboard()->setText(QStringLiteral("VER\r\n"));
    QTest::keyClick(t.txtTerm, Qt::Key_V, Qt::ControlModifier);
    EXPECT_EQ(t.text(), "\r\nOff-Line>VER\r\nOff-Line>");
    EXPECT_EQ(t.typedLine(), "VER\r");
    QTest::keyClick(t.txtTerm, Qt::Key_Return);
    // Shift+Insert: the line gains the clipboard's text as it stands.
    QTest::keyClick(t.txtTerm, Qt::Key_Insert, Qt::ShiftModifier);
    EXPECT_EQ(t.typedLine(), "VER\r\n");
    QTest::keyClick(t.txtTerm, Qt::Key_Return);
    // Esc after ABC: three backspaces and a CR erase it; the line is empty.
    t.setText("");
    QTest::keyClicks(t.txtTerm, QStringLiteral("ABC"));
    QTest::keyClick(t.txtTerm, Qt::Key_Escape);
    EXPECT_TRUE(t.typedLine().empty());
    EXPECT_EQ(t.text(), "\r\nOff-Line>");
    // Cursor keys do nothing to the box.
    QTest::keyClick(t.txtTerm, Qt::Key_Left);
    EXPECT_EQ(t.text(), "\r\nOff-Line>");
    t.unload();
}

TEST_F(TerminalTest, PlacesOnScreenAsGrabbed) {
    drives({0});
    frmTerminal t(ctx);
    t.load();
    t.show();
    ASSERT_TRUE(shows(t, "-->"));
    type(t, "VER");
    enter(t);
    ASSERT_TRUE(shows(t, "VER\r\n"));
    testkit::eventually([&] {
        t.poll().pollOnce();
        return false;
    }, 300ms);
    if (const char* dir = std::getenv("TUNEDECK_GRAB_DIR"))
        t.grab().save(QString::fromLatin1(dir) + "/frmTerminal_serial.png");
    for (int i = 0; i < 10; ++i) EXPECT_TRUE(t.pbtFK(i).isVisible());
    t.unload();
}

TEST_F(TerminalTest, DialogsCarryTheirNamesAndShowTheirTextsWhole) {
    static const QRegularExpression generated(QStringLiteral("_[0-9]+_$"));
    const auto check = [](QWidget& w, const char* grabName) {
        w.show();
        QApplication::processEvents();
        for (QObject* o : w.findChildren<QObject*>())
            EXPECT_FALSE(generated.match(o->objectName()).hasMatch()) << o->objectName().toStdString();
        for (auto* c : w.findChildren<QWidget*>()) {
            if (!qobject_cast<QLabel*>(c) && !qobject_cast<QAbstractButton*>(c)) continue;
            if (qobject_cast<QLabel*>(c) && static_cast<QLabel*>(c)->wordWrap()) continue;
            EXPECT_TRUE(kit::textFits(*c)) << c->objectName().toStdString();
        }
        if (const char* dir = std::getenv("TUNEDECK_GRAB_DIR"))
            w.grab().save(QString::fromLatin1(dir) + "/" + grabName + ".png");
    };
    {
        g.gFindText = "VBUS";
        frmFind f(ctx);
        f.load();
        EXPECT_EQ(f.objectName(), "frmFind");
        EXPECT_EQ(f.windowTitle(), "Find Text");
        check(f, "frmFind");
        f.unload();
    }
    {
        g.gFKeyText[1] = "VER|";
        g.gFKeyLabel[1] = "Version";
        frmFKeySet2 d(ctx);
        d.load();
        EXPECT_EQ(d.objectName(), "frmFKeySet2");
        EXPECT_EQ(d.windowTitle(), "Function Key Definition");
        for (int i = 0; i < 12; ++i) {
            EXPECT_EQ(d.txtFKey[static_cast<size_t>(i)]->objectName(), QStringLiteral("txtFKey(%1)").arg(i));
            EXPECT_EQ(d.txtFKeyDef[static_cast<size_t>(i)]->objectName(), QStringLiteral("txtFKeyDef(%1)").arg(i));
        }
        EXPECT_EQ(d.optSet(1).objectName(), "optSet(1)");
        EXPECT_EQ(d.txtFKey[0]->text(), "VER|");
        check(d, "frmFKeySet2");
        d.cmdFKeyCancel->click();
    }
}

} // namespace
} // namespace tunedeck::configurator::test
