// Names for the values the screens test and send again and again: the results of
// TD3Routines.OpenComPort, key codes, the SERCOS diagnostic IDNs and their bits, the
// multidrop address character, and the facts that differ by device kind. The device API's
// own names (VQ_PRODUCT_DRIVE, VQ_COMM_SERIAL ...) come from vqapi32.h.
#pragma once

#include "comm/globals.h"

#include <cstdint>

namespace tunedeck::configurator {

// ---- TD3Routines.OpenComPort ----
enum OpenComPortResult : int16_t {
    kComPortOpened = 0,
    kComPortChangeSettings = 6,  // the port did not open; the user wants the settings screen
    kComPortStayOffLine = 7,     // the port did not open; the program stays off-line
};

// ---- key codes of the key events (the original's key code numbers) ----
enum KeyCode : int {
    kKeyF1 = 112,
    kKeyF9 = 120,  // disables the axis
};

// ---- SERCOS diagnostics the main window polls (element 7, operation data) ----
enum SercosIdn : int32_t {
    kIdnClass1Diagnostic = 11,  // C1D: shut-down errors
    kIdnClass2Diagnostic = 12,  // C2D: warnings
    kIdnInterfaceStatus = 14,   // interface status
};
// C1D bits that are drive faults, and the manufacturer-specific one.
inline constexpr int32_t kC1DFaultBits = 0xBBF7;
inline constexpr int32_t kC1DManufacturerFault = 0x8000;
// C2D bits that are warnings, and the manufacturer-specific one.
inline constexpr int32_t kC2DWarningBits = 0x8005;
inline constexpr int32_t kC2DManufacturerWarning = 0x8000;
// Interface status bits that are communication faults.
inline constexpr int32_t kInterfaceFaultBits = 0x3F8;
// A procedure command's state (idnstate): still running, ended with an error.
inline constexpr int32_t kProcedureRunning = 4;
inline constexpr int32_t kProcedureError = 8;

// ---- multidrop addresses of serial drives: 0 to 31, named "0" to "9", "A" to "V" ----
inline constexpr int kMultidropAddresses = 32;
constexpr char MultidropChar(int address) {
    return address >= 0 && address <= 9 ? static_cast<char>('0' + address) : static_cast<char>(address + 55);
}
// The address a character names, computed as the original does from its code (a digit's
// value, else the code less 55): "0" to "9" and "A" to "V" give 0 to 31.
constexpr int MultidropAddress(char c) { return c >= '0' && c <= '9' ? c - '0' : static_cast<unsigned char>(c) - 55; }

// ---- facts that differ by device kind (gControllerType) ----
struct DeviceKindFacts {
    int16_t kind;
    bool pollsSerialStatus;      // the idle poll reads STAT from the drive itself
    bool hasTerminal;            // the toolbar's terminal key opens the terminal
    const char* phaseQuery;      // the ring phase (or connection mode) the poll reads
    const char* phaseCommand;    // ... and sets, followed by the value
    int phaseListOffset;         // value = list index + offset
    bool baudRateSettable;       // the SERCOS baud-rate list sends its choice
};

const DeviceKindFacts& deviceKind(int16_t controllerType);

} // namespace tunedeck::configurator
