/*
 * Checks gls_8_5 end to end against responses known in closed form. Tests fill a GlsCall with a
 * synthetic recording, pass it through callGls and inspect the GlsResult; the last one calls
 * gls_8_5 directly, because it needs refused handles and null output pointers. Types 0 to 2 fit a
 * model to a pseudo-random input and its filtered output, types 5 to 7 give spectra. The error
 * tests pin which code each bad input gets and that no points come with it.
 */
#include "plants.h"

#include "gls/gls206.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <numbers>
#include <string>

namespace {

using namespace glstest;

// Must equal the default of GlsCall::ts, which the model tests leave as it is. Half this 2 kHz
// rate, 1000 Hz, ends the band.
constexpr double kTs = 0.0005;

cplx zInv(double hz, double ts = kTs) { return std::polar(1.0, -2 * std::numbers::pi * hz * ts); }

// Noise-free signals in periodic steady state: the true system lies in the model set, so
// every model type must give its response to numerical precision, with the orders the Bode
// run uses (Ka 10, Kb 12), far above what the systems need.
struct ModelCase {
    std::string name;
    int type;
    std::vector<double> b, a; // Out = B/A In
    int diff, integ;
    // The response gls_8_5 has to report, which is not always B/A: for type 2 it is L, while b and
    // a hold 1 / (1 + L). With L = 0.5 q^-1 / (1 - q^-1) that is (1 - q^-1) / (1 - 0.5 q^-1),
    // hence {1, -1} and {1, -0.5}.
    std::function<cplx(double hz)> expected;
};

TEST(GlsModel, RecoversKnownSystemsOverTheWholeBand) {
    const auto u = prbs1023();
    const ModelCase cases[] = {
        {"pure gain", 0, {2.5}, {1}, 0, 0, [](double) { return cplx(2.5); }},
        {"delay of three samples", 0, {0, 0, 0, 1}, {1}, 0, 0,
         [](double f) { return std::pow(zInv(f), 3); }},
        {"closed loop: first-order lag", 1, {0, 0.3}, {1, -0.7}, 0, 0,
         [](double f) { return 0.3 * zInv(f) / (1.0 - 0.7 * zInv(f)); }},
        {"integrator flag is ignored outside the open loop", 0, {2.5}, {1}, 0, 1,
         [](double) { return cplx(2.5); }},
        {"Diff. Output differentiates over Ts", 0, {2}, {1}, 1, 0,
         [](double f) { return 2.0 * (1.0 - zInv(f)) / kTs; }},
        // Open loop: Out = In / (1 + L).
        {"open loop L = 0.5 q^-1", 2, {1}, {1, 0.5}, 0, 0,
         [](double f) { return 0.5 * zInv(f); }},
        {"open loop with its integrator, L = 0.5 q^-1 / (1 - q^-1)", 2, {1, -1}, {1, -0.5}, 0, 1,
         [](double f) { return 0.5 * zInv(f) / (1.0 - zInv(f)); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        GlsCall call;
        call.type = c.type;
        call.in = u;
        call.out = filterPeriodic(c.b, c.a, u);
        call.diff = c.diff;
        call.integ = c.integ;
        GlsResult r = callGls(call);
        ASSERT_EQ(r.error, 0);
        EXPECT_EQ(r.returned, 0);
        ASSERT_EQ(r.hz.size(), 400u);
        EXPECT_NEAR(r.hz.front(), 1 / (1023 * kTs), 1e-9);
        EXPECT_NEAR(r.hz.back(), 1 / (2 * kTs), 1e-9);
        EXPECT_NEAR(r.hz[200] / r.hz[199], r.hz[1] / r.hz[0], 1e-9) << "log-spaced";
        double worstDb = 0, worstDeg = 0;
        for (std::size_t i = 0; i < r.hz.size(); ++i) {
            const cplx h = c.expected(r.hz[i]);
            worstDb = std::max(worstDb, std::fabs(r.db[i] - toDb(h)));
            // r.deg accumulates whole turns while toDegrees stays within half a turn, so they are
            // compared modulo 360. The step check below catches a missed turn, which would jump by
            // about 360 degrees.
            worstDeg = std::max(worstDeg, std::fabs(wrap180(r.deg[i] - toDegrees(h))));
            if (i > 0) {
                ASSERT_LT(std::fabs(r.deg[i] - r.deg[i - 1]), 90) << "unwrapped at " << r.hz[i];
            }
        }
        EXPECT_LT(worstDb, 0.01);
        EXPECT_LT(worstDeg, 0.05);
        EXPECT_GT(r.used, 900);
    }
}

TEST(GlsModel, PhaseIsUnwrappedAcrossTurns) {
    // Eight samples of delay: -1440 degrees at half the sample rate, reached continuously.
    const auto u = prbs1023();
    GlsCall call;
    call.in = u;
    call.out = filterPeriodic({0, 0, 0, 0, 0, 0, 0, 0, 1}, {1}, u);
    GlsResult r = callGls(call);
    ASSERT_EQ(r.error, 0);
    // Compared without wrap180, so a missed turn fails by 360 degrees. The first wrap would come
    // at 125 Hz: -360 * 125 * 8 * 0.0005 = -180.
    for (std::size_t i = 0; i < r.hz.size(); ++i)
        ASSERT_NEAR(r.deg[i], -360.0 * r.hz[i] * 8 * kTs, 0.05) << r.hz[i];
    EXPECT_NEAR(r.deg.back(), -1440, 0.05);
}

// A sine that sits on bin 50 of 1000 samples: the spectra show its amplitude there, and the
// ratio shows the gain and phase between the two channels.
TEST(GlsSpectrum, KnownSineShowsInItsBin) {
    const int n = 1000;
    // The record lasts 1000 * 0.001 = 1 s, so bins lie 1 Hz apart and the sine completes exactly
    // 50 cycles; a fraction of a cycle would leak into other bins.
    const double ts = 0.001, f = 50.0;
    GlsCall call;
    call.ts = ts;
    for (int k = 0; k < n; ++k) {
        const double w = 2 * std::numbers::pi * f * k * ts;
        // The offsets 100 and -7 belong to 0 Hz, which the results leave out: hz[0] is 1 Hz.
        call.in.push_back(100 + 3 * std::sin(w));
        call.out.push_back(-7 + 0.5 * std::sin(w - std::numbers::pi / 6));
    }
    // Phases are relative to a cosine, so a sine reads -90 degrees and one lagging by pi / 6 reads
    // -120. The ratio has -120 + 90 = -30 degrees and 20 log10(0.5 / 3) = -15.56 dB.
    struct { int type; double db, deg; } cases[] = {
        {5, 20 * std::log10(3.0), -90},
        {6, 20 * std::log10(0.5), -120},
        {7, 20 * std::log10(0.5 / 3), -30},
    };
    for (auto c : cases) {
        SCOPED_TRACE(c.type);
        call.type = c.type;
        GlsResult r = callGls(call);
        ASSERT_EQ(r.error, 0);
        ASSERT_EQ(r.hz.size(), 500u);
        EXPECT_EQ(r.shape[1][0], 500);
        EXPECT_NEAR(r.hz[0], 1.0, 1e-9);
        EXPECT_NEAR(r.hz[49], 50.0, 1e-9);
        EXPECT_NEAR(r.hz[499], 500.0, 1e-9);
        EXPECT_NEAR(r.db[49], c.db, 1e-6);
        EXPECT_NEAR(wrap180(r.deg[49] - c.deg), 0, 1e-4);
        EXPECT_EQ(r.used, n);
        // The ratio is left out because, away from index 49, it divides one rounding residue by
        // another and can take any value.
        if (c.type != 7) {
            for (int k : {10, 48, 50, 300})
                EXPECT_LT(r.db[k], -150) << "nothing outside the sine's bin, bin " << k + 1;
        }
    }
}

TEST(GlsSpectrum, OddCountsEndBelowHalfTheSampleRate) {
    GlsCall call;
    call.type = 6;
    call.ts = 0.001;
    call.in.assign(1023, 0);
    for (int k = 0; k < 1023; ++k) call.out.push_back(k % 7);
    GlsResult r = callGls(call);
    ASSERT_EQ(r.error, 0) << "the output spectrum does not need a varying input";
    // (1023 - 1) / 2 = 511 bins; the last lies at 511 / 1.023 = 499.5 Hz, as an odd count has no
    // bin at 500 Hz.
    ASSERT_EQ(r.hz.size(), 511u);
    EXPECT_NEAR(r.hz.back(), 511 / (1023 * 0.001), 1e-9);
}

// Every error gives its code and no result points: outputs 1 x 0, 0 x 1, 0 x 1, 1 x 2, 1 x 1.
TEST(GlsErrors, EachErrorHasItsCodeAndNoPoints) {
    const auto u = prbs1023();
    auto gain = [](std::vector<double> x) {
        for (double& v : x) v *= 2;
        return x;
    };
    auto head = [&](std::size_t n) { return std::vector<double>(u.begin(), u.begin() + n); };
    std::vector<double> sine;
    // Each sample of a sine follows from the two before it, x[k] = 2 cos(0.1) x[k-1] - x[k-2], so
    // the delayed copies of the input are linearly dependent and 13 coefficients have no unique
    // solution.
    for (int k = 0; k < 1023; ++k) sine.push_back(std::sin(0.1 * k));
    struct Case {
        std::string name;
        GlsCall call;
        int error;
    };
    auto make = [&](int type, std::vector<double> in, std::vector<double> out, auto tweak) {
        GlsCall c;
        c.type = type;
        c.in = std::move(in);
        c.out = std::move(out);
        tweak(c);
        return c;
    };
    auto none = [](GlsCall&) {};
    auto zeroFrom = [](GlsCall& c, std::size_t row) {
        for (std::size_t k = row; k < c.in.size(); ++k) c.in[k] = c.out[k] = 0;
    };
    // The codes also fix a precedence: clearing from row 0 leaves a constant input, and that gives
    // 2, not 5. Clearing from row 1021 leaves two (0, 0) pairs at the end, enough to count as cut
    // short.
    const Case cases[] = {
        {"too few samples for Ka 10, Kb 12", make(0, head(25), gain(head(25)), none), 1},
        {"too few samples for Ka 13, Kb 3", make(0, head(27), gain(head(27)), [](GlsCall& c) { c.ka = 13; c.kb = 3; }), 1},
        {"FFT of one sample", make(5, head(1), head(1), none), 1},
        {"constant input", make(0, std::vector<double>(1023, 5), gain(u), none), 2},
        {"constant input, FFT of the input", make(5, std::vector<double>(1023, 5), u, none), 2},
        {"constant input, FFT ratio", make(7, std::vector<double>(1023, 5), u, none), 2},
        {"a sine cannot excite 13 numerator terms", make(0, sine, gain(sine), none), 3},
        {"sample time 0", make(0, u, gain(u), [](GlsCall& c) { c.ts = 0; }), 4},
        {"negative sample time", make(0, u, gain(u), [](GlsCall& c) { c.ts = -1; }), 4},
        {"sample time not a number", make(0, u, gain(u), [](GlsCall& c) { c.ts = NAN; }), 4},
        {"type 3", make(3, u, gain(u), none), 4},
        {"type 4", make(4, u, gain(u), none), 4},
        {"type 8", make(8, u, gain(u), none), 4},
        {"type -1", make(-1, u, gain(u), none), 4},
        {"In and Out of different lengths", make(0, u, head(1000), none), 4},
        {"negative order", make(0, u, gain(u), [](GlsCall& c) { c.ka = -1; }), 4},
        {"a sample that is not a number", make(0, u, gain(u), [](GlsCall& c) { c.out[7] = NAN; }), 4},
        // A recording cut short: the rows it does not hold come as (0, 0) pairs.
        {"300 of 1023 rows", make(0, u, gain(u), [&](GlsCall& c) { zeroFrom(c, 300); }), 5},
        {"two rows missing", make(0, u, gain(u), [&](GlsCall& c) { zeroFrom(c, 1021); }), 5},
        {"300 of 1023 rows, closed loop", make(1, u, gain(u), [&](GlsCall& c) { zeroFrom(c, 300); }), 5},
        {"300 of 1023 rows, FFT of the output", make(6, u, gain(u), [&](GlsCall& c) { zeroFrom(c, 300); }), 5},
        {"300 of 1023 rows, FFT ratio", make(7, u, gain(u), [&](GlsCall& c) { zeroFrom(c, 300); }), 5},
        {"nothing but missing rows", make(0, u, gain(u), [&](GlsCall& c) { zeroFrom(c, 0); }), 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        GlsResult r = callGls(c.call);
        EXPECT_EQ(r.error, c.error);
        EXPECT_EQ(r.returned, c.error);
        const int shapes[5][2] = {{1, 0}, {0, 1}, {0, 1}, {1, 2}, {1, 1}};
        for (int i = 0; i < 5; ++i) {
            EXPECT_EQ(r.shape[i][0], shapes[i][0]) << "output " << i + 1;
            EXPECT_EQ(r.shape[i][1], shapes[i][1]) << "output " << i + 1;
        }
    }
    // The smallest count that is enough (past the sequence's opening run of ones).
    const std::vector<double> part(u.begin() + 200, u.begin() + 226);
    // 226 - 200 = 26 pairs, one more than the 25 refused above.
    GlsResult ok = callGls(make(0, part, gain(part), none));
    EXPECT_EQ(ok.error, 0);
    // One (0, 0) pair at the end is what a sound recording may end with; one whose output
    // alone ends at 0 is sound too.
    for (auto tweak : {+[](GlsCall& c) { c.in.back() = c.out.back() = 0; },
                       +[](GlsCall& c) { std::fill(c.out.end() - 50, c.out.end(), 0.0); }}) {
        // The unary plus makes both lambdas plain function pointers, giving the braced list a
        // single element type.
        GlsCall c = make(0, u, gain(u), none);
        tweak(c);
        EXPECT_EQ(callGls(c).error, 0);
    }
}

TEST(GlsErrors, RefusedHandlesAndMissingOutputVariablesLeaveNothingBehind) {
    // This level of nesting keeps the outputs alive after the call; they would go with the
    // outermost mtExitM.
    mtInitM();
    const int before = mtCountM();
    MTHANDLE o[5] = {};
    EXPECT_EQ(gls_8_5(0, 0, 0, 0, 0, 0, 0, 0, &o[0], &o[1], &o[2], &o[3], &o[4]), 4);
    // mtGetR leaves this untouched when it refuses the handle, so a missing error matrix fails the
    // check below.
    double err = -1;
    mtGetR(o[4], 1, 1, &err);
    EXPECT_EQ(err, 4);
    for (MTHANDLE h : o) EXPECT_EQ(mtDestroyMatrix(h), 0);
    EXPECT_EQ(gls_8_5(0, 0, 0, 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr, nullptr), 4);
    EXPECT_EQ(mtCountM(), before);
    mtExitM();
}

} // namespace
