// Local neighbourhood curves: a uniform grid over the points, a scan of
// nearby pairs, extended-precision sums per point, label and bin, and curve
// values from their cumulative totals.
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
// The grid fixes which pairs count and in which order; when its cells are
// wider than rmax, a finer index only finds the candidates faster.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <utility>
#include <vector>

#include "local_curves.h"

namespace tarnweave {
namespace {

constexpr double kPi = 3.141592653589793;

// Hints only: results never depend on them. Candidates are fetched into the
// outer caches: fetched into the first level they would be evicted by the
// points in between before their turn comes.
inline void prefetch(const void* at) {
#if defined(__GNUC__)
  __builtin_prefetch(at, 0, 1);
#else
  (void)at;
#endif
}

// The lines of elements [from, to) of an array.
template <class T>
void prefetchRange(const T* base, int32_t from, int32_t to) {
  const char* at = reinterpret_cast<const char*>(base + from);
  const char* end = reinterpret_cast<const char*>(base + to);
  for (; at < end; at += 64) prefetch(at);
}

inline void prefetchForWrite(const void* at) {
#if defined(__GNUC__)
  __builtin_prefetch(at, 1, 3);
#else
  (void)at;
#endif
}

[[noreturn]] void tooLarge() {
  throw std::length_error("cannot create std::vector larger than max_size()");
}

// The sums of the point being built, nLabels x nBins entries, label-major so
// that one label's bins are adjacent for the cumulative totals.
struct Sums {
  int32_t nLabels;
  int32_t nBins;
  std::vector<long double> sum;
  std::vector<unsigned char> touched;
  unsigned char* labelUsed;

  // A label outside the table adds nothing rather than write past it.
  void add(int32_t label, int32_t bin, double w) {
    if (static_cast<uint32_t>(label) >= static_cast<uint32_t>(nLabels)) return;
    const size_t e = static_cast<size_t>(label) * nBins + bin;
    sum[e] += static_cast<long double>(w);
    touched[e] = 1;
    labelUsed[label] = 1;
  }
};

// What a neighbour adds, with its coordinates, stored by position in the
// point order so that the candidates of adjacent cells sit together in
// memory. Called with the point's own position and bin 0 it is the self term.
struct OneLabel {
  const int32_t* labels;
  const double* pointWeight;
};

struct OneLabelByPosition {
  struct Item {
    double x;
    double y;
    double weight;
    int32_t label;
  };
  std::vector<Item> item;
  void operator()(Sums& sums, int32_t q, int32_t bin) const {
    sums.add(item[q].label, bin, item[q].weight);
  }
};

OneLabelByPosition byPosition(const OneLabel& src, const double* x,
                              const double* y,
                              const std::vector<int32_t>& order) {
  OneLabelByPosition out;
  out.item.resize(order.size());
  for (size_t q = 0; q < order.size(); ++q) {
    const int32_t i = order[q];
    out.item[q] = {x[i], y[i], src.pointWeight[i], src.labels[i]};
  }
  return out;
}

struct Memberships {
  const int32_t* start;
  const int32_t* label;
  const double* weight;
  const double* pointWeight;
};

struct MembershipsByPosition {
  struct Item {
    double x;
    double y;
    int32_t first;  // memberships first .. last - 1 of share
    int32_t last;
  };
  struct Share {
    double weight;  // memberWeight x pointWeight, the product a pair forms
    int32_t label;
  };
  std::vector<Item> item;
  std::vector<Share> share;
  void operator()(Sums& sums, int32_t q, int32_t bin) const {
    for (int32_t e = item[q].first; e < item[q].last; ++e)
      sums.add(share[e].label, bin, share[e].weight);
  }
};

MembershipsByPosition byPosition(const Memberships& src, const double* x,
                                 const double* y,
                                 const std::vector<int32_t>& order) {
  MembershipsByPosition out;
  out.item.resize(order.size());
  // Offsets are 32-bit like memberStart, so the copy fits them too.
  int32_t count = 0;
  for (size_t q = 0; q < order.size(); ++q) {
    const int32_t i = order[q];
    const int32_t own = std::max(src.start[i + 1] - src.start[i], 0);
    out.item[q] = {x[i], y[i], count, count + own};
    count += own;
  }
  out.share.resize(count);
  for (size_t q = 0; q < order.size(); ++q) {
    const int32_t i = order[q];
    int32_t to = out.item[q].first;
    for (int32_t e = src.start[i]; e < src.start[i + 1]; ++e, ++to)
      out.share[to] = {src.weight[e] * src.pointWeight[i], src.label[e]};
  }
  return out;
}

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
  static double squaredLimit(double b) {
    const double inf = std::numeric_limits<double>::infinity();
    if (b == inf) return inf;
    if (!(b >= 0)) return -inf;
    double x = std::min(b * b, std::numeric_limits<double>::max());
    while (x > 0 && std::sqrt(x) > b) x = std::nextafter(x, 0.0);
    while (std::sqrt(std::nextafter(x, inf)) <= b) x = std::nextafter(x, inf);
    return x;
  }

