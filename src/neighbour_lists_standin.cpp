// The grid of the local curves (cell size, reach, counting sort), each point's
// neighbours from the cells within reach, ordered by position in the grid's
// point order as the kernels add them.
#include "neighbour_lists_standin.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace tarnweave {

// Sorts the points into a square grid by counting sort, then scans for each point the cells within
// reach and keeps the pairs no farther apart than the last break. Each kept neighbour gets the
// first bin whose upper break is not below its distance. A row is ordered by position in the grid
// order, not by index or distance, and rows are appended in point order, so start closes one row
// and opens the next.
NeighbourLists localCurveNeighbours(const double* x, const double* y,
                                    int32_t n,
                                    const std::vector<double>& breaks,
                                    WorkBudget* budget) {
  // Must come before the size below: for n = -1, size_t(n) + 1 wraps to 0 and would pass
  // unnoticed.
  if (n < 0) throw std::length_error("cannot create std::vector larger than max_size()");
  NeighbourLists out;
  out.start.assign(size_t(n) + 1, 0);
  const int32_t nBins = static_cast<int32_t>(breaks.size()) - 1;
  if (n == 0 || nBins < 1) return out;
  const double rmax = breaks[nBins];
  const double rmax2 = rmax * rmax;
  double xmin = x[0], xmax = x[0], ymin = y[0], ymax = y[0];
  for (int32_t i = 1; i < n; ++i) {
    xmin = std::min(xmin, x[i]);
    xmax = std::max(xmax, x[i]);
    ymin = std::min(ymin, y[i]);
    ymax = std::max(ymax, y[i]);
  }
  const double xSpan = xmax - xmin, ySpan = ymax - ymin;
  const double span = ySpan > xSpan ? ySpan : xSpan;
  double cell = rmax * 0.5;
  // The factor is 1/2048, so the longer side has at most about 2049 cells however small rmax is.
  // With span 10000 and rmax 2, half of rmax is 1, the floor 4.88 wins and reach becomes 1.
  if (span * 0.00048828125 > cell) cell = span * 0.00048828125;
  if (cell < 1e-12) cell = 1e-12;
  const double reachCells = std::ceil(rmax / cell);
  const int32_t reach = reachCells > 0 ? static_cast<int32_t>(reachCells) : 1;
  const int32_t gxMax = static_cast<int32_t>(xSpan / cell);
  const int32_t gyMax = static_cast<int32_t>(ySpan / cell);
  const int32_t nx = gxMax + 1;
  std::vector<int32_t> cellOf(n);
  for (int32_t i = 0; i < n; ++i) {
    const int32_t gx = std::min(static_cast<int32_t>((x[i] - xmin) / cell), gxMax);
    const int32_t gy = std::min(static_cast<int32_t>((y[i] - ymin) / cell), gyMax);
    cellOf[i] = gy * nx + gx;
  }
  std::vector<int32_t> cellStart(size_t(nx) * (gyMax + 1) + 1, 0);
  // Counting one place up makes the running sum turn cellStart[c] into the first position of cell
  // c and cellStart[c + 1] into its end. Filling by increasing i keeps each cell in index order.
  for (int32_t i = 0; i < n; ++i) ++cellStart[cellOf[i] + 1];
  for (size_t c = 1; c < cellStart.size(); ++c) cellStart[c] += cellStart[c - 1];
  std::vector<int32_t> cursor(cellStart.begin(), cellStart.end() - 1);
  std::vector<int32_t> order(n);
  for (int32_t i = 0; i < n; ++i) order[cursor[cellOf[i]]++] = i;

  std::vector<std::pair<int32_t, int32_t>> found;  // (position, bin)
  for (int32_t i = 0; i < n; ++i) {
    found.clear();
    const int32_t gx = cellOf[i] % nx, gy = cellOf[i] / nx;
    for (int32_t gy2 = std::max(gy - reach, 0); gy2 <= std::min(gy + reach, gyMax); ++gy2)
      for (int32_t gx2 = std::max(gx - reach, 0); gx2 <= std::min(gx + reach, gxMax); ++gx2) {
        const int32_t c = gy2 * nx + gx2;
        for (int32_t q = cellStart[c]; q < cellStart[c + 1]; ++q) {
          const int32_t j = order[q];
          if (j == i) continue;
          const double dx = x[j] - x[i], dy = y[j] - y[i];
          const double d2 = dx * dx + dy * dy;
          if (d2 > rmax2) continue;
          const double d = std::sqrt(d2);
          // Bins are closed above: with breaks 0, 1, 2 a distance of 1 falls in bin 0 and 1.5 in
          // bin 1. Coincident points, at distance 0, also land in bin 0 there.
          int32_t k = 0;
          while (k < nBins && !(d <= breaks[k + 1])) ++k;
          if (k < nBins) found.push_back({q, k});
        }
      }
    std::sort(found.begin(), found.end());
    for (const auto& f : found) {
      out.neighbour.push_back(order[f.first]);
      out.bin.push_back(f.second);
    }
    out.start[i + 1] = static_cast<int64_t>(out.neighbour.size());
    // The extra unit charges points without neighbours too, since their cells were scanned all the
    // same.
    if (budget) budget->spend(found.size() + 1);
  }
  return out;
}

}  // namespace tarnweave
