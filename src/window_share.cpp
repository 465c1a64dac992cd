// Share of each point's disc polygon covered by the window, for many radii.
//
// With the point at the origin, the area of disc polygon D inside the window
// is the sum over window edges A -> B of the signed area of D within the fan
// triangle (0, A, B). For an edge that misses D that area is
// F(B) - F(A) + A0 * wrap(A -> B), F being the area of D swept
// counter-clockwise from the +x axis to a direction and wrap the signed
// crossing of the +x half-axis. The F terms cancel around each ring, so
//   area = A0 * C + sum over edges that may meet D of G,
// C the winding number by the crossing rule and G the edge's correction
// (see nearEdgeTerm). Only edges near the point need geometry, and the near
// set at one radius is a prefix of that at the next larger one.
//
// Areas are kept in units of r^2 (the unit polygon), so no radius underflows
// an area; the clipping itself uses the polygon of radius r as discAreas
// builds it, cos(j * step) * r.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <numeric>
#include <stdexcept>
#include <utility>
#include <vector>

#include "tarnweave_testing.h"
#include "window_geometry.h"
#include "work_budget.h"

namespace tarnweave {

namespace {

constexpr double kTwoPi = 6.283185307179586;
constexpr double kEps = std::numeric_limits<double>::epsilon();
// An edge is far at radius r when its distance exceeds r * kFar plus a
// rounding allowance: the disc polygon lies within r, up to rounding.
constexpr double kFar = 1 + 1e-9;
// Work units of a near edge's set-up and of its clip at one radius, next to
// a unit per edge looked at (about 10 ns).
constexpr uint64_t kNearEdgeUnits = 4;
constexpr uint64_t kEdgeTermUnits = 16;
// Rounding allowance of a distance computed from coordinates of size s.
inline double slack(double s) { return 64 * kEps * s; }

// The unit disc polygon: vertices, edge vectors, and the swept area up to
// each vertex (cum[j] from vertex 0 to j, cum[n] the whole polygon).
struct UnitDisc {
  int32_t n = 0;
  double step = 0;
  double inscribed = 0;  // radius of the inscribed circle, a little short
  std::vector<double> ux, uy, dx, dy, tri, cum;
};

UnitDisc unitDisc(int32_t n) {
  UnitDisc d;
  d.n = n;
  d.step = kTwoPi / n;
  d.inscribed = std::cos(0.5 * d.step) * (1 - 1e-9);
  d.ux.resize(n);
  d.uy.resize(n);
  for (int32_t j = 0; j < n; ++j) {
    const double theta = static_cast<double>(j) * d.step;
    d.ux[j] = std::cos(theta);
    d.uy[j] = std::sin(theta);
  }
  d.dx.resize(n);
  d.dy.resize(n);
  d.tri.resize(n);
  d.cum.resize(n + 1);
  d.cum[0] = 0;
  for (int32_t j = 0; j < n; ++j) {
    const int32_t jn = j + 1 == n ? 0 : j + 1;
    d.dx[j] = d.ux[jn] - d.ux[j];
    d.dy[j] = d.uy[jn] - d.uy[j];
    const double u = d.ux[j] * d.dy[j];
    const double v = d.uy[j] * d.dx[j];
    d.tri[j] = u - v;  // cross(U_j, U_j+1 - U_j) = cross(U_j, U_j+1)
    d.cum[j + 1] = d.cum[j] + 0.5 * d.tri[j];
  }
  return d;
}

// The disc edge whose angular sector holds direction p.
inline int32_t sectorOf(const UnitDisc& d, Pt p) {
  double theta = std::atan2(p.y, p.x);
  if (theta < 0) theta += kTwoPi;
  const double j = std::floor(theta / d.step);
  if (!(j > 0)) return 0;
  return j >= d.n ? d.n - 1 : static_cast<int32_t>(j);
}

// Whether direction p lies in sector j clear of both its rays, by more
// than 1e-12 radians: far beyond the rounding of atan2, of p and of the
// vertex table, so sectorOf(d, p) is then certainly j. The two rays are
// less than pi apart, so the two signs pin the wedge.
inline bool clearlyInSector(const UnitDisc& d, int32_t j, Pt p) {
  const int32_t jn = j + 1 == d.n ? 0 : j + 1;
  const double m = 1e-12 * (std::fabs(p.x) + std::fabs(p.y));
  const double c0 = d.ux[j] * p.y - d.uy[j] * p.x;
  const double c1 = d.ux[jn] * p.y - d.uy[jn] * p.x;
  return c0 > m && c1 < -m;
}

// A sector for p to within a few 1e-6 radians, without atan2: a short
// polynomial for the arctangent on [0, 1], then the octant.
inline int32_t sectorGuess(const UnitDisc& d, Pt p) {
  const double ax = std::fabs(p.x), ay = std::fabs(p.y);
  const double hi = std::max(ax, ay), lo = std::min(ax, ay);
  if (!(hi > 0)) return 0;
  const double z = lo / hi, z2 = z * z;
  double t = z * (0.99997726 + z2 * (-0.33262347 + z2 * (0.19354346 +
                 z2 * (-0.11643287 + z2 * (0.05265332 + z2 * -0.01172120)))));
  if (ay > ax) t = 1.5707963267948966 - t;
  if (p.x < 0) t = 3.141592653589793 - t;
  if (p.y < 0) t = kTwoPi - t;
  const double j = t / d.step;
  if (!(j > 0)) return 0;
  return j >= d.n ? d.n - 1 : static_cast<int32_t>(j);
}

// sectorOf(d, p), taking guess when p clearly lies in it; plain forces the
// angle, so tests can compare the two routes bit for bit.
inline int32_t sectorNear(const UnitDisc& d, Pt p, int32_t guess, bool plain) {
  if (!plain && clearlyInSector(d, guess, p)) return guess;
  return sectorOf(d, p);
}

inline int32_t sectorFast(const UnitDisc& d, Pt p, bool plain) {
  return plain ? sectorOf(d, p) : sectorNear(d, p, sectorGuess(d, p), false);
}

// Area of the unit polygon swept from the +x axis counter-clockwise to the
// direction of p, in [0, A0]: a direction with y >= 0 just above the axis
// sweeps almost nothing, one with y < 0 just below it almost all.
// guess is a likely sector for p (see sectorNear).
double sweptArea(const UnitDisc& d, Pt p, int32_t guess, bool plain) {
  if (p.x == 0 && p.y == 0) return 0;
  const int32_t j = sectorNear(d, p, guess, plain);
  const double u = p.x * d.dy[j];
  const double v = p.y * d.dx[j];
  const double lambda = d.tri[j] / (u - v);  // p * lambda is on edge j's line
  const double s = d.ux[j] * p.y;
  const double t = d.uy[j] * p.x;
  return d.cum[j] + 0.5 * (lambda * (s - t));
}

// Signed crossing of the +x half-axis by segment p -> q, y >= 0 counting as
// above. The point's winding number and the edge corrections must both take
// it from this one function on the same doubles.
inline int wrap(Pt p, Pt q) {
  if (p.y < 0) {
    if (!(q.y >= 0)) return 0;
  } else if (!(q.y < 0)) {
    return 0;
  }
  // From the end nearer the axis: a clip point just off the axis keeps its
  // own precision where the far end's rounding would swamp it.
  const bool fromP = std::fabs(p.y) <= std::fabs(q.y);
  const Pt s = fromP ? p : q;
  const Pt o = fromP ? q : p;
  const double xc = s.x + (o.x - s.x) * ((0 - s.y) / (o.y - s.y));
  if (!(xc > 0)) return 0;
  return p.y < 0 ? 1 : -1;
}

// Narrows [smin, smax] by the half-plane whose side values at the segment's
// ends are a and b (inside >= 0); false when the segment lies outside it.
// Records which constraint set each bound.
inline bool narrowToSector(double a, double b, int32_t j, double& smin, double& smax,
                   int32_t& jIn, int32_t& jOut) {
  if (a < 0) {
    if (b < 0) return false;
    const double q = a / (a - b);
    if (q > smin) {
      smin = q;
      jIn = j;
    }
  } else if (b < 0) {
    const double q = a / (a - b);
    if (q < smax) {
      smax = q;
      jOut = j;
    }
  }
  return true;
}

// Swept area up to c, a point on the line of disc edge j (scaled to the unit
// polygon), without the angle: the ray through c meets that line at c itself.
// Kept on the same side of the +x axis cut as sweptArea.
inline double sweptAreaOnEdge(const UnitDisc& d, int32_t j, Pt c) {
  const double s = d.ux[j] * c.y;
  const double t = d.uy[j] * c.x;
  double f = d.cum[j] + 0.5 * (s - t);
  if (j == 0 && c.y < 0) f += d.cum[d.n];
  if (j == d.n - 1 && c.y >= 0) f -= d.cum[d.n];
  return f;
}

// An edge near the point, relative to it, with what its clip needs at every
// radius worked out once: the ends' sectors, squared lengths, and the foot
// of the perpendicular from the point.
struct NearEdge {
  double reach;  // near at radius r when reach <= r * kFar
  Pt a, b;
  int w;
  uint32_t edge;
  int32_t ja = 0, jb = 0;  // sectorOf(a), sectorOf(b)
  double slack = 0;        // slack() of the edge's largest coordinate
  double a2 = 0, b2 = 0;   // |a|^2, |b|^2
  double ex = 0, ey = 0, L2 = 0, tc = 0, m2 = 0;
};

void prepareNear(const UnitDisc& d, NearEdge& e, bool plain) {
  const Pt a = e.a, b = e.b;
  const double size = std::max(std::max(std::fabs(a.x), std::fabs(a.y)),
                               std::max(std::fabs(b.x), std::fabs(b.y)));
  e.slack = slack(size);
  e.a2 = a.x * a.x + a.y * a.y;
  e.b2 = b.x * b.x + b.y * b.y;
  e.ex = b.x - a.x;
  e.ey = b.y - a.y;
  e.L2 = e.ex * e.ex + e.ey * e.ey;
  e.tc = -(a.x * e.ex + a.y * e.ey) / e.L2;
  const double mx = a.x + e.tc * e.ex;
  const double my = a.y + e.tc * e.ey;
  e.m2 = mx * mx + my * my;
  e.ja = sectorFast(d, a, plain);
  e.jb = sectorFast(d, b, plain);
}

// clipToPolygon for an edge far longer than r next to the point: the edge
// as m + s * u, m its line's point nearest the centre and u its direction,
// so the clip points are worked out at the scale of r whatever the edge's
// length; every disc edge is a constraint.
bool clipLineToPolygon(const UnitDisc& d, const NearEdge& e, double r, Pt& c1,
                       Pt& c2, int32_t& jIn, int32_t& jOut, int32_t& g1,
                       int32_t& g2) {
  const Pt a = e.a, b = e.b;
  const double L = std::sqrt(e.L2);
  if (!(L > 0)) return false;
  const Pt u{e.ex / L, e.ey / L};
  const double c = -(a.x * b.y - a.y * b.x) / L;
  const Pt m{-u.y * c, u.x * c};
  double smin = a.x * u.x + a.y * u.y;
  double smax = b.x * u.x + b.y * u.y;
  jIn = jOut = -1;
  const int32_t n = d.n;
  for (int32_t j = 0; j < n; ++j) {
    const int32_t jn = j + 1 == n ? 0 : j + 1;
    const double vx = d.ux[j] * r;
    const double vy = d.uy[j] * r;
    const double dvx = d.ux[jn] * r - vx;
    const double dvy = d.uy[jn] * r - vy;
    // Side of m + s * u: sm + s * k, negative outside.
    const double sm = (m.y - vy) * dvx - (m.x - vx) * dvy;
    const double k = u.y * dvx - u.x * dvy;
    if (k > 0) {
      const double s0 = -sm / k;
      if (s0 > smin) smin = s0, jIn = j;
    } else if (k < 0) {
      const double s1 = -sm / k;
      if (s1 < smax) smax = s1, jOut = j;
    } else if (sm < 0) {
      return false;
    }
  }
  if (!(smin < smax)) return false;
  c1 = jIn < 0 ? a : Pt{m.x + smin * u.x, m.y + smin * u.y};
  c2 = jOut < 0 ? b : Pt{m.x + smax * u.x, m.y + smax * u.y};
  g1 = e.ja;
  g2 = e.jb;
  return true;
}

// The part [c1, c2] of edge a -> b inside the polygon of radius r, the disc
// edges that cut it there (-1 for an end of the edge itself), and likely
// sectors g1, g2 for c1 and c2; false when the edge misses the polygon.
bool clipToPolygon(const UnitDisc& d, const NearEdge& e, double r, Pt& c1, Pt& c2,
                   int32_t& jIn, int32_t& jOut, int32_t& g1, int32_t& g2,
                   bool plain) {
  const Pt a = e.a, b = e.b;
  jIn = jOut = -1;
  // Both ends well within the inscribed circle: the edge lies inside, and
  // no constraint below would move either end.
  const double inner = r * d.inscribed - e.slack;
  if (inner > 0 && e.a2 < inner * inner && e.b2 < inner * inner) {
    c1 = a;
    c2 = b;
    g1 = e.ja;
    g2 = e.jb;
    return true;
  }
  // Where the rounding slack of the coordinates dwarfs r, the circle below
  // reaches far out and the clip points would carry the rounding of the
  // edge's length; clip the line from its point nearest the disc's centre.
  if (e.slack > r * 0x1p-20) return clipLineToPolygon(d, e, r, c1, c2, jIn, jOut, g1, g2);
  const double ex = e.ex, ey = e.ey;
  // The part of the edge within a circle a little wider than the polygon:
  // the polygon's vertices lie on the circle of radius r.
  const double R = r * kFar + e.slack;
  const double tc = e.tc;
  const double h2 = R * R - e.m2;
  if (!(h2 > 0)) return false;
  const double half = std::sqrt(h2 / e.L2);
  const double t0 = std::max(0.0, tc - half);
  const double t1 = std::min(1.0, tc + half);
  if (!(t0 < t1)) return false;
  const Pt p0 = t0 == 0 ? a : Pt{a.x + t0 * ex, a.y + t0 * ey};
  const Pt p1 = t1 == 1 ? b : Pt{a.x + t1 * ex, a.y + t1 * ey};

  // Outside the polygon, the piece from p0 to the entry lies in the cap of
  // p0's sector or next to it, and the piece from the exit to p1 likewise
  // for p1; so those disc edges are the only constraints that can bind.
  const int32_t n = d.n;
  const int32_t j0 = t0 == 0 ? e.ja : sectorFast(d, p0, plain);
  const int32_t j1 = t1 == 1 ? e.jb : sectorFast(d, p1, plain);
  double smin = 0, smax = 1;
  auto cutBy = [&](int32_t j) {
    const int32_t jn = j + 1 == n ? 0 : j + 1;
    const double vx = d.ux[j] * r;
    const double vy = d.uy[j] * r;
    const double dvx = d.ux[jn] * r - vx;
    const double dvy = d.uy[jn] * r - vy;
    const double sa = (p0.y - vy) * dvx - (p0.x - vx) * dvy;
    const double sb = (p1.y - vy) * dvx - (p1.x - vx) * dvy;
    return narrowToSector(sa, sb, j, smin, smax, jIn, jOut);
  };
  const int32_t cand[6] = {j0 - 1, j0, j0 + 1, j1 - 1, j1, j1 + 1};
  for (int32_t j : cand)
    if (!cutBy(j < 0 ? j + n : j >= n ? j - n : j)) return false;
  if (!(smin < smax)) return false;
  const double fx = p1.x - p0.x;
  const double fy = p1.y - p0.y;
  c1 = smin == 0 ? p0 : Pt{p0.x + smin * fx, p0.y + smin * fy};
  c2 = smax == 1 ? p1 : Pt{p0.x + smax * fx, p0.y + smax * fy};
  g1 = j0;
  g2 = j1;
  return true;
}

// Correction G of edge a -> b (relative to the point, w = wrap(a, b)) for the
// polygon of radius r, in units of r^2:
//   G = cross(C1, C2) / 2 - (F(C2) - F(C1))
//       + A0 * (wrap(a, C1) + wrap(C2, b) - w),
// [C1, C2] the part of the edge inside the polygon; 0 when it misses. The
// pieces a -> C1 and C2 -> b lie outside the polygon, where the fan formula
// holds, and the edge's own wrap cancels against its term in C.
double nearEdgeTerm(const UnitDisc& d, const NearEdge& e, double r, bool plain) {
  Pt c1, c2;
  int32_t jIn, jOut, g1, g2;
  if (!clipToPolygon(d, e, r, c1, c2, jIn, jOut, g1, g2, plain)) return 0;
  const int32_t n = d.n;
  const Pt u1{c1.x / r, c1.y / r};
  const Pt u2{c2.x / r, c2.y / r};
  // An end the clip left in place is p0 or p1 scaled, whose sector is
  // almost always that of the unscaled end.
  const double f1 = jIn >= 0 ? sweptAreaOnEdge(d, jIn, u1) : sweptArea(d, u1, g1, plain);
  const double f2 = jOut >= 0 ? sweptAreaOnEdge(d, jOut, u2) : sweptArea(d, u2, g2, plain);
  const double s = u1.x * u2.y;
  const double t = u1.y * u2.x;
  const int turns = wrap(e.a, c1) + wrap(c2, e.b) - e.w;
  return 0.5 * (s - t) - (f2 - f1) + d.cum[n] * turns;
}
// ------------------------------------------------------------------ indexes

struct Edge {
  Pt a, b;
};

// Edges by horizontal band, for the winding number: an edge with a nonzero
// wrap has the point's y within its y-range.
struct Bands {
  double y0 = 0, h = 1;
  int32_t count = 0;
  std::vector<uint32_t> start;  // count + 1 offsets into edges
  std::vector<uint32_t> edges;
};

// Edges by square cell, for the near edges.
struct EdgeGrid {
  double x0 = 0, y0 = 0, h = 1;
  int32_t nx = 0, ny = 0;
  std::vector<uint32_t> start;  // nx * ny + 1 offsets into edges
  std::vector<uint32_t> edges;
};

// Index range [lo, hi] of the cells of side h from origin o covering
// [a, b], widened a little so that rounding loses no cell, clamped to
// 0 .. count - 1. Empty (lo > hi) when [a, b] lies off the grid.
inline void cellRange(double a, double b, double o, double h, int32_t count,
                      int32_t& lo, int32_t& hi) {
  const double fa = (a - o) / h - 1e-6;
  const double fb = (b - o) / h + 1e-6;
  if (!(fb >= 0) || !(fa < count)) {
    lo = 1;
    hi = 0;
    return;
  }
  lo = fa <= 0 ? 0 : static_cast<int32_t>(fa);
  hi = fb >= count - 1 ? count - 1 : static_cast<int32_t>(fb);
}

// Counting sort of (cell, edge) pairs into offsets and an edge list.
template <typename Visit>
void fillIndex(std::size_t cells, std::size_t nEdges, Visit visit,
               std::vector<uint32_t>& start, std::vector<uint32_t>& list) {
  start.assign(cells + 1, 0);
  for (std::size_t e = 0; e < nEdges; ++e)
    visit(e, [&](std::size_t c) { ++start[c + 1]; });
  for (std::size_t c = 0; c < cells; ++c) start[c + 1] += start[c];
  list.resize(start[cells]);
  std::vector<uint32_t> fill(start.begin(), start.end() - 1);
  for (std::size_t e = 0; e < nEdges; ++e)
    visit(e, [&](std::size_t c) { list[fill[c]++] = static_cast<uint32_t>(e); });
}

// Bands of about one edge each, fewer when long edges would fill too many.
Bands bandIndex(const std::vector<Edge>& E, double ylo, double yhi) {
  Bands B;
  const std::size_t m = E.size();
  B.y0 = ylo;
  const double span = yhi - ylo;
  std::size_t count = std::min<std::size_t>(std::max<std::size_t>(m, 1), 1u << 20);
  const std::size_t budget = 8 * m + 1024;
  for (;;) {
    B.count = static_cast<int32_t>(count);
    B.h = span > 0 ? span / count : 1;
    std::size_t total = 0;
    for (const Edge& e : E) {
      int32_t lo, hi;
      cellRange(std::min(e.a.y, e.b.y), std::max(e.a.y, e.b.y), B.y0, B.h,
                B.count, lo, hi);
      total += lo <= hi ? static_cast<std::size_t>(hi - lo + 1) : 0;
    }
    if (total <= budget || count == 1) break;
    count = (count + 1) / 2;
  }
  fillIndex(
      B.count, m,
      [&](std::size_t e, auto add) {
        int32_t lo, hi;
        cellRange(std::min(E[e].a.y, E[e].b.y), std::max(E[e].a.y, E[e].b.y),
                  B.y0, B.h, B.count, lo, hi);
        for (int32_t k = lo; k <= hi; ++k) add(k);
      },
      B.start, B.edges);
  return B;
}

// Calls add(cell) for every cell the edge passes through, column by column.
// Columns are found on the same scaled abscissa u = (x - x0) / h as the
// queries use, each widened a little, so that rounding loses no cell.
template <typename Add>
void edgeCells(const EdgeGrid& g, const Edge& e, Add add) {
  int32_t c0, c1;
  cellRange(std::min(e.a.x, e.b.x), std::max(e.a.x, e.b.x), g.x0, g.h, g.nx, c0,
            c1);
  const double ua = (e.a.x - g.x0) / g.h;
  const double ub = (e.b.x - g.x0) / g.h;
  const double du = ub - ua;
  const double ey = e.b.y - e.a.y;
  for (int32_t c = c0; c <= c1; ++c) {
    double ta = 0, tb = 1;
    if (c0 < c1 && du != 0) {
      // The edge's parameters over this column, widened.
      ta = (c - 1e-6 - ua) / du;
      tb = (c + 1 + 1e-6 - ua) / du;
      if (ta > tb) std::swap(ta, tb);
      ta = std::max(ta, 0.0);
      tb = std::min(tb, 1.0);
      if (!(ta <= tb)) continue;
    }
    const double ya = ta == 0 ? e.a.y : e.a.y + ta * ey;
    const double yb = tb == 1 ? e.b.y : e.a.y + tb * ey;
    int32_t r0, r1;
    cellRange(std::min(ya, yb), std::max(ya, yb), g.y0, g.h, g.ny, r0, r1);
    for (int32_t row = r0; row <= r1; ++row)
      add(static_cast<std::size_t>(row) * g.nx + c);
  }
}

// Cells about as wide as the largest radius, but no more than a few per edge
// nor 4096 along a side; wider while long edges would fill too many cells.
EdgeGrid gridIndex(const std::vector<Edge>& E, double xlo, double xhi, double ylo,
               double yhi, double reach) {
  EdgeGrid g;
  const std::size_t m = E.size();
  g.x0 = xlo;
  g.y0 = ylo;
  const double w = xhi - xlo, hgt = yhi - ylo;
  const double side = std::max(w, hgt);
  double h = std::max(reach, std::sqrt(w * hgt / (4.0 * m + 16)));
  h = std::max(h, side / 4096);
  if (!(h > 0) || !std::isfinite(h)) h = side > 0 && std::isfinite(side) ? side : 1;
  const std::size_t budget = 16 * m + 4096;
  for (;;) {
    g.h = h;
    g.nx = static_cast<int32_t>(std::min(4096.0, std::floor(w / h) + 1));
    g.ny = static_cast<int32_t>(std::min(4096.0, std::floor(hgt / h) + 1));
    std::size_t total = 0;
    for (const Edge& e : E) edgeCells(g, e, [&](std::size_t) { ++total; });
    if (total <= budget || (g.nx == 1 && g.ny == 1)) break;
    h *= 2;
  }
  fillIndex(
      static_cast<std::size_t>(g.nx) * g.ny, m,
      [&](std::size_t e, auto add) { edgeCells(g, E[e], add); }, g.start,
      g.edges);
  return g;
}

// Distance from the origin to segment a -> b.
inline double segmentDistance(Pt a, Pt b) {
  const double ex = b.x - a.x;
  const double ey = b.y - a.y;
  const double L2 = ex * ex + ey * ey;
  double t = -(a.x * ex + a.y * ey) / L2;
  t = t > 0 ? (t < 1 ? t : 1) : 0;
  const double cx = a.x + t * ex;
  const double cy = a.y + t * ey;
  return std::sqrt(cx * cx + cy * cy);
}

inline bool hasPolygon(double r) { return r > 0 && r < std::numeric_limits<double>::infinity(); }

// The window's edges of nonzero length, their bounding box and the largest
// coordinate.
struct WindowEdges {
  std::vector<Edge> edges;
  double xlo = std::numeric_limits<double>::infinity(), xhi = -xlo;
  double ylo = xlo, yhi = -xlo;
  double size = 0;
};

WindowEdges windowEdges(const Window& window) {
  WindowEdges w;
  for (const Ring& ring : window) {
    const std::size_t m = ring.size();
    for (std::size_t i = 0; i < m; ++i) {
      const Pt a = ring[i];
      const Pt b = ring[i + 1 == m ? 0 : i + 1];
      // An edge of no length adds nothing to either sum.
      if (a.x == b.x && a.y == b.y) continue;
      w.edges.push_back({a, b});
      w.xlo = std::min(w.xlo, a.x);
      w.xhi = std::max(w.xhi, a.x);
      w.ylo = std::min(w.ylo, a.y);
      w.yhi = std::max(w.yhi, a.y);
      w.size = std::max(w.size, std::max(std::fabs(a.x), std::fabs(a.y)));
    }
  }
  if (w.edges.size() > UINT32_MAX) throw std::length_error("window has too many edges");
  return w;
}

// The winding number of p by the crossing rule of wrap; 0 for a point with a
// non-finite coordinate. Spends a unit per edge it looks at.
int windingNumber(const Bands& B, const std::vector<Edge>& edges, Pt p,
                  WorkBudget& budget) {
  int32_t lo, hi;
  cellRange(p.y, p.y, B.y0, B.h, B.count, lo, hi);
  int c = 0;
  if (lo > hi) return 0;
  // p.y may sit on a band limit; the two bands then both hold every edge
  // that can matter, so either serves.
  budget.spend(1 + B.start[lo + 1] - B.start[lo]);
  for (uint32_t k = B.start[lo]; k < B.start[lo + 1]; ++k) {
    const Edge& e = edges[B.edges[k]];
    c += wrap({e.a.x - p.x, e.a.y - p.y}, {e.b.x - p.x, e.b.y - p.y});
  }
  return c;
}

}  // namespace

struct WindowShareWork {
  std::vector<double> radii;
  std::vector<std::size_t> order;  // radii ascending
  bool empty = false;              // no polygon has area
  UnitDisc disc;
  std::vector<Edge> edges;
  Bands bands;
  EdgeGrid grid;
  double reach = 0;  // largest radius the near sets must serve, widened
  double size = 0;   // largest window coordinate
  bool plain = false;  // every sector by its angle (for tests)
  // Scratch.
  std::vector<uint32_t> seen;
  uint32_t stamp = 0;
  std::vector<NearEdge> near;
};

WindowShareJob startWindowShare(const double* radii, std::size_t nRadii,
                                int32_t nSegments, const Window& window) {
  WindowShareJob job;
  job.work = std::make_shared<WindowShareWork>();
  WindowShareWork& w = *job.work;
  w.radii.assign(radii, radii + nRadii);
  w.order.resize(nRadii);
  std::iota(w.order.begin(), w.order.end(), std::size_t{0});
  // Radii without a polygon (0, negative, NaN, infinite) sort first as 0.
  auto key = [&](std::size_t i) { return hasPolygon(radii[i]) ? radii[i] : 0.0; };
  std::stable_sort(w.order.begin(), w.order.end(),
                   [&](std::size_t i, std::size_t j) { return key(i) < key(j); });
  w.empty = nSegments < 3;
  if (w.empty) return job;
  w.disc = unitDisc(nSegments);

  WindowEdges we = windowEdges(window);
  w.edges.swap(we.edges);
  w.size = we.size;
  if (w.edges.empty()) return job;
  const double rmax = nRadii > 0 && hasPolygon(w.radii[w.order.back()])
                          ? w.radii[w.order.back()] : 0;
  w.reach = rmax * kFar * (1 + 1e-6);
  w.bands = bandIndex(w.edges, we.ylo, we.yhi);
  w.grid = gridIndex(w.edges, we.xlo, we.xhi, we.ylo, we.yhi, w.reach);
  w.seen.assign(w.edges.size(), 0);
  return job;
}

namespace {

// The edges that come within the largest radius of p, by reach. Spends a
// unit per cell and per edge looked at and per comparison of the sort, and
// kNearEdgeUnits per near edge.
void nearEdges(WindowShareWork& w, Pt p, double pSize, WorkBudget& budget) {
  w.near.clear();
  if (w.edges.empty()) return;
  if (++w.stamp == 0) {
    std::fill(w.seen.begin(), w.seen.end(), 0);
    w.stamp = 1;
  }
  const EdgeGrid& g = w.grid;
  const double q = w.reach + slack(w.size + pSize) * 2;
  int32_t c0, c1, r0, r1;
  cellRange(p.x - q, p.x + q, g.x0, g.h, g.nx, c0, c1);
  cellRange(p.y - q, p.y + q, g.y0, g.h, g.ny, r0, r1);
  for (int32_t row = r0; row <= r1; ++row) {
    for (int32_t c = c0; c <= c1; ++c) {
      const std::size_t cell = static_cast<std::size_t>(row) * g.nx + c;
      budget.spend(1 + g.start[cell + 1] - g.start[cell]);
      for (uint32_t k = g.start[cell]; k < g.start[cell + 1]; ++k) {
        const uint32_t e = g.edges[k];
        if (w.seen[e] == w.stamp) continue;
        w.seen[e] = w.stamp;
        const Pt a{w.edges[e].a.x - p.x, w.edges[e].a.y - p.y};
        const Pt b{w.edges[e].b.x - p.x, w.edges[e].b.y - p.y};
        const double size = std::max(std::max(std::fabs(a.x), std::fabs(a.y)),
                                     std::max(std::fabs(b.x), std::fabs(b.y)));
        const double reach = segmentDistance(a, b) - slack(size);
        if (reach <= w.reach) w.near.push_back({reach, a, b, wrap(a, b), e});
      }
    }
  }
  std::size_t depth = 1;  // of the sort's comparisons
  while (std::size_t{1} << depth < w.near.size()) ++depth;
  budget.spend(depth * w.near.size());
  std::sort(w.near.begin(), w.near.end(), [](const NearEdge& u, const NearEdge& v) {
    return u.reach < v.reach || (u.reach == v.reach && u.edge < v.edge);
  });
  for (NearEdge& e : w.near) {
    budget.spend(kNearEdgeUnits);
    prepareNear(w.disc, e, w.plain);
  }
}

}  // namespace

void continueWindowShare(WindowShareJob& job, const double* x, const double* y,
                         uint64_t n, double* out, uint64_t stride,
                         WorkBudget* budget) {
  WindowShareWork& w = *job.work;
  WorkBudget none;
  WorkBudget& work = budget ? *budget : none;
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const std::size_t nRadii = w.radii.size();
  for (uint64_t i = 0; i < n; ++i) {
    const Pt p{x[i], y[i]};
    work.spend(1 + nRadii);
    if (w.empty || !std::isfinite(p.x) || !std::isfinite(p.y)) {
      for (std::size_t k = 0; k < nRadii; ++k) out[i + stride * k] = nan;
      continue;
    }
    const int C = windingNumber(w.bands, w.edges, p, work);
    nearEdges(w, p, std::max(std::fabs(p.x), std::fabs(p.y)), work);
    const double A0 = w.disc.cum[w.disc.n];
    std::size_t k = 0;  // near[0 .. k) is the near set at the current radius
    for (std::size_t o : w.order) {
      const double r = w.radii[o];
      double share;
      if (!hasPolygon(r)) {
        share = nan;  // no polygon: 0 / 0
      } else {
        const double rr = r * kFar;
        while (k < w.near.size() && w.near[k].reach <= rr) ++k;
        if (k == 0) {
          share = C > 0 ? C : 0;
        } else {
          double sum = 0;
          for (std::size_t s = 0; s < k; ++s) {
            work.spend(kEdgeTermUnits);
            const NearEdge& e = w.near[s];
            sum += nearEdgeTerm(w.disc, e, r, w.plain);
          }
          const double area = A0 * C + sum;
          share = (area < 0 ? 0 : area) / A0;
        }
      }
      out[i + stride * o] = share;
    }
  }
}

void discWindowShare(const double* x, const double* y, uint64_t n,
                     const double* radii, std::size_t nRadii, int32_t nSegments,
                     const Window& window, double* out, WorkBudget* budget) {
  WindowShareJob job = startWindowShare(radii, nRadii, nSegments, window);
  continueWindowShare(job, x, y, n, out, n, budget);
}

void windingNumbers(const double* x, const double* y, uint64_t n,
                    const Window& window, int32_t* out, WorkBudget* budget) {
  WorkBudget none;
  WorkBudget& work = budget ? *budget : none;
  const WindowEdges we = windowEdges(window);
  const Bands bands = bandIndex(we.edges, we.ylo, we.yhi);
  work.spend(8 * we.edges.size());
  for (uint64_t i = 0; i < n; ++i) {
    work.spend(1);
    out[i] = windingNumber(bands, we.edges, {x[i], y[i]}, work);
  }
}

// discWindowShare with every sector found by atan2, the route the sector
// guesses must reproduce bit for bit; declared only where tests use it.
void discWindowSharePlain(const double* x, const double* y, uint64_t n,
                          const double* radii, std::size_t nRadii,
                          int32_t nSegments, const Window& window, double* out) {
  WindowShareJob job = startWindowShare(radii, nRadii, nSegments, window);
  job.work->plain = true;
  continueWindowShare(job, x, y, n, out, n);
}

}  // namespace tarnweave
