// What a screen reaches of another screen while that one is open (kit::findOpenScreen by the
// other screen's id, then this face): a screen that updates "the other screen" touches only
// an open one. The screen that owns a face implements it beside its QWidget base.
#pragma once

#include <cstdint>

namespace tunedeck::kit {
class ComboBox;
}

namespace tunedeck::configurator {

// The terminal screen (frmTerminal): its axis list and TD3Routines.FillTerminalDeviceCombo.
class TerminalFace {
public:
    virtual ~TerminalFace() = default;
    virtual kit::ComboBox* terminalDeviceList() = 0;
    virtual void FillTerminalDeviceCombo() = 0;
};

// A screen with the position command travel direction pair optDIR (the I/O screen, the
// position screen): the travel direction dialog selects index 0 "+ Motion is CCW" or 1
// "+ Motion is CW" there, as a click on that option would (the screen's own optDIR_Click
// runs and returns at once while the screen holds its handling off).
class TravelDirectionFace {
public:
    virtual ~TravelDirectionFace() = default;
    virtual void selectTravelDirection(int16_t index) = 0;
};

} // namespace tunedeck::configurator
