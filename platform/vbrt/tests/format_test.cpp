/*
 * Checks how numbers become text through pictures made of 0, #, a point and commas. Tables pair a
 * value with a picture and the exact text expected, and one loop per table runs every row. Format
 * takes a double, FormatSingle a float and FormatDecimal a text that it must first read as a
 * number. The three share picture rules but differ in how many digits of the value count: 15 for a
 * double, 7 for a single. The cases are independent, so rows can be added or moved freely.
 */
#include "platform/vbrt.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <string>

using namespace tunedeck::vbrt;

namespace {
struct FormatCase {
    double value;
    const char* picture;
    const char* expected;
};
}  // namespace

// A 0 placeholder always yields a digit, while # yields one only where the number has it: 5 gives
// "05" with "00", and 0 gives "" with "#". After the point, trailing # places vanish when they
// would hold zeros, so 1 with "0.0###" is "1.0". Rounding happens in two steps: 2.675 is stored
// slightly below the half, becomes 2.67500000000000 at 15 digits, and only then rounds to 2.68. A
// carry may widen the number past its picture, as 999.9996 does in becoming "1000.000".
TEST(Format, PicturesInUse) {
    const FormatCase cases[] = {
        // whole numbers, halves away from zero
        {0, "0", "0"},
        {2.5, "0", "3"},
        {-2.5, "0", "-3"},
        {3.5, "0", "4"},
        {0.4, "0", "0"},
        {5, "00", "05"},
        {123, "00", "123"},
        {5, "0#", "05"},
        {12, "0#", "12"},
        {7, "00000", "00007"},
        {3600, "####0", "3600"},
        {0, "####0", "0"},
        {0.5, "####0", "1"},
        {-0.5, "####0", "-1"},
        {4319.5, "####0", "4320"},
        {1234567, "####0", "1234567"},  // more digits than placeholders: all shown
        {0, "##0", "0"},
        {99.5, "##0", "100"},
        {123456, "#####0", "123456"},
        {2147483647, "#########0", "2147483647"},
        {42.7, "#######0", "43"},
        {0, "#", ""},                    // "#" alone shows nothing for 0
        {0.4, "#", ""},
        {17, "#", "17"},
        {0, "##########", ""},
        {65536, "##########", "65536"},
        // decimals
        {0.25, "0.0", "0.3"},
        {-0.25, "0.0", "-0.3"},
        {2.5, "0.00", "2.50"},
        {2.675, "0.00", "2.68"},         // 15 significant digits first, then half away
        {1.005, "0.00", "1.01"},
        {2.345, "###0.00", "2.35"},
        {0.372, "###0.00", "0.37"},
        {6, "###0.00", "6.00"},
        {0.25, "0.000", "0.250"},
        {0.2505, "0.000", "0.251"},
        {0.9999, "0.000", "1.000"},
        {999.9996, "###0.000", "1000.000"},
        {0.0625, "#0.0", "0.1"},
        {3.3, "#0.0", "3.3"},
        {123.456, "##0.0", "123.5"},
        {4, "###0.0", "4.0"},
        {1.5, "####0.0", "1.5"},
        {0.6, "##0.00", "0.60"},
        {60, "##0.00", "60.00"},
        {12.3456, "##0.000", "12.346"},
        {7.5, "#0.000", "7.500"},
        {0.1234567, "####0.0000", "0.1235"},
        {12.34567, "####0.000", "12.346"},
        {3.14159, "####0.00", "3.14"},
        // optional decimals
        {1.5, "0.0###", "1.5"},
        {1.25, "0.0###", "1.25"},
        {0.0625, "#####0.0###", "0.0625"},
        {1, "#####0.0###", "1.0"},
        {0.06251, "####0.0###", "0.0625"},
        {0.25, "#####0.0##", "0.25"},
        {1, "#####0.0##", "1.0"},
        {1.0 / 3.0, "#####0.0##", "0.333"},
        {0.000196, "#####0.0#####", "0.000196"},
        {0.0001964, "#####0.0#####", "0.000196"},
        {2, "#####0.0#####", "2.0"},
        {3.2, "###0.0#", "3.2"},
        {3.25, "###0.0#", "3.25"},
        {3.255, "##0.0#", "3.26"},
        {0.5, "####0.0#####", "0.5"},
        {0.5, "#####0.0######", "0.5"},
        {0.5, "##0.0###", "0.5"},
        {9.87654321, "###0.0###", "9.8765"},
        {0.999, "#####0.0#", "1.0"},
        {33.333, "#####0.0", "33.3"},
        // thousands
        {1234.5, "#,##0.0", "1,234.5"},
        {350, "#,##0", "350"},
        {1000, "#,##0", "1,000"},
        {1234567.6, "#,##0", "1,234,568"},
        {-1234567, "#,##0", "-1,234,567"},
        {12000, "##,##0", "12,000"},
        {0, "#,##0", "0"},
        // negatives that round to zero keep their sign, as the old run time did
        {-0.001, "0.00", "-0.00"},
        {-0.0, "0.00", "0.00"},
        // a point with no decimal placeholders is still shown
        {5, "0.", "5."},
        {0.5, "#.00", ".50"},
        // literal text around the digits
        {5, "x0y", "x5y"},
        {5, "abc", "abc"},
        // large and tiny values
        {1e20, "0", "100000000000000000000"},
        {1.5e-7, "0.000", "0.000"},
        {4.9e-7, "0.000000", "0.000000"},
        {5e-7, "0.000000", "0.000001"},
        {123456789012345678.0, "0", "123456789012346000"},
    };
    // The streamed value and picture name the failing row, since every row goes through this one
    // expectation.
    for (const auto& c : cases)
        EXPECT_EQ(Format(c.value, c.picture), c.expected) << c.value << " with \"" << c.picture << '"';
}

