// A decimal-comma desktop must not change a single number read or written.
#include "platform/vbrt.h"

#include "decimal_comma.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <locale>
#include <string>
#include <vector>

using namespace tunedeck::vbrt;
using tunedeck::testing::DecimalCommaLocale;

namespace {

// Grouping "\3" is a single byte of value 3, meaning groups of three digits. A stream using this
// facet would write 1234.5 as "1.234,5", so any number text built through the global C++ locale
// would show up as a difference.
struct CommaPunct : std::numpunct<char> {
    char do_decimal_point() const override { return ','; }
    char do_thousands_sep() const override { return '.'; }
    std::string do_grouping() const override { return "\3"; }
};

// Serves both as input for the comparison with strtod and as part of the locale samples. Beside
// plain numbers it holds texts where reading must stop early, such as "1e+", of which only the 1
// counts, as well as hexadecimal, infinite, overflowing and vanishing values.
const char* const kReadCases[] = {
    "1.5", " -2.75E3", "+.5", "5.", ".001", "1e3", "1E+3x", "2.40", "-0", "0.000196", "  \t\n12",
    "1,5", "1.234,5", "3x0", "", "-", "+-1", "--1", ".", "e5", "1e", "1e+", "0x1A", "0x", "0x.8p1", "-0X10",
    "0xg", "inf", "-Infinity", "nan", "1e999", "-1e999", "1e-999", "4.9e-324", "2.2250738585072014e-308",
    "179769313486231570000000000000000000000000000000000000000000000000000000000000000000000000"
    "000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000"
    "000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000"
    "000000000000000000000000000000000000000000000000000000000000000000000000000000000000000001",
    "0.0000000000000000000000000000000000000000000000000000000000000000000000000000000001e-300",
    "123456789012345678901234567890", "1.7976931348623159e308",
};

// Runs the conversions on fixed inputs and returns their texts in a fixed order, so that two runs
// under different locales can be compared as whole vectors.
std::vector<std::string> sampleResults() {
    std::vector<std::string> r;
    for (const char* t : {"1.5", " -2.75E3", "&HFFFF", "0.000196", "3,5", "1 234.5"}) {
        r.push_back(CStr(Val(t)));
        r.push_back(Str(Val(t)));
    }
    for (const char* p : {"0.00", "#,##0.0", "####0", "#####0.0###", ""}) {
        r.push_back(Format(1234.5678, p));
        r.push_back(FormatSingle(2.35f, p));
        r.push_back(FormatDecimal("2,5", p));
    }
    for (const char* t : kReadCases) {
        // The count of characters read goes into the sample too, because a reader that took the
        // comma in "1,5" as a decimal point would stop at a different place.
        size_t used = 0;
        r.push_back(CStr(CNumber(t, &used)) + "/" + std::to_string(used));
        const auto strict = StrictNumber(t);
        const auto typed = TypedNumber(t);
        r.push_back(strict ? CStr(*strict) : "none");
        r.push_back(typed ? CStr(*typed) : "none");
    }
    for (double v : {1234.5, 0.0001, -2.4, 1e21, 0.0, 1.0 / 3.0})
        for (char form : {'f', 'e', 'g', 'G'}) r.push_back(CFormat(v, form, 3) + "|" + CFormat(v, form));
    r.push_back(CStrSingle(1.0f / 3.0f));
    r.push_back(StrSingle(-0.5f));
    r.push_back(std::to_string(CInt(Val("2.5"))));
    r.push_back(UCase("\xE4" "abc"));
    return r;
}

// Puts the global C++ locale back after the test, even when a failed ASSERT leaves the body
// between the switch and the reset.
class DecimalCommaTest : public ::testing::Test {
protected:
    void SetUp() override { savedCpp_ = std::locale(); }
    void TearDown() override { std::locale::global(savedCpp_); }

private:
    std::locale savedCpp_;
};

}  // namespace

