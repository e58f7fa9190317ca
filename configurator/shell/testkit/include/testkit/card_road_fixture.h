// A screen test on the card road: the real device API library over one simulated controller
// card in the test's own process, the controller answering the controllers' command set with
// its axis A1 a SERCOS drive or the axis of a VLSC controller-drive. What the controller
// received is the transcript the tests compare.
//
// Include it before any Qt header: the shared section's names include Qt's "slots" keyword.
#pragma once

#include "testkit/card_road.h"

#include "comm/globals.h"
#include "comm/td3_routines.h"
#include "comm/vqapi.h"
#include "platform/clock.h"
#include "sim/controller_commands.h"
#include "testkit/testkit.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tunedeck::testkit {

// Drive values set before the screen talks to the drive: name and value.
using DrivePresets = std::vector<std::pair<std::string, std::string>>;

// The controller on the card and how its axis A1 is left for the screen.
struct RoadAxis {
    bool vlsc = false;    // the axis of a VLSC controller-drive, else a SERCOS drive
    int axes = 1;         // the controller's axes, "A1" .. (one in VLSC mode)
    bool named = true;    // gCurrentAxisName "A1", as the Device Explorer leaves it
    DrivePresets presets; // A1's drive values before it is identified
    std::string version;  // the controller's answer to "?VER" when not the simulator's own
};

class CardRoadFixture : public ScreenFixture {
protected:
    // virtualTime: the program's waits run on `vclock` (time jumps when everything waits,
    // after `grace` of real time), else on the system clock.
    explicit CardRoadFixture(bool virtualTime = true, std::chrono::milliseconds grace = std::chrono::milliseconds(400))
        : vclock(true, grace) {
        if (virtualTime) scopedClock.emplace(vclock);
    }

    void SetUp() override {
        ScreenFixture::SetUp();
        ASSERT_EQ(openRoad(), 0u);
    }
    // A screen the test keeps must be gone before this runs: it closes the road under it.
    void TearDown() override {
        road.close();
        ScreenFixture::TearDown();
    }
    // Opens the road again (after road.close()); returns VQInitialize's result.
    unsigned openRoad() { return road.open(home->path(), program_invocation_short_name); }

    // The card's controller answers from now on with a command set made from `setup`,
    // recording into this fixture's transcript.
    void startController(sim::ControllerSetup setup) {
        setup.transcript = transcript;
        controller = std::make_shared<sim::ControllerCommands>(setup);
        road.answerWith(controller);
    }
    // The card's controller answers with a command set made as `road` says; its axis A1 is
    // created behind controller MC on card 1 (handles in `mc` and `axis`), made the current
    // device, on-line, and identified as an opener leaves it (the controller type checked).
    // The transcript starts empty after.
    void startAxis(const RoadAxis& a1) {
        sim::ControllerSetup setup;
        setup.vlsc = a1.vlsc;
        setup.axes = a1.axes;
        if (!a1.version.empty()) setup.version = a1.version;
        startController(setup);
        for (const auto& [name, value] : a1.presets) ASSERT_EQ(drive().preset(name, value), "") << name;
        mc = VQCreateController(VQ_PRODUCT_CONTROLLER, "MC", VQ_COMM_CARD, 1, "");
        ASSERT_NE(mc, 0u);
        axis = VQCreateSercosAxis(VQ_PRODUCT_SERCOS_DRIVE, "A1", mc);
        ASSERT_NE(axis, 0u);
        g.gCurrentDevice = axis;
        if (a1.named) g.gCurrentAxisName = "A1";
        g.gCommMode = configurator::kOnLine;
        configurator::TD3Routines::IdentifyDrive();
        ASSERT_EQ(g.gControllerType, a1.vlsc ? configurator::kVlscAxis : configurator::kSercosDrive);
        transcript->clear();
    }
    // The drive most screens are written for: amplifier 2, family 3, firmware 3.50.
    void knownDrive() {
        g.gAmplifierType = 2;
        g.gFirmwareVersion = 350;
        g.gDriveFamily = 3;
    }

    sim::DriveModel& drive() { return *controller->drive("A1"); }
    std::vector<std::string> lines() const { return transcript->lines(); }
    // Whether a line exactly `line` was sent.
    bool sent(const std::string& line) const { return transcript->contains(line); }
    // Whether a line holding `part` was sent.
    bool sentPart(const std::string& part) const {
        for (const auto& l : transcript->lines())
            if (l.find(part) != std::string::npos) return true;
        return false;
    }
    // Every line sent, each ended by "\n" (for a readable failure).
    std::string all() const {
        std::string out;
        for (const auto& l : transcript->lines()) out += l + "\n";
        return out;
    }

    clock::VirtualClock vclock{true, std::chrono::milliseconds(400)};
    std::optional<clock::ScopedClock> scopedClock;
    configurator::VqApi api = realVqApi();
    configurator::ScopedVqApi scopedApi{api};
    CardRoad road;
    std::shared_ptr<sim::Transcript> transcript = std::make_shared<sim::Transcript>();
    std::shared_ptr<sim::ControllerCommands> controller;
    VQHANDLE mc = 0, axis = 0; // the controller and axis startAxis made
};

} // namespace tunedeck::testkit
