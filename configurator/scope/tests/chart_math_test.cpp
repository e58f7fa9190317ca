/*
 * Pins down the arithmetic behind a scope chart: Y ranges and grid steps, axis labels, range
 * buttons, channel scaling, cursor lookup and statistics. The tests feed literal inputs, mostly
 * from tables, to free functions and compare nearly all results exactly, so the direction of
 * rounding and the handling of ties are part of what callers get. No state passes from one test to
 * another.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "scope/chart_math.h"

using namespace tunedeck::scope;

// The step keeps the sign of the range (-100 gives -10), and a small range can give a step of 0,
// as 5 and 1 do.
TEST(ScopeGrid, TellingSteps) {
    struct Case { float range; double step; } cases[] = {
        {100, 10}, {150, 20}, {250, 25},  {300, 50}, {1000, 100}, {4096, 500},
        {8, 1},    {5, 0},    {200, 20},  {10, 1},   {20, 2},     {500, 50},
        {1, 0},    {2000, 200}, {-100, -10}};
    for (auto& c : cases) EXPECT_EQ(gridStep(c.range), c.step) << c.range;
    EXPECT_FALSE(gridStep(0));
}

// Ends move outward to a round value: 120 becomes 200 as a maximum but 100 as a minimum. A value
// already round stays, and fractions below 1 end at 0 or at 1 with their sign.
TEST(ScopeAutoRange, EndsHoldTheData) {
    struct Case { double v; bool isMax; double end; } cases[] = {
        {120, true, 200},  {-37, false, -50}, {100, true, 100},  {7, true, 10},
        {-0.3, false, -1}, {0, true, 0},      {0, false, 0},
        // Mended: a fractional maximum goes up, a positive minimum and a negative maximum
        // move outward instead of into the data.
        {0.3, true, 1},    {37, false, 25},   {-37, true, -25},  {0.3, false, 0},
        {-0.3, true, 0},   {120, false, 100}, {1000, false, 1000}};
    for (auto& c : cases) EXPECT_EQ(autoRangeEnd(c.v, c.isMax), c.end) << c.v << " " << c.isMax;

    // The result always holds the data.
    for (double lo : {-1234.5, -7.0, -0.2, 0.0, 0.4, 3.0, 250.0})
        for (double hi : {-0.1, 0.0, 0.3, 9.0, 120.0, 4096.0}) {
            // The two lists also form reversed pairs, such as 250 with 9, which are no data range.
            if (hi < lo) continue;
            auto r = autoYRange(lo, hi);
            ASSERT_TRUE(r.valid);
            EXPECT_LE(r.min, lo) << lo << ".." << hi;
            EXPECT_GE(r.max, hi) << lo << ".." << hi;
        }
}

TEST(ScopeAutoRange, RangesAndSteps) {
    // The ends become -50 and 200, and their span of 250 gives the step 25, as in the gridStep
    // table.
    auto r = autoYRange(-37, 120);
    EXPECT_EQ(r.min, -50);
    EXPECT_EQ(r.max, 200);
    EXPECT_EQ(r.step, 25);
    // Equal ends are widened by 5 each way. The step is then 10, not the 1 that gridStep gives for
    // a span of 10.
    r = autoYRange(100, 100);  // flat
    EXPECT_EQ(r.min, 95);
    EXPECT_EQ(r.max, 105);
    EXPECT_EQ(r.step, 10);

    // Manual limits are widened alike when equal, but the step is 0 here.
    auto m = manualYRange(100, 100);
    EXPECT_EQ(m.min, 95);
    EXPECT_EQ(m.max, 105);
    EXPECT_EQ(m.step, 0);
    m = manualYRange(0, 100);
    EXPECT_EQ(m.step, 10);
    EXPECT_TRUE(m.valid);
    EXPECT_FALSE(manualYRange(10, 0).valid);
    EXPECT_EQ(manualYRange(-100, 100).step, 20);
}

TEST(ScopeLabels, StepsAndTexts) {
    EXPECT_EQ(labelStep(256), 13);
    EXPECT_EQ(labelStep(1024), 51);
    EXPECT_EQ(labelStep(30), 2);  // 1.5 halves to even
    EXPECT_EQ(labelStep(8), 1);
    EXPECT_EQ(labelStep(0), 1);
    EXPECT_EQ(labelStep(50), 2);  // 2.5 halves to even
    EXPECT_EQ(labelFormat(200), "0.0");
    EXPECT_EQ(labelFormat(199), "0.00");
    EXPECT_EQ(labelFormat(20), "0.00");
    EXPECT_EQ(labelFormat(19), "0.000");
    EXPECT_EQ(xLabel(0, 1), "0.000");
    EXPECT_EQ(xLabel(10, 1), "0.005");
    EXPECT_EQ(xLabel(20, 1), "0.010");
    EXPECT_EQ(xLabel(13, 200), "1.3");
    EXPECT_EQ(xLabel(26, 200), "2.6");
    EXPECT_EQ(xLabel(51, 20), "0.51");
}

TEST(ScopeLabels, ReadableTicks) {
    struct Decimals {
        double step;
        int decimals;
    };
    // Decimals stop at 6 even for 1e-9, and the sign of the step does not matter.
    for (const Decimals& c : std::vector<Decimals>{{10, 0}, {50000, 0}, {1, 0}, {2.5, 1}, {0.25, 2},
                                                   {0.005, 3}, {0.013, 3}, {1e-9, 6}, {0, 0}, {-0.5, 1}})
        EXPECT_EQ(tickDecimals(c.step), c.decimals) << c.step;
    struct Stride {
        double extent, spacing, gap;
        int stride;
    };
    // The stride is the smallest count of ticks whose spacing covers extent plus gap: 12 + 2 over
    // 5 needs 3.
    for (const Stride& c : std::vector<Stride>{
             {30, 40, 6, 1},    // fits
             {30, 25, 6, 2},    // every second label
             {30, 10, 6, 4},    // 36 / 10 -> 4
             {30, 36, 6, 1},    // exactly
             {12, 5, 2, 3},     // a vertical axis: label heights
             {30, 0, 6, 1},     // not laid out yet
             {30, -25, 6, 2}})  // a reversed axis
        EXPECT_EQ(labelStride(c.extent, c.spacing, c.gap), c.stride) << c.extent << " " << c.spacing;
}

// Halving drops the fraction toward zero, so 3 gives 1 and -5 gives -2, unlike the half-to-even
// rounding in labelStep.
TEST(ScopeRangeButtons, UpAndDown) {
    EXPECT_EQ(rangeUp(rangeUp(100)), 400);
    EXPECT_EQ(rangeUp(rangeUp(-100)), -400);
    EXPECT_EQ(rangeDown(100), 50);
    EXPECT_EQ(rangeDown(5), 2);
    EXPECT_EQ(rangeDown(-5), -2);
    EXPECT_EQ(rangeDown(3), 1);
    EXPECT_TRUE(downRefused(1));
    EXPECT_TRUE(downRefused(1.4));
    EXPECT_FALSE(downRefused(3));
    EXPECT_FALSE(downRefused(1.6));  // rounds to 2
}

// Channels are scaled in place to the largest absolute peak: 2000 / 50 = 40 turns -10 into -400.
TEST(ScopeScale, EqualisesAmplitudes) {
    std::vector<std::vector<double>> s = {{2000, -1000}, {50, -10}};
    scaleChannels(s);
    EXPECT_EQ(s[0], (std::vector<double>{2000, -1000}));
    EXPECT_EQ(s[1], (std::vector<double>{2000, -400}));

    s = {{0.5, 0.1}, {0.2, -0.1}};  // both maxima count as 1: nothing changes
    scaleChannels(s);
    EXPECT_EQ(s[0], (std::vector<double>{0.5, 0.1}));
    EXPECT_EQ(s[1], (std::vector<double>{0.2, -0.1}));

    s = {{1, 2}, {3, 4}, {-8, 1}};  // channel C is the largest
    scaleChannels(s);
    EXPECT_EQ(s[0], (std::vector<double>{4, 8}));
    EXPECT_EQ(s[1], (std::vector<double>{6, 8}));
    EXPECT_EQ(s[2], (std::vector<double>{-8, 1}));

    s = {{5, 7}};
    scaleChannels(s);
    EXPECT_EQ(s[0], (std::vector<double>{5, 7}));
}

// A click halfway between two points takes the later one, so 15 picks index 1; clicks outside the
// points take the nearest end.
TEST(ScopeCursor, NearestPoint) {
    std::vector<int> xs = {10, 20, 30, 40};
    struct Case { int click; size_t point; } cases[] = {
        {5, 0}, {10, 0}, {14, 0}, {15, 1}, {16, 1}, {20, 1}, {39, 3}, {40, 3}, {99, 3}};
    for (auto& c : cases) EXPECT_EQ(nearestPoint(xs, c.click), c.point) << c.click;
    EXPECT_FALSE(nearestPoint({}, 3));
}

TEST(ScopeStatistics, SixValues) {
    auto s = statistics({1, 2, 3});
    ASSERT_TRUE(s);
    EXPECT_EQ((*s)[kMin], 1);
    EXPECT_EQ((*s)[kMax], 3);
    EXPECT_EQ((*s)[kAvg], 2);
    EXPECT_EQ((*s)[kPP], 2);
    // Both root values divide by the full count n, not n - 1: the squared deviations of 1, 2, 3
    // sum to 2 and are divided by 3.
    EXPECT_DOUBLE_EQ((*s)[kRMS], std::sqrt(14.0) / std::sqrt(3.0));
    EXPECT_DOUBLE_EQ((*s)[kSTD], std::sqrt(2.0) / std::sqrt(3.0));
    s = statistics({-4});
    EXPECT_EQ((*s)[kPP], 0);
    EXPECT_EQ((*s)[kRMS], 4);
    EXPECT_FALSE(statistics({}));  // no points: the screen shows "N/A"

    EXPECT_EQ(statisticOf("R.M.S"), kRMS);
    EXPECT_EQ(statisticOf("Min"), kMin);
    // Names match by exact case.
    EXPECT_FALSE(statisticOf("min"));
    EXPECT_FALSE(statisticOf("Mean"));

    // The count starts at 1, and each argument other than "NONE" adds one.
    EXPECT_EQ(recordedChannels("V", "I"), 3);
    EXPECT_EQ(recordedChannels("NONE", "I"), 2);
    EXPECT_EQ(recordedChannels("V", "NONE"), 2);
    EXPECT_EQ(recordedChannels("NONE", "NONE"), 1);
}
