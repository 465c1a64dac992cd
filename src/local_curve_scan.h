// The pair scan shared by every local curve entry. Internal to the local
// curve kernels: plain C++, no R.
//
// The scan order of the pairs fixes the order in which each sum receives its
// additions. A pair is examined while the scan is at its earlier point in the
// point order, so the sums of point i receive, in this order: the pairs whose
// earlier point precedes i (by increasing position), the pairs of i's own
// half-neighbourhood (in scan order, which is again increasing position),
// then the self term. Each point's sums are therefore built on their own, in
// exactly that order, from the pairs seen from its side. Taking the points in
// index order keeps the reads of the factor and the writes of the values
// sequential, and only one point's sums are live at a time.
//
// A point that adds to no sum (none of its labels has a column) is listed as
// nobody's candidate: each point's sums are built from the points that add,
// which keep their places relative to one another in the grid of all the
// points, so every sum receives the same additions in the same order. Such
// points are still centres, and the pairs among them still set the flags
// (a point took part, a bin was reached), which two small searches find.
#ifndef TARNWEAVE_LOCAL_CURVE_SCAN_H
#define TARNWEAVE_LOCAL_CURVE_SCAN_H

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <vector>

#include "local_curve_index.h"
#include "local_curve_sums.h"
#include "local_curves.h"
#include "work_budget.h"

