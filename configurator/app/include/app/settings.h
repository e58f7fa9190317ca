// The program's settings file VLTDW.INI (section "VELTRA TUNEDECK for Windows") in the
// configuration folder: read once at start, written at exit.
#pragma once

#include "platform/profile.h"

#include <array>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace tunedeck::configurator::TD3Routines {

inline constexpr const char* kSettingsSection = "VELTRA TUNEDECK for Windows";
inline constexpr const char* kSettingsFileName = "VLTDW.INI";

// Check marks of the main window's motor-type menu (items 0 to 8).
using MotorMenu = std::array<bool, 9>;

// A key whose value did not fit its variable: the variable keeps its previous value.
struct SettingsError {
    std::string key;
    int number = 6;
    std::string description = "Overflow";
};

std::filesystem::path SettingsFile();

// Two capital letters and three digits: the form of a drive access code.
bool IsDriveAccessCode(std::string_view code);

// Reads every key into its variable; keys whose value is rejected are listed, the others
// still load.
std::vector<SettingsError> LoadSettings(MotorMenu& motorMenu);
// Writes every key (branding keys and unknown keys stay as they are in the file).
profile::Status SaveSettings(const MotorMenu& motorMenu);
// SaveSettings, and when it fails a box titled `title` naming the file and the system's
// reason. False when the settings were not saved.
bool SaveSettingsOrSay(const MotorMenu& motorMenu, const std::string& title);

} // namespace tunedeck::configurator::TD3Routines
