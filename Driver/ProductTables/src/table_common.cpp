/*
 * Gives both product tables their text checks, their exchange with the device API and the reading
 * of an error reply. The checks change nothing and are not applied here, so a caller has to run
 * them before it builds a command: query and send pass the string on as it is. No state is kept
 * between calls.
 */
#include "table_common.h"

#include <cctype>
#include <cstring>
#include <strings.h>

namespace tunedeck::producttables {

bool isSafeText(std::string_view s) {
    // Read as unsigned, bytes from 0x80 up pass; as a signed char they would be negative and fall
    // under 0x20.
    for (unsigned char c : s)
        if (c < 0x20 || c == 0x7F || c == '"') return false;
    return true;
}

bool isVariableName(std::string_view s) {
    if (s.empty()) return false;
    // isalnum is undefined for negative values, hence the unsigned char.
    for (unsigned char c : s)
        if (!std::isalnum(c) && c != '_' && c != '.') return false;
    return true;
}

void copyBounded(char* buffer, int32_t size, std::string_view text) {
    if (!buffer || size <= 0) return;
    // With size 5 and an eight-character text, n is 4 and the NUL lands at index 4.
    size_t n = text.size() < static_cast<size_t>(size - 1) ? text.size() : static_cast<size_t>(size - 1);
    std::memcpy(buffer, text.data(), n);
    buffer[n] = 0;
}

VQApiErrorCode query(VQCONTEXT ctx, VQHANDLE device, const std::string& command, std::string& reply) {
    // One byte more than the API is told of, so the last byte can be set to NUL whatever was
    // written.
    char buf[VQ_REPLY_SCRATCH_SIZE + 1] = {};
    VQApiErrorCode r =
        VQIExecuteCmdResponse(ctx, device, VQ_COMMAND_TIMEOUT, command.c_str(), buf, VQ_REPLY_SCRATCH_SIZE);
    buf[VQ_REPLY_SCRATCH_SIZE] = 0;
    reply = buf;
    return r;
}

VQApiErrorCode send(VQCONTEXT ctx, VQHANDLE device, const std::string& command) {
    return VQIExecuteCmd(ctx, device, VQ_COMMAND_TIMEOUT, command.c_str());
}

std::string deviceName(VQHANDLE device) {
    char name[VQ_DEVICE_NAME_SIZE] = {};
    if (VQGetDeviceName(device, name, sizeof name) != 0) return {};
    return name;
}

VQApiErrorCode parseError(const char* reply, VQApiErrorCode* code, char* text, int32_t size,
                          VQApiErrorCode fallback) {
    std::string_view s = reply ? std::string_view(reply) : std::string_view();
    while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
    VQApiErrorCode number = fallback;
    if (s.size() >= 5 && strncasecmp(s.data(), "error", 5) == 0) {
        std::string_view rest = s.substr(5);
        while (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
        size_t digits = 0;
        uint32_t n = 0;
        // Nine digits at most, 999999999, cannot overflow 32 bits; a tenth stays in the text.
        // "Error 5: bad" gives 5 and "bad".
        while (digits < rest.size() && digits < 9 && std::isdigit(static_cast<unsigned char>(rest[digits])))
            n = n * 10 + static_cast<uint32_t>(rest[digits++] - '0');
        // Without a digit s is left whole, so the text keeps its leading "error".
        if (digits > 0) {
            number = n;
            rest.remove_prefix(digits);
            if (!rest.empty() && rest.front() == ':') rest.remove_prefix(1);
            while (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
            s = rest;
        }
    }
    if (code) *code = number;
    copyBounded(text, size, s);
    // The result is the fallback even when a number was found; the number leaves only through
    // code.
    return fallback;
}

} // namespace tunedeck::producttables
