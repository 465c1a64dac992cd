// The kept neighbours of every point of the local curves, as lists: what a
// kernel that sums the same pairs under other labels (random relabelling,
// say) builds on. Internal to the kernels: plain C++, no R.
#ifndef TARNWEAVE_LOCAL_CURVE_NEIGHBOURS_H
#define TARNWEAVE_LOCAL_CURVE_NEIGHBOURS_H

#include <cstdint>
#include <vector>

#include "work_budget.h"

namespace tarnweave {

// Compressed rows: the neighbours of point i are entries start[i] ..
// start[i + 1] - 1 of neighbour (point index) and bin.
struct NeighbourLists {
  std::vector<int64_t> start;      // n + 1 offsets
  std::vector<int32_t> neighbour;  // 0-based point index, never i itself
  std::vector<int32_t> bin;        // 0 .. nBins - 1
};

// For every point i, the points j whose pair the local curve kernels keep for
// x, y, n and breaks (same grid, same index, same pair test and bin), with
// their bin, in exactly the order those kernels add them to point i's sums:
// by increasing position of j in the grid's point order. Adding
// pointWeight[j] (or j's memberships) to sum (i, label, bin) entry by entry,
// then the self term, rebuilds the kernels' sums bit for bit. Every kept pair
// is listed twice, once from each side.
// Preconditions as localCurves (finite coordinates and rmax); breaks with
// fewer than two values, or n = 0, give n + 1 zero offsets and no entries.
// Counts candidates examined and entries written in budget (one unit each,
// a few nanoseconds). Throws std::length_error for negative n.
// centre and listed (null: every point) flag, per point, whose neighbours
// are searched (the others get empty lists) and who is listed as a
// neighbour (the others are left out of every list); what is kept keeps
// its order.
NeighbourLists localCurveNeighbours(const double* x, const double* y,
                                    int32_t n,
                                    const std::vector<double>& breaks,
                                    WorkBudget* budget = nullptr,
                                    const unsigned char* centre = nullptr,
                                    const unsigned char* listed = nullptr);

}  // namespace tarnweave

#endif
