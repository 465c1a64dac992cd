// Disc window shares for several radii: NaN exactly where the point or the
// radius has no polygon, within [0, 1] in a convex ccw ring, and close to
// discAreas' clipped area over the polygon's own area. Rings that overlap
// or repeat count each as often as it covers: the share of two rings is the
// sum of their shares (which is why the R front refuses such windows, a
// share above 1 being no share). Any window with finite vertices must not
// crash.
#include <cmath>
#include <cstdint>
#include <vector>

#include "fuzz_input.h"
#include "tarnweave.h"

using tarnweave::Pt;
using tarnweave::Ring;
using tarnweave::Window;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzInput in{data, size};
  const uint8_t mode = in.u8();
  const bool rawPoints = mode & 1, rawRadii = mode & 2, rawWindow = mode & 4;
  const int32_t n = in.below(17);
  std::vector<double> x(n), y(n);
  for (int32_t i = 0; i < n; ++i) {
    x[i] = rawPoints ? in.raw() : in.grid();
    y[i] = rawPoints ? in.raw() : in.grid();
  }
  const size_t nRadii = in.below(5);
  std::vector<double> radii(nRadii);
  for (double& r : radii) r = rawRadii ? in.raw() : in.u8() / 8.0;
  const int32_t nSegments = in.below(65);
  std::vector<double> out(size_t(n) * nRadii, -7);

  auto noPolygon = [&](int32_t i, size_t k) {
    const double r = radii[k];
    return !std::isfinite(x[i]) || !std::isfinite(y[i]) || !(r > 0) ||
           !std::isfinite(r) || nSegments < 3;
  };

  // A convex ring from the hull of quarter-grid points.
  std::vector<double> hx(in.below(25)), hy(hx.size());
  for (size_t j = 0; j < hx.size(); ++j) hx[j] = in.grid(), hy[j] = in.grid();
  const std::vector<Pt> hull = tarnweave::convexHull(hx.data(), hy.data(), hx.size());
  if (hull.size() >= 3) {
    const Window convex{Ring(hull.begin(), hull.end())};
    tarnweave::discWindowShare(x.data(), y.data(), n, radii.data(), nRadii,
                               nSegments, convex, out.data());
    // The areas to match are the clipping path's (an empty second ring
    // forces it): the convex path's boundary integral can misplace a piece
    // where a disc edge runs along a window edge (a diamond of radius 5 at
    // (10, 10) on the hypotenuse x + y = 15 gave 6.25 for an area of 0).
    const Window clipped{convex[0], Ring{}};
    std::vector<double> area(n);
    for (size_t k = 0; k < nRadii; ++k) {
      const double r = radii[k];
      const bool polygon = std::isfinite(r) && r > 0 && nSegments >= 3;
      if (polygon)
        tarnweave::discAreas(x.data(), y.data(), n, r, nSegments, clipped, area.data());
      const double a0 = 0.5 * nSegments * r * r * std::sin(6.283185307179586 / nSegments);
      for (int32_t i = 0; i < n; ++i) {
        const double s = out[i + size_t(n) * k];
        if (noPolygon(i, k)) {
          FUZZ_CHECK(std::isnan(s));
          continue;
        }
        // The front admits radii 0 or in [1e-130, 1e150] and coordinates
        // within 1e150; beyond, only the absence of a crash is promised.
        if (!(r >= 1e-130 && r <= 1e150 && inFrontRange(x[i]) &&
              inFrontRange(y[i])))
          continue;
        FUZZ_CHECK(s >= 0 && s <= 1 + 1e-9);
        if (rawPoints || rawRadii || !std::isfinite(a0) || !(a0 > 0)) continue;
        const double tol = 1e-9 + 1e-12 * 64 / r;
        FUZZ_CHECK(std::fabs(s - area[i] / a0) <= tol);
      }
    }
  }

  // The convex ring with a copy of itself shifted by a grid step (which
  // may overlap it, touch it or lie apart): the shares add up.
  if (hull.size() >= 3 && !rawPoints && !rawRadii) {
    const double dx = in.grid(), dy = in.grid();
    Ring shifted(hull.begin(), hull.end());
    for (Pt& p : shifted) p = Pt{p.x + dx, p.y + dy};
    const Window one{Ring(hull.begin(), hull.end())}, other{shifted};
    const Window both{one[0], shifted};
    const size_t cells = size_t(n) * nRadii;
    std::vector<double> s1(cells), s2(cells), s12(cells);
    tarnweave::discWindowShare(x.data(), y.data(), n, radii.data(), nRadii,
                               nSegments, one, s1.data());
    tarnweave::discWindowShare(x.data(), y.data(), n, radii.data(), nRadii,
                               nSegments, other, s2.data());
    tarnweave::discWindowShare(x.data(), y.data(), n, radii.data(), nRadii,
                               nSegments, both, s12.data());
    for (size_t e = 0; e < cells; ++e) {
      const int32_t i = static_cast<int32_t>(e % size_t(n));
      const size_t k = e / size_t(n);
      if (noPolygon(i, k)) {
        FUZZ_CHECK(std::isnan(s12[e]));
        continue;
      }
      const double r = radii[k];
      const double tol = 1e-9 + 1e-12 * 64 / r;
      FUZZ_CHECK(std::fabs(s12[e] - (s1[e] + s2[e])) <= 2 * tol);
      // A repeated ring (dx = dy = 0) covers twice: share up to 2.
      FUZZ_CHECK(s12[e] <= 2 + 2 * tol);
    }
  }

  // Any window with finite vertices: rings of any orientation, degenerate.
  Window window(in.below(4));
  for (Ring& ring : window) {
    ring.resize(in.below(9));
    for (Pt& p : ring) {
      p = rawWindow ? Pt{in.raw(), in.raw()} : Pt{in.grid(), in.grid()};
      if (!std::isfinite(p.x) || !std::isfinite(p.y)) p = Pt{0, 0};
    }
  }
  tarnweave::discWindowShare(x.data(), y.data(), n, radii.data(), nRadii,
                             nSegments, window, out.data());
  for (int32_t i = 0; i < n; ++i)
    for (size_t k = 0; k < nRadii; ++k)
      if (noPolygon(i, k)) FUZZ_CHECK(std::isnan(out[i + size_t(n) * k]));
  return 0;
}
