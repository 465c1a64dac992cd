#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "tarnweave.h"

namespace {

using tarnweave::Pt;
using tarnweave::Ring;
using tarnweave::Window;

const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

Ring square(double x0, double y0, double x1, double y1) {
  return {{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}};
}

Ring reversed(Ring r) { return Ring(r.rbegin(), r.rend()); }

Ring scaled(Ring r, double f) {
  for (Pt& p : r) p = {p.x * f, p.y * f};
  return r;
}

// m vertices around the origin at radii drawn from [lo, hi].
Ring star(int m, double lo, double hi, unsigned seed) {
  std::mt19937_64 rng(seed);
  std::uniform_real_distribution<double> u(lo, hi);
  Ring r;
  for (int k = 0; k < m; ++k) {
    const double a = 2 * M_PI * k / m, rad = u(rng);
    r.push_back({rad * std::cos(a), rad * std::sin(a)});
  }
  return r;
}

struct Answers {
  std::vector<int32_t> inside;
  std::vector<double> distance;
};

Answers against(const Window& w, const std::vector<Pt>& pts, bool distance = true) {
  std::vector<double> x, y;
  for (const Pt& p : pts) {
    x.push_back(p.x);
    y.push_back(p.y);
  }
  Answers a{std::vector<int32_t>(pts.size(), 7), std::vector<double>(pts.size(), -1)};
  tarnweave::windowPoints(x.data(), y.data(), pts.size(), w, a.inside.data(),
                          distance ? a.distance.data() : nullptr);
  return a;
}

// The crossing rule spelled out over every edge, on coordinates relative to
// the point: an edge counts when its ends lie on either side of the point's
// height (the height itself counting as above) and it crosses to the right.
int literalWinding(const Window& w, Pt p) {
  int c = 0;
  for (const Ring& r : w) {
    for (std::size_t e = 0; e < r.size(); ++e) {
      const Pt a{r[e].x - p.x, r[e].y - p.y};
      const Pt b{r[(e + 1) % r.size()].x - p.x, r[(e + 1) % r.size()].y - p.y};
      if ((a.y < 0) == (b.y < 0)) continue;
      const bool fromA = std::fabs(a.y) <= std::fabs(b.y);
      const Pt s = fromA ? a : b, o = fromA ? b : a;
      const double xc = s.x + (o.x - s.x) * ((0 - s.y) / (o.y - s.y));
      if (xc > 0) c += a.y < 0 ? 1 : -1;
    }
  }
  return c;
}

bool same(double a, double b) { return a == b || (std::isnan(a) && std::isnan(b)); }

TEST(WindowPoints, InsideByTheCrossingRuleOnEdgesAndVertices) {
  const Window holed = {square(0, 0, 10, 10), reversed(square(4, 4, 6, 6))};
  struct Case {
    const char* name;
    Window window;
    Pt p;
    int32_t inside;
  };
  // On an edge or a vertex a point counts as the points just to its right
  // and, on a horizontal edge, just below it.
  const std::vector<Case> cases = {
      {"interior", holed, {2, 2}, 1},
      {"in the hole", holed, {5, 5}, 0},
      {"outside", holed, {12, 5}, 0},
      {"left edge", holed, {0, 5}, 1},
      {"right edge", holed, {10, 5}, 0},
      {"bottom edge", holed, {5, 0}, 0},
      {"top edge", holed, {5, 10}, 1},
      {"lower left corner", holed, {0, 0}, 0},
      {"lower right corner", holed, {10, 0}, 0},
      {"upper right corner", holed, {10, 10}, 0},
      {"upper left corner", holed, {0, 10}, 1},
      {"hole's left edge", holed, {4, 5}, 0},
      {"hole's right edge", holed, {6, 5}, 1},
      {"hole's bottom edge", holed, {5, 4}, 1},
      {"hole's top edge", holed, {5, 6}, 0},
      {"clockwise outline", {reversed(square(0, 0, 10, 10))}, {5, 5}, 0},
      {"two overlapping outlines", {square(0, 0, 10, 10), square(5, 5, 15, 15)}, {7, 7}, 1},
      {"empty window", {}, {1, 1}, 0},
      {"ring without area", {Ring{{0, 0}, {5, 0}, {10, 0}}}, {3, 0}, 0},
      {"NaN x", holed, {kNaN, 5}, -1},
      {"infinite y", holed, {5, kInf}, -1},
  };
  for (const Case& c : cases)
    EXPECT_EQ(against(c.window, {c.p}).inside[0], c.inside) << c.name;
}

TEST(WindowPoints, InsideIsThePositiveWindingNumber) {
  // Vertices and points on a coarse grid put points on edges, vertices and
  // the heights of vertices; random points fill in.
  std::mt19937 gen(3);
  std::uniform_int_distribution<int> g(-8, 8);
  std::uniform_real_distribution<double> u(-9, 9);
  for (int trial = 0; trial < 40; ++trial) {
    Window w(1 + trial % 3);
    for (Ring& r : w) {
      r.resize(3 + trial % 7);
      for (Pt& p : r) p = {g(gen) * 0.5, g(gen) * 0.5};
    }
    std::vector<Pt> pts;
    for (int i = 0; i < 200; ++i)
      pts.push_back(i % 2 ? Pt{g(gen) * 0.5, g(gen) * 0.5} : Pt{u(gen), u(gen)});
    std::vector<double> x, y;
    for (const Pt& p : pts) {
      x.push_back(p.x);
      y.push_back(p.y);
    }
    std::vector<int32_t> winding(pts.size());
    tarnweave::windingNumbers(x.data(), y.data(), pts.size(), w, winding.data());
    const Answers a = against(w, pts, false);
    for (std::size_t i = 0; i < pts.size(); ++i) {
      const int want = literalWinding(w, pts[i]);
      EXPECT_EQ(winding[i], want) << "trial " << trial << " point " << i;
      EXPECT_EQ(a.inside[i], want > 0 ? 1 : 0) << "trial " << trial << " point " << i;
    }
  }
}

// The tree's distances are distanceToBoundary's, bit for bit: smooth and
// spiky rings with many vertices, holes, rings of one or two vertices,
// repeated vertices, windows at the scale of 1e-120 and 1e140, and vertices
// beyond 1e150 or NaN (measured edge by edge); points on vertices and
// edges, near and far, in an order that makes each search start from a
// neighbour's nearest edge.
TEST(WindowPoints, DistanceIsTheLiteralDistanceBitForBit) {
  Ring circle;
  for (int k = 0; k < 3000; ++k)
    circle.push_back({std::cos(2 * M_PI * k / 3000), std::sin(2 * M_PI * k / 3000)});
  const Ring spikes = star(2000, 0.2, 1, 9);
  struct Case {
    const char* name;
    Window window;
  };
  const std::vector<Case> cases = {
      {"circle", {circle}},
      {"spikes", {spikes}},
      {"square with hole", {square(-1, -1, 1, 1), reversed(square(-0.3, -0.3, 0.3, 0.4))}},
      {"short rings", {Ring{{0.5, 0.5}}, Ring{{-0.5, 0}, {0.25, -0.75}}, Ring{}}},
      {"repeated vertices", {Ring{{0, 0}, {0, 0}, {1, 0}, {1, 0}, {1, 1}, {0, 0}}}},
      {"all vertices equal", {Ring{{0.2, 0.1}, {0.2, 0.1}, {0.2, 0.1}}}},
      {"tiny", {scaled(spikes, 1e-120)}},
      {"huge", {scaled(circle, 1e140)}},
      {"beyond 1e150", {square(-1, -1, 1, 1), Ring{{1e160, 0}, {0, 1e160}, {-1e160, 0}}}},
      {"NaN vertex", {Ring{{0, 0}, {kNaN, 1}, {1, 1}, {1, 0}}}},
  };
  std::mt19937 gen(17);
  std::uniform_real_distribution<double> u(-1.3, 1.3);
  for (const Case& c : cases) {
    double scale = 0;
    for (const Ring& r : c.window)
      for (const Pt& p : r)
        if (std::isfinite(p.x) && std::fabs(p.x) < 1e150) scale = std::max(scale, std::fabs(p.x));
    std::vector<Pt> pts;
    for (const Ring& r : c.window)
      for (std::size_t e = 0; e < r.size(); e += 1 + r.size() / 50) {
        const Pt a = r[e], b = r[(e + 1) % r.size()];
        // A point with a NaN coordinate gets NaN rather than the loop's +inf.
        if (std::isnan(a.x) || std::isnan(b.x)) continue;
        pts.push_back(a);
        pts.push_back({0.5 * a.x + 0.5 * b.x, 0.5 * a.y + 0.5 * b.y});
      }
    for (int i = 0; i < 3000; ++i) pts.push_back({u(gen) * scale, u(gen) * scale});
    for (double far : {10.0, 1e3, 1e8}) pts.push_back({far * scale, -far * scale});
    pts.push_back({0, 0});
    std::vector<double> x, y;
    for (const Pt& p : pts) {
      x.push_back(p.x);
      y.push_back(p.y);
    }
    std::vector<double> want(pts.size());
    tarnweave::distanceToBoundary(x.data(), y.data(), pts.size(), c.window, want.data());
    const Answers got = against(c.window, pts);
    int failures = 0;
    for (std::size_t i = 0; i < pts.size() && failures < 5; ++i) {
      if (same(got.distance[i], want[i])) continue;
      ++failures;
      ADD_FAILURE() << c.name << ", point (" << pts[i].x << ", " << pts[i].y
                    << "): " << got.distance[i] << " vs " << want[i];
    }
  }
}

TEST(WindowPoints, NonFinitePointsAndEmptyWindows) {
  const Window sq = {square(0, 0, 1, 1)};
  const std::vector<Pt> pts = {{kNaN, 0.5}, {0.5, -kInf}, {kInf, kNaN}, {0.5, 0.25}};
  const Answers a = against(sq, pts);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(a.inside[i], -1) << i;
    EXPECT_TRUE(std::isnan(a.distance[i])) << i;
  }
  EXPECT_EQ(a.inside[3], 1);
  EXPECT_EQ(a.distance[3], 0.25);
  for (const Window& w : {Window{}, Window{Ring{}, Ring{}}}) {
    const Answers e = against(w, {{0, 0}, {3, -2}});
    EXPECT_EQ(e.inside, (std::vector<int32_t>{0, 0}));
    EXPECT_EQ(e.distance, (std::vector<double>{kInf, kInf}));
  }
  EXPECT_TRUE(against(sq, {}).inside.empty());
}

}  // namespace
