// What the start-up screens and the help keep beside the program-wide variables: the
// settings of this port that the program has no `g` variable for. The program-wide variables
// themselves (gStartPressed, gStartDialogWaiting, gDetectNetwork, gNetworkDetection,
// gHelpFile, gHelpOwnerWnd, the device counts, the branding, ...) live in the one Globals
// object of comm/globals.h.
//
// The program runs on one thread; nothing here is locked.
#pragma once

#include <cstdint>
#include <string>

namespace tunedeck::configurator {

// A window as the help and window routines see it (0: none).
using WindowHandle = std::uintptr_t;

struct ShellState {
    // The company line of the About box (a fixed text naming the maker).
    std::string companyLine = "Vantorq Motion Systems";
    // The maker's web page, opened first by APITest.OpenDocument (empty: none).
    std::string makerWebPage;
    // Program folder + gHelpFile (ContextIDs.InitHelp).
    std::string helpFilePath;
    // Where help files are looked for (empty: the program's folder).
    std::string programFolder;
};

ShellState& shellState();
// Puts every field back to its start value (tests).
void resetShellState();

} // namespace tunedeck::configurator
