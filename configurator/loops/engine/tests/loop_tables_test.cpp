// The compensator mode names and question, and the pole-placement vector split and
// assignments, as tables.
#include "loops/comp_modes.h"
#include "loops/pole_vectors.h"

#include <gtest/gtest.h>

namespace tunedeck::configurator::loops {
namespace {

// Covers each mode of the table, then numbers on both sides of it, which must give the numbered
// name and page -1.
TEST(CompModes, NamesPagesAndTheQuestion) {
    struct { int mode; const char* name; int page; } cases[] = {
        {0, "PI Mode", 1}, {1, "PDFF Mode", 2}, {2, "Standard Pole-Placement, Low Frequency", 3},
        {3, "Advanced Pole-Placement", 4}, {4, "Standard Pole-Placement, High Frequency", 3},
        {5, "Mode 5", -1}, {-1, "Mode -1", -1}, {32767, "Mode 32767", -1},
    };
    for (auto c : cases) {
        EXPECT_EQ(CompModeNames(c.mode), c.name);
        EXPECT_EQ(CompModePage(c.mode), c.page);
    }
    // The carriage return is passed in by the caller and must appear once, between the two
    // sentences.
    EXPECT_EQ(CompModeQuestion(2, 4, "\r"),
              "The drive is in Compmode 2 (Standard Pole-Placement, Low Frequency).\r"
              "Is it OK to change to Compmode 4 (Standard Pole-Placement, High Frequency)?");
    // An unknown current mode does not stop the question; its number then appears twice, once with
    // Str's blank and once inside the name.
    EXPECT_EQ(CompModeQuestion(9, 0, "\r"),
              "The drive is in Compmode 9 (Mode 9).\rIs it OK to change to Compmode 0 (PI Mode)?");
}

// Each reply is split for a given vector length, and the whole list is compared, so a missing or
// surplus item fails too.
TEST(PoleVectors, SplitKeepsSignsEmptyItemsAndTheRestInTheLastItem) {
    using V = std::vector<std::string>;
    // The blank after a comma in "1438948262, 28" is dropped, as only commas become separators;
    // otherwise an empty item would appear there. The line end of the -16511 reply goes the same
    // way. An empty reply still gives one empty item.
    struct { const char* reply; int n; V items; } cases[] = {
        {"1,2,3,4,5,6", 6, {"1", "2", "3", "4", "5", "6"}},
        {"1,2,3", 6, {"1", "2", "3"}},
        {"1,2,3,4,5,6,7,8,9", 6, {"1", "2", "3", "4", "5", "6 7 8 9"}},
        {"1,,3,4,5,6", 6, {"1", "", "3", "4", "5", "6"}},
        {"-16511,11131,-2812,0,0,13\r\n", 6, {"-16511", "11131", "-2812", "0", "0", "13"}},
        {"1438948262, 28,-1352196633,28,0,0,0,0", 8,
         {"1438948262", "28", "-1352196633", "28", "0", "0", "0", "0"}},
        {"", 6, {""}},
    };
    for (const auto& c : cases) EXPECT_EQ(SplitVector(c.reply, c.n), c.items) << c.reply;
}

// The same six items go through all three forms, so the expected texts differ only in name,
// separator and brackets.
TEST(PoleVectors, AssignmentsByDeviceKind) {
    const std::vector<std::string> r = {"-16511", "11131", "-2812", "0", "0", "13"};
    EXPECT_EQ(VectorAssignment(VectorForm::Blanks, "R", r, 6), "R=-16511 11131 -2812 0 0 13");
    EXPECT_EQ(VectorAssignment(VectorForm::Commas, "VR", r, 6), "VR=-16511,11131,-2812,0,0,13");
    EXPECT_EQ(VectorAssignment(VectorForm::VlscBrackets, "VR", r, 6), "VR=(-16511,11131,-2812,0,0,13)");
    // A list shorter than its vector: the missing items are empty texts.
    EXPECT_EQ(VectorAssignment(VectorForm::Commas, "VFI", {"1", "0"}, 7), "VFI=1,0,,,,,");
    // Items are not checked for being numbers. The two missing ones leave their separators behind,
    // hence the two blanks at the end.
    EXPECT_EQ(VectorAssignment(VectorForm::Blanks, "VFI", {"<none>"}, 3), "VFI=<none>  ");
}

} // namespace
} // namespace tunedeck::configurator::loops
