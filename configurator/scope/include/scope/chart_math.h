// The scope chart's computations without the chart: the Y grid step, the automatic and manual
// Y range, the X labels, the range buttons, the channel scaling, the cursor's nearest point
// and the six statistics.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tunedeck::scope {

// The Y grid step of a range (maximum - minimum), in single precision as the screen computes
// it: 100 -> 10, 150 -> 20, 250 -> 25, 300 -> 50, 8 -> 1, 5 -> 0. A range of 0 gives nullopt
// (the step stays as it was).
std::optional<double> gridStep(float range);

// One end of the automatic range: rounded to a nice value (1, 2, 2.5, 5, 10 x 10^k) outward,
// so that the range always holds the data. A maximum goes up, a minimum goes down.
double autoRangeEnd(double value, bool isMaximum);

struct YRange {
    double min = 0, max = 0;
    double step = 0;
    bool valid = true;  // false: the maximum lies below the minimum
};
// Automatic: from the data's smallest and largest values. Manual: from the boxes' numbers.
YRange autoYRange(double dataMin, double dataMax);
YRange manualYRange(double boxMin, double boxMax);

// X labels: every labelStep-th point from 0, its time formatted by the gap.
int labelStep(long samples);
std::string labelFormat(long gap);
std::string xLabel(long point, long gap);

// Readable axes. The decimals a tick label needs so that marks `step` apart read apart (0
// for whole steps, 2 for 0.25, 3 for 0.005); at most 6.
int tickDecimals(double step);
// Every how many marks a label goes, so that labels `labelExtent` pixels long (plus a gap of
// `minGap`) on marks `markSpacing` pixels apart do not run into each other: 1 when they
// fit, else the least multiple that does. Marks of no spacing (an axis not laid out yet)
// label every mark.
int labelStride(double labelExtent, double markSpacing, double minGap);

// The range buttons. Up doubles; Down halves toward zero after rounding to a whole number and
// is refused (nullopt, a beep) when the chart's maximum would fall below 1.
inline double rangeUp(double v) { return v * 2; }
double rangeDown(double v);
bool downRefused(double chartMax);

// Scale: every channel brought to the amplitude of the largest; at most three channels take
// part, as on the screen. Nothing happens with one channel.
void scaleChannels(std::vector<std::vector<double>>& series);

// The cursor: the point whose x is nearest the click; `xs` are the points' pixel columns in
// order. A tie picks the later point. nullopt without points.
std::optional<size_t> nearestPoint(const std::vector<int>& xs, int clickX);

// The six statistics of one channel: Min, Max, Avg, P.P, R.M.S, S.T.D. nullopt without points.
enum Statistic { kMin = 0, kMax, kAvg, kPP, kRMS, kSTD };
inline constexpr std::array<std::string_view, 6> kStatisticNames = {"Min", "Max", "Avg",
                                                                    "P.P", "R.M.S", "S.T.D"};
std::optional<std::array<double, 6>> statistics(const std::vector<double>& values);
// The selector's text: one of the six names exactly; nullopt for any other text.
std::optional<Statistic> statisticOf(std::string_view selectorText);
// How many of the three channel boxes show values: channel A and each of B and C whose list
// does not read "NONE"; the boxes from that number on read "N/A".
int recordedChannels(std::string_view chanB, std::string_view chanC);

}  // namespace tunedeck::scope
