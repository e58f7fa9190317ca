// Drive variables on every road, the enable-state query, and the controller queries and
// SERCOS parameter commands.
#include "comm/comm_library.h"
#include "comm/td3_routines.h"
#include "comm/replies.h"
#include "detail.h"

#include "platform/vbrt.h"

#include <cctype>
#include <cmath>
#include <cstdint>
#include <optional>
#include <string_view>

namespace tunedeck::configurator {

using namespace detail;
using dialogs::Buttons;
using dialogs::Icon;
using dialogs::Result;

namespace {

enum class Road { Serial, Controller, Vlsc };

// Only an axis that isSercosAxis() accepts can leave the serial road, and then only with
// controller type kSercosDrive or kVlscAxis. The choice is made anew on every call, so a change of
// gControllerType redirects the very next command.
Road road() {
    if (isSercosAxis()) {
        if (G().gControllerType == kSercosDrive) return Road::Controller;
        if (G().gControllerType == kVlscAxis) return Road::Vlsc;
    }
    return Road::Serial;
}

// The controller roads run this before hasLineBreak, so a closing return meant for the serial road
// does not get the line refused. It shortens the caller's own string.
void dropTrailingCrs(std::string& s) {
    while (!s.empty() && s.back() == '\r') s.pop_back();
}

// An empty string counts as blank too, because find_first_not_of finds nothing in it. Spaces
// followed by a return do not count.
bool blankOrLineEnd(const std::string& s) {
    if (s == "\n" || s == "\r" || s == "\r\n") return true;
    return s.find_first_not_of(' ') == std::string::npos;
}

// A name of letters, digits, "_" and "." names a drive variable; anything else before the
// "=" is a command with its arguments ("JOG 250 TimeJog=500", "MOVE 1000 VCRUISE=500 ABS=0"),
// which passes as it stands.
bool variableName(std::string_view name) {
    // An empty name, as in "=5", is no variable, so splitAndScale passes such a line on as a
    // command.
    if (name.empty()) return false;
    // The unsigned type matters: std::isalnum is undefined for the negative values a plain char
    // can hold.
    for (unsigned char c : name)
        if (!std::isalnum(c) && c != '_' && c != '.') return false;
    return true;
}

// Splits an assignment and scales its value for a drive behind a controller. Values are
// rounded to the nearest whole number (halves away from zero): a factor such as 100 turns
// 1.15 into 114.99999..., which must still send 115. False when the assignment is refused: a
// variable that holds a number gets one only when the whole value is a number, never 0 for
// an empty value or the leading number of a typo ("3x0" would be 3000 at a factor of 1000).
bool splitAndScale(const std::string& cmd, std::string& name, std::string& value, bool& assignment) {
    // Only the first "=" splits the line: "MOVE 1000 VCRUISE=500 ABS=0" gives the name "MOVE 1000
    // VCRUISE" and the value "500 ABS=0".
    auto eq = cmd.find('=');
    assignment = eq != std::string::npos;
    // Without "=" the whole text, such as "DIS", travels as the name with an empty value.
    if (!assignment) {
        name = cmd;
        value.clear();
        return true;
    }
    name = cmd.substr(0, eq);
    value = cmd.substr(eq + 1);
    if (!variableName(name)) {
        // "JOG 250 TimeJog=" goes out with the value 0. An empty value would make the VLSC road
        // drop the "=" as well, since it takes emptiness to mean that there was no assignment.
        if (value.empty()) value = "0";
        return true;
    }
    if (value.empty()) return false;
    const double factor = TD3Routines::GetScaleFactor(name);
    // A factor of 0 means that no conversion applies. Text variables must leave here, before the
    // number check below would refuse them.
    if (factor == 0 && CommReplies::VariableHoldsText(name)) return true;
    const auto number = vbrt::TypedNumber(value);
    if (!number) return false;
    if (factor == 0) return true;  // sent as typed
    // MIPEAK=1.15 at factor 100 is sent as 115, and DEC=500 at factor -1 as -500. A product too
    // large for a double becomes infinite and is refused below.
    const double scaled = std::round(*number * factor);
    if (!std::isfinite(scaled)) return false;
    value = wholeNumber(scaled);
    return true;
}

// The box for an assignment refused before anything was sent.
void noNumberBox(const std::string& cmd, const std::string& title) {
    box(joinCr({"TUNEDECK did not send this command because its value is no number:", "", quoted(cmd)}),
        Buttons::OK, Icon::Exclamation, title);
}

// The line shown is the one after scaling, so it can differ from what was typed: MIPEAK=3 appears
// as MIPEAK=300.
std::string controllerErrorLayout(const std::string& devText, const std::string& sent) {
    return joinCr({"Error message was:", devText, "", "Transmitted command was:", quoted(sent)});
}

} // namespace

// ---------------------------------------------------------------------------------------

void CommLibrary::SendCommand(std::string& cmd, int16_t& err, const int16_t& showErrors) {
    // Sends one line on the road of the current axis and changes cmd in place: the controller
    // roads cut closing returns, the serial road adds a missing one. On the controller roads
    // showErrors decides only whether a box appears; err is set either way.
    auto& g = G();
    // A blank line is dropped as a success when a controller is in use, while a serial drive still
    // gets it.
    if (g.gControllerType != kSerialDrive && blankOrLineEnd(cmd)) {
        err = kCommOk;
        return;
    }
    switch (road()) {
    case Road::Controller: {
        dropTrailingCrs(cmd);
        err = kCommOk;
        if (hasLineBreak(cmd)) {
            err = kCommDeviceError;
            if (showErrors) refusedBox(cmd, "Sercos Error");
            return;
        }
        std::string name, value;
        bool assignment = false;
        // Scaling happens before the device API is called, so a refused value leaves the drive
        // untouched.
        if (!splitAndScale(cmd, name, value, assignment)) {
            err = kCommDeviceError;
            if (showErrors) noNumberBox(cmd, "Sercos Error");
            return;
        }
        const VqApi& api = vqApi();
        // An entry the device API does not provide counts as VQ_ERROR_NOT_INSTALLED and takes the
        // ordinary error path below, instead of a call through a null pointer.
        VQApiErrorCode r = api.VQVariableDriveSetStringValue
                               ? api.VQVariableDriveSetStringValue(g.gCurrentDevice, name.c_str(), value.c_str())
                               : VQ_ERROR_NOT_INSTALLED;
        if (r != 0) {
            err = kCommDeviceError;
            if (showErrors) {
                const std::string dev = deviceMessageText(originalDeviceMessage());
                box(controllerErrorLayout(dev, assignment ? name + "=" + value : name), Buttons::OK,
                    Icon::None, "Sercos Error");
            }
        }
        return;
    }
    case Road::Vlsc: {
        dropTrailingCrs(cmd);
        if (hasLineBreak(cmd)) {
            err = kCommDeviceError;
            if (showErrors) refusedBox(cmd, "VLSC Error");
            return;
        }
        std::string name, value;
        bool assignment = false;
        if (!splitAndScale(cmd, name, value, assignment)) {
            err = kCommDeviceError;
            if (showErrors) noNumberBox(cmd, "VLSC Error");
            return;
        }
        // An empty value can only mean a line without "=" here: splitAndScale refuses an empty
        // value for a variable and turns it into 0 for a command.
        std::string line = value.empty() ? name : name + "=" + value;
        err = kCommOk;
        // On this road the line goes to the axis's controller as a command, not to the drive
        // through the variable call used above.
        if (execCmd(axisController(g.gCurrentDevice), line) != 0) {
            err = kCommDeviceError;
            if (showErrors) {
                const std::string dev = deviceMessageText(originalDeviceMessage());
                box(controllerErrorLayout(dev, line), Buttons::OK, Icon::None, "VLSC Error");
            }
        } else {
            err = kCommOk;
        }
        return;
    }
    case Road::Serial: {
        // A line with SAVE anywhere in it, in any letter case, gets a limit of 100 instead of 4,
        // and the same limit serves both the sending and the wait for the echo.
        const int16_t t = contains(vbrt::UCase(cmd), "SAVE") ? 100 : 4;
        // The closing return is added first and then left out of the check, so "DIS" and "DIS\r"
        // both pass while a return or line feed further inside is refused.
        if (cmd.empty() || cmd.back() != '\r') cmd += '\r';
        if (hasLineBreak(std::string_view(cmd).substr(0, cmd.size() - 1))) {
            err = kCommDeviceError;
            if (showErrors) refusedBox(cmd, "Get Serial Echo");
            return;
        }
        TD3Routines::SerialPutStringWait(cmd, t, err, showErrors);
        if (err == kCommOk) {
            std::string echo;
            GetSerialEcho(cmd, echo, t, err, showErrors);
        }
        // After a time-out or a lost line no prompt is awaited. After other errors it still is,
        // because a prompt left unread would be taken for the start of the next command's answer.
        if (err == kCommTimeOut || err == kCommTimeOutPart || err == kCommLineGone) return;
        // The prompt's result is held apart so that it cannot replace an earlier error; it reaches
        // err only when all went well until then.
        int16_t e = kCommOk;
        GetSerialPrompt(cmd, e, showErrors);
        if (err == kCommOk) err = e;
        return;
    }
    }
}

void CommLibrary::SendCommand(std::string&& cmd, int16_t& err, const int16_t& showErrors) {
    // Inside this overload cmd is a named variable and so an lvalue, which makes this call the
    // overload above and not itself. It lets callers pass literals such as "DIS".
    SendCommand(cmd, err, showErrors);
}

void CommLibrary::GetValue(std::string& name, std::string& value, int16_t& err,
                           const int16_t& showErrors) {
    auto& g = G();
    // Off line nothing is asked, and both value and err keep what the caller put in them.
    if (g.gCommMode != kOnLine) return;
    switch (road()) {
    case Road::Controller: {
        dropTrailingCrs(name);
        err = kCommOk;
        if (hasLineBreak(name)) {
            err = kCommDeviceError;
            if (showErrors) refusedBox(name, "Error");
            return;
        }
        const VqApi& api = vqApi();
        TextBuffer b(100);
        VQApiErrorCode r = api.VQVariableDriveGetStringValue
                               ? api.VQVariableDriveGetStringValue(g.gCurrentDevice, name.c_str(), b.data(), b.length())
                               : VQ_ERROR_NOT_INSTALLED;
        if (r != 0) {
            err = kCommDeviceError;
            if (showErrors)
                box(cutBefore(originalDeviceMessage(), ", Task:"), Buttons::OK, Icon::None, "Error");
            return;
        }
        // The raw answer is stored before conversion, so when it turns out to be no number the
        // caller gets it unchanged together with kCommDeviceError. A failed read above leaves
        // value as it was.
        value = b.text();
        double factor = TD3Routines::GetScaleFactor(name);
        if (factor == 0) return;
        // A value to convert must be a number a drive variable holds: anything else is an error,
        // never 0 or a huge value scaled down into a plausible one.
        if (const auto n = CommReplies::ParseVariableValue(value)) {
            // Undoes the factor splitAndScale applied, but rounds down where that rounds to the
            // nearest: at factor 100 an answer of 300 becomes 3 and 250 becomes 2. At factor -1 an
            // answer of -500 becomes 500.
            value = wholeNumber(std::floor(*n / factor));
            return;
        }
        err = kCommDeviceError;
        if (showErrors)
            box("The drive's answer for " + name + " is no number: " + quoted(value), Buttons::OK, Icon::None,
                "Error");
        return;
    }
    case Road::Vlsc: {
        dropTrailingCrs(name);
        err = kCommOk;
        if (hasLineBreak(name)) {
            err = kCommDeviceError;
            if (showErrors) refusedBox(name, "VLSC Error");
            return;
        }
        std::string answer;
        // Errors are kept silent in this call so that only one box appears, the one below with the
        // VLSC title. No conversion follows, since GetScaleFactor gives 0 for a VLSC axis. A
        // failed query leaves value empty.
        GetControllerValue("?" + name, answer, err, 0);
        value = answer;
        if (err != kCommOk) {
            err = kCommDeviceError;
            if (showErrors)
                box(cutBefore(originalDeviceMessage(), ", Task:"), Buttons::OK, Icon::None, "VLSC Error");
        }
        return;
    }
    case Road::Serial: {
        value.clear();
        // The return goes onto a copy, so on this road the caller's name stays as it was, unlike
        // cmd in SendCommand.
        std::string command = name;
        if (command.empty() || command.back() != '\r') command += '\r';
        if (hasLineBreak(std::string_view(command).substr(0, command.size() - 1))) {
            err = kCommDeviceError;
            if (showErrors) refusedBox(command, "Get Serial Echo");
            return;
        }
        // The drive's reply is read in a fixed order: echo, data, prompt. The data is read only
        // after a good echo, otherwise the rest of the echo could pass for the value.
        TD3Routines::SerialPutStringWait(command, 2, err, showErrors);
        if (err == kCommOk) {
            std::string echo;
            GetSerialEcho(command, echo, 4, err, showErrors);
        }
        if (err == kCommOk) GetSerialData(name, value, 2, err, showErrors);
        // As in SendCommand, the prompt is skipped only when the drive has gone silent or the line
        // is lost; after other errors it is read so that the next exchange starts with empty
        // input.
        if (err == kCommTimeOut || err == kCommTimeOutPart || err == kCommLineGone) return;
        int16_t e = kCommOk;
        GetSerialPrompt(name, e, showErrors);
        if (err == kCommOk) err = e;
        return;
    }
    }
}

void CommLibrary::GetValue(std::string&& name, std::string& value, int16_t& err,
                           const int16_t& showErrors) {
    GetValue(name, value, err, showErrors);
}

std::optional<double> CommLibrary::GetNumber(const std::string& name, int16_t& err, const int16_t& showErrors) {
    // Off line the result is empty while err stays untouched, so a caller has to test the result
    // and not err alone.
    if (G().gCommMode != kOnLine) return std::nullopt;
    // GetValue may cut returns from the name it is given, so it works on a copy. The local error
    // starts at kCommOk, which keeps an old value in the caller's err from counting as a failure.
    std::string asked = name;
    std::string value;
    int16_t e = kCommOk;
    GetValue(asked, value, e, showErrors);
    err = e;
    if (e != kCommOk) return std::nullopt;
    if (const auto n = CommReplies::ParseVariableValue(value)) return n;
    err = kCommDeviceError;
    if (showErrors)
        box("The drive's answer for " + name + " is no number: " + quoted(value), Buttons::OK, Icon::None, "Error");
    return std::nullopt;
}

// Two ways to the same answer: a SERCOS axis is asked through its controller for the property
// "en", a serial drive with the command ACTIVE. An answer that is no number is reported as an
// error on both.
void CommLibrary::GetDriveActive(int16_t& active, int16_t& err, const int16_t& showErrors) {
    if (isSercosAxis()) {
        std::string answer;
        int16_t e = kCommOk;
        GetAxisProperty("en", answer, e, 0);
        if (e != kCommOk) {
            err = e;
            return;
        }
        // An answer that is no number is an error, not "disabled".
        const auto n = CommReplies::ParseRoundedNumber(answer);
        // The range is checked before the cast, which could otherwise turn 65536 into 0 and make
        // DisableIfActive take an enabled drive for a disabled one.
        if (!n || *n < INT16_MIN || *n > INT16_MAX) {
            active = 0;
            err = kCommDeviceError;
            return;
        }
        active = static_cast<int16_t>(*n);
        return;
    }
    // Set first, so a serial failure leaves 0 here and only err tells it from a drive that is
    // really disabled.
    active = 0;
    const std::string command = "ACTIVE\r";
    std::string data;
    TD3Routines::SerialPutStringWait(command, 2, err, showErrors);
    if (err == kCommOk) {
        std::string echo;
        GetSerialEcho(command, echo, 4, err, showErrors);
    }
    if (err == kCommOk) GetSerialData(command, data, 2, err, showErrors);
    if (err == kCommOk) {
        const auto n = CommReplies::ParseRoundedNumber(data);
        if (n && *n >= INT16_MIN && *n <= INT16_MAX)
            active = static_cast<int16_t>(*n);
        else
            err = kCommDeviceError;  // the prompt is still awaited below
    }
    if (err == kCommTimeOut || err == kCommTimeOutPart || err == kCommLineGone) return;
    int16_t e = kCommOk;
    GetSerialPrompt(command, e, showErrors);
    if (err == kCommOk) err = e;
}

void CommLibrary::DisableIfActive(const int16_t&, int16_t& err, const int16_t& showErrors) {
    int16_t active = 0;
    GetDriveActive(active, err, showErrors);
    // An unknown state ends here with its error and without a question; a drive already disabled
    // ends here with kCommOk.
    if (err != kCommOk || active == 0) return;
    Result r = box("Is it OK to Disable the Drive?", Buttons::YesNoCancel, Icon::Question,
                   "Variable Send");
    // Any answer but Yes leaves the drive enabled and returns kCommDeclined, so a caller must
    // check err before it goes on as if the drive were off.
    if (r != Result::Yes) {
        err = kCommDeclined;
        return;
    }
    SendCommand("DIS", err, showErrors);
}

std::string TD3Routines::GetDeviceErrorText() {
    std::string dev = originalDeviceMessage();
    if (dev.empty()) return "Unknown Error";
    return cutBefore(dev, ", Task:");
}

std::string TD3Routines::ControllerKindName() {
    switch (G().gControllerType) {
    case kSercosDrive: return "MC";
    case kVlscAxis: return "SC";
    default: return "";
    }
}

// ---------------------------------------------------------------------------------------
// Controller queries and SERCOS parameters

namespace {

// Common part of both IDN reads. With verb "IDNValue", drive address 3, IDN 109 and element 7 the
// query is "?IDNValue(3,109,7)".
void idnRead(const char* verb, int32_t replyLength, const int32_t& idn, const int16_t& element,
             std::string& text, int16_t& err, const int16_t& showErrors) {
    VQHANDLE controller = axisController(G().gCurrentDevice);
    std::string dadd, command;
    // A drive address that could not be read is no address: the read fails with the query
    // that failed, and nothing is built from its answer.
    const bool addressed = readDriveAddress(controller, 150, dadd, command);
    if (addressed)
        command = std::string("?") + verb + "(" + dadd + "," + std::to_string(idn) + "," + std::to_string(element) +
                  ")";
    TextBuffer reply(replyLength);
    if (addressed && execCmdResponse(controller, command, reply) == 0) {
        text = reply.text();
        err = kCommOk;
        return;
    }
    // On failure text holds the query, not an answer, so callers must look at err before they use
    // it.
    text = command;
    err = kCommDeviceError;
    if (showErrors)
        box(joinCr({"TUNEDECK was unable to retrieve a value from the drive via the Sercos",
                    "interface.  The command that was issued to the VELTRA " +
                        TD3Routines::ControllerKindName() + " was:",
                    "", quoted(command)}),
            Buttons::OK, Icon::None, "Sercos Error");
}

std::string controllerBox(const std::string& first, const std::string& dev,
                          const std::string& kind, const std::string& command) {
    return joinCr({first, "", "The error message was:", dev, "",
                   "The command that was issued to the VELTRA " + kind + " was:", "", quoted(command)});
}

} // namespace

void CommLibrary::GetIDNString(const int32_t& idn, const int16_t& element, std::string& text,
                               int16_t& err, const int16_t& showErrors) {
    idnRead("IDNString", 1000, idn, element, text, err, showErrors);
}

void CommLibrary::GetIDNValue(const int32_t& idn, const int16_t& element, std::string& text,
                              int16_t& err, const int16_t& showErrors) {
    idnRead("IDNValue", 25, idn, element, text, err, showErrors);
}

void CommLibrary::SetIDNValue(const int32_t& idn, const int16_t&, const int32_t& value,
                              int16_t& err, const int16_t& showErrors) {
    VQHANDLE controller = axisController(G().gCurrentDevice);
    std::string dadd, command;
    const bool addressed = readDriveAddress(controller, 150, dadd, command);
    // For address 3, IDN 109 and value 500 this gives "WriteIDNValue Drive=3 IDN=109 Value=500".
    // The value goes out as passed, without the factors of ScaleFactorTable.
    if (addressed)
        command = "WriteIDNValue Drive=" + dadd + " IDN=" + std::to_string(idn) + " Value=" + std::to_string(value);
    if (addressed && execCmd(controller, command) == 0) {
        err = kCommOk;
        return;
    }
    err = kCommDeviceError;
    if (showErrors)
        box(joinCr({"TUNEDECK was unable to set the value in the drive via the Sercos",
                    "interface.  The command that was issued to the VELTRA " +
                        TD3Routines::ControllerKindName() + " was:",
                    "", quoted(command)}),
            Buttons::OK, Icon::None, "Sercos Error");
}

void CommLibrary::GetControllerValue(const std::string& cmd, std::string& answer, int16_t& err,
                                     const int16_t& showErrors) {
    // Off line both answer and err stay as they were. On line answer is written only when the
    // query succeeds.
    if (G().gCommMode != kOnLine) return;
    const std::string k = G().gControllerType == kSercosDrive ? "MC" : "SC";
    if (hasInnerLineBreak(cmd)) {
        err = kCommDeviceError;
        if (showErrors) refusedBox(cmd, "VELTRA " + k + " Error");
        return;
    }
    TextBuffer reply(100);
    if (execCmdResponse(axisController(G().gCurrentDevice), cmd, reply) == 0) {
        answer = reply.text();
        err = kCommOk;
        return;
    }
    err = kCommDeviceError;
    if (showErrors)
        box(controllerBox("TUNEDECK was unable to retrieve a value from the VELTRA " + k + " Controller.",
                          cutBefore(originalDeviceMessage(), ", Task:"), k, cmd),
            Buttons::OK, Icon::None, "VELTRA " + k + " Error");
}

void CommLibrary::SendControllerCommand(const std::string& cmd, int16_t& err,
                                        const int16_t& showErrors) {
    if (G().gCommMode != kOnLine) return;
    const std::string kind = TD3Routines::ControllerKindName();
    if (hasInnerLineBreak(cmd)) {
        err = kCommDeviceError;
        if (showErrors) refusedBox(cmd, "VELTRA MC Error");
        return;
    }
    if (execCmd(axisController(G().gCurrentDevice), cmd) == 0) {
        err = kCommOk;
        return;
    }
    err = kCommDeviceError;
    if (showErrors)
        box(controllerBox("TUNEDECK was unable to successfully issue a command to the VELTRA " + kind +
                              " Controller.",
                          cutBefore(originalDeviceMessage(), ", Task:"), kind, cmd),
            Buttons::OK, Icon::None, "VELTRA MC Error");
}

void CommLibrary::GetAxisProperty(std::string& prop, std::string& answer, int16_t& err,
                                  const int16_t& showErrors) {
    if (G().gCommMode != kOnLine) return;
    std::string name = deviceName(G().gCurrentDevice, 250);
    // The caller's string becomes the full query: for an axis named A1, "en" turns into "?A1.en".
    // Passing the same string again would put the prefix on twice, so it has to be set afresh for
    // each call.
    prop = "?" + name + "." + prop;
    if (hasInnerLineBreak(prop)) {
        err = kCommDeviceError;
        if (showErrors) refusedBox(prop, "VELTRA MC Error");
        return;
    }
    TextBuffer reply(100);
    if (execCmdResponse(axisController(G().gCurrentDevice), prop, reply) == 0) {
        answer = reply.text();
        err = kCommOk;
        return;
    }
    err = kCommDeviceError;
    if (showErrors)
        box(controllerBox("TUNEDECK was unable to retrieve a value from the VELTRA MC Controller.",
                          cutBefore(originalDeviceMessage(), ", Task:"),
                          TD3Routines::ControllerKindName(), prop),
            Buttons::OK, Icon::None, "VELTRA MC Error");
}

void CommLibrary::GetAxisProperty(std::string&& prop, std::string& answer, int16_t& err,
                                  const int16_t& showErrors) {
    // Serves literals such as "en"; the rewritten query is lost with the temporary.
    GetAxisProperty(prop, answer, err, showErrors);
}

} // namespace tunedeck::configurator
