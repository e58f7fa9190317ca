// The texts of the main window's amplifier and motor labels: the motor families with their
// example models and pictures, the family a motor model belongs to, and the drive
// designation. No Qt here: the window puts the texts into its controls.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tunedeck::configurator::TD3Routines {

// One motor family of the Options menu's motor-type items (their captions are in the main
// window's form).
struct MotorFamily {
    const char* exampleModel;  // shown off-line: "Other"
    const char* picture;       // name of the family's picture: "imgRotary"
};

inline constexpr int kMotorFamilyCount = 9;
// Items 6 and 7 are the linear motors.
const std::array<MotorFamily, kMotorFamilyCount>& MotorFamilies();

// The family of a motor model by its first characters (exact case, first hit wins):
// "P-", "N-", "OP-" 1; "J-" 3; "W-" 4; "T-" 5; "QC", "G-" 6; "QL", "Y-" 7; "NT-" 2; "F" 8;
// anything else 0.
int16_t MotorFamilyOf(std::string_view model);

// The motor label's text from a motor name read from the drive: without its first
// character when that is a double quote.
std::string MotorLabelFromName(std::string_view name);

// True under the maker's own branding (company name exactly "Vantorq").
bool IsMakerBranding(std::string_view companyName);

// Model letter of the amplifier label under the maker's branding: "V" for a controller
// axis; a serial drive by family: 0 "Q", 1 "S", 4 "V", any other "R".
std::string AmplifierModelLetter(int16_t controllerType, int16_t driveFamily);

// Feedback letter under the maker's branding: 0 "R", 1 "E", 2 "B", else "?".
std::string FeedbackLetter(int16_t feedbackType);

// The amplifier label on-line: model letter, feedback letter (empty under another branding),
// the current code (DICONT's number / 10 as "00"), "@", the VBUS text unchanged, " volts".
std::string AmplifierLabelOnLine(std::string_view modelLetter, std::string_view feedbackLetter,
                                 std::string_view dicontReply, std::string_view vbusReply);

// The amplifier label off-line or in demo mode: "VE03@160 volts" under the maker's branding,
// else the model letter followed by "03@160 volts".
std::string AmplifierLabelOffLine(std::string_view companyName, std::string_view amplifierModel);

} // namespace tunedeck::configurator::TD3Routines
