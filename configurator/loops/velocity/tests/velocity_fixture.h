// The velocity screen's test fixture: a simulated serial drive on a pseudo-terminal (what
// goes over the line is compared), on the virtual clock where a silent drive's time-outs
// must pass at once; off-line and demo mode where nothing may reach the line. With
// TUNEDECK_GRAB_DIR set each layout can be saved as a picture.
#pragma once

#include "loops/frmVelocity.h"

#include "testkit/serial_line.h"
#include "kit/uiform.h"

#include "comm/globals.h"
#include "comm/td3_routines.h"
#include "platform/clock.h"
#include "platform/dialogs.h"
#include "sim/serial.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace tunedeck::configurator::test {

namespace dlg = tunedeck::dialogs;

class VelocityTest : public testkit::SerialLineFixture {
protected:
    // A test that waits out a silent drive's time-outs sets this before onLine(): the drive
    // and the program then run on the virtual clock. The grace is long, so that a busy
    // machine's slow line never looks idle.
    bool virtualTime = false;
    // A slow line, set before onLine(): paced at this rate (0: not paced), each answer this
    // long after its command.
    int paceBaud = 0;
    std::chrono::milliseconds turnaround{0};
    // The simulated drive's firmware text (gFirmwareVersion follows it).
    std::string firmware = "3.5.0";
    std::unique_ptr<testkit::SimulatorClock> vclock;
    std::unique_ptr<clock::ScopedClock> scopedClock;
    struct Velocity : frmVelocity {
        using frmVelocity::frmVelocity;
        using frmVelocity::Form_Activate;
    };
    std::unique_ptr<Velocity> s;

    void TearDown() override {
        s.reset();
        // The line and its clock go before the fixture's own tear-down.
        g.Comm1.setPortOpen(false);
        if (line) line->stop();
        line.reset();
        scopedClock.reset();
        vclock.reset();
        SerialLineFixture::TearDown();
    }

    // A serial drive of `family` on COM1, on-line, with chosen starting values.
    void onLine(int family, std::vector<std::pair<std::string, std::string>> presets = {}) {
        sim::SerialDriveSim::Options o;
        if (virtualTime) {
            vclock = std::make_unique<testkit::SimulatorClock>(std::chrono::milliseconds(1000));
            scopedClock = std::make_unique<clock::ScopedClock>(*vclock);
            o.clock = vclock.get();
        }
        o.drives[0].drive.family = family;
        o.drives[0].drive.firmware = firmware;
        o.paceLine = paceBaud > 0;
        o.paceBaud = paceBaud;
        o.turnaround = turnaround;
        onSerialLine(o, presets);
        g.gDriveFamily = int16_t(family);
        g.gAmplifierType = 2;
        g.gFirmwareVersion = int16_t(line->drive(0).firmwareNumber());
    }

    // Opens the screen with an opener's preset as the program does (load, preset, show,
    // first activation), runs `whileOpen`, then closes it. The screen is shown without a
    // modal loop of its own so the test's steps run plainly in order.
    void open(int16_t page, const std::function<void()>& whileOpen) {
        s = std::make_unique<Velocity>(ctx);
        testkit::showAsOpened(*s, page);
        whileOpen();
        if (s->isLoaded()) s->pbtExit->click();
        EXPECT_FALSE(s->isLoaded());
    }
    void grab(const char* name) { testkit::grab(*s, name); }
    static bool has(const std::vector<std::string>& l, const std::string& x) {
        return std::find(l.begin(), l.end(), x) != l.end();
    }
};

} // namespace tunedeck::configurator::test
