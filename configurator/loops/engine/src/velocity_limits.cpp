/*
 * Works out the velocity limits in four steps: VMAX, bus voltage, motor speed and feedback device.
 * ComputeSystemVelLimits reads through the link and fills one result as it goes. A failed read
 * leaves its labels empty, while a quotient that cannot be shown ends the calculation with what is
 * filled so far. The feedback step can also write to the drive.
 */
#include "loops/velocity_limits.h"

#include "platform/vbrt.h"

namespace tunedeck::configurator::loops {

using vbrt::Val;

std::string VospdDefault(double vmax) {
    // VMAX 5000 gives 5998.5, which is shown as 5999.
    return vbrt::FormatDecimal(vbrt::CStr(vmax * 1.2 - 1 - 0.5), "####0");
}

std::optional<std::string> ShowQuotient(double quotient) {
    auto single = vbrt::tryCSng(quotient);
    if (!single) return std::nullopt;
    return vbrt::FormatDecimal(vbrt::CStrSingle(*single), "####0");
}

SystemVelLimits ComputeSystemVelLimits(const VelLimitLink& link, int16_t controllerType,
                                       int16_t feedbackType) {
    SystemVelLimits out;
    // 1. VMAX
    auto vmax = controllerType == 1 || controllerType == 2 ? link.readControllerVmax()
                                                           : link.read("VMAX");
    if (vmax) {
        // The labels get the reply text as it came, trailing blanks included; only the overspeed
        // default goes through Val.
        out.vmax2 = *vmax;
        out.vlimMax = *vmax;
        out.vospdMax = VospdDefault(Val(*vmax));
    }
    // 2. Bus voltage limit
    if (auto mbemf = link.read("MBEMF")) {
        const double k = Val(*mbemf);
        if (k == 0) {
            out.mbemfZero = true;
        } else if (auto vbus = link.read("VBUS")) {
            // VBUS is read only once MBEMF is known to be a usable divisor. VBUS 320 and MBEMF 60
            // give 3770.67, shown as 3771.
            auto q = ShowQuotient(Val(*vbus) * 1000 * 0.707 / k);
            if (!q) return out;
            out.vb = q;
        }
    }
    // 3. Motor speed
    if (auto mspeed = link.read("MSPEED")) out.mspeed = vbrt::CStr(Val(*mspeed));

    // 4. Feedback limit. A zero resolution is repaired in the drive, then used as 2048.
    auto resolution = [&](const std::string& reply) {
        double r = Val(reply);
        // A reply that is no number also reads as 0 and triggers the write. A failed read never
        // gets here, so it sends nothing.
        if (r == 0) {
            link.send("MENCRES=2048");
            r = 2048;
        }
        return r;
    };
    switch (feedbackType) {
    case 1: {
        auto mencres = link.read("MENCRES");
        if (!mencres) return out;
        auto q = ShowQuotient(180000000.0 / resolution(*mencres));
        if (!q) return out;
        out.ev = q;
        break;
    }
    case 2: {
        auto mencres = link.read("MENCRES");
        double whole = 0;
        if (mencres) {
            const double r = resolution(*mencres);
            auto q = ShowQuotient(24576000.0 / r);
            if (!q) return out;
            out.ev = q;
            // The second quotient uses the rounded resolution, the first the unrounded one. A
            // resolution of 0.4 becomes 0 here, which the product check below catches.
            whole = vbrt::RoundHalfEven(r);
        }
        auto msinint = link.read("MSININT");
        if (!msinint) return out;
        const double interp = Val(*msinint);
        if (interp == 0) {
            out.se = "N/A";
        } else if (mencres) {
            // A zero product has no quotient: the calculation ends there.
            if (whole * interp == 0) return out;
            // MENCRES 1024 and MSININT 256 give 1572864000 / 262144 = 6000.
            auto q = ShowQuotient(1572864000.0 / (whole * interp));
            if (!q) return out;
            out.se = q;
        }
        break;
    }
    case 0: {
        auto poles = link.read("MRESPOLES");
        if (!poles) return out;
        const double p = Val(*poles);
        // This also keeps a pole count of 0 away from the division.
        if (p <= 8) {
            out.ev = "N/A";  // 192,000 / 8 is already the system maximum
        } else {
            auto q = ShowQuotient(192000.0 / p);
            if (!q) return out;
            out.ev = q;
        }
        break;
    }
    default: break;
    }
    return out;
}

} // namespace tunedeck::configurator::loops
