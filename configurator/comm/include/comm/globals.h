// The configuration program's program-wide variables: one object, reached through
// globals(), with the names every module uses (`gCurrentDevice`, `gControllerType`, ...).
// The drive communication layer defines the fields it reads and writes; later modules add
// theirs here.
//
// The program runs on one thread; nothing here is locked.
#pragma once

#include "comm/owed_answers.h"
#include "platform/serial.h"
#include "platform/winmsg.h"
#include "vqapi32.h"

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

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
    kCommLineGone = 6,      // the serial line itself is gone (its port hung up or failed)
};

// One row of the gain-limit tables of the tuning screens.
struct GainLimit {
    std::string Name;
    int32_t Min = 0;
    int32_t Max = 0;
    int32_t Increment = 0;
};

// One entry of the main window's device list: its text and the axis's device handle.
struct DeviceComboItem {
    std::string text;
    VQHANDLE handle = 0;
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
    // Replaces the entries of the main window's device list cboDevice (no entry selected,
    // no activation); TD3Routines.FillDeviceCombo hands them over.
    std::function<void(const std::vector<DeviceComboItem>&)> fillDeviceCombo;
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
    int16_t gComSetCancelled = 0;   // 1 when serial settings or the Device Explorer were cancelled
    int16_t gDeviceExplorerOpen = 0;
    std::string gParity = "N";
    int16_t gDataBits = 8;
    int16_t gStopBits = 1;

    // ---- program ----
    std::string gCommandLine;            // the program's command line
    std::string gOrbeltWord = "ORBELT";  // switch word (matched with its exact case)
    winmsg::WNDPROC gOldWindowProc = nullptr;  // the device list's own window procedure

    // ---- start-up and the application shell ----
    int16_t gStartMode = 0;              // 0 normal, 1 "IP:" controller connected, 2 "DEBUG"
    std::string gIpAddress;              // the address that followed "IP:"
    std::string gSerialLinkIP = "192.168.0.1";  // the controller's address on the dial-up link
    std::array<std::string, 25> gFKeyText{};    // 1-12 F1-F12, 13-24 Ctrl-F1-Ctrl-F12
    std::array<std::string, 25> gFKeyLabel{};
    std::array<int16_t, 9> gMfbdirTable{};
    std::string gSweeplotPath;
    int16_t gSweeplotInstalled = 0;
    int16_t gStartDialogWaiting = 0;      // -1 while the load waits for the start screen
    int32_t gStartPressed = 0;            // 1 once Start was pressed
    int16_t gDisplayScale = 1;
    int16_t gNumControllers = 0;
    int16_t gNumNetDevices = 0;
    int16_t gDevicesDefined = 0;
    // Device counts of TD3Routines.CountApiDevices.
    int16_t gTableControllers = 0;
    int16_t gTableSercosAxes = 0;
    int16_t gTableSerialAxes = 0;
    int16_t gDetectNetwork = 0;           // this run's answer to the detection question
    int16_t gNetworkDetection = 0;        // "Network Detection": 0 ask, 1 always, 2 never
    std::string gCurrentAxisName;
    int16_t gReselectAxis = 0;
    std::string gReselectAxisName;
    uint32_t gLastController = 0;          // the controller made last by the Device Explorer
    int16_t gSerialAddress = 0;

    // ---- settings (VLTDW.INI) ----
    int16_t gComPort = 1;
    int16_t gComActive = 0;
    int32_t gBaudRate = 9600;
    std::array<int32_t, 99> gComBaudRates{};    // entry 0 = COM1 ... entry 98 = COM99
    std::string gDeviceTableFile;
    std::string gCadenzoPath;
    int16_t gNoStartupWizard = 0;
    int16_t gStopMotionAfterRec = 0;
    int32_t gTermForeColor = 0;
    int32_t gTermBackColor = 0;
    std::string gTermFontName = "Courier";
    int32_t gTermFontSize = 10;
    int16_t gTermFontBold = 0;
    int16_t gTermFontItalic = 0;
    int16_t gShowSerialInfo = 0;
    // branding, read and never written
    std::string gCompanyName = "Vantorq";
    std::string gCompanyLetter;
    std::string gProductName = "VELTRA";
    std::string gCaptionString = "VELTRA TUNEDECK";
    std::string gAmplifierModel = "V";
    std::string gCompanyLogo = "DUMMY.BMP";
    std::string gAboutLogo = "DUMMY.BMP";
    std::string gCompanyAboutLogo = "DUMMY.BMP";
    std::string gHelpFile = "VELTRA.HLP";
    std::string gVersionText;             // set by the About box's load