namespace tarnweave {
namespace curves {

// The listed points of an index with their coordinates, for searches that
// only need to find pairs.
struct PointsOnly {
  PairIndex index;
  std::vector<Coordinates> byCell;
  std::vector<Coordinates> byFine;
};

inline PointsOnly pointsOnly(const double* x, const double* y, int32_t n,
                             const std::vector<double>& breaks,
                             WorkBudget* budget, PointSet set,
                             double limit2 = std::numeric_limits<double>::infinity()) {
  PointsOnly p{buildPairIndex(x, y, n, breaks, budget, set, limit2), {}, {}};
  p.byCell = coordinatesOf(x, y, p.index.grid.order);
  if (p.index.fine) p.byFine = coordinatesOf(x, y, p.index.fineIndex.order);
  return p;
}

// The bins that only pairs of two points outside set reach, in binUsed: no
// sum holds those pairs, but they set the flag. Only distances up to the
// farthest edge of a bin not yet reached can reach one, which usually makes
// the search short.
inline void binsAmongOthers(const double* x, const double* y, int32_t n,
                            const std::vector<double>& breaks,
                            const BinFinder& binOf, PointSet others,
                            unsigned char* binUsed, WorkBudget* budget) {
  int32_t missing = 0;
  double limit2 = -std::numeric_limits<double>::infinity();
  for (int32_t m = 0; m < binOf.nBins; ++m)
    if (!binUsed[m]) {
      ++missing;
      limit2 = std::max(limit2, binOf.limit[m]);
    }
  if (missing == 0 || !(limit2 >= 0)) return;
  const PointsOnly close = pointsOnly(x, y, n, breaks, budget, others, limit2);
  std::vector<Neighbour> near;
  for (int32_t i = 0; i < n && missing > 0; ++i) {
    if (!others.has(i)) continue;
    const int64_t examined = forEachNeighbourOf(
        close.index, close.byCell.data(), close.byFine.data(), i, x[i], y[i],
        near, [&](int32_t, int32_t, int32_t k) {
          missing -= !binUsed[k];
          binUsed[k] = 1;
        });
    if (budget) budget->spend(static_cast<uint64_t>(examined));
  }
}

// Sums of each point in index order, handed to the writer once complete.
// rec holds the flags on return. budget (may be null) is spent per point:
// candidates examined, additions to its sums and values written.
template <class Source, class Writer>
void scanCurves(const double* x, const double* y, int32_t n, int32_t nLabels,
                const std::vector<double>& breaks, bool includeSelf,
                const Source& source, WorkBudget* budget, Writer& writer,
                LocalCurves& rec) {
  const int32_t nBins = rec.nBins;
  const std::vector<unsigned char> adds = pointsThatAdd(source, n, nLabels);
  const bool someAdd = !adds.empty();  // else every point adds
  const PointSet adding = someAdd ? PointSet{adds.data(), 1} : PointSet{};
  const PointSet others{adds.data(), 0};
  const PairIndex pi = buildPairIndex(x, y, n, breaks, budget, adding);
  std::optional<PointsOnly> rest;
  if (someAdd) rest = pointsOnly(x, y, n, breaks, budget, others);
  const auto contribute = byPosition(source, x, y, pi.grid.order);
  const auto local = pi.fine ? byPosition(source, x, y, pi.fineIndex.order)
                             : decltype(contribute){};
  const auto* item = contribute.item.data();
  const auto& found = pi.fine ? local : contribute;  // what at indexes

  Sums sums;
  sums.nLabels = nLabels;
  sums.nBins = nBins;
  sums.sum.assign(static_cast<size_t>(nLabels) * nBins, 0.0L);
  sums.touched.assign(sums.sum.size(), 0);
  sums.labelUsed = rec.labelUsed.data();

  unsigned char* binUsed = rec.binUsed.data();
  const double* areaFactor = writer.factor();
  const size_t entries = static_cast<size_t>(nLabels) * nBins;
  std::vector<Neighbour> near;
  int64_t kept = 0;   // neighbours kept for the point
  int64_t added = 0;  // additions to its sums
  auto keep = [&](int32_t, int32_t at, int32_t k) {
    found(sums, at, k);
    binUsed[k] = 1;
    ++kept;
    added += found.additions(at);
  };

  // Points are taken in index order but their neighbours sit wherever the
  // grid puts them: fetch what a point needs a little ahead, so that large
  // patterns do not wait on memory for each one. Two steps, so that no fetch
  // waits on another: first where its candidates are listed (cell offsets or
  // fine rows), then the candidates and the factors.
  const int32_t ahead = 8;

  for (int32_t i = 0; i < n; ++i) {
    if (i + 2 * ahead < n) prefetchListing(pi, i + 2 * ahead);
    if (i + ahead < n) {
      prefetchCandidates(pi, item, local.item.data(), i + ahead);
      if (((i + ahead) & 7) == 0 && areaFactor)
        for (int32_t m = 0; m < nBins; ++m)
          prefetch(areaFactor + (i + ahead) + size_t(n) * m);
    }
    kept = 0;
    added = 0;
    int64_t examined = forEachNeighbourOf(pi, item, local.item.data(), i, x[i],
                                          y[i], near, keep);
    bool used = kept > 0;
    if (!used && someAdd && !includeSelf)
      used = anyNeighbour(rest->index, rest->byCell.data(), rest->byFine.data(),
                          i, x[i], y[i], examined);
    if (includeSelf) {
      if (pi.position[i] >= 0) contribute(sums, pi.position[i], 0);
      binUsed[0] = 1;
      used = true;
    }
    if (used) rec.pointUsed[i] = 1;
    writer.point(i, sums, used);
    if (budget) budget->spend(static_cast<uint64_t>(examined + added) + entries);
    if (!used) continue;
    std::fill(sums.sum.begin(), sums.sum.end(), 0.0L);
    std::fill(sums.touched.begin(), sums.touched.end(), 0);
  }
  if (someAdd)
    binsAmongOthers(x, y, n, breaks, pi.binOf, others, rec.binUsed.data(), budget);
  writer.finish(rec);
}

// The record before any scan: dimensions and cleared flags.
inline LocalCurves emptyRecord(int32_t n, int32_t nLabels, int32_t nBins) {
  LocalCurves rec;
  rec.nPoints = n;
  rec.nBins = nBins;
  rec.nLabels = nLabels;
  rec.pointUsed.assign(n, 0);
  rec.binUsed.assign(std::max(nBins, 0), 0);
  rec.labelUsed.assign(nLabels, 0);
  return rec;
}

// The record and the scan every entry shares; makeWriter(nBins) builds the
// writer of the values once the call is known to have any.
template <class Source, class MakeWriter>
LocalCurves scanWith(const double* x, const double* y, int32_t n,
                     int32_t nLabels, const std::vector<double>& breaks,
                     bool includeSelf, const Source& source,
                     WorkBudget* budget, MakeWriter makeWriter) {
  const int32_t nBins = static_cast<int32_t>(breaks.size()) - 1;
  localCurveEntries(n, nLabels, nBins);  // refuses what no table can index
  LocalCurves rec = emptyRecord(n, nLabels, nBins);
  if (n == 0 || nBins <= 0) return rec;
  auto w = makeWriter(nBins);
  scanCurves(x, y, n, nLabels, breaks, includeSelf, source, budget, w, rec);
  return rec;
}

}  // namespace curves
}  // namespace tarnweave

#endif
