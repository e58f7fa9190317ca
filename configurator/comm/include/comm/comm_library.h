// CommLibrary: the configuration program's calls for talking to the current axis.
//
// Conventions of every routine here: arguments by reference (strings the routine changes
// are changed in the caller's variable; overloads taking a temporary exist for callers
// that pass a literal); `err` receives a CommErrorCode and is left as the caller set it
// when the routine does not act (wrong mode, wrong device kind, closed port), so callers
// pass an err that holds 0; a non-zero `showErrors` lets the routine show its own box.
#pragma once

#include "comm/globals.h"

#include <cstdint>
#include <optional>
#include <string>

namespace tunedeck::configurator::CommLibrary {

// ---- serial drive protocol (the port control frmTuneDeck3.Comm1) ----
// Reads the echo of `cmd` (the command as sent, with its CR). err 0 to 4.
void GetSerialEcho(const std::string& cmd, std::string& echo, const int16_t& timeoutSec,
                   int16_t& err, const int16_t& showErrors);
// Reads one answer line. err 0, 1, 2 (a prompt came instead) or 4 (drive error).
void GetSerialData(const std::string& cmd, std::string& data, const int16_t& timeoutSec,
                   int16_t& err, const int16_t& showErrors);
// Waits for the drive's prompt ("->", "=>" or "l>"). err 0, 1 or 4; its box sets
// gSerialCancel.
void GetSerialPrompt(const std::string& cmd, int16_t& err, const int16_t& showErrors);
// Reads one line of a multi-line reply; err 2 when the prompt ended the reply.
void SerialLineInput(std::string& line, const int16_t& timeoutSec, int16_t& err,
                     const int16_t& showErrors);
// Sends cmd (CR appended in place when missing) and reads its echo; no prompt wait.
void SendCommandNoPrompt(std::string& cmd, int16_t& err, const int16_t& showErrors);
void SendCommandNoPrompt(std::string&& cmd, int16_t& err, const int16_t& showErrors);
// The multidrop address of the drive whose prompt arrives within 0.21 s: 0 to 31, -1.
void FindSerialPrompt(int16_t& address, int16_t& timedOut, const int16_t& showErrors);
// A device pick's selection of the drive at `address` (0 to 31): writes its selection and
// reads its prompt as FindSerialPrompt does (`found` as its `address`). A drive whose prompt
// has not come within the prompt window is given as long as the line has shown a drive may
// take to answer (at least a command's first-character echo time-out, 2 s), then asked once
// more and given as long again, before the search says it timed out (with showErrors,
// FindSerialPrompt's box). The scan keeps the window alone.
void PickSerialDrive(const int16_t& address, int16_t& found, int16_t& timedOut, const int16_t& showErrors);
// FindSerialPrompt without boxes, for a selection made while the terminal is open: what it
// reads (the selected drive's answer) is kept for the terminal's reader to show, as though
// the terminal had read it itself.
void FindSerialPromptForTerminal(int16_t& address, int16_t& timedOut);
// Writes CR, waits for the drive's answer to it and discards everything received.
void FlushSerialInput();
// Everything received and not yet read (the terminal's reader); the port's read length
// stays as it was. What is read here counts toward the answers the drive still owes.
std::string TakeSerialInput();
// Position (from 1) of the first character at or after `start` whose code is 32 or below;
// 0 when none.
int16_t FindControlChar(const int16_t& start, const std::string& text);

// ---- drive variables, on every road ----
// A drive command: an assignment (NAME=value) or a bare word.
void SendCommand(std::string& cmd, int16_t& err, const int16_t& showErrors);
void SendCommand(std::string&& cmd, int16_t& err, const int16_t& showErrors);
void GetValue(std::string& name, std::string& value, int16_t& err, const int16_t& showErrors);
void GetValue(std::string&& name, std::string& value, int16_t& err, const int16_t& showErrors);
// Reads a drive variable whose value is a number (GetValue, then CommReplies::ParseVariableValue).
// A reply that is no such number is a failed read: err becomes kCommDeviceError, with a box
// when showErrors is set, and nothing is given, so a garbled reply never shows as a value.
// Off-line nothing is read and nothing is given (err untouched).
std::optional<double> GetNumber(const std::string& name, int16_t& err, const int16_t& showErrors);
// active: 0, or the drive's enable state.
void GetDriveActive(int16_t& active, int16_t& err, const int16_t& showErrors);
// Asks before disabling an active drive; err 5 when the user declines.
void DisableIfActive(const int16_t& unused, int16_t& err, const int16_t& showErrors);

// ---- controller queries and SERCOS parameters (err 0 or 4) ----
void GetIDNString(const int32_t& idn, const int16_t& element, std::string& text, int16_t& err,
                  const int16_t& showErrors);
void GetIDNValue(const int32_t& idn, const int16_t& element, std::string& text, int16_t& err,
                 const int16_t& showErrors);
void SetIDNValue(const int32_t& idn, const int16_t& element, const int32_t& value, int16_t& err,
                 const int16_t& showErrors);
void GetControllerValue(const std::string& cmd, std::string& answer, int16_t& err,
                        const int16_t& showErrors);
void SendControllerCommand(const std::string& cmd, int16_t& err, const int16_t& showErrors);
// prop becomes the whole command sent ("?" axis name "." prop).
void GetAxisProperty(std::string& prop, std::string& answer, int16_t& err,
                     const int16_t& showErrors);
void GetAxisProperty(std::string&& prop, std::string& answer, int16_t& err,
                     const int16_t& showErrors);

// ---- terminal ----
void ShowTerminalPrompt();
// Characters sent to the drive's line since its last line end that it may still hold (0 once
// the program erased a line left half-typed, or a CR ended it).
int TypedOnLine();

// ---- the serial line gone ----
// A drive that does not answer and a line that is gone are told apart: when the port itself
// hung up or failed (an adapter unplugged, the far end's terminal closed) and cannot be had
// again, the serial routines give kCommLineGone instead of a time-out, and where they show
// errors their box says that the line is gone, naming the port, instead of a time-out's.

// Held for the life of a run of many exchanges on the current axis (a transmit, a motor
// send, a listing read). Once the run's line is found gone, that is said once, by the access
// that found it, whether or not that access shows its errors; every later serial access of
// the run then fails at once with kCommLineGone, touching the line not at all and showing
// nothing, also when the line comes back meanwhile, so the run ends at its next look at an
// error with nothing more sent. Runs inside a run share the outermost one's state.
class LineRun {
public:
    LineRun();
    ~LineRun();
    LineRun(const LineRun&) = delete;
    LineRun& operator=(const LineRun&) = delete;
    // The run's line was found gone.
    bool lineGone() const;
};

} // namespace tunedeck::configurator::CommLibrary
