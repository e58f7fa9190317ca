/*
 * Turns current figures between text, amps and thousandths of the drive's peak, and picks loop
 * terms and limit captions from plain numbers. The functions keep no state and do not call each
 * other, so a caller may use them in any order. An empty optional means the inputs allow no
 * answer, such as a zero drive peak.
 */
#include "loops/current_units.h"

#include "platform/vbrt.h"

#include <cmath>

namespace tunedeck::configurator::loops {

std::string RatingText(const std::string& tenthsOfAmps) {
    return vbrt::FormatDecimal(vbrt::CStr(vbrt::Val(tenthsOfAmps) / 10), "###0.0");
}

std::string AmpsText(double perMille, double drivePeakAmps) {
    return vbrt::Format(perMille / 10 * drivePeakAmps / 100, "###0.00");
}

std::optional<int16_t> PerMille(double amps, double drivePeakAmps) {
    if (drivePeakAmps == 0) return std::nullopt;
    // 2.345 A of 6 A gives 390.83, stored as 391. Halves go to the even number, and a result
    // outside 16 bits gives nothing.
    return vbrt::tryCInt(amps / drivePeakAmps * 1000);
}

std::optional<long> ControllerApplicationPeak(double idn92Max, int32_t drivePeak, int32_t motorCont) {
    if (drivePeak == 0 || motorCont == 0) return std::nullopt;
    // The cast keeps the fraction: 6000 / 2400 must be 2.5, not 2, so that 2500 becomes 1000.
    const double ratio = static_cast<double>(drivePeak) / motorCont;
    return static_cast<long>(std::floor(idn92Max / ratio));
}

std::string IcontDefault(const std::string& driveContText, const std::string& motorContText) {
    const double drive = vbrt::Val(driveContText), motor = vbrt::Val(motorContText);
    return vbrt::FormatDecimal(vbrt::CStr(drive < motor ? drive : motor), "");
}

std::string Ilim2Default(const std::string& applicationPeakText) {
    return vbrt::Format(vbrt::Val(applicationPeakText) / 10, "##0.00");
}

GainEntry ClampGain(const std::string& text, long min, long max) {
    // Text that is no number reads as 0 and is then clamped like a number, so "abc" with a minimum
    // of 1 gives 1.
    double v = static_cast<float>(vbrt::Val(text));
    if (v < min) {
        v = min;
    } else if (v > max) {
        v = max;
    }
    return {v, static_cast<long>(vbrt::RoundHalfEven(v))};
}

CurrentLoopTerms CurrentLoopTermsFor(int opmode) {
    switch (opmode) {
    case 0:
    case 1:
    case 4: return {true, false};
    case 2:
    case 3: return {false, false};
    case 8:
    case 9: return {true, true};
    // Other modes leave both terms empty, which is not the same as false.
    default: return {};
    }
}

CurrentLimitsLayout CurrentLimitsLayoutFor(int amplifierType, double firmware, int controllerType) {
    static const char* const kFoldTime = "Fold Back, Fault After Foldback Time";
    static const char* const kFold30 = "Fold Back, Fault After 30 Seconds";
    if (amplifierType == 1) return {false, "Current Limit", "Set ILIM", kFold30, false, false};
    const bool two = firmware >= 310;
    return {two,
            two ? "Limit 1" : "Current Limit",
            two ? "Set ILIM and ILIM2" : "Set ILIM",
            firmware >= 210 ? kFoldTime : kFold30,
            firmware >= 210,
            firmware >= 320 && controllerType == 0};
}

} // namespace tunedeck::configurator::loops
