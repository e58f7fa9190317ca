// The matrix library that the Bode analysis hands its data through, loaded by the name
// "matlib4.dll" (libmatlib4.so).
//
// A table of real double matrices behind 32-bit handles. A handle carries its slot and the
// slot's generation, so a handle kept after its matrix was destroyed is refused, never
// dereferenced. Elements count from 1, stored by column. A matrix may have 0 rows or 0
// columns. Every status result is 0 when done and non-zero when refused (bad handle, bad
// element, bad shape).
//
// mtInitM / mtExitM nest: each mtInitM is matched by one mtExitM, and the outermost mtExitM
// ends the library, destroying every matrix still in the table.
#pragma once

#include <cstdint>

extern "C" {

typedef std::int32_t MTHANDLE;

std::int32_t mtInitM(void);
std::int32_t mtExitM(void);

// A new real matrix of rows x columns, every element 0; `complexFlag` must be 0 (only real
// matrices are kept). 0 when refused (negative or too large a shape, a full table).
MTHANDLE mtCreateDoubleMatrix(std::int32_t rows, std::int32_t columns, std::int32_t complexFlag);

std::int32_t mtSetR(MTHANDLE h, std::int32_t row, std::int32_t column, const double* value);
// Writes the element into *value; leaves *value alone when refused.
std::int32_t mtGetR(MTHANDLE h, std::int32_t row, std::int32_t column, double* value);

// Number of columns (mtGetN) and rows (mtGetM); -1 for a refused handle.
std::int32_t mtGetN(MTHANDLE h);
std::int32_t mtGetM(MTHANDLE h);

std::int32_t mtDestroyMatrix(MTHANDLE h);

// Matrices in the table (for checks that nothing was left behind).
std::int32_t mtCountM(void);

} // extern "C"
