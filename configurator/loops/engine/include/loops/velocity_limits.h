// The arithmetic of the velocity limits page: the overspeed default derived from VMAX and
// the system velocity limits computed from the motor and feedback variables. No Qt: the
// screen hands in how to read and send, and shows what comes back.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace tunedeck::configurator::loops {

// VMAX x 1.2 - 1 - 0.5 as a whole number, halves away from zero (VMAX 5000 -> "5999").
std::string VospdDefault(double vmax);

// A limit quotient as the page shows it: held in single precision, written as text, that
// text as a whole number with halves away from zero. Empty when it does not fit a single.
std::optional<std::string> ShowQuotient(double quotient);

// What the system-limits calculation reads and sends. A read gives the reply text, or
// nothing when it failed.
struct VelLimitLink {
    std::function<std::optional<std::string>(const std::string& variable)> read;
    // VMAX of a controller axis (IDN 91, element 6).
    std::function<std::optional<std::string>()> readControllerVmax;
    std::function<void(const std::string& command)> send;  // errors not shown
};

// The labels the calculation fills; a member left empty keeps its label as it was.
struct SystemVelLimits {
    std::optional<std::string> vmax2, vlimMax, vospdMax;  // lblVMax2, lblVLimMax, lblVospdMax
    std::optional<std::string> vb, mspeed, ev, se;       // lblVB, lblMspeed, lblEV, lblSE
    bool mbemfZero = false;                               // the MBEMF warning is due
};

SystemVelLimits ComputeSystemVelLimits(const VelLimitLink& link, int16_t controllerType,
                                       int16_t feedbackType);

} // namespace tunedeck::configurator::loops
