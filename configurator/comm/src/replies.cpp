/*
 * Turns the text of drive replies and listing lines into typed values. Each parser works on a view
 * of the caller's text, most of them after trimming blanks and line ends, and gives nullopt when
 * the text does not have the expected form, so a damaged reply is not mistaken for a value. The
 * parsers keep no state and can be called in any order.
 */
#include "comm/replies.h"

#include "platform/vbrt.h"

#include <cmath>
#include <cstdlib>
#include <limits>

namespace tunedeck::configurator::CommReplies {

namespace {

bool space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
bool digit(char c) { return c >= '0' && c <= '9'; }
bool letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// The result points into the caller's text and is valid no longer than that text.
std::string_view trimmed(std::string_view s) {
    while (!s.empty() && space(s.front())) s.remove_prefix(1);
    while (!s.empty() && space(s.back())) s.remove_suffix(1);
    return s;
}

int hexDigit(char c) {
    if (digit(c)) return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// Exactly four digits, so the value fits 16 bits without a range check.
std::optional<uint16_t> hex4(std::string_view s) {
    if (s.size() != 4) return std::nullopt;
    uint32_t v = 0;
    for (char c : s) {
        const int d = hexDigit(c);
        if (d < 0) return std::nullopt;
        v = v * 16 + static_cast<uint32_t>(d);
    }
    return static_cast<uint16_t>(v);
}

} // namespace

// Five hex digits, of which the first is checked but left out of the result: "1A2B3" gives 0xA2B3.
std::optional<uint16_t> ParseStatFlags(std::string_view reply) {
    const std::string_view s = trimmed(reply);
    if (s.size() != 5 || hexDigit(s[0]) < 0) return std::nullopt;
    return hex4(s.substr(1));
}

// Unlike ParseStatFlags, this takes any non-blank first character and allows text after the fifth,
// provided a blank separates them: "10042 text" gives 0x0042, "100423" gives nothing.
std::optional<uint16_t> ParseStatusReasons(std::string_view reply) {
    const std::string_view s = trimmed(reply);
    if (s.size() < 5 || space(s[0])) return std::nullopt;
    if (s.size() > 5 && !space(s[5])) return std::nullopt;
    return hex4(s.substr(1, 4));
}

std::optional<int32_t> ParseWholeNumber(std::string_view reply) {
    std::string_view s = trimmed(reply);
    bool negative = false;
    if (!s.empty() && (s[0] == '-' || s[0] == '+')) {
        negative = s[0] == '-';
        s.remove_prefix(1);
    }
    // At most 12 digits, leading zeros included, keeps the 64-bit sum from overflowing; the 32-bit
    // range is checked after the sign is applied, so that -2147483648 is accepted.
    if (s.empty() || s.size() > 12) return std::nullopt;
    int64_t v = 0;
    for (char c : s) {
        if (!digit(c)) return std::nullopt;
        v = v * 10 + (c - '0');
    }
    if (negative) v = -v;
    if (v < std::numeric_limits<int32_t>::min() || v > std::numeric_limits<int32_t>::max()) return std::nullopt;
    return static_cast<int32_t>(v);
}

// Rounds halves away from zero, working on the digits rather than through a double: "2.5" gives 3,
// "-2.5" gives -3, "-2.49" gives -2. Either side of the point may be empty, but not both.
std::optional<int32_t> ParseRoundedNumber(std::string_view reply) {
    std::string_view s = trimmed(reply);
    bool negative = false;
    if (!s.empty() && (s[0] == '-' || s[0] == '+')) {
        negative = s[0] == '-';
        s.remove_prefix(1);
    }
    const size_t dot = s.find('.');
    const std::string_view whole = s.substr(0, dot);
    const std::string_view fraction = dot == std::string_view::npos ? std::string_view() : s.substr(dot + 1);
    if (whole.empty() && fraction.empty()) return std::nullopt;
    if (whole.size() > 12) return std::nullopt;
    int64_t v = 0;
    for (char c : whole) {
        if (!digit(c)) return std::nullopt;
        v = v * 10 + (c - '0');
    }
    for (char c : fraction)
        if (!digit(c)) return std::nullopt;
    // The first decimal alone settles the rounding; the sign is applied afterwards, which makes it
    // symmetrical about zero.
    if (!fraction.empty() && fraction[0] >= '5') ++v;
    if (negative) v = -v;
    if (v < std::numeric_limits<int32_t>::min() || v > std::numeric_limits<int32_t>::max()) return std::nullopt;
    return static_cast<int32_t>(v);
}

std::optional<double> ParseNumber(std::string_view reply) { return vbrt::StrictNumber(trimmed(reply)); }

std::optional<double> ParseVariableValue(std::string_view reply) {
    const auto v = ParseNumber(reply);
    // 2^63: the largest magnitude of a 64-bit whole number.
    if (!v || std::fabs(*v) > 9223372036854775808.0) return std::nullopt;
    return v;
}

// Compares whole names without regard to case: "dir" matches, "DI" does not.
bool VariableHoldsText(std::string_view variable) {
    static constexpr std::string_view kText[] = {"ACONFIGST", "D",    "DIP", "DIR", "ERR",      "H",
                                                 "HALLS",     "IN",   "MOTOR", "PRBPARAM", "R", "SERIALNO",
                                                 "SINPARAM",  "TRUN", "VD",  "VF",  "VFI",      "VH", "VR"};
    const auto upper = [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; };
    for (std::string_view name : kText) {
        if (name.size() != variable.size()) continue;
        bool same = true;
        for (std::size_t i = 0; same && i < name.size(); ++i) same = upper(variable[i]) == name[i];
        if (same) return true;
    }
    return false;
}

// One digit per part, so "3.3.0" gives 330. Whatever follows the fifth character is ignored.
std::optional<int32_t> ParseFirmwareVersion(std::string_view word) {
    if (word.size() < 5 || !digit(word[0]) || word[1] != '.' || !digit(word[2]) || word[3] != '.' ||
        !digit(word[4]))
        return std::nullopt;
    return 100 * (word[0] - '0') + 10 * (word[2] - '0') + (word[4] - '0');
}

// Accepts "KP=12", "KP = 12" and "KP 12" alike, each giving the name KP and the value 12.
std::optional<ListingEntry> ParseListingLine(std::string_view line) {
    std::string_view s = trimmed(line);
    if (s.empty() || !letter(s[0])) return std::nullopt;
    size_t i = 0;
    while (i < s.size() && (letter(s[i]) || digit(s[i]) || s[i] == '_')) ++i;
    ListingEntry e;
    e.name = std::string(s.substr(0, i));
    std::string_view rest = s.substr(i);
    if (rest.empty()) return e;
    // A name that runs into another character, as in "AB-1", is not an entry.
    if (rest[0] != '=' && !space(rest[0])) return std::nullopt;
    while (!rest.empty() && space(rest.front())) rest.remove_prefix(1);
    // One equals sign is dropped; a further one belongs to the value.
    if (!rest.empty() && rest[0] == '=') rest.remove_prefix(1);
    e.value = std::string(trimmed(rest));
    return e;
}

std::optional<FileEntry> ParseFileLine(std::string_view line, uint64_t maxSize) {
    const std::string_view s = trimmed(line);
    const size_t gap = s.find_first_of(" \t");
    if (s.empty() || gap == std::string_view::npos) return std::nullopt;
    const std::string_view size = trimmed(s.substr(gap));
    // Nineteen digits always fit an unsigned 64-bit number, so the sum cannot wrap round before it
    // is compared with maxSize.
    if (size.empty() || size.size() > 19) return std::nullopt;
    uint64_t v = 0;
    for (char c : size) {
        if (!digit(c)) return std::nullopt;
        v = v * 10 + static_cast<uint64_t>(c - '0');
    }
    if (v > maxSize) return std::nullopt;
    return FileEntry{std::string(s.substr(0, gap)), v};
}

} // namespace tunedeck::configurator::CommReplies
