/*
 * Converts drive current settings between raw numbers and ampere texts and builds setting
 * commands. A raw current counts ten-thousandths of the drive's peak current.
 */
#include "status/fault_settings.h"

#include "comm/replies.h"
#include "platform/vbrt.h"

#include <cmath>

namespace tunedeck::status {

std::string settingCommand(std::string_view prefix, int16_t value) {
    return std::string(prefix) + vbrt::Str(value);
}

// The fallback of 1000 also covers a number too large for 16 bits.
int16_t drivePeakFrom(bool readOk, std::string_view reply) {
    // A reply that is no number is a failed read too.
    const auto v = readOk ? configurator::CommReplies::ParseVariableValue(reply) : std::nullopt;
    if (!v) return 1000;
    return vbrt::tryCInt(*v).value_or(1000);
}

std::string ampsText(double value, double drivePeak) {
    return vbrt::Format(value / 100 * drivePeak / 100, "###0.00");
}

std::string ampsTextSingle(int16_t value, double drivePeak) {
    const float amps = static_cast<float>(value) / 100.0f * static_cast<float>(drivePeak) / 100.0f;
    return vbrt::FormatSingle(amps, "###0.00");
}

// The inverse of ampsText: with a peak of 1000, 500 amps become 5000, which ampsText shows as
// 500.00. A zero peak, or a result outside 16 bits, gives nothing.
std::optional<int16_t> istopFromAmps(double amps, double drivePeak) {
    if (drivePeak == 0) return std::nullopt;
    const double raw = amps / drivePeak * 10000;
    if (!std::isfinite(raw)) return std::nullopt;
    return vbrt::tryCInt(raw);
}

std::string istopCommand(int16_t istop) { return "ISTOP=" + vbrt::Format(istop, "####0"); }

std::string defaultIstopText(std::string_view maxLabel) {
    const float half = static_cast<float>(vbrt::Val(maxLabel)) / 2.0f;
    return vbrt::FormatSingle(half, "###0.0#");
}

}  // namespace tunedeck::status
