// The controller product table (VQMCTB32): controller variables as controller command
// strings, and the controller's error replies (see README.md).
#include "table_common.h"

using namespace tunedeck::producttables;

extern "C" {

VQAPI_EXPORT VQApiErrorCode VQIPInitializeTable(void) { return VQ_SUCCESS; }

VQAPI_EXPORT VQApiErrorCode VQIPVariableGetStringValue(VQCONTEXT ctx, VQHANDLE device,
                                                       const char* name, char* buffer, int32_t len) {
    if (!name || !buffer || len <= 0) return VQ_ERROR_PARAMETER;
    buffer[0] = 0;
    if (!isVariableName(name)) return VQ_ERROR_PARAMETER;
    std::string reply;
    VQApiErrorCode r = query(ctx, device, std::string("?") + name, reply);
    if (r == 0) copyBounded(buffer, len, reply);
    return r;
}

// A string value arrives in double quotes (the device API adds them); inside them only a
// double quote could end the field early, so only the outer pair may be quotes.
static bool isValue(std::string_view v) {
    if (v.size() >= 2 && v.front() == '"' && v.back() == '"') v = v.substr(1, v.size() - 2);
    return isSafeText(v);
}

VQAPI_EXPORT VQApiErrorCode VQIPVariableSetStringValue(VQCONTEXT ctx, VQHANDLE device,
                                                       const char* name, const char* text) {
    if (!name || !*name || !text) return VQ_ERROR_PARAMETER;
    std::string_view n(name), v(text);
    if (!isSafeText(n) || !isValue(v)) return VQ_ERROR_PARAMETER;
    if (v.empty()) return send(ctx, device, std::string(n));
    if (!isVariableName(n)) return VQ_ERROR_PARAMETER;
    return send(ctx, device, std::string(n) + "=" + std::string(v));
}

VQAPI_EXPORT VQApiErrorCode VQIPParseError(const char* reply, VQApiErrorCode* code, char* text,
                                           int32_t size) {
    return parseError(reply, code, text, size, VQ_DEVICE_ERROR_CONTROLLER_REPLY);
}

} // extern "C"
