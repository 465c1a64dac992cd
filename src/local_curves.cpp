// Entries of the local curve kernels: the record, writing into the caller's
// buffer, and the complete curves, each for one label or for memberships.
// The pair index, the sums and the writers live in local_curve_*.
#include <cstddef>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <utility>
#include <vector>

#include "local_curve_scan.h"
#include "local_curve_writers.h"
#include "local_curves.h"

namespace tarnweave {
namespace {

using curves::Memberships;
using curves::OneLabel;

[[noreturn]] void tooLarge() {
  throw std::length_error("cannot create std::vector larger than max_size()");
}


template <class Source>
LocalCurves usedOnlyCurves(const double* x, const double* y, int32_t n,
                           int32_t nLabels, const std::vector<double>& breaks,
                           const std::vector<double>& radii,
                           const std::vector<double>& labelRate,
                           const double* areaFactor, bool sqrtDifference,
                           bool includeSelf, const Source& source,
                           double* values, double missing) {
  return curves::scanWith(x, y, n, nLabels, breaks, includeSelf, source, [&](int32_t nBins) {
    return curves::UsedOnlyWriter{curves::curveParams(n, nLabels, nBins, radii, labelRate,
                                      areaFactor, sqrtDifference),
                          curves::CurveScratch(nBins), values, missing};
  });
}

template <class Source>
LocalCurves recordCurves(const double* x, const double* y, int32_t n,
                         int32_t nLabels, const std::vector<double>& breaks,
                         const std::vector<double>& radii,
                         const std::vector<double>& labelRate,
                         const double* areaFactor, bool sqrtDifference,
                         bool includeSelf, const Source& source) {
  const int32_t nBins = static_cast<int32_t>(breaks.size()) - 1;
  std::vector<double> values(localCurveEntries(n, nLabels, nBins));
  LocalCurves rec = usedOnlyCurves(
      x, y, n, nLabels, breaks, radii, labelRate, areaFactor, sqrtDifference,
      includeSelf, source, values.data(), std::numeric_limits<double>::quiet_NaN());
  rec.values = std::move(values);
  return rec;
}

template <class Source>
LocalCurves completeCurves(const double* x, const double* y, int32_t n,
                           int32_t nLabels, const std::vector<double>& breaks,
                           const std::vector<double>& radii,
                           const std::vector<double>& labelRate,
                           const double* areaFactor, CurveTransform transform,
                           bool includeSelf, const Source& source,
                           double* values, double missing) {
  return curves::scanWith(x, y, n, nLabels, breaks, includeSelf, source, [&](int32_t nBins) {
    return curves::completeWriter(n, nLabels, nBins, radii, labelRate, areaFactor,
                          transform, values, missing);
  });
}

}  // namespace

size_t localCurveEntries(int32_t n, int32_t nLabels, int32_t nBins) {
  if (n < 0 || nLabels < 0) tooLarge();
  if (n == 0 || nBins <= 0) return 0;
  const uint64_t maxEntries = (uint64_t(1) << 59) - 1;
  const uint64_t pointLabels = uint64_t(n) * uint64_t(nLabels);
  if (pointLabels > maxEntries / uint64_t(nBins)) tooLarge();
  return pointLabels * uint64_t(nBins);
}

LocalCurves localCurves(const double* x, const double* y, const int32_t* labels,
                        int32_t n, int32_t nLabels,
                        const std::vector<double>& breaks,
                        const std::vector<double>& radii,
                        const double* pointWeight,
                        const std::vector<double>& labelRate,
                        const double* areaFactor, bool sqrtDifference,
                        bool includeSelf) {
  return recordCurves(x, y, n, nLabels, breaks, radii, labelRate, areaFactor,
                      sqrtDifference, includeSelf, OneLabel{labels, pointWeight});
}

LocalCurves localCurvesWeighted(const double* x, const double* y,
                                const int32_t* memberStart,
                                const int32_t* memberLabel,
                                const double* memberWeight, int32_t n,
                                int32_t nLabels,
                                const std::vector<double>& breaks,
                                const std::vector<double>& radii,
                                const double* pointWeight,
                                const std::vector<double>& labelRate,
                                const double* areaFactor, bool sqrtDifference,
                                bool includeSelf) {
  return recordCurves(
      x, y, n, nLabels, breaks, radii, labelRate, areaFactor, sqrtDifference,
      includeSelf,
      Memberships{memberStart, memberLabel, memberWeight, pointWeight});
}

LocalCurves localCurvesInto(const double* x, const double* y,
                            const int32_t* labels, int32_t n, int32_t nLabels,
                            const std::vector<double>& breaks,
                            const std::vector<double>& radii,
                            const double* pointWeight,
                            const std::vector<double>& labelRate,
                            const double* areaFactor, bool sqrtDifference,
                            bool includeSelf, double* values, double missing) {
  return usedOnlyCurves(x, y, n, nLabels, breaks, radii, labelRate, areaFactor,
                        sqrtDifference, includeSelf,
                        OneLabel{labels, pointWeight}, values, missing);
}

LocalCurves localCurvesWeightedInto(
    const double* x, const double* y, const int32_t* memberStart,
    const int32_t* memberLabel, const double* memberWeight, int32_t n,
    int32_t nLabels, const std::vector<double>& breaks,
    const std::vector<double>& radii, const double* pointWeight,
    const std::vector<double>& labelRate, const double* areaFactor,
    bool sqrtDifference, bool includeSelf, double* values, double missing) {
  return usedOnlyCurves(
      x, y, n, nLabels, breaks, radii, labelRate, areaFactor, sqrtDifference,
      includeSelf,
      Memberships{memberStart, memberLabel, memberWeight, pointWeight}, values,
      missing);
}

LocalCurves localCurvesComplete(const double* x, const double* y,
                                const int32_t* labels, int32_t n,
                                int32_t nLabels,
                                const std::vector<double>& breaks,
                                const std::vector<double>& radii,
                                const double* pointWeight,
                                const std::vector<double>& labelRate,
                                const double* areaFactor,
                                CurveTransform transform, bool includeSelf,
                                double* values, double missing) {
  return completeCurves(x, y, n, nLabels, breaks, radii, labelRate, areaFactor,
                        transform, includeSelf, OneLabel{labels, pointWeight},
                        values, missing);
}

LocalCurves localCurvesWeightedComplete(
    const double* x, const double* y, const int32_t* memberStart,
    const int32_t* memberLabel, const double* memberWeight, int32_t n,
    int32_t nLabels, const std::vector<double>& breaks,
    const std::vector<double>& radii, const double* pointWeight,
    const std::vector<double>& labelRate, const double* areaFactor,
    CurveTransform transform, bool includeSelf, double* values,
    double missing) {
  return completeCurves(
      x, y, n, nLabels, breaks, radii, labelRate, areaFactor, transform,
      includeSelf,
      Memberships{memberStart, memberLabel, memberWeight, pointWeight}, values,
      missing);
}

}  // namespace tarnweave
