#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "tarnweave.h"
#include "tarnweave_testing.h"

namespace {

using tarnweave::Pt;
using tarnweave::Ring;
using tarnweave::Window;

const double kNaN = std::numeric_limits<double>::quiet_NaN();

Ring square(double x0, double y0, double x1, double y1) {
  return {{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}};
}

Ring reversed(Ring r) { return Ring(r.rbegin(), r.rend()); }

Ring shifted(Ring r, double dx, double dy) {
  for (Pt& p : r) p = {p.x + dx, p.y + dy};
  return r;
}

// A star-shaped ring of m vertices around c, radius varying between lo and hi.
Ring star(Pt c, int m, double lo, double hi, unsigned seed) {
  std::mt19937_64 rng(seed);
  std::uniform_real_distribution<double> u(lo, hi);
  Ring r;
  for (int k = 0; k < m; ++k) {
    const double a = 2 * M_PI * k / m;
    const double rad = u(rng);
    r.push_back({c.x + rad * std::cos(a), c.y + rad * std::sin(a)});
  }
  return r;
}

// The polygon's own area, from the vertex table discAreas builds.
double polygonArea(double r, int n) {
  const double step = 6.283185307179586 / n;
  double sum = 0;
  for (int j = 0; j < n; ++j) {
    const double a = static_cast<double>(j) * step, b = static_cast<double>(j + 1) * step;
    sum += (std::cos(a) * r) * (std::sin(b) * r) - (std::sin(a) * r) * (std::cos(b) * r);
  }
  return 0.5 * sum;
}

std::vector<double> shares(const Window& w, const std::vector<Pt>& pts,
                           const std::vector<double>& radii, int n) {
  std::vector<double> x, y;
  for (const Pt& p : pts) {
    x.push_back(p.x);
    y.push_back(p.y);
  }
  std::vector<double> out(pts.size() * radii.size(), -1);
  tarnweave::discWindowShare(x.data(), y.data(), pts.size(), radii.data(),
                             radii.size(), n, w, out.data());
  return out;
}

// What the shares must match: the clipping path's areas (forced by an empty
// extra ring) over the polygon's area.
std::vector<double> reference(Window w, const std::vector<Pt>& pts,
                              const std::vector<double>& radii, int n) {
  w.push_back(Ring{});
  std::vector<double> x, y;
  for (const Pt& p : pts) {
    x.push_back(p.x);
    y.push_back(p.y);
  }
  std::vector<double> out(pts.size() * radii.size());
  for (std::size_t k = 0; k < radii.size(); ++k) {
    tarnweave::discAreas(x.data(), y.data(), pts.size(), radii[k], n, w,
                         out.data() + k * pts.size());
    const double a0 = polygonArea(radii[k], n);
    for (std::size_t i = 0; i < pts.size(); ++i) out[k * pts.size() + i] /= a0;
  }
  return out;
}

double largestCoordinate(const Window& w, const std::vector<Pt>& pts) {
  double s = 0;
  for (const Ring& r : w)
    for (const Pt& p : r) s = std::max({s, std::fabs(p.x), std::fabs(p.y)});
  for (const Pt& p : pts) s = std::max({s, std::fabs(p.x), std::fabs(p.y)});
  return s;
}

void expectMatches(const std::string& name, const Window& w,
                   const std::vector<Pt>& pts, const std::vector<double>& radii,
                   int n) {
  const std::vector<double> got = shares(w, pts, radii, n);
  const std::vector<double> want = reference(w, pts, radii, n);
  const double size = largestCoordinate(w, pts);
  int failures = 0;
  for (std::size_t k = 0; k < radii.size(); ++k) {
    const double tol = 1e-12 + 1e-14 * size / radii[k];
    for (std::size_t i = 0; i < pts.size() && failures < 5; ++i) {
      const double g = got[k * pts.size() + i], e = want[k * pts.size() + i];
      if (!(std::fabs(g - e) <= tol)) {
        ++failures;
        ADD_FAILURE() << name << ", n = " << n << ", r = " << radii[k]
                      << ", point (" << pts[i].x << ", " << pts[i].y
                      << "): share " << g << ", clipping path " << e;
      }
    }
  }
}

// Points on every vertex and edge of the window, a little inside and outside
// each, on a grid over its box and beyond, and placed so that a disc vertex
// of radius r falls on a window vertex.
std::vector<Pt> probes(const Window& w, const std::vector<double>& radii, int n) {
  std::vector<Pt> pts;
  double xlo = 1e300, xhi = -1e300, ylo = 1e300, yhi = -1e300;
  for (const Ring& ring : w) {
    const std::size_t m = ring.size();
    for (std::size_t i = 0; i < m; ++i) {
      const Pt a = ring[i], b = ring[(i + 1) % m];
      xlo = std::min(xlo, a.x);
      xhi = std::max(xhi, a.x);
      ylo = std::min(ylo, a.y);
      yhi = std::max(yhi, a.y);
      const double ex = b.x - a.x, ey = b.y - a.y;
      const double len = std::hypot(ex, ey);
      pts.push_back(a);
      pts.push_back({a.x + 0.5 * ex, a.y + 0.5 * ey});
      pts.push_back({a.x + 0.3 * ex, a.y + 0.3 * ey});
      for (double off : {1e-9, 0.01, 0.3}) {
        const double d = off * len;
        pts.push_back({a.x + 0.5 * ex - d * ey / len, a.y + 0.5 * ey + d * ex / len});
        pts.push_back({a.x + 0.5 * ex + d * ey / len, a.y + 0.5 * ey - d * ex / len});
      }
      if (i % 3 == 0) {
        for (double r : {radii.front(), radii[radii.size() / 2]}) {
          for (int j : {0, 1, n / 2}) {
            const double t = static_cast<double>(j) * (6.283185307179586 / n);
            pts.push_back({a.x - std::cos(t) * r, a.y - std::sin(t) * r});
          }
        }
      }
    }
  }
  for (int i = -2; i <= 12; ++i)
    for (int j = -2; j <= 12; ++j)
      pts.push_back({xlo + (xhi - xlo) * i / 10.0, ylo + (yhi - ylo) * j / 10.0});
  return pts;
}

struct WindowCase {
  const char* name;
  Window window;
  std::vector<double> radii;
};

std::vector<WindowCase> windowCases() {
  const Ring outer = square(0, 0, 10, 10);
  Ring comb = {{0, 0}, {10, 0}, {10, 6}, {8, 6}, {8, 2}, {7, 2}, {7, 6},
               {5, 6}, {5, 2}, {4, 2}, {4, 6}, {0, 6}};
  Ring sliver = {{0, 0}, {10, 0}, {10, 1e-3}};
  const Ring starRing = star({0, 0}, 300, 5, 9, 7);
  return {
      {"square", {outer}, {0.25, 1, 3}},
      {"square with a square hole", {outer, reversed(square(3, 3, 6, 6))}, {0.5, 1.5, 4}},
      {"comb (concave) with two holes",
       {comb, reversed(square(1, 1, 2, 3)), reversed({{2.5, 4}, {3.5, 4}, {3, 5}})},
       {0.2, 0.9, 2.5}},
      {"thin sliver triangle", {sliver}, {1e-4, 0.01, 2}},
      {"sliver hole", {outer, reversed({{1, 5}, {9, 5}, {9, 5.0001}})}, {0.05, 1}},
      {"300-vertex star with a hole",
       {starRing, reversed(star({0, 0}, 40, 1, 2, 3))}, {0.05, 0.7, 3}},
      {"far from the origin", {shifted(outer, 1e6, -2e6)}, {0.01, 1, 4}},
      {"two overlapping outlines", {outer, square(5, 5, 15, 15)}, {0.5, 2}},
      {"clockwise ring only", {reversed(outer)}, {1, 4}},
      {"tiny and huge radii", {outer, reversed(square(3, 3, 6, 6))}, {1e-7, 1e4, 1e9}},
  };
}

TEST(DiscWindowShare, MatchesClippingPathOnTableOfWindows) {
  for (const WindowCase& c : windowCases()) {
    for (int n : {3, 4, 64, 128}) {
      std::vector<double> radii = c.radii;
      std::sort(radii.begin(), radii.end());
      expectMatches(c.name, c.window, probes(c.window, radii, n), c.radii, n);
    }
  }
}

// Points where the polygon is nearly tangent to window edges, or its
// vertices fall near them: the clip of each near edge is the delicate part.
TEST(DiscWindowShare, MatchesClippingPathNearTangencies) {
  const Window w = {star({0, 0}, 500, 4, 9, 11), reversed(square(-1, -1, 1, 1))};
  std::mt19937_64 rng(5);
  std::uniform_real_distribution<double> u(0, 1);
  for (int n : {4, 7, 64, 128}) {
    const double r = 0.8;
    const double step = 6.283185307179586 / n;
    std::vector<Pt> pts;
    for (const Ring& ring : w) {
      const std::size_t m = ring.size();
      for (std::size_t i = 0; i < m; i += 3) {
        const Pt a = ring[i], b = ring[(i + 1) % m];
        const double ex = b.x - a.x, ey = b.y - a.y;
        const double len = std::hypot(ex, ey);
        const double t = u(rng);
        const Pt on{a.x + t * ex, a.y + t * ey};
        // Distance from the edge line: at the inscribed radius, at r, and
        // either side of both.
        for (double d : {r * std::cos(step / 2), r}) {
          for (double f : {1 - 1e-12, 1.0, 1 + 1e-12}) {
            pts.push_back({on.x - d * f * ey / len, on.y + d * f * ex / len});
            pts.push_back({on.x + d * f * ey / len, on.y - d * f * ex / len});
          }
        }
        // A disc vertex on the edge: the first (on the cut of the swept
        // area) and one at random.
        for (int j : {0, static_cast<int>(u(rng) * n)}) {
          const double th = static_cast<double>(j) * step;
          pts.push_back({on.x - std::cos(th) * r, on.y - std::sin(th) * r});
        }
      }
    }
    expectMatches("near tangencies", w, pts, {r}, n);
  }
}

TEST(DiscWindowShare, SettledCases) {
  const Window w = {square(0, 0, 10, 10)};
  struct Case {
    const char* name;
    Pt p;
    double r;
    int n;
    double share;  // NaN: must be NaN
  };
  const std::vector<Case> cases = {
      {"deep inside", {5, 5}, 1, 128, 1},
      {"far outside", {50, 5}, 1, 128, 0},
      {"inside, within r of an edge but clear of the polygon", {5, 9.1}, 1, 6, 1},
      {"radius 0", {5, 5}, 0, 128, kNaN},
      {"negative radius", {5, 5}, -1, 128, kNaN},
      {"NaN radius", {5, 5}, kNaN, 128, kNaN},
      {"infinite radius", {5, 5}, std::numeric_limits<double>::infinity(), 128, kNaN},
      {"two segments", {5, 5}, 1, 2, kNaN},
      {"NaN coordinate", {kNaN, 5}, 1, 128, kNaN},
      {"infinite coordinate", {5, -std::numeric_limits<double>::infinity()}, 1, 128, kNaN},
      {"corner, square polygon", {0, 0}, 1, 4, 0.25},
      {"edge midpoint", {5, 0}, 1, 64, 0.5},
  };
  for (const Case& c : cases) {
    const double got = shares(w, {c.p}, {c.r}, c.n)[0];
    if (std::isnan(c.share))
      EXPECT_TRUE(std::isnan(got)) << c.name << ": " << got;
    else if (c.share == 0 || c.share == 1)
      EXPECT_EQ(got, c.share) << c.name;
    else
      EXPECT_NEAR(got, c.share, 1e-14) << c.name;
  }
}

TEST(DiscWindowShare, EmptyWindowAndNoRadii) {
  const std::vector<double> got = shares({Ring{}, Ring{{1, 1}}}, {{0, 0}, {1, 1}}, {1, 2}, 16);
  for (double v : got) EXPECT_EQ(v, 0);
  EXPECT_TRUE(shares({square(0, 0, 1, 1)}, {{0.5, 0.5}}, {}, 16).empty());
}

// Radii in any order and repeated give each column its own radius; batches
// of any size give the same bits as one call.
TEST(DiscWindowShare, RadiusOrderAndBatchingChangeNothing) {
  const Window w = {star({0, 0}, 60, 3, 6, 2), reversed(square(-1, -1, 1, 1))};
  std::mt19937_64 rng(9);
  std::uniform_real_distribution<double> u(-7, 7);
  std::vector<double> x(500), y(500);
  for (std::size_t i = 0; i < x.size(); ++i) {
    x[i] = u(rng);
    y[i] = u(rng);
  }
  const std::vector<double> radii = {2, 0.5, 0, 2, 1};
  const std::size_t n = x.size();
  std::vector<double> whole(n * radii.size());
  tarnweave::discWindowShare(x.data(), y.data(), n, radii.data(), radii.size(), 64,
                             w, whole.data());
  for (std::size_t k = 0; k < radii.size(); ++k) {
    std::vector<double> single(n);
    tarnweave::discWindowShare(x.data(), y.data(), n, &radii[k], 1, 64, w, single.data());
    for (std::size_t i = 0; i < n; ++i) {
      if (radii[k] == 0)
        EXPECT_TRUE(std::isnan(whole[k * n + i]));
      else
        EXPECT_EQ(whole[k * n + i], single[i]) << "radius " << radii[k] << ", point " << i;
    }
  }
  tarnweave::WindowShareJob job =
      tarnweave::startWindowShare(radii.data(), radii.size(), 64, w);
  std::vector<double> batched(n * radii.size());
  for (std::size_t i = 0; i < n; i += 37) {
    const std::size_t m = std::min<std::size_t>(37, n - i);
    tarnweave::continueWindowShare(job, x.data() + i, y.data() + i, m,
                                   batched.data() + i, n);
  }
  for (std::size_t j = 0; j < whole.size(); ++j)
    EXPECT_TRUE(whole[j] == batched[j] || (std::isnan(whole[j]) && std::isnan(batched[j])))
        << j;
}

// Sectors guessed without atan2 must be the ones atan2 gives, so the shares
// keep every bit: random windows and points, plus the probes that put window
// vertices on the polygon's rays (same row or column as the point, disc
// vertices on window vertices) and radii that scale the ends' coordinates
// towards underflow.
TEST(DiscWindowShare, SectorGuessesKeepEveryBit) {
  std::mt19937_64 rng(13);
  std::uniform_real_distribution<double> u(-10, 10);
  std::vector<WindowCase> cases = windowCases();
  for (unsigned seed = 0; seed < 4; ++seed)
    cases.push_back({"random star", {star({u(rng), u(rng)}, 20 + 40 * seed, 2, 9, seed),
                                    reversed(star({0, 0}, 9, 0.5, 1.5, seed + 50))},
                     {0.3, 1.7, 6}});
  cases.push_back({"tiny window, huge radii", {square(0, 0, 1e-300, 1e-300)}, {1e-290, 1e10}});
  for (const WindowCase& c : cases) {
    std::vector<double> radii = c.radii;
    std::sort(radii.begin(), radii.end());
    for (int n : {3, 4, 7, 128, 65536}) {
      std::vector<Pt> pts = probes(c.window, radii, n);
      for (int i = 0; i < 300; ++i) pts.push_back({u(rng), u(rng)});
      std::vector<double> x, y;
      for (const Pt& p : pts) {
        x.push_back(p.x);
        y.push_back(p.y);
      }
      const std::size_t m = pts.size() * radii.size();
      std::vector<double> fast(m), plain(m);
      tarnweave::discWindowShare(x.data(), y.data(), pts.size(), radii.data(),
                                 radii.size(), n, c.window, fast.data());
      tarnweave::discWindowSharePlain(x.data(), y.data(), pts.size(), radii.data(),
                                      radii.size(), n, c.window, plain.data());
      int failures = 0;
      for (std::size_t j = 0; j < m && failures < 5; ++j) {
        if (fast[j] == plain[j] || (std::isnan(fast[j]) && std::isnan(plain[j]))) continue;
        ++failures;
        const std::size_t i = j % pts.size();
        ADD_FAILURE() << c.name << ", n = " << n << ", r = " << radii[j / pts.size()]
                      << ", point (" << pts[i].x << ", " << pts[i].y << "): " << fast[j]
                      << " against " << plain[j];
      }
    }
  }
}

}  // namespace

