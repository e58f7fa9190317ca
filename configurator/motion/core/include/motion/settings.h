// The settings pages both command screens carry (the command generator and the command-input
// screen): input-function lists, homing types and states, and the profile command, with
// every point in which the two screens differ.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tunedeck::configurator::motion {

enum class CommandScreen { Generator, Input };

// ---- input functions ----
struct InputFunctionRow {
    int16_t Mode;
    std::string Text;  // 28 characters, padded with blanks
    int16_t MinFirmware;
};
// The table the screen builds: 19 rows on the command generator (on a VLSC axis row 6 is
// "Capture", mode 16), 18 on the command-input screen.
std::vector<InputFunctionRow> CommandScreenInputFunctions(CommandScreen screen, int kind);
// The entries of each of the three lists, in table order: the rows the firmware offers (and
// on the command generator's VLSC axis only CW/CCW limit, Capture and Home Switch).
std::vector<InputFunctionRow> InputModeEntries(CommandScreen screen, int kind, double firmware);
// The selection command: "IN<n>MODE= v" (command generator), "IN<n>MODE v" (command input).
std::string InputModeCommand(CommandScreen screen, int input, int16_t mode);

// ---- homing ----
std::string HomeTypeCaption(int option);
const std::array<std::string, 12>& HomeStateTexts();
// What the homing-state label shows for a HOMESTATE reply: the caption when the state has a
// text that differs from the label's (nothing: the label keeps its text) and the tool tip.
struct HomeStateShown {
    std::optional<std::string> caption;
    std::optional<std::string> tip;
};
HomeStateShown HomeStateDisplay(const std::string& labelCaption, const std::string& reply);
// The value written for homing-type option `option`.
int HomeTypeValue(CommandScreen screen, int option, int16_t homeNoNormalize, bool analogFrameShown);
// "HOMETYPE= 3".
std::string HomeTypeCommand(int value);
// Option k's tool tip: "HOMETYPE=k" (generator), "Set HOMETYPE= k+50n" (input screen).
std::string HomeTypeTip(CommandScreen screen, int option, int16_t homeNoNormalize);
// What a HOMETYPE the drive reports selects: the type option (nothing when no option has
// that value) and, on the command-input screen, the normalize option.
struct HomeTypeShown {
    std::optional<int> option;
    std::optional<int> normalize;
};
HomeTypeShown HomeTypeFromDrive(CommandScreen screen, int value);
// The homing velocity's variable and the options disabled at load, by device kind.
std::string HomingVelocityVariable(CommandScreen screen, int kind);
std::vector<int> HomeTypesDisabledAtLoad(CommandScreen screen, int kind);
// The help context of the homing-type help button.
long HomeTypeHelpContext(CommandScreen screen);

// ---- profile ----
// "PROFMODE=2" (generator), "PROFMODE 2" (input screen).
std::string ProfileCommand(CommandScreen screen, int index);
// The option a PROFMODE reply selects: 1 and 2 their own, anything else "None".
int ProfileOption(const std::string& reply);

} // namespace tunedeck::configurator::motion
