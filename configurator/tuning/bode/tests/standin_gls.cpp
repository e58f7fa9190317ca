// A stand-in for the identification routine: keeps copies of the matrices it is given and
// answers with outputs of the shapes the test chose, made in the same matrix library.
#include "standin.h"

#include "matlib/matlib4.h"

#define STANDIN_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

StandinState gState;

StandinMatrix copyOf(MTHANDLE h) {
    StandinMatrix m;
    m.handle = h;
    m.rows = mtGetM(h);
    m.columns = mtGetN(h);
    for (int c = 1; c <= m.columns; ++c)
        for (int r = 1; r <= m.rows; ++r) {
            double v = 0;
            mtGetR(h, r, c, &v);
            m.values.push_back(v);
        }
    return m;
}

MTHANDLE make(int rows, int columns, double (*value)(int row, int column)) {
    MTHANDLE h = mtCreateDoubleMatrix(rows, columns, 0);
    for (int r = 1; r <= rows; ++r)
        for (int c = 1; c <= columns; ++c) {
            double v = value(r, c);
            mtSetR(h, r, c, &v);
        }
    return h;
}

} // namespace

STANDIN_EXPORT StandinState* standin_state() { return &gState; }

#if STANDIN_HAS_ENTRY
STANDIN_EXPORT std::int32_t gls_8_5(MTHANDLE a1, MTHANDLE a2, MTHANDLE a3, MTHANDLE a4,
                                    MTHANDLE a5, MTHANDLE a6, MTHANDLE a7, MTHANDLE a8,
                                    MTHANDLE* o1, MTHANDLE* o2, MTHANDLE* o3, MTHANDLE* o4,
                                    MTHANDLE* o5) {
    ++gState.calls;
    gState.inputs.clear();
    for (MTHANDLE h : {a1, a2, a3, a4, a5, a6, a7, a8}) gState.inputs.push_back(copyOf(h));
    const int rows23 = gState.rows23 < 0 ? gState.k : gState.rows23;
    *o1 = gState.noOutput1 ? 0 : make(1, gState.k, [](int, int c) { return 10.0 * c; });
    *o2 = make(rows23, 1, [](int r, int) { return -1.0 * r; });
    *o3 = make(rows23, 1, [](int r, int) { return 1000.0 + r; });
    *o4 = make(1, 2, [](int, int c) { return gState.aux[c - 1]; });
    *o5 = make(1, 1, [](int, int) { return gState.errorValue; });
    MTHANDLE* outs[] = {o1, o2, o3, o4, o5};
    for (int i = 0; i < 5; ++i) gState.outputs[i] = *outs[i];
    return 0;
}
#endif
