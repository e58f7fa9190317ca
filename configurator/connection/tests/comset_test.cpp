// The serial communication settings against simulated drives on pseudo-terminals: the switch
// picture read from the drive, and what Apply, OK, Cancel and Esc do to the port.
#include "connection/frmComSet.h"
#include "connection/frmScanDrv.h"

#include "testkit/testkit.h"

#include "comm/globals.h"
#include "kit/colors.h"
#include "platform/clock.h"
#include "platform/dialogs.h"
#include "pty_pair.h"
#include "sim/serial.h"

#include <QTest>
#include <QPalette>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace tunedeck::configurator::test {
namespace {

namespace dlg = tunedeck::dialogs;
using namespace std::chrono_literals;

// TUNEDECK_COM1 to TUNEDECK_COM9 name the devices behind COM1 to COM9, and drive() points one of
// them at a simulator's pseudo-terminal. openPort() then opens the port and sets the globals to
// match it. After that a test loads the screen and compares its controls, the globals and the
// bytes sent. The simulators hold a pointer to vclock, so vclock must be declared ahead of lines
// in order to outlive them.
class ComSetTest : public testkit::ScreenFixture {
protected:
    testkit::SimulatorClock vclock{40ms};
    clock::ScopedClock scopedClock{vclock};
    std::vector<std::unique_ptr<sim::SerialDriveSim>> lines;

