// What a person typed is a number only when the whole text is one.
#include "kit/typed_number.h"

#include <gtest/gtest.h>

#include <optional>

using namespace tunedeck;

TEST(TypedNumber, TheWholeTextMustBeANumber) {
    struct Case {
        const char* text;
        std::optional<double> number;
    };
    // Blanks around a number are accepted, blanks inside it are not. "1E9999" is well formed but
    // too large for a double, so it gives no number.
    const Case cases[] = {
        {"300", 300},    {" 48 ", 48},      {"-3", -3},          {"+2.5", 2.5},         {".5", 0.5},
        {"5.", 5},       {"1E3", 1000},     {"2.5e-1", 0.25},    {"3x0", std::nullopt}, {"", std::nullopt},
        {"  ", std::nullopt}, {"abc", std::nullopt}, {"1,5", std::nullopt}, {"-", std::nullopt},
        {".", std::nullopt},  {"1.2.3", std::nullopt}, {"1E", std::nullopt}, {"1E9999", std::nullopt},
        {"0x10", std::nullopt}, {"inf", std::nullopt}, {"nan", std::nullopt}, {"12 3", std::nullopt},
    };
    // The comparison is exact, which works because the fractions used, such as 0.25 and 2.5, have
    // exact binary forms.
    for (const Case& c : cases) EXPECT_EQ(kit::typedNumber(c.text), c.number) << '"' << c.text << '"';
}
