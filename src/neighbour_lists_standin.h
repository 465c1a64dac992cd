// Stand-in for the local curves' neighbour lists until the engine exposes
// them: the same declaration, a plain grid scan behind it. Plain C++, no R.
#ifndef TARNWEAVE_NEIGHBOUR_LISTS_STANDIN_H
#define TARNWEAVE_NEIGHBOUR_LISTS_STANDIN_H

#include <cstdint>
#include <vector>

#include "work_budget.h"

namespace tarnweave {

// Compressed rows: the neighbours of point i are entries start[i] ..
// start[i + 1] - 1 of neighbour (point index) and bin, in the order the
// local curve kernels add them to point i's sums.
struct NeighbourLists {
  std::vector<int64_t> start;
  std::vector<int32_t> neighbour;
  std::vector<int32_t> bin;
};

NeighbourLists localCurveNeighbours(const double* x, const double* y,
                                    int32_t n,
                                    const std::vector<double>& breaks,
                                    WorkBudget* budget = nullptr);

}  // namespace tarnweave

#endif
