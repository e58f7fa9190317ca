// The main window with its commands, every tool screen answered by the registry's fallback
// (which records the screen, its page preset and the mouse pointer at that moment), the fake
// device API with an axis "A1" behind controller "MC1", and on request a simulated serial
// drive at address 5 on COM1.
#pragma once

#include "app/main_window.h"
#include "app/real_screens.h"
#include "app/tool_screens.h"
#include "kit/guards.h"
#include "kit/pointer.h"
#include "kit/screen.h"
#include "kit/tabcontrol.h"
#include "platform/clock.h"
#include "screens/shell_state.h"
#include "shell_fixture.h"
#include "sim/serial.h"

#include <QApplication>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace tunedeck::configurator::test {

// The start-up's screens, recording what the openers ask of them.
struct OpenerScreens {
    void wire(ShellServices& s) {
        s.selectHelpFile = [] {};
        s.quitHelp = [] {};
        s.fillDeviceList = [this](kit::ComboBox& list) {
            log.push_back("fill device list");
            list.clearList();
            for (const auto& e : entries) list.addEntry(QString::fromStdString(e));
        };
    }
    std::vector<std::string> log;
    std::vector<std::string> entries;
};

class OpenersTest : public ShellTest {
protected:
    static constexpr VQHANDLE kController = 100;
    static constexpr VQHANDLE kAxis = 101;
    static constexpr VQHANDLE kSerialAxis = 7;

    clock::VirtualClock vclock{true, std::chrono::milliseconds(150)};
    clock::ScopedClock scopedClock{vclock};
    OpenerScreens screens;
    std::unique_ptr<frmTuneDeck3> w;
    std::vector<int> ended;
    std::unique_ptr<sim::SerialDriveSim> line;

    // What the fallback saw.
    std::vector<kit::MousePointer> pointers;
    int fallbackOpenings = 0;
    // Runs while a screen is "open".
    std::function<void()> onOpen;

    void SetUp() override {
        ShellTest::SetUp();
        // Waits jump only while the simulators have nothing in hand, never on a real-time pause.
        vclock.setJumpWhenIdle(true);
        resetShellState();
        toolScreens().reset();
        toolScreens().setFallback([this](QWidget*, const QString&, int16_t) {
            ++fallbackOpenings;
            pointers.push_back(kit::mousePointer());
            if (onOpen) onOpen();
        });
        screens.wire(context.shell);
        w = std::make_unique<frmTuneDeck3>(context);
        w->endProgram = [this](int code) { ended.push_back(code); };
    }
    void TearDown() override {
        g.Comm1.setPortOpen(false);
        if (line) line->stop();
        unsetenv("TUNEDECK_COM1");
        toolScreens().reset();
        w.reset();
        kit::gSuppressEvents() = 0;
        kit::setMousePointer(kit::MousePointer::Default);
        globals().gComSetCancelled = 0;
        resetShellState();
        ShellTest::TearDown();
    }

    // A fresh start for one case: the kind and mode, nothing opened or sent yet, and the
    // axis A1 behind MC1 as the current device.
    void prepare(int16_t controllerType, int16_t commMode) {
        g.gControllerType = controllerType;
        g.gCommMode = commMode;
        recorder.clear();
        onOpen = {};
        globals().gComSetCancelled = 0;
        pointers.clear();
        fallbackOpenings = 0;
        w->mProgramChange = 1;
        w->cboDevice->clearList();
        w->mProgramChange = 0;
        fake.devices[kController] = FakeDevice{3, "MC1", {}, 0, 0};
        fake.devices[kAxis] = FakeDevice{2, "A1", {}, 0, kController};
        fake.replies.clear();
        fake.commands.clear();
        g.gCurrentDevice = kAxis;
        g.gCurrentAxisName = "A1";
    }

    // One serial drive at address 5.
    static sim::SerialDriveSim::Options driveAtFive() {
        sim::SerialDriveSim::Options o;
        o.drives.clear();
        sim::SerialDriveSetup s;
        s.drive.address = 5;
        o.drives.push_back(s);
        return o;
    }
    // A serial drive at address 5 on COM1, activated as the current axis, on-line.
    void startLine(bool remoteEnable = true) { startLine(driveAtFive(), remoteEnable); }
    // The same with the simulator's options `o` (its one drive at address 5).
    void startLine(const sim::SerialDriveSim::Options& o, bool remoteEnable = true) {
        line = std::make_unique<sim::SerialDriveSim>(o);
        line->drive(5).setRemoteEnable(remoteEnable);
        line->start();
        setenv("TUNEDECK_COM1", line->slavePath().c_str(), 1);
        g.gCommMode = kOnLine;
        g.gControllerType = kSerialDrive;
        fake.devices[kSerialAxis] = FakeDevice{1, "Axis 5", "COM1", 9600, 0};
        w->cboDevice->addEntry(QStringLiteral("Axis 5 ( COM1 : 9600)"), static_cast<int32_t>(kSerialAxis));
        w->cboDevice->setListIndex(0);
        ASSERT_TRUE(g.Comm1.portOpen());
        ASSERT_EQ(g.gSerialAddress, 5);
        recorder.clear();
        line->clearTranscript();
    }

    // Runs the main window's `command` and, once the screen it opens is up and idle, `act` on
    // it; the screen is closed afterwards, whatever `act` found. False when no screen came.
    bool withScreenFrom(const char* command, const std::function<void(kit::Screen&)>& act) {
        return testkit::withScreenUp([&] { EXPECT_TRUE(w->runCommand(QString::fromLatin1(command))); }, act);
    }

    // Shows the page of `screen` that holds `control`, by a click on its tab.
    static void showPageOf(QWidget& screen, const QWidget& control) {
        for (auto* tabs : screen.findChildren<kit::TabControl*>())
            for (int i = 0; i < tabs->pageCount(); ++i)
                if (tabs->page(i) && tabs->page(i)->isAncestorOf(&control) && tabs->activePage() != i)
                    QTest::mouseClick(tabs->tabButton(i), Qt::LeftButton);
    }

    static int count(const std::vector<std::string>& v, const std::string& s) {
        return static_cast<int>(std::count(v.begin(), v.end(), s));
    }
};

// The same with the program's real tool screens behind the openers, boxes answered with their
// default, and on request a drive whose line is paced as a real one.
class RealScreensOpenersTest : public OpenersTest {
protected:
    void SetUp() override {
        OpenersTest::SetUp();
        PlugToolScreens(*w, context);
        boxes->onScriptError([](const std::string&) {});
    }

    // One drive at address 5 (of `family`), the line paced at 9600 baud, each answer
    // `turnaround` after its CR, in real time.
    static sim::SerialDriveSim::Options pacedDriveAtFive(int family, std::chrono::milliseconds turnaround) {
        auto o = driveAtFive();
        o.drives[0].drive.family = family;
        o.paceLine = true;
        o.paceBaud = 9600;
        o.turnaround = turnaround;
        return o;
    }
};

} // namespace tunedeck::configurator::test