    // Leaves the program on-line at COM4 and 9600 in the globals, but with the port still closed:
    // a test that wants a line calls drive() and openPort() itself. Firmware 350 makes the screen
    // show ten switches. The base runs first because the paths below are built from home.
    void SetUp() override {
        ScreenFixture::SetUp();
        ctx.shell.setOffLineChecked = [](bool) {};
        ctx.bindCommHooks();
        g.gComPort = 4;
        g.gBaudRate = 9600;
        g.gCommMode = kOnLine;
        g.gFirmwareVersion = 350;
        g.gControllerType = kSerialDrive;
        g.gProductName = "Servo Drive";
        // No serial port of this machine is touched.
        for (int n = 1; n <= 9; ++n)
            setenv(("TUNEDECK_COM" + std::to_string(n)).c_str(), (home->path() / ("none" + std::to_string(n))).c_str(), 1);
    }
    // The program's end of the line is closed while the simulators still run, and only then are
    // they stopped. The variables go last, so a later test does not inherit paths to
    // pseudo-terminals that are gone.
    void TearDown() override {
        if (g.Comm1.portOpen()) g.Comm1.setPortOpen(false);
        for (auto& l : lines) l->stop();
        for (int n = 1; n <= 9; ++n) unsetenv(("TUNEDECK_COM" + std::to_string(n)).c_str());
        ScreenFixture::TearDown();
    }
    // One drive on COM `port`.
    sim::SerialDriveSim& drive(int port, sim::SerialDriveSetup setup) {
        // Assigning the drives list replaces whatever the options start with, so exactly one drive
        // is on the line. The returned reference stays valid when further lines are added, because
        // the vector moves its unique_ptrs and not the simulators.
        sim::SerialDriveSim::Options o;
        o.drives = {setup};
        o.clock = &vclock;
        o.modelTime = false;
        lines.push_back(std::make_unique<sim::SerialDriveSim>(o));
        lines.back()->start();
        // The final 1 lets setenv overwrite the dead path that SetUp stored for this port.
        setenv(("TUNEDECK_COM" + std::to_string(port)).c_str(), lines.back()->slavePath().c_str(), 1);
        return *lines.back();
    }
    // Keeps the port and the globals in step, since the screen takes its current choice from the
    // globals. For 19200 the settings string becomes "19200,N,8,1".
    void openPort(int port, int baud) {
        g.Comm1.setCommPort(port);
        g.Comm1.setSettings(std::to_string(baud) + ",N,8,1");
        g.Comm1.setPortOpen(true);
        g.gComPort = static_cast<int16_t>(port);
        g.gBaudRate = baud;
    }
    // Switches count from 1, so character 0 of the result is switch 1. With switches 3 and 4 on
    // and a count of 5 the result is "00110".
    static std::string switches(const frmComSet& s, int count) {
        std::string out;
        for (int i = 1; i <= count; ++i) out += s.switchOn(i) ? '1' : '0';
        return out;
    }
    // Keeps the transcript entries that came from the program and drops the drive's answers. An
    // empty result therefore means that the program sent nothing at all on this line.
    std::vector<std::string> sentTo(sim::SerialDriveSim& line) {
        std::vector<std::string> out;
        for (const auto& e : line.transcript())
            if (e.fromHost) out.push_back(e.bytes);
        return out;
    }
};

// Address 12 is 01100 in binary, which gives 00110 when read from the lowest bit. Switch 6 adds 1
// for 19200, and the drive's own switch bits add 0100 for switches 7 to 10, lowest bit first.
// Together that is the 0011010100 expected below.
TEST_F(ComSetTest, TenSwitchesReadFromTheDrive) {
    sim::SerialDriveSetup d;
    d.drive.address = 12;
    d.drive.dipSwitches = 0b0010; // switch 8 at 1
    d.baud = 19200;
    drive(4, d);
    openPort(4, 19200);
    frmComSet s(ctx);
    s.load();
    // From 10 on, an address is shown with the single character the drives use for it: 10 is A, 12
    // is C and 31 is V. Smaller addresses are shown as the number alone.
    EXPECT_EQ(s.lblAddr->text(), "12 (C)");
    // Switches 1 to 5: 12 in binary from its lowest bit; 6 the drive's rate; 8 set.
    EXPECT_EQ(switches(s, 10), "0011010100");
    EXPECT_EQ(s.driveDipBaud(), 19200);
    EXPECT_TRUE(s.optBaud(1).value());
    EXPECT_TRUE(s.optCom(0).value());
    EXPECT_EQ(kit::foreColor(*s.lblOn[8]), 0x000000u) << "the side the lever is on is black";
    // The other side's caption is dimmed, yet readable on the form.
    EXPECT_NE(kit::foreColor(*s.lblOff[8]), 0x000000u);
    EXPECT_GE(testkit::readability(*s.lblOff[8]), 4.5);
    EXPECT_GE(testkit::readability(*s.lblOff[6]), 4.5);  // switch 6 at 1: its "9600" side
    // The height follows the number of switches: 2475 for ten here and 1980 for eight in the next
    // test, 247.5 a switch in both.
    EXPECT_EQ(s.geometry().bodyHeight, 2475);
    EXPECT_EQ(s.lblOff[5]->text(), "Address 4");
    EXPECT_TRUE(s.lblOn[5]->isHidden());
    EXPECT_TRUE(s.switchShown(10));

    // 9600 against the drive's 19200 warns; 19200 again does not.
    s.optBaud(0).setValue(true);
    ASSERT_EQ(boxes().size(), 1u);
    EXPECT_EQ(boxes()[0].title, "Change DIP Baud Rate");
    EXPECT_EQ(boxes()[0].text, "To make the Servo Drive work at 9600 you\r need to switch the DIP switch on top of\r the "
                               "drive to the indicated position and\r then cycle power.");
    EXPECT_FALSE(s.switchOn(6)) << "switch 6 shows the rate chosen";
    // The count of boxes runs over the whole test, so it staying at 1 shows that going back to the
    // drive's own rate raised no second warning.
    s.optBaud(1).setValue(true);
    EXPECT_EQ(boxes().size(), 1u);
    // Pictures are saved only when the variable names a directory. Events are processed after
    // show() so that the form is laid out and painted before it is grabbed.
    if (const char* dir = std::getenv("TUNEDECK_GRAB_DIR")) {
        s.show();
        QCoreApplication::processEvents();
        s.grab().save(QString("%1/frmComSet_ten.png").arg(dir));
    }
    s.unload();
}

TEST_F(ComSetTest, EightSwitchesAndOddReplies) {
    // Firmware 199 selects the eight-switch picture where the 350 from SetUp selects ten. The
    // screen goes by this global, so it must be set before load().
    g.gFirmwareVersion = 199;
    struct Case {
        const char* dip;     // the drive's reply to DIP (nullptr: its own)
        const char* addr;    // the reply to ADDR (nullptr: its own)
        std::string switches;
        const char* shown;
    };
    // The digits of the DIP reply fill the switches from 8 downwards. The first 12 characters of
    // the first reply are "1,0,1,1,0,0,", so 101100 lands on switches 8 to 3, while 2 and 1 stay
    // at 0. Read from switch 1 that is 00001101. For "1x" only switch 8 is set. An address outside
    // 0 to 31, or one that is no number, is shown as it came.
    const Case cases[] = {
        // Eight digits with commas: only the first 12 characters count.
        {"1,0,1,1,0,0,1,1", "5", "00001101", "5"},
        {nullptr, "31", "00000000", "31 (V)"},
        {"", "", "00000000", ""},          // empty replies
        {"1111111111111111", "ab", "11111111", "ab"}, // too long; no digits
        {"1x", "99", "00000001", "99"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.dip ? c.dip : "(own)");
        sim::SerialDriveSetup d;
        d.drive.firmware = "1.1.5";
        auto& line = drive(4, d);
        sim::SerialFaults f;
        // A reply is replaced only where the case gives one. An empty string is a real, empty
        // reply, whereas nullptr leaves the drive to answer for itself.
        if (c.dip) f.replies["DIP"] = c.dip;
        if (c.addr) f.replies["ADDR"] = c.addr;
        line.setFaults(-1, f);
        openPort(4, 9600);
        frmComSet s(ctx);
        // Loading is what queries the drive, so the replies above have to be in place and the port
        // open by now.
        s.load();
        EXPECT_EQ(switches(s, 8), c.switches);
        EXPECT_EQ(s.lblAddr->text(), c.shown);
        EXPECT_FALSE(s.switchShown(9));
        EXPECT_FALSE(s.switchShown(10));
        // Switch 5 is an address bit in the ten-switch picture, with its other caption hidden.
        // Here it is reserved and both captions show.
        EXPECT_EQ(s.lblOff[5]->text(), "Reserved");
        EXPECT_EQ(s.lblOn[5]->text(), "Must be set to 0");
        EXPECT_FALSE(s.lblOn[5]->isHidden());
        EXPECT_EQ(s.geometry().bodyHeight, 1980);
        EXPECT_EQ(s.geometry().bracketFontSize, 42);
        s.unload();
        // The port is closed before its simulator stops, and both happen before the next case
        // points COM4 at a new one. The stopped simulators stay in lines, so TearDown calls stop()
        // on them a second time.
        g.Comm1.setPortOpen(false);
        line.stop();
    }
    if (const char* dir = std::getenv("TUNEDECK_GRAB_DIR")) {
        frmComSet s(ctx);
        s.load();
        s.show();
        QCoreApplication::processEvents();
        s.grab().save(QString("%1/frmComSet_eight.png").arg(dir));
        s.unload();
    }
}

// Two states in which the drive must not be queried. Off-line with the port open, Update does
// nothing and says nothing. On-line with the port closed, it explains what to connect. The same
// line's transcript is checked after each part, so a byte sent by either screen would show.
TEST_F(ComSetTest, OffLineSendsNothingAndUpdateNeedsAnOpenPort) {
    sim::SerialDriveSetup d;
    auto& line = drive(4, d);
    openPort(4, 9600);
    g.gCommMode = kOffLine;
    frmComSet s(ctx);
    s.load();
    EXPECT_EQ(s.lblAddr->text(), "?");
    // Option 4 is off-line; 0 is on-line and 5 is demo, as the table of the next test uses them.
    EXPECT_TRUE(s.optCom(4).value());
    s.pbtUpdate->click();
    EXPECT_TRUE(boxes().empty()) << "off-line: nothing, no message";
    EXPECT_TRUE(sentTo(line).empty());
    s.unload();

    g.Comm1.setPortOpen(false);
    g.gCommMode = kOnLine;
    frmComSet closed(ctx);
    closed.load();
    EXPECT_EQ(closed.lblAddr->text(), "?");
    closed.pbtUpdate->click();
    ASSERT_EQ(boxes().size(), 1u);
    EXPECT_EQ(boxes()[0].title, "Communications Setup");
    EXPECT_NE(boxes()[0].text.find("o First connect a cable between the Servo Drive and the PC."), std::string::npos);
    // Cancel also runs the closing step that matches the mode to the port: the mode was on-line,
    // the port was closed, so the program ends up off-line.
    closed.cmdCancel->click();
    EXPECT_EQ(g.gCommMode, kOffLine) << "a closed port on-line is put off-line when the screen goes";
    EXPECT_TRUE(sentTo(line).empty());
}

// Drives wait on COM4 and COM5, while COM7 still has the dead path from SetUp and serves as the
// port that fails to open. Each case starts from COM4 at 9600 on-line, makes its choices, presses
// one button and compares the screen, the port and the globals.
TEST_F(ComSetTest, ApplyOkAndCancel) {
    sim::SerialDriveSetup d;
    drive(4, d);
    drive(5, d);
    struct Case {
        const char* name;
        int port;           // list choice (1-based)
        int mode;           // option index 0, 4, 5
        int baud;           // option index 0, 1
        const char* button; // "Apply", "OK", "Cancel", "Esc"
        std::vector<dlg::Result> answers;
        bool stays;
        bool portOpen;
        int comPort, baudRate, commMode, cancelled;
    };
    // When COM7 fails, Yes keeps the screen and the old COM4 at 9600 in the globals, while No
    // closes it with COM7 and 19200 taken over; both end off-line with the port closed. Esc leaves
    // the screen open and the cancelled flag at 0, which tells it apart from Cancel.
    const Case cases[] = {
        {"OK on another port reopens there", 5, 0, 0, "OK", {}, false, true, 5, 9600, kOnLine, 0},
        {"another rate reopens", 4, 0, 1, "Apply", {}, true, true, 4, 19200, kOnLine, 0},
        {"off-line closes the port and keeps the rate", 4, 4, 1, "Apply", {}, true, false, 4, 19200, kOffLine, 0},
        {"Esc presses Apply", 4, 5, 0, "Esc", {}, true, false, 4, 9600, kDemo, 0},
        {"a port that fails, Yes: the screen stays", 7, 0, 0, "OK", {dlg::Result::Yes}, true, false, 4, 9600, kOffLine, 0},
        {"a port that fails, No: taken", 7, 0, 1, "OK", {dlg::Result::No}, false, false, 7, 19200, kOffLine, 0},
        {"Cancel keeps the port", 5, 0, 0, "Cancel", {}, false, true, 4, 9600, kOnLine, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A case may leave the port open on another number or rate, so each one starts again from
        // a fresh COM4.
        if (g.Comm1.portOpen()) g.Comm1.setPortOpen(false);
        openPort(4, 9600);
        g.gCommMode = kOnLine;
        g.gComSetCancelled = 0;
        frmComSet s(ctx);
        s.load();
        s.show();
        s.ComPortCombo1->setListIndex(c.port - 1);
        s.optCom(c.mode).setValue(true);
        s.optBaud(c.baud).setValue(true);
        // The answers are queued after the choices are made, so a box raised by choosing a rate
        // cannot use up the answer meant for the button.
        for (auto a : c.answers) script->answer(a);
        const std::string b = c.button;
        if (b == "Apply") s.cmdApply->click();
        else if (b == "OK") s.cmdComOK->click();
        else if (b == "Cancel") s.cmdCancel->click();
        else QTest::keyClick(&s, Qt::Key_Escape);
        EXPECT_EQ(s.isLoaded(), c.stays);
        EXPECT_EQ(g.Comm1.portOpen(), c.portOpen);
        // The port's number is compared only while it is open; for a closed port the globals below
        // carry the expectation.
        if (c.portOpen) EXPECT_EQ(g.Comm1.commPort(), c.comPort);
        EXPECT_EQ(g.gComPort, c.comPort);
        EXPECT_EQ(g.gBaudRate, c.baudRate);
        EXPECT_EQ(g.gCommMode, c.commMode);
        EXPECT_EQ(g.gComSetCancelled, c.cancelled);
        if (s.isLoaded()) s.unload();
    }
}

// The serial drive scan and the settings screen together, as the user meets them.
class ScanWithSettingsTest : public ComSetTest {
protected:
    kit::ComboBox mainList;
    // Registers the real settings screen, so a scan that asks for it gets the form itself and both
    // work on the same port and globals. Filling the device list is left empty because these tests
    // check the connection and not the list. With one controller a failed scan closes its screen,
    // so a modal run cannot wait for a user.
    void SetUp() override {
        ComSetTest::SetUp();
        ctx.shell.mainDeviceList = [this] { return &mainList; };
        ctx.shell.fillDeviceCombo = [](const std::vector<DeviceComboItem>&) {};
        ctx.shell.selectHelpFile = [] {};
        registry.add<frmComSet>(ids::frmComSet, ctx);
        g.gNumControllers = 1;
    }
};

TEST_F(ScanWithSettingsTest, YesToThePortQuestionOpensTheSettingsWhichConnectTheScan) {
    sim::SerialDriveSetup d;
    d.drive.address = 3;
    drive(5, d);
    g.gComPort = 4; // leads nowhere
    // The answer and the modal action are both set up before showModal(), which does not return
    // until the scan screen has closed.
    script->answer(dlg::Result::Yes);
    testkit::onModal<frmComSet>([](frmComSet* s) {
        // The failed open left the program off-line: the user goes on-line on COM5.
        EXPECT_TRUE(s->optCom(4).value());
        // The list counts from 0, so index 4 is COM5, where the drive at address 3 answers.
        s->ComPortCombo1->setListIndex(4);
        s->optCom(0).setValue(true);
        s->cmdComOK->click();
    });
    frmScanDrv scan(ctx);
    scan.showModal();
    ASSERT_EQ(boxes().size(), 1u);
    EXPECT_EQ(boxes()[0].title, "Communications Error");
    EXPECT_FALSE(scan.isLoaded());
    EXPECT_EQ(g.gComPort, 5);
    EXPECT_TRUE(g.Comm1.portOpen());
    EXPECT_EQ(g.gCommMode, kOnLine);
    EXPECT_EQ(g.gSerialAddress, 3);
    // The flag is -1 once a scan has connected a drive and 0 when it has not.
    EXPECT_EQ(g.gComActive, -1);
}

// Takes some seconds: each failed scan probes 31 addresses at both rates, every probe's
// window passing on the virtual clock after a short quiet spell.
TEST_F(ScanWithSettingsTest, ComSetupFromTheFailureTextThenOffLineOrAnotherPort) {
    sim::SerialDriveSetup silent;
    silent.baud = 38400; // hears neither 9600 nor 19200
    drive(4, silent);
    sim::SerialDriveSetup d;
    d.drive.address = 7;
    drive(5, d);
    g.gNumControllers = 0; // the failed scan stays open for the user's choice
    struct Case {
        const char* name;
        int mode;
        int port;
        bool found;
    };
    // Both cases first fail on COM4. Off-line then closes the scan with the port shut, while COM5
    // makes the scan run again by itself and find the drive at address 7.
    for (Case c : {Case{"off-line closes the scan", 4, 4, false}, Case{"another port scans again", 0, 5, true}}) {
        SCOPED_TRACE(c.name);
        if (g.Comm1.portOpen()) g.Comm1.setPortOpen(false);
        openPort(4, 9600);
        g.gCommMode = kOnLine;
        g.gComActive = 0;
        frmScanDrv scan(ctx);
        // showModal() blocks, so a timer has to play the user. It acts once the screen is loaded,
        // no scan is running and the failure text is there; before that the button press would
        // come in the middle of a scan.
        QTimer watch;
        watch.setInterval(5);
        bool pressed = false;
        QObject::connect(&watch, &QTimer::timeout, [&] {
            if (pressed || !scan.isLoaded() || scan.scanning() || scan.noScanText().empty()) return;
            // Set before the click, because the settings screen runs modally inside it and this
            // timer can fire again meanwhile.
            pressed = true;
            testkit::onModal<frmComSet>([&](frmComSet* s) {
                s->ComPortCombo1->setListIndex(c.port - 1);
                s->optCom(c.mode).setValue(true);
                s->cmdComOK->click();
            });
            scan.pbtComSet->click();
        });
        watch.start();
        scan.showModal();
        EXPECT_TRUE(pressed);
        EXPECT_FALSE(scan.isLoaded());
        if (c.found) {
            EXPECT_EQ(g.gCommMode, kOnLine);
            EXPECT_EQ(g.gComPort, 5);
            EXPECT_EQ(g.gSerialAddress, 7);
            EXPECT_EQ(g.gComActive, -1);
        } else {
            EXPECT_EQ(g.gCommMode, kOffLine);
            EXPECT_FALSE(g.Comm1.portOpen());
        }
    }
}

} // namespace
} // namespace tunedeck::configurator::test
