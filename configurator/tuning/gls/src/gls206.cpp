#include "gls/gls206.h"
#include "gls/identify.h"

#include <cmath>
#include <optional>
#include <vector>

#define GLS_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

using tunedeck::gls::Request;
using tunedeck::gls::Response;
namespace codes = tunedeck::gls;

std::optional<double> element(MTHANDLE h, int row, int column) {
    double v = 0;
    if (mtGetR(h, row, column, &v) != 0) return std::nullopt;
    return v;
}

// A whole number held in a double; nothing for a refused element or a fraction.
std::optional<int> wholeNumber(MTHANDLE h, int row, int column) {
    auto v = element(h, row, column);
    if (!v || !std::isfinite(*v) || *v != std::trunc(*v) || std::fabs(*v) > 1e6) return std::nullopt;
    return static_cast<int>(*v);
}

// Column 1 of a matrix; nothing for a refused handle.
std::optional<std::vector<double>> column(MTHANDLE h) {
    const std::int32_t rows = mtGetM(h);
    if (rows < 0 || mtGetN(h) < 1) return std::nullopt;
    std::vector<double> x(static_cast<std::size_t>(rows));
    for (std::int32_t r = 1; r <= rows; ++r)
        if (mtGetR(h, r, 1, &x[r - 1]) != 0) return std::nullopt;
    return x;
}

std::optional<Request> readRequest(MTHANDLE type, MTHANDLE in, MTHANDLE out, MTHANDLE ts,
                                   MTHANDLE options) {
    Request rq;
    auto t = wholeNumber(type, 1, 1);
    auto sampleTime = element(ts, 1, 1);
    auto kb = wholeNumber(options, 1, 1);
    auto ka = wholeNumber(options, 1, 2);
    auto diff = wholeNumber(options, 1, 3);
    auto integ = wholeNumber(options, 1, 4);
    auto inData = column(in);
    auto outData = column(out);
    if (!t || !sampleTime || !kb || !ka || !diff || !integ || !inData || !outData)
        return std::nullopt;
    rq.type = *t;
    rq.ts = *sampleTime;
    rq.kb = *kb;
    rq.ka = *ka;
    rq.diffOutput = *diff != 0;
    rq.integrator = *integ != 0;
    rq.in = std::move(*inData);
    rq.out = std::move(*outData);
    return rq;
}

void put(MTHANDLE h, int row, int column, double value) { mtSetR(h, row, column, &value); }

void writeOutputs(const Response& r, MTHANDLE* out1, MTHANDLE* out2, MTHANDLE* out3,
                  MTHANDLE* out4, MTHANDLE* out5) {
    const bool ok = r.error == codes::Ok;
    const auto k = static_cast<std::int32_t>(ok ? r.hz.size() : 0);
    MTHANDLE hz = mtCreateDoubleMatrix(1, k, 0);
    MTHANDLE db = mtCreateDoubleMatrix(k, 1, 0);
    MTHANDLE deg = mtCreateDoubleMatrix(k, 1, 0);
    MTHANDLE aux = mtCreateDoubleMatrix(1, 2, 0);
    MTHANDLE err = mtCreateDoubleMatrix(1, 1, 0);
    for (std::int32_t i = 1; i <= k; ++i) {
        put(hz, 1, i, r.hz[i - 1]);
        put(db, i, 1, r.db[i - 1]);
        put(deg, i, 1, r.degrees[i - 1]);
    }
    put(aux, 1, 1, ok ? r.residualRms : 0.0);
    put(aux, 1, 2, ok ? r.samplesUsed : 0.0);
    put(err, 1, 1, r.error);
    MTHANDLE made[] = {hz, db, deg, aux, err};
    MTHANDLE* into[] = {out1, out2, out3, out4, out5};
    for (int i = 0; i < 5; ++i) {
        if (into[i]) *into[i] = made[i];
        else mtDestroyMatrix(made[i]); // nobody would ever free it
    }
}

} // namespace

GLS_EXPORT std::int32_t gls_8_5(MTHANDLE type, MTHANDLE in, MTHANDLE /*inVar*/, MTHANDLE out,
                                MTHANDLE /*outVar*/, MTHANDLE ts, MTHANDLE /*params*/,
                                MTHANDLE options, MTHANDLE* out1, MTHANDLE* out2,
                                MTHANDLE* out3, MTHANDLE* out4, MTHANDLE* out5) {
    Response r;
    try {
        auto rq = readRequest(type, in, out, ts, options);
        if (rq) r = tunedeck::gls::identify(*rq);
        else r.error = codes::BadArguments;
    } catch (...) {
        // Out of memory on the way: reported as a fit without result.
        r = Response{};
        r.error = codes::SingularFit;
    }
    writeOutputs(r, out1, out2, out3, out4, out5);
    return r.error;
}
