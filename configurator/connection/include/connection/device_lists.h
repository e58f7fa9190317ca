// TD3Routines.FillTerminalDeviceCombo: the terminal's device list from the device API's
// list. The terminal's own FillTerminalDeviceCombo (TerminalFace) calls it with its list.
#pragma once

#include "kit/controls.h"

namespace tunedeck::configurator {

// Clears `list` and adds every axis (product class 1) by name, in the device API's order,
// with its handle as ItemData; then selects item 0, which runs the list's Click. Leaves the
// list as it is when the device API gives no iterator.
void FillTerminalDeviceCombo(kit::ComboBox& list);

} // namespace tunedeck::configurator
