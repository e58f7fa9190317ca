// Program-wide variables of the start-up screens, the branding and the help that the
// communication layer's Globals does not hold. One object, reached through shellState(); the
// main window's settings fill it before the screens run.
//
// The program runs on one thread; nothing here is locked.
#pragma once

#include <cstdint>
#include <string>

namespace tunedeck::configurator {

// A window as the help and window routines see it (0: none).
using WindowHandle = std::uintptr_t;

struct ShellState {
    // ---- controllers and the device table ----
    int16_t gNumControllers = 0;     // motion controllers found at start
    int16_t gDevicesDefined = 0;     // not 0 once the device API holds devices
    std::string gDeviceTableFile;    // the device table file in use
    int16_t gTableControllers = 0;   // counts of TD3Routines.CountApiDevices
    int16_t gTableSercosAxes = 0;
    int16_t gTableSerialAxes = 0;

    // ---- serial communication ----
    int16_t gComPort = 1;
    int32_t gBaudRate = 9600;
    int16_t gSerialAddress = 0;      // 0: no drive chosen yet
    int16_t gComActive = 0;          // 0: no drive answered

    // ---- branding ----
    std::string gCompanyName = "Vantorq";
    std::string gCompanyLetter;
    std::string gAboutLogo;          // private label: product logo picture file
    std::string gCompanyAboutLogo;   // private label: company logo picture file
    std::string gVersionText;        // set by the About box's load
    // The company line of the About box (a fixed text naming the maker).
    std::string companyLine = "Vantorq Motion Systems";

    // ---- outside programs and pages ----
    std::string gCadenzoPath;        // the motion-programming program
    std::string makerWebPage;        // opened first by APITest.OpenDocument (empty: none)

    // ---- start-up ----
    int32_t gStartPressed = 0;       // 1 once Start was pressed
    int16_t gStartDialogWaiting = 0; // -1 while the main window waits for the start screen
    int16_t gDetectNetwork = 0;      // this run's answer: 1 detect, 0 not
    int16_t gNetworkDetection = 0;   // "Network Detection": 0 ask, 1 always, 2 never

    // ---- help ----
    std::string gHelpFile = "VELTRA.HLP";
    WindowHandle gHelpOwnerWnd = 0;
    std::string helpFilePath;        // program folder + gHelpFile (ContextIDs.InitHelp)
    std::string programFolder;       // where help files are looked for
};

ShellState& shellState();
// Puts every field back to its start value (tests).
void resetShellState();

} // namespace tunedeck::configurator
