/*
 * Builds the test signals and reference plants, and wraps one gls_8_5 call with its matrix
 * traffic. The plant is reduced to a discrete state update once, in the constructor; simulate and
 * response both work from those coefficients, so samples and expected response describe one
 * system. callGls copies vectors into matrices, reads the results back and releases everything
 * within one mtInitM / mtExitM pair.
 */
#include "plants.h"

#include "gls/gls206.h"

#include <Eigen/Dense>
#include <unsupported/Eigen/MatrixFunctions>

#include <cmath>
#include <numbers>

namespace glstest {

std::vector<double> prbs1023() {
    // x^10 + x^7 + 1
    unsigned state = 0x3FF;
    std::vector<double> out;
    for (int i = 0; i < 1023; ++i) {
        // The feedback bit comes from stages 10 and 7. From all ones it is 1 ^ 1 = 0, so the state
        // becomes 0x3FE and the output starts +1, -1. A state of 0 would repeat forever, so the
        // register has to start non-zero.
        const unsigned bit = ((state >> 9) ^ (state >> 6)) & 1u;
        out.push_back((state & 1u) ? 1.0 : -1.0);
        state = ((state << 1) | bit) & 0x3FF;
    }
    return out;
}

std::vector<double> filterPeriodic(const std::vector<double>& b, const std::vector<double>& a,
                                   const std::vector<double>& u) {
    const std::size_t n = u.size();
    std::vector<double> y(3 * n, 0.0);
    auto uAt = [&](long k) { return k < 0 ? 0.0 : u[static_cast<std::size_t>(k) % n]; };
    // Two periods let the transient die out, which needs a stable A. For b = {0, 0.3} and a = {1,
    // -0.7} each step is y[k] = 0.3 u[k-1] + 0.7 y[k-1].
    for (std::size_t k = 0; k < 3 * n; ++k) {
        double s = 0;
        for (std::size_t i = 0; i < b.size(); ++i) s += b[i] * uAt(static_cast<long>(k) - static_cast<long>(i));
        for (std::size_t i = 1; i < a.size(); ++i)
            if (k >= i) s -= a[i] * y[k - i];
        y[k] = s / a[0];
    }
    return std::vector<double>(y.begin() + 2 * n, y.end());
}

SampledPlant::SampledPlant(double hz, double damping, double sampleTime) : ts(sampleTime) {
    const double w = 2 * std::numbers::pi * hz;
    // The held input is added as a third state whose derivative is zero, so one matrix exponential
    // yields both Ad (upper left 2 x 2) and Bd (upper right column).
    Eigen::Matrix3d m = Eigen::Matrix3d::Zero();
    m(0, 1) = 1;
    m(1, 0) = -w * w;
    m(1, 1) = -2 * damping * w;
    m(1, 2) = w * w;
    Eigen::Matrix3d e = (m * ts).exp();
    for (int r = 0; r < 2; ++r) {
        for (int c = 0; c < 2; ++c) ad[r][c] = e(r, c);
        bd[r] = e(r, 2);
    }
}

std::vector<double> SampledPlant::simulate(const std::vector<double>& u) const {
    double x0 = 0, x1 = 0;
    std::vector<double> y;
    y.reserve(u.size());
    for (double v : u) {
        // The output is taken before the update, so u[k] first shows in y[k+1]; n0 and n1 keep
        // both rows working on the old state.
        y.push_back(x0);
        const double n0 = ad[0][0] * x0 + ad[0][1] * x1 + bd[0] * v;
        const double n1 = ad[1][0] * x0 + ad[1][1] * x1 + bd[1] * v;
        x0 = n0;
        x1 = n1;
    }
    return y;
}

cplx SampledPlant::response(double hz) const {
    const cplx z = std::polar(1.0, 2 * std::numbers::pi * hz * ts);
    Eigen::Matrix2cd m;
    m << z - ad[0][0], -ad[0][1], -ad[1][0], z - ad[1][1];
    Eigen::Vector2cd b(bd[0], bd[1]);
    Eigen::Vector2cd x = m.partialPivLu().solve(b);
    return x(0);
}

namespace {

MTHANDLE scalar(double v) {
    MTHANDLE h = mtCreateDoubleMatrix(1, 1, 0);
    mtSetR(h, 1, 1, &v);
    return h;
}

MTHANDLE columnOf(const std::vector<double>& x) {
    MTHANDLE h = mtCreateDoubleMatrix(static_cast<int>(x.size()), 1, 0);
    for (std::size_t i = 0; i < x.size(); ++i) mtSetR(h, static_cast<int>(i + 1), 1, &x[i]);
    return h;
}

MTHANDLE rowOf(const std::vector<double>& x) {
    MTHANDLE h = mtCreateDoubleMatrix(1, static_cast<int>(x.size()), 0);
    for (std::size_t i = 0; i < x.size(); ++i) mtSetR(h, 1, static_cast<int>(i + 1), &x[i]);
    return h;
}

} // namespace

GlsResult callGls(const GlsCall& c) {
    GlsResult r;
    mtInitM();
    // The last row takes kb before ka, the reverse of their order in GlsCall.
    MTHANDLE in[8] = {
        scalar(c.type), columnOf(c.in), scalar(2), columnOf(c.out), scalar(3), scalar(c.ts),
        rowOf({1, 0, 100, 3000, 1, 4, 4096, 1, 32, 1}),
        rowOf({double(c.kb), double(c.ka), double(c.diff), double(c.integ), 2})};
    MTHANDLE out[5] = {};
    r.returned = gls_8_5(in[0], in[1], in[2], in[3], in[4], in[5], in[6], in[7], &out[0],
                         &out[1], &out[2], &out[3], &out[4]);
    for (int i = 0; i < 5; ++i) {
        r.shape[i][0] = mtGetM(out[i]);
        r.shape[i][1] = mtGetN(out[i]);
    }
    auto get = [](MTHANDLE h, int row, int col) {
        double v = NAN;
        mtGetR(h, row, col, &v);
        return v;
    };
    r.error = get(out[4], 1, 1);
    r.rms = get(out[3], 1, 1);
    r.used = get(out[3], 1, 2);
    // Frequencies form a row but dB and degrees form columns; a refused run has 0 columns here, so
    // nothing is read.
    for (int i = 1; i <= r.shape[0][1]; ++i) {
        r.hz.push_back(get(out[0], 1, i));
        r.db.push_back(get(out[1], i, 1));
        r.deg.push_back(get(out[2], i, 1));
    }
    for (MTHANDLE h : in) mtDestroyMatrix(h);
    for (MTHANDLE h : out) mtDestroyMatrix(h);
    mtExitM();
    return r;
}

// Removes the nearest whole number of turns: 270 - 360 * round(0.75) = -90. Halves round away from
// zero, so 180 gives -180.
double wrap180(double d) { return d - 360.0 * std::round(d / 360.0); }
double toDb(cplx h) { return 20 * std::log10(std::abs(h)); }
double toDegrees(cplx h) { return std::arg(h) * 180 / std::numbers::pi; }

} // namespace glstest
