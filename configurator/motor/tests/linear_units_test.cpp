// The linear units calculator's chain: the figures of a default opening and of metric units,
// the paired fields, zero inputs and the inputs kept for the next opening.
#include "motor/linear_units.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace tunedeck::configurator::motor {
namespace {

using F = LinField;
using Expect = std::vector<std::pair<F, std::string>>;

// Runs the calculator without a screen and compares the texts it would show. opened() loads a set
// of inputs; a test then types with set() or changes units with optUnits_Click(), and the
// dependent fields follow within that call. Comparing texts makes the number of decimals part of
// the result. mConverting is expected back at 0 after a change, so that the next one is worked out
// normally.
void check(const LinearUnits& c, const Expect& expect) {
    for (const auto& [f, text] : expect)
        EXPECT_EQ(c.text(f), text) << "field " << static_cast<int>(f);
}

// Without arguments it loads the default LinearInputs, the starting point for most of the figures
// below.
LinearUnits opened(const LinearInputs& in = {}) {
    LinearUnits c;
    c.load(in);
    return c;
}

TEST(LinearUnits, DefaultOpeningShowsEveryResult) {
    auto c = opened();
    // The figures hang together: 2 poles of 16 mm are 32.00 mm per revolution, 50 lines per mm
    // over that distance are 1600 lines, and 1000 / 50 gives the signal period of 20.
    check(c, {{F::lblmmPerRev0, "32.00"}, {F::lblmmPerRev1, "32.00"}, {F::lblmmPerRev2, "32.00"},
              {F::txtPolePitchin, "0.63"}, {F::lblLinesPerRev, "1600"}, {F::txtLinesPerIn, "1270"},
              {F::txtSigPeriod, "20"}, {F::lblmmPerSec0, "533.44"}, {F::lblmmPerSec1, "533.44"},
              {F::lblVRInPerSec0, "21.00"}, {F::lblVRInPerSec3, "21.00"}, {F::lblVoltsPerkRPM, "18"},
              {F::lblVelRevPerMin, "952"}, {F::lblRPMPerSec, "18400"}, {F::lblConvert, "25.4"},
              {F::lblG, "386.4"}, {F::lbllblG, "in/sec^2"}, {F::lbl2lblVRInPerSec0, "Linear Velocity (in)"}});
    EXPECT_EQ(c.decStop(), "18");
    EXPECT_EQ(c.mConverting, 0);
}

TEST(LinearUnits, MetricAndBackAgain) {
    auto c = opened();
    c.optUnits_Click(kUnitsMetric);
    // Typed values are converted by 39.37: 0.85 x 39.37 = 33.4645 and 20 / 39.37 = 0.508. Results
    // that do not depend on the unit system, such as 952 rpm, stay.
    check(c, {{F::lblVRInPerSec0, "0.5334"}, {F::lblVRInPerSec2, "0.5334"}, {F::txtLinearKe, "33.4645"},
              {F::txtVelInPerSec, "0.508"}, {F::lblG, "9.815"}, {F::lbllblG, "m/sec^2"},
              {F::lblVoltsPerkRPM, "18"}, {F::lblVelRevPerMin, "952"}, {F::lblRPMPerSec, "18401"},
              {F::lblConvert, "1000"}, {F::lbllblConvert, "m/mm"}, {F::lbllblVRInPerSec3, "m/sec"},
              {F::lblLinearKe, "m/sec"}, {F::lblVelInPerSec, "m/sec"},
              {F::lbl2lblVRInPerSec0, "Linear Velocity (m)"}});
    // The same units again change no value.
    c.optUnits_Click(kUnitsMetric);
    // A second conversion would have multiplied 33.4645 by 39.37 again.
    EXPECT_EQ(c.text(F::txtLinearKe), "33.4645");
    c.optUnits_Click(kUnitsEnglish);
    // 18400 is back, so the 18401 of the metric figures has not been carried over.
    check(c, {{F::txtLinearKe, "0.85"}, {F::txtVelInPerSec, "20.00"}, {F::lblVRInPerSec0, "21.00"},
              {F::lblRPMPerSec, "18400"}, {F::lblG, "386.4"}});
}

// Each paired group: typing into one field sets the others from the rounded texts.
TEST(LinearUnits, PairConversions) {
    struct Case {
        const char* what;
        F field;
        std::string text;
        Expect expect;
    };
    // Rounded texts feed the next step: 0.5 inch is 12.7 mm, shown as 13, and 2 x 13 gives 26.00
    // rather than 25.40. Ten lines per inch are 0.39 per mm, which rounds to 0, and the signal
    // period then keeps its old 20. A period of 40 gives 1000 / 40 = 25 lines per mm, then 635 per
    // inch and 25 x 32 = 800 per revolution.
    const std::vector<Case> cases = {
        {"inch pitch", F::txtPolePitchin, "0.5",
         {{F::txtPolePitch, "13"}, {F::lblmmPerRev0, "26.00"}, {F::txtPolePitchin, "0.5"}}},
        {"pole pitch", F::txtPolePitch, "25.4", {{F::txtPolePitchin, "1.00"}, {F::lblmmPerRev1, "50.80"}}},
        {"poles", F::txtPolesPerRev, "3", {{F::lblmmPerRev0, "48.00"}, {F::txtPolePitchin, "0.63"}}},
        {"lines per inch too few", F::txtLinesPerIn, "10",
         {{F::txtLinesPermm, "0"}, {F::txtSigPeriod, "20"}, {F::lblLinesPerRev, "0"}}},
        {"signal period", F::txtSigPeriod, "40",
         {{F::txtLinesPermm, "25"}, {F::txtLinesPerIn, "635"}, {F::lblLinesPerRev, "800"}}},
        {"lines per inch", F::txtLinesPerIn, "2540", {{F::txtLinesPermm, "100"}, {F::txtSigPeriod, "10"}}},
        {"lines per mm", F::txtLinesPermm, "200", {{F::txtLinesPerIn, "5080"}, {F::txtSigPeriod, "5"}}},
        {"multiplier", F::txtMulti, "4", {{F::lblLinesPerRev, "6400"}}},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        // A new calculator for each case, so no earlier entry influences the figures.
        auto c = opened();
        c.set(k.field, k.text);
        check(c, k.expect);
        EXPECT_EQ(c.mConverting, 0);
    }
}

TEST(LinearUnits, ZeroAndTextInputs) {
    {
        SCOPED_TRACE("distance 0");
        auto c = opened();
        // No poles means no distance per revolution. The speeds that would be divided by it must
        // show 0.
        c.set(F::txtPolesPerRev, "0");
        check(c, {{F::lblmmPerRev0, "0.00"}, {F::lblVRInPerSec0, "0.00"}, {F::lblVelRevPerMin, "0"},
                  {F::lblRPMPerSec, "0"}, {F::lblVoltsPerkRPM, "0"}});
        c.optUnits_Click(kUnitsMetric);
        check(c, {{F::lblVRInPerSec0, "0.0"}, {F::lblVelRevPerMin, "0"}, {F::lblRPMPerSec, "0"}});
    }
    for (F f : {F::txtLinesPermm, F::txtLinesPerIn, F::txtSigPeriod}) {
        SCOPED_TRACE(static_cast<int>(f));
        auto c = opened();
        // Unlike the 10 lines per inch above, which round down to 0 and leave the period alone, a
        // typed zero sets both other fields to 0.
        c.set(f, "abc");  // no leading number: 0
        for (F other : {F::txtLinesPermm, F::txtLinesPerIn, F::txtSigPeriod})
            if (other != f) {
                EXPECT_EQ(c.text(other), "0");
            }
    }
    {
        SCOPED_TRACE("out of the single range");
        auto c = opened();
        // Single precision ends near 3.4E38, so this pitch cannot be held and the results keep
        // their last values.
        c.set(F::txtPolePitch, "1E+300");
        EXPECT_EQ(c.text(F::lblmmPerRev0), "32.00");  // left as it was
        // The refused entry must not block later ones: 2 x 8 = 16.00.
        c.set(F::txtPolePitch, "8");
        EXPECT_EQ(c.text(F::lblmmPerRev0), "16.00");
    }
    {
        SCOPED_TRACE("empty kept inputs");
        auto c = opened({"", "", "", "", "", "", ""});
        check(c, {{F::lblmmPerRev0, "0.00"}, {F::lblLinesPerRev, "0"}, {F::lblVelRevPerMin, "0"},
                  {F::lblRPMPerSec, "0"}});
    }
}

TEST(LinearUnits, KeptInputsAreInEnglishUnits) {
    auto c = opened({"20", "4", "10", "2", "1.5", "30", "2"});
    EXPECT_EQ(c.keptInputs(), (LinearInputs{"20", "4", "10", "2", "1.5", "30", "2"}));
    c.optUnits_Click(kUnitsMetric);
    // Typed in metric units; inputs() returns it as typed, while keptInputs() converts: 40 / 39.37
    // = 1.02 and 1 x 39.37 = 39.37.
    c.set(F::txtLinearKe, "40");
    c.set(F::txtVelInPerSec, "1");
    EXPECT_EQ(c.inputs().ke, "40");
    const auto kept = c.keptInputs();
    EXPECT_EQ(kept.ke, "1.02");
    EXPECT_EQ(kept.velocity, "39.37");
    // The pole pitch is the same text in both unit systems and passes through unconverted.
    EXPECT_EQ(kept.polePitch, "20");
}

} // namespace
} // namespace tunedeck::configurator::motor
