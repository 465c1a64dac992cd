#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "tarnweave.h"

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

}  // namespace
