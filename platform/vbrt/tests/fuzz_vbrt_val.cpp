// Arbitrary bytes through the number reader, the conversions and the pictures. The input is
// "text\npicture"; without a line feed the whole input is both. Besides not crashing, a few
// properties must hold for every input.
#include "platform/vbrt.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string_view>

using namespace tunedeck::vbrt;

namespace {
void check(bool ok) {
    if (!ok) std::abort();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const size_t nl = input.find('\n');
    const std::string_view text = input.substr(0, nl);
    const std::string_view picture = nl == std::string_view::npos ? input : input.substr(nl + 1);

    const double v = Val(input);
    check(std::isfinite(v));
    check(Val(text) == Val(std::string(text) + "\x01"));  // reading stops at the first other byte

    if (auto i = tryCInt(v)) check(std::fabs(*i - v) <= 0.5);
    if (auto l = tryCLng(v)) check(std::fabs(*l - v) <= 0.5);
    try {
        (void)CInt(v);
    } catch (const Overflow&) {
        check(!tryCInt(v));
    }

    const std::string general = CStr(v);
    // 15 significant digits: reading the text back lands within a relative 1e-14.
    const double back = Val(general);
    check(back == v || std::fabs(back - v) <= std::fabs(v) * 1e-14);
    check(Str(v).size() <= general.size() + 1);

    const std::string formatted = Format(v, picture.substr(0, 400));
    if (!formatted.empty()) check(formatted.size() < 2000);
    (void)FormatDecimal(text, picture.substr(0, 400));
    if (auto f = tryCSng(v)) {
        (void)FormatSingle(*f, picture.substr(0, 400));
        (void)StrSingle(*f);
    }

    check(Utf8ToCp1252(Cp1252ToUtf8(input)) == input);
    (void)Utf8ToCp1252(input);
    check(UCase(input).size() == input.size());
    check(LCase(UCase(LCase(input))) == LCase(input));
    (void)Split(text, picture.substr(0, 3));
    (void)Replace(text, picture.substr(0, 2), "xy");
    (void)InStr(1, input, picture.substr(0, 2), Compare::Text);
    return 0;
}
