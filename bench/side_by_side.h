// Two round trips measured side by side: each iteration runs one of each, in alternating
// order, so both meet the same load of a shared machine; the figures are the two medians,
// their ratio (the goal figure), and the two minimums.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

namespace tunedeck::bench {

inline double medianOf(std::vector<double>& v) {
    if (v.empty()) return 0;
    std::nth_element(v.begin(), v.begin() + static_cast<long>(v.size() / 2), v.end());
    return v[v.size() / 2];
}

// `measured` is the road under test, `reference` what it is compared with; each returns
// false when its round trip failed. Counters: <name>_us medians, <name>_min_us, and
// "ratio" = median(measured) / median(reference).
template <typename M, typename R>
void sideBySide(benchmark::State& state, const std::string& measuredName, M measured,
                const std::string& referenceName, R reference) {
    std::vector<double> tm, tr;
    tm.reserve(1 << 16);
    tr.reserve(1 << 16);
    auto timeOne = [](auto& f, std::vector<double>& out) {
        const auto t0 = std::chrono::steady_clock::now();
        const bool ok = f();
        out.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count());
        return ok;
    };
    bool flip = false;
    for (auto _ : state) {
        const bool ok = flip ? timeOne(reference, tr) && timeOne(measured, tm)
                             : timeOne(measured, tm) && timeOne(reference, tr);
        flip = !flip;
        if (!ok) {
            state.SkipWithError("round trip failed");
            return;
        }
    }
    if (tm.empty() || tr.empty()) return;
    const double minM = *std::min_element(tm.begin(), tm.end());
    const double minR = *std::min_element(tr.begin(), tr.end());
    const double medM = medianOf(tm), medR = medianOf(tr);
    state.counters[measuredName + "_us"] = medM;
    state.counters[referenceName + "_us"] = medR;
    state.counters[measuredName + "_min_us"] = minM;
    state.counters[referenceName + "_min_us"] = minR;
    state.counters["ratio"] = medR > 0 ? medM / medR : 0;
}

} // namespace tunedeck::bench
