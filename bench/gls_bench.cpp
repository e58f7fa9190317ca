// The identification routine on a Bode run's data: 1023 samples of a lightly damped plant
// driven by the 1023-sample PRBS with a little output noise, type 0 (plant), Ka 10, Kb 12.
// Goal: under 20 ms per identification. BM_GlsIdentify_Before / _After time the identification
// itself as it stood before the normal-equation solver and as it is now, side by side.
#include "gls/gls206.h"
#include "gls/identify.h"

#include <benchmark/benchmark.h>

#include <random>
#include <vector>

namespace tunedeck::gls::before {
Response identify(const Request& request); // bench/baseline/gls_identify_before.cpp
}

namespace {

struct Data {
    std::vector<double> in, out;
};

Data plantData() {
    Data d;
    unsigned state = 0x3FF;
    std::mt19937 random(1);
    std::normal_distribution<double> noise(0.0, 0.01);
    double y1 = 0, y2 = 0, u1 = 0, u2 = 0;
    for (int k = 0; k < 1023; ++k) {
        const double u = (state & 1u) ? 1.0 : -1.0;
        state = ((state << 1) | (((state >> 9) ^ (state >> 6)) & 1u)) & 0x3FF;
        // Second order, resonance near a tenth of the sample rate, damping about 0.2.
        const double y = 1.5 * y1 - 0.78 * y2 + 0.14 * u1 + 0.14 * u2;
        d.in.push_back(u);
        d.out.push_back(y + noise(random));
        y2 = y1;
        y1 = y;
        u2 = u1;
        u1 = u;
    }
    return d;
}

MTHANDLE matrix(int rows, int columns, const std::vector<double>& values) {
    MTHANDLE h = mtCreateDoubleMatrix(rows, columns, 0);
    for (int i = 0; i < static_cast<int>(values.size()); ++i)
        mtSetR(h, rows == 1 ? 1 : i + 1, rows == 1 ? i + 1 : 1, &values[i]);
    return h;
}

void BM_Gls_Plant1023_Ka10_Kb12(benchmark::State& st) {
    mtInitM();
    const Data d = plantData();
    MTHANDLE in[8] = {matrix(1, 1, {0}),        matrix(1023, 1, d.in),
                      matrix(1, 1, {1}),        matrix(1023, 1, d.out),
                      matrix(1, 1, {2}),        matrix(1, 1, {0.0005}),
                      matrix(1, 10, {1, 0, 100, 3000, 1, 4, 4096, 1, 32, 1}),
                      matrix(1, 5, {12, 10, 0, 0, 2})};
    double error = 0;
    for (auto _ : st) {
        MTHANDLE out[5] = {};
        gls_8_5(in[0], in[1], in[2], in[3], in[4], in[5], in[6], in[7], &out[0], &out[1],
                &out[2], &out[3], &out[4]);
        mtGetR(out[4], 1, 1, &error);
        for (MTHANDLE h : out) mtDestroyMatrix(h);
    }
    if (error != 0) st.SkipWithError("the identification reported an error");
    for (MTHANDLE h : in) mtDestroyMatrix(h);
    mtExitM();
}
BENCHMARK(BM_Gls_Plant1023_Ka10_Kb12)->Unit(benchmark::kMillisecond);

template <auto Identify>
void identifyOnPlant(benchmark::State& st) {
    const Data d = plantData();
    tunedeck::gls::Request rq;
    rq.type = 0;
    rq.in = d.in;
    rq.out = d.out;
    rq.ts = 0.0005;
    rq.ka = 10;
    rq.kb = 12;
    int error = 0;
    for (auto _ : st) {
        tunedeck::gls::Response r = Identify(rq);
        error = r.error;
        benchmark::DoNotOptimize(r.db.data());
    }
    if (error != 0) st.SkipWithError("the identification reported an error");
}

void BM_GlsIdentify_Before(benchmark::State& st) { identifyOnPlant<&tunedeck::gls::before::identify>(st); }
void BM_GlsIdentify_After(benchmark::State& st) { identifyOnPlant<&tunedeck::gls::identify>(st); }
BENCHMARK(BM_GlsIdentify_Before)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GlsIdentify_After)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
