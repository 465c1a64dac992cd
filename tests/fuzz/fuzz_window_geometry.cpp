// Window geometry: the convex hull of some points, disc areas and boundary
// distances in that hull and in arbitrary windows, and each point against
// the window. On the quarter grid every turn below is exact, so the hull's
// shape is checked exactly; disc areas in a convex ccw ring must lie within
// [0, ring area].
#include <cmath>
#include <cstdint>
#include <vector>

#include "fuzz_input.h"
#include "tarnweave.h"
#include "tarnweave_testing.h"

using tarnweave::Pt;
using tarnweave::Ring;
using tarnweave::Window;

namespace {

double turn(Pt o, Pt a, Pt p) {
  const double u = (a.x - o.x) * (p.y - o.y);
  const double v = (a.y - o.y) * (p.x - o.x);
  return u - v;
}

bool before(Pt a, Pt b) { return a.x < b.x || (a.x == b.x && a.y < b.y); }

// The crossing rule over every edge, on coordinates relative to the point.
int literalWinding(const Window& w, Pt p) {
  int c = 0;
  for (const Ring& r : w) {
    for (size_t e = 0; e < r.size(); ++e) {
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

void checkHull(const std::vector<double>& hx, const std::vector<double>& hy,
               const std::vector<Pt>& hull, bool exact) {
  size_t kept = 0;
  for (size_t i = 0; i < hx.size(); ++i)
    if (!std::isnan(hx[i]) && !std::isnan(hy[i])) ++kept;
  FUZZ_CHECK(hull.size() <= kept);
  FUZZ_CHECK((kept == 0) == hull.empty());
  for (size_t a = 0; a < hull.size(); ++a) {
    bool found = false;
    for (size_t i = 0; i < hx.size() && !found; ++i)
      found = hull[a].x == hx[i] && hull[a].y == hy[i];
    FUZZ_CHECK(found);
    for (size_t b = a + 1; b < hull.size(); ++b)
      FUZZ_CHECK(hull[a].x != hull[b].x || hull[a].y != hull[b].y);
    if (a > 0) FUZZ_CHECK(before(hull[0], hull[a]));
  }
  if (!exact || hull.size() < 3) return;
  const size_t h = hull.size();
  for (size_t a = 0; a < h; ++a) {
    const Pt p = hull[a], q = hull[(a + 1) % h];
    FUZZ_CHECK(turn(p, q, hull[(a + 2) % h]) > 0);  // strictly convex, ccw
    for (size_t i = 0; i < hx.size(); ++i)
      FUZZ_CHECK(turn(p, q, Pt{hx[i], hy[i]}) >= 0);  // nothing outside
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzInput in{data, size};
  const uint8_t mode = in.u8();
  const bool rawHull = mode & 1, rawPoints = mode & 2, rawWindow = mode & 4;

  const int32_t k = in.below(41);
  std::vector<double> hx(k), hy(k);
  for (int32_t i = 0; i < k; ++i) {
    hx[i] = rawHull ? in.raw() : in.grid();
    hy[i] = rawHull ? in.raw() : in.grid();
  }
  const std::vector<Pt> hull = tarnweave::convexHull(hx.data(), hy.data(), k);
  checkHull(hx, hy, hull, !rawHull);

  const int32_t n = in.below(17);
  std::vector<double> x(n), y(n), out(n);
  for (int32_t i = 0; i < n; ++i) {
    x[i] = rawPoints ? in.raw() : in.grid();
    y[i] = rawPoints ? in.raw() : in.grid();
  }
  const double r = rawPoints ? in.raw() : in.u8() / 8.0;
  const int32_t nSegments = in.below(65);

  // The hull as a window: one convex ring, counter-clockwise.
  if (hull.size() >= 3 && !rawHull) {
    const Window convex{Ring(hull.begin(), hull.end())};
    const double area = tarnweave::ringArea(hull.data(), hull.data() + hull.size());
    FUZZ_CHECK(area > 0);
    tarnweave::discAreas(x.data(), y.data(), n, r, nSegments, convex, out.data());
    for (int32_t i = 0; i < n; ++i) {
      if (std::isnan(x[i]) || std::isnan(y[i])) {
        FUZZ_CHECK(std::isnan(out[i]));
      } else if (inFrontRange(x[i]) && inFrontRange(y[i]) && inFrontRange(r) &&
                 nSegments >= 3) {
        // The front admits coordinates and radii within 1e150, where no
        // product of differences overflows; beyond, only no crash.
        // Slack for rounding in the clipped areas, far below any real fault.
        const double slack = 1e-9 * (area + 4096 + r * r);
        FUZZ_CHECK(out[i] >= 0 && out[i] <= area + slack);
      }
    }
    tarnweave::distanceToBoundary(x.data(), y.data(), n, convex, out.data());
    for (int32_t i = 0; i < n; ++i) {
      if (std::isnan(x[i]) || std::isnan(y[i]) || rawPoints) continue;
      FUZZ_CHECK(out[i] >= 0);
      for (const Pt& v : hull)  // a vertex lies on an edge
        FUZZ_CHECK(out[i] <= std::hypot(x[i] - v.x, y[i] - v.y) * (1 + 1e-12));
    }
  }

  // A convex ring of many edges: with many of them near a point, the disc
  // area meets each only in the disc edges it may cut, which must give the
  // whole table's bits.
  if ((in.u8() & 7) == 0) {
    const int32_t m = 200 + in.below(200);
    const double radius = 1 + in.u8(), turn = in.u8() / 40.0;
    const Pt centre{in.grid() * 64, in.grid() * 64};
    Ring many(m);
    for (int32_t k = 0; k < m; ++k)
      many[k] = {centre.x + radius * std::cos(turn + 6.283185307179586 * k / m),
                 centre.y + radius * std::sin(turn + 6.283185307179586 * k / m)};
    const int32_t nSeg = 100 + in.below(150);
    const double rr = rawPoints ? r : radius * (0.05 + in.u8() / 64.0);
    const int32_t k = n < 2 ? n : 2;
    std::vector<double> px(k), py(k), a(k), b(k);
    for (int32_t i = 0; i < k; ++i) {
      px[i] = rawPoints ? x[i] : centre.x + radius * (in.grid() / 16);
      py[i] = rawPoints ? y[i] : centre.y + radius * (in.grid() / 16);
    }
    tarnweave::discAreas(px.data(), py.data(), k, rr, nSeg, {many}, a.data());
    tarnweave::discAreasWholeTable(px.data(), py.data(), k, rr, nSeg, {many}, b.data());
    for (int32_t i = 0; i < k; ++i)
      FUZZ_CHECK(a[i] == b[i] || (std::isnan(a[i]) && std::isnan(b[i])));
  }

  // Any window: rings of any orientation, degenerate, empty or not finite.
  Window window(in.below(4));
  for (Ring& ring : window) {
    ring.resize(in.below(9));
    for (Pt& p : ring)
      p = rawWindow ? Pt{in.raw(), in.raw()} : Pt{in.grid(), in.grid()};
  }
  tarnweave::discAreas(x.data(), y.data(), n, r, nSegments, window, out.data());
  for (int32_t i = 0; i < n; ++i)
    if (std::isnan(x[i]) || std::isnan(y[i])) FUZZ_CHECK(std::isnan(out[i]));
  tarnweave::distanceToBoundary(x.data(), y.data(), n, window, out.data());
  bool edges = false;
  for (const Ring& ring : window) edges = edges || !ring.empty();
  for (int32_t i = 0; i < n; ++i) {
    if (!edges) FUZZ_CHECK(out[i] == INFINITY);
    if (!rawPoints && !rawWindow) FUZZ_CHECK(out[i] >= 0 && !std::isnan(out[i]));
  }

  // The tree search gives the loop's distances bit for bit, whatever the
  // window; the winding needs finite vertices.
  std::vector<double> dist(n);
  std::vector<int32_t> inside(n);
  tarnweave::windowPoints(x.data(), y.data(), n, window, inside.data(), dist.data());
  for (int32_t i = 0; i < n; ++i) {
    const bool finite = std::isfinite(x[i]) && std::isfinite(y[i]);
    FUZZ_CHECK(finite ? inside[i] == 0 || inside[i] == 1 : inside[i] == -1);
    FUZZ_CHECK(finite ? dist[i] == out[i] || (std::isnan(dist[i]) && std::isnan(out[i]))
                      : std::isnan(dist[i]));
    if (finite && !rawWindow)
      FUZZ_CHECK(inside[i] == (literalWinding(window, Pt{x[i], y[i]}) > 0));
  }
  return 0;
}
