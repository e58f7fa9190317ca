// The Bode page's texts without any window: the drive's excitation parameter PRBPARAM split
// into its six fields and put together again, and the loop-type presets.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tunedeck::tuning {

// The six fields of PRBPARAM: signal type, amplitude (tenths of a percent), injection point,
// excite ratio, excite length, current-command hold. The keys by which callers name one.
using PrbFields = std::array<std::string, 6>;
inline constexpr std::array<std::string_view, 6> kPrbFieldKeys = {"SignalType", "SignalAmp", "Injectionpt",
                                                                   "PRBUpdate",  "PRBLength", "ICmdHold"};

// The drive's reply `127 100 "ICMD 1 512 0` as six fields (the double quote dropped from
// the injection point). nullopt when the reply holds fewer than six: no command is ever
// built from missing fields.
std::optional<PrbFields> splitPrbParam(std::string_view reply);
// "PRBPARAM 127 100 "ICMD 1 512 0": each field trimmed, the quote before the injection point.
std::string prbParamCommand(const PrbFields& fields);

// What choosing a loop type presets.
struct BodeLoopPreset {
    const char *in, *out, *aux;   // channels (also the recorder's A, B and C)
    const char* rate;             // record rate text
    const char* amplitude;        // amplitude text (percent)
    bool integrator, derivative;  // the "Assume Integrator" and "Diff. Output" boxes
    int32_t injectionCode;        // 1 ICMD, 2 VCMD, 3 VF
    const char* injection;        // the injection point sent
};
// Plant (0), Closed Loop (1), Open Loop (2).
const BodeLoopPreset& bodeLoopPreset(int loopType);

// The record rate normalised: the text's value to the nearest 0.5 ms (halves to even), in
// single precision, held to 0.0005 .. 5 s, written "####0.0000".
std::string normalisedRate(std::string_view rateText);

// A text that is a number as a whole (blanks around it, a sign, digits with one ".", an
// exponent), by the reader of every typed number: what the Bode page's boxes accept on Enter.
bool isNumericText(std::string_view text);

} // namespace tunedeck::tuning
