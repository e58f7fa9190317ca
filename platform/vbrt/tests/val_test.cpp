#include "platform/vbrt.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <string>

using namespace tunedeck::vbrt;

namespace {
struct ValCase {
    std::string text;
    double expected;
};
}  // namespace

TEST(Val, ReadsTheLeadingNumber) {
    const ValCase cases[] = {
        {"", 0},
        {"abc", 0},
        {"123", 123},
        {" 1", 1},                 // the settings file's leading blank
        {"-17", -17},
        {"+17", 17},
        {"12.5", 12.5},
        {".5", 0.5},
        {"-.5", -0.5},
        {"5.", 5},
        {"1.2.3", 1.2},            // a second point ends the number
        {"1,234.5", 1},            // a comma ends it
        {"3600 rpm", 3600},
        {"1000.000000\r\n", 1000},
        {"  \t\n 42>", 42},
        {"1 2 3", 123},            // blanks are skipped inside the number too
        {"1 . 5", 1.5},
        {"- 5", -5},
        {"1\t0\n0", 100},
        {"1\r0", 1},               // a carriage return is not skipped: it ends the number
        {"--5", 0},
        {"+-5", 0},
        {"-", 0},
        {".", 0},
        {"-.", 0},
        {"e5", 0},
        {"1E3", 1000},
        {"1e3", 1000},
        {"1D3", 1000},
        {"1d-2", 0.01},
        {"2.5E+2", 250},
        {"1 E - 2", 0.01},
        {"1E", 1},                 // an exponent without digits is not part of the number
        {"1E+", 1},
        {"1Ex", 1},
        {"0.000196", 0.000196},
        {"00012", 12},
        {"-0", 0},
        {"1.7976931348623E+308", 1.7976931348623E+308},
        {"-1.7976931348623E+308", -1.7976931348623E+308},
        {"682.666666666667", 682.666666666667},
    };
    for (const auto& c : cases) EXPECT_EQ(Val(c.text), c.expected) << '"' << c.text << '"';
}

TEST(Val, NegativeZeroReadsAsPlainZero) {
    EXPECT_FALSE(std::signbit(Val("-0")));
    EXPECT_FALSE(std::signbit(Val("-0.000")));
}

TEST(Val, RadixLiteralsWrapAsTheOldIntegerLiterals) {
    const ValCase cases[] = {
        {"&H10", 16},
        {"&h1f", 31},
        {"&HFFFF", -1},          // 16-bit literal
        {"&H8000", -32768},
        {"&H7FFF", 32767},
        {"&H0000FFFF", -1},      // by value, not by digit count
        {"&H10000", 65536},      // beyond 16 bits: a 32-bit literal
        {"&HFFFFF", 1048575},
        {"&H7FFFFFFF", 2147483647},
        {"&H80000000", -2147483648.0},
        {"&HFFFFFFFF", -1},
        {"&H100000001", 1},      // only the low 32 bits are kept
        {"&H C0 C0 C0", 12632256},
        {"&HC0C0C0 grey", 12632256},
        {"&HG", 0},
        {"&H", 0},
        {"&O17", 15},
        {"&o777", 511},
        {"&O177777", -1},
        {"&O8", 0},
        {"&17", 0},
        {"&", 0},
        {"-&H10", 0},            // no sign before a literal
    };
    for (const auto& c : cases) EXPECT_EQ(Val(c.text), c.expected) << '"' << c.text << '"';
}

TEST(Val, OutOfRangeSaturatesOrUnderflows) {
    EXPECT_EQ(Val("1E400"), DBL_MAX);
    EXPECT_EQ(Val("-1E400"), -DBL_MAX);
    EXPECT_EQ(Val("1.8E308"), DBL_MAX);
    EXPECT_EQ(Val("1E99999999999999999999"), DBL_MAX);
    EXPECT_EQ(Val("1E-400"), 0.0);
    EXPECT_EQ(Val("1E-99999999999999999999"), 0.0);
    EXPECT_EQ(Val("4.9406564584124654E-324"), 4.9406564584124654E-324);
}

TEST(Val, LongDigitRunsStayExact) {
    std::string zeros(5000, '0');
    EXPECT_EQ(Val(zeros + "7"), 7);
    EXPECT_EQ(Val("0." + zeros + "1"), 0.0);  // 1E-5001
    EXPECT_EQ(Val("1" + zeros.substr(0, 300)), 1e300);
    EXPECT_EQ(Val("1" + std::string(1000, '0')), DBL_MAX);  // 1E1000
    EXPECT_EQ(Val("0." + std::string(300, '0') + "5"), 5e-301);
    // Correct rounding needs the digits beyond the 17th.
    EXPECT_EQ(Val("9007199254740993"), 9007199254740992.0);
    EXPECT_EQ(Val("9007199254740993.0000000000000000000001"), 9007199254740994.0);
    // Exactly halfway between 1 and the next double rounds to even; a non-zero digit far
    // beyond that (past 800 digits) must still round up.
    const std::string half = "1.00000000000000011102230246251565404236316680908203125";
    EXPECT_EQ(Val(half), 1.0);
    EXPECT_EQ(Val(half + std::string(900, '0')), 1.0);
    EXPECT_EQ(Val(half + std::string(900, '0') + "1"), std::nextafter(1.0, 2.0));
    EXPECT_EQ(Val("1" + std::string(900, '0') + "E-900"), 1.0);
}
