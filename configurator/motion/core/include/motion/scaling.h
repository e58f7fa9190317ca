// The command-input screen's numbers without Qt: the analog input reading, the current and
// velocity input scale factors and the gearing (ratio labels, gear mode, two-way commands).
// Texts in and out are the drive's and the labels' texts; nothing here sends.
#pragma once

#include <optional>
#include <string>

namespace tunedeck::configurator::motion {

// ---- analog input ----
// A reading reply in millivolts shown in volts: value / 1000 in single precision, "##0.000"
// ("-2500" -> "-2.500").
std::string AnalogInputVolts(const std::string& reply);

// ---- current input scale factor (ISCALE, per mille of the drive peak current per 10 V) ----
// The drive peak current label from a DIPEAK reply (0.1 A): value / 10, "###0.0".
std::string DrivePeakAmps(const std::string& dipeakReply);
// The range labels for the shown peak current D: D / 10 and D x 10, "###0.00".
struct IScaleRange {
    std::string min, max;
};
IScaleRange IScaleLimits(const std::string& peakLabel);
// What the box shows for an ISCALE reply: value / 10 x D / 100, "####0.00".
std::string IScaleAmps(const std::string& iscaleReply, const std::string& peakLabel);
// Enter in the box: the typed amps (single precision) held to the range labels, "###0.00".
std::string ClampedIScale(const std::string& typed, const std::string& minLabel, const std::string& maxLabel);
// The per mille sent for the box's amps: amps / D x 1000, nearest (halves to the even one),
// as a 16-bit number. Nothing when D is 0 (no conversion exists) or the result does not fit.
std::optional<int> IScalePerMille(const std::string& amps, const std::string& peakLabel);
// "ISCALE=1250".
std::string IScaleCommand(int perMille);
// The Default: D x 1.25, "####0.00" (6.0 -> "7.50").
std::string IScaleDefault(const std::string& peakLabel);

// ---- velocity input scale factor ----
// The Default from a VLIM reply: VLIM / 0.8, "####0" (7500 -> "9375").
std::string VScaleDefault(const std::string& vlimReply);
// The minimum label: "100" on the older amplifiers (amplifier type 1), else "10".
std::string VScaleMin(int amplifierType);

// ---- gearing ----
// GEARI / GEARO: each text as a 16-bit number (nearest of its leading number; one that does
// not fit counts as 0), divided in single precision; 0 when GEARO is 0.
float GearRatio(const std::string& geari, const std::string& gearo);
// The labels of a ratio: the ratio "#####0.0##", the counts per 20 V (ratio x 4096, nearest,
// halves to the even one, one blank before a count of zero or more) and the shaft revolutions
// per 20 V (counts / 65536, "#####0.0###"). GEARI 3, GEARO 2: "1.5", " 6144", "0.0938".
struct GearRatioLabels {
    std::string ratio, counts, revolutions;
};
GearRatioLabels GearLabels(float ratio);
std::string GearRatioText(float ratio);

// GEARMODE = 3 x input source + function.
int GearModeValue(int source, int function);
// The options a GEARMODE value selects: input source 0 below 3, else 1; function the value
// (minus 3 from the remote source). A function outside 0..2 has no option.
struct GearModeOptions {
    int source;
    int function;
};
GearModeOptions GearModeFromValue(int value);
// "GEARMODE 4".
std::string GearModeCommand(int value);

// The two-way option commands: the name and the index after one blank ("GEAR 1", "DIR 0",
// "XENCDIR 1").
std::string TwoWayCommand(const std::string& name, int index);

} // namespace tunedeck::configurator::motion
