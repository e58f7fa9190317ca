// Texts of the amplifier and motor labels.
#include "app/labels.h"

#include "platform/vbrt.h"

namespace tunedeck::configurator::TD3Routines {

// Builds the motor and amplifier label texts from model names, type codes and drive replies. The
// position of a row in this table is the family number that MotorFamilyOf returns, so rows and
// prefix numbers must change together.
const std::array<MotorFamily, kMotorFamilyCount>& MotorFamilies() {
    static const std::array<MotorFamily, kMotorFamilyCount> families{{
        {"Other", "imgRotary"},
        {"P-310-C", "imgAuriga"},
        {"NT-620-C", "imgAurigaXT"},
        {"J-450-K", "imgCorvel"},
        {"W-7QL-D", "imgTessXT"},
        {"T-00518-D", "imgTWE"},
        {"G-X-22-040", "imgLinearQC"},
        {"Y-X-04-050", "imgLinearQL"},
        {"F072B", "imgFRR"},
    }};
    return families;
}

// Matches only the start of the name, with regard to case: "W-7QL-D" gives 4 although it contains
// "QL". An unmatched or empty name gives 0, the "Other" row.
int16_t MotorFamilyOf(std::string_view model) {
    // The order matters: "NT-" is tested after "N-", which it does not match.
    static const struct {
        const char* prefix;
        int16_t family;
    } prefixes[] = {{"P-", 1}, {"N-", 1}, {"OP-", 1}, {"J-", 3}, {"W-", 4}, {"T-", 5}, {"QC", 6},
                    {"G-", 6}, {"QL", 7}, {"Y-", 7},  {"NT-", 2}, {"F", 8}};
    for (const auto& p : prefixes)
        if (model.starts_with(p.prefix)) return p.family;
    return 0;
}

std::string MotorLabelFromName(std::string_view name) {
    // The empty test comes first because front() on an empty view is undefined.
    if (!name.empty() && name.front() == '"') name.remove_prefix(1);
    return std::string(name);
}

bool IsMakerBranding(std::string_view companyName) { return companyName == "Vantorq"; }

std::string AmplifierModelLetter(int16_t controllerType, int16_t driveFamily) {
    // A nonzero controller type settles the letter alone; the drive family counts only for type 0.
    if (controllerType != 0) return "V";
    switch (driveFamily) {
    case 0: return "Q";
    case 1: return "S";
    case 4: return "V";
    default: return "R";
    }
}

std::string FeedbackLetter(int16_t feedbackType) {
    switch (feedbackType) {
    case 0: return "R";
    case 1: return "E";
    case 2: return "B";
    default: return "?";
    }
}

std::string AmplifierLabelOnLine(std::string_view modelLetter, std::string_view feedbackLetter,
                                 std::string_view dicontReply, std::string_view vbusReply) {
    // The reply is in tenths: "60" becomes 6 and prints as "06", so "S", "R" and a bus reply of
    // "325" give "SR06@325 volts".
    const std::string code = vbrt::Format(vbrt::Val(dicontReply) / 10.0, "00");
    return std::string(modelLetter) + std::string(feedbackLetter) + code + "@" + std::string(vbusReply) + " volts";
}

std::string AmplifierLabelOffLine(std::string_view companyName, std::string_view amplifierModel) {
    // Under the maker's branding the given model is ignored; otherwise "SR" gives "SR03@160
    // volts".
    if (IsMakerBranding(companyName)) return "VE03@160 volts";
    return std::string(amplifierModel) + "03@160 volts";
}

} // namespace tunedeck::configurator::TD3Routines
