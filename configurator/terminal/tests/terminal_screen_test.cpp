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
#include "sim/serial.h"

#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QRegularExpression>
#include <QTest>

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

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
// terminal's switch to Axis 2, by the keys on the device list, selects that drive by its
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
        t.cboDevice->setFocus();
        QTest::keyClick(t.cboDevice, Qt::Key_Down);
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
