// Local curve kernels: plain C++, no R. They read caller-owned arrays and
// check nothing beyond what each comment says; the R fronts establish the
// preconditions.
#ifndef TARNWEAVE_LOCAL_CURVES_H
#define TARNWEAVE_LOCAL_CURVES_H

#include <cstddef>
#include <cstdint>
#include <vector>

#include "work_budget.h"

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

// Value of a complete curve entry from its observed cumulative weight o, for
// point l, label k, bin m, with f = areaFactor[l + n * m] (1 without a
// factor), r = radii[m], e = ((r * r) * pi) * f * labelRate[k] evaluated left
// to right, and pi = 3.141592653589793:
//   SqrtDifference  sqrt(o) - sqrt(e)
//   Standardised    (o - e) / sqrt(e)
//   LMinusR         sqrt(o / ((pi * labelRate[k]) * f)) - r
//   Count           o
enum class CurveTransform : int32_t { SqrtDifference, Standardised, LMinusR, Count };

// How a request computes its values:
//   UsedOnly  the values of localCurves: only points, labels and bins that a
//             pair (or a self term) reached get one, and the factor applies
//             only where a sum was touched; transform SqrtDifference or
//             Standardised.
//   Complete  every point, label and bin gets its value, the factor applies
//             to every entry and a point nothing reaches has observed 0
//             everywhere; any transform.
enum class CurveMode : int32_t { UsedOnly, Complete };

// One computation of local curves: the same grid, pair scan and sums as
// localCurves (one label per point) or localCurvesWeighted (memberships),
// with the values written straight into a caller-owned array.
struct LocalCurveRequest {
  const double* x = nullptr;  // n coordinates each
  const double* y = nullptr;
  int32_t n = 0;
  int32_t nLabels = 0;
  // One label per point (labels, n values), or, when labels is null,
  // memberships as for localCurvesWeighted.
  const int32_t* labels = nullptr;
  const int32_t* memberStart = nullptr;
  const int32_t* memberLabel = nullptr;
  const double* memberWeight = nullptr;
  const double* pointWeight = nullptr;  // n values
  std::vector<double> breaks;
  std::vector<double> radii;
  std::vector<double> labelRate;
  const double* areaFactor = nullptr;  // n x nBins, column-major; null: 1
  CurveMode mode = CurveMode::UsedOnly;
  CurveTransform transform = CurveTransform::SqrtDifference;
  bool includeSelf = false;
  // Null, or the column of each label code: labels (or memberLabel) then lie
  // in 0 .. nLabelCodes - 1, the table has nLabels columns and labelRate
  // holds their rates, and a code whose column is -1 counts in no sum, so
  // that its points are centres only: no point examines them as neighbours
  // (beyond what the flags need). The columns kept hold the values of the
  // full table's labels bit for bit, and the flags are the full table's:
  // the grid and the order of the additions stay those of every point.
  const int32_t* labelColumn = nullptr;
  int32_t nLabelCodes = 0;
  // localCurveEntries(n, nLabels, breaks.size() - 1) entries in the layout of
  // LocalCurves::values; missing is written in place of every NaN.
  double* values = nullptr;
  double missing = 0.0;
  // Or the rows of a larger table: entry e of point i goes to
  // values[row + valueRows * e], row = valueRow[i] (i when valueRow is null),
  // so that the points of one image land straight in a cohort's table.
  // valueRows 0 stands for n. Rows must be distinct and below valueRows; the
  // table holds valueRows x nLabels x nBins values.
  size_t valueRows = 0;
  const int32_t* valueRow = nullptr;
  // Spent as the work goes: one unit per candidate pair examined, per
  // addition to a sum and per value written, n a pass over the points while
  // the index is built and n log2 n a sort (1 to 20 ns a unit). Null: none.
  WorkBudget* budget = nullptr;
};

// Runs a request. Preconditions as localCurves or localCurvesWeighted. The
// record's flags are those of the scan; its values stay empty. Throws
// std::length_error as localCurves does, and std::invalid_argument for a
// UsedOnly request with transform LMinusR or Count.
LocalCurves runLocalCurves(const LocalCurveRequest& request);

}  // namespace tarnweave

#endif
