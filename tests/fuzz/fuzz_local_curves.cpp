// Local curves, one label and weighted memberships. Every input checks the
// record's shape, that one membership of weight 1 per point gives the
// one-label record bit for bit, and that some labels as columns (the points
// of the others no one's neighbours) give the full record's columns and
// flags bit for bit. Under unit settings on the quarter grid the
// observed values are exact, so they are compared with a count over all pairs.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "fuzz_input.h"
#include "tarnweave.h"

using tarnweave::LocalCurves;

namespace {

// pi times this rounds to exactly 1: radius 1 and factor 1 expect 1.
const double kUnitRate = 1 / 3.141592653589793;

// Entries without a value are NaN, and NaN never equals itself under ==, so two NaNs have to be
// matched explicitly; their payloads are ignored.
bool same(double a, double b) { return a == b || (std::isnan(a) && std::isnan(b)); }

struct Case {
  int32_t n = 0, nLabels = 0;
  std::vector<double> x, y, pointWeight, breaks, radii, labelRate, areaFactor;
  std::vector<int32_t> label;                       // one label per point
  std::vector<int32_t> start{0}, memberLabel;       // memberships
  std::vector<double> memberWeight;
  bool sqrtDifference = false, includeSelf = false;
};

LocalCurves oneLabel(const Case& c) {
  return tarnweave::localCurves(c.x.data(), c.y.data(), c.label.data(), c.n,
                                c.nLabels, c.breaks, c.radii, c.pointWeight.data(),
                                c.labelRate, c.areaFactor.data(), c.sqrtDifference,
                                c.includeSelf);
}

// Takes the memberships as arguments so that one case can run with several sets. Point i owns
// entries start[i] up to but not including start[i + 1], so start needs n + 1 offsets.
LocalCurves weighted(const Case& c, const std::vector<int32_t>& start,
                     const std::vector<int32_t>& label,
                     const std::vector<double>& weight) {
  return tarnweave::localCurvesWeighted(
      c.x.data(), c.y.data(), start.data(), label.data(), weight.data(), c.n,
      c.nLabels, c.breaks, c.radii, c.pointWeight.data(), c.labelRate,
      c.areaFactor.data(), c.sqrtDifference, c.includeSelf);
}

void checkShape(const Case& c, const LocalCurves& r) {
  // Stays -1 when there are no breaks: the record must report that unclamped count, while its
  // binUsed is then empty. With no points values is empty too, yet binUsed keeps one flag per bin.
  const int32_t nBins = static_cast<int32_t>(c.breaks.size()) - 1;
  FUZZ_CHECK(r.nPoints == c.n && r.nLabels == c.nLabels && r.nBins == nBins);
  const bool skipped = c.n == 0 || nBins <= 0;
  FUZZ_CHECK(r.values.size() ==
             (skipped ? 0 : size_t(c.n) * c.nLabels * nBins));
  FUZZ_CHECK(r.pointUsed.size() == size_t(c.n));
  FUZZ_CHECK(r.binUsed.size() == size_t(nBins > 0 ? nBins : 0));
  FUZZ_CHECK(r.labelUsed.size() == size_t(c.nLabels));
}

void checkSame(const LocalCurves& a, const LocalCurves& b) {
  // Must come first: the loop below indexes both arrays by a's size, and a failed check traps
  // before it can read past the end of b.
  FUZZ_CHECK(a.values.size() == b.values.size());
  for (size_t e = 0; e < a.values.size(); ++e) FUZZ_CHECK(same(a.values[e], b.values[e]));
  FUZZ_CHECK(a.pointUsed == b.pointUsed && a.binUsed == b.binUsed &&
             a.labelUsed == b.labelUsed);
}

// Observed cumulative sums over all pairs, the way the curves define them:
// a pair falls in the first bin whose upper break its distance reaches.
void checkCounts(const Case& c, const std::vector<int32_t>& start,
                 const std::vector<int32_t>& label,
                 const std::vector<double>& weight, const LocalCurves& r) {
  const int32_t n = c.n, nL = c.nLabels;
  const int32_t nB = static_cast<int32_t>(c.breaks.size()) - 1;
  // Leaves before the allocations, because an empty breaks vector makes nB -1, which would turn
  // into a huge size.
  if (n == 0 || nB <= 0) return;
  std::vector<double> sum(size_t(n) * nL * nB, 0.0);
  std::vector<unsigned char> pointUsed(n, 0), binUsed(nB, 0), labelUsed(nL, 0);
  // Adds every membership of one point to the row of another. Flags are set whatever the weight,
  // since weights of 0 or of opposite sign can leave a sum of 0 in a used cell. A point without
  // memberships still marks the receiver and the bin, but no label.
  auto give = [&](int32_t to, int32_t from, int32_t bin) {
    for (int32_t e = start[from]; e < start[from + 1]; ++e) {
      sum[to + size_t(n) * (label[e] + size_t(nL) * bin)] +=
          weight[e] * c.pointWeight[from];
      labelUsed[label[e]] = 1;
    }
    pointUsed[to] = 1;
    binUsed[bin] = 1;
  };
  const double rmax = c.breaks[nB];
  for (int32_t i = 0; i < n; ++i)
    for (int32_t j = i + 1; j < n; ++j) {
      const double dx = c.x[j] - c.x[i], dy = c.y[j] - c.y[i];
      const double d2 = dx * dx + dy * dy;
      if (d2 > rmax * rmax) continue;
      const double dist = std::sqrt(d2);
      // The first break is no lower bound: anything up to breaks[1] lands in bin 0. With breaks
      // 0.5, 1, 1, 2, distance 1 goes to bin 0 and distance 1.5 to bin 2, so bin 1 stays unused.
      int32_t bin = 0;
      while (bin < nB && !(dist <= c.breaks[bin + 1])) ++bin;
      if (bin == nB) continue;
      give(i, j, bin);
      give(j, i, bin);
    }
  if (c.includeSelf)
    for (int32_t i = 0; i < n; ++i) give(i, i, 0);
  // Ascending order matters: bin m - 1 already holds its running total when it is added to bin m.
  for (int32_t m = 1; m < nB; ++m)
    for (size_t e = 0; e < size_t(n) * nL; ++e)
      sum[e + size_t(n) * nL * m] += sum[e + size_t(n) * nL * (m - 1)];
  FUZZ_CHECK(r.pointUsed == pointUsed && r.binUsed == binUsed &&
             r.labelUsed == labelUsed);
  for (int32_t l = 0; l < n; ++l)
    for (int32_t k = 0; k < nL; ++k)
      for (int32_t m = 0; m < nB; ++m) {
        const size_t e = l + size_t(n) * (k + size_t(nL) * m);
        // The three flags are independent. A bin with no pair of its own expects NaN even though
        // its running total may not be zero, while a used point, label and bin that never met
        // together expect a sum of 0, hence a value of -1.
        const bool used = pointUsed[l] && labelUsed[k] && binUsed[m];
        // Unit settings expect exactly 1 in each cell and the record holds observed minus
        // expected, so 1 is added back. Sums are small multiples of 1/16, which keeps this exact:
        // a sum of 2.5 is stored as 1.5.
        FUZZ_CHECK(used ? r.values[e] + 1 == sum[e] : std::isnan(r.values[e]));
      }
}

// The record with the labels of keep as columns (in label order) from the
// same inputs, against the full record's columns and flags. start empty:
// one label per point.
void checkColumns(const Case& c, const std::vector<unsigned char>& keep,
                  const std::vector<int32_t>& start,
                  const std::vector<int32_t>& label,
                  const std::vector<double>& weight, const LocalCurves& full) {
  std::vector<int32_t> column(c.nLabels, -1), labelOf;
  for (int32_t k = 0; k < c.nLabels; ++k)
    if (keep[k]) {
      column[k] = static_cast<int32_t>(labelOf.size());
      labelOf.push_back(k);
    }
  const int32_t nColumns = static_cast<int32_t>(labelOf.size());
  tarnweave::LocalCurveRequest r;
  r.x = c.x.data();
  r.y = c.y.data();
  r.n = c.n;
  r.nLabels = nColumns;
  if (start.empty()) {
    r.labels = label.data();
  } else {
    r.memberStart = start.data();
    r.memberLabel = label.data();
    r.memberWeight = weight.data();
  }
  r.pointWeight = c.pointWeight.data();
  r.breaks = c.breaks;
  r.radii = c.radii;
  for (int32_t k : labelOf) r.labelRate.push_back(c.labelRate[k]);
  r.areaFactor = c.areaFactor.data();
  r.transform = c.sqrtDifference ? tarnweave::CurveTransform::SqrtDifference
                                 : tarnweave::CurveTransform::Standardised;
  r.includeSelf = c.includeSelf;
  r.labelColumn = column.data();
  r.nLabelCodes = c.nLabels;
  const int32_t nBins = static_cast<int32_t>(c.breaks.size()) - 1;
  std::vector<double> values(tarnweave::localCurveEntries(c.n, nColumns, nBins));
  r.values = values.data();
  r.missing = std::nan("");
  const LocalCurves some = tarnweave::runLocalCurves(r);
  FUZZ_CHECK(some.pointUsed == full.pointUsed && some.binUsed == full.binUsed);
  const size_t n = size_t(c.n);
  for (int32_t col = 0; col < nColumns; ++col) {
    FUZZ_CHECK(some.labelUsed[col] == full.labelUsed[labelOf[col]]);
    for (int32_t m = 0; m < nBins; ++m)
      for (size_t i = 0; i < n; ++i) {
        const double a = values[i + n * (col + size_t(nColumns) * m)];
        const double b = full.values[i + n * (labelOf[col] + size_t(c.nLabels) * m)];
        FUZZ_CHECK(std::memcmp(&a, &b, sizeof a) == 0 || (std::isnan(a) && std::isnan(b)));
      }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzInput in{data, size};
  const uint8_t mode = in.u8();
  // Unit settings make the values exact counts; raw mode feeds any bits the
  // kernels' preconditions allow.
  const bool raw = mode & 1;
  Case c;
  c.sqrtDifference = raw && (mode & 2);
  c.includeSelf = mode & 4;
  c.n = in.below(49);
  c.nLabels = 1 + in.below(4);
  c.x.resize(c.n);
  c.y.resize(c.n);
  c.label.resize(c.n);
  c.pointWeight.resize(c.n);
  for (int32_t i = 0; i < c.n; ++i) {
    c.x[i] = raw ? in.raw() : in.grid();
    c.y[i] = raw ? in.raw() : in.grid();
    c.label[i] = in.below(c.nLabels);
    c.pointWeight[i] = raw ? in.raw() : in.grid();
  }
  // Finite coordinates with a finite range, as the fronts ensure.
  for (const auto* v : {&c.x, &c.y}) {
    if (v->empty()) continue;
    double lo = (*v)[0], hi = (*v)[0];
    for (double a : *v) {
      if (!std::isfinite(a)) return 0;
      lo = a < lo ? a : lo;
      hi = a > hi ? a : hi;
    }
    if (!std::isfinite(hi - lo)) return 0;
  }
  c.breaks.resize(in.below(7));
  double b = 0;
  for (double& v : c.breaks) {
    b += 0.25 * in.below(33);  // non-decreasing, equal breaks included
    v = raw ? in.raw() : b;
  }
  if (!c.breaks.empty() && !std::isfinite(c.breaks.back())) c.breaks.back() = b;
  const int32_t nBins = std::max<int32_t>(static_cast<int32_t>(c.breaks.size()) - 1, 0);
  for (int32_t m = 0; m < nBins; ++m) c.radii.push_back(raw ? in.raw() : 1.0);
  for (int32_t k = 0; k < c.nLabels; ++k)
    c.labelRate.push_back(raw ? in.raw() : kUnitRate);
  c.areaFactor.resize(size_t(c.n) * nBins, 1.0);
  if (raw)
    for (double& f : c.areaFactor) f = in.raw();

  const LocalCurves one = oneLabel(c);
  checkShape(c, one);
  std::vector<int32_t> unitStart(c.n + 1);
  for (int32_t i = 0; i <= c.n; ++i) unitStart[i] = i;
  const std::vector<double> unitWeight(c.n, 1.0);
  const LocalCurves unit = weighted(c, unitStart, c.label, unitWeight);
  checkSame(unit, one);
  if (!raw) checkCounts(c, unitStart, c.label, unitWeight, one);

  // Any memberships: none, several, repeated labels.
  std::vector<int32_t> start{0}, label;
  std::vector<double> weight;
  for (int32_t i = 0; i < c.n; ++i) {
    for (int32_t e = in.below(4); e > 0; --e) {
      label.push_back(in.below(c.nLabels));
      weight.push_back(raw ? in.raw() : in.grid());
    }
    start.push_back(static_cast<int32_t>(label.size()));
  }
  const LocalCurves many = weighted(c, start, label, weight);
  checkShape(c, many);
  if (!raw) checkCounts(c, start, label, weight, many);

  std::vector<unsigned char> keep(c.nLabels);
  for (unsigned char& k : keep) k = in.below(2);
  checkColumns(c, keep, {}, c.label, {}, one);
  checkColumns(c, keep, start, label, weight, many);
  return 0;
}
