// The program on a simulated serial drive whose line is paced as a real one: the main window
// (not shown, its poll not started) with every tool screen plugged, the port open on-line, as
// after start-up and detection. The benchmarks of the line's time build on it.
#pragma once

#include "app/main_window.h"
#include "app/real_screens.h"
#include "app/shell_screens.h"
#include "app/tool_screens.h"
#include "comm/globals.h"
#include "comm/td3_routines.h"
#include "context/waits.h"
#include "platform/dialogs.h"
#include "sim/serial.h"

#include <cstdlib>
#include <memory>

namespace tunedeck::bench {

using namespace tunedeck::configurator;

struct PacedSerialRoad {
    std::unique_ptr<sim::SerialDriveSim> line;
    std::shared_ptr<dialogs::ScriptedProvider> boxes = std::make_shared<dialogs::ScriptedProvider>();
    std::unique_ptr<ScreenContext> context;
    std::unique_ptr<frmTuneDeck3> window;
    bool ok = false;

    explicit PacedSerialRoad(int baud) {
        resetGlobals();
        sim::SerialDriveSim::Options o;
        o.paceLine = true;
        o.paceBaud = baud;
        o.drives[0].drive.family = 3;
        o.drives[0].drive.firmware = "3.5.0";
        line = std::make_unique<sim::SerialDriveSim>(o);
        line->drive(0).preset("OPMODE", "8");
        line->start();
        ::setenv("TUNEDECK_COM1", line->slavePath().c_str(), 1);
        dialogs::setProvider(boxes);
        auto& g = globals();
        g.gCommMode = kOnLine;
        g.gControllerType = kSerialDrive;
        if (TD3Routines::OpenComPort(int16_t{1}, baud) != 0) return;
        TD3Routines::IdentifyDrive();
        g.gCommMode = kOnLine;
        g.gControllerType = kSerialDrive;
        installIdleHook();
        context = std::make_unique<ScreenContext>(toolScreens());
        WireStartupPlaceholders(context->shell);
        window = std::make_unique<frmTuneDeck3>(*context);
        window->endProgram = [](int) {};
        PlugToolScreens(*window, *context);
        ok = true;
    }
    ~PacedSerialRoad() {
        window.reset();
        context.reset();
        removeIdleHook();
        globals().Comm1.setPortOpen(false);
        line->stop();
    }
    PacedSerialRoad(const PacedSerialRoad&) = delete;
    PacedSerialRoad& operator=(const PacedSerialRoad&) = delete;
};

} // namespace tunedeck::bench
