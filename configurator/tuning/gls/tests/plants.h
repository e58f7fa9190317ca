// Signals, plants and a caller of gls_8_5 for the identification tests and the benchmark.
#pragma once

#include <complex>
#include <cstdint>
#include <functional>
#include <vector>

namespace glstest {

using cplx = std::complex<double>;

// One period (1023 samples) of the 10-bit maximal-length sequence, as +1 / -1.
std::vector<double> prbs1023();

// y = H(q) u in periodic steady state: the recursion runs over three periods of u and the
// last one is kept, so means and transients agree with H exactly.
//   a: 1, a1, a2, ...  (denominator in q^-1), b: b0, b1, ... (numerator in q^-1)
std::vector<double> filterPeriodic(const std::vector<double>& b, const std::vector<double>& a,
                                   const std::vector<double>& u);

// The second-order plant w^2 / (s^2 + 2 z w s + w^2), held between samples (zero-order
// hold), as seen by a sampler of period ts.
struct SampledPlant {
    SampledPlant(double hz, double damping, double ts);
    // Output samples for the input samples, starting at rest.
    std::vector<double> simulate(const std::vector<double>& u) const;
    // The true response at f Hz: C (zI - Ad)^-1 Bd with z = e^(j 2 pi f ts).
    cplx response(double hz) const;

    double ts;
    double ad[2][2];
    double bd[2];
};

struct GlsCall {
    int type = 0;
    std::vector<double> in, out;
    double ts = 0.0005;
    int ka = 10, kb = 12;
    int diff = 0, integ = 0;
};

struct GlsResult {
    std::int32_t returned = -1;
    double error = -1;
    std::vector<double> hz, db, deg;
    double rms = -1, used = -1;
    // rows x columns of the five outputs
    int shape[5][2] = {};
};

// Makes the eight input matrices, calls gls_8_5, reads and destroys every matrix.
GlsResult callGls(const GlsCall& call);

double wrap180(double degrees);
double toDb(cplx h);
double toDegrees(cplx h);

} // namespace glstest
