// What a caller of the concave hull reports beside the ring: what the JSON
// rounding did to the points, and which points the ring leaves outside.
// Both are worked out by the hull engine's own means (its rounding, its
// exact orientation predicate), so they describe the hull it computed.
#ifndef TARNWEAVE_CONCAVEMAN_CHECK_H
#define TARNWEAVE_CONCAVEMAN_CHECK_H

#include <cstdint>
#include <vector>

#include "concaveman.h"
#include "work_budget.h"

namespace concaveman {

struct RoundingFacts {
  double moved;   // largest |json4(v) - v| over every coordinate
  double extent;  // the larger of the x and y ranges of the unrounded points
  bool tiny;      // some coordinate kept 5 significant digits (see RoundingSpan)
  // Distinct points (equal coordinates, -0 equal to +0) before and after
  // the rounding; -1 for both when the rounding moved nothing, so nothing
  // can have merged.
  int64_t distinct;
  int64_t distinctRounded;
};

struct OutsideFacts {
  int64_t count;          // points strictly outside the ring
  double farthest;        // largest distance of one of them to the ring
  int64_t farthestPoint;  // its point number; -1 (and farthest 0) if none
};

struct CheckedHull {
  HullRing ring;
  RoundingFacts rounding;
  OutsideFacts outside;
};

// concaveman_r's ring, bit for bit and with the same failures, and its
// facts: the rounding as measured in the rounding pass, and the points
// outside as the hull sees them, the rounded points against the ring.
// Spends the budget as concaveman_r does, and a few units per point more.
// x and y point at n coordinates each.
CheckedHull concave_hull_checked(const double* x, const double* y, size_t n,
                                 double concavityRatio, double minEdgeLength,
                                 tarnweave::WorkBudget* budget);

// The distinct points of (x, y) and of (xr, yr), where (xr[i], yr[i]) is a
// function of (x[i], y[i]) such as its rounding; all four of length n, free
// of NaN, n below 2^31.
void countDistinct(const double* x, const double* y, const double* xr,
                   const double* yr, size_t n, int64_t* distinct,
                   int64_t* distinctRounded, tarnweave::WorkBudget* budget);

// Points (x[i], y[i]) that lie strictly outside the closed ring (first row
// repeated last, at least two rows): on no edge, and crossing the ring an
// even number of times on the way to x = +infinity. Decided exactly for
// finite coordinates whose products do not overflow; distances are
// rounded. x and y of the same length, below 2^31.
OutsideFacts pointsOutside(const std::vector<double>& x,
                           const std::vector<double>& y, const HullRing& ring,
                           tarnweave::WorkBudget* budget);

}  // namespace concaveman

#endif