  BinFinder(const std::vector<double>& breaks, int32_t bins, double rmax2)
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

struct Grid {
  double xmin;
  double ymin;
  double span;      // the larger side of the bounding box
  double cellSize;
  int32_t reach;
  int32_t gxMax;
  int32_t gyMax;
  int32_t nx;
  std::vector<int32_t> cell;       // cell of each point
  std::vector<int32_t> cellStart;  // nx * ny + 1 entries
  std::vector<int32_t> order;      // point indices grouped by cell
};

Grid buildGrid(const double* x, const double* y, int32_t n, double rmax) {
  Grid g;
  double xmin = x[0], xmax = x[0], ymin = y[0], ymax = y[0];
  for (int32_t i = 1; i < n; ++i) {
    if (x[i] < xmin) xmin = x[i];
    if (x[i] > xmax) xmax = x[i];
    if (y[i] < ymin) ymin = y[i];
    if (y[i] > ymax) ymax = y[i];
  }
  const double xSpan = xmax - xmin;
  const double ySpan = ymax - ymin;
  const double span = ySpan > xSpan ? ySpan : xSpan;
  // At least half of rmax keeps the reach at 1 or 2 cells; at least span / 2048
  // keeps the grid within 2049 x 2049 cells.
  double cellSize = rmax * 0.5;
  const double spanCell = span * 0.00048828125;
  if (spanCell > cellSize) cellSize = spanCell;
  if (cellSize < 1e-12) cellSize = 1e-12;
  g.xmin = xmin;
  g.ymin = ymin;
  g.span = span;
  g.cellSize = cellSize;
  const double reachCells = std::ceil(rmax / cellSize);
  g.reach = reachCells > 0 ? static_cast<int32_t>(reachCells) : 1;
  g.gxMax = static_cast<int32_t>(xSpan / cellSize);
  g.gyMax = static_cast<int32_t>(ySpan / cellSize);
  g.nx = g.gxMax + 1;
  const size_t nCells = static_cast<size_t>(g.nx) * (g.gyMax + 1);

  g.cell.resize(n);
  for (int32_t i = 0; i < n; ++i) {
    int32_t gx = static_cast<int32_t>((x[i] - xmin) / cellSize);
    if (gx > g.gxMax) gx = g.gxMax;
    int32_t gy = static_cast<int32_t>((y[i] - ymin) / cellSize);
    if (gy > g.gyMax) gy = g.gyMax;
    g.cell[i] = gy * g.nx + gx;
  }
  g.cellStart.assign(nCells + 1, 0);
  for (int32_t i = 0; i < n; ++i) ++g.cellStart[g.cell[i] + 1];
  for (size_t c = 1; c <= nCells; ++c) g.cellStart[c] += g.cellStart[c - 1];
  std::vector<int32_t> cursor(g.cellStart.begin(), g.cellStart.end() - 1);
  g.order.resize(n);
  for (int32_t i = 0; i < n; ++i) g.order[cursor[g.cell[i]]++] = i;
  return g;
}

// Candidates for grids whose cells are wider than rmax. One far point makes
// span / 2048 the cell size, and the cells of a cluster then hold thousands
// of points each: scanning whole cells turns quadratic. The occupied cells of
// a finer grid, of side h just above rmax, give each point the few points
// that can lie within rmax; the grid above still decides which pairs count
// and in which order they are added.
//
// With h >= |rmax| (1 + 2^-16) and h >= 1e-150, a pair whose computed d2 is
// at most rmax^2 differs by at most max(|rmax|, 1e-150) (1 + 2^-52) in each
// coordinate (below 1e-150 a square may underflow). With h >= span * 2^-31
// the fine coordinates stay below 2^31 and are off by less than 2^-21 of a
// cell. Such a pair is therefore at most one fine cell apart either way.
struct FineIndex {
  struct Member {
    int32_t pos;  // position in the point order
    int32_t gx;   // cell of the point in the grid that fixes the order
    int32_t gy;
  };
  // By fine cell in (row, column) order, then position: the point index and
  // the order of each member. What the members add is copied in the same
  // order, so that a point's neighbours sit together in memory.
  std::vector<int32_t> order;
  std::vector<Member> member;
  std::vector<int32_t> cellOf; // fine cell of each point, by index
  // Per fine cell, the rows below, at and above it as [from, to) ranges of
  // member: three adjacent cells of a row are adjacent in the key order.
  std::vector<int32_t> rows;
};

// Whether the grid's cells are wide enough for the fine index to pay.
bool needsFineIndex(const Grid& g, double rmax) {
  return g.cellSize > std::fabs(rmax);
}

FineIndex buildFineIndex(const Grid& g, const double* x, const double* y,
                         double rmax) {
  const int32_t n = static_cast<int32_t>(g.order.size());
  double h = std::fabs(rmax) * (1 + 0x1p-16);
  if (h < 1e-150) h = 1e-150;
  // At most 2^30 cells a side keeps row * 2^32 + column within int64.
  if (h < g.span * 0x1p-30) h = g.span * 0x1p-30;
  const int64_t rowStep = int64_t(1) << 32;
  // (key, position): sorting gives cells in key order, each by position.
  std::vector<std::pair<int64_t, int32_t>> keyed(n);
  for (int32_t q = 0; q < n; ++q) {
    const int32_t i = g.order[q];
    const int64_t fx = static_cast<int64_t>((x[i] - g.xmin) / h);
    const int64_t fy = static_cast<int64_t>((y[i] - g.ymin) / h);
    keyed[q] = {fy * rowStep + fx, q};
  }
  std::sort(keyed.begin(), keyed.end());

  FineIndex fi;
  fi.order.resize(n);
  fi.member.resize(n);
  fi.cellOf.resize(n);
  std::vector<int64_t> cellKey;
  std::vector<int32_t> cellFirst;
  for (int32_t j = 0; j < n; ++j) {
    if (j == 0 || keyed[j].first != keyed[j - 1].first) {
      cellKey.push_back(keyed[j].first);
      cellFirst.push_back(j);
    }
    const int32_t q = keyed[j].second;
    const int32_t c = g.cell[g.order[q]];
    const int32_t i = g.order[q];
    fi.order[j] = i;
    fi.member[j] = {q, c % g.nx, c / g.nx};
    fi.cellOf[i] = static_cast<int32_t>(cellKey.size()) - 1;
  }
  const size_t nCells = cellKey.size();
  cellFirst.push_back(n);
  fi.rows.resize(6 * nCells);
  // Keys of the cells from column - 1 to column + 1 in row + d lie in
  // [key + d * rowStep - 1, key + d * rowStep + 1] (columns stay below 2^32 -
  // 1, so column - 1 of column 0 matches nothing in the row before), and
  // these bounds grow with the key: one sweep per row offset.
  for (int d = -1; d <= 1; ++d) {
    size_t a = 0, b = 0;
    for (size_t c = 0; c < nCells; ++c) {
      const int64_t lo = cellKey[c] + d * rowStep - 1;
      const int64_t hi = lo + 2;
      while (a < nCells && cellKey[a] < lo) ++a;
      if (b < a) b = a;
      while (b < nCells && cellKey[b] <= hi) ++b;
      fi.rows[6 * c + 2 * (d + 1)] = cellFirst[a];
      fi.rows[6 * c + 2 * (d + 1) + 1] = cellFirst[b];
    }
  }
  return fi;
}

// A neighbour found for the point being built: its position in the point
// order and where its contribution is stored.
struct Near {
  int32_t pos;
  int32_t at;
  double d2;
};

// Positions come from up to nine fine cells, each in order; a point has a
// few dozen neighbours, where insertion beats a general sort.
void sortByPosition(Near* first, Near* last) {
  if (last - first > 48) {
    std::sort(first, last,
              [](const Near& a, const Near& b) { return a.pos < b.pos; });
    return;
  }
  for (Near* it = first + 1; it < last; ++it) {
    const Near v = *it;
    Near* to = it;
    while (to > first && (to - 1)->pos > v.pos) {
      *to = *(to - 1);
      --to;
    }
    *to = v;
  }
}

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
                        const double* areaFactor, bool sqrtDifference) {
  CurveParams cp{n, nLabels, nBins, areaFactor, labelRate.data(),
                 sqrtDifference, {}, {}, {}};
  cp.discArea.resize(nBins);
  for (int32_t m = 0; m < nBins; ++m) {
    double area = radii[m] * radii[m];
    area = area * kPi;
    cp.discArea[m] = area;
  }
  const size_t entries = static_cast<size_t>(nLabels) * nBins;
  cp.plainExpected.resize(entries);
  cp.plainRoot.resize(entries);
  for (int32_t k = 0; k < nLabels; ++k)
    for (int32_t m = 0; m < nBins; ++m) {
      // Times a factor of exactly 1 the disc area is unchanged.
      const double expected = cp.discArea[m] * labelRate[k];
      cp.plainExpected[static_cast<size_t>(k) * nBins + m] = expected;
      cp.plainRoot[static_cast<size_t>(k) * nBins + m] = std::sqrt(expected);
    }
  return cp;
}

double curveValue(double observed, double rootObserved, double expected,
                  double rootExpected, bool sqrtDifference) {
  if (sqrtDifference) return rootObserved - rootExpected;
  return (observed - expected) / rootExpected;
}

// The caller's stand-in for NaN (R's NA) replaces every NaN written.
inline double orMissing(double v, double missing) { return v == v ? v : missing; }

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

// Curve values of point i from its complete sums, for every label and bin;
// labels and bins that turn out unused are reset at the end. Computing an
// unused bin leaves the running total as skipping it would: its sums are all
// exactly zero.
//
// Untouched sums are +0, so between touched bins the observed value stays
// put and the factor is 1. The touched bins are found first and computed in
// order; every bin then takes the plain value at the observed value reached
// so far, and the touched bins get theirs. This keeps the mix of touched and
// untouched bins out of the branches.
void writeCurves(const CurveParams& cp, const Sums& sums, int32_t i,
                 CurveScratch& w, double* values, double missing) {
  const size_t n = static_cast<size_t>(cp.n);
  const size_t binStride = n * cp.nLabels;
  const int32_t nBins = cp.nBins;
  w.observedAfter[0] = 0.0;
  w.rootAfter[0] = 0.0;
  for (int32_t k = 0; k < cp.nLabels; ++k) {
    const size_t row = static_cast<size_t>(k) * nBins;
    const unsigned char* touched = sums.touched.data() + row;
    int32_t nHit = 0;
    for (int32_t m = 0; m < nBins; ++m) {
      w.hit[nHit] = m;
      nHit += touched[m];
    }
    const double rate = cp.labelRate[k];
    long double total = 0.0L;
    for (int32_t t = 0; t < nHit; ++t) {
      const int32_t m = w.hit[t];
      const double s = static_cast<double>(sums.sum[row + m]);
      total = total + static_cast<long double>(s);
      const double observed = static_cast<double>(total);
      const double rootObserved = std::sqrt(observed);
      const double f = cp.areaFactor[i + n * m];
      double expected = cp.discArea[m] * f;
      expected = expected * rate;
      // A factor of exactly 1 gives the plain expected value, whose root is
      // known (the factor of points far from the window's edges).
      const double rootExpected =
          f == 1.0 ? cp.plainRoot[row + m] : std::sqrt(expected);
      w.observedAfter[t + 1] = observed;
      w.rootAfter[t + 1] = rootObserved;
      w.hitValue[t] = curveValue(observed, rootObserved, expected, rootExpected,
                                 cp.sqrtDifference);
    }
    double* out = values + i + n * k;
    const double* plainExpected = cp.plainExpected.data() + row;
    const double* plainRoot = cp.plainRoot.data() + row;
    int32_t seen = 0;
    for (int32_t m = 0; m < nBins; ++m) {
      seen += touched[m];
      out[binStride * m] = orMissing(
          curveValue(w.observedAfter[seen], w.rootAfter[seen], plainExpected[m],
                     plainRoot[m], cp.sqrtDifference),
          missing);
    }
    for (int32_t t = 0; t < nHit; ++t)
      out[binStride * w.hit[t]] = orMissing(w.hitValue[t], missing);
  }
}

// Values of the record: a factor only where a sum was touched, and missing
// for points, labels and bins that nothing reached.
struct UsedOnlyWriter {
  CurveParams cp;
  CurveScratch scratch;
  double* values;
  double missing;

