// The pair index of the local curves: the grid that fixes which pairs count
// and in which order each point's sums receive them, the finer index that
// finds the candidates when the grid's cells are wider than rmax, and the
// enumeration of a point's kept neighbours. Internal to the local curve
// kernels: plain C++, no R.
#ifndef TARNWEAVE_LOCAL_CURVE_INDEX_H
#define TARNWEAVE_LOCAL_CURVE_INDEX_H

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <vector>

#include "local_curve_bins.h"
#include "work_budget.h"

namespace tarnweave {
namespace curves {

// Hints only: results never depend on them. Candidates are fetched into the
// outer caches: fetched into the first level they would be evicted by the
// points in between before their turn comes. The helpers below are inlined
// by force: a prefetch is no side effect to the optimiser, which drops a call
// of a function that only prefetches.
#if defined(__GNUC__)
#define TARNWEAVE_PREFETCH_INLINE inline __attribute__((always_inline))
#else
#define TARNWEAVE_PREFETCH_INLINE inline
#endif

TARNWEAVE_PREFETCH_INLINE void prefetch(const void* at) {
#if defined(__GNUC__)
  __builtin_prefetch(at, 0, 1);
#else
  (void)at;
#endif
}

// The lines of elements [from, to) of an array.
template <class T>
TARNWEAVE_PREFETCH_INLINE void prefetchRange(const T* base, int32_t from, int32_t to) {
  const char* at = reinterpret_cast<const char*>(base + from);
  const char* end = reinterpret_cast<const char*>(base + to);
  for (; at < end; at += 64) prefetch(at);
}

// Which points an index lists as candidates: all, or those whose mask entry
// is nonzero (want 1) or zero (want 0). Every point is still placed in the
// grid, and its cells found, so that any point can be a centre.
struct PointSet {
  const unsigned char* mask = nullptr;
  unsigned char want = 1;
  bool has(int32_t i) const { return !mask || (mask[i] != 0) == (want != 0); }
};

// The uniform grid over the bounding box of every point: cells of at least
// rmax / 2 and at least span / 2048, numbered row by row; the listed points
// grouped by cell, within a cell by index. Listing only some points keeps
// the cells, and the relative order of the points listed, of the grid of all. Where the cells far outnumber the points, the start of a
// cell is found by binary search in the cells of the point order instead of
// a table over every cell (up to 2049 x 2049 entries for a few points).
struct CellGrid {
  double xmin;
  double ymin;
  double span;      // the larger side of the bounding box
  double cellSize;
  int32_t reach;
  int32_t gxMax;
  int32_t gyMax;
  int32_t nx;
  std::vector<int32_t> cell;       // cell of each point, listed or not
  std::vector<int32_t> cellStart;  // nx * ny + 1 entries, or empty: sparse
  std::vector<int32_t> cellAt;     // sparse: cell of each position
  std::vector<int32_t> order;      // listed point indices grouped by cell

