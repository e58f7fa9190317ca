// The fault-response settings' command texts and the braking-current conversions between the
// drive's ISTOP (per mille of the drive peak current DIPEAK, 0.1 A) and amperes. No Qt.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tunedeck::status {

// "RELAYMODE= 2", "ACTFAULT 1": the name, then the number with its sign position.
std::string settingCommand(std::string_view prefix, int16_t value);

// DIPEAK as the braking page keeps it: the reply's nearest 16-bit integer, 1000 when the read
// failed or the reply does not fit.
int16_t drivePeakFrom(bool readOk, std::string_view reply);

// Amperes shown for an ISTOP or IMAX value: value / 100 x DIPEAK / 100 in "###0.00".
std::string ampsText(double value, double drivePeak);
// The same computed in single precision (the box after an accepted entry).
std::string ampsTextSingle(int16_t value, double drivePeak);

// ISTOP for typed amperes: the nearest integer (halves to even) to amps / DIPEAK x 10000;
// nothing when DIPEAK is 0 or the result is outside the 16-bit range.
std::optional<int16_t> istopFromAmps(double amps, double drivePeak);
// "ISTOP=" + the value in "####0".
std::string istopCommand(int16_t istop);

// The Default button's text: half the maximum label's number in "###0.0#".
std::string defaultIstopText(std::string_view maxLabel);

}  // namespace tunedeck::status
