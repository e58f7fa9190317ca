// What a screen reaches of another screen while that one is open (kit::findOpenScreen by the
// other screen's id, then this face): a screen that updates "the other screen" touches only
// an open one. The screen that owns a face implements it beside its QWidget base.
#pragma once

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

} // namespace tunedeck::configurator
