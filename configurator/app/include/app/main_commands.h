// The main window's commands besides opening screens: the enable, stop and fault buttons,
// help topics, the outside programs (the motion-programming studio, the program-update web
// page), the revision history, the About box, the motor-database
// updater, saving to the drive, the controller-detection choice and exit.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

class QWidget;

namespace tunedeck::configurator {

class frmTuneDeck3;

// Registration of these commands by name (called from frmTuneDeck3::registerCommands).
void registerButtonCommands(frmTuneDeck3& w);
void registerOtherCommands(frmTuneDeck3& w);

// Help topics of the Help menu, shown in the help file of the current device kind.
namespace HelpTopics {
inline constexpr int32_t kContents = 2530;
inline constexpr int32_t kThisScreen = 10;  // also the start of the keyword search
inline constexpr int32_t kCommandsAndVariables = 2550;
inline constexpr int32_t kFirmwareVersions = 26400;
inline constexpr int32_t kSettingUpADrive = 5260;
inline constexpr int32_t kTechnicalSupport = 24690;  // only under the maker's own branding
} // namespace HelpTopics

// The window title an already running studio is found by (letter case ignored).
inline constexpr const char* kCadenzoWindowTitle = "Cadenzo Development studio";

// Starts the motion-programming studio (gCadenzoPath): brings a running one to the front;
// when the program cannot be started, asks the user to locate it, keeps the choice in
// gCadenzoPath (`saveSettings` runs at once for a non-empty choice) and tries again, until
// it starts or the user cancels.
void StartCadenzo(const std::function<void()>& saveSettings);

// The program's revision history, a text installed with its data (beside the motor database
// and the help): $TUNEDECK_DATA_DIR/revision-history.txt when the variable is set, else in
// <program folder>/../share/tunedeck, else (a program run from a build it was not built in
// the layout of) in the build tree's data folder.
std::filesystem::path RevisionHistoryFile();

// Shows the revision history in a window of the program's own (one, owned by `owner`,
// brought to the front when it is open already), whatever the current folder; a file that
// is missing or cannot be read shows "Unable to launch Windows NotePad.".
void ShowRevisionHistory(QWidget* owner);

// Settings key (section "VELTRA TUNEDECK for Windows" of VLTDW.INI) of the maker's
// software-download page that "TUNEDECK &UPDATE" opens, and its default.
inline constexpr const char* kUpdatePageKey = "Update Page";
inline constexpr const char* kDefaultUpdatePage = "https://www.vantorq.com/software/downloads";
std::string UpdatePageAddress();

} // namespace tunedeck::configurator
