// The program's help: one current help file, switched by the kind of drive talked to, shown
// through the dialogs service's help request (the Qt provider maps file + context id to an
// HTML page).
#pragma once

#include "screens/shell_state.h"

#include <cstdint>
#include <string>

namespace tunedeck::configurator {

namespace ContextIDs {
// gHelpOwnerWnd = owner; help file path = program folder (a "\" added when the trimmed
// folder text does not end in one) + gHelpFile.
void InitHelp(WindowHandle owner);
// Closes the help this program opened.
void QuitHelp();
// Shows the topic `contextId` of the current help file.
void ShowHelpContext(int32_t contextId);
// Opens the help's search with an empty key.
void ShowHelpSearch();
} // namespace ContextIDs

namespace TD3Routines {
// The help file for a device kind: "VLSC.HLP" (controller type 2), "SERCOS.HLP" (any other
// controller type but 0), "FLRX.HLP" (serial drive of family 1), else "Veltra.HLP".
std::string HelpFileFor(int16_t controllerType, int16_t driveFamily);
// Chooses the help file for the current axis (gControllerType, gDriveFamily); when it
// differs from gHelpFile (case included): QuitHelp, gHelpFile = the choice, InitHelp(owner).
void SelectHelpFile(WindowHandle owner);
} // namespace TD3Routines

} // namespace tunedeck::configurator
