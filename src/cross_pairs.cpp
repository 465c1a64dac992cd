#include "cross_pairs.h"
#include "local_curve_bins.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

namespace tarnweave {
namespace {

// An occupied cell: its row and column, and where its points begin in the
// point order.
struct Cell {
  int64_t cy;
  int64_t cx;
  int32_t start;
};

// The points grouped by cell, cells in (row, column) order and within a
// cell by index; the last cell is a sentinel starting at n.
struct CellOrder {
  std::vector<int32_t> order;
  std::vector<Cell> cells;
};

bool before(const Cell& c, int64_t cy, int64_t cx) {
  return c.cy < cy || (c.cy == cy && c.cx < cx);
}

// Cells a little wider than rmax, so that two points within rmax lie in the
// same or adjacent cells whatever the rounding of their cell coordinates,
// and never narrower than span / 2^40, which keeps that rounding far below
// a cell. Only occupied cells are kept: one far point leaves the others in
// cells of rmax, not in a few huge ones.
CellOrder cellOrder(const double* x, const double* y, int32_t n, double rmax,
                    WorkBudget* budget) {
  const auto [xlo, xhi] = std::minmax_element(x, x + n);
  const auto [ylo, yhi] = std::minmax_element(y, y + n);
  const double xmin = *xlo, ymin = *ylo;
  const double span = std::max(*xhi - xmin, *yhi - ymin);
  double size = std::max(rmax * (1 + 1.0 / 256), span * 0x1p-40);
  if (!(size > 0)) size = 1;  // every point on one spot
  std::vector<int64_t> cx(n), cy(n);
  for (int32_t i = 0; i < n; ++i) {
    cx[i] = static_cast<int64_t>((x[i] - xmin) / size);
    cy[i] = static_cast<int64_t>((y[i] - ymin) / size);
  }
  const int64_t nx = static_cast<int64_t>((*xhi - xmin) / size) + 1;
  const int64_t ny = static_cast<int64_t>((*yhi - ymin) / size) + 1;
  CellOrder g;
  g.order.resize(n);
  if (static_cast<double>(nx) * static_cast<double>(ny) <= 2.0 * n + 1024) {
    // Few enough cells for a counting sort over all of them.
    std::vector<int32_t> start(nx * ny + 1, 0);
    for (int32_t i = 0; i < n; ++i) ++start[cy[i] * nx + cx[i] + 1];
    for (size_t c = 1; c < start.size(); ++c) start[c] += start[c - 1];
    std::vector<int32_t> cursor(start.begin(), start.end() - 1);
    for (int32_t i = 0; i < n; ++i) g.order[cursor[cy[i] * nx + cx[i]]++] = i;
  } else {
    for (int32_t i = 0; i < n; ++i) g.order[i] = i;
    std::sort(g.order.begin(), g.order.end(), [&](int32_t a, int32_t b) {
      if (cy[a] != cy[b]) return cy[a] < cy[b];
      if (cx[a] != cx[b]) return cx[a] < cx[b];
      return a < b;
    });
  }
  if (budget) budget->spend(uint64_t(n) * (1 + std::ilogb(double(n) + 1)));
  for (int32_t p = 0; p < n; ++p) {
    const int32_t i = g.order[p];
    if (p == 0 || cy[i] != g.cells.back().cy || cx[i] != g.cells.back().cx)
      g.cells.push_back({cy[i], cx[i], p});
  }
  g.cells.push_back({std::numeric_limits<int64_t>::max(), 0, n});
  return g;
}

// The bin of a pair from its squared distance, by the local curves' rule
// (the smallest m with sqrt(d2) <= breaks[m + 1], nBins when none).
using BinOf = curves::BinFinder;

// What the points bring, by position in the point order: coordinates, and
// their entries in compressed rows (start[p] = p with one entry per point).
struct Placed {
  std::vector<double> x, y;
  std::vector<int32_t> start, label, reach;
  std::vector<double> centre, neighbour;
};

Placed place(const CrossPairInput& in, const std::vector<int32_t>& order) {
  const int32_t n = static_cast<int32_t>(order.size());
  const int32_t* memberStart = in.memberStart;
  const size_t entries = memberStart ? size_t(memberStart[in.n]) : size_t(n);
  Placed p;
  p.x.resize(n);
  p.y.resize(n);
  if (in.reach) p.reach.resize(n);
  p.start.resize(n + 1);
  p.label.resize(entries);
  p.centre.resize(entries);
  p.neighbour.resize(entries);
  int32_t at = 0;
  for (int32_t q = 0; q < n; ++q) {
    const int32_t i = order[q];
    p.x[q] = in.x[i];
    p.y[q] = in.y[i];
    if (in.reach) p.reach[q] = in.reach[i];
    p.start[q] = at;
    const int32_t from = memberStart ? memberStart[i] : i;
    const int32_t to = memberStart ? memberStart[i + 1] : i + 1;
    for (int32_t e = from; e < to; ++e, ++at) {
      p.label[at] = in.memberLabel[e];
      p.centre[at] = in.centreWeight[e];
      p.neighbour[at] = in.neighbourWeight[e];
    }
  }
  p.start[n] = at;
  return p;
}

// The candidates of a centre p within rmax and their bins (nBins: none).
struct Near {
  std::vector<int32_t> point;
  std::vector<double> d2;
  std::vector<int32_t> bin;
  int32_t count = 0;
};

// Candidates from positions [from, to) around a centre at (xp, yp),
// gathered without a branch on each.
inline void gatherFrom(double xp, double yp, const double* px, const double* py,
                       int32_t from, int32_t to, double rmax2, Near& near) {
  const size_t most = size_t(near.count) + (to - from);
  if (most > near.point.size()) {
    near.point.resize(most);
    near.d2.resize(most);
    near.bin.resize(most);
  }
  int32_t* point = near.point.data();
  double* d2s = near.d2.data();
  int32_t m = near.count;
  for (int32_t q = from; q < to; ++q) {
    const double dx = px[q] - xp;
    const double dy = py[q] - yp;
    const double d2 = dx * dx + dy * dy;
    point[m] = q;
    d2s[m] = d2;
    m += d2 <= rmax2;  // a pair exactly rmax apart counts
  }
  near.count = m;
}

// The same around point p of the positions themselves.
inline void gather(const double* px, const double* py, int32_t p, int32_t from,
                   int32_t to, double rmax2, Near& near) {
  gatherFrom(px[p], py[p], px, py, from, to, rmax2, near);
}

inline void findBins(const BinOf& binOf, Near& near) {
  const double* d2 = near.d2.data();
  int32_t* bin = near.bin.data();
  for (int32_t e = 0; e < near.count; ++e) bin[e] = binOf(d2[e]);
}

// Every unordered pair of points within rmax, once: count(p, near) with the
// points q after p in the point order that lie within rmax of p, and their
// bins. Cells pair with themselves, the next cell of their row and the
// three adjacent cells of the next row.
template <class Count>
void scanPairs(const CellOrder& g, const Placed& pl, double rmax2,
               const BinOf& binOf, WorkBudget* budget, Count&& count) {
  const std::vector<Cell>& cells = g.cells;
  const size_t nCells = cells.size() - 1;
  const double* px = pl.x.data();
  const double* py = pl.y.data();
  Near near;
  size_t below = 0;  // the first cell not before (cy + 1, cx - 1)
  for (size_t k = 0; k < nCells; ++k) {
    const Cell& c = cells[k];
    const bool right = cells[k + 1].cy == c.cy && cells[k + 1].cx == c.cx + 1;
    const int32_t rowEnd = cells[k + 1 + (right ? 1 : 0)].start;
    while (below < nCells && before(cells[below], c.cy + 1, c.cx - 1)) ++below;
    size_t above = below;
    while (above < nCells && cells[above].cy == c.cy + 1 && cells[above].cx <= c.cx + 1)
      ++above;
    const int32_t nextFrom = cells[below].start, nextTo = cells[above].start;
    for (int32_t p = c.start; p < cells[k + 1].start; ++p) {
      near.count = 0;
      gather(px, py, p, p + 1, rowEnd, rmax2, near);
      gather(px, py, p, nextFrom, nextTo, rmax2, near);
      findBins(binOf, near);
      count(p, near);
      if (budget) budget->spend(uint64_t(rowEnd - p) + (nextTo - nextFrom));
    }
  }
}

// Partial sums in double, moved into the long double sums after at most
// every (the larger of kFlushEvery and the table's size) additions: a
// double addition costs far less than one in memory of the x87 format, and
// a sum of 4096 terms keeps its rounding within 4096 * 2^-53 (5e-13) of the
// sum of their magnitudes. A larger table spreads its additions over more
// entries; a move costs one pass over the table.
constexpr uint64_t kFlushEvery = 4096;

struct Sums {
  std::vector<long double> table;  // what has been moved
  std::vector<double> partial;
  uint64_t added = 0;  // additions into partial since the last move
  uint64_t every = kFlushEvery;

