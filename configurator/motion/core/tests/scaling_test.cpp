/*
 * Checks the conversions between drive units and the figures shown to the user, for analog input,
 * current scale, velocity scale and gearing. Most functions take and return text, so the tests fix
 * the number of decimals along with the value. Rounding is not the same everywhere, and cases
 * lying exactly on a half show which rule applies. The tests are independent and need no drive.
 */
#include "motion/scaling.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace tunedeck::configurator::motion {
namespace {

TEST(AnalogInput, ReadingInVolts) {
    // Replies are in millivolts and shown with three decimals. The half in 1.2345 goes up to
    // 1.235, where rounding to even would give 1.234.
    const std::pair<const char*, const char*> cases[] = {
        {"-2500", "-2.500"}, {"0", "0.000"}, {"10000", "10.000"}, {"1234.5", "1.235"}, {"x", "0.000"}, {"7", "0.007"}};
    for (auto [reply, shown] : cases) EXPECT_EQ(AnalogInputVolts(reply), shown) << reply;
}

TEST(CurrentScale, LabelsLimitsAndTheBoxFromTheDrive) {
    struct Case {
        const char* dipeak;
        const char* peak;
        const char* min;
        const char* max;
        const char* iscale;
        const char* amps;
        const char* def;
    };
    // The drive's peak reply is in tenths, so "60" is 6.0 A. The limits are a tenth of the peak
    // and ten times it, 0.60 and 60.00, and the default is 1.25 times it, 7.50. An ISCALE of 1250
    // is per mille of the peak, also 7.50.
    const Case cases[] = {
        {"60", "6.0", "0.60", "60.00", "1250", "7.50", "7.50"},
        {"8", "0.8", "0.08", "8.00", "1000", "0.80", "1.00"},
        {"125", "12.5", "1.25", "125.00", "100", "1.25", "15.63"},
        {"0", "0.0", "0.00", "0.00", "1000", "0.00", "0.00"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.dipeak);
        EXPECT_EQ(DrivePeakAmps(c.dipeak), c.peak);
        const auto r = IScaleLimits(c.peak);
        EXPECT_EQ(r.min, c.min);
        EXPECT_EQ(r.max, c.max);
        EXPECT_EQ(IScaleAmps(c.iscale, c.peak), c.amps);
        EXPECT_EQ(IScaleDefault(c.peak), c.def);
    }
}

TEST(CurrentScale, EnterClampsThenConvertsHalvesToEven) {
    struct Case {
        const char* typed;
        const char* peak;
        const char* shown;
        std::optional<int> perMille;
    };
    const Case cases[] = {
        {"0.1", "6.0", "0.60", 100},      // below the minimum
        {"100", "6.0", "60.00", 10000},   // above the maximum
        {"7.50", "6.0", "7.50", 1250},    // the Default
        {"abc", "6.0", "0.60", 100},      // no number reads 0, then the minimum
        {"7.499", "6.0", "7.50", 1250},   // written back before it is converted
        {"0.13", "0.8", "0.13", 162},     // 162.5: to the even one
        {"0.19", "0.8", "0.19", 238},     // 237.5: to the even one
        {"5", "0.0", "0.00", std::nullopt},  // no drive peak current: no conversion
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        const auto r = IScaleLimits(c.peak);
        // The conversion must use the clamped text, not the typed one: 7.499 becomes "7.50" and
        // then 7.50 / 6.0 * 1000 = 1250.
        const std::string shown = ClampedIScale(c.typed, r.min, r.max);
        EXPECT_EQ(shown, c.shown);
        EXPECT_EQ(IScalePerMille(shown, c.peak), c.perMille);
    }
    EXPECT_EQ(IScaleCommand(1250), "ISCALE=1250");
    // 60000 / 0.1 * 1000 is 600000000, so no value is returned instead of a cut-off one.
    EXPECT_EQ(IScalePerMille("60000", "0.1"), std::nullopt);  // beyond 16 bits
}

TEST(VelocityScale, DefaultAndMinimum) {
    // The default is 1.25 times the limit, with halves going up: 2 gives 2.5 and then 3, while 1
    // gives 1.25 and then 1.
    const std::pair<const char*, const char*> cases[] = {
        {"7500", "9375"}, {"3000", "3750"}, {"1", "1"}, {"2", "3"}, {"0", "0"}, {"12000.4", "15001"}};
    for (auto [vlim, def] : cases) EXPECT_EQ(VScaleDefault(vlim), def) << vlim;
    EXPECT_EQ(VScaleMin(1), "100");
    EXPECT_EQ(VScaleMin(2), "10");
}

TEST(Gearing, RatioLabels) {
    struct Case {
        const char* geari;
        const char* gearo;
        const char* ratio;
        const char* counts;
        const char* revs;
    };
    // Counts are the ratio times 4096 and revolutions the ratio divided by 16. Both come from the
    // unrounded ratio: 1/3 gives 1365 counts, where the shown 0.333 would give 1364. A zero
    // divisor gives ratio 0.
    const Case cases[] = {
        {"1", "1", "1.0", " 4096", "0.0625"},
        {"1", "4", "0.25", " 1024", "0.0156"},
        {"3", "2", "1.5", " 6144", "0.0938"},
        {"5", "0", "0.0", " 0", "0.0"},
        {"-3", "2", "-1.5", "-6144", "-0.0938"},
        {"1", "3", "0.333", " 1365", "0.0208"},
        {"40000", "2", "0.0", " 0", "0.0"},   // too large for 16 bits: counts 0
        {"abc", "2", "0.0", " 0", "0.0"},
        {"1", "8192", "0.0", " 0", "0.0"},  // 0.5 count: to the even one
        {"3", "8192", "0.0", " 2", "0.0"},  // 1.5 counts: to the even one
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.geari) + "/" + c.gearo);
        const auto l = GearLabels(GearRatio(c.geari, c.gearo));
        EXPECT_EQ(l.ratio, c.ratio);
        EXPECT_EQ(l.counts, c.counts);
        EXPECT_EQ(l.revolutions, c.revs);
    }
}

TEST(Gearing, GearModeBothWaysAndCommands) {
    for (int source = 0; source < 2; ++source) {
        for (int function = 0; function < 3; ++function) {
            // Source and function share one number, 3 * source + function, so source 1 with
            // function 2 is 5 and must split back into the same pair.
            const int v = GearModeValue(source, function);
            EXPECT_EQ(v, 3 * source + function);
            const auto o = GearModeFromValue(v);
            EXPECT_EQ(o.source, source);
            EXPECT_EQ(o.function, function);
        }
    }
    // The function is what remains after taking off 3 once, 7 - 3 = 4, and not the remainder of a
    // division by 3, which would be 1.
    EXPECT_EQ(GearModeFromValue(7).function, 4);  // no option of that index
    EXPECT_EQ(GearModeCommand(4), "GEARMODE 4");
    EXPECT_EQ(GearModeCommand(0), "GEARMODE 0");
    EXPECT_EQ(TwoWayCommand("GEAR", 1), "GEAR 1");
    EXPECT_EQ(TwoWayCommand("DIR", 0), "DIR 0");
    EXPECT_EQ(TwoWayCommand("XENCDIR", 1), "XENCDIR 1");
}

} // namespace
} // namespace tunedeck::configurator::motion
