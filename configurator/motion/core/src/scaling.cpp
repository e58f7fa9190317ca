/*
 * Converts between drive units and the texts on the labels. The peak current label feeds the
 * current scale functions, so they calculate with its rounded text rather than the raw reply. An
 * entry runs through ClampedIScale, IScalePerMille and IScaleCommand, while IScaleAmps goes the
 * opposite way. For gearing, GearRatio supplies the number that GearLabels expands.
 */
#include "motion/scaling.h"

#include "motion/commands.h"
#include "platform/vbrt.h"

namespace tunedeck::configurator::motion {

std::string AnalogInputVolts(const std::string& reply) {
    return vbrt::FormatSingle(static_cast<float>(vbrt::Val(reply) / 1000.0), "##0.000");
}

std::string DrivePeakAmps(const std::string& dipeakReply) {
    return vbrt::Format(vbrt::Val(dipeakReply) / 10.0, "###0.0");
}

// A peak of "6.0" gives "0.60" and "60.00", the texts ClampedIScale later parses as its limits.
IScaleRange IScaleLimits(const std::string& peakLabel) {
    const double d = vbrt::Val(peakLabel);
    return {vbrt::Format(d / 10.0, "###0.00"), vbrt::Format(d * 10.0, "###0.00")};
}

std::string IScaleAmps(const std::string& iscaleReply, const std::string& peakLabel) {
    // Reply "1250" at peak "6.0": 125 x 6 / 100 shows "7.50".
    return vbrt::Format(vbrt::Val(iscaleReply) / 10.0 * vbrt::Val(peakLabel) / 100.0, "####0.00");
}

std::string ClampedIScale(const std::string& typed, const std::string& minLabel, const std::string& maxLabel) {
    double v = vbrt::Val(typed);
    const double lo = vbrt::Val(minLabel), hi = vbrt::Val(maxLabel);
    if (v < lo) {
        v = lo;
    } else if (v > hi) {
        v = hi;
    }
    return vbrt::FormatSingle(vbrt::tryCSng(v).value_or(0.0f), "###0.00");
}

std::optional<int> IScalePerMille(const std::string& amps, const std::string& peakLabel) {
    const double d = vbrt::Val(peakLabel);
    if (d == 0) return std::nullopt;
    // 7.5 A at a 6.0 A peak gives 1250. Amps held to the range labels reach about 10000, well
    // inside 16 bits.
    const auto n = vbrt::tryCInt(vbrt::Val(amps) / d * 1000.0);
    if (!n) return std::nullopt;
    return *n;
}

std::string IScaleCommand(int perMille) { return "ISCALE=" + vbrt::Format(perMille, "####0"); }

std::string IScaleDefault(const std::string& peakLabel) {
    return vbrt::Format(vbrt::Val(peakLabel) * 1.25, "####0.00");
}

std::string VScaleDefault(const std::string& vlimReply) { return vbrt::Format(vbrt::Val(vlimReply) / 0.8, "####0"); }

std::string VScaleMin(int amplifierType) { return amplifierType == 1 ? "100" : "10"; }

namespace {
int16_t teeth(const std::string& text) { return vbrt::tryCInt(vbrt::Val(text)).value_or(0); }
} // namespace

float GearRatio(const std::string& geari, const std::string& gearo) {
    const int16_t in = teeth(geari), out = teeth(gearo);
    // Tested after rounding, so a GEARO of "0.4", or one too large for 16 bits, also ends here
    // instead of dividing by zero.
    if (out == 0) return 0.0f;
    return static_cast<float>(in) / static_cast<float>(out);
}

std::string GearRatioText(float ratio) { return vbrt::FormatSingle(ratio, "#####0.0##"); }

GearRatioLabels GearLabels(float ratio) {
    const float counts = ratio * 4096.0f;
    const long whole = static_cast<long>(vbrt::RoundHalfEven(counts));
    // Revolutions come from the unrounded counts, so the two labels can differ slightly.
    return {GearRatioText(ratio), BlankPrefixed(whole), vbrt::Format(counts / 65536.0, "#####0.0###")};
}

int GearModeValue(int source, int function) { return 3 * source + function; }

GearModeOptions GearModeFromValue(int value) {
    // Undoes GearModeValue: 5 gives source 1, function 2. Nothing is range-checked: 7 gives
    // function 4, so callers must test it before selecting an option.
    if (value < 3) return {0, value};
    return {1, value - 3};
}

std::string GearModeCommand(int value) { return "GEARMODE" + BlankPrefixed(value); }

std::string TwoWayCommand(const std::string& name, int index) { return name + BlankPrefixed(index); }

} // namespace tunedeck::configurator::motion
