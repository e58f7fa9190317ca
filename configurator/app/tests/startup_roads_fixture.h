// The program's start-up with the real start-up screens (splash, start screen, wait box,
// detection question) on the fake device API, and the same on a serial line: a simulated
// drive on a pseudo-terminal as COM1, found by a stand-in of the serial drive scan. Screens
// the start-up only opens (scan, Device Explorer) are plugged in as stand-ins that leave
// what those screens leave behind.
#pragma once

#include "app/main_window.h"
#include "app/real_screens.h"
#include "platform/clock.h"
#include "screens/frmStart.h"
#include "shell_fixture.h"
#include "sim/serial.h"

#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace tunedeck::configurator::test {

class StartupRoadsTest : public ShellTest {
protected:
    clock::VirtualClock vclock{true, std::chrono::milliseconds(150)};
    clock::ScopedClock scopedClock{vclock};
    RealScreens screens;
    std::unique_ptr<frmTuneDeck3> w;
    std::vector<int> ended;
    std::vector<QString> opened;  // screens the start-up opened that stand-ins took

    void SetUp() override;
    void TearDown() override;
    // The settings file with `body` in the program's section.
    void ini(const std::string& body);
    // Runs `action` on the start screen once it shows (the load waits for it meanwhile).
    void onStartScreen(std::function<void(frmStart&)> action);
    std::vector<std::string> titles() const;
    size_t count(const std::string& call) const;
    QString status(int i) const { return w->txtStatus[i]->text(); }
};

class SerialRoadTest : public StartupRoadsTest {
protected:
    std::unique_ptr<sim::SerialDriveSim> line;

    // The family-3 drive at address 3 on COM1; `paceBaud` paces the line as a real one at
    // that rate (0: at once), and the drive, which echoes each CR at once as a real one does,
    // sends each line's answer and prompt `turnaround` after its CR.
    void startLine(int paceBaud = 0, std::chrono::milliseconds turnaround = {});
    // The start-up as a new user runs it (no detection, Start on the start screen) up to the
    // main window, whose amplifier label then holds the drive's own bus voltage.
    void startToMainWindow();

    void SetUp() override;
    void TearDown() override;
};

} // namespace tunedeck::configurator::test
