// The current loop screen's arithmetic. The drive keeps its current settings (IMAX, ICONT,
// ILIM, ILIM2) in per mille of the drive peak current and its ratings (DIPEAK, MIPEAK, DICONT,
// MICONT) in 0.1 A; the screen shows amps, converting with the drive peak D (amps) that it
// shows itself.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace tunedeck::configurator::loops {

// A rating in 0.1 A as amps with one decimal ("60" -> "6.0").
std::string RatingText(const std::string& tenthsOfAmps);
// A setting in per mille shown in amps: v / 10 x D / 100, "###0.00" (400 with D 6 -> "2.40").
std::string AmpsText(double perMille, double drivePeakAmps);
// An entry in amps as the per mille the drive takes: the nearest whole number of A / D x 1000,
// halves to the even one. Nothing when D is 0 or the result does not fit 16 bits: the entry
// cannot be converted and must not be sent.
std::optional<int16_t> PerMille(double amps, double drivePeakAmps);
// The application peak of a controller axis: IDN 92's maximum is relative to the motor's
// continuous current; divided by (drive peak / motor continuous) and rounded down it becomes
// per mille of the drive peak. Nothing when either rating is 0.
std::optional<long> ControllerApplicationPeak(double idn92Max, int32_t drivePeak, int32_t motorCont);

// The Default texts of the current entries.
// ICONT: the smaller of the drive's and the motor's continuous current (the motor's when
// equal), as a plain number ("3.0", "2.4" -> "2.4").
std::string IcontDefault(const std::string& driveContText, const std::string& motorContText);
// ILIM2: a tenth of the application peak, "##0.00" ("6.00" -> "0.60").
std::string Ilim2Default(const std::string& applicationPeakText);

// A scroll-bar gain entry: the text's value (single precision; no number reads 0) held to
// min..max, and the whole number the bar and the drive get (nearest, halves to the even one).
struct GainEntry {
    double value;   // the clamped value the box shows
    long whole;     // what is sent and what the bar takes
};
GainEntry ClampGain(const std::string& text, long min, long max);

// What the current loop page shows of its diagram for an operation mode: the friction and
// gravity terms, and the acceleration feedforward term; nothing when the mode leaves the
// page as it was.
struct CurrentLoopTerms {
    std::optional<bool> frictionGravity;
    std::optional<bool> accelFeedforward;
};
CurrentLoopTerms CurrentLoopTermsFor(int opmode);

// Page 0's arrangement by amplifier type, firmware and device kind.
struct CurrentLimitsLayout {
    bool secondLimit;           // ILIM2 box and Default button shown; frame holds two limits
    std::string limit1Caption;  // "Limit 1" or "Current Limit"
    std::string userLimitsTip;  // "Set ILIM and ILIM2" or "Set ILIM"
    std::string foldOption1;    // the second foldback option's caption
    bool foldbackTime;          // the foldback time label, box and units
    bool motorFoldbackState;    // "Motor Foldback" caption and its state label
};
CurrentLimitsLayout CurrentLimitsLayoutFor(int amplifierType, double firmware, int controllerType);

} // namespace tunedeck::configurator::loops
