// What the status screens' tests share: the in-process controller as the device API on a
// virtual clock, a simulated serial drive on a pseudo-terminal reached as COM4, and the
// current device set as the screens' openers leave it (a serial drive or a controller axis).
#pragma once

#include "testkit/testkit.h"

#include "comm/globals.h"
#include "comm/td3_routines.h"
#include "comm/vqapi.h"
#include "controller_sim.h"
#include "platform/clock.h"
#include "pty_pair.h"
#include "sim/serial.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace tunedeck::configurator::status::test {

using Lines = std::vector<std::string>;
using configurator::test::ControllerSim;

class StatusFixture : public testkit::ScreenFixture {
protected:
    static constexpr int kCom = 4;

    clock::VirtualClock vclock{true, std::chrono::milliseconds(400)};
    clock::ScopedClock scopedClock{vclock};
    ControllerSim controller;
    ScopedVqApi scopedApi{controller.api()};
    std::unique_ptr<sim::SerialDriveSim> drive;
    std::unique_ptr<serial::test::ScopedComPath> com;

    void TearDown() override {
        g.Comm1.setPortOpen(false);
        if (drive) drive->stop();
        ScreenFixture::TearDown();
    }

    // A serial drive on COM4 on the test's clock, on-line, with the identification given;
    // the port is opened as the main window opens it.
    void startSerialDrive(sim::SerialDriveSim::Options o, int16_t amplifierType, int16_t family, float firmware) {
        o.clock = &vclock;
        o.modelTime = false;
        drive = std::make_unique<sim::SerialDriveSim>(o);
        drive->start();
        com = std::make_unique<serial::test::ScopedComPath>(kCom, drive->slavePath());
        g.gCurrentDevice = ControllerSim::kSerialAxis;
        g.gControllerType = kSerialDrive;
        g.gCommMode = kOnLine;
        g.gAmplifierType = amplifierType;
        g.gDriveFamily = family;
        g.gFirmwareVersion = firmware;
        ASSERT_EQ(TD3Routines::OpenComPort(int16_t{kCom}, 9600), 0);
    }

    // The controller's axis A1 as the current device, on-line; `kind` is the controller type.
    void onControllerAxis(int16_t kind) {
        g.gCurrentDevice = ControllerSim::kAxis;
        g.gCurrentAxisName = "A1";
        g.gControllerType = kind;
        g.gCommMode = kOnLine;
    }
};

} // namespace tunedeck::configurator::status::test
