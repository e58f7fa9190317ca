// CommReplies: strict readers of drive and controller replies. Each takes the reply as it
// came and gives nothing when the reply does not have the expected form, so a caller tells a
// malformed reply from a value and reports it as an error; none of them throws.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tunedeck::configurator::CommReplies {

// The drive's STAT reply: exactly five hexadecimal digits (blanks and line ends around them
// allowed); the flags are the last four. "0-001", "01xyz" and "0" with four blanks are
// malformed.
std::optional<uint16_t> ParseStatFlags(std::string_view reply);

// The first word of the drive's STATUS reply: a character, then four hexadecimal digits
// (the reasons the drive is not enabled). More text may follow.
std::optional<uint16_t> ParseStatusReasons(std::string_view reply);

// A whole number in 32 bits: an optional sign and decimal digits, blanks and line ends
// around them allowed ("8", " -3\r\n"). Procedure states, operation modes, IDN values.
std::optional<int32_t> ParseWholeNumber(std::string_view reply);

// A decimal number (optional sign, digits with an optional "." and fraction) rounded to
// the nearest whole number in 32 bits, halves away from zero ("1200", "4.5" -> 5).
std::optional<int32_t> ParseRoundedNumber(std::string_view reply);

// A decimal number as drives and controllers print them: optional sign, digits with an
// optional "." and fraction, an optional exponent ("e-3"); blanks and line ends around it.
std::optional<double> ParseNumber(std::string_view reply);

// The value of a drive variable read as a number: a number as ParseNumber reads it, and one a
// drive variable can hold (no drive keeps anything beyond 64-bit whole numbers, so
// "99999999999999999999" is a garbled reply, not a value). Every numeric read of a drive
// variable goes through this rule; a reply it refuses is a failed read.
std::optional<double> ParseVariableValue(std::string_view reply);

// Whether a drive variable holds text rather than one number (any letter case): the motor's
// name, the direction with its two flags ("1 0 0"), the pole-placement and filter vectors,
// the excitation and sine-encoder parameter lists, and the read-only texts (serial number,
// DIP switches, Halls, inputs, errors). Every other drive variable holds a number: a value
// typed for it is sent only when the whole text is one.
bool VariableHoldsText(std::string_view variable);

// A firmware version word "d.d.d" (more may follow the third digit, as in "2.1.0A"): the
// version times 100 (100 d + 10 d + d). A word whose three places are not all digits is no
// version.
std::optional<int32_t> ParseFirmwareVersion(std::string_view word);

// One line of a variable listing (DUMP, LIST, a variable file): "NAME=value" or "NAME value",
// the name letters, digits and "_" starting with a letter. The value may be empty.
struct ListingEntry {
    std::string name;
    std::string value;
};
std::optional<ListingEntry> ParseListingLine(std::string_view line);

// The controller's file listing line "<name>  <size>": a name without blanks and a size of
// at most `maxSize` bytes.
struct FileEntry {
    std::string name;
    uint64_t size = 0;
};
std::optional<FileEntry> ParseFileLine(std::string_view line, uint64_t maxSize = 1ull << 32);

} // namespace tunedeck::configurator::CommReplies
