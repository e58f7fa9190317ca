// What the screens with an enable panel share (the loop screens, the status screens, the
// monitor and the parameter editor): the axis and system enable pairs, Stop and Save.
// Off-line and in demo mode nothing is sent; the pairs then mirror the program-wide
// gAxisEnable / gSystemEnable.
#pragma once

#include "comm/globals.h"
#include "comm/td3_routines.h"
#include "kit/controls.h"

#include <cstdint>

namespace tunedeck::configurator::loops {

// The axis pair's click, index 1 Enable, 0 Disable. Returns true when the screen must show
// the choice itself (off-line or demo: gAxisEnable was set).
bool AxisEnableClicked(int16_t index);
// The system pair's click: on-line on a SERCOS drive behind a motion controller
// "system.enable=<index>" goes to the axis's controller, result ignored; off-line / demo
// gSystemEnable is set (true returned: the screen shows the choice).
bool SystemEnableClicked(int16_t index);
// Stop: "stop <axis>" then "proceed <axis>" on controller axes, "K" on a serial drive (on-line
// only, errors shown); both enable globals go to 0 in every mode.
void StopClicked();
// Save the drive's variables (on-line only).
void SaveClicked();

// Selects option `index` of an enable pair (its Click runs; the screen holds its own
// event-suppress flag around the call). A state not read (EnableOptionButtons::kNotRead)
// leaves neither option selected; any other index the pair lacks changes nothing.
void SelectEnableOption(kit::ControlArray<kit::OptionButton>& pair, int index);
// The off-line poll: the pairs show gAxisEnable and gSystemEnable (a screen without a
// system pair passes none).
void ShowEnableGlobals(kit::ControlArray<kit::OptionButton>& axis,
                       kit::ControlArray<kit::OptionButton>* system);

// A screen's enable pairs with its own click-suppress flag `suppress`. A Click is ignored
// while the screen or the program holds clicks; when the mode leaves the choice to the
// screen (off-line, demo) the pair shows it with the screen's clicks held.
void AxisEnableClick(kit::ControlArray<kit::OptionButton>& pair, int16_t& suppress, int index);
void SystemEnableClick(kit::ControlArray<kit::OptionButton>& pair, int16_t& suppress, int index);
// What the enable-state read selects, with the screen's clicks held.
void SetEnableOption(kit::ControlArray<kit::OptionButton>& pair, int16_t& suppress, int index);

} // namespace tunedeck::configurator::loops
