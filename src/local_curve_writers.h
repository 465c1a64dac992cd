// The writers of the local curve values: each takes a point's complete sums
// and writes its values. Internal to the local curve kernels: plain C++, no R.
#ifndef TARNWEAVE_LOCAL_CURVE_WRITERS_H
#define TARNWEAVE_LOCAL_CURVE_WRITERS_H

#include <cstddef>
#include <cstdint>
#include <vector>

#include "local_curve_sums.h"
#include "local_curves.h"

namespace tarnweave {
namespace curves {

// The values of a run of consecutive points, entry by entry: entry e of
// point i (e = k + nLabels * m for label k, bin m) is at
// point(i)[e * width]. Flushed when the run is full or at the last point,
// each entry's values leave as one contiguous run instead of one store per
// point n doubles apart.
struct ValueTile {
  int32_t n;
  int32_t width;   // points a run holds
  size_t entries;  // nLabels x nBins
  int32_t first;   // first point of the run
  std::vector<double> buf;
  double* values;  // where the runs go, in the layout of LocalCurves::values

  double* point(int32_t i) { return buf.data() + (i - first); }

  // After point i: flush when the run is full or i is the last point.
  void done(int32_t i) {
    if (i + 1 - first == width || i + 1 == n) flush(i + 1);
  }

  void flush(int32_t end);
};

ValueTile valueTile(int32_t n, int32_t nLabels, int32_t nBins, double* values);

struct CurveParams {
  int32_t n;
  int32_t nLabels;
  int32_t nBins;
  const double* areaFactor;
  const double* labelRate;
  bool sqrtDifference;
  std::vector<double> discArea;  // radii[m]^2 * pi, per bin
  // Expected value and its root with factor 1, per label and bin.
  std::vector<double> plainExpected;
  std::vector<double> plainRoot;
};

CurveParams curveParams(int32_t n, int32_t nLabels, int32_t nBins,
                        const std::vector<double>& radii,
                        const std::vector<double>& labelRate,
                        const double* areaFactor, bool sqrtDifference);

// Per-label working rows of writeCurves.
struct CurveScratch {
  std::vector<int32_t> hit;          // touched bins, increasing
  std::vector<double> observedAfter;  // observed after the t-th touched bin
  std::vector<double> rootAfter;      // its square root
  std::vector<double> hitValue;       // curve value at the t-th touched bin
  explicit CurveScratch(int32_t nBins)
      : hit(nBins), observedAfter(nBins + 1), rootAfter(nBins + 1),
        hitValue(nBins) {}
};

// Values of the record: a factor only where a sum was touched, and missing
// for points, labels and bins that nothing reached.
struct UsedOnlyWriter {
  CurveParams cp;
  CurveScratch scratch;
  ValueTile tile;
  double missing;

  const double* factor() const { return cp.areaFactor; }

  void point(int32_t i, const Sums& sums, bool used);

  void finish(const LocalCurves& rec);
};

// Values of the complete curves: every entry from its cumulative observed
// value, the factor applied everywhere.
struct CompleteWriter {
  int32_t n;
  int32_t nLabels;
  int32_t nBins;
  const double* areaFactor;  // null: 1 everywhere
  const double* radii;
  const double* labelRate;
  CurveTransform transform;
  std::vector<double> discArea;  // radii[m]^2 * pi
  std::vector<double> plainRoot; // root of the expected value at factor 1, per label and bin
  std::vector<double> piRate;    // pi * labelRate[k]
  std::vector<double> f;         // the point's factors
  std::vector<double> observed;  // one label's cumulative observed values
  std::vector<int32_t> hit;      // its touched bins
  std::vector<double> after;     // observed after each touched bin, 0 before
  std::vector<double> rootAfter;     // their roots
  std::vector<double> observedRoot;  // root of observed, per bin
  ValueTile tile;
  double missing;

  const double* factor() const { return areaFactor; }

  void point(int32_t i, const Sums& sums, bool used);

  void finish(const LocalCurves&) {}
};

UsedOnlyWriter usedOnlyWriter(int32_t n, int32_t nLabels, int32_t nBins,
                              const std::vector<double>& radii,
                              const std::vector<double>& labelRate,
                              const double* areaFactor, bool sqrtDifference,
                              double* values, double missing);

CompleteWriter completeWriter(int32_t n, int32_t nLabels, int32_t nBins,
                              const std::vector<double>& radii,
                              const std::vector<double>& labelRate,
                              const double* areaFactor,
                              CurveTransform transform, double* values,
                              double missing);

}  // namespace curves
}  // namespace tarnweave

#endif
