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

} // namespace

extern "C" {

VQAPI_EXPORT VQApiErrorCode VQIPInitializeTable(void) { return VQ_SUCCESS; }

VQAPI_EXPORT VQApiErrorCode VQIPVariableGetStringValue(VQCONTEXT ctx, VQHANDLE device,
                                                       const char* name, char* buffer, int32_t len) {
    if (!name || !buffer || len <= 0) return VQ_ERROR_PARAMETER;
    buffer[0] = 0;
    if (!isVariableName(name)) return VQ_ERROR_PARAMETER;
    std::string command;
    if (behindController(device)) {
        std::string axis = deviceName(device);
        if (axis.empty() || !isSafeText(axis)) return VQ_ERROR_PARAMETER;
        command = "?DriveVariable(" + axis + "," + name + ")";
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
    if (!isSafeText(n) || !isSafeText(v)) return VQ_ERROR_PARAMETER;
    const bool command = v.empty();
    if (!command && !isVariableName(n)) return VQ_ERROR_PARAMETER;
    if (!behindController(device))
        return send(ctx, device, command ? std::string(n) : std::string(n) + "=" + std::string(v));
    std::string axis = deviceName(device);
    if (axis.empty() || !isSafeText(axis)) return VQ_ERROR_PARAMETER;
    if (command) {
        if (isAxisCommand(n, axis)) return send(ctx, device, std::string(n));
        return send(ctx, device, "DriveCommand Axis=" + axis + " Command=" + std::string(n));
    }
    return send(ctx, device,
                "WriteDriveVariable Axis=" + axis + " Name=" + std::string(n) + " Value=" + std::string(v));
}

VQAPI_EXPORT VQApiErrorCode VQIPParseError(const char* reply, VQApiErrorCode* code, char* text,
                                           int32_t size) {
    return parseError(reply, code, text, size, 0x20027);
}

} // extern "C"
