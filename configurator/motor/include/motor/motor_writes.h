// Writing a motor's own variables into the current axis, and the recovery that lowers the
// variables that most often block the drive's configuration command.
#pragma once

#include "motor/motor_page.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace tunedeck::configurator::motor {

// What the rest of the program lends this module. The shell sets them; unset ones do
// nothing (an unset main-window label is logged).
struct MotorHooks {
    // frmTuneDeck3.lblMotor: the main window's label of the motor loaded in the drive.
    std::function<void(const std::string&)> setMainMotorLabel;
    // TD3Routines.SpinBusyCursor: advances the busy pointer.
    std::function<void()> spinBusyCursor;
};
MotorHooks& hooks();

// The motor screen's part of a send: its error variable, its edit warning and its label.
struct MotorScreenLink {
    int16_t mCommErr = 0;
    // frmMotrCfg3.ShowEditWarning. Unset: the warning box (exclamation icon, OK, title
    // "TUNE DECK") through the dialogs service.
    std::function<void(const std::string&)> showEditWarning;
    // The screen's lblMotor.
    std::function<void(const std::string&)> setMotorLabel;
};

// The decimal digits of the text joined and read as a number; 0 without digits.
int32_t ExtractDigits(const std::string& text);
// True when the whole text reads as a number ("1234", " 12.5", "1E3"; not "K12Z4", "").
bool IsNumeric(const std::string& text);

// The database page's / the user page's motor into the current axis. Nothing is sent
// off-line or in demo mode. Ends early when a write failed and the user answered Cancel in
// the last serial error box; screen.mCommErr holds the last outcome.
void SendDatabaseMotor(const DatabasePage& page, MotorScreenLink& screen);
void SendUserMotor(const UserPage& page, MotorScreenLink& screen);
// The first row of the user page that SendUserMotor writes as a value to the current drive
// but that is empty (blanks only); nothing when every such row holds something. An empty
// cell would be written as 0 (a peak current of zero) or as a bare "NAME=", overwriting the
// motor the drive holds with a half of one.
std::optional<int> FirstEmptyUserRow(const UserPage& page);

// Tries to make the drive's configuration command succeed by lowering the velocity limits,
// the output 1 reset level and then acceleration and deceleration; reports every change
// in one box. Every access is silent; mCommErr holds the last outcome.
void FixConfigFailure(int16_t& mCommErr);

} // namespace tunedeck::configurator::motor
