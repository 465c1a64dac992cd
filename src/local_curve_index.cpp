#include "local_curve_index.h"

#include <cmath>
#include <utility>

namespace tarnweave {
namespace curves {
namespace {

// What sorting n items costs the budget.
void spendSort(WorkBudget* budget, int32_t n) {
  if (budget) budget->spend(uint64_t(n) * uint64_t(std::log2(double(n) + 1) + 1));
}

CellGrid buildCellGrid(const double* x, const double* y, int32_t n, double rmax,
                       const PointSet& set) {
  CellGrid g;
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
  int32_t listed = 0;
  for (int32_t i = 0; i < n; ++i) {
    int32_t gx = static_cast<int32_t>((x[i] - xmin) / cellSize);
    if (gx > g.gxMax) gx = g.gxMax;
    int32_t gy = static_cast<int32_t>((y[i] - ymin) / cellSize);
    if (gy > g.gyMax) gy = g.gyMax;
    g.cell[i] = gy * g.nx + gx;
    listed += set.has(i);
  }
  g.order.resize(listed);
  if (nCells > 4 * static_cast<size_t>(listed) + 4096) {
    // Sorting by (cell, index) gives the order of the counting sort.
    std::vector<std::pair<int32_t, int32_t>> byCell;
    byCell.reserve(listed);
    for (int32_t i = 0; i < n; ++i)
      if (set.has(i)) byCell.push_back({g.cell[i], i});
    std::sort(byCell.begin(), byCell.end());
    g.cellAt.resize(listed);
    for (int32_t q = 0; q < listed; ++q) {
      g.cellAt[q] = byCell[q].first;
      g.order[q] = byCell[q].second;
    }
    return g;
  }
  g.cellStart.assign(nCells + 1, 0);
  for (int32_t i = 0; i < n; ++i)
    if (set.has(i)) ++g.cellStart[g.cell[i] + 1];
  for (size_t c = 1; c <= nCells; ++c) g.cellStart[c] += g.cellStart[c - 1];
  std::vector<int32_t> cursor(g.cellStart.begin(), g.cellStart.end() - 1);
  for (int32_t i = 0; i < n; ++i)
    if (set.has(i)) g.order[cursor[g.cell[i]]++] = i;
  return g;
}

// Whether the grid's cells are wide enough, for pairs up to radius apart,
// for the fine index to pay.
bool needsFineIndex(const CellGrid& g, double radius) {
  return g.cellSize > std::fabs(radius);
}

// Fine columns of the n points along one axis (values v, smallest vmin), by
// point index. Cells of side h from vmin while there
// are at most 2^30 of them; beyond that (a far point) bands: the values in
// increasing order, each band starting at the first value at least h past
// the start of the band before (as computed), numbered 0, 1, ... Bands are
// at most h wide and any two values less than h apart lie in the same band
// or adjacent ones, whatever the spread; there are at most n of them.
std::vector<int64_t> fineColumns(const CellGrid& g, const double* v, int32_t n,
                                 double vmin, double h, WorkBudget* budget) {
  std::vector<int64_t> column(n);
  if (h >= g.span * 0x1p-30) {
    for (int32_t i = 0; i < n; ++i)
      column[i] = static_cast<int64_t>((v[i] - vmin) / h);
    return column;
  }
  std::vector<std::pair<double, int32_t>> byValue(n);
  for (int32_t i = 0; i < n; ++i) byValue[i] = {v[i], i};
  std::sort(byValue.begin(), byValue.end());
  spendSort(budget, n);
  int64_t band = 0;
  double start = byValue[0].first;
  for (int32_t j = 0; j < n; ++j) {
    if (byValue[j].first - start >= h) {
      ++band;
      start = byValue[j].first;
    }
    column[byValue[j].second] = band;
  }
  return column;
}

// With h >= |radius| (1 + 2^-16) and h >= 1e-150, a pair whose computed d2
// is at most radius^2 differs by at most max(|radius|, 1e-150) (1 + 2^-52) in each
// coordinate (below 1e-150 a square may underflow). Cells of side h from the
// minimum: with h >= span * 2^-30 the fine coordinates stay below 2^30 and
// are off by less than 2^-21 of a cell. Bands: two values in bands two or
// more apart differ by more than the width of the band between them, which
// is at least h (1 - 2^-52). Such a pair is therefore at most one fine cell
// apart either way, and the keys row * 2^32 + column fit in int64.
// The cells are those of every point, so that any point finds its own; only
// the listed points (position[i] >= 0) are members.
FineIndex buildFineIndex(const CellGrid& g, const double* x, const double* y,
                         int32_t n, const std::vector<int32_t>& position,
                         double radius, WorkBudget* budget) {
  double h = std::fabs(radius) * (1 + 0x1p-16);
  if (h < 1e-150) h = 1e-150;
  const int64_t rowStep = int64_t(1) << 32;
  const std::vector<int64_t> fx = fineColumns(g, x, n, g.xmin, h, budget);
  const std::vector<int64_t> fy = fineColumns(g, y, n, g.ymin, h, budget);
  // (key, position, index): sorting gives cells in key order, each by
  // position, the unlisted points (position -1) first.
  struct Keyed {
    int64_t key;
    int32_t pos;
    int32_t i;
    bool operator<(const Keyed& o) const {
      return key != o.key ? key < o.key : pos != o.pos ? pos < o.pos : i < o.i;
    }
  };
  std::vector<Keyed> keyed(n);
  for (int32_t i = 0; i < n; ++i) keyed[i] = {fy[i] * rowStep + fx[i], position[i], i};
  std::sort(keyed.begin(), keyed.end());
  spendSort(budget, n);

  FineIndex fi;
  const size_t listed = g.order.size();
  fi.order.reserve(listed);
  fi.member.reserve(listed);
  fi.cellOf.resize(n);
  std::vector<int64_t> cellKey;
  std::vector<int32_t> cellFirst;
  for (int32_t j = 0; j < n; ++j) {
    if (j == 0 || keyed[j].key != keyed[j - 1].key) {
      cellKey.push_back(keyed[j].key);
      cellFirst.push_back(static_cast<int32_t>(fi.member.size()));
    }
    const int32_t i = keyed[j].i;
    fi.cellOf[i] = static_cast<int32_t>(cellKey.size()) - 1;
    if (keyed[j].pos < 0) continue;
    const int32_t c = g.cell[i];
    fi.order.push_back(i);
    fi.member.push_back({keyed[j].pos, c % g.nx, c / g.nx});
  }
  const size_t nCells = cellKey.size();
  cellFirst.push_back(static_cast<int32_t>(fi.member.size()));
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

}  // namespace

PairIndex buildPairIndex(const double* x, const double* y, int32_t n,
                         const std::vector<double>& breaks, WorkBudget* budget,
                         PointSet set, double limit2) {
  const int32_t nBins = static_cast<int32_t>(breaks.size()) - 1;
  const double rmax = breaks[nBins];
  const double rmax2 = rmax * rmax;
  PairIndex pi{buildCellGrid(x, y, n, rmax, set), false, {}, {},
               BinFinder(breaks, nBins, rmax2), rmax2};
  if (budget) budget->spend(4 * uint64_t(n));
  // A pair d2 <= limit2 apart passes the pair test of rmax as well; only the
  // cells that find it shrink.
  double radius = rmax;
  if (limit2 < rmax2) {
    pi.rmax2 = limit2;
    radius = limit2 > 0 ? std::sqrt(limit2) : 0.0;
  }
  pi.position.assign(n, -1);
  for (size_t q = 0; q < pi.grid.order.size(); ++q)
    pi.position[pi.grid.order[q]] = static_cast<int32_t>(q);
  pi.fine = needsFineIndex(pi.grid, radius);
  if (pi.fine)
    pi.fineIndex = buildFineIndex(pi.grid, x, y, n, pi.position, radius, budget);
  return pi;
}

}  // namespace curves
}  // namespace tarnweave
