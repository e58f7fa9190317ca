// What the drive configuration and operation-mode screens share: the enable pairs, Stop, the
// start-up wizard's guidance box and the "other" bus voltage box.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

class QLineEdit;

namespace tunedeck::configurator::drivecfg {

// The axis pair's click: on-line the drive is enabled or disabled; off-line and in demo mode
// gAxisEnable takes the index and true is returned (the screen then shows the choice).
bool axisEnableClicked(int16_t index);
// The system pair's click: on-line on a SERCOS drive "system.enable=<index>" goes to the
// axis's controller (its result is not looked at); off-line gSystemEnable takes the index and
// true is returned.
bool systemEnableClicked(int16_t index);
// Stop (on-line only): "K" on a serial drive; "stop <axis>" then "proceed <axis>" on
// controller axes; errors shown.
void stopClicked();
// The "New Amplifier Startup" box a screen shows at its first activation while the wizard runs.
void showWizardGuidance(const std::string& text);
// The "other" voltage box: editable with the window colour, or disabled with the button face.
void showOtherVoltageBox(QLineEdit& box, bool other);
// The voltage typed in the "other" box, held within 10..850 and written back to the box; when
// the box holds no number, a box titled with the screen's caption (as every refusal of a typed
// value is) says so, the text stays for correcting (the box has the focus, its text selected)
// and nothing is returned.
std::optional<std::string> takeOtherVoltage(QLineEdit& box);

} // namespace tunedeck::configurator::drivecfg
