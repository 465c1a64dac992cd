// Facts beside the concave hull: distinct points before and after the
// rounding against a set, points outside the ring against a test of every
// point against every edge, and the checked hull against concaveman_r.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "concaveman.h"
#include "concaveman_check.h"
#include "concaveman_search.h"

namespace {

using concaveman::HullRing;
const double kInf = std::numeric_limits<double>::infinity();

uint64_t bitsOf(double v) {
  uint64_t b;
  std::memcpy(&b, &v, sizeof b);
  return b;
}

struct Points {
  std::vector<double> x, y;
};

// ----------------------------------------------------------- distinct points

int64_t distinctBySet(const std::vector<double>& x, const std::vector<double>& y) {
  std::set<std::pair<double, double>> seen;  // -0 and +0 compare equal
  for (size_t i = 0; i < x.size(); ++i) seen.insert({x[i], y[i]});
  return static_cast<int64_t>(seen.size());
}

// Points on a lattice of `step` with jitter below half a step, so rounding
// to the lattice merges some of them, plus exact repeats and signed zeros.
Points jittered(uint64_t seed, int n, int cells, double step) {
  std::mt19937_64 rng(seed);
  std::uniform_int_distribution<int> cell(-cells, cells);
  std::uniform_real_distribution<double> jitter(-0.49, 0.49);
  Points p;
  for (int i = 0; i < n; ++i) {
    if (i > 0 && i % 7 == 0) {
      p.x.push_back(p.x[i / 2]);
      p.y.push_back(p.y[i / 2]);
    } else if (i % 11 == 0) {
      p.x.push_back(i % 2 ? -0.0 : 0.0);
      p.y.push_back(step * cell(rng));
    } else {
      p.x.push_back(step * (cell(rng) + jitter(rng)));
      p.y.push_back(step * (cell(rng) + jitter(rng)));
    }
  }
  return p;
}

Points latticeRounded(const Points& p, double step) {
  Points r;
  for (size_t i = 0; i < p.x.size(); ++i) {
    r.x.push_back(std::round(p.x[i] / step) * step);
    r.y.push_back(std::round(p.y[i] / step) * step);
  }
  return r;
}

TEST(CountDistinct, MatchesASetBeforeAndAfterRounding) {
  struct Case {
    const char* name;
    Points points;
    double step;
  };
  const std::vector<Case> cases = {
      {"none", {}, 1},
      {"one", {{3}, {4}}, 1},
      {"signed_zeros", {{0.0, -0.0, 0.0, -0.0}, {-0.0, 0.0, 1, 1}}, 1},
      {"all_equal", {std::vector<double>(5000, 2.5), std::vector<double>(5000, -1)}, 1},
      {"few_cells", jittered(1, 3000, 5, 1), 1},
      {"many_buckets", jittered(2, 200000, 300, 0.001), 0.001},
      {"nearly_distinct", jittered(3, 50000, 100000, 1), 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Points r = latticeRounded(c.points, c.step);
    const size_t n = c.points.x.size();
    int64_t distinct = -2, distinctRounded = -2;
    concaveman::countDistinct(c.points.x.data(), c.points.y.data(), r.x.data(),
                              r.y.data(), n, &distinct, &distinctRounded, nullptr);
    EXPECT_EQ(distinct, distinctBySet(c.points.x, c.points.y));
    EXPECT_EQ(distinctRounded, distinctBySet(r.x, r.y));
  }
}

// ------------------------------------------------------------ outside points

// Every point against every edge, by the same exact rule: on an edge, or
// an odd number of crossings of the ray towards +x, lower ends included.
struct Oracle {
  int64_t count = 0;
  double farthest = 0;
  int64_t farthestPoint = -1;
};

double segmentDist2(double px, double py, double x0, double y0, double x1,
                    double y1) {
  return concaveman::pointSegmentDist2(px, py, x0, y0, x1, y1);
}

Oracle outsideByEveryEdge(const Points& p, const HullRing& ring) {
  Oracle o;
  double farthest2 = -1;
  for (size_t i = 0; i < p.x.size(); ++i) {
    const double px = p.x[i], py = p.y[i];
    bool odd = false, on = false;
    double near2 = kInf;
    for (size_t e = 0; e + 1 < ring.size(); ++e) {
      std::array<double, 2> lo = ring[e], hi = ring[e + 1];
      if (lo[1] > hi[1]) std::swap(lo, hi);
      near2 = std::min(near2, segmentDist2(px, py, lo[0], lo[1], hi[0], hi[1]));
      const int side = concaveman::detail::orient3_sign(lo[0], lo[1], hi[0], hi[1], px, py);
      const bool inBox = px >= std::min(lo[0], hi[0]) && px <= std::max(lo[0], hi[0]) &&
                         py >= lo[1] && py <= hi[1];
      if (side == 0 && inBox) on = true;
      if (lo[1] <= py && py < hi[1] && side == -1) odd = !odd;
    }
    if (on || odd) continue;
    ++o.count;
    if (near2 > farthest2) {
      farthest2 = near2;
      o.farthestPoint = static_cast<int64_t>(i);
    }
  }
  if (o.farthestPoint >= 0) o.farthest = std::sqrt(farthest2);
  return o;
}

// Probes on a quarter grid over and beyond a ring: many on its edges and
// vertices, at the height of its vertices, and far away.
Points probesAround(const HullRing& ring, uint64_t seed, int n) {
  double minX = ring[0][0], maxX = minX, minY = ring[0][1], maxY = minY;
  for (const auto& v : ring) {
    minX = std::min(minX, v[0]);
    maxX = std::max(maxX, v[0]);
    minY = std::min(minY, v[1]);
    maxY = std::max(maxY, v[1]);
  }
  std::mt19937_64 rng(seed);
  std::uniform_real_distribution<double> u(-0.2, 1.2);
  Points p;
  for (int i = 0; i < n; ++i) {
    const auto& v = ring[rng() % (ring.size() - 1)];
    const auto& w = ring[rng() % (ring.size() - 1)];
    switch (i % 4) {
      case 0:  // a vertex, or the middle of a pair of vertices
        p.x.push_back(i % 8 ? v[0] : (v[0] + w[0]) / 2);
        p.y.push_back(i % 8 ? v[1] : (v[1] + w[1]) / 2);
        break;
      case 1:  // at a vertex's height
        p.x.push_back(std::round(4 * (minX + u(rng) * (maxX - minX))) / 4);
        p.y.push_back(v[1]);
        break;
      default:
        p.x.push_back(std::round(4 * (minX + u(rng) * (maxX - minX))) / 4);
        p.y.push_back(std::round(4 * (minY + u(rng) * (maxY - minY))) / 4);
    }
  }
  p.x.push_back(1e3 * (maxX - minX + 1));
  p.y.push_back(minY);
  return p;
}

Points quarterGrid(uint64_t seed, int n, int half) {
  std::mt19937_64 rng(seed);
  std::uniform_int_distribution<int> g(-4 * half, 4 * half);
  Points p;
  for (int i = 0; i < n; ++i) {
    p.x.push_back(g(rng) / 4.0);
    p.y.push_back(g(rng) / 4.0);
  }
  return p;
}

void expectSameAsOracle(const Points& p, const HullRing& ring) {
  const concaveman::OutsideFacts got = concaveman::pointsOutside(p.x, p.y, ring, nullptr);
  const Oracle want = outsideByEveryEdge(p, ring);
  EXPECT_EQ(got.count, want.count);
  EXPECT_EQ(got.farthestPoint, want.farthestPoint);
  EXPECT_EQ(bitsOf(got.farthest), bitsOf(want.farthest));
}

// A U open to the right, 3/16 wide and high, its back cut into many edges
// so that the bands are thin.
HullRing uShape() {
  HullRing ring;
  for (int i = 0; i <= 24; ++i) ring.push_back({0, 3.0 * i / 24});
  const double rest[][2] = {{3, 3}, {3, 2}, {1, 2}, {1, 1}, {3, 1}, {3, 0}, {0, 0}};
  for (const auto& v : rest) ring.push_back({v[0], v[1]});
  for (auto& v : ring) v = {v[0] / 16, v[1] / 16};
  return ring;
}

TEST(PointsOutside, SmallRingsByHand) {
  // A clockwise square with a dent from the top, a horizontal top edge and
  // a vertex at every height a probe takes.
  const HullRing dented = {{4, 0}, {0, 0}, {0, 4}, {2, 2}, {4, 4}, {4, 0}};
  struct Case {
    const char* name;
    HullRing ring;
    Points probes;
    int64_t count, farthestPoint;
    double farthest;
  };
  const std::vector<Case> cases = {
      {"inside_and_corners", dented, {{1, 0, 4, 2, 0}, {1, 0, 4, 2, 2}}, 0, -1, 0},
      {"on_edges", dented, {{1, 3, 2, 1, 4}, {0, 3, 0, 3, 1}}, 0, -1, 0},
      {"in_the_dent", dented, {{2, 1, 3}, {3, 3.5, 3.5}}, 3, 0, std::sqrt(0.5)},
      {"beyond", dented, {{-1, 5, 2}, {2, 4, -3}}, 3, 2, 3},
      // The dent's apex is at the height of no other vertex; its left and
      // right make the ray pass through it.
      {"through_the_apex", dented, {{1, 1.5, 3}, {2, 2, 2}}, 0, -1, 0},
      // In the mouth of a U: the nearest edges lie bands away from the
      // probe's, at a distance below 1.
      {"mouth_of_a_u", uShape(), {{2.5 / 16}, {1.5 / 16}}, 1, 0, 0.5 / 16},
      {"single_point", {{3, 4}, {3, 4}, {3, 4}}, {{3, 3}, {4, 5}}, 1, 1, 1},
      {"segment", {{2, 2}, {0, 0}, {2, 2}}, {{1, 1, 0}, {1, 0, 0}}, 1, 1, std::sqrt(0.5)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const concaveman::OutsideFacts got =
        concaveman::pointsOutside(c.probes.x, c.probes.y, c.ring, nullptr);
    EXPECT_EQ(got.count, c.count);
    EXPECT_EQ(got.farthestPoint, c.farthestPoint);
    EXPECT_DOUBLE_EQ(got.farthest, c.farthest);
    expectSameAsOracle(c.probes, c.ring);
  }
}

TEST(PointsOutside, AgreesWithEveryEdgeOnHullsAndProbes) {
  struct Case {
    const char* name;
    Points points;
    double ratio;
  };
  Points spiral;  // a ring that winds, so bands hold many edges
  for (int i = 0; i < 400; ++i) {
    const double t = 0.05 * i;
    spiral.x.push_back(std::round(4 * t * std::cos(t)) / 4);
    spiral.y.push_back(std::round(4 * t * std::sin(t)) / 4);
  }
  // Distances below 1 too, where a search that stopped by the distance
  // instead of its square would stop too early.
  Points small = quarterGrid(4, 3000, 30);
  for (double& v : small.x) v /= 1024;
  for (double& v : small.y) v /= 1024;
  const std::vector<Case> cases = {
      {"grid_ratio1", quarterGrid(4, 3000, 30), 1},
      {"small_grid_ratio1", small, 1},
      {"grid_ratio2", quarterGrid(5, 3000, 30), 2},
      {"grid_convex", quarterGrid(6, 500, 30), kInf},
      {"coarse_grid_ratio0", quarterGrid(7, 400, 2), 0},
      {"spiral_ratio0", spiral, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const HullRing ring = concaveman::concave_hull(c.points.x, c.points.y, c.ratio, 0);
    expectSameAsOracle(c.points, ring);
    expectSameAsOracle(probesAround(ring, 8, 4000), ring);
  }
}

TEST(PointsOutside, FindsThePointTheDiggingLeftOut) {
  // (32, 42) ends alone in a leaf of the point index and is left outside.
  const Points p = {{32, 13, 16, 30, 32, 0, 40, 34, 54, 14, 56, 11, 20, 58, 56, 24, 44},
                    {42, 53, 46, 11, 18, 57, 35, 10, 8, 16, 41, 39, 7, 59, 15, 0, 47}};
  const HullRing ring = concaveman::concave_hull(p.x, p.y, 2, 0);
  const concaveman::OutsideFacts got = concaveman::pointsOutside(p.x, p.y, ring, nullptr);
  EXPECT_EQ(got.count, 1);
  EXPECT_EQ(got.farthestPoint, 0);
  // The ring passes below it, along (16, 46)-(40, 35).
  EXPECT_DOUBLE_EQ(got.farthest, std::sqrt(segmentDist2(32, 42, 40, 35, 16, 46)));
}

// --------------------------------------------------------- the checked hull

TEST(ConcaveHullChecked, GivesConcavemanRsRingAndItsFacts) {
  std::mt19937_64 rng(9);
  std::uniform_real_distribution<double> u(0, 1);
  Points fine, tiny, fourDecimals;
  for (int i = 0; i < 20000; ++i) {
    fine.x.push_back(u(rng));
    fine.y.push_back(u(rng));
    tiny.x.push_back(u(rng) * 1e-7);
    tiny.y.push_back(u(rng) * 1e-7);
    fourDecimals.x.push_back(std::round(u(rng) * 1e4) / 1e4);
    fourDecimals.y.push_back(std::round(u(rng) * 1e4) / 1e4);
  }
  fine.x[7] = 3e-6;  // kept to 5 significant digits
  struct Case {
    const char* name;
    Points points;
    double ratio, minLength;
    bool moved, tiny;
  };
  const std::vector<Case> cases = {
      {"fine", fine, 2, 0, true, true},
      {"tiny", tiny, 1, 0, true, true},
      {"four_decimals", fourDecimals, 3, 0.01, false, false},
      {"single_point", {{3}, {4}}, 2, 0, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Points& p = c.points;
    const concaveman::CheckedHull hull = concaveman::concave_hull_checked(
        p.x.data(), p.y.data(), p.x.size(), c.ratio, c.minLength, nullptr);
    const HullRing ring = concaveman::concaveman_r(p.x, p.y, c.ratio, c.minLength);
    ASSERT_EQ(hull.ring.size(), ring.size());
    EXPECT_EQ(std::memcmp(hull.ring.data(), ring.data(), ring.size() * sizeof ring[0]), 0);

    Points r;
    double moved = 0;
    for (size_t i = 0; i < p.x.size(); ++i) {
      r.x.push_back(concaveman::detail::json4(p.x[i]));
      r.y.push_back(concaveman::detail::json4(p.y[i]));
      moved = std::max({moved, std::fabs(r.x[i] - p.x[i]), std::fabs(r.y[i] - p.y[i])});
    }
    EXPECT_EQ(hull.rounding.moved, moved);
    EXPECT_EQ(hull.rounding.moved > 0, c.moved);
    EXPECT_EQ(hull.rounding.tiny, c.tiny);
    const auto xs = std::minmax_element(p.x.begin(), p.x.end());
    const auto ys = std::minmax_element(p.y.begin(), p.y.end());
    EXPECT_EQ(hull.rounding.extent, std::max(*xs.second - *xs.first, *ys.second - *ys.first));
    // Counted only when something moved; then against sets.
    EXPECT_EQ(hull.rounding.distinct, c.moved ? distinctBySet(p.x, p.y) : -1);
    EXPECT_EQ(hull.rounding.distinctRounded, c.moved ? distinctBySet(r.x, r.y) : -1);
    const Oracle want = outsideByEveryEdge(r, hull.ring);
    EXPECT_EQ(hull.outside.count, want.count);
    EXPECT_EQ(hull.outside.farthestPoint, want.farthestPoint);
    EXPECT_EQ(bitsOf(hull.outside.farthest), bitsOf(want.farthest));
  }
  // Tiny coordinates keep 5 significant digits: nothing merges.
  const concaveman::CheckedHull t = concaveman::concave_hull_checked(
      tiny.x.data(), tiny.y.data(), 20, 2, 0, nullptr);
  EXPECT_EQ(t.rounding.distinctRounded, 20);
}

TEST(ConcaveHullChecked, FailsAsTheHullDoes) {
  const std::vector<double> x = {0, 1, std::nan("")}, y = {0, 1, 2};
  EXPECT_THROW(concaveman::concave_hull_checked(x.data(), y.data(), 3, 2, 0, nullptr),
               std::invalid_argument);
  EXPECT_THROW(concaveman::concave_hull_checked(x.data(), y.data(), 0, 2, 0, nullptr),
               std::invalid_argument);
}

}  // namespace
