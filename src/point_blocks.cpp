// Column by column, so that each column of the block is read in order and
// written into one column of the table.
#include "point_blocks.h"

namespace tarnweave {

void scatterRows(const double* block, std::size_t nRows, const int32_t* rows,
                 std::size_t nOut, std::size_t nCols, double* out) {
  for (std::size_t c = 0; c < nCols; ++c) {
    const double* from = block + nRows * c;
    double* to = out + nOut * c;
    for (std::size_t i = 0; i < nRows; ++i) to[rows[i]] = from[i];
  }
}

}  // namespace tarnweave
