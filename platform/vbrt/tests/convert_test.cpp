/*
 * Pins down how the run time rounds doubles to integers, checks ranges and turns numbers into
 * text. The tests share no fixture and mostly run small tables of inputs and expected results
 * through the conversion functions. The failing input is streamed into table checks, and EXPECT
 * macros let the remaining rows run. One test changes the floating-point rounding mode and must
 * put it back for those that follow.
 */
#include "platform/vbrt.h"

#include <gtest/gtest.h>

#include <cfenv>
#include <cfloat>
#include <cmath>
#include <limits>

using namespace tunedeck::vbrt;

TEST(CInt, RoundsHalvesToEven) {
    const struct {
        double in;
        int16_t out;
    } cases[] = {
        {0.5, 0},     {1.5, 2},       {2.5, 2},        {3.5, 4},       {-0.5, 0},
        {-1.5, -2},   {-2.5, -2},     {2.4999999, 2},  {2.5000001, 3}, {123.5, 124},
        {122.5, 122}, {32767.4, 32767}, {-32768.5, -32768}, {32766.5, 32766}, {0, 0},
        {-0.0, 0},    {62.5, 62},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(CInt(c.in), c.out) << c.in;
        EXPECT_EQ(tryCInt(c.in), c.out) << c.in;
    }
}

// 32767.5 rounds to the even 32768 and so no longer fits. NaN fails every comparison, which the
// negated range test in tryCInt turns into an empty result.
TEST(CInt, OverflowIsReported) {
    for (double v : {32767.5, 32768.0, -32768.6, -32769.0, 1e10, -1e300,
                     std::numeric_limits<double>::infinity(), std::numeric_limits<double>::quiet_NaN()}) {
        EXPECT_FALSE(tryCInt(v)) << v;
        EXPECT_THROW(CInt(v), Overflow) << v;
    }
}

TEST(CLng, RoundsHalvesToEvenAndReportsOverflow) {
    EXPECT_EQ(CLng(2147483646.5), 2147483646);
    EXPECT_EQ(CLng(2147483647.4), 2147483647);
    EXPECT_EQ(CLng(-2147483648.5), -2147483648);
    EXPECT_EQ(CLng(-7.5), -8);
    EXPECT_EQ(CLng(40000.5), 40000);
    EXPECT_THROW(CLng(2147483647.5), Overflow);
    EXPECT_THROW(CLng(-2147483649.0), Overflow);
    EXPECT_FALSE(tryCLng(std::numeric_limits<double>::quiet_NaN()));
    EXPECT_EQ(CLng(2147399936.0f), 2147399936);  // the clamp value converts
}

// Rounding is built from floor and an exact subtraction, so the mode has no say; std::nearbyint
// would give 3 for 2.5 under FE_UPWARD.
TEST(CInt, IgnoresTheFloatingPointRoundingMode) {
    const int saved = std::fegetround();
    std::fesetround(FE_UPWARD);
    EXPECT_EQ(CInt(2.5), 2);
    EXPECT_EQ(CInt(-3.5), -4);
    std::fesetround(FE_TOWARDZERO);
    EXPECT_EQ(CLng(7.5), 8);
    // The mode outlives the test, so leaving it changed would affect later tests on this thread.
    std::fesetround(saved);
}

TEST(CInt, SinglePrecisionProductsRoundAsTheScreensExpect) {
    // A peak current typed as 12.35 A is 123.5 tenths in single precision: stored as 124.
    EXPECT_EQ(CInt(12.35f * 10.0f), 124);
    // 12.25 is exact in binary, so the product is exactly 122.5 and goes to the even 122.
    EXPECT_EQ(CInt(12.25f * 10.0f), 122);
}

TEST(CSng, RangeChecked) {
    EXPECT_EQ(CSng(0.1), 0.1f);
    EXPECT_EQ(CSng(static_cast<double>(FLT_MAX)), FLT_MAX);
    EXPECT_THROW(CSng(1e39), Overflow);
    EXPECT_THROW(CSng(-1e39), Overflow);
    EXPECT_FALSE(tryCSng(std::numeric_limits<double>::infinity()));
}

