// What the drive set-up screens' tests share: virtual time, the simulated controller as the
// device API, and a simulated serial drive on COM1 whose line transcript is compared.
#pragma once

#include "testkit/testkit.h"

#include "comm/comm_library.h"
#include "comm/globals.h"
#include "comm/td3_routines.h"
#include "comm/vqapi.h"
#include "controller_sim.h"
#include "platform/clock.h"
#include "platform/dialogs.h"
#include "sim/serial.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace tunedeck::configurator::test {

using Lines = std::vector<std::string>;

class DriveScreenTest : public testkit::ScreenFixture {
protected:
    testkit::SimulatorClock vclock{std::chrono::milliseconds(400)};
    clock::ScopedClock scopedClock{vclock};
    ControllerSim controller;
    ScopedVqApi scopedApi{controller.api()};
    std::unique_ptr<sim::SerialDriveSim> line;

    void SetUp() override {
        ScreenFixture::SetUp();
        controller.clock = &vclock;
        script->onScriptError([](const std::string& e) { ADD_FAILURE() << e; });
    }
    void TearDown() override {
        stopDrive();
        ScreenFixture::TearDown();
    }
    void stopDrive() {
        g.Comm1.setPortOpen(false);
        if (line) line->stop();
        line.reset();
        unsetenv("TUNEDECK_COM1");
    }
    // A serial drive on COM1, on-line, with chosen starting values.
    void serialDrive(int family, const std::string& firmware, float version,
                     std::vector<std::pair<std::string, std::string>> presets = {}) {
        stopDrive();
        sim::SerialDriveSim::Options o;
        o.drives[0].drive.family = family;
        o.drives[0].drive.firmware = firmware;
        o.drives[0].drive.serialNumber = "12-777-01";
        o.clock = &vclock;
        o.modelTime = false;
        line = std::make_unique<sim::SerialDriveSim>(o);
        for (auto& [n, v] : presets) ASSERT_EQ(line->drive(0).preset(n, v), "") << n;
        line->start();
        setenv("TUNEDECK_COM1", line->slavePath().c_str(), 1);
        g.gCommMode = kOnLine;
        g.gControllerType = kSerialDrive;
        g.gCurrentDevice = ControllerSim::kSerialAxis;
        g.gDriveFamily = int16_t(family);
        g.gAmplifierType = 2;
        g.gFirmwareVersion = version;
        ASSERT_EQ(TD3Routines::OpenComPort(int16_t{1}, 9600), 0);
    }
    // A SERCOS drive (1) or VLSC axis (2) behind the simulated controller, on-line.
    void controllerAxis(int16_t kind, float version) {
        g.gCommMode = kOnLine;
        g.gControllerType = kind;
        g.gCurrentDevice = ControllerSim::kAxis;
        g.gCurrentAxisName = "A1";
        g.gDriveFamily = 3;
        g.gFirmwareVersion = version;
    }
    // What reached the serial drive, blank lines (the flushes' CR) left out.
    Lines sent() {
        if (line) line->settle();  // everything sent is in the transcript
        Lines out;
        if (!line) return out;
        for (const auto& l : line->log()->lines())
            if (!l.empty()) out.push_back(l);
        return out;
    }
    void clearSent() {
        if (line) line->log()->clear();
        controller.commands.clear();
        controller.variableWrites.clear();
        controller.variableReads.clear();
    }
    static void grab(QWidget& w, const char* name) {
        if (const char* dir = std::getenv("TUNEDECK_GRAB_DIR"))
            w.grab().save(QString::fromLocal8Bit(dir) + "/" + name + ".png");
    }
};

} // namespace tunedeck::configurator::test
