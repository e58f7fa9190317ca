// The identification against a known plant: a second-order plant (100 Hz, damping 0.2)
// sampled every 0.5 ms, driven by one period of the 1023-sample PRBS, with white noise of
// 1 % of the output's RMS added to the output. The true response is the sampled plant's
// (input held between samples, as the drive applies it). Then the data that make the fit
// numerically hard: a plant far below the sample rate, outputs in huge raw units with an
// offset, and an almost noise-free output that leaves the high orders nearly undetermined.
#include "plants.h"

#include <gtest/gtest.h>

#include <cmath>
#include <iostream>
#include <random>

namespace {

using namespace glstest;

TEST(GlsAccuracy, SecondOrderPlantWithinHalfADbAndTwoDegreesOverTheExcitedBand) {
    const double ts = 0.0005;
    const int n = 1023;
    const SampledPlant plant(100.0, 0.2, ts);
    const auto u = prbs1023();
    const auto clean = plant.simulate(u);
    double power = 0;
    for (double v : clean) power += v * v;
    const double noiseRms = 0.01 * std::sqrt(power / n);
    const double low = 5.0 / (n * ts), high = 1.0 / (4 * ts);

    struct Orders { int ka, kb; } orders[] = {{10, 12}, {2, 3}};
    double worstDb = 0, worstDeg = 0;
    for (auto [ka, kb] : orders) {
        for (unsigned seed : {1u, 2u, 3u, 4u, 5u, 6u, 7u, 8u}) {
            SCOPED_TRACE(testing::Message() << "Ka " << ka << " Kb " << kb << " seed " << seed);
            std::mt19937 random(seed);
            std::normal_distribution<double> noise(0.0, noiseRms);
            GlsCall call;
            call.ts = ts;
            call.ka = ka;
            call.kb = kb;
            call.in = u;
            call.out = clean;
            for (double& v : call.out) v += noise(random);
            GlsResult r = callGls(call);
            ASSERT_EQ(r.error, 0);
            int inBand = 0;
            for (std::size_t i = 0; i < r.hz.size(); ++i) {
                if (r.hz[i] < low || r.hz[i] > high) continue;
                ++inBand;
                const cplx truth = plant.response(r.hz[i]);
                const double dDb = std::fabs(r.db[i] - toDb(truth));
                const double dDeg = std::fabs(wrap180(r.deg[i] - toDegrees(truth)));
                worstDb = std::max(worstDb, dDb);
                worstDeg = std::max(worstDeg, dDeg);
                EXPECT_LT(dDb, 0.5) << r.hz[i] << " Hz";
                EXPECT_LT(dDeg, 2.0) << r.hz[i] << " Hz";
                // Unwrapped like the truth: the phase falls from 0 towards -180 and beyond
                // (the hold's lag), never jumping a turn.
                EXPECT_NEAR(r.deg[i], toDegrees(truth) - 360 * (toDegrees(truth) > 0), 5.0);
            }
            EXPECT_GT(inBand, 200);
        }
    }
    RecordProperty("worst_db", std::to_string(worstDb));
    RecordProperty("worst_degrees", std::to_string(worstDeg));
    std::cout << "worst magnitude error " << worstDb << " dB, worst phase error " << worstDeg
              << " degrees\n";
}

struct HardCase {
    const char* name;
    double hz, damping;   // the plant
    double gain, offset;  // output units: Out = gain * y + offset
    double noise;         // white noise, relative to the output's RMS
    int ka, kb;
    double low;           // band checked: from low / (N Ts) to 1 / (4 Ts)
    double db, degrees;   // the bounds
};

// With next to no noise the fit must stay as exact as the data are: a solver that squares the
// condition number loses digits here first.
TEST(GlsAccuracy, IllConditionedDataStillGiveThePlant) {
    const double ts = 0.0005;
    const int n = 1023;
    const auto u = prbs1023();
    const HardCase cases[] = {
        {"slow plant, 20 Hz at 2 kHz", 20.0, 0.3, 1.0, 0.0, 0.001, 10, 12, 2.0, 0.5, 2.0},
        {"huge units with an offset", 100.0, 0.2, 1e6, 3e7, 0.01, 10, 12, 5.0, 0.5, 2.0},
        {"tiny units", 100.0, 0.2, 1e-6, 0.0, 0.01, 10, 12, 5.0, 0.5, 2.0},
        {"almost no noise", 100.0, 0.2, 1.0, 0.0, 1e-9, 10, 12, 2.0, 1e-4, 1e-3},
        {"almost no noise, slow plant", 20.0, 0.3, 1.0, 0.0, 1e-9, 10, 12, 2.0, 1e-4, 1e-3},
        {"almost no noise, high orders", 100.0, 0.2, 1.0, 0.0, 1e-9, 30, 30, 2.0, 1e-4, 1e-3},
        {"noise-free, low orders", 100.0, 0.2, 1.0, 0.0, 0.0, 2, 3, 1.0, 1e-6, 1e-5},
    };
    for (const HardCase& c : cases) {
        SCOPED_TRACE(c.name);
        const SampledPlant plant(c.hz, c.damping, ts);
        const auto clean = plant.simulate(u);
        double power = 0;
        for (double v : clean) power += v * v;
        std::mt19937 random(7);
        std::normal_distribution<double> noise(0.0, c.noise * std::sqrt(power / n));
        GlsCall call;
        call.ts = ts;
        call.ka = c.ka;
        call.kb = c.kb;
        call.in = u;
        call.out = clean;
        for (double& v : call.out) v = c.gain * (v + (c.noise > 0 ? noise(random) : 0.0)) + c.offset;
        GlsResult r = callGls(call);
        ASSERT_EQ(r.error, 0);
        double worstDb = 0, worstDeg = 0;
        int inBand = 0;
        for (std::size_t i = 0; i < r.hz.size(); ++i) {
            if (r.hz[i] < c.low / (n * ts) || r.hz[i] > 1.0 / (4 * ts)) continue;
            ++inBand;
            const cplx truth = c.gain * plant.response(r.hz[i]);
            worstDb = std::max(worstDb, std::fabs(r.db[i] - toDb(truth)));
            worstDeg = std::max(worstDeg, std::fabs(wrap180(r.deg[i] - toDegrees(truth))));
        }
        EXPECT_GT(inBand, 200);
        EXPECT_LT(worstDb, c.db);
        EXPECT_LT(worstDeg, c.degrees);
        std::cout << c.name << ": worst " << worstDb << " dB, " << worstDeg << " degrees\n";
    }
}

} // namespace