// The two differ only for negative values with a fraction. Fix(-0.1) is negative zero, which
// compares equal to 0.
TEST(IntFix, FloorAndTruncate) {
    const struct {
        double in, intOut, fixOut;
    } cases[] = {
        {2.5, 2, 2}, {-2.5, -3, -2}, {-0.1, -1, 0}, {7, 7, 7}, {-7, -7, -7}, {1e20, 1e20, 1e20},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Int(c.in), c.intOut) << c.in;
        EXPECT_EQ(Fix(c.in), c.fixOut) << c.in;
    }
}

// The exponent form starts at 1E+15, where 15 digits no longer hold the integer part, and below
// 0.0001. Fifteen digits also hide the binary error in 0.1 + 0.2. Str then drops the zero before
// the point and puts a blank where a minus would stand.
TEST(StrCStr, GeneralFormWith15Digits) {
    const struct {
        double in;
        const char* cstr;
        const char* str;
    } cases[] = {
        {0, "0", " 0"},
        {-0.0, "0", " 0"},
        {3600, "3600", " 3600"},
        {-1, "-1", "-1"},
        {10, "10", " 10"},
        {0.5, "0.5", " .5"},
        {-0.5, "-0.5", "-.5"},
        {12.25, "12.25", " 12.25"},
        {1000.0, "1000", " 1000"},
        {2048.0 / 3.0, "682.666666666667", " 682.666666666667"},
        {1.0 / 3.0, "0.333333333333333", " .333333333333333"},
        {0.1 + 0.2, "0.3", " .3"},
        {123456789012345.0, "123456789012345", " 123456789012345"},
        {999999999999999.0, "999999999999999", " 999999999999999"},
        {1e15, "1E+15", " 1E+15"},
        {1e16, "1E+16", " 1E+16"},
        {1234567890123456.0, "1.23456789012346E+15", " 1.23456789012346E+15"},
        {0.0001, "0.0001", " .0001"},
        {0.00001, "1E-05", " 1E-05"},
        {1.5e-7, "1.5E-07", " 1.5E-07"},
        {-1.5e-7, "-1.5E-07", "-1.5E-07"},
        {1e100, "1E+100", " 1E+100"},
        {DBL_MAX, "1.79769313486232E+308", " 1.79769313486232E+308"},
        {2147483647, "2147483647", " 2147483647"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(CStr(c.in), c.cstr) << c.in;
        EXPECT_EQ(Str(c.in), c.str) << c.in;
    }
}

// Singles need their own functions: 0.1f widened to double and written with 15 digits would read
// 0.100000001490116. With seven digits the exponent form starts at 1E+07.
TEST(StrCStr, SinglePrecisionHasSevenDigits) {
    const struct {
        float in;
        const char* cstr;
        const char* str;
    } cases[] = {
        {0.1f, "0.1", " .1"},
        {1.0f / 3.0f, "0.3333333", " .3333333"},
        {-2.0f / 3.0f, "-0.6666667", "-.6666667"},
        {123.5f, "123.5", " 123.5"},
        {1234567.0f, "1234567", " 1234567"},
        {1e7f, "1E+07", " 1E+07"},
        {12345678.0f, "1.234568E+07", " 1.234568E+07"},
        {12.35f * 10.0f, "123.5", " 123.5"},
        {0.00001f, "1E-05", " 1E-05"},
        {0.0f, "0", " 0"},
        {350.0f, "350", " 350"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(CStrSingle(c.in), c.cstr) << c.in;
        EXPECT_EQ(StrSingle(c.in), c.str) << c.in;
    }
}

// These texts come from nonFinite, not from std::to_chars, whose own spellings are different.
TEST(StrCStr, NonFiniteValuesHaveFixedTexts) {
    EXPECT_EQ(CStr(std::numeric_limits<double>::infinity()), "Infinity");
    EXPECT_EQ(CStr(-std::numeric_limits<double>::infinity()), "-Infinity");
    EXPECT_EQ(CStr(std::numeric_limits<double>::quiet_NaN()), "NaN");
}
