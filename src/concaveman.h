// Concave hull engine. Reproduces to the bit the hull that a script
// implementation of the same algorithm computes from JSON input, so every
// operation order below is part of the contract: build with
// -ffp-contract=off and never substitute the platform's exp or log.
#ifndef TARNWEAVE_CONCAVEMAN_H
#define TARNWEAVE_CONCAVEMAN_H

#include <array>
#include <cstdint>
#include <vector>

#include "concaveman_numerics.h"
#include "concaveman_index.h"
#include "work_budget.h"

namespace concaveman {

using HullRing = std::vector<std::array<double, 2>>;

// Closed hull ring (first point repeated at the end), clockwise with y up.
// Throws std::invalid_argument for unequal lengths, no points or a
// non-finite coordinate. Parameters are never rejected: a ratio that is not
// positive sets no bound, a NaN or zero minimum edge length means 0.
HullRing concave_hull(const std::vector<double>& x,
                      const std::vector<double>& y, double concavityRatio,
                      double minEdgeLength);

// concave_hull on the input as a script receives it through JSON: every
// coordinate rounded by json4, both parameters through the 15-digit round
// trip. Same failures as concave_hull; the length check comes first.
HullRing concaveman_r(const std::vector<double>& x,
                      const std::vector<double>& y, double concavityRatio,
                      double minEdgeLength);

// The same two with a budget of work (none when null), spent as they go so
// that the caller's check runs every budget->every units; a check that
// throws ends the call and leaves nothing behind. A unit is one step that
// reads a point or an index entry: a key compared by the bulk load or the
// seed sort, an entry or box weighed and moved through a level of the
// candidate heap, a node visited by an index update, a rounded coordinate
// pair (kRoundUnits). One takes from about 3 to 60 nanoseconds, so 2^19
// units take at most about 30 ms. The results do not depend on the budget.
constexpr uint64_t kRoundUnits = 8;
HullRing concave_hull(const std::vector<double>& x,
                      const std::vector<double>& y, double concavityRatio,
                      double minEdgeLength, tarnweave::WorkBudget* budget);
HullRing concaveman_r(const std::vector<double>& x,
                      const std::vector<double>& y, double concavityRatio,
                      double minEdgeLength, tarnweave::WorkBudget* budget);

// What the rounding of concaveman_r did to the coordinates: the largest
// |json4(v) - v|, the ranges of the unrounded values, and whether any is
// of magnitude 1e-5 or less but not 0 (json4 keeps 5 significant digits
// of those, not 4 decimals).
struct RoundingSpan {
  double moved;
  double xMin, xMax, yMin, yMax;
  bool tiny;
};

// The n coordinates as concaveman_r hands them to concave_hull, xr[i] =
// json4(x[i]) and yr[i] = json4(y[i]), measured in the same pass; xr and
// yr are resized to n.
RoundingSpan jsonRounded(const double* x, const double* y, size_t n,
                         std::vector<double>& xr, std::vector<double>& yr,
                         tarnweave::WorkBudget* budget);

}  // namespace concaveman

#endif
