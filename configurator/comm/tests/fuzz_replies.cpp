// Arbitrary bytes through every strict reply reader: none may crash or throw, and what a
// reader accepts must have the form it promises.
#include "comm/replies.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

using namespace tunedeck::configurator::CommReplies;

namespace {
void check(bool ok) {
    if (!ok) std::abort();
}

bool hex(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f'); }
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);

    if (auto flags = ParseStatFlags(input)) {
        size_t digits = 0;
        for (char c : input) digits += hex(c);
        check(digits == 5);
    }
    ParseStatusReasons(input);
    if (auto n = ParseWholeNumber(input)) {
        // A whole number reads the same rounded.
        check(ParseRoundedNumber(input) == n);
        check(std::to_string(*n).size() <= input.size() + 1);
    }
    ParseRoundedNumber(input);
    if (auto x = ParseNumber(input)) check(std::isfinite(*x));
    // A variable's value is a number, and one no wider than 64 bits.
    if (auto v = ParseVariableValue(input)) check(ParseNumber(input) == v && std::fabs(*v) <= 9223372036854775808.0);
    if (auto n = ParseWholeNumber(input)) check(ParseNumber(input) == static_cast<double>(*n));
    if (auto v = ParseFirmwareVersion(input)) check(*v >= 0 && *v <= 999);
    if (auto e = ParseListingLine(input)) check(!e->name.empty() && e->name.size() <= input.size());
    if (auto f = ParseFileLine(input, 1u << 20)) check(f->size <= (1u << 20) && !f->name.empty());
    return 0;
}