  void flush() {
    for (size_t e = 0; e < partial.size(); ++e) {
      table[e] += partial[e];
      partial[e] = 0;
    }
    added = 0;
  }
};

// The pairs of centre p with one entry per point. Contributions are added
// at their bin; with reach, a centre's are taken off again at the first bin
// it no longer reaches, so the running sums over the bins hold only the
// centres that reach each bin.
template <bool Border>
void addOneEntry(const Placed& pl, size_t L, int32_t nBins, int32_t p,
                 const Near& near, Sums& sums) {
  const size_t LL = L * L;
  double* T = sums.partial.data();
  const int32_t* label = pl.label.data();
  const double* centre = pl.centre.data();
  const double* neighbour = pl.neighbour.data();
  const int32_t* reach = pl.reach.data();
  const size_t ap = label[p];
  const double cp = centre[p], np = neighbour[p];
  const int32_t rp = Border ? reach[p] : nBins;
  const int32_t* point = near.point.data();
  const int32_t* bin = near.bin.data();
  // Up to four additions a pair, moved often enough that the partial sums
  // never take more than sums.every.
  constexpr int32_t kChunk = kFlushEvery / 8;
  for (int32_t e = 0; e < near.count; ++e) {
    if (e % kChunk == 0) {
      const uint64_t next = 4 * uint64_t(std::min(kChunk, near.count - e));
      if (sums.added + next > sums.every) sums.flush();
    }
    sums.added += 4;
    const int32_t q = point[e];
    const int32_t k = bin[e];
    if (k >= nBins) continue;
    const size_t aq = label[q];
    if (!Border || k < rp) {
      const double v = cp * neighbour[q];
      T[ap + L * aq + LL * k] += v;
      if (Border) T[ap + L * aq + LL * rp] -= v;
    }
    if (!Border || k < reach[q]) {
      const double v = centre[q] * np;
      T[aq + L * ap + LL * k] += v;
      if (Border) T[aq + L * ap + LL * reach[q]] -= v;
    }
  }
}

// The same with entries in compressed rows: every product of an entry of
// the centre and one of the neighbour.
template <bool Border>
uint64_t addEntries(const Placed& pl, size_t L, int32_t nBins, int32_t p,
                    const Near& near, Sums& sums) {
  const size_t LL = L * L;
  const int32_t* start = pl.start.data();
  const int32_t* label = pl.label.data();
  const double* centre = pl.centre.data();
  const double* neighbour = pl.neighbour.data();
  const int32_t* reach = pl.reach.data();
  uint64_t products = 0;
  auto add = [&](int32_t i, int32_t j, int32_t k) {
    const int32_t ri = Border ? reach[i] : nBins;
    if (k >= ri) return;
    double* T = sums.partial.data();
    for (int32_t e = start[i]; e < start[i + 1]; ++e)
      for (int32_t f = start[j]; f < start[j + 1]; ++f) {
        const double v = centre[e] * neighbour[f];
        const size_t at = label[e] + L * label[f];
        T[at + LL * k] += v;
        if (Border) T[at + LL * ri] -= v;
      }
    const uint64_t made = uint64_t(start[i + 1] - start[i]) * (start[j + 1] - start[j]);
    products += made;
    // Entries of one point carry distinct labels, so a slot takes at most
    // two additions from one product of rows.
    sums.added += 2;
    if (sums.added + 2 > sums.every) sums.flush();
  };
  for (int32_t e = 0; e < near.count; ++e) {
    if (near.bin[e] >= nBins) continue;
    add(p, near.point[e], near.bin[e]);
    add(near.point[e], p, near.bin[e]);
  }
  return products;
}

template <bool OneEntry, bool Border>
void addPairs(const CellOrder& g, const Placed& pl, int32_t nLabels,
              const BinOf& binOf, double rmax2, WorkBudget* budget, Sums& sums) {
  const size_t L = static_cast<size_t>(nLabels);
  const int32_t nBins = binOf.nBins;
  scanPairs(g, pl, rmax2, binOf, budget, [&](int32_t p, const Near& near) {
    if (OneEntry) {
      addOneEntry<Border>(pl, L, nBins, p, near, sums);
    } else {
      const uint64_t products = addEntries<Border>(pl, L, nBins, p, near, sums);
      if (budget) budget->spend(products);
    }
  });
  sums.flush();
}

// The points of one label on a grid of rows and columns of side `side`
// (cells in row-major order, points by index within a cell), for queries of
// any radius up to rmax from any position: a row's cells between two
// columns hold consecutive positions.
struct LabelGrid {
  double xmin = 0, ymin = 0, side = 1, perSide = 1;
  int64_t nx = 1, ny = 1;
  bool dense = false;
  std::vector<int32_t> cellStart;  // dense: nx * ny + 1 offsets
  std::vector<Cell> cells;         // sparse: the occupied cells, a sentinel last
  Placed placed;

