// The identification as it stood before the normal-equation solver: every pass two complete
// orthogonal decompositions and fresh matrices. Kept only so bench_gls times the two side by
// side on the same machine in one run.
#include "gls/identify.h"

#include <Eigen/Dense>

#include <algorithm>
#include <cmath>
#include <complex>
#include <numbers>

namespace tunedeck::gls::before {

namespace {

using Eigen::MatrixXd;
using Eigen::VectorXd;
using cplx = std::complex<double>;

// Generalised least squares: passes after the first fit, at most.
constexpr int kMaxPasses = 20;
// The passes stop when the parameters move less than this (relative).
constexpr double kSettled = 1e-7;
// Relative size below which a pivot counts as zero (rank decisions).
constexpr double kRankThreshold = 1e-10;
// Magnitudes are kept inside these bounds, so every dB value is a finite number.
constexpr double kTiny = 1e-300;
constexpr double kHuge = 1e300;

Response failure(int error) {
    Response r;
    r.error = error;
    return r;
}

bool hasVariation(const std::vector<double>& x) {
    if (x.empty()) return false;
    auto [lo, hi] = std::minmax_element(x.begin(), x.end());
    return *hi > *lo;
}

void removeMean(std::vector<double>& x) {
    if (x.empty()) return;
    double mean = 0;
    for (double v : x) mean += v;
    mean /= static_cast<double>(x.size());
    for (double& v : x) v -= mean;
}

double rms(const VectorXd& v) {
    return v.size() ? std::sqrt(v.squaredNorm() / static_cast<double>(v.size())) : 0.0;
}

double toDb(double magnitude) {
    if (!(magnitude >= kTiny)) magnitude = kTiny; // also NaN
    if (magnitude > kHuge) magnitude = kHuge;
    return 20.0 * std::log10(magnitude);
}

// Angles in degrees, each moved by whole turns to lie within half a turn of the one before.
std::vector<double> unwrapDegrees(const std::vector<cplx>& values) {
    std::vector<double> out;
    out.reserve(values.size());
    double previous = 0;
    for (std::size_t i = 0; i < values.size(); ++i) {
        double a = std::arg(values[i]) * 180.0 / std::numbers::pi;
        if (!std::isfinite(a)) a = 0;
        if (i > 0) {
            a -= 360.0 * std::round((a - previous) / 360.0);
        }
        out.push_back(a);
        previous = a;
    }
    return out;
}

void fillResponse(Response& r, const std::vector<cplx>& h) {
    r.db.reserve(h.size());
    for (const cplx& v : h) r.db.push_back(toDb(std::abs(v)));
    r.degrees = unwrapDegrees(h);
}

// ---- ARX with generalised least squares -------------------------------------------------
//
// A(q) y(k) = B(q) v(k) + e(k),  A = 1 + a1 q^-1 + ... + aKa q^-Ka,
//                                B = b0 + b1 q^-1 + ... + bKb q^-Kb.
// Parameters theta = [a1..aKa, b0..bKb].

struct Regression {
    MatrixXd phi;
    VectorXd target;
};

// Rows k = first..n-1 with first >= max(ka, kb).
Regression regression(const std::vector<double>& y, const std::vector<double>& v, int ka, int kb,
                      int first) {
    const int n = static_cast<int>(y.size());
    const int rows = std::max(0, n - first);
    Regression r{MatrixXd(rows, ka + kb + 1), VectorXd(rows)};
    for (int row = 0; row < rows; ++row) {
        const int k = first + row;
        for (int i = 1; i <= ka; ++i) r.phi(row, i - 1) = -y[k - i];
        for (int i = 0; i <= kb; ++i) r.phi(row, ka + i) = v[k - i];
        r.target(row) = y[k];
    }
    return r;
}

bool finite(const VectorXd& x) { return x.allFinite(); }

VectorXd leastSquares(const MatrixXd& phi, const VectorXd& target) {
    Eigen::CompleteOrthogonalDecomposition<MatrixXd> cod;
    cod.setThreshold(kRankThreshold);
    cod.compute(phi);
    return cod.solve(target);
}

// x filtered by C(q) = 1 + c1 q^-1 + ... : samples from index c.size() on.
std::vector<double> filterFir(const std::vector<double>& x, const VectorXd& c) {
    const int nc = static_cast<int>(c.size());
    std::vector<double> out;
    if (static_cast<int>(x.size()) <= nc) return out;
    out.resize(x.size() - nc);
    for (std::size_t k = nc; k < x.size(); ++k) {
        double s = x[k];
        for (int i = 1; i <= nc; ++i) s += c(i - 1) * x[k - i];
        out[k - nc] = s;
    }
    return out;
}

struct ArxFit {
    int error = Ok;
    VectorXd theta;
    double residualRms = 0;
    int samplesUsed = 0;
};

ArxFit fitArx(const std::vector<double>& y, const std::vector<double>& v, int ka, int kb) {
    ArxFit fit;
    const int p = std::max(ka, kb);
    Regression base = regression(y, v, ka, kb, p);
    const int rows = static_cast<int>(base.phi.rows());

    // The input must excite every numerator coefficient; a fit that cannot tell them apart
    // has no meaning, whatever the output does.
    Eigen::ColPivHouseholderQR<MatrixXd> inputQr(base.phi.rightCols(kb + 1));
    inputQr.setThreshold(kRankThreshold);
    if (rows < kb + 1 || inputQr.rank() < kb + 1) {
        fit.error = SingularFit;
        return fit;
    }

    VectorXd theta = leastSquares(base.phi, base.target);
    if (!finite(theta)) {
        fit.error = SingularFit;
        return fit;
    }
    VectorXd residual = base.target - base.phi * theta;
    int used = rows;

    // Generalised least squares: an AR model of the residuals, C(q) e = w, whitens the
    // equation error; both signals go through C and the model is fitted again, until the
    // parameters settle.
    const int nc = std::max(ka, 1);
    const double scale = rms(base.target);
    for (int pass = 0; pass < kMaxPasses; ++pass) {
        VectorXd e = base.target - base.phi * theta;
        if (rms(e) <= 1e-12 * scale) break; // an exact fit: nothing to whiten
        const int arRows = static_cast<int>(e.size()) - nc;
        if (arRows < 2 * nc) break;
        MatrixXd psi(arRows, nc);
        VectorXd et(arRows);
        for (int j = 0; j < arRows; ++j) {
            for (int i = 1; i <= nc; ++i) psi(j, i - 1) = -e(j + nc - i);
            et(j) = e(j + nc);
        }
        VectorXd c = leastSquares(psi, et);
        if (!finite(c)) break;
        Regression filtered = regression(filterFir(y, c), filterFir(v, c), ka, kb, p);
        if (filtered.phi.rows() < ka + kb + 1) break;
        VectorXd next = leastSquares(filtered.phi, filtered.target);
        if (!finite(next)) break;
        const double moved = (next - theta).norm();
        theta = next;
        residual = filtered.target - filtered.phi * theta;
        used = static_cast<int>(filtered.phi.rows());
        if (moved <= kSettled * (1.0 + theta.norm())) break;
    }

    fit.theta = theta;
    fit.residualRms = rms(residual);
    fit.samplesUsed = used;
    return fit;
}

cplx evaluate(const VectorXd& theta, int ka, int kb, cplx zInv) {
    cplx a = 1.0, b = 0.0, power = 1.0;
    for (int i = 0; i <= std::max(ka, kb); ++i) {
        if (i >= 1 && i <= ka) a += theta(i - 1) * power;
        if (i <= kb) b += theta(ka + i) * power;
        power *= zInv;
    }
    return b / a;
}

Response model(const Request& rq, std::vector<double> u, std::vector<double> y) {
    const bool openLoop = rq.type == 2;
    const bool integrator = openLoop && rq.integrator;

    std::vector<double> v = std::move(u);
    if (integrator) {
        // The sensitivity of a loop with an integrator is zero at z = 1: fit
        // Out = S'(q) (1 - q^-1) In, so S = (1 - z^-1) S' carries that zero exactly.
        for (std::size_t k = v.size(); k-- > 1;) v[k] -= v[k - 1];
        v.erase(v.begin());
        y.erase(y.begin());
    }
    removeMean(v);
    removeMean(y);

    ArxFit fit = fitArx(y, v, rq.ka, rq.kb);
    if (fit.error != Ok) return failure(fit.error);

    Response r;
    const double n = static_cast<double>(rq.in.size());
    const double f0 = 1.0 / (n * rq.ts);
    const double f1 = 1.0 / (2.0 * rq.ts);
    std::vector<cplx> h;
    h.reserve(kModelPoints);
    r.hz.reserve(kModelPoints);
    for (int i = 0; i < kModelPoints; ++i) {
        const double f = f0 * std::pow(f1 / f0, static_cast<double>(i) / (kModelPoints - 1));
        const cplx zInv = std::polar(1.0, -2.0 * std::numbers::pi * f * rq.ts);
        cplx value = evaluate(fit.theta, rq.ka, rq.kb, zInv);
        if (integrator) value *= 1.0 - zInv;
        // Open loop: In is the injected signal, Out the command after the injection point,
        // so Out/In is the sensitivity 1 / (1 + L) and the loop is L = In/Out - 1.
        if (openLoop) value = 1.0 / value - 1.0;
        r.hz.push_back(f);
        h.push_back(value);
    }
    fillResponse(r, h);
    r.residualRms = fit.residualRms;
    r.samplesUsed = fit.samplesUsed;
    return r;
}

// ---- spectra -----------------------------------------------------------------------------

// Bins 1..n/2 of the discrete Fourier transform of x.
std::vector<cplx> dft(const std::vector<double>& x) {
    const std::size_t n = x.size();
    std::vector<cplx> turn(n);
    for (std::size_t m = 0; m < n; ++m)
        turn[m] = std::polar(1.0, -2.0 * std::numbers::pi * static_cast<double>(m) / static_cast<double>(n));
    std::vector<cplx> bins;
    for (std::size_t k = 1; k <= n / 2; ++k) {
        cplx s = 0;
        std::size_t m = 0; // k * t mod n
        for (std::size_t t = 0; t < n; ++t) {
            s += x[t] * turn[m];
            m += k;
            if (m >= n) m -= n;
        }
        bins.push_back(s);
    }
    return bins;
}

// One-sided amplitude: a sine of amplitude A centred on bin k reads A.
std::vector<cplx> amplitude(std::vector<cplx> bins, std::size_t n) {
    for (std::size_t k = 1; k <= bins.size(); ++k) {
        const bool nyquist = 2 * k == n;
        bins[k - 1] *= (nyquist ? 1.0 : 2.0) / static_cast<double>(n);
    }
    return bins;
}

Response spectrum(const Request& rq, const std::vector<double>& u, const std::vector<double>& y) {
    const std::size_t n = y.size();
    std::vector<cplx> h;
    if (rq.type == 5) {
        h = amplitude(dft(u), n);
    } else if (rq.type == 6) {
        h = amplitude(dft(y), n);
    } else {
        std::vector<cplx> num = dft(y), den = dft(u);
        h.resize(num.size());
        for (std::size_t k = 0; k < num.size(); ++k)
            h[k] = std::abs(den[k]) > 0 ? num[k] / den[k] : cplx(0.0);
    }
    Response r;
    for (std::size_t k = 1; k <= h.size(); ++k)
        r.hz.push_back(static_cast<double>(k) / (static_cast<double>(n) * rq.ts));
    fillResponse(r, h);
    r.samplesUsed = static_cast<double>(n);
    return r;
}

} // namespace

Response identify(const Request& rq) {
    if (!std::isfinite(rq.ts) || rq.ts <= 0) return failure(BadArguments);
    const bool isModel = rq.type >= 0 && rq.type <= 2;
    const bool isSpectrum = rq.type >= 5 && rq.type <= 7;
    if (!isModel && !isSpectrum) return failure(BadArguments);
    if (rq.in.size() != rq.out.size()) return failure(BadArguments);
    for (const auto* x : {&rq.in, &rq.out})
        for (double v : *x)
            if (!std::isfinite(v)) return failure(BadArguments);
    if (isModel && (rq.ka < 0 || rq.kb < 0 || rq.ka > kMaxOrder || rq.kb > kMaxOrder))
        return failure(BadArguments);

    const std::size_t n = rq.in.size();
    const std::size_t needed =
        isModel ? 2 * static_cast<std::size_t>(std::max(rq.ka, rq.kb)) + 2 : (rq.diffOutput ? 3 : 2);
    if (n < needed) return failure(TooFewSamples);
    if (rq.type != 6 && !hasVariation(rq.in)) return failure(NoInputVariation);

    std::vector<double> u = rq.in, y = rq.out;
    if (rq.diffOutput) {
        // "Diff. Output": the output's first difference over the sample time, against the
        // input of the same instant.
        for (std::size_t k = y.size(); k-- > 1;) y[k] = (y[k] - y[k - 1]) / rq.ts;
        y.erase(y.begin());
        u.erase(u.begin());
    }
    return isModel ? model(rq, std::move(u), std::move(y)) : spectrum(rq, u, y);
}

} // namespace tunedeck::gls::before
