/*
 * Computes the coefficients of a discrete filter in floating point, then turns them into 16-bit
 * integers that share one power-of-two exponent. DesignFilterVectors fills b (numerator) and a
 * (denominator) for the type, takes the exponent from the biggest coefficient, rounds, and
 * corrects ia2 for the rounding. DesignFilter runs it and splits the result: the VF text is
 * returned, the VD text goes into the shared globals.
 */
#include "loops/design_filter.h"

#include "comm/globals.h"
#include "platform/vbrt.h"

#include <array>
#include <cmath>

namespace tunedeck::configurator::loops {

namespace {
// The decimal constants the drive's filter was tuned with: these, not the exact 2*pi and pi.
constexpr double kTwoPi = 6.28318;
constexpr double kPi = 3.14159;
constexpr double kTs = 0.00025;
constexpr double kFirstOrder = -0.001570795;  // -kTwoPi * kTs
constexpr double kLargest = 32767;
constexpr double kMaxExponent = 15;
} // namespace

std::optional<FilterVectors> DesignFilterVectors(int16_t FilterType, int16_t Param1,
                                                 int16_t Param2) {
    double fc1 = 500, fc2 = 500, fnotch = 500, bw = 10, fnat = 500, z = 600;
    switch (FilterType) {
    case 1: fc1 = Param1; break;
    case 2: fc1 = Param1; fc2 = Param2; break;
    case 3: fnotch = Param1; bw = Param2; break;
    case 4: fnat = Param1; z = Param2; break;
    default: break;
    }
    std::array<double, 3> b{0, 0, 0}, a{0, 0, 0};

    switch (FilterType) {
    case 0:
        b[0] = 1;
        a[0] = 1;
        break;
    case 1:
        a[0] = 1;
        a[1] = -std::exp(fc1 * kFirstOrder);
        // The sum of the a coefficients as numerator gives a gain of 1 at zero frequency. For 500
        // Hz a1 is -0.4559 and b0 is 0.5441, scaled by 16384 to -7470 and 8914.
        b[0] = a[1] + a[0];
        break;
    case 2: {
        const double p1 = -std::exp(fc1 * kFirstOrder);
        const double p2 = -std::exp(fc2 * kFirstOrder);
        a[0] = 1;
        a[1] = p2 + p1;
        a[2] = p2 * p1;
        b[0] = a[1] + a[0] + a[2];
        break;
    }
    case 3: {
        // b puts a zero pair on the unit circle at the centre frequency, which blocks it. The
        // bandwidth enters through g alone; the closer g is to 1, the narrower the notch.
        const double c = 2 * std::cos(fnotch * kTwoPi * kTs);
        const double g = 1 / (std::tan(bw * kPi * kTs) + 1);
        b[0] = g;
        b[1] = -g * c;
        b[2] = g;
        a[0] = 1;
        a[1] = -g * c;
        a[2] = 2 * g - 1;
        break;
    }
    case 4: {
        // s and w are the real and imaginary parts of the pole pair in rad/s; r and w * kTs are
        // the radius and angle of its discrete image.
        const double s = -(fnat * z) / 1000 * kPi * 2;
        const double under = 1 - (z / 1000) * (z / 1000);
        if (under < 0) return std::nullopt;  // damping beyond 1: no real frequency
        const double w = std::sqrt(under) * fnat * kPi * 2;
        const double r = std::exp(s * kTs);
        a[0] = 1;
        a[1] = r * (-2) * std::cos(w * kTs);
        a[2] = r * r;
        b[0] = a[1] + a[0] + a[2];
        break;
    }
    default: break;
    }

    double m = std::fabs(b[0]);
    for (int i = 0; i < 3; ++i) {
        if (std::fabs(b[i]) > m) m = std::fabs(b[i]);
        if (std::fabs(a[i]) > m) m = std::fabs(a[i]);
    }
    // Keeps the division below defined when all coefficients are 0, as for an unknown type; the
    // exponent then comes out far above 15 and is cut to 15.
    m += 1e-12;
    // Fix drops the fraction: a biggest coefficient of 1 gives 14.99 and so 14. One of 6.6 million
    // gives -7.66 and so -7, which is still too big for 16 bits, and the conversion below ends the
    // design.
    double q = vbrt::Fix(std::log(kLargest / m) / std::log(2.0));
    if (!(q < kMaxExponent)) q = kMaxExponent;

    const double scale = std::pow(2.0, q);
    std::array<int16_t, 3> ib{}, ia{};
    // d collects the sum of ib minus the sum of ia. Type 2 with 20 and 20 Hz rounds to ib0 = 16
    // and ia = 16384, -31755, 15386, which sum to 15; d is 1 and ia2 becomes 15387.
    double d = 0;
    for (int i = 0; i < 3; ++i) {
        auto sb = vbrt::tryCInt(scale * b[i]);
        auto sa = vbrt::tryCInt(scale * a[i]);
        if (!sb || !sa) return std::nullopt;
        ib[i] = *sb;
        ia[i] = *sa;
        // The difference is a 16-bit quantity too.
        auto diff = vbrt::tryCInt(static_cast<double>(ib[i]) - ia[i]);
        if (!diff) return std::nullopt;
        d += *diff;
    }
    // Absorb the rounding so the integer coefficients keep a zero-frequency gain of exactly 1.
    auto ia2 = vbrt::tryCInt(ia[2] + d);
    if (!ia2) return std::nullopt;
    ia[2] = *ia2;

    const std::string qs = std::to_string(static_cast<long>(q));
    auto n = [](int16_t v) { return std::to_string(v); };
    FilterVectors out;
    // ia0 is not written: for types 0 to 4 it is 2 to the power q, which the reader of the text
    // can form from q.
    out.vf = n(ib[0]) + " " + n(ib[1]) + " " + n(ib[2]) + " " + qs + " " + n(ia[1]) + " " +
             n(ia[2]) + " " + qs;
    out.vd = n(ia[1]) + " " + n(ia[2]) + " " + qs;
    return out;
}

} // namespace tunedeck::configurator::loops

namespace tunedeck::configurator::TD3Routines {

std::optional<std::string> DesignFilter(int16_t FilterType, int16_t Param1, int16_t Param2) {
    auto v = loops::DesignFilterVectors(FilterType, Param1, Param2);
    if (!v) return std::nullopt;
    globals().gVdFilterVector = v->vd;
    return v->vf;
}

} // namespace tunedeck::configurator::TD3Routines
