/*
 * Turns texts of the Bode screens into values and back: it splits a PRBPARAM reply into six
 * fields, builds the command from such fields, picks a loop preset and brings a typed rate onto
 * its grid. No function here keeps state between calls.
 */
#include "tuning/bode_texts.h"

#include "platform/vbrt.h"

namespace tunedeck::tuning {
namespace vb = tunedeck::vbrt;

namespace {
// The text up to the first blank, trimmed; `rest` becomes what follows from that blank on,
// trimmed.
std::string firstWord(std::string& rest) {
    const auto blank = rest.find(' ');
    std::string word = vb::Trim(rest.substr(0, blank));
    rest = blank == std::string::npos ? std::string() : vb::Trim(rest.substr(blank));
    return word;
}
} // namespace

std::optional<PrbFields> splitPrbParam(std::string_view reply) {
    std::string rest = vb::Trim(std::string(reply));
    while (!rest.empty() && (rest.back() == '\r' || rest.back() == '\n')) rest.pop_back();
    PrbFields f;
    f[0] = firstWord(rest);
    f[1] = firstWord(rest);
    std::string inj = firstWord(rest);
    // Drops the quote mark in front of the third word; the empty test is needed because substr(1)
    // throws on an empty text.
    f[2] = inj.empty() ? inj : vb::Trim(inj.substr(1));
    f[3] = firstWord(rest);
    f[4] = firstWord(rest);
    f[5] = vb::Trim(rest);
    for (const auto& x : f)
        if (x.empty()) return std::nullopt;
    return f;
}

std::string prbParamCommand(const PrbFields& f) {
    return "PRBPARAM " + vb::Trim(f[0]) + " " + vb::Trim(f[1]) + " \"" + vb::Trim(f[2]) + " " + vb::Trim(f[3]) + " " +
           vb::Trim(f[4]) + " " + vb::Trim(f[5]);
}

const BodeLoopPreset& bodeLoopPreset(int loopType) {
    static const BodeLoopPreset rows[] = {
        {"ICMD", "PFB", "V", "0.002", "10", false, true, 1, "ICMD"},
        {"VCMD", "PFB", "ICMD", "0.0005", "3", true, true, 2, "VCMD"},
        {"PRB", "ICMD", "V", "0.0005", "10", true, false, 1, "ICMD"},
    };
    // A loop type outside 0 to 2 gets the first row.
    return rows[loopType < 0 || loopType > 2 ? 0 : loopType];
}

std::string normalisedRate(std::string_view rateText) {
    // Rounds to whole steps of 0.0005, then limits: "0.0012" is 2.4 steps, so 2, giving "0.0010";
    // "0" is raised to "0.0005".
    float rate = static_cast<float>(vb::RoundHalfEven(vb::Val(rateText) * 2000) * 0.0005);
    if (rate > 5.0f) rate = 5.0f;
    if (rate < 0.0005f) rate = 0.0005f;
    return vb::FormatDecimal(vb::CStrSingle(rate), "####0.0000");
}

bool isNumericText(std::string_view t) { return vb::TypedNumber(t).has_value(); }

} // namespace tunedeck::tuning
