// A decimal-comma desktop must not change a single number read or written.
#include "platform/vbrt.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <locale>
#include <string>
#include <vector>

using namespace tunedeck::vbrt;

namespace {

struct CommaPunct : std::numpunct<char> {
    char do_decimal_point() const override { return ','; }
    char do_thousands_sep() const override { return '.'; }
    std::string do_grouping() const override { return "\3"; }
};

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
    r.push_back(CStrSingle(1.0f / 3.0f));
    r.push_back(StrSingle(-0.5f));
    r.push_back(std::to_string(CInt(Val("2.5"))));
    r.push_back(UCase("\xE4" "abc"));
    return r;
}

class DecimalCommaLocale : public ::testing::Test {
protected:
    void SetUp() override {
        savedC_ = std::setlocale(LC_ALL, nullptr);
        savedCpp_ = std::locale();
    }
    void TearDown() override {
        std::setlocale(LC_ALL, savedC_.c_str());
        std::locale::global(savedCpp_);
    }
    // Switches the C library to German when that locale can be had (installed, or built into
    // the build folder), and the C++ global locale to a decimal-comma facet in any case.
    bool switchToDecimalComma() {
        bool cLocale = std::setlocale(LC_ALL, "de_DE.UTF-8") != nullptr;
        if (!cLocale) {
            setenv("LOCPATH", VBRT_TEST_LOCPATH, 1);
            cLocale = std::setlocale(LC_ALL, "de_DE.UTF-8") != nullptr;
            unsetenv("LOCPATH");
        }
        std::locale::global(std::locale(std::locale::classic(), new CommaPunct));
        return cLocale;
    }

private:
    std::string savedC_;
    std::locale savedCpp_;
};

}  // namespace

TEST_F(DecimalCommaLocale, ResultsDoNotChange) {
    const std::vector<std::string> plain = sampleResults();
    const bool cLocale = switchToDecimalComma();
    if (cLocale) {
        // The switch took: the C library itself now writes a comma.
        char buf[16];
        std::snprintf(buf, sizeof buf, "%.1f", 3.5);
        EXPECT_STREQ(buf, "3,5");
    } else {
        std::printf("note: no decimal-comma C locale available; checked the C++ locale only\n");
    }
    EXPECT_EQ(sampleResults(), plain);
    EXPECT_EQ(FormatDecimal("2,5", "0.00"), "2.50");
    EXPECT_EQ(FormatDecimal("1234.5", "#,##0.0"), "1,234.5");
    EXPECT_EQ(Val("3,5"), 3.0);
    EXPECT_EQ(CStr(0.5), "0.5");
}
