/*
 * Checks the current conversions, clamps and layout choices with tables of inputs and expected
 * results. Most tests loop over such a table and stream the inputs into the failure message, so a
 * failing row can be found. The tables concentrate on the places where results change: halves in
 * rounding, the ends of the 16-bit range, and the firmware numbers at which a layout gains a
 * feature.
 */
#include "loops/current_units.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

namespace tunedeck::configurator::loops {
namespace {

TEST(CurrentUnits, AmpsToPerMilleAndBack) {
    struct Case {
        double amps, peak;
        std::optional<int16_t> perMille;
        const char* shownBack;
    };
    // The 7 A row gives 1166.67, stored as 1167, which comes back as 7.002 and shows "7.00". The
    // two ends differ by one: 32768.33 no longer fits 16 bits, while -32768.33 rounds to -32768
    // and does.
    const Case cases[] = {
        {2.345, 6.0, 391, "2.35"},   // 390.83
        {0.375, 6.0, 62, "0.37"},    // 62.5: to the even 62
        {0.3825, 6.0, 64, "0.38"},   // 63.75
        {0.381, 6.0, 64, "0.38"},    // 63.5: to the even 64
        {7, 6.0, 1167, "7.00"},      // beyond the range labels: the drive decides
        {0, 6.0, 0, "0.00"},
        {-1.2, 6.0, -200, "-1.20"},
        {2.4, 0, std::nullopt, ""},  // no drive peak: nothing to convert with
        {196.6, 6.0, 32767, "196.60"},
        {196.61, 6.0, std::nullopt, ""},  // 32768.3: beyond 16 bits
        {-196.61, 6.0, -32768, "-196.61"},
        {-196.62, 6.0, std::nullopt, ""},
    };
    for (const auto& c : cases) {
        const auto n = PerMille(c.amps, c.peak);
        EXPECT_EQ(n, c.perMille) << c.amps << " A of " << c.peak;
        // The way back is tested only when there is a number, because an empty optional must not
        // be dereferenced. The empty texts in the table are therefore not compared.
        if (n && c.perMille) {
            EXPECT_EQ(AmpsText(*n, c.peak), c.shownBack) << c.amps;
        }
    }
}

TEST(CurrentUnits, ShownTexts) {
    EXPECT_EQ(AmpsText(400, 6.0), "2.40");
    EXPECT_EQ(AmpsText(1000, 6.0), "6.00");
    EXPECT_EQ(AmpsText(1000, 12.5), "12.50");
    EXPECT_EQ(RatingText("60"), "6.0");
    EXPECT_EQ(RatingText("72"), "7.2");
    EXPECT_EQ(RatingText("1205"), "120.5");
    EXPECT_EQ(RatingText("x"), "0.0");
    EXPECT_EQ(IcontDefault("3.0", "2.4"), "2.4");
    // The smaller number is formatted anew, not handed back as typed, so "2.0" loses its trailing
    // zero.
    EXPECT_EQ(IcontDefault("2.0", "2.4"), "2");
    EXPECT_EQ(IcontDefault("2.5", "2.5"), "2.5");
    EXPECT_EQ(Ilim2Default("6.00"), "0.60");
    EXPECT_EQ(Ilim2Default("12.50"), "1.25");
    // Empty text reads as 0 and still gives a formatted figure.
    EXPECT_EQ(Ilim2Default(""), "0.00");
}

TEST(CurrentUnits, ControllerApplicationPeak) {
    EXPECT_EQ(ControllerApplicationPeak(2000, 6000, 3000), 1000);
    // The ratio here is 2.5. A whole-number division would make it 2 and the result 1250.
    EXPECT_EQ(ControllerApplicationPeak(2500, 6000, 2400), 1000);
    // 1001 / 2 is 500.5, and the floor keeps the limit from exceeding the input.
    EXPECT_EQ(ControllerApplicationPeak(1001, 6000, 3000), 500);  // rounded down
    EXPECT_EQ(ControllerApplicationPeak(2000, 0, 3000), std::nullopt);
    EXPECT_EQ(ControllerApplicationPeak(2000, 6000, 0), std::nullopt);
}

TEST(CurrentUnits, GainClamps) {
    struct Case {
        const char* text;
        long min, max;
        double value;
        long whole;
    };
    // 12.5 and 13.5 both lie inside the range, so the value keeps its fraction while the whole
    // number goes to the even neighbour, 12 and 14. "abc" reads as 0 and is raised to the minimum
    // of 1.
    const Case cases[] = {
        {"650", 0, 500, 500, 500},     {"-20", 0, 500, 0, 0},
        {"-650", -500, 500, -500, -500}, {"12.5", 0, 500, 12.5, 12},
        {"13.5", 0, 500, 13.5, 14},    {"abc", 1, 7000, 1, 1},
        {"9000", 1, 7000, 7000, 7000}, {" 250 ", 0, 500, 250, 250},
    };
    for (const auto& c : cases) {
        const auto g = ClampGain(c.text, c.min, c.max);
        EXPECT_EQ(g.value, c.value) << c.text;
        EXPECT_EQ(g.whole, c.whole) << c.text;
    }
}

TEST(CurrentUnits, LoopTermsByOperationMode) {
    struct Case {
        int mode;
        std::optional<bool> friction, accel;
    };
    // Empty braces stand for an optional without a value. The comparison tells that apart from
    // false, so modes 5, 6, 7 and -1 must not answer "no" for a term.
    const Case cases[] = {{0, true, false}, {1, true, false}, {4, true, false}, {2, false, false},
                          {3, false, false}, {8, true, true},  {9, true, true},  {5, {}, {}},
                          {6, {}, {}},       {7, {}, {}},      {-1, {}, {}}};
    for (const auto& c : cases) {
        const auto t = CurrentLoopTermsFor(c.mode);
        EXPECT_EQ(t.frictionGravity, c.friction) << c.mode;
        EXPECT_EQ(t.accelFeedforward, c.accel) << c.mode;
    }
}

TEST(CurrentUnits, LimitsLayoutByAmplifierFirmwareAndKind) {
    struct Case {
        int amp;
        double fw;
        int kind;
        bool two;
        const char* fold1;
        bool time, motorState;
    };
    // The first row pairs amplifier type 1 with firmware 350 to show that the amplifier type wins
    // over the firmware. The next rows step across 210, 310 and 320, and the last two show that
    // the motor state needs kind 0 as well.
    const Case cases[] = {
        {1, 350, 0, false, "Fold Back, Fault After 30 Seconds", false, false},
        {2, 201, 0, false, "Fold Back, Fault After 30 Seconds", false, false},
        {2, 210, 0, false, "Fold Back, Fault After Foldback Time", true, false},
        {2, 300, 0, false, "Fold Back, Fault After Foldback Time", true, false},
        {2, 310, 0, true, "Fold Back, Fault After Foldback Time", true, false},
        {2, 320, 0, true, "Fold Back, Fault After Foldback Time", true, true},
        {2, 320, 1, true, "Fold Back, Fault After Foldback Time", true, false},
        {2, 350, 2, true, "Fold Back, Fault After Foldback Time", true, false},
    };
    for (const auto& c : cases) {
        const auto l = CurrentLimitsLayoutFor(c.amp, c.fw, c.kind);
        EXPECT_EQ(l.secondLimit, c.two) << c.amp << "/" << c.fw;
        // Caption and tip follow the same flag as the second limit, so the table needs no columns
        // for them.
        EXPECT_EQ(l.limit1Caption, c.two ? "Limit 1" : "Current Limit");
        EXPECT_EQ(l.userLimitsTip, c.two ? "Set ILIM and ILIM2" : "Set ILIM");
        EXPECT_EQ(l.foldOption1, c.fold1) << c.amp << "/" << c.fw;
        EXPECT_EQ(l.foldbackTime, c.time) << c.amp << "/" << c.fw;
        EXPECT_EQ(l.motorFoldbackState, c.motorState) << c.amp << "/" << c.fw << "/" << c.kind;
    }
}

} // namespace
} // namespace tunedeck::configurator::loops