// Without a picture the significant digits alone limit the text: 2048/3 keeps three digits before
// the point and twelve after it, 15 in all, while a third as a single stops after seven.
TEST(Format, EmptyPictureIsTheGeneralNumber) {
    EXPECT_EQ(Format(1000.0, ""), "1000");
    EXPECT_EQ(Format(0.5, ""), "0.5");
    EXPECT_EQ(Format(-3, ""), "-3");
    EXPECT_EQ(Format(2048.0 / 3.0, ""), "682.666666666667");
    EXPECT_EQ(FormatSingle(1.0f / 3.0f, ""), "0.3333333");
}

// DBL_MAX has 309 digits before the point, which make 103 groups of three and so 102 commas. The
// first 20 characters are five groups with their commas, that is the 15 significant digits, whose
// last one is rounded up from 1 to 2.
TEST(Format, HugeValuesWriteEveryDigit) {
    const std::string s = Format(DBL_MAX, "#,##0");
    EXPECT_EQ(s.substr(0, 20), "179,769,313,486,232,");
    EXPECT_EQ(s.size(), 309u + 102u);
}

// The float is cut to seven significant digits before the picture applies, so places beyond them
// fill with zeros: 0.1f shows no binary tail even at nine decimals.
TEST(FormatSingle, FormatsTheSevenDigitsOfASingle) {
    const struct {
        float value;
        const char* picture;
        const char* expected;
    } cases[] = {
        {0.1f, "0.000000000", "0.100000000"},
        {123.5f, "####0", "124"},   // Format rounds halves away from zero
        {2.35f, "0.0", "2.4"},      // 2.35f is 2.34999990463..., 2.350000 in 7 digits
        {16.53979f, "0.00000", "16.53979"},
        {1.0f / 3.0f, "0.0000000000", "0.3333333000"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FormatSingle(c.value, c.picture), c.expected) << c.value << " with " << c.picture;
    EXPECT_EQ(Format(2.35f, "0.0"), "2.3");  // as a double the float's binary tail shows
}

// The text is read only as far as it forms a number, so "12.5 A" counts as 12.5, and text without
// a number counts as 0. Commas in the result come from the picture's grouping, not from the input.
TEST(FormatDecimal, CommasReadAsPointsAndResultAlwaysUsesPoint) {
    const struct {
        const char* text;
        const char* picture;
        const char* expected;
    } cases[] = {
        {"2,5", "0.00", "2.50"},
        {"2.5", "0.00", "2.50"},
        {"1234.5", "#,##0.0", "1,234.5"},
        {"1,234.5", "0.000", "1.234"},  // the comma became a point, the second point ends it
        {"", "0.00", "0.00"},
        {"abc", "###0.000", "0.000"},
        {" 250", "##0", "250"},
        {"6.0", "###0.00", "6.00"},
        {"1000.000000", "", "1000"},
        {"2.4", "", "2.4"},
        {"-3", "", "-3"},
        {"4319.5", "####0", "4320"},
        {"12.5 A", "####0.0", "12.5"},
        {"&HFF", "0", "255"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FormatDecimal(c.text, c.picture), c.expected) << c.text << " with " << c.picture;
}
