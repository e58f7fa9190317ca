// A screen test on the serial road: one simulated serial drive on a pseudo-terminal behind
// COM1, the port open on-line as the program leaves it after detection. The drive's list of
// command lines is the transcript the tests compare. Tests that link the simulator use it.
#pragma once

#include "comm/globals.h"
#include "comm/td3_routines.h"
#include "sim/serial.h"
#include "testkit/testkit.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace tunedeck::testkit {

class SerialLineFixture : public ScreenFixture {
protected:
    using Presets = std::vector<std::pair<std::string, std::string>>;

    // A screen the test keeps must be gone before this runs: it closes the port under it.
    void TearDown() override {
        g.Comm1.setPortOpen(false);
        if (line) line->stop();
        unsetenv("TUNEDECK_COM1");
        ScreenFixture::TearDown();
    }

    // Puts a fresh drive made from `o` on COM1 (the one before, if any, goes), with `presets`
    // set and then `prepare` run on the line before it starts answering, and opens the port
    // on-line as a serial drive. What kind of drive the program believes it is (family,
    // amplifier, firmware) is the test's to set, e.g. with knownSerialDrive().
    void onSerialLine(sim::SerialDriveSim::Options o = {}, const Presets& presets = {},
                      const std::function<void(sim::SerialDriveSim&)>& prepare = {}) {
        if (line) {
            g.Comm1.setPortOpen(false);
            line->stop();
        }
        line = std::make_unique<sim::SerialDriveSim>(o);
        for (const auto& [n, v] : presets) ASSERT_EQ(line->drive(0).preset(n, v), "") << n;
        if (prepare) prepare(*line);
        line->start();
        setenv("TUNEDECK_COM1", line->slavePath().c_str(), 1);
        g.gCommMode = configurator::kOnLine;
        g.gControllerType = configurator::kSerialDrive;
        ASSERT_EQ(configurator::TD3Routines::OpenComPort(int16_t{1}, 9600), 0);
    }
    // A line with one drive of `firmware` ("3.5.0") and `family`.
    static sim::SerialDriveSim::Options serialDrive(const std::string& firmware, int family = 3) {
        sim::SerialDriveSim::Options o;
        o.drives[0].drive.family = family;
        o.drives[0].drive.firmware = firmware;
        return o;
    }
    // The program believes the line's drive is of `family` and `amplifier` type, with the
    // drive's own firmware number.
    void knownSerialDrive(int16_t family = 3, int16_t amplifier = 2) {
        g.gDriveFamily = family;
        g.gAmplifierType = amplifier;
        g.gFirmwareVersion = float(line->drive(0).firmwareNumber());
    }
    // Every line the drive received (everything sent has arrived first).
    std::vector<std::string> lines() {
        if (line) line->settle();
        return line ? line->log()->lines() : std::vector<std::string>{};
    }
    void clearLine() {
        if (line) line->log()->clear();
    }

    std::unique_ptr<sim::SerialDriveSim> line;
};

} // namespace tunedeck::testkit
