// The drive product table (VQVLTB32): drive variables and drive commands of serial drives
// and of SERCOS drives behind a motion controller, as command strings (see README.md).
#include "table_common.h"

#include <strings.h>

using namespace tunedeck::producttables;

namespace {

bool behindController(VQHANDLE device) { return VQGetDeviceCommType(device) == VQ_COMM_SERCOS; }

// "stop A1" and "proceed A1" name the axis itself: they are controller commands.
bool isAxisCommand(std::string_view text, const std::string& axis) {
    for (std::string_view word : {std::string_view("stop "), std::string_view("proceed ")}) {
        if (text.size() > word.size() && strncasecmp(text.data(), word.data(), word.size()) == 0) {
            std::string_view rest = text.substr(word.size());
            return rest.size() == axis.size() && strncasecmp(rest.data(), axis.data(), axis.size()) == 0;
        }
    }
    return false;
}

// A name that is not a variable name is the drive's command text with its arguments
// ("JOG 250 TimeJog", "MOVE 1000 VCRUISE", "MIDISTX 4"): it goes to the drive as it is, so
// only a control character, which would end it and start another command, is refused.
bool isCommandText(std::string_view s) {
    if (s.empty()) return false;
    for (unsigned char c : s)
        if (c < 0x20 || c == 0x7F) return false;
    return true;
}

} // namespace

extern "C" {

VQAPI_EXPORT VQApiErrorCode VQIPInitializeTable(void) { return VQ_SUCCESS; }

VQAPI_EXPORT VQApiErrorCode VQIPVariableGetStringValue(VQCONTEXT ctx, VQHANDLE device,
                                                       const char* name, char* buffer, int32_t len) {
    if (!name || !buffer || len <= 0) return VQ_ERROR_PARAMETER;
    buffer[0] = 0;
    const bool variable = isVariableName(name);
    if (!variable && !isCommandText(name)) return VQ_ERROR_PARAMETER;
    std::string command;
    if (behindController(device)) {
        std::string axis = deviceName(device);
        if (axis.empty() || !isSafeText(axis)) return VQ_ERROR_PARAMETER;
        // A command text is read as the drive's answer to it.
        command = variable ? "?DriveVariable(" + axis + "," + name + ")"
                           : "DriveCommand Axis=" + axis + " Command=" + name;
    } else {
        command = name;
    }
    std::string reply;
    VQApiErrorCode r = query(ctx, device, command, reply);
    if (r == 0) copyBounded(buffer, len, reply);
    return r;
}

VQAPI_EXPORT VQApiErrorCode VQIPVariableSetStringValue(VQCONTEXT ctx, VQHANDLE device,
                                                       const char* name, const char* text) {
    if (!name || !*name || !text) return VQ_ERROR_PARAMETER;
    std::string_view n(name), v(text);
    // An assignment to a variable, or a command text: the name with its arguments, and the
    // rest of the command after its first "=" as the value ("JOG 250 TimeJog" and "500").
    const bool command = v.empty() || !isVariableName(n);
    if (command ? !isCommandText(n) || !isCommandText(v.empty() ? n : v) : !isSafeText(v))
        return VQ_ERROR_PARAMETER;
    const std::string line = v.empty() ? std::string(n) : std::string(n) + "=" + std::string(v);
    if (!behindController(device)) return send(ctx, device, line);
    std::string axis = deviceName(device);
    if (axis.empty() || !isSafeText(axis)) return VQ_ERROR_PARAMETER;
    if (command) {
        if (v.empty() && isAxisCommand(n, axis)) return send(ctx, device, line);
        return send(ctx, device, "DriveCommand Axis=" + axis + " Command=" + line);
    }
    return send(ctx, device,
                "WriteDriveVariable Axis=" + axis + " Name=" + std::string(n) + " Value=" + std::string(v));
}

VQAPI_EXPORT VQApiErrorCode VQIPParseError(const char* reply, VQApiErrorCode* code, char* text,
                                           int32_t size) {
    return parseError(reply, code, text, size, 0x20027);
}

} // extern "C"
