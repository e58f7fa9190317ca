/*
 * Turns clicks on the enable, stop and save buttons into drive or controller commands, or into
 * changes of the global enable states when not on-line. The Click wrappers drop held clicks, call
 * the matching Clicked function, and select the option themselves only when it returns true.
 * Selecting an option runs its Click again, so SetEnableOption holds the screen's flag meanwhile.
 */
#include "loopkit/loop_commands.h"

#include "loopkit/screen_steps.h"

#include "comm/comm_library.h"
#include "comm/vqapi.h"
#include "kit/guards.h"

#include <string>

namespace tunedeck::configurator::loops {

namespace {
bool onLine() { return globals().gCommMode == kOnLine; }
} // namespace

bool AxisEnableClicked(int16_t index) {
    if (onLine()) {
        TD3Routines::SetDriveEnable(index);
        return false;
    }
    globals().gAxisEnable = index;
    return true;
}

bool SystemEnableClicked(int16_t index) {
    auto& g = globals();
    if (!onLine()) {
        g.gSystemEnable = index;
        return true;
    }
    // Other controller types send nothing here and still return false, so the pair is not set by
    // this click.
    if (g.gControllerType == kSercosDrive) {
        const auto& api = vqApi();
        // Both entry points are tested before use; if either is null, no command goes out. Index 1
        // gives "system.enable=1".
        if (api.VQGetAxisController && api.VQExecuteCmd) {
            const std::string cmd = "system.enable=" + std::to_string(index);
            (void)api.VQExecuteCmd(api.VQGetAxisController(g.gCurrentDevice), cmd.c_str());
        }
    }
    return false;
}

void StopClicked() {
    auto& g = globals();
    if (onLine()) {
        int16_t err = 0;
        if (g.gControllerType == kSercosDrive || g.gControllerType == kVlscAxis) {
            CommLibrary::SendCommand("stop " + g.gCurrentAxisName, err, 1);
            CommLibrary::SendCommand("proceed " + g.gCurrentAxisName, err, 1);
        } else {
            CommLibrary::SendCommand("K", err, 1);
        }
    }
    // Reached whatever the sends returned; ShowEnableGlobals then selects index 0 in both pairs.
    g.gAxisEnable = 0;
    g.gSystemEnable = 0;
}

void SaveClicked() { TD3Routines::SaveToDrive(); }

void SelectEnableOption(kit::ControlArray<kit::OptionButton>& pair, int index) {
    // Tested first because selectOption ignores an index the pair lacks and would leave the old
    // choice standing.
    if (index == TD3Routines::EnableOptionButtons::kNotRead)
        kit::selectNone(pair);
    else
        screen_steps::selectOption(pair, index);
}

void ShowEnableGlobals(kit::ControlArray<kit::OptionButton>& axis,
                       kit::ControlArray<kit::OptionButton>* system) {
    auto& g = globals();
    SelectEnableOption(axis, g.gAxisEnable);
    if (system) SelectEnableOption(*system, g.gSystemEnable);
}

void AxisEnableClick(kit::ControlArray<kit::OptionButton>& pair, int16_t& suppress, int index) {
    // Leaving before AxisEnableClicked keeps a selection made by code from sending a command to
    // the drive.
    if (suppress || globals().gSuppressEvents) return;
    if (AxisEnableClicked(int16_t(index))) SetEnableOption(pair, suppress, index);
}

void SystemEnableClick(kit::ControlArray<kit::OptionButton>& pair, int16_t& suppress, int index) {
    if (suppress || globals().gSuppressEvents) return;
    if (SystemEnableClicked(int16_t(index))) SetEnableOption(pair, suppress, index);
}

void SetEnableOption(kit::ControlArray<kit::OptionButton>& pair, int16_t& suppress, int index) {
    // Must precede the selection, whose Click would otherwise re-enter the wrapper with suppress
    // still zero.
    kit::ChangeGuard<int16_t> held(suppress);
    SelectEnableOption(pair, index);
}

} // namespace tunedeck::configurator::loops
