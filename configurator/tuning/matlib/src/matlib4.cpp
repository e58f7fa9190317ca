/*
 * Keeps matrices of doubles in one process-wide handle table and reaches them through C functions.
 * Reads and writes look the handle up afresh and hold shared ownership for their duration, then
 * the bounds-checked at() finds the element. Creating does not ask whether mtInitM was called; the
 * nest count only decides when mtExitM empties the table.
 */
#include "matlib/matlib4.h"

#include "platform/handles.h"

#include <cmath>
#include <cstddef>
#include <memory>
#include <mutex>
#include <new>
#include <vector>

#define MT_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

namespace handles = tunedeck::handles;

// Tag of the matrix handles, so an id of another table is refused here.
constexpr unsigned kMatrixTag = 6;
// Largest matrix handed out (elements): 128 MB of doubles.
constexpr std::int64_t kMaxElements = std::int64_t{1} << 24;

struct Matrix {
    std::int32_t rows = 0;
    std::int32_t columns = 0;
    std::vector<double> data; // by column

    // Null for an element outside the shape, thus for any element of a matrix with 0 rows. With 3
    // rows, (2, 2) is at (2 - 1) * 3 + (2 - 1) = 4.
    double* at(std::int32_t row, std::int32_t column) {
        if (row < 1 || row > rows || column < 1 || column > columns) return nullptr;
        return &data[static_cast<std::size_t>(column - 1) * static_cast<std::size_t>(rows) +
                     static_cast<std::size_t>(row - 1)];
    }
};

struct Library {
    handles::HandleTable<Matrix> table{kMatrixTag};
    // Guards nest and the clearing at zero; the other functions use the table without it.
    std::mutex nestLock;
    int nest = 0;
};

Library& lib() {
    // An object rather than a leaked pointer: the library may be unloaded and loaded again,
    // and its matrices go with it.
    static Library l;
    return l;
}

std::shared_ptr<Matrix> find(MTHANDLE h) {
    return lib().table.lookup(static_cast<std::uint32_t>(h));
}

} // namespace

MT_EXPORT std::int32_t mtInitM(void) {
    std::lock_guard g(lib().nestLock);
    ++lib().nest;
    return 0;
}

MT_EXPORT std::int32_t mtExitM(void) {
    std::vector<std::shared_ptr<Matrix>> left;
    {
        std::lock_guard g(lib().nestLock);
        // Refused before the decrement, so the count never falls below 0.
        if (lib().nest == 0) return 1;
        if (--lib().nest == 0) left = lib().table.clear();
    }
    return 0; // what was left goes here, outside the lock
}

MT_EXPORT MTHANDLE mtCreateDoubleMatrix(std::int32_t rows, std::int32_t columns,
                                        std::int32_t complexFlag) {
    if (rows < 0 || columns < 0 || complexFlag != 0) return 0;
    // Widened before multiplying: 100000 x 100000 would overflow 32 bits.
    if (std::int64_t{rows} * columns > kMaxElements) return 0;
    // An exception must not leave a C function, so running out of memory becomes handle 0.
    try {
        auto m = std::make_shared<Matrix>();
        m->rows = rows;
        m->columns = columns;
        m->data.assign(static_cast<std::size_t>(rows) * static_cast<std::size_t>(columns), 0.0);
        return static_cast<MTHANDLE>(lib().table.insert(std::move(m)));
    } catch (const std::bad_alloc&) {
        return 0;
    }
}

MT_EXPORT std::int32_t mtSetR(MTHANDLE h, std::int32_t row, std::int32_t column,
                              const double* value) {
    if (!value) return 1;
    auto m = find(h);
    if (!m) return 1;
    double* e = m->at(row, column);
    // Status 1 means a bad pointer or handle, 2 an element outside the matrix.
    if (!e) return 2;
    *e = *value;
    return 0;
}

MT_EXPORT std::int32_t mtGetR(MTHANDLE h, std::int32_t row, std::int32_t column, double* value) {
    if (!value) return 1;
    auto m = find(h);
    if (!m) return 1;
    double* e = m->at(row, column);
    if (!e) return 2;
    *value = *e;
    return 0;
}

MT_EXPORT std::int32_t mtGetN(MTHANDLE h) {
    auto m = find(h);
    // -1 keeps a refused handle apart from a matrix with 0 columns.
    return m ? m->columns : -1;
}

MT_EXPORT std::int32_t mtGetM(MTHANDLE h) {
    auto m = find(h);
    return m ? m->rows : -1;
}

MT_EXPORT std::int32_t mtDestroyMatrix(MTHANDLE h) {
    return lib().table.erase(static_cast<std::uint32_t>(h)) ? 0 : 1;
}

MT_EXPORT std::int32_t mtCountM(void) {
    return static_cast<std::int32_t>(lib().table.size());
}