  const double* factor() const { return cp.areaFactor; }

  void point(int32_t i, const Sums& sums, bool used) {
    if (used) {
      writeCurves(cp, sums, i, scratch, values, missing);
      return;
    }
    const size_t n = static_cast<size_t>(cp.n);
    for (size_t e = 0; e < size_t(cp.nLabels) * cp.nBins; ++e)
      values[i + n * e] = missing;
  }

  void finish(const LocalCurves& rec) {
    const size_t n = static_cast<size_t>(cp.n);
    for (int32_t m = 0; m < cp.nBins; ++m) {
      double* bin = values + n * cp.nLabels * m;
      if (!rec.binUsed[m]) {
        std::fill_n(bin, n * cp.nLabels, missing);
        continue;
      }
      for (int32_t k = 0; k < cp.nLabels; ++k)
        if (!rec.labelUsed[k]) std::fill_n(bin + n * k, n, missing);
    }
  }
};

// Square root of the last value asked for, kept while the bits repeat.
struct RootOfLast {
  uint64_t bits = 0;
  double root = 0.0;
  bool valid = false;
  double operator()(double v) {
    uint64_t b;
    std::memcpy(&b, &v, sizeof b);
    if (!valid || b != bits) {
      bits = b;
      root = std::sqrt(v);
      valid = true;
    }
    return root;
  }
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
  double* values;
  double missing;