  // The cells of query bounds, by a product rather than the points' own
  // division: the two differ by far less than the queries' padding.
  int64_t columnOf(double v) const { return clampedCell((v - xmin) * perSide, nx); }
  int64_t rowOf(double v) const { return clampedCell((v - ymin) * perSide, ny); }

  // Positions [from, to) of row `row` between columns c0 and c1.
  void rowRange(int64_t row, int64_t c0, int64_t c1, int32_t& from,
                int32_t& to) const {
    if (dense) {
      from = cellStart[row * nx + c0];
      to = cellStart[row * nx + c1 + 1];
      return;
    }
    from = cells[firstNotBefore(row, c0)].start;
    to = cells[firstNotBefore(row, c1 + 1)].start;
  }

  // Sparse: the first occupied cell not before (cy, cx); the sentinel's
  // index when there is none.
  size_t firstNotBefore(int64_t cy, int64_t cx) const {
    return std::lower_bound(cells.begin(), cells.end() - 1, Cell{cy, cx, 0},
                            [](const Cell& c, const Cell& key) {
                              return before(c, key.cy, key.cx);
                            }) - cells.begin();
  }

  // The cell of a scaled coordinate u, kept on the grid: monotone in u, and
  // the points' own cells for u >= 0 (truncation).
  static int64_t clampedCell(double u, int64_t n) {
    if (!(u > 0)) return 0;
    if (u >= double(n - 1)) return n - 1;
    return static_cast<int64_t>(u);
  }
};

// Rows of a quarter of rmax: a query of radius rmax looks at about 1.3
// times its disc's area, against 2.9 times for the 3 x 3 cells of rmax. At
// least span / 2^40, as for the cells of the pair scan.
LabelGrid labelGrid(const CrossPairInput& in, const std::vector<int32_t>& members,
                    double rmax, WorkBudget* budget) {
  const int32_t n = static_cast<int32_t>(members.size());
  LabelGrid g;
  double xmax = in.x[members[0]], ymax = in.y[members[0]];
  g.xmin = xmax;
  g.ymin = ymax;
  for (int32_t i : members) {
    g.xmin = std::min(g.xmin, in.x[i]);
    g.ymin = std::min(g.ymin, in.y[i]);
    xmax = std::max(xmax, in.x[i]);
    ymax = std::max(ymax, in.y[i]);
  }
  const double span = std::max(xmax - g.xmin, ymax - g.ymin);
  g.side = std::max(rmax / 4, span * 0x1p-40);
  if (!(g.side > 0)) g.side = 1;  // every point on one spot
  g.perSide = 1 / g.side;
  g.nx = static_cast<int64_t>((xmax - g.xmin) / g.side) + 1;
  g.ny = static_cast<int64_t>((ymax - g.ymin) / g.side) + 1;
  // Rows and columns apart: with a far point, rows times columns may pass
  // 2^63, and only a small grid takes a single index.
  std::vector<int64_t> cy(n), cx(n);
  for (int32_t q = 0; q < n; ++q) {
    const int32_t i = members[q];
    cy[q] = static_cast<int64_t>((in.y[i] - g.ymin) / g.side);
    cx[q] = static_cast<int64_t>((in.x[i] - g.xmin) / g.side);
  }
  std::vector<int32_t> order(n);
  g.dense = static_cast<double>(g.nx) * static_cast<double>(g.ny) <= 2.0 * n + 1024;
  if (g.dense) {
    // A counting sort over every cell; members are by index, so each cell's
    // points stay in index order.
    g.cellStart.assign(g.nx * g.ny + 1, 0);
    for (int32_t q = 0; q < n; ++q) ++g.cellStart[cy[q] * g.nx + cx[q] + 1];
    for (size_t c = 1; c < g.cellStart.size(); ++c) g.cellStart[c] += g.cellStart[c - 1];
    std::vector<int32_t> cursor(g.cellStart.begin(), g.cellStart.end() - 1);
    for (int32_t q = 0; q < n; ++q) order[cursor[cy[q] * g.nx + cx[q]]++] = members[q];
  } else {
    std::vector<int32_t> by(n);
    for (int32_t q = 0; q < n; ++q) by[q] = q;
    std::sort(by.begin(), by.end(), [&](int32_t a, int32_t b) {
      if (cy[a] != cy[b]) return cy[a] < cy[b];
      if (cx[a] != cx[b]) return cx[a] < cx[b];
      return a < b;
    });
    for (int32_t p = 0; p < n; ++p) {
      const int32_t q = by[p];
      order[p] = members[q];
      if (p == 0 || cy[q] != g.cells.back().cy || cx[q] != g.cells.back().cx)
        g.cells.push_back({cy[q], cx[q], p});
    }
    g.cells.push_back({std::numeric_limits<int64_t>::max(), 0, n});
    if (budget) budget->spend(uint64_t(n) * (1 + std::ilogb(double(n) + 1)));
  }
  g.placed = place(in, order);
  return g;
}

// Calls visit(from, to) with the ranges of positions of grid g, one a row,
// that hold every point within r of (xp, yp): each row's columns span the
// disc's chord over that row, widened by `pad`, which exceeds the rounding
// of every coordinate step here, so no point within r is missed. Returns
// the positions and rows looked at.
template <class Visit>
inline uint64_t rowsNear(const LabelGrid& g, double xp, double yp, double r,
                         Visit&& visit) {
  const double eps = std::numeric_limits<double>::epsilon();
  const double pad = r * 0x1p-8 + 8 * eps * (std::fabs(xp) + std::fabs(yp) +
                                              std::fabs(g.xmin) + std::fabs(g.ymin) +
                                              r + g.side);
  const double reach = r + pad;
  const int64_t r0 = g.rowOf(yp - reach), r1 = g.rowOf(yp + reach);
  uint64_t examined = 0, rows = 0;
  auto visitRow = [&](int64_t row) {
    const double lo = g.ymin + double(row) * g.side;
    const double dy = std::max(0.0, std::max(lo - yp, yp - (lo + g.side)) - pad);
    const double w = std::sqrt(std::max(0.0, reach * reach - dy * dy)) + pad;
    int32_t from, to;
    g.rowRange(row, g.columnOf(xp - w), g.columnOf(xp + w), from, to);
    ++rows;
    if (from >= to) return;
    examined += to - from;
    visit(from, to);
  };
  if (g.dense) {
    for (int64_t k = r0; k <= r1; ++k) visitRow(k);  // at most 2n + 1024 rows
  } else {
    // Occupied rows only: the padding of a query far from a tiny grid may
    // span vastly more rows than there are points.
    const std::vector<Cell>& cells = g.cells;
    for (size_t k = g.firstNotBefore(r0, std::numeric_limits<int64_t>::min());
         cells[k].cy <= r1;
         k = g.firstNotBefore(cells[k].cy + 1, std::numeric_limits<int64_t>::min()))
      visitRow(cells[k].cy);
  }
  return examined + rows;
}

// The bins of binOf (the smallest m whose limit reaches d2) with, for
// nearly every pair, no loop: from the table's bin m, the limits at m and
// m + 1 decide between m, m + 1 and more (limits do not decrease), so the
// bin waits on two loads rather than on a loop whose exit is hard to
// predict.
struct StepBins {
  std::vector<double> limit;   // binOf's, then +inf twice
  std::vector<int32_t> first;  // binOf's table, or {0} without one
  double scale;
  double lastStep;

