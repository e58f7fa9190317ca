// The scope screen with its tuning panel, offscreen against the simulated serial drive on a
// pseudo-terminal (the fixture of the serial-road tests).
#pragma once

#include "scope/frmPCScope2.h"

#include <QTimer>

#include <cstdlib>
#include <memory>

#include "comm/comm_library.h"
#include "comm/td3_routines.h"
#include "comm/vqapi.h"
#include "controller_sim.h"
#include "kit/colors.h"
#include "kit/tabcontrol.h"
#include "platform/clock.h"
#include "pty_pair.h"
#include "sim/serial.h"
#include "testkit/testkit.h"

namespace tunedeck::configurator::test {
using namespace std::chrono_literals;
using Lines = std::vector<std::string>;
// SetUp maps this port number to the simulator's pseudo-terminal and then opens the same number,
// so both uses must agree.
constexpr int kCom = 4;

// Member order matters: C++ destroys members from the bottom up, so the screen goes before the
// port path, the drive and the API, and the clock outlives everything that was given its address.
class SetupMotionTest : public testkit::ScreenFixture {
protected:
    testkit::SimulatorClock vclock{400ms};
    clock::ScopedClock scopedClock{vclock};
    ControllerSim api;
    std::unique_ptr<ScopedVqApi> scopedApi;
    std::unique_ptr<sim::SerialDriveSim> drive;
    std::unique_ptr<serial::test::ScopedComPath> com;
    std::unique_ptr<frmPCScope2> screen;
    // Borrowed from the screen, which owns it. A test that builds another screen must take this
    // pointer again.
    tuning::TuningPanel* panel = nullptr;

    void SetUp() override {
        ScreenFixture::SetUp();
        scopedApi = std::make_unique<ScopedVqApi>(api.api());
        api.clock = &vclock;
        sim::SerialDriveSim::Options o;
        o.clock = &vclock;
        o.modelTime = false;
        drive = std::make_unique<sim::SerialDriveSim>(o);
        drive->start();
        com = std::make_unique<serial::test::ScopedComPath>(kCom, drive->slavePath());
        g.gCurrentDevice = ControllerSim::kSerialAxis;
        g.gControllerType = kSerialDrive;
        g.gCommMode = kOnLine;
        g.gFirmwareVersion = 350;
        g.gAmplifierType = 2;
        g.gOpmode = 1;
        g.gScopeSamples = 6;
        g.gScopeChanA = 5;
        g.gScopeChanB = 4;
        g.gScopeTrigger = 8;
        // The program's start values of the test motions.
        g.gTestCmdType = 2;
        g.gTestTorque = 50;
        g.gTorqueDirPlus = 1;
        g.gJogSpeed = 100;
        g.gJogTime = 0;
        g.gJogDirPlus = 1;
        g.gStepV1 = 200;
        g.gStepV2 = -200;
        g.gStepT1 = 100;
        g.gStepT2 = 100;
        g.gMoveVelocity = 100;
        g.gMoveCounts = 4096;
        g.gMoveType = 0;
        // A failed ASSERT leaves SetUp at once with screen and panel still null, which is why
        // TearDown tests the pointer.
        ASSERT_EQ(TD3Routines::OpenComPort(int16_t{kCom}, 9600), 0);
        screen = std::make_unique<frmPCScope2>(ctx);
        panel = screen->panel.get();
    }
    void TearDown() override {
        // Unloading comes while the port is open and the drive still answers. A test may have
        // unloaded the screen itself, hence the second check.
        if (screen && screen->isLoaded()) screen->unload();
        screen.reset();
        g.Comm1.setPortOpen(false);
        drive->stop();
        ScreenFixture::TearDown();
    }
    sim::DriveModel& model() { return drive->drive(0); }
    Lines commands() { return drive->commands(0); }
    void clearCommands() { drive->clearTranscript(); }
    void preset(const std::string& name, const std::string& value) {
        ASSERT_EQ(model().preset(name, value), "") << name;
    }
    // Loads the screen and forgets what the load sent.
    void open() {
        // Tests start from here with an enabled drive and an empty transcript, so their expected
        // lists leave out the reads made by the load and the EN below.
        screen->load();
        int16_t err = 0;
        CommLibrary::SendCommand("EN", err, 0);
        clearCommands();
    }
    void enter(QLineEdit* box, const QString& text) {
        box->setText(text);
        // Key code 13 is Enter, handed straight to the panel's handler without a real key event.
        int key = 13;
        panel->sliderKeyPress(box, key);
    }
    void grab(const char* name) {
        // Without TUNEDECK_GRAB_DIR in the environment this does nothing, and the screen is not
        // even shown.
        if (const char* dir = std::getenv("TUNEDECK_GRAB_DIR")) {
            screen->show();
            screen->grab().save(QString::fromLocal8Bit(dir) + "/" + name + ".png");
        }
    }
};

} // namespace tunedeck::configurator::test
