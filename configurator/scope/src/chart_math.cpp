/*
 * Works out the numbers behind the recording chart: the ends and grid step of the Y axis, label
 * spacing and time labels, equal-height channels, the sample nearest to a click and the statistics
 * of a channel. The functions keep no state and draw nothing; the screen passes values in and
 * applies the results to its plot. For the Y axis, autoRangeEnd rounds the data's ends, gridStep
 * derives the step from their distance, and a YRange carries both, with valid cleared when the
 * ends are reversed.
 */
#include "scope/chart_math.h"

#include <algorithm>
#include <cmath>

#include "platform/vbrt.h"

namespace tunedeck::scope {
namespace vb = tunedeck::vbrt;

namespace {
float log10Single(double v) { return static_cast<float>(std::log(v) / std::log(10.0)); }

// The decade of a positive value: 10^k <= a < 10^(k+1).
int decadeOf(double a) {
    // Takes a above 0. log10 can land just beside a whole number at a power of ten, so the floor
    // is checked against both ends of the decade and moved by one if needed.
    int k = static_cast<int>(std::floor(std::log10(a)));
    if (std::pow(10.0, k) > a) --k;
    if (std::pow(10.0, k + 1) <= a) ++k;
    return k;
}

// Ascending order matters: niceUp takes the first multiple that reaches the value, niceDown the
// last that does not pass it.
constexpr double kNice[] = {1, 2, 2.5, 5, 10};

// The smallest nice value not below a, or the largest not above it.
double niceUp(double a) {
    const double p = std::pow(10.0, decadeOf(a));
    for (double m : kNice)
        if (m * p >= a * (1 - 1e-12)) return m * p;
    return 10 * p;
}
double niceDown(double a) {
    const double p = std::pow(10.0, decadeOf(a));
    double best = p;
    for (double m : kNice)
        if (m * p <= a * (1 + 1e-12)) best = m * p;
    return best;
}
}  // namespace

std::optional<double> gridStep(float range) {
    // For 300 the fraction of the logarithm, 0.477, lies between those of 2.5 and 5, so R becomes
    // 500 and the step 50. A range of 3 gives floor(0.5) = 0, which the screen takes as no step of
    // its own.
    if (range == 0) return std::nullopt;
    const float L = log10Single(std::fabs(static_cast<double>(range)));
    float f = L - static_cast<float>(std::floor(L));
    // Cut to five decimals, so that rounding noise at exactly 2, 2.5 or 5 does not select the next
    // larger value.
    f = static_cast<float>(std::floor(f * 100000.0f)) / 100000.0f;
    const float i = L - f;
    const float log5 = log10Single(5), log25 = log10Single(2.5), log2 = log10Single(2);
    float c = 0;
    if (f > log5)
        c = 1;
    else if (f > log25)
        c = log5;
    else if (f > log2)
        c = log25;
    else if (f > 0)
        c = log2;
    float R = static_cast<float>(std::pow(10.0, static_cast<double>(c + i)));
    if (range < 0) R = -R;
    return std::floor(R / 10.0f);
}

double autoRangeEnd(double v, bool isMaximum) {
    // 230 as a maximum gives 250 and as a minimum 200; -230 gives -200 and -250. The final ceil or
    // floor makes the end whole, so a maximum of 0.3 goes to 0.5 and then to 1.
    if (v == 0) return 0;
    const double a = std::fabs(v);
    // Outward: a maximum moves up, a minimum down, so the range holds the data.
    const bool grow = isMaximum ? v > 0 : v < 0;
    const double nice = std::copysign(grow ? niceUp(a) : niceDown(a), v);
    return isMaximum ? std::ceil(nice) : std::floor(nice);
}

namespace {
void flatEnds(YRange& r) {
    r.max = std::floor(r.max * 1.05);
    r.min = std::floor(r.min * 0.95);
    // For negative values the factors work the other way round: -100 gives -105 and -95, which are
    // swapped here.
    if (r.min > r.max) std::swap(r.min, r.max);
}
}  // namespace

YRange autoYRange(double dataMin, double dataMax) {
    YRange r;
    r.max = autoRangeEnd(dataMax, true);
    r.min = autoRangeEnd(dataMin, false);
    const float d = static_cast<float>(r.max - r.min);
    if (d > 0) {
        r.step = gridStep(d).value_or(0);
    } else if (d < 0) {
        r.valid = false;
    } else {
        flatEnds(r);
        float basis = dataMin != 0 ? static_cast<float>(std::fabs(dataMin))
                      : dataMax != 0 ? static_cast<float>(std::fabs(dataMax))
                                     : 1.0f;
        r.step = gridStep(basis).value_or(0);
    }
    return r;
}

YRange manualYRange(double boxMin, double boxMax) {
    YRange r;
    r.max = boxMax;
    r.min = boxMin;
    const float d = static_cast<float>(r.max - r.min);
    if (d > 0) {
        r.step = gridStep(d).value_or(0);
    } else if (d < 0) {
        r.valid = false;
    } else {
        flatEnds(r);
        r.step = gridStep(1).value_or(0);
    }
    return r;
}

int labelStep(long samples) {
    // 1024 samples give 51.2, so labels stand 51 samples apart; 10 or fewer round to 0 and use 1.
    double s = vb::RoundHalfEven(static_cast<double>(samples) / 20);
    return s < 1 ? 1 : static_cast<int>(s);
}

std::string labelFormat(long gap) {
    if (gap >= 200) return "0.0";
    if (gap >= 20) return "0.00";
    return "0.000";
}

std::string xLabel(long point, long gap) {
    return vb::Format(static_cast<double>(point) * 0.0005 * static_cast<double>(gap),
                      labelFormat(gap));
}

int tickDecimals(double step) {
    step = std::fabs(step);
    if (!(step > 0) || !std::isfinite(step)) return 0;
    for (int d = 0; d < 6; ++d) {
        const double scaled = step * std::pow(10.0, d);
        const double whole = std::round(scaled);
        if (whole >= 1 && std::fabs(scaled - whole) <= 1e-6 * scaled) return d;
    }
    return 6;
}

int labelStride(double labelExtent, double markSpacing, double minGap) {
    markSpacing = std::fabs(markSpacing);
    if (!(markSpacing > 0) || !std::isfinite(markSpacing)) return 1;
    const double need = labelExtent + minGap;
    if (markSpacing >= need) return 1;
    // Labels 40 wide with a gap of 8 on marks 15 apart need ceil(48 / 15) = 4, a label on each
    // fourth mark.
    const double k = std::ceil(need / markSpacing);
    return k > 1e6 ? 1000000 : static_cast<int>(k);
}

double rangeDown(double v) { return vb::Fix(vb::RoundHalfEven(v) / 2); }

bool downRefused(double chartMax) { return rangeDown(chartMax) < 1; }

void scaleChannels(std::vector<std::vector<double>>& series) {
    const size_t channels = series.size();
    if (channels < 2) return;
    const bool three = channels == 3;
    double m0 = 0, m1 = 0, m2 = 0;
    const size_t points = series[0].size();
    // The maxima are kept as whole numbers: amplitudes below one half count as none.
    auto whole = [](double v) { return vb::RoundHalfEven(std::fabs(v)); };
    for (size_t i = 0; i < points; ++i) {
        m0 = std::max(m0, whole(series[0][i]));
        if (i < series[1].size()) m1 = std::max(m1, whole(series[1][i]));
        if (three && i < series[2].size()) m2 = std::max(m2, whole(series[2][i]));
    }
    if (m0 == 0) m0 = 1;
    if (m1 == 0) m1 = 1;
    if (m2 == 0) m2 = 1;
    double M = m0;
    if (m1 > M) M = m1;
    if (m2 > M) M = m2;
    // Stretches a channel until its peak meets the highest one: with peaks of 1000 and 50 the
    // second is multiplied by 20.
    auto scale = [&](size_t s, double m) {
        for (double& v : series[s]) v = v * M / m;
    };
    if (M == m0) {
        scale(1, m1);
        if (three) scale(2, m2);
    } else if (M == m1) {
        scale(0, m0);
        if (three) scale(2, m2);
    } else {
        scale(0, m0);
        scale(1, m1);
    }
}

std::optional<size_t> nearestPoint(const std::vector<int>& xs, int clickX) {
    // xs must ascend. Between two points a tie goes to the right one; a click beyond the last
    // point gives the last.
    if (xs.empty()) return std::nullopt;
    for (size_t i = 0; i < xs.size(); ++i) {
        if (xs[i] > clickX) {
            if (i == 0) return 0;
            return std::abs(clickX - xs[i - 1]) < std::abs(clickX - xs[i]) ? i - 1 : i;
        }
    }
    return xs.size() - 1;
}

std::optional<std::array<double, 6>> statistics(const std::vector<double>& values) {
    // The six places must follow the order of Statistic, by which the screen indexes them. The
    // deviation divides by n, not n - 1.
    if (values.empty()) return std::nullopt;
    double mn = values[0], mx = values[0], sum = 0, squares = 0;
    for (double v : values) {
        sum += v;
        squares += v * v;
        mn = std::min(mn, v);
        mx = std::max(mx, v);
    }
    const double n = static_cast<double>(values.size());
    const double avg = sum / n;
    double deviation = 0;
    for (double v : values) deviation += (v - avg) * (v - avg);
    return std::array<double, 6>{mn, mx, avg, mx - mn, std::sqrt(squares) / std::sqrt(n),
                                 std::sqrt(deviation) / std::sqrt(n)};
}

std::optional<Statistic> statisticOf(std::string_view selectorText) {
    for (size_t s = 0; s < kStatisticNames.size(); ++s)
        if (selectorText == kStatisticNames[s]) return static_cast<Statistic>(s);
    return std::nullopt;
}

int recordedChannels(std::string_view chanB, std::string_view chanC) {
    return 1 + (chanB != "NONE") + (chanC != "NONE");
}

}  // namespace tunedeck::scope
