#include "gls/identify.h"

#include <Eigen/Dense>

#include <algorithm>
#include <cmath>
#include <complex>
#include <numbers>

namespace tunedeck::gls {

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
// (0, 0) pairs at the end that mark a recording as cut short: two, since a single one is
// also what a sound recording may end with.
constexpr std::size_t kEndsEarlyPairs = 2;
// Magnitudes are kept inside these bounds, so every dB value is a finite number.
constexpr double kTiny = 1e-300;
constexpr double kHuge = 1e300;

Response failure(int error) {
    Response r;
    r.error = error;
    return r;
}

// Pairs at the end in which both signals are exactly 0. A recording that ends before the
// count its header announces (a transfer cut short) is handed over with (0, 0) for every
// row it does not hold; a drive under excitation does not record such pairs, so they tell
// a result that would be made of missing samples.
std::size_t zeroTail(const std::vector<double>& in, const std::vector<double>& out) {
    std::size_t k = in.size();
    while (k > 0 && in[k - 1] == 0 && out[k - 1] == 0) --k;
    return in.size() - k;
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

bool finite(const VectorXd& x) { return x.allFinite(); }

// Rows k = first..first+rows-1 of the regression, written into `phi` and `target` (already
// sized); first >= max(ka, kb). Column by column: each is a stretch of one signal.
void fillRegression(const VectorXd& y, const VectorXd& v, int ka, int kb, int first,
                    MatrixXd& phi, VectorXd& target) {
    const Eigen::Index rows = phi.rows();
    for (int i = 1; i <= ka; ++i) phi.col(i - 1) = -y.segment(first - i, rows);
    for (int i = 0; i <= kb; ++i) phi.col(ka + i) = v.segment(first - i, rows);
    target = y.segment(first, rows);
}

// x filtered by C(q) = 1 + c1 q^-1 + ... : samples from index c.size() on, into `out`
// (already sized x.size() - c.size()).
void filterFir(const VectorXd& x, const VectorXd& c, VectorXd& out) {
    const Eigen::Index nc = c.size(), m = out.size();
    out = x.segment(nc, m);
    for (Eigen::Index i = 1; i <= nc; ++i) out.noalias() += c(i - 1) * x.segment(nc - i, m);
}

// A regression whose columns are lagged stretches of a few signals: column `column + i` is
// sign * x[first + r - (firstLag + i)] for rows r = 0..rows-1, i = 0..count-1.
struct LagBlock {
    const double* x;
    double sign;
    int firstLag;
    int count;
    int column;
};

// The lower triangle of A'A for such a regression. Along a diagonal of a block pair, two
// neighbouring sums share all but their first and last products, so each block pair costs one
// full sum per entry of its first row and column and a two-term update for the rest.
void lagGram(const std::vector<LagBlock>& blocks, int first, int rows, MatrixXd& gram) {
    for (std::size_t b1 = 0; b1 < blocks.size(); ++b1) {
        for (std::size_t b2 = 0; b2 <= b1; ++b2) {
            const LagBlock& p = blocks[b1];
            const LagBlock& q = blocks[b2];
            const double sign = p.sign * q.sign;
            for (int i = 0; i < p.count; ++i) {
                const int jEnd = b1 == b2 ? i + 1 : q.count;
                for (int j = 0; j < jEnd; ++j) {
                    const int l1 = p.firstLag + i, l2 = q.firstLag + j;
                    double g;
                    if (i == 0 || j == 0) {
                        g = Eigen::Map<const VectorXd>(p.x + first - l1, rows)
                                .dot(Eigen::Map<const VectorXd>(q.x + first - l2, rows));
                    } else {
                        g = sign * gram(p.column + i - 1, q.column + j - 1) +
                            p.x[first - l1] * q.x[first - l2] -
                            p.x[first + rows - l1] * q.x[first + rows - l2];
                    }
                    gram(p.column + i, q.column + j) = sign * g;
                }
            }
        }
    }
}

// Least squares for a tall matrix A. The fast way is the normal equations: A'A is only
// columns x columns, made with the columns scaled to unit length and factored by LDLT, and the
// solution refined against the residual of A itself. The normal equations square A's condition
// number, so when the factor says the scaled A'A is too close to singular for that (nearly
// dependent columns, as an almost noise-free output gives with high orders), the answer comes
// from the complete orthogonal decomposition of A, which also gives the minimum-norm solution
// of exactly dependent columns. The work space is kept from call to call.
class LeastSquares {
public:
    // `blocks` describe A's columns as lagged signals (rows from `first` on), so A'A is made
    // from sums of the signals.
    const VectorXd& solve(const MatrixXd& a, const VectorXd& b, const std::vector<LagBlock>& blocks,
                          int first) {
        const Eigen::Index m = a.cols();
        gram_.resize(m, m);
        lagGram(blocks, first, static_cast<int>(a.rows()), gram_);
        scale_ = gram_.diagonal().cwiseSqrt();
        bool normal = scale_.minCoeff() > 0 && scale_.allFinite();
        if (normal) {
            inverseScale_ = scale_.cwiseInverse();
            gram_.triangularView<Eigen::StrictlyUpper>() = gram_.transpose();
            gram_ = inverseScale_.asDiagonal() * gram_ * inverseScale_.asDiagonal();
            ldlt_.compute(gram_);
            normal = ldlt_.info() == Eigen::Success && ldlt_.isPositive() &&
                     ldlt_.rcond() >= kNormalRcond;
        }
        if (!normal) {
            cod_.setThreshold(kRankThreshold);
            cod_.compute(a);
            x_ = cod_.solve(b);
            return x_;
        }
        rhs_.noalias() = a.transpose() * b;
        x_ = inverseScale_.cwiseProduct(ldlt_.solve(inverseScale_.cwiseProduct(rhs_)));
        for (int step = 0; step < kRefinements; ++step) {
            residual_ = b;
            residual_.noalias() -= a * x_;
            rhs_.noalias() = a.transpose() * residual_;
            correction_ = inverseScale_.cwiseProduct(ldlt_.solve(inverseScale_.cwiseProduct(rhs_)));
            x_ += correction_;
            if (correction_.norm() <= 1e-15 * x_.norm()) break;
        }
        return x_;
    }

private:
    // The scaled A'A is taken when its reciprocal condition number is at least this: the
    // normal equations then keep about 16 + log10(rcond) digits before refinement, which the
    // refinement against A's residual brings back to what the data carry.
    static constexpr double kNormalRcond = 1e-9;
    static constexpr int kRefinements = 2;

    MatrixXd gram_;
    VectorXd scale_, inverseScale_, rhs_, x_, residual_, correction_;
    Eigen::LDLT<MatrixXd> ldlt_;
    Eigen::CompleteOrthogonalDecomposition<MatrixXd> cod_;
};

struct ArxFit {
    int error = Ok;
    VectorXd theta;
    double residualRms = 0;
    int samplesUsed = 0;
};

ArxFit fitArx(const std::vector<double>& ySamples, const std::vector<double>& vSamples, int ka,
              int kb) {
    ArxFit fit;
    const int p = std::max(ka, kb);
    const int n = static_cast<int>(ySamples.size());
    const int columns = ka + kb + 1;
    const int rows = std::max(0, n - p);
    const VectorXd y = Eigen::Map<const VectorXd>(ySamples.data(), n);
    const VectorXd v = Eigen::Map<const VectorXd>(vSamples.data(), n);
    MatrixXd phi(rows, columns);
    VectorXd target(rows);
    fillRegression(y, v, ka, kb, p, phi, target);

    // The input must excite every numerator coefficient; a fit that cannot tell them apart
    // has no meaning, whatever the output does.
    Eigen::ColPivHouseholderQR<MatrixXd> inputQr(phi.rightCols(kb + 1));
    inputQr.setThreshold(kRankThreshold);
    if (rows < kb + 1 || inputQr.rank() < kb + 1) {
        fit.error = SingularFit;
        return fit;
    }

    auto lagBlocks = [&](const VectorXd& ys, const VectorXd& vs) {
        return std::vector<LagBlock>{{ys.data(), -1.0, 1, ka, 0}, {vs.data(), 1.0, 0, kb + 1, ka}};
    };
    LeastSquares model;
    VectorXd theta = model.solve(phi, target, lagBlocks(y, v), p);
    if (!finite(theta)) {
        fit.error = SingularFit;
        return fit;
    }
    VectorXd residual = target - phi * theta;
    int used = rows;

    // Generalised least squares: an AR model of the residuals, C(q) e = w, whitens the
    // equation error; both signals go through C and the model is fitted again, until the
    // parameters settle. Every pass has the same shapes, so the matrices are made once.
    const int nc = std::max(ka, 1);
    const double scale = rms(target);
    const int arRows = rows - nc;
    const int filteredRows = n - nc - p;
    if (arRows < 2 * nc || filteredRows < columns) {
        fit.theta = theta;
        fit.residualRms = rms(residual);
        fit.samplesUsed = used;
        return fit;
    }
    LeastSquares noiseModel;
    VectorXd e(rows), et(arRows), yf(n - nc), vf(n - nc), targetF(filteredRows);
    MatrixXd psi(arRows, nc), phiF(filteredRows, columns);
    for (int pass = 0; pass < kMaxPasses; ++pass) {
        e = target;
        e.noalias() -= phi * theta;
        if (rms(e) <= 1e-12 * scale) break; // an exact fit: nothing to whiten
        for (int i = 1; i <= nc; ++i) psi.col(i - 1) = -e.segment(nc - i, arRows);
        et = e.segment(nc, arRows);
        const VectorXd& c = noiseModel.solve(psi, et, {{e.data(), -1.0, 1, nc, 0}}, nc);
        if (!finite(c)) break;
        filterFir(y, c, yf);
        filterFir(v, c, vf);
        fillRegression(yf, vf, ka, kb, p, phiF, targetF);
        const VectorXd& next = model.solve(phiF, targetF, lagBlocks(yf, vf), p);
        if (!finite(next)) break;
        const double moved = (next - theta).norm();
        theta = next;
        residual = targetF;
        residual.noalias() -= phiF * theta;
        used = filteredRows;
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
    if (zeroTail(rq.in, rq.out) >= kEndsEarlyPairs) return failure(EndsEarly);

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

} // namespace tunedeck::gls
