/*
 * Turns the choices on the two command screens, Generator and Input, into command texts for the
 * drive, and turns replies back into options, captions and tool tips. The functions keep no state
 * between calls and work from constant tables and their arguments, so they need no call order.
 * Screen and device kind select the wording, the rows offered and the disabled options. Text
 * replies are rounded to a whole number before a table is indexed.
 */
#include "motion/settings.h"

#include "motion/commands.h"
#include "platform/vbrt.h"

namespace tunedeck::configurator::motion {

namespace {

// Fills with blanks on the right up to 28 characters, the length of "MIDIST/MISPEED Selection
// MSB"; a longer text would pass uncut.
std::string padded(const char* text) {
    std::string t = text;
    if (t.size() < 28) t.append(28 - t.size(), ' ');
    return t;
}

struct Row {
    int16_t mode;
    const char* text;
    int16_t minFirmware;
};
// Order counts as well as mode: the Input screen leaves out the last row by count, and the kind 2
// rules pick rows by index. Index and mode agree only up to 10, since index 11 holds mode 12.
const Row kRows[] = {
    {0, "No Function", 210},
    {1, "CW Limit Switch", 210},
    {2, "CCW Limit Switch", 210},
    {3, "Gear Disable Input", 210},
    {4, "Gear Mask Input", 210},
    {5, "Gear A Input", 210},
    {6, "Gear B Input", 210},
    {7, "Trigger Incremental Move", 310},
    {8, "Use ILIM2 as Current Limit", 310},
    {9, "Switch Opmode from 1 to 3", 310},
    {10, "Home Switch", 310},
    {12, "Move to Home Switch", 310},
    {13, "Trigger Absolute Move", 310},
    {14, "MIDIST/MISPEED Selection MSB", 310},
    {15, "MIDIST/MISPEED Selection LSB", 310},
    {17, "Trigger Active Disable", 210},
    {18, "Control Fault Relay", 310},
    {19, "Hold Position", 210},
    {20, "Switch from OPMODE 1 TO 4", 340},
};

const char* const kHomeTypes[] = {
    "Type 0: Homing with home switch and marker",
    "Type 1: Homing with home switch only",
    "Type 2: Homing with marker only",
    "Type 3: Present position is defined as home",
    "Type 4: Home on marker option 1",
    "Type 5: Home on marker option 2",
    "Type 6: Same as Type 0, but searches for home every time",
    "Type 7: Same as Type 1, but searches for home every time",
};

// Halves go to the even number, so "2.5" gives 2; text without a number gives 0.
int whole(const std::string& reply) { return static_cast<int>(vbrt::RoundHalfEven(vbrt::Val(reply))); }

} // namespace

std::vector<InputFunctionRow> CommandScreenInputFunctions(CommandScreen screen, int kind) {
    const size_t rows = screen == CommandScreen::Generator ? 19 : 18;
    std::vector<InputFunctionRow> table;
    for (size_t i = 0; i < rows; ++i) table.push_back({kRows[i].mode, padded(kRows[i].text), kRows[i].minFirmware});
    // Replaces Gear B Input in place, so Capture sits at index 6, where InputModeEntries expects
    // it.
    if (screen == CommandScreen::Generator && kind == 2) table[6] = {16, padded("Capture"), 310};
    return table;
}

std::vector<InputFunctionRow> InputModeEntries(CommandScreen screen, int kind, double firmware) {
    const auto table = CommandScreenInputFunctions(screen, kind);
    std::vector<InputFunctionRow> entries;
    for (size_t i = 0; i < table.size(); ++i) {
        if (firmware < table[i].MinFirmware) continue;
        // i is the table index, not the mode: for kind 2 on the Generator, index 6 is Capture with
        // mode 16. Firmware 310 therefore gives modes 1, 2, 16, 10.
        const bool offered = screen != CommandScreen::Generator || kind != 2 || i == 1 || i == 2 || i == 6 || i == 10;
        if (offered) entries.push_back(table[i]);
    }
    return entries;
}

std::string InputModeCommand(CommandScreen screen, int input, int16_t mode) {
    return "IN" + std::to_string(input) + "MODE" + (screen == CommandScreen::Generator ? "=" : "") +
           BlankPrefixed(mode);
}

std::string HomeTypeCaption(int option) { return option >= 0 && option < 8 ? kHomeTypes[option] : ""; }

const std::array<std::string, 12>& HomeStateTexts() {
    static const std::array<std::string, 12> texts = {
        "No drive controlled homing has been initiated.",
        "Homing started; moving away from pressed home switch.",
        "Waiting for home switch to clear; drive will stop when it does.",
        "Home switch has cleared; checking if drive is stopped.",
        "Starting home search; moving towards home switch.",
        "Waiting for home switch to be pressed; drive will stop.",
        "Home switch detected, checking if drive is stopped.",
        "After motion stops, drive will go home.",
        "Moving towards home.",
        "",
        "Homing process is complete.",
        "Homing process was interrupted.",
    };
    return texts;
}

HomeStateShown HomeStateDisplay(const std::string& labelCaption, const std::string& reply) {
    const int n = whole(reply);
    const std::string tip = "HOMESTATE =" + BlankPrefixed(n);
    // The range check must come before the cast and the lookup. Outside 0 to 11 the caption stays
    // unset while the tip still shows the number.
    if (n < 0 || n > 11) return {std::nullopt, tip};
    const std::string& text = HomeStateTexts()[static_cast<size_t>(n)];
    if (text == labelCaption) return {};
    return {text, tip};
}

// The offset of 50 carries the normalize choice: option 3 with homeNoNormalize 1 gives 53, which
// HomeTypeFromDrive splits again.
int HomeTypeValue(CommandScreen screen, int option, int16_t homeNoNormalize, bool analogFrameShown) {
    if (screen == CommandScreen::Input && analogFrameShown) return option + 50 * homeNoNormalize;
    return option;
}

std::string HomeTypeCommand(int value) { return "HOMETYPE=" + BlankPrefixed(value); }

std::string HomeTypeTip(CommandScreen screen, int option, int16_t homeNoNormalize) {
    if (screen == CommandScreen::Generator) return "HOMETYPE=" + std::to_string(option);
    return "Set HOMETYPE=" + BlankPrefixed(option + 50 * homeNoNormalize);
}

HomeTypeShown HomeTypeFromDrive(CommandScreen screen, int value) {
    HomeTypeShown shown;
    int t = value;
    if (screen == CommandScreen::Input) {
        shown.normalize = value > 49 ? 1 : 0;
        if (value > 49) t = value - 50;
    }
    // On the Input screen 58 leaves 8 here, so normalize is set but no option is. The Generator
    // does not split, and 53 selects nothing there.
    if (t >= 0 && t <= 7) shown.option = t;
    return shown;
}

std::string HomingVelocityVariable(CommandScreen screen, int kind) {
    return screen == CommandScreen::Generator && kind != 0 ? "HOMEVELOCITY" : "HOMESPD";
}

std::vector<int> HomeTypesDisabledAtLoad(CommandScreen screen, int kind) {
    if (screen == CommandScreen::Input) return {};
    if (kind == 1) return {4, 5, 6, 7};
    if (kind == 2) return {3, 4, 5, 6, 7};
    return {};
}

long HomeTypeHelpContext(CommandScreen screen) { return screen == CommandScreen::Generator ? 26870 : 27030; }

std::string ProfileCommand(CommandScreen screen, int index) {
    if (screen == CommandScreen::Generator) return "PROFMODE=" + std::to_string(index);
    return "PROFMODE" + BlankPrefixed(index);
}

int ProfileOption(const std::string& reply) {
    const int v = whole(reply);
    // Values other than 1 and 2 fall back to option 0, so a reply of 3 does too.
    return v == 1 || v == 2 ? v : 0;
}

} // namespace tunedeck::configurator::motion