  const double* factor() const { return areaFactor; }

  void point(int32_t i, const Sums& sums, bool) {
    const size_t nn = static_cast<size_t>(n);
    const size_t binStride = nn * nLabels;
    if (areaFactor)
      for (int32_t m = 0; m < nBins; ++m) f[m] = areaFactor[i + nn * m];
    double* obs = observed.data();
    int32_t* hit = this->hit.data();
    double* after = this->after.data();
    for (int32_t k = 0; k < nLabels; ++k) {
      const size_t row = static_cast<size_t>(k) * nBins;
      // Untouched sums are +0 and leave the running total as it is, so only
      // the touched bins are added (found first, without branches).
      const unsigned char* touched = sums.touched.data() + row;
      int32_t nHit = 0;
      for (int32_t m = 0; m < nBins; ++m) {
        hit[nHit] = m;
        nHit += touched[m];
      }
      long double total = 0.0L;
      after[0] = 0.0;
      for (int32_t t = 0; t < nHit; ++t) {
        const double s = static_cast<double>(sums.sum[row + hit[t]]);
        total = total + static_cast<long double>(s);
        after[t + 1] = static_cast<double>(total);
      }
      int32_t seen = 0;
      for (int32_t m = 0; m < nBins; ++m) {
        seen += touched[m];
        obs[m] = after[seen];
      }
      double* out = values + i + nn * k;
      const double rate = labelRate[k];
      const double* root = plainRoot.data() + static_cast<size_t>(k) * nBins;
      // Observed values repeat between the bins that pairs reach: reuse the
      // root of a value seen just before (same bits, same root).
      RootOfLast rootOf;
      switch (transform) {
        case CurveTransform::Count:
          for (int32_t m = 0; m < nBins; ++m)
            out[binStride * m] = orMissing(obs[m], missing);
          break;
        case CurveTransform::SqrtDifference:
          for (int32_t m = 0; m < nBins; ++m) {
            double expected = discArea[m] * f[m];
            expected = expected * rate;
            const double rootExpected = f[m] == 1.0 ? root[m] : std::sqrt(expected);
            out[binStride * m] = orMissing(rootOf(obs[m]) - rootExpected, missing);
          }
          break;
        case CurveTransform::Standardised:
          for (int32_t m = 0; m < nBins; ++m) {
            double expected = discArea[m] * f[m];
            expected = expected * rate;
            const double rootExpected = f[m] == 1.0 ? root[m] : std::sqrt(expected);
            out[binStride * m] =
                orMissing((obs[m] - expected) / rootExpected, missing);
          }
          break;
        case CurveTransform::LMinusR:
          for (int32_t m = 0; m < nBins; ++m) {
            const double scale = piRate[k] * f[m];
            out[binStride * m] =
                orMissing(std::sqrt(obs[m] / scale) - radii[m], missing);
          }
          break;
      }
    }
  }

