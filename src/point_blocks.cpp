// Column by column, so that each column of the block is read in order and
// written into one column of the table.
#include "point_blocks.h"

#include <algorithm>

namespace tarnweave {

void scatterRows(const double* block, std::size_t nRows, const int32_t* rows,
                 std::size_t nOut, std::size_t nCols, double* out) {
  const bool runs = consecutiveRows(rows, nRows);
  for (std::size_t c = 0; c < nCols; ++c) {
    const double* from = block + nRows * c;
    double* to = out + nOut * c;
    if (runs) {
      std::copy_n(from, nRows, to + (nRows ? rows[0] : 0));
      continue;
    }
    for (std::size_t i = 0; i < nRows; ++i) to[rows[i]] = from[i];
  }
}

bool consecutiveRows(const int32_t* rows, std::size_t nRows) {
  for (std::size_t i = 1; i < nRows; ++i)
    if (rows[i] != rows[i - 1] + 1) return false;
  return true;
}

}  // namespace tarnweave
