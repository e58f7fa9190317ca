/*
 * Checks both gain steps on one table, so each text shows its step up and its step down side by
 * side.
 */
#include "loops/gain_steps.h"

#include <gtest/gtest.h>

namespace tunedeck::configurator::loops {
namespace {

TEST(GainSteps, GeometricUpAndDown) {
    // The fraction goes before the scaling: 7.9 counts as 7, giving 10.5 and so 10 up, 3.5 and so
    // 3 down. The blanks in " 1 2" are skipped, so it reads as 12.
    struct { const char* text; int index; const char* up; const char* down; } cases[] = {
        {"0", 0, "3", "0"},          {"1", 0, "3", "0"},       {"2", 2, "3", "1"},
        {"500", 0, "750", "250"},    {"7.9", 1, "10", "3"},    {"-4", 1, "3", "-2"},
        {"50000", 1, "65535", "25000"}, {"50000", 3, "65535", "25000"},
        {"50000", 0, "75000", "25000"}, {"900000000", 2, "1000000000", "450000000"},
        {"abc", 0, "3", "0"},        {"", 3, "3", "0"},         {" 1 2", 0, "18", "6"},
    };
    for (auto c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(GeometricUp(c.text, c.index), c.up);
        EXPECT_EQ(GeometricDown(c.text), c.down);
    }
}

} // namespace
} // namespace tunedeck::configurator::loops
