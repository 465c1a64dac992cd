// Per-point results of a cohort come back one image at a time, each a block
// of its own points; these kernels write them into the cohort's table.
// Plain C++, no R.
#ifndef TARNWEAVE_POINT_BLOCKS_H
#define TARNWEAVE_POINT_BLOCKS_H

#include <cstddef>
#include <cstdint>

namespace tarnweave {

// out[rows[i] + nOut * c] = block[i + nRows * c] for i < nRows, c < nCols:
// row i of a column-major nRows x nCols block becomes row rows[i] of the
// column-major nOut x nCols table out. Preconditions: rows holds nRows
// values in [0, nOut); block holds nRows * nCols values, out nOut * nCols.
void scatterRows(const double* block, std::size_t nRows, const int32_t* rows,
                 std::size_t nOut, std::size_t nCols, double* out);

// Rows that follow each other from rows[0] on, which a block can be copied
// into column by column without a scatter.
bool consecutiveRows(const int32_t* rows, std::size_t nRows);

}  // namespace tarnweave

#endif