// The reader and the writer are the C library's in the "C" locale, character for character.
TEST(CNumber, ReadsAsTheCLibraryReadsInTheCLocale) {
    // strtod follows the C library's current numeric locale, so it is a valid yardstick only while
    // that is "C".
    ASSERT_STREQ(std::setlocale(LC_NUMERIC, nullptr), "C");
    for (const char* t : kReadCases) {
        char* end = nullptr;
        const double expected = std::strtod(t, &end);
        // Starts at a value no case expects, so a call that fails to store the count, for instance
        // on empty text, is noticed.
        size_t used = 99;
        const double got = CNumber(t, &used);
        EXPECT_EQ(used, static_cast<size_t>(end - t)) << '"' << t << '"';
        // NaN compares unequal even to itself and needs its own check. Likewise -0 equals 0, which
        // is why the sign is compared separately below.
        if (std::isnan(expected)) {
            EXPECT_TRUE(std::isnan(got)) << t;
        } else {
            EXPECT_EQ(got, expected) << '"' << t << '"';
            EXPECT_EQ(std::signbit(got), std::signbit(expected)) << '"' << t << '"';
        }
    }
}

TEST(CFormat, WritesAsPrintfInTheCLocale) {
    for (double v : {1234.5, 1234.49999, 0.5, 1.5, 2.5, -0.0, 0.0001, 0.00001234, 1e15, 123456789.0, -2.4,
                     1e300, 5e-324, HUGE_VAL, -HUGE_VAL}) {
        for (char form : {'f', 'e', 'g', 'E', 'G'}) {
            for (int precision : {0, 1, 3, 6, 15, 17}) {
                char expected[512];
                // The conversion letter varies, so the format is assembled by hand; the star takes
                // the precision from the argument list. The longest result, 1e300 with 17
                // decimals, needs 319 characters and fits the buffer.
                const char fmt[] = {'%', '.', '*', form, '\0'};
                std::snprintf(expected, sizeof expected, fmt, precision, v);
                EXPECT_EQ(CFormat(v, form, precision), expected) << fmt << ' ' << precision << ' ' << v;
            }
        }
    }
    EXPECT_EQ(CFormat(2.4, 'g'), "2.4");
    // 1234.5 is an exact tie and goes to the even neighbour as in printf, unlike Format, which
    // rounds halves away from zero.
    EXPECT_EQ(CFormat(1234.5, 'f', 0), "1234");
}

TEST_F(DecimalCommaTest, ResultsDoNotChange) {
    // Must be taken before any locale is switched, as it is the reference for both passes.
    const std::vector<std::string> plain = sampleResults();
    for (const char* name : {"de_DE.UTF-8", "fr_FR.UTF-8"}) {
        DecimalCommaLocale comma(name);
        ASSERT_TRUE(comma.active()) << "no " << name << " locale: scripts/install-deps installs the system's "
                                    << "locale sources and the build makes it in " << TUNEDECK_TEST_LOCPATH;
        // The locale object owns the facet and deletes it, so the bare new does not leak.
        std::locale::global(std::locale(std::locale::classic(), new CommaPunct));
        EXPECT_EQ(sampleResults(), plain) << name;
        // The classic locale has the name "C", so this also resets the C library's global locale
        // before the next pass.
        std::locale::global(std::locale::classic());
    }
    DecimalCommaLocale comma;
    EXPECT_EQ(FormatDecimal("2,5", "0.00"), "2.50");
    EXPECT_EQ(FormatDecimal("1234.5", "#,##0.0"), "1,234.5");
    EXPECT_EQ(Val("3,5"), 3.0);
    EXPECT_EQ(CStr(0.5), "0.5");
    // What a person types and what a drive answers.
    EXPECT_EQ(TypedNumber(" 1.5 "), 1.5);
    EXPECT_EQ(TypedNumber(".001"), 0.001);
    // The whole text must be a number here, so the comma leads to no value, where Val above simply
    // stops and returns what it has.
    EXPECT_EQ(TypedNumber("1,5"), std::nullopt);
    EXPECT_EQ(CNumber("2.40"), 2.4);
    EXPECT_EQ(CFormat(2.4, 'g'), "2.4");
}
