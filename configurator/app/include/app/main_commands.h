// The main window's commands besides opening screens: the enable, stop and fault buttons,
// help topics, the outside programs (the motion-programming studio, the revision history in
// the desktop's text editor, the program-update web page), the About box, the motor-database
// updater, saving to the drive, the controller-detection choice and exit.
#pragma once

#include <cstdint>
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

// Opens README.TXT of the program's working folder in the desktop's text editor; a missing
// file or a failed start shows "Unable to launch Windows NotePad.".
void ShowRevisionHistory();

// Settings key (section "VELTRA TUNEDECK for Windows" of VLTDW.INI) of the maker's
// software-download page that "TUNEDECK &UPDATE" opens, and its default.
inline constexpr const char* kUpdatePageKey = "Update Page";
inline constexpr const char* kDefaultUpdatePage = "https://www.vantorq.com/software/downloads";
std::string UpdatePageAddress();

} // namespace tunedeck::configurator
