// The configuration program's program-wide variables: one object, reached through
// globals(), with the names every module uses (`gCurrentDevice`, `gControllerType`, ...).
// The drive communication layer defines the fields it reads and writes; later modules add
// theirs here.
//
// The program runs on one thread; nothing here is locked.
#pragma once

#include "platform/serial.h"
#include "platform/winmsg.h"
#include "vqapi32.h"

#include <array>
#include <cstdint>
#include <functional>
#include <string>

namespace tunedeck::configurator {

// Device kind of the current axis.
enum ControllerType : int16_t {
    kSerialDrive = 0,   // a drive on a COM port
    kSercosDrive = 1,   // a SERCOS drive behind a motion controller
    kVlscAxis = 2,      // an axis of a VLSC controller-drive
};

// Program mode.
enum CommMode : int16_t { kOnLine = 0, kOffLine = 1, kDemo = 2 };

// Results of the communication routines.
enum CommErrorCode : int16_t {
    kCommOk = 0,
    kCommTimeOut = 1,
    kCommTimeOutPart = 2,   // time-out after part of the echo, or a prompt where data was due
    kCommEchoMismatch = 3,
    kCommDeviceError = 4,
    kCommDeclined = 5,      // the user declined
};

// One row of the gain-limit tables of the tuning screens.
struct GainLimit {
    std::string Name;
    int32_t Min = 0;
    int32_t Max = 0;
    int32_t Increment = 0;
};

// What the main window lends the communication layer. The shell sets these; unset ones do
// nothing.
struct ShellHooks {
    // TD3Routines.SelectHelpFile with the main window's handle.
    std::function<void()> selectHelpFile;
    // Check mark of the main window's mnuOffLine item.
    std::function<void(bool)> setOffLineChecked;
    // TD3Routines.AppendTerminalText in the normal display mode (frmTerminal.txtTerm).
    std::function<void(const std::string&)> appendTerminalText;
    // Hourglass (true) or default (false) mouse pointer.
    std::function<void(bool)> setBusyPointer;
};

struct Globals {
    // ---- the current axis and its kind ----
    VQHANDLE gCurrentDevice = 0;
    int16_t gControllerType = kSerialDrive;
    int16_t gCommMode = kOnLine;

    // ---- identification ----
    float gFirmwareVersion = 0;     // firmware version x 100
    int16_t gDriveFamily = 0;       // 1 to 4 (serial drives)
    int16_t gAmplifierType = 0;     // 1 older serial drive, 2 all others
    int16_t gSercosDriveType = 0;   // 5 "NANO" SERCOS drive, else 6
    int16_t gMotorType = 0;         // 2 linear motor
    int16_t gFeedbackType = 0;      // 0 resolver, 1 encoder, 2 sine encoder
    int16_t gEndatEncoder = 0;      // -1 EnDat encoder
    int16_t gDeviceNetOption = 0;   // -1 DeviceNet option
    int32_t gMotorPeakCurrent = 0;  // MIPEAK
    int32_t gDrivePeakCurrent = 0;  // DIPEAK
    int32_t gMotorContCurrent = 0;  // MICONT

    // ---- operation mode and gains ----
    int16_t gOpmode = 0;
    int16_t gControllerOpmode = 1;
    int16_t gCompMode = 0;
    std::array<GainLimit, 7> gPosGainLimits{};   // rows 0 to 5 used
    std::array<GainLimit, 9> gVelGainLimits{};   // rows 0 to 7 used

    // ---- enable states and change guards ----
    int16_t gAxisEnable = 0;
    int16_t gSystemEnable = 0;
    int16_t gSuppressEvents = 0;
    int16_t gWizardActive = 0;

    // ---- serial protocol ----
    int16_t gSerialCancel = 0;      // 1 after Cancel in the protocol's OK/Cancel boxes
    int16_t gDeviceExplorerOpen = 0;
    std::string gParity = "N";
    int16_t gDataBits = 8;
    int16_t gStopBits = 1;

    // ---- program ----
    std::string gCommandLine;            // the program's command line
    std::string gOrbeltWord = "ORBELT";  // switch word (matched with its exact case)
    winmsg::WNDPROC gOldWindowProc = nullptr;  // the device list's own window procedure

    // ---- character constants ----
    std::string gCr = "\r";
    std::string gLf = "\n";
    std::string gCrLf = "\r\n";
    std::string gEsc = "\x1b";
    std::string gBel = "\a";
    std::string gQuote = "\"";
    std::string gSpace = " ";
    std::string gEqualSign = "=";
    std::string gComma = ",";

    // ---- the main window's serial port control (frmTuneDeck3.Comm1) ----
    serial::CommControl Comm1;

    ShellHooks hooks;
};

// The one instance.
Globals& globals();

// Puts every field back to its start value (tests); closes the serial port.
void resetGlobals();

} // namespace tunedeck::configurator
