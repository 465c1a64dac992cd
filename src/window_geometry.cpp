// Window geometry: polygon primitives, the area of each point's disc polygon
// inside the window, the convex hull and the distance to the window boundary.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <stdexcept>
#include <utility>
#include <vector>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "segment_distance.h"
#include "tarnweave_testing.h"
#include "window_geometry.h"
#include "work_budget.h"

namespace tarnweave {

namespace {

constexpr double kTwoPi = 6.283185307179586;
constexpr double kHalfPi = 1.5707963267948966;
constexpr double kEpsilon = std::numeric_limits<double>::epsilon();
// Disc vertex counts from which the boundary integral looks first at the disc
// edge facing a window edge (when a quarter as many window edges are near):
// below, scanning is as cheap as finding it.
constexpr std::size_t kFacingFirst = 32;
const char* const kTooLarge = "cannot create std::vector larger than max_size()";

// Side values of in[0 .. m) for the directed line a -> b, positive on the
// left: (p.y - a.y) * (b.x - a.x) - (p.x - a.x) * (b.y - a.y), both products
// taken before their difference.
void sidesOf(const Pt* in, std::size_t m, Pt a, Pt b, double* s) {
  const double ex = b.x - a.x;
  const double ey = b.y - a.y;
  std::size_t i = 0;
#ifdef __SSE2__
  // Two vertices per step; each lane rounds as the scalar code does.
  const __m128d ax = _mm_set1_pd(a.x), ay = _mm_set1_pd(a.y);
  const __m128d vex = _mm_set1_pd(ex), vey = _mm_set1_pd(ey);
  for (; i + 2 <= m; i += 2) {
    const __m128d p0 = _mm_loadu_pd(&in[i].x);
    const __m128d p1 = _mm_loadu_pd(&in[i + 1].x);
    const __m128d px = _mm_unpacklo_pd(p0, p1);
    const __m128d py = _mm_unpackhi_pd(p0, p1);
    const __m128d u = _mm_mul_pd(_mm_sub_pd(py, ay), vex);
    const __m128d v = _mm_mul_pd(_mm_sub_pd(px, ax), vey);
    _mm_storeu_pd(s + i, _mm_sub_pd(u, v));
  }
#endif
  for (; i < m; ++i) {
    const double u = (in[i].y - a.y) * ex;
    const double v = (in[i].x - a.x) * ey;
    s[i] = u - v;
  }
}

// Where the edge prev -> cur crosses the line, from their side values.
inline Pt crossing(Pt prev, Pt cur, double sPrev, double sCur) {
  const double t = sPrev / (sPrev - sCur);
  return {(cur.x - prev.x) * t + prev.x, (cur.y - prev.y) * t + prev.y};
}

// One step of half-plane clipping from in[0 .. m) into out, which has room
// for 2m vertices (each input vertex emits at most a crossing and itself);
// sides has room for m values. Returns the number of output vertices.
std::size_t clipRing(const Pt* in, std::size_t m, Pt* out, Pt a, Pt b,
                     double* sides) {
  if (m == 0) return 0;
  sidesOf(in, m, a, b, sides);
  std::size_t k = 0;
  // Walk the ring in runs of vertices on one side, the run before the first
  // vertex being the last vertex's side. A NaN side value is outside.
  bool prevIn = sides[m - 1] >= 0;
  std::size_t i = 0;
  while (i < m) {
    std::size_t j = i;
    if (prevIn) {
      while (j < m && sides[j] >= 0) out[k++] = in[j++];
    } else {
      while (j < m && !(sides[j] >= 0)) ++j;
    }
    if (j == m) break;
    const std::size_t jp = j == 0 ? m - 1 : j - 1;
    out[k++] = crossing(in[jp], in[j], sides[jp], sides[j]);
    if (!prevIn) out[k++] = in[j];
    prevIn = !prevIn;
    i = j + 1;
  }
  return k;
}

// Scratch ring that only grows, so clipping a point's rings allocates nothing
// once the largest ring has been seen.
struct Scratch {
  std::vector<Pt> buf;
  std::size_t size = 0;
  Pt* room(std::size_t need) {
    if (buf.size() < need) buf.resize(need);
    return buf.data();
  }
};

inline void clipStep(Scratch& ping, Scratch& pong, std::vector<double>& sides,
                     Pt a, Pt b) {
  Pt* out = pong.room(2 * ping.size);
  if (sides.size() < ping.size) sides.resize(ping.size);
  pong.size = clipRing(ping.buf.data(), ping.size, out, a, b, sides.data());
  std::swap(ping, pong);
}

// The window edges that may cut the disc polygon, relative to the point:
// ends A and B, and B - A, one array per coordinate.
struct NearEdges {
  std::vector<double> ax, ay, bx, by, ex, ey;
  std::size_t size() const { return ax.size(); }
  void clear() {
    for (std::vector<double>* v : {&ax, &ay, &bx, &by, &ex, &ey}) v->clear();
  }
  void push(Pt a, Pt b) {
    ax.push_back(a.x);
    ay.push_back(a.y);
    bx.push_back(b.x);
    by.push_back(b.y);
    ex.push_back(b.x - a.x);
    ey.push_back(b.y - a.y);
  }
};

// Table of the disc polygon, shared by both paths.
struct DiscTable {
  std::vector<double> X, Y;    // vertex offsets from the centre
  std::vector<double> dX, dY;  // X[j+1] - X[j], Y[j+1] - Y[j], cyclic
  double minX = 0, maxX = 0, minY = 0, maxY = 0;
  double step = 0;
  // Squared radius of a circle within which a point lies inside every disc
  // edge's line by far more than the side values' rounding.
  double inner2 = 0;
  double r = 0;  // the radius the offsets were made with
};

// Narrows [tmin, tmax], the inside part of a segment, by one half-plane
// given the side values a and b of the segment's ends. False when both ends
// lie outside. A NaN a or quotient leaves the bounds as they are.
inline bool clipParameter(double a, double b, double& tmin, double& tmax) {
  if (a < 0) {
    if (b < 0) return false;
    const double q = a / (a - b);
    if (q > tmin) tmin = q;
  } else if (!(a >= 0 && b >= 0)) {
    const double q = a / (a - b);
    if (q < tmax) tmax = q;
  }
  return true;
}

// Scratch of the boundary integral. With few near edges, the side values of
// every disc vertex for every near edge, in one table. With many, no table
// (it would grow with the product): each near edge instead takes part only
// in the disc edges with an end that may lie outside its line, the disc
// vertices within an angle of its outward normal, and the disc edges are
// swept in order, keeping the set of near edges they meet.
struct SideRows {
  bool wholeTable = false;  // the table whatever its size (for tests)
  std::vector<double> table;
  std::vector<uint32_t> always;              // near edges met by every disc edge
  std::vector<uint32_t> startAt, startList;  // runs of disc edges, by first edge
  std::vector<uint32_t> endAt, endList;      // the same, by the edge after the last
  std::vector<uint32_t> runEdge, runFirst, runEnd;
  std::vector<uint32_t> active, slot;        // near edges met, and where
};
constexpr std::size_t kSideTable = 32768;

// Side value of disc vertex k for near edge s, (B.x - A.x) * (Y - A.y) -
// (B.y - A.y) * (X - A.x), products first.
inline double sideValue(const DiscTable& disc, const NearEdges& E, std::size_t k,
                        std::size_t s) {
  const double u = E.ex[s] * (disc.Y[k] - E.ay[s]);
  const double v = E.ey[s] * (disc.X[k] - E.ax[s]);
  return u - v;
}

// The disc vertices that may lie outside near edge s's line, as the circular
// run of disc edges with such an end: first edge and count. False when that
// cannot be told (a run of every edge). A vertex at angle t lies d - r cos(t
// - psi) inside the line, d the point's distance inside it and psi the
// direction of its outward normal; a vertex further than acos((d - mu) / r)
// from psi, mu far beyond the rounding of d, of the vertices and of the side
// values, has a side value above 0 whatever the rounding.
bool outsideRun(const DiscTable& disc, const NearEdges& E, std::size_t s,
                int64_t& first, int64_t& count) {
  const int64_t nSeg = static_cast<int64_t>(disc.X.size());
  const double ex = E.ex[s], ey = E.ey[s], ax = E.ax[s], ay = E.ay[s];
  const double L = std::hypot(ex, ey);
  const double d = (ey * ax - ex * ay) / L;
  const double mu = 64 * kEpsilon * (std::fabs(ax) + std::fabs(ay) + disc.r);
  // Rounded down, so the angle is not too narrow.
  const double ratio = (d - mu) / disc.r - 4 * kEpsilon;
  if (!(disc.r > 0) || !(L > 0) || !(ratio > -1) || !std::isfinite(mu)) return false;
  const double alpha = ratio >= 1 ? 0 : std::acos(ratio);
  const double psi = std::atan2(-ex, ey);
  const double half = std::ceil((alpha + 1e-9) / disc.step) + 1;
  if (!(2 * half + 2 < static_cast<double>(nSeg))) return false;
  const int64_t h = static_cast<int64_t>(half);
  // Vertices c - h .. c + h; the edges before, at and between them.
  const int64_t c = std::lround(psi / disc.step);
  first = ((c - h - 1) % nSeg + nSeg) % nSeg;
  count = 2 * h + 2;
  return true;
}

// Exact area of disc polygon ∩ window for a convex window, from the pieces
// of the boundary of the intersection. E holds the near edges only; rows
// is scratch. Spends a unit per side value.
double boundaryIntegral(const DiscTable& disc, const NearEdges& E, SideRows& rows,
                        WorkBudget& budget) {
  const std::size_t nRec = E.size();
  const std::size_t nSeg = disc.X.size();
  const std::vector<double>& X = disc.X;
  const std::vector<double>& Y = disc.Y;
  double sum = 0;
  // Disc edges first, then window edges, each group in index order. Once
  // tmax <= tmin nothing can widen the range again, so the scan stops; the
  // bounds end as the largest and smallest quotients whatever the order in
  // which the near edges come, and a near edge both of whose side values
  // are at least 0 changes nothing. scan(tmin, tmax) narrows by the near
  // edges and tells whether the disc edge keeps a part.
  auto addDiscEdge = [&](std::size_t j, auto scan) {
    double tmin = 0, tmax = 1;
    if (scan(tmin, tmax) && tmin < tmax) {
      const double dX = disc.dX[j];
      const double dY = disc.dY[j];
      const double p0x = dX * tmin + X[j];
      const double p0y = dY * tmin + Y[j];
      const double p1x = dX * tmax + X[j];
      const double p1y = dY * tmax + Y[j];
      const double u = p0x * p1y;
      const double v = p0y * p1x;
      sum += u - v;
    }
  };
  if (nRec * nSeg <= kSideTable || rows.wholeTable) {
    // Near edge s and vertex k at s * nSeg + k.
    rows.table.resize(nSeg * nRec);
    double* table = rows.table.data();
    for (std::size_t s = 0; s < nRec; ++s)
      for (std::size_t k = 0; k < nSeg; ++k) table[s * nSeg + k] = sideValue(disc, E, k, s);
    for (std::size_t j = 0; j < nSeg; ++j) {
      const double* cur = table + j;
      const double* next = table + (j + 1 == nSeg ? 0 : j + 1);
      budget.spend(nRec);
      addDiscEdge(j, [&](double& tmin, double& tmax) {
        bool inside = true;
        for (std::size_t s = 0; s < nRec && inside && tmin < tmax; ++s)
          inside = clipParameter(cur[s * nSeg], next[s * nSeg], tmin, tmax);
        return inside;
      });
    }
  } else {
    // Each near edge's run, split where it wraps past the last disc edge.
    rows.always.clear();
    rows.runEdge.clear();
    rows.runFirst.clear();
    rows.runEnd.clear();
    for (std::size_t s = 0; s < nRec; ++s) {
      int64_t first, count;
      if (!outsideRun(disc, E, s, first, count)) {
        rows.always.push_back(static_cast<uint32_t>(s));
        continue;
      }
      const int64_t end = first + count, n = static_cast<int64_t>(nSeg);
      rows.runEdge.push_back(static_cast<uint32_t>(s));
      rows.runFirst.push_back(static_cast<uint32_t>(first));
      rows.runEnd.push_back(static_cast<uint32_t>(std::min(end, n)));
      if (end > n) {
        rows.runEdge.push_back(static_cast<uint32_t>(s));
        rows.runFirst.push_back(0);
        rows.runEnd.push_back(static_cast<uint32_t>(end - n));
      }
    }
    budget.spend(8 * nRec);
    // Runs by first disc edge and by the edge after their last.
    const std::size_t nRuns = rows.runEdge.size();
    auto bucket = [&](const std::vector<uint32_t>& key, std::vector<uint32_t>& at,
                      std::vector<uint32_t>& list) {
      at.assign(nSeg + 2, 0);
      for (std::size_t k = 0; k < nRuns; ++k) ++at[key[k] + 1];
      for (std::size_t j = 0; j <= nSeg; ++j) at[j + 1] += at[j];
      list.resize(nRuns);
      for (std::size_t k = 0; k < nRuns; ++k) list[at[key[k]]++] = rows.runEdge[k];
      for (std::size_t j = nSeg + 1; j > 0; --j) at[j] = at[j - 1];
      at[0] = 0;
    };
    bucket(rows.runFirst, rows.startAt, rows.startList);
    bucket(rows.runEnd, rows.endAt, rows.endList);
    rows.active.clear();
    rows.slot.resize(nRec);
    for (std::size_t j = 0; j < nSeg; ++j) {
      for (uint32_t k = rows.endAt[j]; k < rows.endAt[j + 1]; ++k) {
        const uint32_t s = rows.endList[k];  // leaves the set
        const uint32_t last = rows.active.back();
        rows.active[rows.slot[s]] = last;
        rows.slot[last] = rows.slot[s];
        rows.active.pop_back();
      }
      for (uint32_t k = rows.startAt[j]; k < rows.startAt[j + 1]; ++k) {
        const uint32_t s = rows.startList[k];
        rows.slot[s] = static_cast<uint32_t>(rows.active.size());
        rows.active.push_back(s);
      }
      const std::size_t jn = j + 1 == nSeg ? 0 : j + 1;
      budget.spend(2 * (rows.always.size() + rows.active.size()));
      addDiscEdge(j, [&](double& tmin, double& tmax) {
        bool inside = true;
        for (const std::vector<uint32_t>* set : {&rows.always, &rows.active}) {
          for (std::size_t k = 0; k < set->size() && inside && tmin < tmax; ++k) {
            const uint32_t s = (*set)[k];
            inside = clipParameter(sideValue(disc, E, j, s), sideValue(disc, E, jn, s),
                                   tmin, tmax);
          }
        }
        return inside;
      });
    }
  }
  // Each window edge is narrowed by every disc edge's half-plane; the bounds
  // end as the largest and smallest quotients, and the edge contributes
  // nothing once one half-plane holds neither end, whatever the order. So
  // an edge well within the disc skips the scan (no side value can be
  // negative), and the disc edge facing the window edge's middle is tried
  // first: it rules out most edges outside the polygon at once.
  auto cutBy = [&](const Pt& A, const Pt& B, std::size_t j, double& tmin,
                   double& tmax) {
    const double au = (A.y - Y[j]) * disc.dX[j];
    const double av = (A.x - X[j]) * disc.dY[j];
    const double bu = (B.y - Y[j]) * disc.dX[j];
    const double bv = (B.x - X[j]) * disc.dY[j];
    return clipParameter(au - av, bu - bv, tmin, tmax);
  };
  const bool facingFirst = nSeg >= kFacingFirst && nRec >= kFacingFirst / 4;
  for (std::size_t s = 0; s < nRec; ++s) {
    const Pt A{E.ax[s], E.ay[s]};
    const Pt B{E.bx[s], E.by[s]};
    double tmin = 0, tmax = 1;
    bool inside = true;
    const bool within = A.x * A.x + A.y * A.y < disc.inner2 &&
                        B.x * B.x + B.y * B.y < disc.inner2;
    if (!within && facingFirst) {
      const double theta = std::atan2(A.y + B.y, A.x + B.x);
      const double k = std::floor((theta < 0 ? theta + kTwoPi : theta) / disc.step);
      const std::size_t j = k > 0 && k < static_cast<double>(nSeg) ? static_cast<std::size_t>(k) : 0;
      inside = cutBy(A, B, j, tmin, tmax);
    }
    if (!within) {
      std::size_t j = 0;
      for (; j < nSeg && inside && tmin < tmax; ++j) inside = cutBy(A, B, j, tmin, tmax);
      budget.spend(2 * j);
    } else {
      budget.spend(2);
    }
    if (inside && tmin < tmax) {
      const double wx = E.ex[s];
      const double wy = E.ey[s];
      const double p0x = wx * tmin + A.x;
      const double p0y = wy * tmin + A.y;
      const double p1x = wx * tmax + A.x;
      const double p1y = wy * tmax + A.y;
      const double u = p0x * p1y;
      const double v = p0y * p1x;
      sum += u - v;
    }
  }
  return 0.5 * sum;
}

inline bool xThenY(const Pt& a, const Pt& b) {
  return a.x < b.x || (a.x == b.x && a.y < b.y);
}

// Sorts in the x-then-y order. Large inputs are ordered first by a 32-bit
// key, x scaled onto 0 .. 2^32 - 1: every rounded step of the scaling keeps
// the order, so a smaller key means a smaller x, and only runs of equal keys
// need sorting by the full comparison. The result is the one order there is,
// up to equal points.
void sortXThenY(std::vector<Pt>& P) {
  const std::size_t n = P.size();
  if (n < 4096 || n > UINT32_MAX) {
    std::sort(P.begin(), P.end(), xThenY);
    return;
  }
  double xmin = P[0].x, xmax = P[0].x;
  for (const Pt& p : P) {
    if (p.x < xmin) xmin = p.x;
    if (p.x > xmax) xmax = p.x;
  }
  const double span = xmax - xmin;
  const double scale = 4294967295.0 / span;
  if (!(span > 0) || !std::isfinite(span) || !std::isfinite(scale)) {
    std::sort(P.begin(), P.end(), xThenY);
    return;
  }
  // Key in the high half, position in the low half; four stable passes over
  // the key's bytes (least significant first) order the records by key.
  std::vector<uint64_t> rec(n), tmp(n);
  std::size_t count[4][257] = {};
  for (std::size_t i = 0; i < n; ++i) {
    const double scaled = (P[i].x - xmin) * scale;  // 0 .. 2^32 - 1, about
    const uint64_t key = std::min<uint64_t>(static_cast<uint64_t>(scaled), UINT32_MAX);
    rec[i] = key << 32 | i;
    for (int d = 0; d < 4; ++d) ++count[d][((key >> (8 * d)) & 255) + 1];
  }
  for (int d = 0; d < 4; ++d) {
    for (int b = 0; b < 256; ++b) count[d][b + 1] += count[d][b];
    for (std::size_t i = 0; i < n; ++i)
      tmp[count[d][(rec[i] >> (32 + 8 * d)) & 255]++] = rec[i];
    rec.swap(tmp);
  }
  std::vector<Pt> sorted(n);
  for (std::size_t i = 0; i < n; ++i) sorted[i] = P[rec[i] & UINT32_MAX];
  for (std::size_t i = 0; i < n;) {
    std::size_t j = i + 1;
    while (j < n && rec[j] >> 32 == rec[i] >> 32) ++j;
    if (j - i > 1) std::sort(sorted.begin() + i, sorted.begin() + j, xThenY);
    i = j;
  }
  P.swap(sorted);
}

inline double clampAtZero(double v) { return v < 0 ? 0.0 : v; }

}  // namespace

double ringArea(const Pt* first, const Pt* last) {
  if (first == last) return 0;
  Pt prev = *(last - 1);
  double sum = 0;
  for (const Pt* it = first; it != last; ++it) {
    const Pt cur = *it;
    sum += (prev.x + cur.x) * (cur.y - prev.y);
    prev = cur;
  }
  return sum * 0.5;
}

void clipHalfPlane(const Ring& in, Ring& out, Pt a, Pt b) {
  std::vector<double> sides(in.size());
  out.resize(2 * in.size());
  out.resize(clipRing(in.data(), in.size(), out.data(), a, b, sides.data()));
}

namespace {

// Points whose area needs no geometry: NaN for a NaN or infinite coordinate
// (on both paths alike; a disc at infinity has no place to meet the window),
// 0 when the disc polygon has no area.
bool settledArea(Pt p, bool empty, double& out) {
  if (!std::isfinite(p.x) || !std::isfinite(p.y)) {
    out = std::numeric_limits<double>::quiet_NaN();
    return true;
  }
  if (empty) {
    out = 0;
    return true;
  }
  return false;
}

// The disc polygon's vertex offsets and their bounds.
DiscTable discTable(double r, int32_t nSegments) {
  DiscTable disc;
  disc.step = kTwoPi / nSegments;
  disc.X.resize(nSegments);
  disc.Y.resize(nSegments);
  for (int32_t j = 0; j < nSegments; ++j) {
    const double theta = static_cast<double>(j) * disc.step;
    const double s = std::sin(theta);
    const double c = std::cos(theta);
    disc.X[j] = c * r;
    disc.Y[j] = s * r;
    // Written so that a NaN offset keeps the running bound.
    if (disc.X[j] > disc.maxX) disc.maxX = disc.X[j];
    if (disc.X[j] < disc.minX) disc.minX = disc.X[j];
    if (disc.Y[j] > disc.maxY) disc.maxY = disc.Y[j];
    if (disc.Y[j] < disc.minY) disc.minY = disc.Y[j];
  }
  // The edges' lines lie r * cos(step / 2) from the centre, up to a few eps
  // * r; 1e-10 of r keeps clear of that and of the side values' rounding.
  const double inner = std::fabs(r) * std::cos(0.5 * disc.step) * (1 - 1e-10);
  disc.inner2 = inner * inner;
  disc.r = r;
  return disc;
}

// The steps between consecutive disc vertices, read only by the boundary
// integral, so built at its first use.
void discSteps(DiscTable& disc) {
  const int32_t nSegments = static_cast<int32_t>(disc.X.size());
  disc.dX.resize(nSegments);
  disc.dY.resize(nSegments);
  for (int32_t j = 0; j < nSegments; ++j) {
    const int32_t jn = j + 1 == nSegments ? 0 : j + 1;
    disc.dX[j] = disc.X[jn] - disc.X[j];
    disc.dY[j] = disc.Y[jn] - disc.Y[j];
  }
}

inline bool samePt(Pt a, Pt b) { return a.x == b.x && a.y == b.y; }

// Direction in [0, pi): above the x axis, or along it pointing right.
inline bool upperHalf(double dx, double dy) { return dy > 0 || (dy == 0 && dx > 0); }

// The convex path takes the window for the intersection of its edges' inner
// half-planes, which holds only for a single ring that turns left at every
// vertex and winds once. Repeated consecutive vertices (a last vertex equal
// to the first included) are dropped first; a straight or doubled-back
// vertex (a zero-width slit), a right turn or a second winding (a star)
// sends the window down the general path.
bool takesConvexPath(const Window& window) {
  if (window.size() != 1) return false;
  const Ring& R = window[0];
  Ring P;
  P.reserve(R.size());
  for (const Pt& v : R)
    if (P.empty() || !samePt(v, P.back())) P.push_back(v);
  while (P.size() > 1 && samePt(P.back(), P.front())) P.pop_back();
  const std::size_t m = P.size();
  if (m < 3) return false;
  // Each left turn is less than a half turn, so a direction passes from the
  // lower half to the upper exactly once per winding.
  std::size_t windings = 0;
  for (std::size_t i = 0; i < m; ++i) {
    const Pt p0 = P[i];
    const Pt p1 = P[(i + 1) % m];
    const Pt p2 = P[(i + 2) % m];
    const double u = (p1.x - p0.x) * (p2.y - p1.y);
    const double v = (p1.y - p0.y) * (p2.x - p1.x);
    if (!(u - v > 0)) return false;
    windings += !upperHalf(p1.x - p0.x, p1.y - p0.y) && upperHalf(p2.x - p1.x, p2.y - p1.y);
  }
  // Rounding can pass a sliver of no area; it would give every point the
  // full disc.
  return windings == 1 && ringArea(R.data(), R.data() + R.size()) > 0;
}

// ---------------------------------------------------------- clipping path

struct ClipWork {
  Ring discPoly;
  Scratch ping, pong;
  std::vector<double> sides;
};

// Each ring clipped by the disc polygon's bounding box, then by every disc
// edge; the signed areas of what is left, summed over the rings.
double clippedArea(Pt p, const DiscTable& disc, const Window& window, ClipWork& w,
                   WorkBudget& budget) {
  const std::size_t nSeg = disc.X.size();
  Ring& discPoly = w.discPoly;
  budget.spend(nSeg);
  for (std::size_t j = 0; j < nSeg; ++j)
    discPoly[j] = {disc.X[j] + p.x, disc.Y[j] + p.y};
  const Pt box[4] = {{disc.minX + p.x, disc.minY + p.y},
                     {disc.maxX + p.x, disc.minY + p.y},
                     {disc.maxX + p.x, disc.maxY + p.y},
                     {disc.minX + p.x, disc.maxY + p.y}};
  Scratch& ping = w.ping;
  double total = 0;
  for (const Ring& ring : window) {
    std::copy(ring.begin(), ring.end(), ping.room(ring.size()));
    ping.size = ring.size();
    // The box clip comes first: it fixes the rounding of later crossings.
    for (int s = 0; s < 4 && ping.size > 0; ++s) {
      budget.spend(ping.size);
      clipStep(ping, w.pong, w.sides, box[s], box[(s + 1) % 4]);
    }
    for (std::size_t j = 0; j < nSeg && ping.size > 0; ++j) {
      budget.spend(ping.size);
      clipStep(ping, w.pong, w.sides, discPoly[j], discPoly[j + 1 == nSeg ? 0 : j + 1]);
    }
    if (ping.size > 2) total += ringArea(ping.buf.data(), ping.buf.data() + ping.size);
  }
  return clampAtZero(total);
}

// ------------------------------------------------------------ convex path

struct ConvexWork {
  const Ring* ring = nullptr;
  // Per edge: direction, length, and the disc vertex nearest its outward
  // normal (reduced modulo nSegments; only edges of finite direction are
  // ever cut off alone).
  std::vector<Pt> dir;
  std::vector<double> L;
  std::vector<int64_t> normalVertex;
  double A0 = 0;  // the disc polygon's own area
  // ringArea's term for the step from disc vertex k to k + 1.
  std::vector<double> discEdgeTerm;
  // Scratch: signed edge distances of the point, the near edges, sides.
  std::vector<double> D;
  NearEdges records;
  SideRows rows;
};

ConvexWork convexTables(const Ring& P, const DiscTable& disc) {
  ConvexWork w;
  w.ring = &P;
  const std::size_t m = P.size();
  const int32_t nSegments = static_cast<int32_t>(disc.X.size());
  const int64_t nSeg = nSegments;
  w.dir.resize(m);
  w.L.resize(m);
  w.normalVertex.assign(m, 0);
  for (std::size_t e = 0; e < m; ++e) {
    const Pt a = P[e];
    const Pt b = P[e + 1 == m ? 0 : e + 1];
    w.dir[e] = {b.x - a.x, b.y - a.y};
    w.L[e] = std::hypot(w.dir[e].x, w.dir[e].y);
    const double phi = std::atan2(w.dir[e].y, w.dir[e].x);
    if (std::isfinite(phi))
      w.normalVertex[e] = std::lround((phi - kHalfPi) / disc.step) % nSeg;
  }
  double sum = 0;
  for (int32_t j = 0; j < nSegments; ++j) {
    const int32_t jp = j == 0 ? nSegments - 1 : j - 1;
    sum += (disc.X[jp] + disc.X[j]) * (disc.Y[j] - disc.Y[jp]);
  }
  w.A0 = 0.5 * sum;
  w.D.resize(m);
  return w;
}

// Read only by the cap cut, so built at its first use.
void discEdgeTerms(const DiscTable& disc, ConvexWork& w) {
  const int32_t nSegments = static_cast<int32_t>(disc.X.size());
  w.discEdgeTerm.resize(nSegments);
  for (int32_t k = 0; k < nSegments; ++k)
    w.discEdgeTerm[k] = (disc.X[k] + disc.X[k + 1 == nSegments ? 0 : k + 1]) *
                        (disc.Y[k + 1 == nSegments ? 0 : k + 1] - disc.Y[k]);
}

struct Nearness {
  std::size_t count = 0;
  std::size_t last = 0;
};

// Signed distances from p to the edge lines (r for an edge of no length),
// and how many of them, and which last, come closer than r.
Nearness edgeDistances(Pt p, double r, ConvexWork& w) {
  const Pt* P = w.ring->data();
  const std::size_t m = w.ring->size();
  const Pt* dir = w.dir.data();
  const double* L = w.L.data();
  double* D = w.D.data();
  Nearness near;
  for (std::size_t e = 0; e < m; ++e) {
    if (L[e] == 0) {
      D[e] = r;
      continue;
    }
    const Pt a = P[e];
    const double u = dir[e].x * (p.y - a.y);
    const double v = dir[e].y * (p.x - a.x);
    D[e] = (u - v) / L[e];
    // Most edges are far; counting without a branch keeps the loop cheap.
    const bool isNear = D[e] < r;
    near.count += isNear;
    near.last = isNear ? e : near.last;
  }
  return near;
}

// Area when edge e alone comes near p, with p on its inner side: the disc
// polygon less the cap beyond the edge line. False, with out untouched, when
// the cap scan would wrap around the polygon.
bool capCutArea(Pt p, double r, std::size_t e, const DiscTable& disc,
                ConvexWork& w, double& out) {
  const std::vector<double>& X = disc.X;
  const std::vector<double>& Y = disc.Y;
  const int64_t nSeg = static_cast<int64_t>(X.size());
  const double d = w.D[e];
  const Pt a = (*w.ring)[e];
  const double ex = w.dir[e].x;
  const double ey = w.dir[e].y;
  const double alpha = std::acos(std::min(1.0, d / r));
  const int64_t c = w.normalVertex[e];
  const int64_t h = static_cast<int32_t>(std::ceil(alpha / disc.step));
  // More scan positions than vertices would visit some vertex twice, and
  // the cap ring would wind past itself.
  if (2 * h + 5 > nSeg) return false;
  // (j + c) modulo nSegments; |j| <= h + 3 and |c| < nSegments keep j + c
  // within two turns either way.
  auto idx = [&](int64_t j) {
    int64_t k = j + c;
    while (k < 0) k += nSeg;
    while (k >= nSeg) k -= nSeg;
    return static_cast<std::size_t>(k);
  };
  auto next = [&](std::size_t k) { return k + 1 == X.size() ? 0 : k + 1; };
  auto sideOf = [&](std::size_t k) {
    const double u = (Y[k] + p.y - a.y) * ex;
    const double v = (X[k] + p.x - a.x) * ey;
    return u - v;
  };
  // lo and hi are the first and last outside positions of the scan
  // -h-2 .. h+2; searching inwards from both ends finds them without
  // visiting the run between.
  const int64_t first = -h - 2, last = h + 2;
  int64_t lo = last + 1, hi = first - 1;
  std::size_t k = idx(first);
  for (int64_t j = first; j <= last; ++j, k = next(k)) {
    if (sideOf(k) < 0) {
      lo = j;
      break;
    }
  }
  if (lo > last) {
    out = w.A0;
    return true;
  }
  k = idx(last);
  for (int64_t j = last; j >= lo; --j, k = k == 0 ? X.size() - 1 : k - 1) {
    if (sideOf(k) < 0) {
      hi = j;
      break;
    }
  }
  auto crossing = [&](std::size_t ia, std::size_t ib) {
    const double sa = sideOf(ia);
    const double sb = sideOf(ib);
    const double t = sa / (sa - sb);
    return Pt{X[ia] + t * (X[ib] - X[ia]), Y[ia] + t * (Y[ib] - Y[ia])};
  };
  // The cap ring is entry, the disc vertices lo .. hi, exit; its area is
  // ringArea's sum taken term by term in the same order, with the terms
  // between two disc vertices read from the table.
  const std::size_t kLo = idx(lo);
  const std::size_t kHi = idx(hi);
  const Pt entry = crossing(idx(lo - 1), kLo);
  const Pt exit = crossing(kHi, idx(hi + 1));
  if (w.discEdgeTerm.empty()) discEdgeTerms(disc, w);
  double sum = 0;
  sum += (exit.x + entry.x) * (entry.y - exit.y);
  sum += (entry.x + X[kLo]) * (Y[kLo] - entry.y);
  for (std::size_t k = kLo; k != kHi; k = next(k)) sum += w.discEdgeTerm[k];
  sum += (X[kHi] + exit.x) * (exit.y - Y[kHi]);
  out = clampAtZero(w.A0 - sum * 0.5);
  return true;
}

// Area from the boundary integral over the edges that come nearer than r.
double integratedArea(Pt p, double r, DiscTable& disc, ConvexWork& w,
                      WorkBudget& budget) {
  const Ring& P = *w.ring;
  const std::size_t m = P.size();
  w.records.clear();
  for (std::size_t e = 0; e < m; ++e) {
    if (!(w.D[e] < r)) continue;
    const Pt a = P[e];
    const Pt b = P[e + 1 == m ? 0 : e + 1];
    w.records.push({a.x - p.x, a.y - p.y}, {b.x - p.x, b.y - p.y});
  }
  if (disc.dX.empty()) discSteps(disc);
  return clampAtZero(boundaryIntegral(disc, w.records, w.rows, budget));
}

double convexArea(Pt p, double r, DiscTable& disc, ConvexWork& w,
                  WorkBudget& budget) {
  budget.spend(w.D.size());
  const Nearness near = edgeDistances(p, r, w);
  if (near.count == 0) return w.A0;
  double out;
  if (near.count == 1 && w.D[near.last] >= 0 && capCutArea(p, r, near.last, disc, w, out))
    return out;
  return integratedArea(p, r, disc, w, budget);
}

}  // namespace

// Tables and scratch of one disc-area computation, built at the first point
// that needs geometry.
struct DiscAreaWork {
  double r = 0;
  int32_t nSegments = 0;
  const Window* window = nullptr;
  // A disc polygon of fewer than three vertices, or of radius 0, encloses no
  // area; the clipping lines then degenerate and would keep the whole window.
  bool empty = false;
  bool ready = false;
  bool convex = false;
  bool wholeTable = false;  // see discAreasWholeTable
  // The convex path works relative to the point, so a point far out next to
  // a small window can lose every digit of the window's shape; no true area
  // exceeds the smaller of the disc polygon's and the ring's own area.
  double convexBound = 0;
  DiscTable disc;
  ClipWork clip;
  ConvexWork convexWork;
};

DiscAreaJob startDiscAreas(double r, int32_t nSegments, const Window& window) {
  if (nSegments < 0)
    throw std::length_error(kTooLarge);
  DiscAreaJob job;
  job.work = std::make_shared<DiscAreaWork>();
  DiscAreaWork& w = *job.work;
  w.r = r;
  w.nSegments = nSegments;
  w.window = &window;
  w.empty = nSegments < 3 || r == 0;
  return job;
}

namespace {

void prepare(DiscAreaWork& w) {
  w.disc = discTable(w.r, w.nSegments);
  w.convex = takesConvexPath(*w.window);
  if (w.convex) {
    const Ring& ring = (*w.window)[0];
    w.convexWork = convexTables(ring, w.disc);
    w.convexBound = std::min(w.convexWork.A0,
                             ringArea(ring.data(), ring.data() + ring.size()));
  } else {
    w.clip.discPoly.resize(w.nSegments);
  }
  w.convexWork.rows.wholeTable = w.wholeTable;
  w.ready = true;
}

}  // namespace

void continueDiscAreas(DiscAreaJob& job, const double* x, const double* y,
                       uint64_t n, double* out, WorkBudget* budget) {
  DiscAreaWork& w = *job.work;
  WorkBudget none;
  WorkBudget& work = budget ? *budget : none;
  for (uint64_t i = 0; i < n; ++i) {
    const Pt p{x[i], y[i]};
    if (settledArea(p, w.empty, out[i])) {
      work.spend(1);
      continue;
    }
    if (!w.ready) {
      prepare(w);
      for (const Ring& ring : *w.window) work.spend(ring.size());
    }
    out[i] = w.convex ? convexArea(p, w.r, w.disc, w.convexWork, work)
                      : clippedArea(p, w.disc, *w.window, w.clip, work);
    // Far beyond rounding: the relative coordinates lost the ring, so clip
    // in place instead, whose result never leaves the ring.
    if (w.convex && out[i] > w.convexBound * (1 + 1e-9)) {
      w.clip.discPoly.resize(w.nSegments);
      out[i] = clippedArea(p, w.disc, *w.window, w.clip, work);
    }
  }
}

void discAreas(const double* x, const double* y, uint64_t n, double r,
               int32_t nSegments, const Window& window, double* out) {
  DiscAreaJob job = startDiscAreas(r, nSegments, window);
  continueDiscAreas(job, x, y, n, out);
}

// discAreas with the boundary integral's whole side table at any size, the
// form the sweep over near edges must reproduce bit for bit; declared only
// where tests use it.
void discAreasWholeTable(const double* x, const double* y, uint64_t n, double r,
                         int32_t nSegments, const Window& window, double* out) {
  DiscAreaJob job = startDiscAreas(r, nSegments, window);
  job.work->wholeTable = true;
  continueDiscAreas(job, x, y, n, out);
}

std::vector<Pt> convexHull(const double* x, const double* y, uint64_t n) {
  std::vector<Pt> P;
  if (n > P.max_size()) throw std::length_error(kTooLarge);
  P.reserve(n);
  // Points with a NaN coordinate have no place in the x-then-y order (the sort
  // could run off its range), so the hull is that of the other points.
  for (uint64_t i = 0; i < n; ++i)
    if (!std::isnan(x[i]) && !std::isnan(y[i])) P.push_back({x[i], y[i]});
  sortXThenY(P);
  P.erase(std::unique(P.begin(), P.end(),
                      [](const Pt& a, const Pt& b) {
                        return a.x == b.x && a.y == b.y;
                      }),
          P.end());
  const std::size_t m = P.size();
  if (m <= 2) return P;

  std::vector<Pt> H;
  if (m > H.max_size() / 2) throw std::length_error(kTooLarge);
  H.reserve(2 * m);
  auto turn = [](Pt o, Pt a, Pt p) {
    const double u = (a.x - o.x) * (p.y - o.y);
    const double v = (a.y - o.y) * (p.x - o.x);
    const double t = u - v;
    if (t == t) return t;
    // The points hold no NaN, so only overflow (inf - inf, inf * 0) gets
    // here: coordinates beyond 1e154 or so. The wider exponent of long
    // double keeps these products finite; results elsewhere are unchanged.
    const long double du = static_cast<long double>(a.x) - o.x;
    const long double dv = static_cast<long double>(p.y) - o.y;
    const long double dw = static_cast<long double>(a.y) - o.y;
    const long double dz = static_cast<long double>(p.x) - o.x;
    const long double wide = du * dv - dw * dz;
    return wide > 0 ? 1.0 : wide < 0 ? -1.0 : 0.0;
  };
  // A turn of exactly 0 drops the middle point; a NaN turn stops the removal.
  for (std::size_t i = 0; i < m; ++i) {
    while (H.size() >= 2 && turn(H[H.size() - 2], H.back(), P[i]) <= 0) H.pop_back();
    H.push_back(P[i]);
  }
  const std::size_t lower = H.size() + 1;
  for (std::size_t i = m - 1; i-- > 0;) {
    while (H.size() >= lower && turn(H[H.size() - 2], H.back(), P[i]) <= 0)
      H.pop_back();
    H.push_back(P[i]);
  }
  H.pop_back();  // it repeats P[0]
  return H;
}

void distanceToBoundary(const double* x, const double* y, uint64_t n,
                        const Window& window, double* out) {
  for (uint64_t i = 0; i < n; ++i) {
    const Pt p{x[i], y[i]};
    double best = std::numeric_limits<double>::infinity();
    for (const Ring& R : window) {
      const std::size_t m = R.size();
      for (std::size_t e = 0; e < m; ++e) {
        const Pt q = offsetFromSegment(p, R[e], R[e + 1 == m ? 0 : e + 1]);
        const double dist = std::hypot(q.x, q.y);
        if (dist < best) best = dist;
      }
    }
    out[i] = best;
  }
}

}  // namespace tarnweave
