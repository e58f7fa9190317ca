// Common set-up of the communication layer's tests: virtual time, scripted boxes, the
// in-process controller as the device API, and fresh program globals.
#pragma once

#include "comm/comm_library.h"
#include "comm/globals.h"
#include "comm/td3_routines.h"
#include "comm/vqapi.h"
#include "controller_sim.h"
#include "platform/clock.h"
#include "platform/dialogs.h"
#include "serial_peer.h"
#include "sim/serial.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>

namespace tunedeck::configurator::test {

using namespace std::chrono_literals;
namespace dlg = tunedeck::dialogs;

class CommTest : public ::testing::Test {
protected:
    // Without a simulator on the clock, a wait that sees nothing for 400 ms of real time
    // jumps to its deadline. The serial drives join the clock (SerialTest, SimDriveTest):
    // their waits jump only while the drive is idle.
    clock::VirtualClock vclock{true, std::chrono::milliseconds(400)};
    clock::ScopedClock scopedClock{vclock};
    std::shared_ptr<dlg::ScriptedProvider> boxes = std::make_shared<dlg::ScriptedProvider>();
    dlg::ScopedProvider scopedBoxes{boxes};
    ControllerSim sim;
    ScopedVqApi scopedApi{sim.api()};
    Globals& g = globals();

    void SetUp() override {
        resetGlobals();
        sim.clock = &vclock;
        boxes->onScriptError([](const std::string& e) { ADD_FAILURE() << e; });
    }
    void TearDown() override { resetGlobals(); }

    std::vector<dlg::MessageBoxRequest> shown() const { return boxes->requestsOf<dlg::MessageBoxRequest>(); }
    double elapsedSeconds() { return std::chrono::duration<double>(vclock.elapsed()).count(); }

    // A SERCOS axis behind the controller (1) or a VLSC axis (2), on-line.
    void onSercosAxis(int16_t type = kSercosDrive) {
        g.gCurrentDevice = ControllerSim::kAxis;
        g.gControllerType = type;
        g.gCommMode = kOnLine;
    }
};

// A serial drive on COM4, port open at 9600 baud. The drive joins the clock: waits jump
// only while it has nothing in hand, never on the real-time grace.
class SerialTest : public CommTest {
protected:
    SerialPeer peer{&vclock};

    void SetUp() override {
        CommTest::SetUp();
        vclock.setJumpWhenIdle(true);
        g.gCurrentDevice = ControllerSim::kSerialAxis;
        g.gControllerType = kSerialDrive;
        ASSERT_EQ(TD3Routines::OpenComPort(int16_t{kCom}, 9600), 0);
    }
    // Everything the drive has received, once it has taken all the code wrote.
    std::string line() {
        peer.settle();
        return peer.received();
    }
    // A drive that keeps variables: NAME=value stores, NAME reads, unknown names are refused.
    static SerialPeer::Behaviour variableDrive(std::map<std::string, std::string>& vars) {
        SerialPeer::Behaviour b;
        b.answer = [&vars](const std::string& l) -> std::string {
            auto eq = l.find('=');
            if (eq != std::string::npos) {
                vars[l.substr(0, eq)] = l.substr(eq + 1);
                return "";
            }
            auto it = vars.find(l);
            if (it == vars.end()) return "\aE12 Unknown command\r\n";
            return it->second + "\r\n";
        };
        return b;
    }
};

// The simulated serial drive on COM4; start() it with the drive's configuration.
class SimDriveTest : public CommTest {
protected:
    std::unique_ptr<sim::SerialDriveSim> drive;
    std::unique_ptr<serial::test::ScopedComPath> com;

    // The line paced as a real one at this rate (0: at once), set before start().
    int paceBaud = 0;

    // `turnaround`: the drive answers each line that long after its CR.
    void start(sim::DriveConfig cfg = {}, std::string prompt = {}, clock::Duration turnaround = {}) {
        g.Comm1.setPortOpen(false);
        com.reset();
        drive.reset();
        sim::SerialDriveSim::Options o;
        o.drives = {sim::SerialDriveSetup{cfg, prompt, 0}};
        o.turnaround = turnaround;
        o.paceLine = paceBaud > 0;
        o.paceBaud = paceBaud;
        o.clock = &vclock;
        o.modelTime = false;
        // Waits jump only while the simulated drive has nothing in hand, never on the
        // real-time grace.
        vclock.setJumpWhenIdle(true);
        drive = std::make_unique<sim::SerialDriveSim>(o);
        drive->start();
        com = std::make_unique<serial::test::ScopedComPath>(kCom, drive->slavePath());
        g.gCurrentDevice = ControllerSim::kSerialAxis;
        g.gControllerType = kSerialDrive;
        ASSERT_EQ(TD3Routines::OpenComPort(int16_t{kCom}, 9600), 0);
    }
    void TearDown() override {
        CommTest::TearDown();
        if (drive) drive->stop();
    }
    sim::DriveModel& model() { return drive->drive(drive->addresses().at(0)); }
    // Reads of STAT, DICONT and VBUS get the drive's own values, without an error.
    void readsGiveTheDrivesValues() {
        for (const char* name : {"STAT", "DICONT", "VBUS"}) {
            int16_t err = 0;
            std::string value;
            CommLibrary::GetValue(name, value, err, 0);
            EXPECT_EQ(err, 0) << name;
            EXPECT_EQ(value, model().execute(name)) << name;
        }
    }
    std::vector<std::string> commands() { return drive->commands(drive->addresses().at(0)); }
};

} // namespace tunedeck::configurator::test
