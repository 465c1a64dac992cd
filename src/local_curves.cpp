// Entries of the local curve kernels: the two records and the request that
// writes into the caller's buffer, each for one label or for memberships.
// The pair index, the sums and the writers live in local_curve_*.
#include <algorithm>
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

// Funnels the public entries into one LocalCurveRequest and one route through the kernels.
// runLocalCurves translates label codes if asked, rejects transforms the mode can't take and picks
// the label source; runFor then pairs that source with a writer and hands both to
// curves::scanWith. The two record entries differ only in that recordOf allocates the table they
// return, while a direct request writes into its caller's array. Requests borrow their coordinate,
// label and weight arrays, so these must outlive the run.
[[noreturn]] void tooLarge() {
  throw std::length_error("cannot create std::vector larger than max_size()");
}

// Source is curves::OneLabel or curves::Memberships. The two modes need separate scanWith calls
// because their lambdas return writers of different types.
template <class Source>
LocalCurves runFor(const LocalCurveRequest& r, const Source& source) {
  const curves::ValueTable table{r.values, r.valueRows, r.valueRow};
  if (r.mode == CurveMode::Complete)
    return curves::scanWith(
        r.x, r.y, r.n, r.nLabels, r.breaks, r.includeSelf, source, r.budget,
        [&](int32_t nBins) {
          return curves::completeWriter(r.n, r.nLabels, nBins, r.radii,
                                        r.labelRate, r.areaFactor, r.transform,
                                        table, r.missing);
        });
  return curves::scanWith(
      r.x, r.y, r.n, r.nLabels, r.breaks, r.includeSelf, source, r.budget,
      [&](int32_t nBins) {
        // The flag has two states, so LMinusR or Count would pass here as Standardised;
        // runLocalCurves must reject them first.
        return curves::usedOnlyWriter(
            r.n, r.nLabels, nBins, r.radii, r.labelRate, r.areaFactor,
            r.transform == CurveTransform::SqrtDifference, table, r.missing);
      });
}

// The record of localCurves and localCurvesWeighted: the request's values
// in a vector of their own, NaN where nothing was computed.
LocalCurves recordOf(LocalCurveRequest& r) {
  // Empty breaks give -1 bins, for which localCurveEntries returns 0 and the table stays empty.
  const int32_t nBins = static_cast<int32_t>(r.breaks.size()) - 1;
  std::vector<double> values(localCurveEntries(r.n, r.nLabels, nBins));
  r.values = values.data();
  r.missing = std::numeric_limits<double>::quiet_NaN();
  LocalCurves rec = runLocalCurves(r);
  // The move hands over the buffer the run has just filled, so no value is copied.
  rec.values = std::move(values);
  return rec;
}

// Sets what both record entries share and leaves labels and the membership arrays null for the
// caller to fill in. The mode stays at its default, UsedOnly, and no budget is set. breaks, radii
// and labelRate are copied; the arrays passed as pointers are borrowed.
LocalCurveRequest commonRequest(const double* x, const double* y, int32_t n,
                                int32_t nLabels,
                                const std::vector<double>& breaks,
                                const std::vector<double>& radii,
                                const double* pointWeight,
                                const std::vector<double>& labelRate,
                                const double* areaFactor, bool sqrtDifference,
                                bool includeSelf) {
  LocalCurveRequest r;
  r.x = x;
  r.y = y;
  r.n = n;
  r.nLabels = nLabels;
  r.pointWeight = pointWeight;
  r.breaks = breaks;
  r.radii = radii;
  r.labelRate = labelRate;
  r.areaFactor = areaFactor;
  r.transform = sqrtDifference ? CurveTransform::SqrtDifference
                               : CurveTransform::Standardised;
  r.includeSelf = includeSelf;
  return r;
}

}  // namespace

size_t localCurveEntries(int32_t n, int32_t nLabels, int32_t nBins) {
  // Tested before the zero cases, so a negative nLabels throws even when n is 0.
  if (n < 0 || nLabels < 0) tooLarge();
  if (n == 0 || nBins <= 0) return 0;
  const uint64_t maxEntries = (uint64_t(1) << 59) - 1;
  // Two non-negative int32_t factors stay below 2^62, so this product can't wrap.
  const uint64_t pointLabels = uint64_t(n) * uint64_t(nLabels);
  // Dividing the limit avoids a product that could wrap: with n and nLabels at 2^22 and nBins at
  // 2^20 it would be 2^64, which wraps to 0, whereas 2^44 > 2^39 - 1 throws.
  if (pointLabels > maxEntries / uint64_t(nBins)) tooLarge();
  return pointLabels * uint64_t(nBins);
}

LocalCurves runLocalCurves(const LocalCurveRequest& r) {
  if (r.labelColumn) {
    // Codes become columns once, here; a code of no column is -1, which the
    // sums skip as a label outside the table.
    LocalCurveRequest byColumn = r;
    // Cleared so that the nested call skips this branch; otherwise it would translate the columns
    // again as if they were codes.
    byColumn.labelColumn = nullptr;
    // memberStart is read only for positive n. Offsets {0, 2, 3} with n = 2 give 3 entries to
    // translate.
    const size_t count = r.labels ? size_t(std::max(r.n, 0))
                         : r.n > 0 ? size_t(r.memberStart[r.n]) : 0;
    const int32_t* codes = r.labels ? r.labels : r.memberLabel;
    std::vector<int32_t> column(count);
    // With labelColumn {1, -1, 0}, codes 2, 1, 0 become columns 0, -1, 1.
    for (size_t e = 0; e < count; ++e) column[e] = r.labelColumn[codes[e]];
    if (r.labels) byColumn.labels = column.data();
    else byColumn.memberLabel = column.data();
    // column must live until this call returns, since byColumn only points into it.
    return runLocalCurves(byColumn);
  }
  if (r.mode == CurveMode::UsedOnly &&
      r.transform != CurveTransform::SqrtDifference &&
      r.transform != CurveTransform::Standardised)
    throw std::invalid_argument(
        "used-only curves take the square-root or the standardised difference");
  // Non-null labels take precedence; membership arrays set beside them are ignored.
  if (r.labels) return runFor(r, curves::OneLabel{r.labels, r.pointWeight});
  return runFor(r, curves::Memberships{r.memberStart, r.memberLabel,
                                       r.memberWeight, r.pointWeight});
}

LocalCurves localCurves(const double* x, const double* y, const int32_t* labels,
                        int32_t n, int32_t nLabels,
                        const std::vector<double>& breaks,
                        const std::vector<double>& radii,
                        const double* pointWeight,
                        const std::vector<double>& labelRate,
                        const double* areaFactor, bool sqrtDifference,
                        bool includeSelf) {
  LocalCurveRequest r =
      commonRequest(x, y, n, nLabels, breaks, radii, pointWeight, labelRate,
                    areaFactor, sqrtDifference, includeSelf);
  r.labels = labels;
  return recordOf(r);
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
  LocalCurveRequest r =
      commonRequest(x, y, n, nLabels, breaks, radii, pointWeight, labelRate,
                    areaFactor, sqrtDifference, includeSelf);
  // labels stays null from commonRequest, which is what sends runLocalCurves to the memberships.
  r.memberStart = memberStart;
  r.memberLabel = memberLabel;
  r.memberWeight = memberWeight;
  return recordOf(r);
}

}  // namespace tarnweave