  explicit StepBins(const BinOf& b)
      : limit(b.limit), first(b.first), scale(b.scale), lastStep(b.nSteps) {
    limit.push_back(std::numeric_limits<double>::infinity());
    limit.push_back(std::numeric_limits<double>::infinity());
    if (!(scale > 0)) {
      first.assign(1, 0);
      scale = 0;
      lastStep = 0;
    }
  }
};

// sums[a, b] over the centres of label a (grid ga) and their neighbours of
// label b (grid gb; the same grid when a == b, the centre itself left out).
// With reach, a centre looks only as far as its last bin and its
// contributions are taken off again at the first bin it no longer reaches,
// so the running sums over the bins hold only the centres that reach each
// bin.
template <bool Border>
void addFromCentres(const LabelGrid& ga, const LabelGrid& gb, size_t a, size_t b,
                    size_t L, const std::vector<double>& breaks,
                    const BinOf& binOf, const StepBins& bins, WorkBudget* budget,
                    Sums& sums) {
  const size_t LL = L * L;
  const int32_t nBins = binOf.nBins;
  const Placed& pa = ga.placed;
  const double* px = gb.placed.x.data();
  const double* py = gb.placed.y.data();
  const double* neighbour = gb.placed.neighbour.data();
  const bool same = &ga == &gb;
  const int32_t n = static_cast<int32_t>(pa.x.size());
  double* T = sums.partial.data() + (a + L * b);
  const double* limit = bins.limit.data();
  const int32_t* first = bins.first.data();
  const double scale = bins.scale;
  const double lastStep = bins.lastStep;
  // A centre's additions by bin, moved into the sums when it is done (or
  // when the sums are moved): adjacent slots, and no chain of additions
  // through the sums' table.
  std::vector<double> hist(nBins + 1, 0.0);
  double* h = hist.data();
  // Additions between checks of the partial sums' count.
  constexpr int32_t kChunk = kFlushEvery / 8;
  for (int32_t p = 0; p < n; ++p) {
    const int32_t rp = Border ? pa.reach[p] : nBins;
    if (rp == 0) continue;
    const double limit2 = binOf.limit[rp - 1];
    if (!(limit2 >= 0)) continue;  // a negative edge: no distance reaches it
    const double xp = pa.x[p], yp = pa.y[p], cp = pa.centre[p];
    const int32_t self = same ? p : -1;
    // What the centre adds, taken off at rp once.
    double taken = 0;
    // Pairs within limit2 fall in bins before rp; the others add 0.
    auto move = [&]() {
      for (int32_t k = 0; k < rp; ++k) {
        T[LL * k] += h[k];
        h[k] = 0;
      }
      if (Border) T[LL * rp] -= taken;
      taken = 0;
    };
    const uint64_t examined = rowsNear(gb, xp, yp, breaks[rp], [&](int32_t from,
                                                                   int32_t to) {
      for (int32_t start = from; start < to; start += kChunk) {
        const int32_t end = std::min(to, start + kChunk);
        // A slot takes at most one addition a candidate, and one a move.
        if (sums.added + uint64_t(end - start) + 1 > sums.every) {
          move();
          sums.flush();
        }
        sums.added += uint64_t(end - start);
        // Without a branch on each candidate (a third of them lie beyond
        // limit2, unpredictably): such a one adds 0 to whatever bin its
        // distance falls in (at most the slot after the last).
        for (int32_t q = start; q < end; ++q) {
          const double dx = px[q] - xp;
          const double dy = py[q] - yp;
          const double d2 = dx * dx + dy * dy;
          const double near = static_cast<double>((d2 <= limit2) & (q != self));
          const double v = cp * neighbour[q] * near;
          // (a NaN step, from no table and an infinite d2, is the last)
          int32_t m = first[static_cast<int32_t>(std::min(lastStep, d2 * scale))];
          m += (limit[m] < d2) + (limit[m + 1] < d2);
          while (limit[m] < d2) ++m;
          h[m] += v;
          taken += v;
        }
      }
    });
    move();
    sums.added += 1;
    if (budget) budget->spend(examined);
  }
}

// The wanted pairs only: the points of each label needed, on a grid of
// their own, and for each wanted (a, b) the centres of a queried against
// the grid of b.
void addWantedPairs(const CrossPairInput& in, double rmax, const BinOf& binOf,
                    bool border, Sums& sums) {
  const int32_t L = in.nLabels;
  std::vector<unsigned char> needed(L, 0);
  for (int32_t a = 0; a < L; ++a)
    for (int32_t b = 0; b < L; ++b)
      if (in.pairWanted[a + size_t(L) * b]) needed[a] = needed[b] = 1;
  std::vector<std::vector<int32_t>> members(L);
  for (int32_t i = 0; i < in.n; ++i)
    if (needed[in.memberLabel[i]]) members[in.memberLabel[i]].push_back(i);
  const StepBins bins(binOf);
  std::vector<LabelGrid> grid(L);
  for (int32_t a = 0; a < L; ++a)
    if (!members[a].empty()) grid[a] = labelGrid(in, members[a], rmax, in.budget);
  for (int32_t a = 0; a < L; ++a)
    for (int32_t b = 0; b < L; ++b) {
      if (!in.pairWanted[a + size_t(L) * b] || members[a].empty() || members[b].empty())
        continue;
      if (border)
        addFromCentres<true>(grid[a], grid[b], a, b, L, in.breaks, binOf, bins, in.budget,
                             sums);
      else
        addFromCentres<false>(grid[a], grid[b], a, b, L, in.breaks, binOf, bins, in.budget,
                              sums);
    }
  sums.flush();
}

// Whether some wanted pair has points of both its labels: many images of a
// cohort lack a rare label, and then have nothing to sum.
bool anyWantedPairPresent(const CrossPairInput& in) {
  const int32_t L = in.nLabels;
  std::vector<unsigned char> seen(L, 0);
  std::vector<int32_t> present;
  for (int32_t i = 0; i < in.n; ++i) {
    const int32_t a = in.memberLabel[i];
    if (!seen[a]) {
      seen[a] = 1;
      present.push_back(a);
    }
  }
  for (int32_t a : present)
    for (int32_t b : present)
      if (in.pairWanted[a + size_t(L) * b]) return true;
  return false;
}

}  // namespace

std::vector<double> crossPairSums(const CrossPairInput& in) {
  const int64_t L = in.nLabels;
  const int64_t nBins = static_cast<int64_t>(in.breaks.size()) - 1;
  if (in.n < 0 || L < 0)
    throw std::length_error("cannot create std::vector larger than max_size()");
  const uint64_t LL = uint64_t(L) * uint64_t(L);
  const uint64_t most = std::vector<long double>().max_size();
  if (nBins >= 0 && L > 0 && LL > most / uint64_t(nBins + 1))
    throw std::length_error("cannot create std::vector larger than max_size()");
  std::vector<double> sums(LL * uint64_t(std::max<int64_t>(nBins, 0)), 0.0);
  if (in.n == 0 || nBins <= 0 || L == 0) return sums;
  const double rmax = in.breaks[nBins];
  if (!(rmax >= 0)) return sums;  // no distance reaches a negative edge
  const double rmax2 = rmax * rmax;
  const bool one = in.memberStart == nullptr;
  if (one && in.pairWanted && !anyWantedPairPresent(in)) return sums;

  const BinOf binOf(in.breaks, static_cast<int32_t>(in.breaks.size()) - 1, rmax2);
  Sums acc;
  acc.table.assign(LL * uint64_t(nBins + 1), 0.0L);
  acc.partial.assign(acc.table.size(), 0.0);
  acc.every = std::max<uint64_t>(kFlushEvery, acc.table.size());
  const bool border = in.reach != nullptr;
  if (one && in.pairWanted) {
    addWantedPairs(in, rmax, binOf, border, acc);
  } else {
  const CellOrder g = cellOrder(in.x, in.y, in.n, rmax, in.budget);
  const Placed pl = place(in, g.order);
  if (one && !border) addPairs<true, false>(g, pl, in.nLabels, binOf, rmax2, in.budget, acc);
  if (one && border) addPairs<true, true>(g, pl, in.nLabels, binOf, rmax2, in.budget, acc);
  if (!one && !border) addPairs<false, false>(g, pl, in.nLabels, binOf, rmax2, in.budget, acc);
  if (!one && border) addPairs<false, true>(g, pl, in.nLabels, binOf, rmax2, in.budget, acc);
  }
  const std::vector<long double>& table = acc.table;

  // Running sums over the bins: each bin's sums hold every closer pair.
  for (uint64_t ab = 0; ab < LL; ++ab) {
    long double run = 0;
    for (int64_t m = 0; m < nBins; ++m) {
      run += table[ab + LL * m];
      sums[ab + LL * m] = static_cast<double>(run);
    }
  }
  return sums;
}

}  // namespace tarnweave
