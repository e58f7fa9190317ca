// Settings texts come from the configuration file: any bytes must either be refused with a
// settings error or give settings that write back to a text that reads the same.
#include "platform/serial.h"

#include <cstdint>
#include <cstdlib>
#include <string_view>

using namespace tunedeck::serial;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    LineSettings s;
    try {
        s = LineSettings::parse(text);
    } catch (const Error& e) {
        if (e.code() != Errc::BadSettings) std::abort();
        return 0;
    }
    s.validate();
    if (!(LineSettings::parse(s.text()) == s)) std::abort();
    return 0;
}
