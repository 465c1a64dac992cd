// Nearest-label kernel: plain C++, no R; the R front establishes the
// preconditions.
#ifndef TARNWEAVE_NEAREST_LABELS_H
#define TARNWEAVE_NEAREST_LABELS_H

#include <cstdint>
#include <vector>

#include "work_budget.h"

namespace tarnweave {

// For each query j, the 0-based label of the nearest data point, the most
// frequent label among exact ties (smallest on equal counts), -1 if none.
// Distances are fl(fl(dx*dx) + fl(dy*dy)) with dx = x[i] - qx, dy = y[i] - qy;
// a NaN distance never counts, so a NaN query gets -1. Memory follows n, the
// number of distinct labels and min(m, 2^20), not the label values. The
// budget, if any, is spent in nodes and leaves visited and, while the index
// is built and the queries ordered, in points handled (a unit is at most
// about 100 ns of work). Preconditions: dataX, dataY, labels hold n values,
// labels >= 0; queryX, queryY hold m values.
std::vector<int32_t> nearestLabels(const double* dataX, const double* dataY,
                                   const int32_t* labels, int32_t n,
                                   const double* queryX, const double* queryY,
                                   int32_t m, WorkBudget* budget = nullptr);

// The same search, giving for each query j the index of the point chosen
// in point[j]: of the points at the smallest distance that carry the label
// nearestLabels() gives, the one of smallest index; -1 if none. If squared
// is not null, squared[j] receives that smallest distance, in the form
// above (NaN where there is no point). Labels may be any int32 values here,
// compared as signed. Writes point[0 .. m) and squared[0 .. m).
void nearestPoints(const double* dataX, const double* dataY,
                   const int32_t* labels, int32_t n, const double* queryX,
                   const double* queryY, int32_t m, int32_t* point,
                   double* squared = nullptr, WorkBudget* budget = nullptr);

}  // namespace tarnweave

#endif
