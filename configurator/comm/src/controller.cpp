// Controller axis commands, SERCOS procedures, the SERCOS motor name and controller files.
#include "comm/comm_library.h"
#include "comm/replies.h"
#include "comm/td3_routines.h"
#include "detail.h"
#include "comm/idle.h"
#include "comm/names.h"

#include "platform/vbrt.h"

#include <cmath>

namespace tunedeck::configurator {

using namespace detail;
using dialogs::Buttons;
using dialogs::Icon;
using dialogs::Result;

namespace {

// The commands that test this return at once when it is false and leave err as the caller set it.
bool onLine() { return G().gCommMode == kOnLine; }

// The drive address of the current axis; false (with the query that failed in `command`)
// when it could not be read: no command is then built from what came back.
bool daddOf(VQHANDLE controller, std::string& dadd, std::string& command) {
    // The command comes back holding the query on success too, so a caller overwrites it before
    // sending its own.
    return readDriveAddress(controller, 150, dadd, command);
}

// With dadd "3", idn 99 and value 3 this gives "writeidnvalue drive=3 idn=99 value=3".
std::string procedureCommand(const std::string& dadd, int32_t idn, int value) {
    return "writeidnvalue drive=" + dadd + " idn=" + std::to_string(idn) + " value=" + std::to_string(value);
}

// Chooses only the wording of the boxes; the commands sent are the same for both kinds.
bool sercos() { return G().gControllerType == kSercosDrive; }

std::string procedureText(const std::string& first, const std::string& dev, const std::string& command) {
    return joinCr({first, "", "The error message was:", dev, "", "The procedure that was commanded was:",
                   quoted(command)}) +
           "\r\r";
}

// Reads the last device message at the time of the call, so it has to run before another command
// can replace that message. The location from ", Task:" on is left out.
void procedureBox(const std::string& first, const std::string& command) {
    box(procedureText(first, cutBefore(originalDeviceMessage(), ", Task:"), command), Buttons::OK,
        Icon::None, sercos() ? "Sercos Procedure Error" : "VLSC Procedure Error");
}

// One procedure control command (start 3, pause 1, cancel 0).
void procedureControl(int32_t idn, int value, const char* verb, int16_t& err, const int16_t& showErrors) {
    if (!onLine()) return;
    VQHANDLE controller = axisController(G().gCurrentDevice);
    std::string dadd, command;
    const bool addressed = daddOf(controller, dadd, command);
    // Without an address the command stays the failed query, so the box below shows what was
    // really sent.
    if (addressed) command = procedureCommand(dadd, idn, value);
    if (addressed && execCmd(controller, command) == 0) {
        err = kCommOk;
        return;
    }
    err = kCommDeviceError;
    if (showErrors)
        procedureBox(std::string("TUNEDECK was unable to successfully ") + verb + (sercos() ? " a Sercos procedure." : " a VLSC procedure."),
                     command);
}

} // namespace

// The caller's cmd is changed: it comes back with the axis name and a dot in front, so the same
// string must not be passed in again as a bare command. On line, err is written only on failure;
// the caller sets it beforehand to recognise success.
void TD3Routines::SendAxisCommand(std::string& cmd, int16_t& err, const int16_t& showErrors) {
    if (!onLine()) return;
    VQHANDLE controller = axisController(G().gCurrentDevice);
    cmd = deviceName(G().gCurrentDevice, 250) + "." + cmd;
    const std::string kind = ControllerKindName();
    // Tested after the name is added, so a break inside the device name is caught as well.
    // "home\r" passes, "home\rstop" is refused.
    if (hasInnerLineBreak(cmd)) {
        err = kCommDeviceError;
        if (showErrors) refusedBox(cmd, "VELTRA " + kind + " Error");
        return;
    }
    if (execCmd(controller, cmd) == 0) return;
    err = kCommDeviceError;
    if (showErrors)
        box(joinCr({"TUNEDECK was unable to successfully issue a command to the VELTRA " + kind + " Controller.",
                    "", "The error message was:", cutBefore(originalDeviceMessage(), ", Task:"), "",
                    "The command that was issued to the VELTRA " + kind + " was:", "", quoted(cmd)}),
            Buttons::OK, Icon::None, "VELTRA " + kind + " Error");
}

// Takes temporaries. Inside, cmd is a named variable and so an lvalue, which makes this call the
// overload above and not itself.
void TD3Routines::SendAxisCommand(std::string&& cmd, int16_t& err, const int16_t& showErrors) {
    SendAxisCommand(cmd, err, showErrors);
}

// showErrors has three meanings here: 0 fails silently, 5 puts the error text into answer in place
// of a box, and other values show a box. Except with 5, a failure leaves answer untouched, so err
// must be looked at before answer is used.
void TD3Routines::GetControllerText(const std::string& cmd, std::string& answer, int16_t& err,
                                    const int16_t& showErrors) {
    if (!onLine()) return;
    if (hasInnerLineBreak(cmd)) {
        err = kCommDeviceError;
        if (showErrors == 5)
            answer = "TUNEDECK did not send this command because it holds a line break.";
        else if (showErrors)
            refusedBox(cmd, "VELTRA SC Error");
        return;
    }
    TextBuffer reply(65000);
    if (execCmdResponse(axisController(G().gCurrentDevice), cmd, reply) == 0) {
        answer = reply.text();
        err = kCommOk;
        return;
    }
    err = kCommDeviceError;
    if (showErrors == 0) return;
    if (showErrors == 5) {
        // The raw message goes back whole, with its location, unlike the text in the box below.
        answer = originalDeviceMessage(250);
        return;
    }
    box(joinCr({"TUNEDECK was unable to retrieve a value from the VELTRA SC Controller.", "",
                "The error message was:", cutBefore(originalDeviceMessage(), ", Task:"), "",
                "The command that was issued to the VELTRA SC was:", "", quoted(cmd)}),
        Buttons::OK, Icon::None, "VELTRA SC Error");
}

// Returns as soon as the start command is accepted or refused; it does not wait for the procedure
// to end. The unnamed string is ignored.
void TD3Routines::StartSercosProcedure(const int32_t& idn, const std::string&, int16_t& err,
                                       const int16_t& showErrors) {
    procedureControl(idn, 3, "initiate", err, showErrors);
}

void TD3Routines::PauseSercosProcedure(const int32_t& idn, int16_t& err, const int16_t& showErrors) {
    procedureControl(idn, 1, "pause", err, showErrors);
}

void TD3Routines::CancelSercosProcedure(const int32_t& idn, int16_t& err, const int16_t& showErrors) {
    procedureControl(idn, 0, "cancel", err, showErrors);
}

// Starts the procedure and holds the caller until it ends, fails or times out: start command,
// short pause, polls of its state, an error box if wanted, then the reset.
void TD3Routines::ExecuteSercosProcedure(const int32_t& idn, const std::string&, int16_t& err,
                                         const int16_t& showErrors) {
    if (!onLine()) return;
    VQHANDLE controller = axisController(G().gCurrentDevice);
    std::string dadd, query;
    const bool addressed = daddOf(controller, dadd, query);
    const std::string start = addressed ? procedureCommand(dadd, idn, 3) : query;
    // Nothing was started on this path, so it leaves without polling and without the reset.
    if (!addressed || execCmd(controller, start) != 0) {
        err = kCommDeviceError;
        if (showErrors)
            procedureBox(sercos() ? "TUNEDECK was unable to successfully execute a Sercos procedure."
                                  : "TUNEDECK was unable to successfully execute a VLSC procedure.",
                         start);
        return;
    }
    clock::Clock& c = clock::current();
    // The loop takes a state without the running bit as finished. A poll sent before the drive had
    // set that bit would end the wait too early.
    idleSleep(std::chrono::milliseconds(250), c);
    // For address "3" and idn 99 the poll is "?idnstate(3,99)".
    const std::string poll = "?idnstate(" + dadd + "," + std::to_string(idn) + ")";
    clock::Deadline deadline(c, std::chrono::seconds(kProcedureTimeoutSec));
    // A poll that fails or answers no number says nothing about the procedure: it is asked
    // again, paced, until the procedure ends or the time-out passes. An error state ends it
    // as a failure, busy or not.
    err = kCommOk;
    for (;;) {
        TextBuffer state(250);
        std::optional<int32_t> bits;
        // Stays empty when the poll fails or its answer is no whole number; both tests below then
        // pass it over.
        if (execCmdResponse(controller, poll, state) == 0) bits = CommReplies::ParseWholeNumber(state.text());
        if (bits && (*bits & kProcedureError)) {
            err = kCommDeviceError;
            break;
        }
        if (bits && !(*bits & kProcedureRunning)) break;
        // Looked at after the poll, so at least one poll is made, and an end seen by the last one
        // still counts as success.
        if (deadline.expired()) {
            err = kCommDeviceError;
            break;
        }
        // The pause between two polls keeps the drive from being flooded with polls; the
        // windows paint and their timers run meanwhile (input waits).
        idleSleep(std::chrono::milliseconds(kProcedurePollMs), c);
    }
    // The box comes before the reset, because it shows the last device message and the reset is
    // one more command.
    if (err != kCommOk && showErrors)
        procedureBox(sercos() ? "Sercos procedure." : "VLSC procedure error.", start);
    // Resets the procedure command in the drive after every run.
    execCmd(controller, procedureCommand(dadd, idn, 0));
}

// ---------------------------------------------------------------------------------------
// SERCOS motor name

void TD3Routines::GetSercosMotorName(int16_t& err, std::string& text) {
    // Success is assumed first and withdrawn at the end; unlike the axis commands, this does not
    // ask whether the program is on line.
    err = kCommOk;
    VQHANDLE controller = axisController(G().gCurrentDevice);
    std::string dadd, query;
    TextBuffer reply(25);
    if (daddOf(controller, dadd, query) && execCmdResponse(controller, "?IDNString(" + dadd + ", 141, 7)", reply) == 0) {
        // The name is given back with gQuote in front and nothing behind it, so callers must allow
        // for that prefix.
        text = G().gQuote + reply.text();
        return;
    }
    err = 1;
    text = "N/A";
}

void TD3Routines::SetSercosMotorName(int16_t& err, const std::string& name, const int16_t& showErrors) {
    err = kCommOk;
    VQHANDLE controller = axisController(G().gCurrentDevice);
    std::string dadd, query;
    const bool addressed = daddOf(controller, dadd, query);
    // Built before the checks so that the refusal box can show it; it is sent only if both the
    // name and the address are good.
    std::string command = "WriteIDNString Drive=" + dadd + " IDN=141 String=" + name;
    // Stricter than the test for whole commands: the name is the last part of the command, and
    // even a line end at its very end is refused.
    if (hasLineBreak(name)) {
        err = 1;
        if (showErrors) refusedBox(command, "Sercos Communications Error");
        return;
    }
    if (!addressed) command = query;  // what failed; nothing is built from its answer
    if (addressed && execCmd(controller, command) == 0) return;
    err = 1;
    if (showErrors)
        box(joinCr({"Communications error message was:", GetDeviceErrorText(), "", "Transmitted command was:",
                    G().gQuote + command}),
            Buttons::OK, Icon::None, "Sercos Communications Error");
}

// ---------------------------------------------------------------------------------------
// Controller files

// The file name after the last folder separator, "\\" or "/".
std::string TD3Routines::GetFileTitle(const std::string& path) {
    // "C:\prg\a.prg" and "/prg/a.prg" both give "a.prg"; a path without a separator comes back
    // whole.
    auto at = path.find_last_of("\\/");
    if (at == std::string::npos || at < 1) return path;
    return path.substr(at + 1);
}

namespace {

// Does the work for both directions and sets errText in each case: empty on success, the reason on
// failure.
bool transfer(bool put, const std::string& cmd, const std::string& localPath, std::string& errText) {
    auto& g = G();
    if (g.hooks.setBusyPointer) g.hooks.setBusyPointer(true);
    const VqApi& api = vqApi();
    auto fn = put ? api.VQPutFile : api.VQGetFile;
    VQHANDLE controller = axisController(g.gCurrentDevice);
    // An entry point that was not bound counts as a failed transfer, so it takes the same error
    // path as a refusal by the controller.
    VQApiErrorCode r = fn ? fn(controller, cmd.c_str(), localPath.c_str()) : VQ_ERROR_NOT_INSTALLED;
    // Reset before the result is looked at, so the pointer is restored on success and failure
    // alike.
    if (g.hooks.setBusyPointer) g.hooks.setBusyPointer(false);
    if (r == 0) {
        errText.clear();
        return true;
    }
    std::string text;
    // The device's own message is preferred; if it cannot be read, the API's text for the code r
    // takes its place.
    if (!originalDeviceMessage(256, text)) text = errorMessage(r, 256);
    errText = vbrt::Trim(text);
    return false;
}

bool chooseFile(const std::string& preset, const std::string& filter, const std::string& ext,
                std::string& localPath) {
    dialogs::FileDialogRequest r;
    r.kind = dialogs::FileDialogKind::Open;
    r.fileName = preset;
    r.filter = filter;
    r.defaultExt = ext;
    auto res = dialogs::fileDialog(r);
    // A cancelled dialog leaves localPath and the remembered folder as they were.
    if (!res.ok) return false;
    localPath = res.fileName;
    // "/home/u/a.prg" remembers "/home/u". "/a.prg" remembers "/", since cutting at position 0
    // would leave an empty folder. A name without a slash changes nothing.
    if (const auto slash = localPath.find_last_of('/'); slash != std::string::npos)
        G().gLastFileFolder = slash == 0 ? std::string("/") : localPath.substr(0, slash);
    return true;
}

} // namespace

// A bare "send" or "upgradefirmware", in either case, asks for the file and fills in localPath;
// other commands use the path passed in. A cancelled dialog returns false with errText empty,
// which lets the caller tell it from a refused line break.
bool TD3Routines::PutFileToController(std::string& cmd, std::string& localPath, std::string& errText) {
    const std::string upper = vbrt::UCase(cmd);
    // Cancelling the file dialog abandons the transfer.
    if (upper == "SEND") {
        if (!chooseFile("*.prg", "PRG (*.prg)|*.prg|CAM (*.cam)|*.cam|All (*.*)|*.*", "prg", localPath)) {
            errText.clear();
            return false;
        }
        // The controller is given only the file name, while localPath keeps the full path for
        // reading the file: "/home/u/a.prg" gives "send a.prg".
        cmd = "send " + GetFileTitle(localPath);
    }
    if (vbrt::Trim(upper) == "UPGRADEFIRMWARE") {
        if (!chooseFile("vxworksz", "All (*.*)|*.*", "vxworksz", localPath)) {
            errText.clear();
            return false;
        }
    }
    // Whatever stood around the keyword, such as blanks or arguments, is dropped, and the command
    // goes out in lower case.
    if (contains(vbrt::UCase(cmd), "UPGRADEFIRMWARE")) cmd = "upgradefirmware";
    // Has to follow the dialog, because the chosen file's name is part of cmd by now and may
    // itself hold a line break.
    if (hasInnerLineBreak(cmd)) {
        errText = "TUNEDECK did not send this command because it holds a line break.";
        return false;
    }
    return transfer(true, cmd, localPath, errText);
}

bool TD3Routines::GetFileFromController(const std::string& cmd, const std::string& localPath,
                                        std::string& errText) {
    // The command goes out as given, with no dialog and no rewriting, so the caller supplies both
    // it and the local path complete.
    if (hasInnerLineBreak(cmd)) {
        errText = "TUNEDECK did not send this command because it holds a line break.";
        return false;
    }
    return transfer(false, cmd, localPath, errText);
}

} // namespace tunedeck::configurator