  // Position in order where cell c begins: the number of listed points in
  // cells before c (c up to nx * ny).
  int32_t start(int32_t c) const {
    if (!cellStart.empty()) return cellStart[c];
    return static_cast<int32_t>(
        std::lower_bound(cellAt.begin(), cellAt.end(), c) - cellAt.begin());
  }
};

// Candidates for grids whose cells are wider than rmax. One far point makes
// span / 2048 the cell size, and the cells of a cluster then hold thousands
// of points each: scanning whole cells turns quadratic. The occupied cells of
// a finer grid, of side h just above rmax, give each point the few points
// that can lie within rmax; the grid above still decides which pairs count
// and in which order they are added.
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
  std::vector<int32_t> cellOf; // fine cell of each point, listed or not
  // Per fine cell, the rows below, at and above it as [from, to) ranges of
  // member: three adjacent cells of a row are adjacent in the key order.
  std::vector<int32_t> rows;
};

// Everything the pair scan of one call needs to find a point's neighbours.
struct PairIndex {
  CellGrid grid;
  bool fine;             // candidates come from fineIndex
  FineIndex fineIndex;   // empty unless fine
  std::vector<int32_t> position;  // position of each point in grid.order, -1 unlisted
  BinFinder binOf;
  double rmax2;          // the pair test: d2 at most this
};

// The index of n >= 1 points for bin edges breaks (at least two values),
// listing the points of set. With limit2 below rmax^2 it finds only the
// pairs with d2 <= limit2 (the grid, and so which pairs count at all, is
// still that of rmax), through cells sized for that distance. budget (may be
// null) is spent between the passes over the points: n units a pass, n log2
// n a sort.
PairIndex buildPairIndex(const double* x, const double* y, int32_t n,
                         const std::vector<double>& breaks, WorkBudget* budget,
                         PointSet set = {},
                         double limit2 = std::numeric_limits<double>::infinity());

// The coordinates of the points of order, by position: the items of a
// search that only finds pairs.
struct Coordinates {
  double x;
  double y;
};

inline std::vector<Coordinates> coordinatesOf(const double* x, const double* y,
                                              const std::vector<int32_t>& order) {
  std::vector<Coordinates> at(order.size());
  for (size_t q = 0; q < order.size(); ++q) at[q] = {x[order[q]], y[order[q]]};
  return at;
}

// A candidate neighbour of the point being built: its position in the point
// order, where its data is stored, and its squared distance.
struct Neighbour {
  int32_t pos;
  int32_t at;
  double d2;
};

// Positions come from up to nine fine cells, each in order; a point has a
// few dozen neighbours, where insertion beats a general sort.
inline void sortByPosition(Neighbour* first, Neighbour* last) {
  // A centre that is not listed may have no candidate at all (first null).
  if (last - first < 2) return;
  if (last - first > 48) {
    std::sort(first, last,
              [](const Neighbour& a, const Neighbour& b) { return a.pos < b.pos; });
    return;
  }
  for (Neighbour* it = first + 1; it < last; ++it) {
    const Neighbour v = *it;
    Neighbour* to = it;
    while (to > first && (to - 1)->pos > v.pos) {
      *to = *(to - 1);
      --to;
    }
    *to = v;
  }
}

// The kept neighbours of point i (at position p, in cell gx, gy of the
// grid), handed to keep(pos, at, bin) by increasing position; returns the
// number of candidates examined (the work done). item holds the coordinates
// (.x, .y) by position in the point order; at is the position again. Row by
// row, positions [from, to) hold the candidates of the adjacent cells. Taken
// in this order they come by increasing position, which is the order in
// which the scan reaches the pairs of point i: first those it examines at an
// earlier point, then i's own half-neighbourhood, whose cells it visits by
// increasing cell number.
template <class Item, class Keep>
int64_t cellNeighbours(const PairIndex& pi, const Item* item, double xi,
                    double yi, int32_t p, int32_t gx, int32_t gy,
                    std::vector<Neighbour>& near, Keep&& keep) {
  const CellGrid& g = pi.grid;
  const int32_t reach = g.reach;
  const int32_t firstCol = std::max(gx - reach, 0);
  const int32_t lastCol = std::min(gx + reach, g.gxMax);
  const double rmax2 = pi.rmax2;
  const int32_t nBins = pi.binOf.nBins;
  int64_t examined = 0;
  for (int32_t gy2 = std::max(gy - reach, 0);
       gy2 <= std::min(gy + reach, g.gyMax); ++gy2) {
    const int32_t from = g.start(gy2 * g.nx + firstCol);
    const int32_t to = g.start(gy2 * g.nx + lastCol + 1);
    examined += to - from;
    if (to - from > static_cast<int32_t>(near.size())) near.resize(to - from);
    Neighbour* out = near.data();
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
      const int32_t k = pi.binOf(out[e].d2);
      if (k == nBins) continue;
      keep(out[e].pos, out[e].at, k);
    }
  }
  return examined;
}

// The same neighbours found through the fine index: candidates of the
// adjacent fine cells that the grid's cells would also have offered, sorted
// back into position order. item holds the coordinates in the fine index's
// order, and at is an index into it.
template <class Item, class Keep>
int64_t fineNeighbours(const PairIndex& pi, const Item* item, double xi,
                    double yi, int32_t i, int32_t p, int32_t gx, int32_t gy,
                    std::vector<Neighbour>& near, Keep&& keep) {
  const FineIndex& fi = pi.fineIndex;
  const FineIndex::Member* member = fi.member.data();
  const int32_t* rows = fi.rows.data() + 6 * size_t(fi.cellOf[i]);
  const int32_t reach = pi.grid.reach;
  const double rmax2 = pi.rmax2;
  const size_t most = size_t(rows[1] - rows[0]) + (rows[3] - rows[2]) +
                      (rows[5] - rows[4]);
  if (most > near.size()) near.resize(most);
  Neighbour* out = near.data();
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
  const int32_t nBins = pi.binOf.nBins;
  for (int32_t e = 0; e < count; ++e) {
    const int32_t k = pi.binOf(out[e].d2);
    if (k == nBins) continue;
    keep(out[e].pos, out[e].at, k);
  }
  return static_cast<int64_t>(most);
}

// The kept neighbours of point i (at xi, yi; listed or not) among the
// listed points, by increasing position, from whichever index finds them:
// keep(pos, at, bin) with at an index into byCell (items by position) or,
// with the fine index, into byFine (items in its order).
template <class Item, class Keep>
int64_t forEachNeighbourOf(const PairIndex& pi, const Item* byCell,
                           const Item* byFine, int32_t i, double xi, double yi,
                           std::vector<Neighbour>& near, Keep&& keep) {
  const int32_t p = pi.position[i];
  const int32_t c = pi.grid.cell[i];
  const int32_t gx = c % pi.grid.nx;
  const int32_t gy = c / pi.grid.nx;
  if (pi.fine)
    return fineNeighbours(pi, byFine, xi, yi, i, p, gx, gy, near, keep);
  return cellNeighbours(pi, byCell, xi, yi, p, gx, gy, near, keep);
}

