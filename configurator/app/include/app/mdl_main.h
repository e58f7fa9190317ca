// Program start-up of the configuration program: the program-wide start values, the device
// API, the registry reader and the command line. The entry (Main) lives in main.cpp; what
// it does is here so that tests run it.
#pragma once

#include <cstdint>
#include <string>

namespace tunedeck::configurator::mdlMain {

// Busy settings of outgoing COM requests (requests the device API makes to the Ethernet
// control server).
struct BusySettings {
    int timeoutMs = 30000;
    std::string title = "TCP/IP Communication";
    std::string text = "The controller is not responding, possibly due to communication problems."
                       "Press Retry if you think communication is functioning correctly.";
};
const BusySettings& busySettings();

// The address descriptor of an "IP:" command line ("IP:" matched in any case, the text kept
// as typed): from "IP:" to the first blank after it, else the first "/" after it, else the
// end; trimmed. Empty when the command line has no "IP:".
std::string IpDescriptor(const std::string& commandLine);
// 1 when "IP:" is present (before the connection is tried), else 2 for "DEBUG", else 0.
int16_t StartModeOf(const std::string& commandLine);

// Start values, working folder, device API. False when the device API could not be
// initialised: the "Unable to Initialize Vantorq API" box has been shown and VQTerminate
// called; the caller ends the program.
bool InitGlobals();
// The plot of the Bode runs: gSweeplotInstalled (always -1, the plot is a window of ours)
// and gSweeplotPath, the folder of the Bode result files (registry "Path", else the data
// folder's "Bode").
void FindSweeplot();
// One-controller Ethernet mode from the command line (gCommandLine).
void ConnectIpController();
// A string value under HKEY_LOCAL_MACHINE; "" when the key or value is missing, not a
// string, empty or longer than 254 characters.
std::string GetRegistryString(const std::string& valueName, const std::string& keyPath);

// Steps 1 to 3 of the program's entry: InitGlobals, FindSweeplot, the command line. False
// when the program must end (the device API failed).
bool StartUp(const std::string& commandLine);

// VQTerminate once per run, whichever way the program leaves.
void TerminateApi();
bool apiTerminated();
void resetTerminateFlag(); // tests

} // namespace tunedeck::configurator::mdlMain
