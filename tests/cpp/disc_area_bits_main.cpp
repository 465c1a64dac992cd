// Prints the bits of discAreas over a fixed table of windows, points, radii
// and vertex counts, so that builds at different optimisation levels, and
// rewrites of the kernel, can be compared byte for byte with the reference
// in data/disc_area_bits.txt.
//
// Inputs come from literals, an integer generator and plain arithmetic: no
// transcendental function a build could evaluate differently. The table
// holds only cases whose answer is settled: convex windows are strictly
// convex single rings that wind once (no straight or doubled-back vertex),
// every other window has a reflex corner, a clockwise ring or several rings,
// and no point has an infinite coordinate. Refining how rings that double
// back or wind twice, or points at infinity, are treated leaves the
// reference valid.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <iostream>
#include <limits>
#include <string>
#include <vector>

#include "tarnweave.h"

namespace {

using tarnweave::Pt;
using tarnweave::Ring;
using tarnweave::Window;

struct SplitMix {
  uint64_t state;
  uint64_t next() {
    uint64_t z = (state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  double unit() { return static_cast<double>(next() >> 11) * 0x1.0p-53; }
};

Ring square(double x0, double y0, double x1, double y1) {
  return {{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}};
}

Ring reversed(Ring r) { return Ring(r.rbegin(), r.rend()); }

struct NamedWindow {
  std::string name;
  Window window;
};

std::vector<NamedWindow> windows() {
  const Ring sq = square(0, 0, 10, 10);
  Ring closed = sq;
  closed.push_back(sq.front());
  // 4 (cos, sin)(0.3 + k pi / 3), printed to 17 digits.
  const Ring hexagon = {{3.8213459565024239, 1.1820808266453582},
                        {0.88696095304982292, 3.9004230883027229},
                        {-2.9343850034526002, 2.7183422616573658},
                        {-3.8213459565024244, -1.1820808266453571},
                        {-0.88696095304982503, -3.9004230883027224},
                        {2.9343850034526011, -2.7183422616573649}};
  const Ring triangle = {{0, 0}, {7, 1}, {2, 6}};
  const Ring sliver = {{0, 0}, {9, 0.5}, {0.25, 0.75}};
  const Ring ell = {{0, 0}, {6, 0}, {6, 2}, {2, 2}, {2, 6}, {0, 6}};
  const Ring arrow = {{0, 0}, {5, 1.5}, {9, 0.25}, {7.5, 4}, {8, 8.5}, {3.5, 6}, {0.5, 7}};
  const Ring triangleHole = {{4, 3}, {3, 7}, {6.5, 5.5}};  // clockwise
  return {
      {"square", {sq}},
      {"square, closing vertex repeated", {closed}},
      {"hexagon", {hexagon}},
      {"triangle", {triangle}},
      {"sliver", {sliver}},
      {"square, empty second ring", {sq, Ring{}}},
      {"clockwise square", {reversed(sq)}},
      {"L shape", {ell}},
      {"arrow", {arrow}},
      {"square with square hole", {sq, reversed(square(4, 4, 6, 6))}},
      {"square with triangular hole", {sq, triangleHole}},
      {"two squares", {square(0, 0, 10, 10), square(10.5, 0, 20, 10)}},
  };
}

// Vertices, edge midpoints, points a little inside and outside an edge, a
// few far away and a few with NaN coordinates, then uniform points over the
// bounding box widened by 3.
std::vector<Pt> probes(const Window& w, uint64_t seed) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  std::vector<Pt> pts;
  double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  bool first = true;
  for (const Ring& r : w) {
    const std::size_t m = r.size();
    for (std::size_t i = 0; i < m; ++i) {
      const Pt a = r[i];
      const Pt b = r[i + 1 == m ? 0 : i + 1];
      pts.push_back(a);
      const Pt mid{(a.x + b.x) * 0.5, (a.y + b.y) * 0.5};
      pts.push_back(mid);
      pts.push_back({mid.x + (b.y - a.y) * 0.0625, mid.y - (b.x - a.x) * 0.0625});
      pts.push_back({mid.x - (b.y - a.y) * 0.0625, mid.y + (b.x - a.x) * 0.0625});
      if (first || a.x < x0) x0 = a.x;
      if (first || a.x > x1) x1 = a.x;
      if (first || a.y < y0) y0 = a.y;
      if (first || a.y > y1) y1 = a.y;
      first = false;
    }
  }
  pts.push_back({x0 - 50, y0 - 50});
  pts.push_back({x1 + 1e6, y1});
  pts.push_back({nan, y0});
  pts.push_back({x0, nan});
  SplitMix g{seed};
  for (int i = 0; i < 48; ++i)
    pts.push_back({x0 - 3 + g.unit() * (x1 - x0 + 6), y0 - 3 + g.unit() * (y1 - y0 + 6)});
  return pts;
}

uint64_t bits(double v) {
  uint64_t b;
  std::memcpy(&b, &v, sizeof b);
  return b;
}

}  // namespace

int main() {
  struct Disc {
    double r;
    int32_t nSegments;
  };
  const std::vector<Disc> discs = {{0.37, 3},  {0.37, 7},  {0.37, 64}, {0.37, 128},
                                   {1.9, 3},   {1.9, 7},   {1.9, 64},  {1.9, 128},
                                   {4.5, 5},   {4.5, 129}, {0, 64},    {1, 2}};
  uint64_t seed = 1;
  for (const NamedWindow& w : windows()) {
    const std::vector<Pt> pts = probes(w.window, seed++);
    std::vector<double> x, y;
    for (const Pt& p : pts) {
      x.push_back(p.x);
      y.push_back(p.y);
    }
    for (const Disc& d : discs) {
      std::vector<double> out(pts.size());
      tarnweave::discAreas(x.data(), y.data(), pts.size(), d.r, d.nSegments, w.window,
                           out.data());
      std::cout << w.name << " r " << d.r << " nSegments " << d.nSegments << " points "
                << pts.size() << '\n'
                << std::hex;
      for (double v : out) std::cout << bits(v) << '\n';
      std::cout << std::dec;
    }
  }
  return 0;
}
