// Concave hull engine. Reproduces to the bit the hull that a script
// implementation of the same algorithm computes from JSON input, so every
// operation order below is part of the contract: build with
// -ffp-contract=off and never substitute the platform's exp or log.
#ifndef TARNWEAVE_CONCAVEMAN_H
#define TARNWEAVE_CONCAVEMAN_H

#include <array>
#include <vector>

#include "concaveman_numerics.h"
#include "concaveman_index.h"

namespace concaveman {

// Closed hull ring (first point repeated at the end), clockwise with y up.
// Throws std::invalid_argument for unequal lengths, no points or a
// non-finite coordinate. Parameters are never rejected: a ratio that is not
// positive sets no bound, a NaN or zero minimum edge length means 0.
std::vector<std::array<double, 2>> concave_hull(const std::vector<double>& x,
                                                const std::vector<double>& y,
                                                double concavityRatio,
                                                double minEdgeLength);

// concave_hull on the input as a script receives it through JSON: every
// coordinate rounded by json4, both parameters through the 15-digit round
// trip. Same failures as concave_hull; the length check comes first.
std::vector<std::array<double, 2>> concaveman_r(const std::vector<double>& x,
                                                const std::vector<double>& y,
                                                double concavityRatio,
                                                double minEdgeLength);

}  // namespace concaveman

#endif