    // ---- help ----
    std::uintptr_t gHelpOwnerWnd = 0;     // the window that owns every help call (0: none)

    // ---- start values given at program start for the screens ----
    std::string gLinPolePitch, gLinPolesPerRev, gLinLinesPerMm, gLinMultiplier, gLinKe,
        gLinVelInPerSec, gLinGs;
    int16_t gLinActiveTab = 0;            // the linear units calculator's tab, kept between openings
    std::string gParamFileName, gEditorDocName, gCsvFileName;
    std::string gEditorText;              // the parameter editor's text (also the wizard's backup)
    std::string gScopeMax = "100", gScopeMin = "0";
    int16_t gScopeRate = 0, gScopeSamples = 0, gScopeChanA = 0, gScopeChanB = 0, gScopeChanC = 0;
    int16_t gScopeAutoScale = 0, gScopeTrigger = 0, gScopeTrigSlope = 0, gScopeTrigBit = 0,
        gScopePreTrig = 0;
    int32_t gScopeTrigLevel = 0;
    // The last scope recording (its text layout is the scope CSV file); empty: none held.
    std::string gRecordingText;
    int16_t gTuneDir = 0, gTestCmdType = 0, gTestTorque = 0, gTorqueDirPlus = 0;
    int16_t gJogSpeed = 0, gJogTime = 0, gJogDirPlus = 0;
    int16_t gStepV1 = 0, gStepV2 = 0, gStepT1 = 0, gStepT2 = 0;
    int16_t gMoveVelocity = 0, gMoveType = 0;
    double gMoveCounts = 0;
    // The Bode analysis settings the loop-type presets and the advanced Bode dialog choose:
    // the injection point (1 ICMD, 2 VCMD, 3 VF), "Diff. Output" and "Assume Integrator".
    int32_t gBodeInjectionCode = 0, gBodeDerivFlag = 0, gBodeIntegFlag = 0;
    // The code the Bode page opens the drive's excitation commands with (PASSWORD <code>):
    // two capitals and three digits, settings key "Drive Access Code".
    std::string gDriveAccessCode = "QZ742";
    int16_t gVlmcOpen = 0, gIoOpen = 0, gCmdInputOpen = 0, gTerminalOpen = 0;
    int16_t gVelocityOpen = 0;
    int16_t gPositionOpen = 0, gCmdGenOpen = 0;
    // The controller's motion enable (1 Enable, 0 Disable) as last read or chosen off-line.
    int16_t gSystemMotion = 0;
    // The command-input screen's "Don't Normalize after homing" choice.
    int16_t gHomeNoNormalize = 0;
    // VD vector text of the last successful PC filter design (TD3Routines::DesignFilter).
    std::string gVdFilterVector;
    // ---- terminal and find dialog ----
    int16_t gTermRightMargin = 200;
    std::string gTermListingTitle;
    std::string gFindText;
    int16_t gFindCancelled = 0;
    // The folder of the file last chosen in one of the program's file dialogs ("" until
    // then); the program's current folder (currentFolder()) follows it.
    std::string gLastFileFolder;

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
    // The communication layer's own account of the drive's input line on Comm1 after a
    // command broke off in the middle (not a program variable; see serial_protocol.cpp).
    struct SerialLineState {
        bool unsure = false;     // the drive may still hold characters of that command
        int held = 0;            // characters its echoes show it holds
        bool answering = false;  // its echoes showed a line end: it talks until its prompt
        std::string tail;        // the last characters it sent while answering
        int received = 0;        // characters taken into this account
        int erasedEchoes = 0;    // backspaces echoed since the last erase was sent
        std::string port;        // the port and line settings it was noted on
    } serialLine;
    // The layer's account of the answers the drives on Comm1 still owe and of what they have
    // shown of their timing (not a program variable; see comm/owed_answers.h), and what the
    // layer read while the terminal was open, for the terminal's reader to show.
    OwedAnswers serialAccount;
    std::string serialForTerminal;
    // The run of many commands in progress (CommLibrary::LineRun): how many hold it, and
    // whether its line was found gone and whether that has been said.
    struct LineRunState {
        int depth = 0;
        bool gone = false;
        bool told = false;
    } lineRun;

    ShellHooks hooks;
};

// The one instance.
Globals& globals();

// Puts every field back to its start value (tests); closes the serial port.
void resetGlobals();

} // namespace tunedeck::configurator
