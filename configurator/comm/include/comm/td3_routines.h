// TD3Routines: the drive communication layer's part of the program-wide routines: the
// serial primitives, the COM port, controller axis commands and SERCOS procedures, drive
// identification, unit factors, drive actions, operation modes, gain limits and the SERCOS
// motor name. Conventions as in comm_library.h.
#pragma once

#include "comm/globals.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tunedeck::configurator::TD3Routines {

// ---- serial primitives ----
// Sends text one character at a time, awaiting each echo (6 s for CR, else timeoutSec).
void SerialPutStringWait(const std::string& text, const int16_t& timeoutSec, int16_t& err,
                         const int16_t& showErrors);
// Writes text unchanged, no echo wait.
void SerialOutput(const std::string& text);

// ---- texts ----
// The last device message up to ", Task:"; the whole message when it has none;
// "Unknown Error" when there is no message.
std::string GetDeviceErrorText();
// "MC" (SERCOS drive), "SC" (VLSC axis) or "".
std::string ControllerKindName();

// ---- COM port, terminal, device list ----
// 0 opened; 6 or 7 when it could not be opened (the user's Yes or No to "Change
// Communications Settings?").
int16_t OpenComPort(const int16_t& port, const int32_t& baud);
void TerminalSend(const std::string& text);
void DestroyAllDevices();
// Counts the device API list's controllers, SERCOS axes and serial axes into
// gTableControllers, gTableSercosAxes and gTableSerialAxes, sets gDevicesDefined (1 when
// it holds any device) and records each serial axis's baud rate in its port's
// gComBaudRates entry.
void CountApiDevices();
// The entries of the main window's device list, one per axis in the device API's order:
// "<axis name> (<controller label>)" or "<axis name> ( COM<gComPort> : <gBaudRate>)", with
// the axis handle. Empty optional when the device API gives no iterator.
std::optional<std::vector<DeviceComboItem>> DeviceComboItems();
// Rebuilds the main window's device list (through hooks.fillDeviceCombo, which clears it
// and adds the entries sorted); selects nothing. Leaves it unchanged when the device API
// gives no iterator.
void FillDeviceCombo();

// ---- controller files ----
bool PutFileToController(std::string& cmd, std::string& localPath, std::string& errText);
bool GetFileFromController(const std::string& cmd, const std::string& localPath,
                           std::string& errText);
// The file name after the last "\\" or "/" (the whole path when that stands first).
std::string GetFileTitle(const std::string& path);

// ---- controller axis commands and SERCOS procedures ----
void SendAxisCommand(std::string& cmd, int16_t& err, const int16_t& showErrors);
void SendAxisCommand(std::string&& cmd, int16_t& err, const int16_t& showErrors);
// showErrors 5: no box, the device's error text comes back in answer.
void GetControllerText(const std::string& cmd, std::string& answer, int16_t& err,
                       const int16_t& showErrors);
void StartSercosProcedure(const int32_t& idn, const std::string& serialCmd, int16_t& err,
                          const int16_t& showErrors);
void PauseSercosProcedure(const int32_t& idn, int16_t& err, const int16_t& showErrors);
void CancelSercosProcedure(const int32_t& idn, int16_t& err, const int16_t& showErrors);
// Starts the procedure, polls its state (every kProcedurePollMs) until it ends (or
// kProcedureTimeoutSec passes) and always sends the cancel command afterwards. err 0 only
// when a poll answered the state "ended" (bit value 4 clear) without the error bit (8); a
// failed or malformed poll is asked again.
void ExecuteSercosProcedure(const int32_t& idn, const std::string& serialCmd, int16_t& err,
                            const int16_t& showErrors);
// Bound of ExecuteSercosProcedure's state poll: long enough for a save of the drive's
// parameters, which the serial road allows 100 s per character.
constexpr int kProcedureTimeoutSec = 120;
// Pause between two state polls of ExecuteSercosProcedure.
constexpr int kProcedurePollMs = 100;

// ---- identification ----
void IdentifyDrive();
void GetFirmwareVersion(float& version);
void ReadCurrentRatings();

// ---- unit factors of SERCOS drive variables ----
struct ScaleFactorRow {
    std::string Name;
    float Factor = 0;
};
// The 17 rows as they stand now (rows 7 and 12 named only on a SERCOS drive).
std::array<ScaleFactorRow, 17> ScaleFactorTable();
// The factor of `name` (exact match); 0 when none, and always 0 on a VLSC axis.
double GetScaleFactor(const std::string& name);

// ---- drive actions ----
// The enable option buttons of a screen (optEnable and optSysEnable, element 0 "Disable",
// element 1 "Enable").
class EnableOptionButtons {
public:
    virtual ~EnableOptionButtons() = default;
    // A state that could not be read (the request failed or the answer was no number):
    // the pair then shows neither element, never a state the drive did not report.
    static constexpr int16_t kNotRead = -1;
    // Sets element `index` of the array to Value True; kNotRead clears both; any other
    // index the array lacks changes nothing. Setting an element raises the screen's Click
    // handling as the user's click does; clearing raises none.
    virtual void setOptEnable(int16_t index) = 0;
    virtual void setOptSysEnable(int16_t index) = 0;
};
void ReadEnableState(EnableOptionButtons& form);
void SetDriveEnable(const int16_t& state);
void StopMotion();
void ResetSercosFaults(const std::string& serialCmd, int16_t& err, const int16_t& showErrors);
void SaveToDrive();
void SetMPhase(const std::string& value);

// ---- operation modes and gain limits ----
int16_t GetCompMode();
// GetCompMode's read, nothing when it failed (the 0 GetCompMode then gives is no mode the
// drive told): what a choice made from the drive's mode is made from.
std::optional<int16_t> ReadCompMode();
int16_t GetOpMode();
int16_t GetMcOpMode();
void SelectOpMode(const int16_t& newMode);
// The display name of a mode (serial and SERCOS drives, or VLSC axes); "" outside the list.
std::string OpmodeName(int16_t mode, bool vlsc);
void InitPositionGainLimits();
void InitVelocityGainLimits();

// ---- SERCOS motor name (IDN 141); failures give err 1 ----
void GetSercosMotorName(int16_t& err, std::string& text);
void SetSercosMotorName(int16_t& err, const std::string& name, const int16_t& showErrors);

} // namespace tunedeck::configurator::TD3Routines