  void finish(const LocalCurves&) {}
};

CompleteWriter completeWriter(int32_t n, int32_t nLabels, int32_t nBins,
                              const std::vector<double>& radii,
                              const std::vector<double>& labelRate,
                              const double* areaFactor,
                              CurveTransform transform, double* values,
                              double missing) {
  CompleteWriter w{n,  nLabels, nBins, areaFactor, radii.data(), labelRate.data(),
                   transform, {}, {}, {}, {}, {}, {}, {}, values, missing};
  w.discArea.resize(nBins);
  for (int32_t m = 0; m < nBins; ++m) {
    double area = radii[m] * radii[m];
    area = area * kPi;
    w.discArea[m] = area;
  }
  w.plainRoot.resize(static_cast<size_t>(nLabels) * nBins);
  for (int32_t k = 0; k < nLabels; ++k)
    for (int32_t m = 0; m < nBins; ++m)
      // Times a factor of exactly 1 the disc area is unchanged.
      w.plainRoot[static_cast<size_t>(k) * nBins + m] =
          std::sqrt(w.discArea[m] * labelRate[k]);
  w.piRate.resize(nLabels);
  for (int32_t k = 0; k < nLabels; ++k) w.piRate[k] = kPi * labelRate[k];
  w.f.assign(nBins, 1.0);
  w.observed.resize(nBins);
  w.hit.resize(nBins);
  w.after.resize(nBins + 1);
  return w;
}

// The pairs of point i (at position p, in cell gx, gy of the grid), added to
// its sums in increasing position; returns whether anything reached them.
// Row by row, positions [from, to) hold the candidates of the adjacent cells.
// Taken in this order they come by increasing position, which is the order in
// which the scan reaches the pairs of point i: first those it examines at an
// earlier point, then i's own half-neighbourhood, whose cells it visits by
// increasing cell number.
template <class Contribute>
bool addFromCells(const Grid& g, const Contribute& contribute,
                  const BinFinder& binOf, double rmax2, int32_t p, int32_t gx,
                  int32_t gy, std::vector<Near>& near, Sums& sums,
                  unsigned char* binUsed) {
  const auto* item = contribute.item.data();
  const int32_t reach = g.reach;
  const int32_t* cellStart = g.cellStart.data();
  const int32_t firstCol = std::max(gx - reach, 0);
  const int32_t lastCol = std::min(gx + reach, g.gxMax);
  const double xi = item[p].x;
  const double yi = item[p].y;
  const int32_t nBins = binOf.nBins;
  bool used = false;
  for (int32_t gy2 = std::max(gy - reach, 0);
       gy2 <= std::min(gy + reach, g.gyMax); ++gy2) {
    const int32_t from = cellStart[gy2 * g.nx + firstCol];
    const int32_t to = cellStart[gy2 * g.nx + lastCol + 1];
    if (to - from > static_cast<int32_t>(near.size())) near.resize(to - from);
    Near* out = near.data();
    int32_t count = 0;
    for (int32_t q = from; q < to; ++q) {
      // The scan subtracts the earlier point's coordinates; the reverse
      // difference is its exact negative, so d2 is the same.
      const double dx = item[q].x - xi;
      const double dy = item[q].y - yi;
      const double d2 = dx * dx + dy * dy;
      out[count] = {q, q, d2};
      // A pair exactly rmax apart counts; a point is not its own neighbour.
      count += (d2 <= rmax2) & (q != p);
    }
    for (int32_t e = 0; e < count; ++e) {
      const int32_t k = binOf(out[e].d2);
      if (k == nBins) continue;
      contribute(sums, out[e].pos, k);
      binUsed[k] = 1;
      used = true;
    }
  }
  return used;
}

// The same pairs found through the fine index: candidates of the adjacent
// fine cells that the grid's cells would also have offered, sorted back into
// position order. local holds the contributions in the fine index's order.
template <class Contribute>
bool addFromFineIndex(const Grid& g, const FineIndex& fi,
                      const Contribute& local, const BinFinder& binOf,
                      double rmax2, double xi, double yi, int32_t i, int32_t p,
                      int32_t gx, int32_t gy, std::vector<Near>& near,
                      Sums& sums, unsigned char* binUsed) {
  const auto* item = local.item.data();
  const FineIndex::Member* member = fi.member.data();
  const int32_t* rows = fi.rows.data() + 6 * size_t(fi.cellOf[i]);
  const int32_t reach = g.reach;
  const size_t most = size_t(rows[1] - rows[0]) + (rows[3] - rows[2]) +
                      (rows[5] - rows[4]);
  if (most > near.size()) near.resize(most);
  Near* out = near.data();
  int32_t count = 0;
  for (int r = 0; r < 3; ++r)
    for (int32_t j = rows[2 * r]; j < rows[2 * r + 1]; ++j) {
      const FineIndex::Member& c = member[j];
      const double dx = item[j].x - xi;
      const double dy = item[j].y - yi;
      const double d2 = dx * dx + dy * dy;
      out[count] = {c.pos, j, d2};
      const bool inReach = std::abs(c.gx - gx) <= reach && std::abs(c.gy - gy) <= reach;
      count += (d2 <= rmax2) & (c.pos != p) & inReach;
    }
  sortByPosition(out, out + count);
  const int32_t nBins = binOf.nBins;
  bool used = false;
  for (int32_t e = 0; e < count; ++e) {
    const int32_t k = binOf(out[e].d2);
    if (k == nBins) continue;
    local(sums, out[e].at, k);
    binUsed[k] = 1;
    used = true;
  }
  return used;
}

// The scan shared by every entry: sums of each point in index order, handed
// to the writer once complete. rec holds the flags on return.
template <class Source, class Writer>
void scanCurves(const double* x, const double* y, int32_t n, int32_t nLabels,
                const std::vector<double>& breaks, bool includeSelf,
                const Source& source, Writer& writer, LocalCurves& rec) {
  const int32_t nBins = rec.nBins;
  const double rmax = breaks[nBins];
  const double rmax2 = rmax * rmax;
  const Grid g = buildGrid(x, y, n, rmax);
  const bool fine = needsFineIndex(g, rmax);
  const FineIndex fi = fine ? buildFineIndex(g, x, y, rmax) : FineIndex{};
  const auto contribute = byPosition(source, x, y, g.order);
  const auto local = fine ? byPosition(source, x, y, fi.order)
                          : decltype(contribute){};
  const auto* item = contribute.item.data();
  std::vector<int32_t> position(n);
  for (int32_t q = 0; q < n; ++q) position[g.order[q]] = q;

  Sums sums;
  sums.nLabels = nLabels;
  sums.nBins = nBins;
  sums.sum.assign(static_cast<size_t>(nLabels) * nBins, 0.0L);
  sums.touched.assign(sums.sum.size(), 0);
  sums.labelUsed = rec.labelUsed.data();

  const BinFinder binOf(breaks, nBins, rmax2);
  unsigned char* binUsed = rec.binUsed.data();
  const int32_t reach = g.reach;
  const int32_t* cellStart = g.cellStart.data();
  const double* areaFactor = writer.factor();
  double* const values = writer.values;
  const size_t entries = static_cast<size_t>(nLabels) * nBins;
  std::vector<Near> near;

  // Points are taken in index order but their neighbours sit wherever the
  // grid puts them: fetch what a point needs a little ahead, so that large
  // patterns do not wait on memory for each one. Two steps, so that no fetch
  // waits on another: first where its candidates are listed (cell offsets or
  // fine rows), then the candidates, the factors and the lines of the values.
  const int32_t ahead = 8;

  for (int32_t i = 0; i < n; ++i) {
    if (i + 2 * ahead < n) {
      const int32_t j = i + 2 * ahead;
      if (fine) {
        const int32_t* rows = fi.rows.data() + 6 * size_t(fi.cellOf[j]);
        prefetch(rows);
        prefetch(rows + 5);
      } else {
        const int32_t c = g.cell[j];
        const int32_t gx = c % g.nx;
        const int32_t gy = c / g.nx;
        const int32_t firstCol = std::max(gx - reach, 0);
        const int32_t lastCol = std::min(gx + reach, g.gxMax);
        for (int32_t gy2 = std::max(gy - reach, 0);
             gy2 <= std::min(gy + reach, g.gyMax); ++gy2) {
          prefetch(cellStart + gy2 * g.nx + firstCol);
          prefetch(cellStart + gy2 * g.nx + lastCol + 1);
        }
      }
    }
    if (i + ahead < n) {
      if (fine) {
        const int32_t* rows = fi.rows.data() + 6 * size_t(fi.cellOf[i + ahead]);
        for (int r = 0; r < 3; ++r) {
          prefetchRange(fi.member.data(), rows[2 * r], rows[2 * r + 1]);
          prefetchRange(local.item.data(), rows[2 * r], rows[2 * r + 1]);
        }
      } else {
        const int32_t c = g.cell[i + ahead];
        const int32_t gx = c % g.nx;
        const int32_t gy = c / g.nx;
        const int32_t firstCol = std::max(gx - reach, 0);
        const int32_t lastCol = std::min(gx + reach, g.gxMax);
        for (int32_t gy2 = std::max(gy - reach, 0);
             gy2 <= std::min(gy + reach, g.gyMax); ++gy2) {
          prefetchRange(item, cellStart[gy2 * g.nx + firstCol],
                        cellStart[gy2 * g.nx + lastCol + 1]);
        }
      }
      if (((i + ahead) & 7) == 0) {
        if (areaFactor)
          for (int32_t m = 0; m < nBins; ++m)
            prefetch(areaFactor + (i + ahead) + size_t(n) * m);
        for (size_t e = 0; e < entries; ++e)
          prefetchForWrite(values + (i + ahead) + size_t(n) * e);
      }
    }
    const int32_t p = position[i];
    const int32_t c = g.cell[i];
    const int32_t gx = c % g.nx;
    const int32_t gy = c / g.nx;
    bool used = fine ? addFromFineIndex(g, fi, local, binOf, rmax2, item[p].x,
                                        item[p].y, i, p, gx, gy, near, sums,
                                        binUsed)
                     : addFromCells(g, contribute, binOf, rmax2, p, gx, gy,
                                    near, sums, binUsed);
    if (includeSelf) {
      contribute(sums, p, 0);
      binUsed[0] = 1;
      used = true;
    }
    if (used) rec.pointUsed[i] = 1;
    writer.point(i, sums, used);
    if (!used) continue;
    std::fill(sums.sum.begin(), sums.sum.end(), 0.0L);
    std::fill(sums.touched.begin(), sums.touched.end(), 0);
  }
  writer.finish(rec);
}

// The record before any scan: dimensions and cleared flags.
LocalCurves emptyRecord(int32_t n, int32_t nLabels, int32_t nBins) {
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
                     MakeWriter makeWriter) {
  const int32_t nBins = static_cast<int32_t>(breaks.size()) - 1;
  localCurveEntries(n, nLabels, nBins);  // refuses what no table can index
  LocalCurves rec = emptyRecord(n, nLabels, nBins);
  if (n == 0 || nBins <= 0) return rec;
  auto w = makeWriter(nBins);
  scanCurves(x, y, n, nLabels, breaks, includeSelf, source, w, rec);
  return rec;
}

template <class Source>
LocalCurves usedOnlyCurves(const double* x, const double* y, int32_t n,
                           int32_t nLabels, const std::vector<double>& breaks,
                           const std::vector<double>& radii,
                           const std::vector<double>& labelRate,
                           const double* areaFactor, bool sqrtDifference,
                           bool includeSelf, const Source& source,
                           double* values, double missing) {
  return scanWith(x, y, n, nLabels, breaks, includeSelf, source, [&](int32_t nBins) {
    return UsedOnlyWriter{curveParams(n, nLabels, nBins, radii, labelRate,
                                      areaFactor, sqrtDifference),
                          CurveScratch(nBins), values, missing};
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
  return scanWith(x, y, n, nLabels, breaks, includeSelf, source, [&](int32_t nBins) {
    return completeWriter(n, nLabels, nBins, radii, labelRate, areaFactor,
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
