// The strict reply readers, fed well-formed and malformed replies.
#include "comm/replies.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace tunedeck::configurator::test {
namespace {

using namespace CommReplies;

TEST(Replies, StatFlagsAreExactlyFiveHexDigits) {
    struct C {
        std::string reply;
        std::optional<uint16_t> flags;
    };
    // Five digits are read but 16 bits kept, so "1FFFF" gives 0xFFFF. Outer blanks and line ends
    // are dropped before counting, which is why "0" with four blanks fails. The explicit length 5
    // keeps the NULs inside the string, and "\xff" stands apart so that its escape does not
    // swallow the digits after it.
    for (const C& c : {C{"00001", 1}, C{"1FFFF", 0xFFFF}, C{"0abcd", 0xABCD}, C{" 00002\r\n", 2},
                       C{"0-001", {}}, C{"01xyz", {}}, C{std::string("0") + "    ", {}}, C{"", {}},
                       C{"0001", {}}, C{"000001", {}}, C{"0 001", {}}, C{"-0001", {}}, C{"0x001", {}},
                       C{std::string("00\0001", 5), {}}, C{"\xff" "0001", {}}}) {
        EXPECT_EQ(ParseStatFlags(c.reply), c.flags) << "[" << c.reply << "]";
    }
}

TEST(Replies, StatusReasonsAreTheFirstWordsFourHexDigits) {
    struct C {
        std::string reply;
        std::optional<uint16_t> reasons;
    };
    // The first word must have five characters, and its leading one may be no hex digit at all:
    // "x0010" still gives 0x10. Words after the first are ignored.
    for (const C& c : {C{"00003", 3}, C{"0002A 0000 0000", 0x2A}, C{"x0010", 0x10}, C{"0001", {}},
                       C{"00g01", {}}, C{"000010", {}}, C{"", {}}, C{"     ", {}}}) {
        EXPECT_EQ(ParseStatusReasons(c.reply), c.reasons) << "[" << c.reply << "]";
    }
}

TEST(Replies, WholeAndRoundedNumbers) {
    struct C {
        std::string reply;
        std::optional<int32_t> whole;
        std::optional<int32_t> rounded;
    };
    // Halves round away from zero: 4.5 gives 5, -4.5 gives -5 and .5 gives 1, where rounding to
    // even would give 4, -4 and 0. A value one past INT32_MAX is refused by both readers instead
    // of wrapping or being clamped.
    for (const C& c : {C{"8", 8, 8}, C{" -3\r\n", -3, -3}, C{"+7", 7, 7}, C{"2147483647", 2147483647, 2147483647},
                       C{"-2147483648", INT32_MIN, INT32_MIN}, C{"2147483648", {}, {}}, C{"99999999999999", {}, {}},
                       C{"4.5", {}, 5}, C{"-4.5", {}, -5}, C{"4.49", {}, 4}, C{".5", {}, 1}, C{"5.", {}, 5},
                       C{"", {}, {}}, C{"-", {}, {}}, C{".", {}, {}}, C{"12abc", {}, {}}, C{"abc", {}, {}},
                       C{"1 2", {}, {}}, C{"1e3", {}, {}}, C{"&H10", {}, {}}, C{"--1", {}, {}}, C{"1.2.3", {}, {}}}) {
        EXPECT_EQ(ParseWholeNumber(c.reply), c.whole) << "[" << c.reply << "]";
        EXPECT_EQ(ParseRoundedNumber(c.reply), c.rounded) << "[" << c.reply << "]";
    }
}

TEST(Replies, DecimalNumbers) {
    struct C {
        std::string reply;
        std::optional<double> value;
    };
    // An exponent is allowed here, but both it and the mantissa need a digit. The C library's
    // strtod would accept "nan", "inf" and "0x10", so a reader built on it has to refuse them
    // itself.
    for (const C& c : {C{"12", 12}, C{"-2.5\r\n", -2.5}, C{".5", 0.5}, C{"5.", 5}, C{"1.5e3", 1500}, C{"2E-2", 0.02},
                       C{"", {}}, C{".", {}}, C{"-", {}}, C{"1e", {}}, C{"1e1000", {}}, C{"1,5", {}}, C{"0x10", {}},
                       C{"nan", {}}, C{"inf", {}}, C{"12 V", {}}, C{"&H10", {}}}) {
        // The comparison is exact, so "2E-2" must parse to the very double that the literal 0.02
        // denotes.
        EXPECT_EQ(ParseNumber(c.reply), c.value) << "[" << c.reply << "]";
    }
}

TEST(Replies, VariableValuesAreNumbersADriveCanHold) {
    struct Case {
        const char* reply;
        std::optional<double> value;
    };
    // The bounds are those of a signed 64-bit integer, so 1e19 is refused although a double holds
    // it. The largest, 9223372036854775807, has no exact double and becomes 9223372036854775808.
    const Case cases[] = {
        {"1234", 1234.0}, {" -250\r\n", -250.0}, {"12.5", 12.5}, {"9223372036854775807", 9223372036854775807.0},
        {"-9223372036854775808", -9223372036854775808.0}, {"abc", std::nullopt}, {"", std::nullopt},
        {"99999999999999999999", std::nullopt}, {"1e19", std::nullopt}, {"1e999", std::nullopt},
        {"12x", std::nullopt}, {"0x10", std::nullopt}, {"H-001", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(ParseVariableValue(c.reply), c.value) << "[" << c.reply << "]";
}

// VF and VFI hold text but VFX does not, so names must match whole.
TEST(Replies, TextVariablesAreKnownInAnyCase) {
    for (const char* text : {"MOTOR", "motor", "SinParam", "VF", "vfi", "DIR", "R", "PRBPARAM", "SERIALNO"})
        EXPECT_TRUE(VariableHoldsText(text)) << text;
    // Names that only start or end like a text variable, and the numeric ones, hold numbers.
    for (const char* number : {"VLIM", "DECSTOP", "RR", "MOTORTYPE", "VFX", "", "DIRECTION", "UVTIME", "A1.pfac"})
        EXPECT_FALSE(VariableHoldsText(number)) << number;
}

TEST(Replies, FirmwareVersionNeedsItsDigits) {
    struct C {
        std::string word;
        std::optional<int32_t> version;
    };
    // One digit each at positions 0, 2 and 4 with dots between them make the number, so "3.5.0"
    // gives 350. Anything after the third digit is ignored, but a leading blank shifts the
    // positions and is refused.
    for (const C& c : {C{"3.5.0", 350}, C{"2.1.0A", 210}, C{"3.2.1 Drive", 321}, C{"a.b.c", {}}, C{"3.5.", {}},
                       C{"3.5", {}}, C{"35.0.0", {}}, C{"3,5,0", {}}, C{"", {}}, C{" 3.5.0", {}}}) {
        EXPECT_EQ(ParseFirmwareVersion(c.word), c.version) << "[" << c.word << "]";
    }
}

TEST(Replies, ListingAndFileLines) {
    // Shows a refused line as "-", which keeps it apart from an accepted name with an empty value,
    // such as "RECDONE|".
    auto entry = [](std::string_view l) {
        auto e = ParseListingLine(l);
        return e ? e->name + "|" + e->value : std::string("-");
    };
    EXPECT_EQ(entry("KP=100"), "KP|100");
    EXPECT_EQ(entry("ILIM = 2.5\r"), "ILIM|2.5");
    EXPECT_EQ(entry("MOTOR 1 0 0"), "MOTOR|1 0 0");
    EXPECT_EQ(entry("RECDONE"), "RECDONE|");
    // Refused are a missing name, one starting with a digit and one holding a hyphen.
    EXPECT_EQ(entry("=5"), "-");
    EXPECT_EQ(entry("5KP=1"), "-");
    EXPECT_EQ(entry("K-P=1"), "-");
    EXPECT_EQ(entry(""), "-");
    auto file = [](std::string_view l) {
        auto f = ParseFileLine(l, 1000);
        return f ? f->name + "|" + std::to_string(f->size) : std::string("-");
    };
    EXPECT_EQ(file("AXIS1.PRG  120\r\n"), "AXIS1.PRG|120");
    EXPECT_EQ(file("AXIS1.PRG"), "-");
    EXPECT_EQ(file("AXIS1.PRG  -1"), "-");
    EXPECT_EQ(file("AXIS1.PRG  1001"), "-");  // more than the caller takes
    // Too many digits for a 64-bit integer: the size must be refused, not wrapped to something
    // under the limit.
    EXPECT_EQ(file("AXIS1.PRG  99999999999999999999999"), "-");
    EXPECT_EQ(file("A B 12"), "-");
}

} // namespace
} // namespace tunedeck::configurator::test
