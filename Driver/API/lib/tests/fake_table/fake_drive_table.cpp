// A drive product table that has only the string getter and the baud entry, for the tests
// of the fallbacks and of missing entry points.
#include "vqapi32.h"

#include <cstring>
#include <string>

extern "C" {

VQAPI_EXPORT VQApiErrorCode VQIPVariableGetStringValue(VQCONTEXT, VQHANDLE, const char* name,
                                                       char* buffer, int32_t len) {
    const std::string n = name;
    const char* text = n == "half" ? "2.5" : n == "neg" ? "-2.2" : n == "negHalf" ? "-2.5"
                     : n == "text" ? "abc" : n == "big" ? "1e12" : n == "blank" ? "  42.75xyz"
                     : n == "long" ? nullptr : "0";
    if (!text) {
        std::memset(buffer, 'L', static_cast<size_t>(len)); // no terminator at all
        return 0;
    }
    std::strncpy(buffer, text, static_cast<size_t>(len) - 1);
    buffer[len - 1] = 0;
    return n == "fail" ? 0x20027 : 0;
}

VQAPI_EXPORT VQApiErrorCode VQIPSetBaudRate(VQCONTEXT, VQHANDLE, int32_t baud) {
    return static_cast<VQApiErrorCode>(baud);
}

} // extern "C"
