// Nearest labels: a uniform grid over the data points and an expanding ring
// search around each query, with a majority vote among exact ties.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <vector>

#include "tarnweave.h"

namespace tarnweave {

namespace {

// Truncation toward zero; a NaN quotient, or one outside the int32 range,
// counts as 0 so that it lands on the lower clamp.
int32_t truncIndex(double q) {
  if (!(q > -2147483649.0 && q < 2147483648.0)) return 0;
  return static_cast<int32_t>(q);
}

int32_t clampIndex(int32_t v, int32_t last) {
  if (v < 0) return 0;
  if (v > last) return last;
  return v;
}

// Column (or row) of coordinate v in a grid starting at origin with cells of
// side g and last index `last`.
int32_t startIndex(double v, double origin, double g, int32_t last) {
  return clampIndex(truncIndex((v - origin) / g), last);
}

// The data points grouped by cell. Coordinates and labels are stored in point
// order so that a run of neighbouring cells is one contiguous range.
struct LabelGrid {
  double minX = 0.0;
  double minY = 0.0;
  double g = 0.0;
  int32_t cx = 0;
  int32_t cy = 0;
  std::vector<int32_t> cellStart;
  std::vector<double> orderedX;
  std::vector<double> orderedY;
  std::vector<int32_t> orderedLabel;
};

LabelGrid buildGrid(const double* dataX, const double* dataY,
                    const int32_t* labels, int32_t n) {
  LabelGrid grid;
  // Replace only on a strict improvement: the first of equal values stays.
  double minX = dataX[0], maxX = dataX[0];
  double minY = dataY[0], maxY = dataY[0];
  for (int32_t i = 1; i < n; ++i) {
    if (dataX[i] < minX) minX = dataX[i];
    if (dataX[i] > maxX) maxX = dataX[i];
    if (dataY[i] < minY) minY = dataY[i];
    if (dataY[i] > maxY) maxY = dataY[i];
  }
  double wx = maxX - minX;
  double wy = maxY - minY;
  if (wx < 1e-12) wx = 1e-12;
  if (wy < 1e-12) wy = 1e-12;

  // About one point per cell, but never more than 1024 cells along the wider
  // side, so the grid stays bounded whatever the spread.
  const double area = wy * wx;
  const double perPoint = area / static_cast<double>(n);
  double g = std::sqrt(perPoint);
  const double wider = wx > wy ? wx : wy;
  const double capped = wider * 0.0009765625;
  if (capped > g) g = capped;
  if (1e-12 > g) g = 1e-12;

  const int32_t cx = truncIndex(wx / g);
  const int32_t cy = truncIndex(wy / g);
  const size_t columns = static_cast<size_t>(cx) + 1;
  const size_t cellCount = columns * (static_cast<size_t>(cy) + 1);

  std::vector<int32_t> cellOf(n);
  for (int32_t i = 0; i < n; ++i) {
    const int32_t column = startIndex(dataX[i], minX, g, cx);
    const int32_t row = startIndex(dataY[i], minY, g, cy);
    cellOf[i] = static_cast<int32_t>(static_cast<size_t>(row) * columns +
                                     static_cast<size_t>(column));
  }

  // Counting sort; placing points in index order keeps each cell's points in
  // increasing index.
  std::vector<int32_t> cellStart(cellCount + 1, 0);
  for (int32_t i = 0; i < n; ++i) ++cellStart[static_cast<size_t>(cellOf[i]) + 1];
  for (size_t c = 1; c <= cellCount; ++c) cellStart[c] += cellStart[c - 1];
  std::vector<int32_t> cursor(cellStart.begin(), cellStart.end() - 1);
  grid.orderedX.resize(n);
  grid.orderedY.resize(n);
  grid.orderedLabel.resize(n);
  for (int32_t i = 0; i < n; ++i) {
    const int32_t at = cursor[cellOf[i]]++;
    grid.orderedX[at] = dataX[i];
    grid.orderedY[at] = dataY[i];
    grid.orderedLabel[at] = labels[i];
  }

  grid.minX = minX;
  grid.minY = minY;
  grid.g = g;
  grid.cx = cx;
  grid.cy = cy;
  grid.cellStart = std::move(cellStart);
  return grid;
}

// Counts of the labels met at the current best distance. Only touched
// counters are cleared, so a query costs nothing per unused label value.
struct LabelTally {
  std::vector<int32_t> count;
  std::vector<int32_t> touched;
};

void countLabel(LabelTally& tally, int32_t label) {
  if (tally.count[label]++ == 0) tally.touched.push_back(label);
}

void clearTally(LabelTally& tally) {
  for (int32_t label : tally.touched) tally.count[label] = 0;
  tally.touched.clear();
}

struct Search {
  double qx;
  double qy;
  double best;
};

// Points at positions [first, last) of the point order.
void scanRange(const LabelGrid& grid, int32_t first, int32_t last,
               Search& search, LabelTally& tally) {
  const double* px = grid.orderedX.data();
  const double* py = grid.orderedY.data();
  for (int32_t k = first; k < last; ++k) {
    const double dx = px[k] - search.qx;
    const double dy = py[k] - search.qy;
    const double dxx = dx * dx;
    const double dyy = dy * dy;
    const double d = dxx + dyy;
    if (d < search.best) {
      clearTally(tally);
      search.best = d;
      countLabel(tally, grid.orderedLabel[k]);
    } else if (d == search.best) {
      countLabel(tally, grid.orderedLabel[k]);
    }
    // A larger or NaN distance is not counted.
  }
}

// Cells column0 .. column1 of one row, clipped to the grid.
void scanRow(const LabelGrid& grid, int32_t row, int32_t column0,
             int32_t column1, Search& search, LabelTally& tally) {
  if (row < 0 || row > grid.cy) return;
  if (column0 < 0) column0 = 0;
  if (column1 > grid.cx) column1 = grid.cx;
  if (column0 > column1) return;
  const size_t base = static_cast<size_t>(row) * (static_cast<size_t>(grid.cx) + 1);
  // Adjacent cells are adjacent in the point order, so the run is one range.
  scanRange(grid, grid.cellStart[base + column0], grid.cellStart[base + column1 + 1],
            search, tally);
}

int32_t nearestLabel(const LabelGrid& grid, double qx, double qy,
                     LabelTally& tally) {
  const double g = grid.g;
  const int32_t column0 = startIndex(qx, grid.minX, g, grid.cx);
  const int32_t row0 = startIndex(qy, grid.minY, g, grid.cy);
  Search search{qx, qy, std::numeric_limits<double>::infinity()};

  for (int32_t r = 0;; ++r) {
    const int32_t lowRow = row0 - r;
    const int32_t highRow = row0 + r;
    const int32_t lowColumn = column0 - r;
    const int32_t highColumn = column0 + r;
    // Rows outside the grid hold nothing; skipping them leaves the order of
    // the cells that are visited unchanged.
    const int32_t firstRow = lowRow < 0 ? 0 : lowRow;
    const int32_t lastRow = highRow > grid.cy ? grid.cy : highRow;
    for (int32_t row = firstRow; row <= lastRow; ++row) {
      if (row == lowRow || row == highRow) {
        scanRow(grid, row, lowColumn, highColumn, search, tally);
      } else {
        scanRow(grid, row, lowColumn, lowColumn, search, tally);
        scanRow(grid, row, highColumn, highColumn, search, tally);
      }
    }

    // Distances from the query to the sides of the searched square, each in
    // this order of operations.
    const double leftSide = static_cast<double>(lowColumn) * g + grid.minX;
    const double left = qx - leftSide;
    const double rightSide = static_cast<double>(highColumn + 1) * g + grid.minX;
    const double right = rightSide - qx;
    const double bottomSide = static_cast<double>(lowRow) * g + grid.minY;
    const double bottom = qy - bottomSide;
    const double topSide = static_cast<double>(highRow + 1) * g + grid.minY;
    const double top = topSide - qy;
    double margin = left;
    if (right < margin) margin = right;
    if (bottom < margin) margin = bottom;
    if (top < margin) margin = top;

    if (lowColumn <= 0 && lowRow <= 0 && highColumn >= grid.cx &&
        highRow >= grid.cy)
      break;
    // Strictly greater: a point just outside the square could still tie.
    if (search.best <= std::numeric_limits<double>::max() && margin > 0.0 &&
        margin * margin > search.best)
      break;
  }

  // Largest count wins; on equal counts the smaller label.
  int32_t bestCount = 0;
  int32_t choice = -1;
  for (int32_t label : tally.touched) {
    const int32_t c = tally.count[label];
    if (c > bestCount) {
      bestCount = c;
      choice = label;
    } else if (c == bestCount && label <= choice) {
      choice = label;
    }
  }
  clearTally(tally);
  return choice;
}

}  // namespace

std::vector<int32_t> nearestLabels(const double* dataX, const double* dataY,
                                   const int32_t* labels, int32_t n,
                                   const double* queryX, const double* queryY,
                                   int32_t m) {
  std::vector<int32_t> chosen(m, -1);
  if (n <= 0) return chosen;

  const LabelGrid grid = buildGrid(dataX, dataY, labels, n);
  int32_t largest = 0;
  for (int32_t i = 0; i < n; ++i)
    if (labels[i] > largest) largest = labels[i];
  LabelTally tally;
  tally.count.assign(static_cast<size_t>(largest) + 1, 0);

  // Queries are answered grouped by start cell, so that neighbouring queries
  // reuse the cells just read; each answer depends on its own query alone.
  const size_t columns = static_cast<size_t>(grid.cx) + 1;
  const size_t cellCount = columns * (static_cast<size_t>(grid.cy) + 1);
  std::vector<int32_t> queryCell(m);
  std::vector<int32_t> queryStart(cellCount + 1, 0);
  for (int32_t j = 0; j < m; ++j) {
    const int32_t column = startIndex(queryX[j], grid.minX, grid.g, grid.cx);
    const int32_t row = startIndex(queryY[j], grid.minY, grid.g, grid.cy);
    queryCell[j] = static_cast<int32_t>(static_cast<size_t>(row) * columns +
                                        static_cast<size_t>(column));
    ++queryStart[static_cast<size_t>(queryCell[j]) + 1];
  }
  for (size_t c = 1; c <= cellCount; ++c) queryStart[c] += queryStart[c - 1];
  std::vector<int32_t> queryOrder(m);
  std::vector<double> orderedQX(m), orderedQY(m);
  for (int32_t j = 0; j < m; ++j) {
    const int32_t at = queryStart[queryCell[j]]++;
    queryOrder[at] = j;
    orderedQX[at] = queryX[j];
    orderedQY[at] = queryY[j];
  }

  for (int32_t k = 0; k < m; ++k) {
    const double qx = orderedQX[k];
    const double qy = orderedQY[k];
    // A NaN coordinate makes every distance NaN, so nothing can be counted;
    // answering at once spares a scan of the whole grid for each such query.
    if (std::isnan(qx) || std::isnan(qy)) continue;
    chosen[queryOrder[k]] = nearestLabel(grid, qx, qy, tally);
  }
  return chosen;
}

}  // namespace tarnweave