// A radius far below the rounding of the window's coordinates: the edges'
// near test then reaches far beyond the polygon, and an edge leaving it can
// exit in any sector (it once gave a share of 1.99), and a clip point just
// off the +x axis lost its side of the cut to the far end's rounding (1.08).
// Only the window's corner at the origin meets the disc, so the same corner
// drawn 1e36 times smaller, where rounding is no concern, must give the same
// share.
TEST(DiscWindowShare, RadiusFarBelowTheCoordinatesRounding) {
  struct Case {
    double x, y, r;
    int32_t nSegments;
    Ring ring;
  };
  const std::vector<Case> cases = {
      {0x1.000ffff08ffp-127, 0x1.8383838383838p-124, 0x1.8383838382838p-124, 27,
       {{-0.25, 0}, {0, 0}, {10, 5.25}, {14, 11.75}, {14, 14}, {0, 10}}},
      {0x1.838ff28383838p-204, 0x1.8383838383838p-124, 0x1.8383838383838p-124, 10,
       {{0, 0}, {10, -0.25}, {14, 10}, {14, 14}}},
  };
  for (const Case& c : cases) {
    Ring small = c.ring;
    for (Pt& v : small) v = {v.x * 1e-36, v.y * 1e-36};
    for (double py : {c.y, c.y / 2, c.y / 8, c.y * 1.001}) {
      double wide = -1, narrow = -1;
      tarnweave::discWindowShare(&c.x, &py, 1, &c.r, 1, c.nSegments, {c.ring}, &wide);
      tarnweave::discWindowShare(&c.x, &py, 1, &c.r, 1, c.nSegments, {small}, &narrow);
      EXPECT_NEAR(wide, narrow, 1e-9) << py;
      EXPECT_GE(wide, 0);
      EXPECT_LE(wide, 1);
    }
  }
}
