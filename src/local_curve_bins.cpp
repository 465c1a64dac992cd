#include "local_curve_bins.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace tarnweave {
namespace curves {

double BinFinder::squaredLimit(double b) {
  const double inf = std::numeric_limits<double>::infinity();
  if (b == inf) return inf;
  if (!(b >= 0)) return -inf;
  double x = std::min(b * b, std::numeric_limits<double>::max());
  while (x > 0 && std::sqrt(x) > b) x = std::nextafter(x, 0.0);
  while (std::sqrt(std::nextafter(x, inf)) <= b) x = std::nextafter(x, inf);
  return x;
}

BinFinder::BinFinder(const std::vector<double>& breaks, int32_t bins,
                     double rmax2)
    : nBins(bins), limit(bins), nSteps(0), scale(0.0) {
  for (int32_t m = 0; m < nBins; ++m) limit[m] = squaredLimit(breaks[m + 1]);
  // Far from overflow and underflow, so the bounds below hold.
  if (!(rmax2 >= 1e-290 && rmax2 <= 1e290)) return;
  // 64 steps a bin leave the search loop nearly always at its start (its
  // exits are hard to predict); beyond 8192 steps (32 KB) the table would
  // leave the first-level cache, and 8 a bin is then enough.
  const int64_t steps = std::max<int64_t>(std::min<int64_t>(int64_t(64) * nBins, 8192),
                                          int64_t(8) * nBins);
  nSteps = static_cast<int32_t>(std::min<int64_t>(steps, 1 << 16));
  scale = nSteps / rmax2;
  first.resize(nSteps + 1);
  first[0] = 0;
  for (int32_t t = 1; t <= nSteps; ++t) {
    // Every d2 whose step is t lies above this bound (by far more than the
    // rounding of d2 * scale). The bin of such a d2 is the first whose
    // limit reaches d2, so it is at or after the first bin from first[t - 1]
    // on whose limit reaches the bound.
    const double below = (t - 1) / scale;
    int32_t m = first[t - 1];
    while (m < nBins && limit[m] < below) ++m;
    first[t] = m;
  }
}

}  // namespace curves
}  // namespace tarnweave
