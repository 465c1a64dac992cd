#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <ostream>
#include <stdexcept>
#include <utility>
#include <random>
#include <string>
#include <vector>

#include "tarnweave.h"

// The previous kernel, kept verbatim as the reference: a uniform grid over
// the bounding box and an expanding ring search. Its answers are exact
// wherever its stopping margin is, which covers every pattern below.
namespace grid_reference {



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


std::vector<int32_t> gridNearestLabels(const double* dataX, const double* dataY,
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

}  // namespace grid_reference

namespace {

const double inf = std::numeric_limits<double>::infinity();
const double nan = std::numeric_limits<double>::quiet_NaN();

struct Labelled {
  std::vector<double> x, y;
  std::vector<int32_t> label;
  void add(double px, double py, int32_t l, int times = 1) {
    for (int k = 0; k < times; ++k) {
      x.push_back(px);
      y.push_back(py);
      label.push_back(l);
    }
  }
};

std::vector<int32_t> run(const Labelled& data, const std::vector<double>& qx,
                         const std::vector<double>& qy) {
  return tarnweave::nearestLabels(
      data.x.data(), data.y.data(), data.label.data(),
      static_cast<int32_t>(data.x.size()), qx.data(), qy.data(),
      static_cast<int32_t>(qx.size()));
}

struct FixtureCase {
  std::string name;
  Labelled data;
  std::vector<double> qx, qy;
  std::vector<int32_t> expected;
};

Labelled unitSquareCorners() {
  Labelled d;
  d.add(0, 0, 0);
  d.add(1, 0, 1);
  d.add(0, 1, 2);
  d.add(1, 1, 3);
  return d;
}

// Sixteen points over [0, 4]^2, so the grid cells have side exactly 1: the
// given points plus (0, 0) and copies of (4, 4), all of label 9.
Labelled sideOneCells(const std::vector<std::array<double, 3>>& points) {
  Labelled d;
  for (const auto& p : points) d.add(p[0], p[1], static_cast<int32_t>(p[2]));
  d.add(0, 0, 9);
  d.add(4, 4, 9, 15 - static_cast<int>(points.size()));
  return d;
}

std::vector<FixtureCase> fixtureCases() {
  std::vector<FixtureCase> cases;
  cases.push_back({"noData", {}, {0, 5, nan}, {0, 5, 1}, {-1, -1, -1}});
  cases.push_back({"noQueries", unitSquareCorners(), {}, {}, {}});
  cases.push_back({"queryOnDataPoint", unitSquareCorners(), {1, 0}, {0, 1}, {1, 2}});
  {
    Labelled d = unitSquareCorners();
    d.add(1, 1, 0, 2);  // (1, 1) now holds labels 3, 0, 0
    cases.push_back({"queryOnSharedSpot", d, {1}, {1}, {0}});
  }
  {
    Labelled d;
    d.add(1, 0, 3);
    d.add(-1, 0, 2);
    d.add(5, 5, 0);
    cases.push_back({"tieThreeAndTwo", d, {0}, {0}, {2}});
  }
  {
    Labelled d;
    d.add(1, 0, 2);
    d.add(0, -1, 1);
    d.add(0, 1, 2);
    d.add(4, 4, 0);
    cases.push_back({"tieTwoTwoOne", d, {0}, {0}, {2}});
  }
  {
    // 3e9 / g does not fit an int32, so those queries start in column or
    // row 0, on the far side from their nearest points.
    Labelled d = unitSquareCorners();
    d.add(1.2, 0.5, 4);
    d.add(-0.2, 0.5, 5);
    cases.push_back({"farOutside", d,
                     {1000, -1e6, 3e9, -3e9, 0.5, 0.5, 0.5},
                     {0.5, -1e6, 0.5, 0.5, -1e7, 2e7, 3e9},
                     {4, 0, 4, 5, 0, 2, 2}});
  }
  cases.push_back({"nanQuery", unitSquareCorners(), {nan, 0, nan}, {0, nan, nan},
                   {-1, -1, -1}});
  {
    // Every finite point is at distance +inf: all count, 1 and 2 tie on two.
    Labelled d;
    d.add(0, 0, 2);
    d.add(1, 0, 1);
    d.add(2, 3, 1);
    d.add(5, 1, 2);
    d.add(4, 4, 0);
    cases.push_back({"infiniteQuery", d,
                     {inf, 0, -inf, inf, inf},
                     {0, -inf, inf, inf, nan},
                     {1, 1, 1, 1, -1}});
  }
  {
    Labelled d;
    d.add(2, 3, 1, 3);
    d.add(2, 3, 0, 2);
    cases.push_back({"allOnOneSpot", d,
                     {2, 100, 2.0000000001, -inf},
                     {3, -5, 3, 3},
                     {1, 1, 1, 1}});
  }
  {
    Labelled d;
    d.add(0.5, -2, 4);
    cases.push_back({"oneDataPoint", d, {0.5, 1e5, -3}, {-2, 1e5, 7}, {4, 4, 4}});
  }
  {
    // The squared distance overflows to +inf, which still ties with itself.
    Labelled d;
    d.add(0, 0, 3);
    cases.push_back({"distanceOverflows", d, {1e300}, {1e300}, {3}});
  }
  {
    // From (0.5, 0.5) the first cell's margin is 0.5 and the point at
    // (0.5, 0) is at distance 0.5 too; its tie at (0.5, 1) lies in the next
    // ring, so stopping on margin^2 == best would miss it.
    Labelled d = sideOneCells({{0.5, 0, 1}, {0.5, 1, 0}});
    cases.push_back({"tieJustOutsideFirstCell", d, {0.5}, {0.5}, {0}});
  }
  {
    // Each query sits 0.1 inside one side of cell [1, 2)^2, nearer to the
    // point across that side than to the centre; a margin measured to the
    // wrong side of the square would stop with the centre.
    Labelled d = sideOneCells({{1.5, 1.5, 0},
                               {2.1, 1.5, 1},
                               {0.9, 1.5, 2},
                               {1.5, 0.9, 3},
                               {1.5, 2.1, 4}});
    cases.push_back({"nearerPointAcrossCellSide", d,
                     {1.9, 1.1, 1.5, 1.5},
                     {1.5, 1.5, 1.1, 1.9},
                     {1, 2, 3, 4}});
  }
  return cases;
}

class NearestLabelsFixture : public ::testing::TestWithParam<FixtureCase> {};

TEST_P(NearestLabelsFixture, GivesExpectedLabels) {
  const FixtureCase& c = GetParam();
  EXPECT_EQ(run(c.data, c.qx, c.qy), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, NearestLabelsFixture, ::testing::ValuesIn(fixtureCases()),
    [](const ::testing::TestParamInfo<FixtureCase>& info) { return info.param.name; });

// The tie rule applied directly: among all points at the smallest distance,
// the most frequent label, the smallest on equal counts.
int32_t bruteNearest(const Labelled& data, double qx, double qy) {
  double best = inf;
  for (size_t i = 0; i < data.x.size(); ++i) {
    const double dx = data.x[i] - qx;
    const double dy = data.y[i] - qy;
    const double d = dx * dx + dy * dy;
    if (d < best) best = d;
  }
  std::map<int32_t, int> counts;
  for (size_t i = 0; i < data.x.size(); ++i) {
    const double dx = data.x[i] - qx;
    const double dy = data.y[i] - qy;
    if (dx * dx + dy * dy == best) ++counts[data.label[i]];
  }
  int32_t choice = -1;
  int most = 0;
  for (const auto& [label, count] : counts)
    if (count > most) {
      most = count;
      choice = label;
    }
  return choice;
}

// The point behind the label: of the points at the smallest distance that
// carry the label the tie rule picks, the one of smallest index; with that
// smallest distance, or -1 and NaN when nothing counts.
struct PointChoice {
  int32_t point;
  double squared;
};

PointChoice brutePoint(const Labelled& data, double qx, double qy) {
  const int32_t label = bruteNearest(data, qx, qy);
  if (label < 0) return {-1, nan};
  double best = inf;
  for (size_t i = 0; i < data.x.size(); ++i) {
    const double dx = data.x[i] - qx;
    const double dy = data.y[i] - qy;
    const double d = dx * dx + dy * dy;
    if (d < best) best = d;
  }
  for (size_t i = 0; i < data.x.size(); ++i) {
    const double dx = data.x[i] - qx;
    const double dy = data.y[i] - qy;
    if (dx * dx + dy * dy == best && data.label[i] == label)
      return {static_cast<int32_t>(i), best};
  }
  return {-1, nan};
}

std::vector<PointChoice> runPoints(const Labelled& data, const std::vector<double>& qx,
                                   const std::vector<double>& qy,
                                   tarnweave::WorkBudget* budget = nullptr) {
  std::vector<int32_t> point(qx.size(), -7);
  std::vector<double> squared(qx.size(), -7.0);
  tarnweave::nearestPoints(data.x.data(), data.y.data(), data.label.data(),
                           static_cast<int32_t>(data.x.size()), qx.data(), qy.data(),
                           static_cast<int32_t>(qx.size()), point.data(),
                           squared.data(), budget);
  std::vector<PointChoice> out;
  for (size_t j = 0; j < qx.size(); ++j) out.push_back({point[j], squared[j]});
  return out;
}

// Equal, NaN included.
bool sameChoice(const PointChoice& a, const PointChoice& b) {
  return a.point == b.point &&
         (a.squared == b.squared || (std::isnan(a.squared) && std::isnan(b.squared)));
}

struct LatticePattern {
  std::string name;
  int width, height;  // integer coordinates 0 .. width-1, 0 .. height-1
  int n;
  int nLabels;
  uint32_t seed;
};

class NearestLabelsBruteForce : public ::testing::TestWithParam<LatticePattern> {};

// Integer data and half-integer queries make squared distances exact, so
// exact ties are frequent and the oracle's distances equal the kernel's.
TEST_P(NearestLabelsBruteForce, MatchesExhaustiveSearch) {
  const LatticePattern& p = GetParam();
  std::mt19937 rng(p.seed);
  std::uniform_int_distribution<int> px(0, p.width - 1), py(0, p.height - 1);
  std::uniform_int_distribution<int32_t> pl(0, p.nLabels - 1);
  Labelled data;
  for (int i = 0; i < p.n; ++i) data.add(px(rng), py(rng), pl(rng));

  std::uniform_int_distribution<int> qxHalf(-6, 2 * p.width + 4);
  std::uniform_int_distribution<int> qyHalf(-6, 2 * p.height + 4);
  std::vector<double> qx, qy;
  for (int j = 0; j < 500; ++j) {
    qx.push_back(qxHalf(rng) * 0.5);
    qy.push_back(qyHalf(rng) * 0.5);
  }
  for (double far : {-1e4, 1e4}) {
    qx.push_back(far);
    qy.push_back(0.5);
    qx.push_back(0.5);
    qy.push_back(far);
  }

  const std::vector<int32_t> got = run(data, qx, qy);
  ASSERT_EQ(got.size(), qx.size());
  for (size_t j = 0; j < qx.size(); ++j)
    ASSERT_EQ(got[j], bruteNearest(data, qx[j], qy[j]))
        << "query " << j << " at (" << qx[j] << ", " << qy[j] << ")";
}

INSTANTIATE_TEST_SUITE_P(
    Patterns, NearestLabelsBruteForce,
    ::testing::Values(LatticePattern{"denseDuplicates", 4, 4, 60, 3, 11},
                      LatticePattern{"sparse", 40, 40, 300, 5, 12},
                      LatticePattern{"manyLabels", 10, 10, 800, 40, 13},
                      LatticePattern{"wideStrip", 2000, 3, 400, 4, 14},
                      LatticePattern{"singleRow", 50, 1, 120, 3, 15},
                      LatticePattern{"singleColumn", 1, 30, 90, 2, 16}),
    [](const ::testing::TestParamInfo<LatticePattern>& info) { return info.param.name; });

// Scenes for comparing the kernel with the previous grid kernel and with the
// tie rule applied directly. Queries cover the data's extent and beyond,
// every data point and some far away, in random order.
struct Scene {
  std::string name;
  Labelled data;
  std::vector<double> qx, qy;
};

void PrintTo(const Scene& s, std::ostream* os) { *os << s.name; }

void addQueries(Scene& s, std::mt19937& rng, int count) {
  double x0 = s.data.x[0], x1 = x0, y0 = s.data.y[0], y1 = y0;
  for (size_t i = 0; i < s.data.x.size(); ++i) {
    x0 = std::min(x0, s.data.x[i]);
    x1 = std::max(x1, s.data.x[i]);
    y0 = std::min(y0, s.data.y[i]);
    y1 = std::max(y1, s.data.y[i]);
  }
  const double wx = x1 - x0 + 1, wy = y1 - y0 + 1;
  std::uniform_real_distribution<double> ux(x0 - wx / 2, x1 + wx / 2);
  std::uniform_real_distribution<double> uy(y0 - wy / 2, y1 + wy / 2);
  for (int j = 0; j < count; ++j) {
    s.qx.push_back(ux(rng));
    s.qy.push_back(uy(rng));
  }
  for (size_t i = 0; i < s.data.x.size(); i += 7) {
    s.qx.push_back(s.data.x[i]);
    s.qy.push_back(s.data.y[i]);
  }
  for (double far : {-1e6, 1e6}) {
    s.qx.insert(s.qx.end(), {far, x0, far, far});
    s.qy.insert(s.qy.end(), {y0, far, far, -far});
  }
}

Scene clusters(const std::string& name, int n, int count, double spread,
               double sd, bool outlier, uint32_t seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> centre(0, spread);
  std::normal_distribution<double> jitter(0, sd);
  std::vector<double> cx(count), cy(count);
  for (int k = 0; k < count; ++k) {
    cx[k] = centre(rng);
    cy[k] = centre(rng);
  }
  Scene s{name, {}, {}, {}};
  for (int i = 0; i < n; ++i) {
    const int k = static_cast<int>(rng() % count);
    s.data.add(cx[k] + jitter(rng), cy[k] + jitter(rng), static_cast<int32_t>(rng() % 4));
  }
  if (outlier) s.data.add(1e3 * spread, 1e3 * spread, 1);
  addQueries(s, rng, 1500);
  return s;
}

// Integer points with repeats: queries on lattice points, cell midpoints and
// edge midpoints tie between many points at exactly equal distances.
Scene lattice(const std::string& name, int side, int n, int nLabels,
              uint32_t seed) {
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> at(0, side - 1);
  Scene s{name, {}, {}, {}};
  for (int i = 0; i < n; ++i)
    s.data.add(at(rng), at(rng), static_cast<int32_t>(rng() % nLabels));
  for (int a = -2; a <= 2 * side + 2; ++a)
    for (int b = -2; b <= 2 * side + 2; ++b) {
      s.qx.push_back(a * 0.5);
      s.qy.push_back(b * 0.5);
    }
  addQueries(s, rng, 200);
  return s;
}

std::vector<Scene> scenes() {
  std::vector<Scene> all;
  {
    std::mt19937 rng(21);
    std::uniform_real_distribution<double> u(0, 1);
    Scene s{"uniform", {}, {}, {}};
    for (int i = 0; i < 3000; ++i) s.data.add(u(rng), u(rng), static_cast<int32_t>(rng() % 5));
    addQueries(s, rng, 1500);
    all.push_back(s);
  }
  all.push_back(clusters("tightClusters", 3000, 20, 1, 0.002, false, 22));
  all.push_back(clusters("tightClustersFarOutlier", 3000, 20, 1, 0.002, true, 23));
  all.push_back(clusters("farApartClusters", 3000, 5, 1e5, 1, false, 24));
  all.push_back(lattice("sparseLattice", 30, 400, 3, 25));
  all.push_back(lattice("denseLattice", 12, 3000, 4, 26));
  {
    // Few spots holding many points each: boxes of zero size everywhere.
    std::mt19937 rng(27);
    Scene s{"fewSpots", {}, {}, {}};
    for (int i = 0; i < 2000; ++i)
      s.data.add(static_cast<double>(rng() % 3), static_cast<double>(rng() % 2),
                 static_cast<int32_t>(rng() % 3));
    addQueries(s, rng, 300);
    all.push_back(s);
  }
  {
    // One point a billion cluster widths away: the middle of the box splits
    // it off alone, so the split falls back to a median.
    Scene s = clusters("outlierAtSpread1e9", 3000, 3, 1, 1e-3, false, 28);
    s.data.add(1e9, -1e9, 2);
    std::mt19937 rng(29);
    addQueries(s, rng, 300);
    all.push_back(s);
  }
  {
    // Geometric spacing: every middle split is lopsided, which makes the
    // deepest trees the splits allow.
    std::mt19937 rng(30);
    Scene s{"geometricSpacing", {}, {}, {}};
    for (int k = -300; k < 300; ++k)
      s.data.add(std::pow(1.1, k), std::pow(1.1, (k * 7) % 300), static_cast<int32_t>(rng() % 3));
    addQueries(s, rng, 500);
    for (int k = -300; k < 300; k += 3) {
      s.qx.push_back(std::pow(1.1, k) * 1.05);
      s.qy.push_back(0);
    }
    all.push_back(s);
  }
  {
    // All on one line, with repeats: boxes of no height, splits at equal
    // keys, and queries at equal distances to points on both sides.
    std::mt19937 rng(31);
    Scene s{"lineWithRepeats", {}, {}, {}};
    for (int i = 0; i < 1500; ++i)
      s.data.add(static_cast<double>(rng() % 200), 5.0, static_cast<int32_t>(rng() % 4));
    addQueries(s, rng, 300);
    for (int a = -4; a <= 404; ++a) {
      s.qx.push_back(a * 0.5);
      s.qy.push_back(a % 3 == 0 ? 5.0 : 7.5);
    }
    all.push_back(s);
  }
  return all;
}

class NearestLabelsScenes : public ::testing::TestWithParam<Scene> {};

TEST_P(NearestLabelsScenes, MatchesGridKernelAndTieRule) {
  const Scene& s = GetParam();
  const std::vector<int32_t> got = run(s.data, s.qx, s.qy);
  const std::vector<int32_t> grid = grid_reference::gridNearestLabels(
      s.data.x.data(), s.data.y.data(), s.data.label.data(),
      static_cast<int32_t>(s.data.x.size()), s.qx.data(), s.qy.data(),
      static_cast<int32_t>(s.qx.size()));
  ASSERT_EQ(got.size(), s.qx.size());
  for (size_t j = 0; j < s.qx.size(); ++j) {
    ASSERT_EQ(got[j], grid[j]) << "query " << j << " at (" << s.qx[j] << ", " << s.qy[j] << ")";
    ASSERT_EQ(got[j], bruteNearest(s.data, s.qx[j], s.qy[j]))
        << "query " << j << " at (" << s.qx[j] << ", " << s.qy[j] << ")";
  }
}

// Alone, a query is the only one of its group, so the search cannot lean on
// its neighbours: the parts of the tree it skips must be skipped for it.
TEST_P(NearestLabelsScenes, EachQueryAloneMatchesTieRule) {
  const Scene& s = GetParam();
  for (size_t j = 0; j < s.qx.size(); j += 5) {
    const std::vector<int32_t> got = run(s.data, {s.qx[j]}, {s.qy[j]});
    ASSERT_EQ(got[0], bruteNearest(s.data, s.qx[j], s.qy[j]))
        << "query " << j << " at (" << s.qx[j] << ", " << s.qy[j] << ")";
  }
}

// The point chosen carries the label and lies at the smallest distance,
// given exactly; of several such, the first in the order of the points.
TEST_P(NearestLabelsScenes, PointsMatchTieRule) {
  const Scene& s = GetParam();
  const std::vector<PointChoice> got = runPoints(s.data, s.qx, s.qy);
  const std::vector<int32_t> labels = run(s.data, s.qx, s.qy);
  for (size_t j = 0; j < s.qx.size(); ++j) {
    const PointChoice want = brutePoint(s.data, s.qx[j], s.qy[j]);
    ASSERT_TRUE(sameChoice(got[j], want))
        << "query " << j << " at (" << s.qx[j] << ", " << s.qy[j] << "): point "
        << got[j].point << " at " << got[j].squared << ", not " << want.point
        << " at " << want.squared;
    ASSERT_EQ(labels[j], got[j].point < 0 ? -1 : s.data.label[got[j].point]);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Scenes, NearestLabelsScenes, ::testing::ValuesIn(scenes()),
    [](const ::testing::TestParamInfo<Scene>& info) { return info.param.name; });

// Points with a non-finite coordinate are at distance +inf or NaN from every
// query, so they count only where nothing finite is nearer.
TEST(NearestLabelsKernel, NonFinitePointsCountOnlyAtInfiniteDistance) {
  struct Case {
    std::string name;
    Labelled data;
  };
  std::vector<Case> cases;
  {
    Labelled d;
    d.add(0, 0, 1);
    d.add(nan, 0, 0, 3);
    d.add(inf, 2, 0, 3);
    d.add(1, -inf, 2, 3);
    for (int i = 0; i < 40; ++i) d.add(i % 5, i / 5, i % 3);
    cases.push_back({"mixed", d});
  }
  {
    Labelled d;
    d.add(inf, 0, 2);
    d.add(-inf, inf, 2);
    d.add(0, nan, 1);
    d.add(3, inf, 0);
    cases.push_back({"onlyNonFinite", d});
  }
  const std::vector<double> qx{0.4, 2, inf, -inf, inf, 0, nan, 1e300};
  const std::vector<double> qy{0.2, 9, 0, 5, inf, -inf, 0, 1e300};
  for (const Case& c : cases) {
    const std::vector<int32_t> got = run(c.data, qx, qy);
    for (size_t j = 0; j < qx.size(); ++j)
      EXPECT_EQ(got[j], bruteNearest(c.data, qx[j], qy[j]))
          << c.name << ", query " << j;
  }
}

// Labels far above the number of distinct labels, and more distinct labels
// than a first guess at their number: the tally follows the distinct labels.
TEST(NearestLabelsKernel, LargeAndManyDistinctLabels) {
  std::mt19937 rng(31);
  std::uniform_int_distribution<int32_t> anyLabel(0, std::numeric_limits<int32_t>::max());
  std::vector<int32_t> pool(3000);
  for (int32_t& l : pool) l = anyLabel(rng);
  pool[0] = std::numeric_limits<int32_t>::max();
  pool[1] = 0;
  Labelled data;
  for (int i = 0; i < 6000; ++i)
    data.add(static_cast<double>(rng() % 40), static_cast<double>(rng() % 40),
             pool[rng() % pool.size()]);
  std::vector<double> qx, qy;
  for (int j = 0; j < 2000; ++j) {
    qx.push_back((static_cast<int>(rng() % 90) - 5) * 0.5);
    qy.push_back((static_cast<int>(rng() % 90) - 5) * 0.5);
  }
  qx.push_back(inf);
  qy.push_back(0);
  const std::vector<int32_t> got = run(data, qx, qy);
  for (size_t j = 0; j < qx.size(); ++j)
    ASSERT_EQ(got[j], bruteNearest(data, qx[j], qy[j])) << "query " << j;
}

// Which point stands behind a tie: one of the winning label, never merely
// the first met, and of those the first in the order of the points.
TEST(NearestPointsKernel, PointOfATieCarriesTheWinningLabel) {
  struct Case {
    std::string name;
    Labelled data;
    double qx, qy;
    PointChoice want;
  };
  std::vector<Case> cases;
  {
    Labelled d;  // label 3 comes first, label 2 has the majority
    d.add(1, 0, 3);
    d.add(0, 1, 2);
    d.add(-1, 0, 2);
    cases.push_back({"majority", d, 0, 0, {1, 1.0}});
  }
  {
    Labelled d;  // one each: the smaller label, its first point
    d.add(0, -1, 5);
    d.add(1, 0, 4);
    d.add(-1, 0, 4);
    d.add(0, 1, 5);
    d.add(7, 7, 0);
    cases.push_back({"smallerLabel", d, 0, 0, {1, 1.0}});
  }
  {
    Labelled d;  // every point at +inf from the query
    d.add(0, 0, 1);
    d.add(1, 0, 0);
    d.add(2, 0, 1);
    cases.push_back({"infiniteQuery", d, inf, 0, {0, inf}});
  }
  {
    Labelled d;
    d.add(0, 0, 1);
    cases.push_back({"nanQuery", d, nan, 0, {-1, nan}});
    cases.push_back({"noPoints", Labelled{}, 0, 0, {-1, nan}});
  }
  for (const Case& c : cases) {
    const PointChoice got = runPoints(c.data, {c.qx}, {c.qy})[0];
    EXPECT_TRUE(sameChoice(got, c.want))
        << c.name << ": point " << got.point << " at " << got.squared;
  }
}

// More queries than one block holds, NaN and infinite ones among them: the
// blocks answer each query as if it came alone.
TEST(NearestPointsKernel, QueriesBeyondOneBlock) {
  std::mt19937 rng(41);
  Labelled data;
  for (int i = 0; i < 60; ++i)
    data.add(static_cast<double>(rng() % 6), static_cast<double>(rng() % 6),
             static_cast<int32_t>(rng() % 3));
  const size_t m = (size_t(1) << 20) + 3001;
  std::vector<double> qx(m), qy(m);
  for (size_t j = 0; j < m; ++j) {
    qx[j] = (static_cast<int>(rng() % 17) - 2) * 0.5;
    qy[j] = (static_cast<int>(rng() % 17) - 2) * 0.5;
  }
  for (size_t j : {size_t(0), (size_t(1) << 20) - 1, size_t(1) << 20, m - 1}) {
    qx[j - (j == m - 1 ? 7 : 0)] = nan;
    qy[j + (j == 0 ? 3 : 0)] = -inf;
  }
  const std::vector<PointChoice> got = runPoints(data, qx, qy);
  // The answers depend on the location alone, so one per distinct finite
  // location (NaN cannot be a key).
  std::map<std::pair<double, double>, PointChoice> known;
  for (size_t j = 0; j < m; ++j) {
    const std::pair<double, double> at{qx[j], qy[j]};
    PointChoice want;
    if (!std::isfinite(qx[j]) || !std::isfinite(qy[j])) {
      want = brutePoint(data, qx[j], qy[j]);
    } else {
      auto found = known.find(at);
      if (found == known.end()) found = known.emplace(at, brutePoint(data, at.first, at.second)).first;
      want = found->second;
    }
    ASSERT_TRUE(sameChoice(got[j], want))
        << "query " << j << " at (" << qx[j] << ", " << qy[j] << "): " << got[j].point
        << " at " << got[j].squared << ", not " << want.point << " at " << want.squared;
  }
}

struct CheckCount {
  int calls = 0;
  int throwAt = -1;  // the call that throws, -1 for none
};

void countCheck(void* context) {
  CheckCount& c = *static_cast<CheckCount*>(context);
  if (++c.calls == c.throwAt) throw std::runtime_error("interrupted");
}

// The budget follows the work done, not the number of queries: a handful
// of queries tied with many points still reaches the check often, and a
// check that throws ends the call at once.
TEST(NearestPointsKernel, BudgetFollowsWork) {
  Labelled data;
  data.add(0, 0, 1, 20000);
  data.add(0, 0, 2, 20000);
  CheckCount count;
  tarnweave::WorkBudget budget;
  budget.check = countCheck;
  budget.context = &count;
  budget.every = 1000;
  auto callsFor = [&](const std::vector<double>& qx) {
    count.calls = 0;
    budget.spent = 0;
    const std::vector<PointChoice> got = runPoints(data, qx, std::vector<double>(qx.size(), 0.0), &budget);
    for (const PointChoice& c : got) EXPECT_TRUE(sameChoice(c, {0, c.squared}));
    return count.calls;
  };
  // Five more queries, each visiting the 2500 leaves and 2499 inner nodes
  // twice for a tie of 40000 points; the index is built in both calls.
  EXPECT_GE(callsFor({0.5, 1, 2, 3, 4, 5}) - callsFor({0.5}), 5 * 2 * 4999 / 1000);

  CheckCount stop;
  stop.throwAt = 3;
  budget.context = &stop;
  budget.spent = 0;
  EXPECT_THROW(runPoints(data, {1, 2}, {0, 0}, &budget), std::runtime_error);
  EXPECT_EQ(stop.calls, 3);
}

}  // namespace
