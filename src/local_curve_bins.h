// Bin of a pair of the local curves from its squared distance. Internal to
// the local curve kernels: plain C++, no R.
#ifndef TARNWEAVE_LOCAL_CURVE_BINS_H
#define TARNWEAVE_LOCAL_CURVE_BINS_H

#include <cstdint>
#include <vector>

namespace tarnweave {
namespace curves {

// Bin of a pair from its squared distance d2: the smallest m with
// sqrt(d2) <= breaks[m + 1], found without a root per pair. The rounded
// square root is monotone, so sqrt(d2) <= b exactly when d2 is at most the
// largest double whose root is at most b. A table over [0, rmax^2] then
// gives, for each step of d2, a bin at or before the answer for every d2 in
// that step, where the linear search starts; this holds whatever the order of
// the breaks.
struct BinFinder {
  int32_t nBins;
  std::vector<double> limit;   // largest d2 whose root reaches breaks[m + 1]
  int32_t nSteps;
  double scale;                // nSteps / rmax^2, 0 when no table is used
  std::vector<int32_t> first;  // nSteps + 1 entries

  // Largest double x >= 0 with sqrt(x) <= b; -inf when there is none (also
  // for a NaN edge, which no distance reaches).
  static double squaredLimit(double b);

  BinFinder(const std::vector<double>& breaks, int32_t bins, double rmax2);

  // nBins when no bin holds d2. d2 is never NaN here.
  int32_t operator()(double d2) const {
    int32_t m = 0;
    if (scale > 0) {
      const double u = d2 * scale;
      m = first[u < nSteps ? static_cast<int32_t>(u) : nSteps];
    }
    while (m < nBins && limit[m] < d2) ++m;
    return m;
  }
};

}  // namespace curves
}  // namespace tarnweave

#endif
