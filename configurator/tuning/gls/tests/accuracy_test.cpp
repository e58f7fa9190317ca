// The identification against a known plant: a second-order plant (100 Hz, damping 0.2)
// sampled every 0.5 ms, driven by one period of the 1023-sample PRBS, with white noise of
// 1 % of the output's RMS added to the output. The true response is the sampled plant's
// (input held between samples, as the drive applies it).
#include "plants.h"

#include <gtest/gtest.h>

#include <cmath>
#include <iostream>
#include <random>

namespace {

using namespace glstest;

TEST(GlsAccuracy, SecondOrderPlantWithinOneDbAndFiveDegreesOverTheExcitedBand) {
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
                EXPECT_LT(dDb, 1.0) << r.hz[i] << " Hz";
                EXPECT_LT(dDeg, 5.0) << r.hz[i] << " Hz";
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

} // namespace
