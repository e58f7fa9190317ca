/*
 * Builds the help file's full path in the shared shell state and sends help commands to the
 * dialogs layer with that path. InitHelp has to run before the show calls, since they read the
 * path it stores. SelectHelpFile picks a file for the current device and, if it differs from the
 * one in use, quits help and builds the path again.
 */
#include "screens/help.h"

#include "comm/globals.h"
#include "platform/dialogs.h"

#include <QCoreApplication>

namespace tunedeck::configurator {

namespace {
// Strips spaces only, not tabs; a string of nothing but spaces comes back empty.
std::string trimmed(const std::string& s) {
    auto b = s.find_first_not_of(' ');
    if (b == std::string::npos) return {};
    auto e = s.find_last_not_of(' ');
    return s.substr(b, e - b + 1);
}

void helpCall(dialogs::HelpCommand command, uint32_t contextId = 0) {
    dialogs::HelpRequest r;
    r.file = shellState().helpFilePath;
    r.command = command;
    r.contextId = contextId;
    dialogs::help(r); // what the help viewer shows is all the user sees
}
} // namespace

namespace ContextIDs {

void InitHelp(WindowHandle owner) {
    auto& s = shellState();
    auto& g = globals();
    g.gHelpOwnerWnd = owner;
    std::string folder = trimmed(s.programFolder);
    if (folder.empty()) folder = QCoreApplication::applicationDirPath().toStdString();
    // A separator is added only when the folder has none at its end (either way of writing).
    if (folder.empty() || (folder.back() != '\\' && folder.back() != '/')) folder += '/';
    s.helpFilePath = folder + g.gHelpFile;
}

void QuitHelp() { helpCall(dialogs::HelpCommand::Quit); }

void ShowHelpContext(int32_t contextId) {
    helpCall(dialogs::HelpCommand::Context, static_cast<uint32_t>(contextId));
}

void ShowHelpSearch() { helpCall(dialogs::HelpCommand::Search); }

} // namespace ContextIDs

namespace TD3Routines {

// The family matters only for kSerialDrive. Any type other than kVlscAxis and kSerialDrive gets
// SERCOS.HLP.
std::string HelpFileFor(int16_t controllerType, int16_t driveFamily) {
    if (controllerType == kVlscAxis) return "VLSC.HLP";
    if (controllerType != kSerialDrive) return "SERCOS.HLP";
    if (driveFamily == 1) return "FLRX.HLP";
    return "Veltra.HLP";
}

void SelectHelpFile(WindowHandle owner) {
    const auto& g = globals();
    std::string choice = HelpFileFor(g.gControllerType, g.gDriveFamily);
    if (choice == g.gHelpFile) return;
    // Quit goes first because helpCall reads helpFilePath, which InitHelp overwrites: the request
    // must name the old file.
    ContextIDs::QuitHelp();
    globals().gHelpFile = choice;
    ContextIDs::InitHelp(owner);
}

} // namespace TD3Routines

} // namespace tunedeck::configurator