// The same for a listed point i, whose coordinates byCell holds.
template <class Item, class Keep>
int64_t forEachNeighbour(const PairIndex& pi, const Item* byCell,
                      const Item* byFine, int32_t i,
                      std::vector<Neighbour>& near, Keep&& keep) {
  const int32_t p = pi.position[i];
  return forEachNeighbourOf(pi, byCell, byFine, i, byCell[p].x, byCell[p].y,
                            near, keep);
}

// Whether point i (at xi, yi; listed or not) has any kept neighbour among
// the listed points: the pair test and bin of forEachNeighbourOf, stopping
// at the first. examined grows by the candidates looked at.
template <class Item>
bool anyNeighbour(const PairIndex& pi, const Item* byCell, const Item* byFine,
                  int32_t i, double xi, double yi, int64_t& examined) {
  const int32_t p = pi.position[i];
  const int32_t c = pi.grid.cell[i];
  const int32_t gx = c % pi.grid.nx;
  const int32_t gy = c / pi.grid.nx;
  const int32_t reach = pi.grid.reach;
  const double rmax2 = pi.rmax2;
  const int32_t nBins = pi.binOf.nBins;
  auto kept = [&](double cx, double cy) {
    const double dx = cx - xi;
    const double dy = cy - yi;
    const double d2 = dx * dx + dy * dy;
    return d2 <= rmax2 && pi.binOf(d2) != nBins;
  };
  if (pi.fine) {
    const FineIndex& fi = pi.fineIndex;
    const int32_t* rows = fi.rows.data() + 6 * size_t(fi.cellOf[i]);
    for (int r = 0; r < 3; ++r)
      for (int32_t j = rows[2 * r]; j < rows[2 * r + 1]; ++j) {
        ++examined;
        const FineIndex::Member& m = fi.member[j];
        if (m.pos == p || std::abs(m.gx - gx) > reach || std::abs(m.gy - gy) > reach)
          continue;
        if (kept(byFine[j].x, byFine[j].y)) return true;
      }
    return false;
  }
  const CellGrid& g = pi.grid;
  const int32_t firstCol = std::max(gx - reach, 0);
  const int32_t lastCol = std::min(gx + reach, g.gxMax);
  for (int32_t gy2 = std::max(gy - reach, 0);
       gy2 <= std::min(gy + reach, g.gyMax); ++gy2) {
    const int32_t from = g.start(gy2 * g.nx + firstCol);
    const int32_t to = g.start(gy2 * g.nx + lastCol + 1);
    for (int32_t q = from; q < to; ++q) {
      ++examined;
      if (q != p && kept(byCell[q].x, byCell[q].y)) return true;
    }
  }
  return false;
}

// Where the candidates of point j are listed (cell offsets or fine rows):
// the first of the two fetches ahead of a point.
TARNWEAVE_PREFETCH_INLINE void prefetchListing(const PairIndex& pi, int32_t j) {
  if (pi.fine) {
    const int32_t* rows = pi.fineIndex.rows.data() + 6 * size_t(pi.fineIndex.cellOf[j]);
    prefetch(rows);
    prefetch(rows + 5);
    return;
  }
  const CellGrid& g = pi.grid;
  if (g.cellStart.empty()) return;
  const int32_t c = g.cell[j];
  const int32_t gx = c % g.nx;
  const int32_t gy = c / g.nx;
  const int32_t firstCol = std::max(gx - g.reach, 0);
  const int32_t lastCol = std::min(gx + g.reach, g.gxMax);
  for (int32_t gy2 = std::max(gy - g.reach, 0);
       gy2 <= std::min(gy + g.reach, g.gyMax); ++gy2) {
    prefetch(g.cellStart.data() + gy2 * g.nx + firstCol);
    prefetch(g.cellStart.data() + gy2 * g.nx + lastCol + 1);
  }
}

// The candidates of point j themselves, once their listing has arrived.
template <class Item>
TARNWEAVE_PREFETCH_INLINE void prefetchCandidates(const PairIndex& pi, const Item* byCell,
                        const Item* byFine, int32_t j) {
  if (pi.fine) {
    const FineIndex& fi = pi.fineIndex;
    const int32_t* rows = fi.rows.data() + 6 * size_t(fi.cellOf[j]);
    for (int r = 0; r < 3; ++r) {
      prefetchRange(fi.member.data(), rows[2 * r], rows[2 * r + 1]);
      prefetchRange(byFine, rows[2 * r], rows[2 * r + 1]);
    }
    return;
  }
  const CellGrid& g = pi.grid;
  const int32_t c = g.cell[j];
  const int32_t gx = c % g.nx;
  const int32_t gy = c / g.nx;
  const int32_t firstCol = std::max(gx - g.reach, 0);
  const int32_t lastCol = std::min(gx + g.reach, g.gxMax);
  for (int32_t gy2 = std::max(gy - g.reach, 0);
       gy2 <= std::min(gy + g.reach, g.gyMax); ++gy2)
    prefetchRange(byCell, g.start(gy2 * g.nx + firstCol),
                  g.start(gy2 * g.nx + lastCol + 1));
}

}  // namespace curves
}  // namespace tarnweave

#endif
