// Local curve kernels: plain C++, no R. They read caller-owned arrays and
// check nothing beyond what each comment says; the R fronts establish the
// preconditions.
#ifndef TARNWEAVE_LOCAL_CURVES_H
#define TARNWEAVE_LOCAL_CURVES_H

#include <cstddef>
#include <cstdint>
#include <vector>

namespace tarnweave {

// Result of both local curve kernels. values holds nPoints x nLabels x nBins
// curve values, element l + n * (k + nLabels * m) for point l, label k, bin m,
// NaN where nothing was computed (empty when the computation was skipped).
struct LocalCurves {
  int32_t nPoints;
  int32_t nBins;   // breaks.size() - 1, so -1 for empty breaks
  int32_t nLabels;
  std::vector<double> values;
  std::vector<unsigned char> pointUsed;  // n entries, 0/1
  std::vector<unsigned char> binUsed;    // max(nBins, 0) entries
  std::vector<unsigned char> labelUsed;  // nLabels entries
};

// Per-point, per-label, per-bin neighbourhood curves of a labelled pattern.
// Preconditions: x, y, labels, pointWeight hold n values; labels in
// 0 .. nLabels-1; coordinates and breaks.back() finite; radii holds at least
// nBins and labelRate at least nLabels values; areaFactor holds n x nBins
// values, column-major. breaks[0] is never read.
// Throws std::length_error for negative n or nLabels or an impossible table.
LocalCurves localCurves(const double* x, const double* y, const int32_t* labels,
                        int32_t n, int32_t nLabels,
                        const std::vector<double>& breaks,
                        const std::vector<double>& radii,
                        const double* pointWeight,
                        const std::vector<double>& labelRate,
                        const double* areaFactor, bool sqrtDifference,
                        bool includeSelf);

// The same curves for weighted label memberships: the memberships of point i
// are positions memberStart[i] .. memberStart[i+1]-1 of memberLabel and
// memberWeight. Preconditions as localCurves, plus: memberStart holds n + 1
// non-decreasing offsets within the membership arrays, memberLabel in
// 0 .. nLabels-1 at every position those offsets cover.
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
                                bool includeSelf);

// Number of curve values for n points, nLabels labels and nBins bins (0 when
// n is 0 or nBins below 1). Throws std::length_error, as the kernels above
// do, for negative n or nLabels or a table too large to index.
size_t localCurveEntries(int32_t n, int32_t nLabels, int32_t nBins);

// localCurves and localCurvesWeighted writing the values straight into
// values, which holds localCurveEntries(n, nLabels, breaks.size() - 1)
// entries in the same layout, with missing in place of every NaN. The
// returned record's values stay empty.
LocalCurves localCurvesInto(const double* x, const double* y,
                            const int32_t* labels, int32_t n, int32_t nLabels,
                            const std::vector<double>& breaks,
                            const std::vector<double>& radii,
                            const double* pointWeight,
                            const std::vector<double>& labelRate,
                            const double* areaFactor, bool sqrtDifference,
                            bool includeSelf, double* values, double missing);
LocalCurves localCurvesWeightedInto(
    const double* x, const double* y, const int32_t* memberStart,
    const int32_t* memberLabel, const double* memberWeight, int32_t n,
    int32_t nLabels, const std::vector<double>& breaks,
    const std::vector<double>& radii, const double* pointWeight,
    const std::vector<double>& labelRate, const double* areaFactor,
    bool sqrtDifference, bool includeSelf, double* values, double missing);

// Value of a complete curve entry from its observed cumulative weight o, for
// point l, label k, bin m, with f = areaFactor[l + n * m] (1 without a
// factor), r = radii[m], e = ((r * r) * pi) * f * labelRate[k] evaluated left
// to right, and pi = 3.141592653589793:
//   SqrtDifference  sqrt(o) - sqrt(e)
//   Standardised    (o - e) / sqrt(e)
//   LMinusR         sqrt(o / ((pi * labelRate[k]) * f)) - r
//   Count           o
enum class CurveTransform : int32_t { SqrtDifference, Standardised, LMinusR, Count };

// Complete curves: the same scan and sums as localCurves and
// localCurvesWeighted, but every point, label and bin gets its value,
// the factor applies to every entry and a point nothing reaches has observed
// 0 everywhere. areaFactor may be null (factor 1 everywhere). Values go
// straight into values as for localCurvesInto (missing for every NaN); the
// record's flags are those of the scan, its values stay empty.
LocalCurves localCurvesComplete(const double* x, const double* y,
                                const int32_t* labels, int32_t n,
                                int32_t nLabels,
                                const std::vector<double>& breaks,
                                const std::vector<double>& radii,
                                const double* pointWeight,
                                const std::vector<double>& labelRate,
                                const double* areaFactor,
                                CurveTransform transform, bool includeSelf,
                                double* values, double missing);
LocalCurves localCurvesWeightedComplete(
    const double* x, const double* y, const int32_t* memberStart,
    const int32_t* memberLabel, const double* memberWeight, int32_t n,
    int32_t nLabels, const std::vector<double>& breaks,
    const std::vector<double>& radii, const double* pointWeight,
    const std::vector<double>& labelRate, const double* areaFactor,
    CurveTransform transform, bool includeSelf, double* values,
    double missing);

}  // namespace tarnweave

#endif
