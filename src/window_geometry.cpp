// Window geometry: polygon primitives, the area of each point's disc polygon
// inside the window, the convex hull and the distance to the window boundary.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <vector>

#include "tarnweave.h"

namespace tarnweave {

namespace {

constexpr double kTwoPi = 6.283185307179586;
constexpr double kHalfPi = 1.5707963267948966;

// Side value of p for the directed line a -> b: positive on the left. Both
// products are taken before their difference.
inline double side(Pt p, Pt a, Pt b) {
  const double u = (p.y - a.y) * (b.x - a.x);
  const double v = (p.x - a.x) * (b.y - a.y);
  return u - v;
}

// One clip step between the two scratch rings; ping holds the result, so
// neither ring reallocates once its capacity has grown.
inline void clipInto(Ring& ping, Ring& pong, Pt a, Pt b) {
  clipHalfPlane(ping, pong, a, b);
  ping.swap(pong);
}

// A window edge that may cut the disc polygon, relative to the point.
struct NearEdge {
  Pt a;
  Pt b;
};

// Table of the disc polygon, shared by both paths.
struct DiscTable {
  std::vector<double> X, Y;    // vertex offsets from the centre
  std::vector<double> dX, dY;  // X[j+1] - X[j], Y[j+1] - Y[j], cyclic
  double minX = 0, maxX = 0, minY = 0, maxY = 0;
  double step = 0;
};

// Exact area of disc polygon ∩ window for a convex window, from the pieces
// of the boundary of the intersection. Records hold the near edges only.
double boundaryIntegral(const DiscTable& disc, int32_t nSegments,
                        const std::vector<NearEdge>& records,
                        std::vector<double>& sideTable) {
  const std::size_t nRec = records.size();
  const std::vector<double>& X = disc.X;
  const std::vector<double>& Y = disc.Y;
  sideTable.resize(static_cast<std::size_t>(nSegments) * nRec);
  for (int32_t j = 0; j < nSegments; ++j) {
    double* row = sideTable.data() + static_cast<std::size_t>(j) * nRec;
    for (std::size_t s = 0; s < nRec; ++s) {
      const Pt A = records[s].a;
      const Pt B = records[s].b;
      const double u = (B.x - A.x) * (Y[j] - A.y);
      const double v = (B.y - A.y) * (X[j] - A.x);
      row[s] = u - v;
    }
  }

  double sum = 0;
  // Disc edges first, then window edges, each group in index order.
  for (int32_t j = 0; j < nSegments; ++j) {
    const int32_t jn = j + 1 == nSegments ? 0 : j + 1;
    const double* rowA = sideTable.data() + static_cast<std::size_t>(j) * nRec;
    const double* rowB = sideTable.data() + static_cast<std::size_t>(jn) * nRec;
    double tmin = 0, tmax = 1;
    bool contributes = true;
    for (std::size_t s = 0; s < nRec; ++s) {
      const double a = rowA[s];
      const double b = rowB[s];
      if (a < 0) {
        if (b < 0) {
          contributes = false;
          break;
        }
        const double q = a / (a - b);
        if (q > tmin) tmin = q;  // a NaN quotient leaves the bound
      } else if (!(a >= 0 && b >= 0)) {
        const double q = a / (a - b);
        if (q < tmax) tmax = q;
      }
      if (tmax <= tmin) break;
    }
    if (contributes && tmin < tmax) {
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
  }
  for (std::size_t s = 0; s < nRec; ++s) {
    const Pt A = records[s].a;
    const Pt B = records[s].b;
    double tmin = 0, tmax = 1;
    bool contributes = true;
    for (int32_t j = 0; j < nSegments; ++j) {
      const double ex = disc.dX[j];
      const double ey = disc.dY[j];
      const double au = (A.y - Y[j]) * ex;
      const double av = (A.x - X[j]) * ey;
      const double a = au - av;
      const double bu = (B.y - Y[j]) * ex;
      const double bv = (B.x - X[j]) * ey;
      const double b = bu - bv;
      if (a < 0) {
        if (b < 0) {
          contributes = false;
          break;
        }
        const double q = a / (a - b);
        if (q > tmin) tmin = q;
      } else if (!(a >= 0 && b >= 0)) {
        const double q = a / (a - b);
        if (q < tmax) tmax = q;
      }
      if (tmax <= tmin) break;
    }
    if (contributes && tmin < tmax) {
      const double wx = B.x - A.x;
      const double wy = B.y - A.y;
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
  out.clear();
  if (in.empty()) return;
  Pt prev = in.back();
  double sPrev = side(prev, a, b);
  for (const Pt cur : in) {
    const double sCur = side(cur, a, b);
    // A NaN side value is outside: the comparison is false.
    const bool curIn = sCur >= 0;
    if (curIn != (sPrev >= 0)) {
      const double t = sPrev / (sPrev - sCur);
      out.push_back({(cur.x - prev.x) * t + prev.x, (cur.y - prev.y) * t + prev.y});
    }
    if (curIn) out.push_back(cur);
    prev = cur;
    sPrev = sCur;
  }
}

void discAreas(const double* x, const double* y, uint64_t n, double r,
               int32_t nSegments, const Window& window, double* out) {
  if (nSegments < 0)
    throw std::length_error("cannot create std::vector larger than max_size()");
  const double nan = std::numeric_limits<double>::quiet_NaN();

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
  disc.dX.resize(nSegments);
  disc.dY.resize(nSegments);
  for (int32_t j = 0; j < nSegments; ++j) {
    const int32_t jn = j + 1 == nSegments ? 0 : j + 1;
    disc.dX[j] = disc.X[jn] - disc.X[j];
    disc.dY[j] = disc.Y[jn] - disc.Y[j];
  }

  // A ring whose turns are all non-negative but which encloses no area (all
  // vertices equal or collinear) would give every point the full disc, so the
  // convex path also needs a positive area.
  bool convex = window.size() == 1 && window[0].size() >= 3;
  if (convex) {
    const Ring& P = window[0];
    const std::size_t m = P.size();
    for (std::size_t i = 0; i < m && convex; ++i) {
      const Pt p0 = P[i];
      const Pt p1 = P[(i + 1) % m];
      const Pt p2 = P[(i + 2) % m];
      const double u = (p1.x - p0.x) * (p2.y - p1.y);
      const double v = (p1.y - p0.y) * (p2.x - p1.x);
      if (u - v < 0) convex = false;
    }
    convex = convex && ringArea(P.data(), P.data() + m) > 0;
  }

  if (n == 0) return;

  // A disc polygon of fewer than three vertices, or of radius 0, encloses no
  // area; the clipping lines then degenerate and would keep the whole window.
  const bool empty = nSegments < 3 || r == 0;

  if (!convex) {
    Ring discPoly(nSegments);
    Ring ping, pong;
    for (uint64_t i = 0; i < n; ++i) {
      const Pt p{x[i], y[i]};
      if (std::isnan(p.x) || std::isnan(p.y)) {
        out[i] = nan;
        continue;
      }
      if (empty) {
        out[i] = 0;
        continue;
      }
      for (int32_t j = 0; j < nSegments; ++j)
        discPoly[j] = {disc.X[j] + p.x, disc.Y[j] + p.y};
      const Pt box[4] = {{disc.minX + p.x, disc.minY + p.y},
                         {disc.maxX + p.x, disc.minY + p.y},
                         {disc.maxX + p.x, disc.maxY + p.y},
                         {disc.minX + p.x, disc.maxY + p.y}};
      double total = 0;
      for (const Ring& w : window) {
        // The box clip comes first: it fixes the rounding of later crossings.
        ping.assign(w.begin(), w.end());
        for (int s = 0; s < 4 && !ping.empty(); ++s)
          clipInto(ping, pong, box[s], box[(s + 1) % 4]);
        for (int32_t j = 0; j < nSegments && !ping.empty(); ++j)
          clipInto(ping, pong, discPoly[j],
                   discPoly[j + 1 == nSegments ? 0 : j + 1]);
        if (ping.size() > 2) total += ringArea(ping.data(), ping.data() + ping.size());
      }
      out[i] = clampAtZero(total);
    }
    return;
  }

  const Ring& P = window[0];
  const std::size_t m = P.size();
  std::vector<double> L(m);
  for (std::size_t e = 0; e < m; ++e) {
    const Pt a = P[e];
    const Pt b = P[(e + 1) % m];
    L[e] = std::hypot(b.x - a.x, b.y - a.y);
  }
  double A0 = 0;
  if (nSegments > 0) {
    double sum = 0;
    for (int32_t j = 0; j < nSegments; ++j) {
      const int32_t jp = j == 0 ? nSegments - 1 : j - 1;
      sum += (disc.X[jp] + disc.X[j]) * (disc.Y[j] - disc.Y[jp]);
    }
    A0 = 0.5 * sum;
  }

  std::vector<double> D(m);
  std::vector<NearEdge> records;
  std::vector<double> sideTable;
  Ring cap;
  const std::vector<double>& X = disc.X;
  const std::vector<double>& Y = disc.Y;
  const int64_t nSeg = nSegments;

  for (uint64_t i = 0; i < n; ++i) {
    const Pt p{x[i], y[i]};
    if (std::isnan(p.x) || std::isnan(p.y)) {
      out[i] = nan;
      continue;
    }
    if (empty) {
      out[i] = 0;
      continue;
    }
    std::size_t nearCount = 0, lastNear = 0;
    for (std::size_t e = 0; e < m; ++e) {
      if (L[e] == 0) {
        D[e] = r;
        continue;
      }
      const Pt a = P[e];
      const Pt b = P[e + 1 == m ? 0 : e + 1];
      const double u = (b.x - a.x) * (p.y - a.y);
      const double v = (b.y - a.y) * (p.x - a.x);
      D[e] = (u - v) / L[e];
      if (D[e] < r) {
        ++nearCount;
        lastNear = e;
      }
    }
    if (nearCount == 0) {
      out[i] = A0;
      continue;
    }

    bool integrate = nearCount > 1 || !(D[lastNear] >= 0);
    if (!integrate) {
      const std::size_t e = lastNear;
      const double d = D[e];
      const Pt a = P[e];
      const Pt b = P[e + 1 == m ? 0 : e + 1];
      const double ex = b.x - a.x;
      const double ey = b.y - a.y;
      const double phi = std::atan2(ey, ex);
      const double alpha = std::acos(std::min(1.0, d / r));
      const int64_t c = std::lround((phi - kHalfPi) / disc.step) % nSeg;
      const int64_t h = static_cast<int32_t>(std::ceil(alpha / disc.step));
      // More scan positions than vertices would visit some vertex twice, and
      // the cap ring would wind past itself.
      if (2 * h + 5 > nSeg) {
        integrate = true;
      } else {
        auto idx = [&](int64_t j) {
          return static_cast<std::size_t>(((j + c) % nSeg + nSeg) % nSeg);
        };
        auto sideOf = [&](std::size_t k) {
          const double u = (Y[k] + p.y - a.y) * ex;
          const double v = (X[k] + p.x - a.x) * ey;
          return u - v;
        };
        int64_t lo = h + 3, hi = -h - 3;
        for (int64_t j = -h - 2; j <= h + 2; ++j) {
          if (sideOf(idx(j)) < 0) {
            if (j < lo) lo = j;
            if (j > hi) hi = j;
          }
        }
        if (hi < lo) {
          out[i] = A0;
          continue;
        }
        auto crossing = [&](std::size_t ia, std::size_t ib) {
          const double sa = sideOf(ia);
          const double sb = sideOf(ib);
          const double t = sa / (sa - sb);
          return Pt{X[ia] + t * (X[ib] - X[ia]), Y[ia] + t * (Y[ib] - Y[ia])};
        };
        cap.clear();
        cap.push_back(crossing(idx(lo - 1), idx(lo)));
        for (int64_t j = lo; j <= hi; ++j) cap.push_back({X[idx(j)], Y[idx(j)]});
        cap.push_back(crossing(idx(hi), idx(hi + 1)));
        out[i] = clampAtZero(A0 - ringArea(cap.data(), cap.data() + cap.size()));
        continue;
      }
    }

    records.clear();
    for (std::size_t e = 0; e < m; ++e) {
      if (!(D[e] < r)) continue;
      const Pt a = P[e];
      const Pt b = P[e + 1 == m ? 0 : e + 1];
      records.push_back({{a.x - p.x, a.y - p.y}, {b.x - p.x, b.y - p.y}});
    }
    out[i] = clampAtZero(boundaryIntegral(disc, nSegments, records, sideTable));
  }
}

std::vector<Pt> convexHull(const double* x, const double* y, uint64_t n) {
  std::vector<Pt> P(n);
  // Points with a NaN coordinate have no place in the x-then-y order (the sort
  // could run off its range), so the hull is that of the other points.
  std::size_t kept = 0;
  for (uint64_t i = 0; i < n; ++i) {
    if (std::isnan(x[i]) || std::isnan(y[i])) continue;
    P[kept++] = {x[i], y[i]};
  }
  P.resize(kept);
  std::sort(P.begin(), P.end(), [](const Pt& a, const Pt& b) {
    return a.x < b.x || (a.x == b.x && a.y < b.y);
  });
  P.erase(std::unique(P.begin(), P.end(),
                      [](const Pt& a, const Pt& b) {
                        return a.x == b.x && a.y == b.y;
                      }),
          P.end());
  const std::size_t m = P.size();
  if (m <= 2) return P;

  std::vector<Pt> H(2 * m);
  auto turn = [](Pt o, Pt a, Pt p) {
    const double u = (a.x - o.x) * (p.y - o.y);
    const double v = (a.y - o.y) * (p.x - o.x);
    return u - v;
  };
  std::size_t k = 0;
  // A turn of exactly 0 drops the middle point; a NaN turn stops the removal.
  for (std::size_t i = 0; i < m; ++i) {
    while (k >= 2 && turn(H[k - 2], H[k - 1], P[i]) <= 0) --k;
    H[k++] = P[i];
  }
  const std::size_t t = k + 1;
  for (std::size_t i = m - 1; i-- > 0;) {
    while (k >= t && turn(H[k - 2], H[k - 1], P[i]) <= 0) --k;
    H[k++] = P[i];
  }
  H.resize(k - 1);  // the last point repeats P[0]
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
        const Pt a = R[e];
        const Pt b = R[e + 1 == m ? 0 : e + 1];
        double dx = b.x - a.x;
        double dy = b.y - a.y;
        const double len2 = dx * dx + dy * dy;
        const double px = p.x - a.x;
        const double py = p.y - a.y;
        if (len2 > 0) {
          const double t = (dx * px + dy * py) / len2;
          if (!(t > 0)) {
            dx *= 0;
            dy *= 0;
          } else if (t < 1) {
            dx *= t;
            dy *= t;
          }
        } else {
          dx *= 0;
          dy *= 0;
        }
        const double dist = std::hypot(px - dx, py - dy);
        if (dist < best) best = dist;
      }
    }
    out[i] = best;
  }
}

}  // namespace tarnweave
