// The PC design of drive family 1's velocity-loop filter: a second-order discrete filter for
// the 250 us velocity loop, scaled into signed 16-bit fixed point with one common
// power-of-two exponent, handed to the drive as the VF and VD vector texts.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace tunedeck::configurator::loops {

struct FilterVectors {
    std::string vf;  // "ib0 ib1 ib2 q ia1 ia2 q"
    std::string vd;  // "ia1 ia2 q"
};

// FilterType 0 none, 1 one first-order low pass (Param1 Hz), 2 two in series (Param1,
// Param2 Hz), 3 notch (centre Param1 Hz, bandwidth Param2 Hz), 4 damped pole pair (Param1
// Hz, damping ratio x 1000 in Param2); other types give all-zero coefficients. Empty when
// the design has no result: a damping outside -1000..1000, or coefficients that do not fit
// 16 bits (negative frequencies or bandwidths).
std::optional<FilterVectors> DesignFilterVectors(int16_t FilterType, int16_t Param1,
                                                 int16_t Param2);

} // namespace tunedeck::configurator::loops

namespace tunedeck::configurator::TD3Routines {

// The VF vector text of DesignFilterVectors; stores the VD text in gVdFilterVector. Empty,
// and gVdFilterVector unchanged, when the design has no result.
std::optional<std::string> DesignFilter(int16_t FilterType, int16_t Param1, int16_t Param2);

} // namespace tunedeck::configurator::TD3Routines
