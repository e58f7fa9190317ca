// A controller's error reply through the product tables' parser: the text written is
// always ended within the caller's buffer, never past it, and a number is taken only from
// an "error" reply.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <strings.h>
#include <vector>

#include "table_common.h"

using namespace tunedeck::producttables;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    // The first byte sizes the caller's buffer (0 included), the rest is the reply.
    const int32_t bufferSize = data[0] % 80;
    const std::string reply(reinterpret_cast<const char*>(data + 1), size - 1);
    // Exactly the buffer on the heap, so a write past it is caught by the sanitizer.
    std::vector<char> text(static_cast<size_t>(bufferSize));
    VQApiErrorCode code = 0;
    const VQApiErrorCode fallback = 0x80001A;
    const VQApiErrorCode r =
        parseError(reply.c_str(), &code, bufferSize ? text.data() : nullptr, bufferSize, fallback);
    if (r != fallback) std::abort();
    if (bufferSize > 0 && std::memchr(text.data(), 0, text.size()) == nullptr) std::abort();
    std::string trimmed = reply.c_str();
    trimmed.erase(0, trimmed.find_first_not_of(' ') == std::string::npos ? trimmed.size()
                                                                          : trimmed.find_first_not_of(' '));
    if (code != fallback && strncasecmp(trimmed.c_str(), "error", 5) != 0) std::abort();
    parseError(nullptr, nullptr, nullptr, 0, fallback);
    return 0;
}
