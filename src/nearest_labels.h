// Nearest-label kernel: plain C++, no R; the R front establishes the
// preconditions.
#ifndef TARNWEAVE_NEAREST_LABELS_H
#define TARNWEAVE_NEAREST_LABELS_H

#include <cstdint>
#include <vector>

namespace tarnweave {

// For each query j, the 0-based label of the nearest data point, the most
// frequent label among exact ties (smallest on equal counts), -1 if none.
// Distances are fl(fl(dx*dx) + fl(dy*dy)) with dx = x[i] - qx, dy = y[i] - qy;
// a NaN distance never counts, so a NaN query gets -1. Memory follows n, m
// and the number of distinct labels, not their values. Preconditions:
// dataX, dataY, labels hold n values, labels >= 0; queryX, queryY hold m
// values.
std::vector<int32_t> nearestLabels(const double* dataX, const double* dataY,
                                   const int32_t* labels, int32_t n,
                                   const double* queryX, const double* queryY,
                                   int32_t m);

}  // namespace tarnweave

#endif
