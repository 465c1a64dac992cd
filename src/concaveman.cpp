// Concave hull engine: convex seed, digging loop, candidate search and the
// JSON-rounded entry point. Every comparison below is written the way the
// reference script evaluates it (a difference tested against 0, a test that
// lets NaN through, operands in a fixed order), because the hull must match
// that script to the bit; do not "simplify" them.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <deque>
#include <stdexcept>
#include <vector>

#include "concaveman.h"
#include "concaveman_search.h"

namespace concaveman {

// ------------------------------------------------------------ candidate heap

// Binary min-heap on dist. Items move only past strictly smaller distances
// and the left child wins between equal children: which of several equally
// near points is tried first depends on exactly these rules.
void heapPush(std::vector<SearchItem>& heap, const SearchItem& item) {
  heap.push_back(item);
  size_t i = heap.size() - 1;
  while (i > 0) {
    const size_t parent = (i - 1) / 2;
    if (!(heap[i].dist - heap[parent].dist < 0)) break;
    const SearchItem t = heap[i];
    heap[i] = heap[parent];
    heap[parent] = t;
    i = parent;
  }
}

SearchItem heapPop(std::vector<SearchItem>& heap) {
  const SearchItem top = heap[0];
  const SearchItem last = heap.back();
  heap.pop_back();
  const size_t n = heap.size();
  if (n == 0) return top;
  heap[0] = last;
  size_t i = 0;
  for (;;) {
    const size_t l = 2 * i + 1;
    const size_t r = 2 * i + 2;
    const double cur = heap[i].dist;
    size_t target;
    if (l < n && heap[l].dist - cur < 0) {
      target = (r < n && heap[r].dist - heap[l].dist < 0) ? r : l;
    } else if (r < n && heap[r].dist - cur < 0) {
      target = r;
    } else {
      break;
    }
    const SearchItem t = heap[i];
    heap[i] = heap[target];
    heap[target] = t;
    i = target;
  }
  return top;
}

namespace {

// Levels of a heap of `size` items, for the budget.
uint64_t heapDepth(size_t size) {
  uint64_t depth = 0;
  while (size > 0) {
    size >>= 1;
    ++depth;
  }
  return depth;
}

}  // namespace

// ---------------------------------------------------------- edge geometry

double pointSegmentDist2(const HullContext& ctx, int32_t p, int32_t s0,
                         int32_t s1) {
  const std::vector<double>& X = *ctx.x;
  const std::vector<double>& Y = *ctx.y;
  return pointSegmentDist2(X[p], Y[p], X[s0], Y[s0], X[s1], Y[s1]);
}

double pointSegmentDist2(double px, double py, double x0, double y0,
                         double x1, double y1) {
  const double dx = x1 - x0;
  const double dy = y1 - y0;
  double ex = px - x0;
  double ey = py - y0;
  if (dx != 0 || dy != 0) {
    const double num = dx * ex + dy * ey;
    const double den = dx * dx + dy * dy;
    const double t = num / den;
    if (t > 1) {
      ex = px - x1;
      ey = py - y1;
    } else if (t > 0) {
      ex = px - (dx * t + x0);
      ey = py - (dy * t + y0);
    }
  }
  return ex * ex + ey * ey;
}

// Closest points of two segments. The Den == 0 branch (parallel or
// degenerate segments) is not the true distance, but the script's search
// order depends on it, so it stays as the script has it.
double segmentSegmentDist2(double x0, double y0, double x1, double y1,
                           double x2, double y2, double x3, double y3) {
  const double ux = x1 - x0;
  const double uy = y1 - y0;
  const double vx = x3 - x2;
  const double vy = y3 - y2;
  const double wx = x0 - x2;
  const double wy = y0 - y2;
  const double A = ux * ux + uy * uy;
  const double Bv = ux * vx + uy * vy;
  const double C = vx * vx + vy * vy;
  const double Dd = ux * wx + uy * wy;
  const double E = vx * wx + vy * wy;
  const double Den = A * C - Bv * Bv;

  double sN, tN;
  double sD = Den;
  double tD = Den;
  if (Den == 0) {
    sN = 0;
    sD = 1;
    tN = E;
    tD = C;
  } else {
    sN = Bv * E - C * Dd;
    tN = A * E - Bv * Dd;
    if (sN < 0) {
      sN = 0;
      tN = E;
      tD = C;
    } else if (sN > sD) {
      sN = sD;
      tN = E + Bv;
      tD = C;
    }
  }

  if (tN < 0) {
    tN = 0;
    const double s = -Dd;
    if (s < 0) {
      sN = 0;
    } else if (s > A) {
      sN = sD;
    } else {
      sN = s;
      sD = A;
    }
  } else if (tN > tD) {
    tN = tD;
    const double s = -Dd + Bv;
    if (s < 0) {
      sN = 0;
    } else if (s > A) {
      sN = sD;
    } else {
      sN = s;
      sD = A;
    }
  }

  const double sc = (sN == 0) ? 0.0 : sN / sD;
  const double tc = (tN == 0) ? 0.0 : tN / tD;

  const double px = (1 - sc) * x0 + sc * x1;
  const double py = (1 - sc) * y0 + sc * y1;
  const double qx = (1 - tc) * x2 + tc * x3;
  const double qy = (1 - tc) * y2 + tc * y3;
  const double ddx = qx - px;
  const double ddy = qy - py;
  return ddx * ddx + ddy * ddy;
}

double segmentBoxDist2(const HullContext& ctx, int32_t s0, int32_t s1,
                       const Box& b) {
  const double x0 = (*ctx.x)[s0], y0 = (*ctx.y)[s0];
  const double x1 = (*ctx.x)[s1], y1 = (*ctx.y)[s1];
  if (x0 >= b.minX && x0 <= b.maxX && y0 >= b.minY && y0 <= b.maxY) return 0;
  if (x1 >= b.minX && x1 <= b.maxX && y1 >= b.minY && y1 <= b.maxY) return 0;
  const double d1 =
      segmentSegmentDist2(x0, y0, x1, y1, b.minX, b.minY, b.maxX, b.minY);
  if (d1 == 0) return 0;
  const double d2 =
      segmentSegmentDist2(x0, y0, x1, y1, b.minX, b.minY, b.minX, b.maxY);
  if (d2 == 0) return 0;
  const double d3 =
      segmentSegmentDist2(x0, y0, x1, y1, b.maxX, b.minY, b.maxX, b.maxY);
  if (d3 == 0) return 0;
  const double d4 =
      segmentSegmentDist2(x0, y0, x1, y1, b.minX, b.maxY, b.maxX, b.maxY);
  if (d4 == 0) return 0;
  const double m12 = d1 < d2 ? d1 : d2;
  const double m34 = d3 < d4 ? d3 : d4;
  return m12 < m34 ? m12 : m34;
}

// Only a +1 orientation counts as one side; collinear falls with -1, so
// segments that merely touch or overlap along a line never cross.
bool edgesCross(const HullContext& ctx, int32_t p1, int32_t q1, int32_t a,
                int32_t p) {
  if (p1 == p || q1 == a) return false;
  const std::vector<double>& X = *ctx.x;
  const std::vector<double>& Y = *ctx.y;
  const bool sa = detail::orient3_sign(X[p1], Y[p1], X[q1], Y[q1], X[a], Y[a]) == 1;
  const bool sp = detail::orient3_sign(X[p1], Y[p1], X[q1], Y[q1], X[p], Y[p]) == 1;
  if (sa == sp) return false;
  const bool s1 = detail::orient3_sign(X[a], Y[a], X[p], Y[p], X[p1], Y[p1]) == 1;
  const bool s2 = detail::orient3_sign(X[a], Y[a], X[p], Y[p], X[q1], Y[q1]) == 1;
  return s1 != s2;
}

bool edgeIsClear(const HullContext& ctx, const SegmentIndex& segments,
                 int32_t a, int32_t p, tarnweave::WorkBudget* budget) {
  const std::vector<double>& X = *ctx.x;
  const std::vector<double>& Y = *ctx.y;
  const Box q = {scriptMin(X[a], X[p]), scriptMin(Y[a], Y[p]),
                 scriptMax(X[a], X[p]), scriptMax(Y[a], Y[p])};
  auto meets = [&q](double minX, double minY, double maxX, double maxY) {
    return q.maxX >= minX && q.maxY >= minY && maxX >= q.minX && maxY >= q.minY;
  };
  const IndexNode* root = segments.root;
  if (!meets(root->box.minX, root->box.minY, root->box.maxX, root->box.maxY))
    return true;
  // The set of records whose box meets q does not depend on the walk order,
  // and neither does the answer, so records are tested as they are found.
  std::vector<const IndexNode*> stack;
  stack.push_back(root);
  while (!stack.empty()) {
    const IndexNode* node = stack.back();
    stack.pop_back();
    spendOn(budget, 1 + (node->leaf ? node->entries.size() : node->children.size()));
    if (node->leaf) {
      for (int32_t r : node->entries) {
        const EdgeRecord& rec = ctx.records[r];
        if (!meets(rec.minX, rec.minY, rec.maxX, rec.maxY)) continue;
        const int32_t q1 = ctx.records[rec.next].p;
        if (edgesCross(ctx, rec.p, q1, a, p)) return false;
      }
    } else {
      for (const IndexNode* child : node->children) {
        const Box& b = child->box;
        if (meets(b.minX, b.minY, b.maxX, b.maxY)) stack.push_back(child);
      }
    }
  }
  return true;
}

// First point, in ascending distance to edge a-b, that is strictly nearer to
// a-b than to both neighbouring edges pv-a and b-d and whose two new edges
// cross no ring edge; -1 when there is none.
int32_t searchCandidate(const HullContext& ctx, const PointIndex& points,
                        const SegmentIndex& segments, int32_t pv, int32_t a,
                        int32_t b, int32_t d, double maxD2,
                        tarnweave::WorkBudget* budget) {
  std::vector<SearchItem> heap;
  const IndexNode* node = points.root;
  for (;;) {
    // A push or pop moves an item through up to `depth` levels of the heap;
    // a box distance costs about four entry distances.
    const uint64_t depth = heapDepth(heap.size());
    spendOn(budget, node->leaf ? node->entries.size() * (1 + depth)
                               : node->children.size() * (4 + depth));
    // "unless dd > maxD2" lets NaN distances and a NaN bound through.
    if (node->leaf) {
      for (int32_t e : node->entries) {
        const double dd = pointSegmentDist2(ctx, e, a, b);
        if (!(dd > maxD2)) heapPush(heap, SearchItem{nullptr, e, dd});
      }
    } else {
      for (IndexNode* child : node->children) {
        const double dd = segmentBoxDist2(ctx, a, b, child->box);
        if (!(dd > maxD2)) heapPush(heap, SearchItem{child, -1, dd});
      }
    }
    while (!heap.empty() && heap[0].entry >= 0) {
      spendOn(budget, 2 + heapDepth(heap.size()));
      const SearchItem item = heapPop(heap);
      const int32_t e = item.entry;
      const double D = item.dist;
      const double d0 = pointSegmentDist2(ctx, e, pv, a);
      if (!(d0 > D)) continue;
      const double d1 = pointSegmentDist2(ctx, e, b, d);
      if (!(d1 > D)) continue;
      if (edgeIsClear(ctx, segments, a, e, budget) &&
          edgeIsClear(ctx, segments, b, e, budget))
        return e;
    }
    if (heap.empty()) return -1;
    node = heapPop(heap).node;
  }
}

// ------------------------------------------------------------- ring helpers

// The record's own point is the first operand, so a -0.0 / +0.0 tie keeps
// the sign the script would keep.
void refreshRecordBox(HullContext& ctx, int32_t r) {
  const std::vector<double>& X = *ctx.x;
  const std::vector<double>& Y = *ctx.y;
  EdgeRecord& rec = ctx.records[r];
  const int32_t u = rec.p;
  const int32_t v = ctx.records[rec.next].p;
  rec.minX = scriptMin(X[u], X[v]);
  rec.minY = scriptMin(Y[u], Y[v]);
  rec.maxX = scriptMax(X[u], X[v]);
  rec.maxY = scriptMax(Y[u], Y[v]);
}

double dist2(const HullContext& ctx, int32_t p, int32_t q) {
  const double dx = (*ctx.x)[p] - (*ctx.x)[q];
  const double dy = (*ctx.y)[p] - (*ctx.y)[q];
  return dx * dx + dy * dy;
}

// Monotone chain over the filtered list (which may repeat point numbers):
// clockwise with y up, starting at the smallest point in (x, y) order.
// A zero orientation pops, so collinear and repeated locations drop out.
std::vector<int32_t> convexSeed(const HullContext& ctx,
                                const std::vector<int32_t>& list,
                                tarnweave::WorkBudget* budget) {
  const std::vector<double>& X = *ctx.x;
  const std::vector<double>& Y = *ctx.y;
  struct Keyed {
    double x;
    double y;
    int32_t pos;
  };
  const size_t m = list.size();
  std::vector<Keyed> sorted(m);
  for (size_t i = 0; i < m; ++i)
    sorted[i] = Keyed{X[list[i]], Y[list[i]], static_cast<int32_t>(i)};
  // Stable: positions of equal points keep their list order.
  budgetedStableSort(sorted,
                     [](const Keyed& u, const Keyed& v) {
                       const double dx = u.x - v.x;
                       if (dx != 0) return dx < 0;
                       const double dy = u.y - v.y;
                       return dy < 0;
                     },
                     budget);
  spendOn(budget, 2 * m);  // the two chains

  // Chains hold places in the sorted order, whose coordinates sit beside
  // them; reading x and y through the point numbers would miss the cache.
  std::vector<size_t> A;  // the clockwise chain
  std::vector<size_t> B;  // the counter-clockwise one
  A.push_back(0);
  A.push_back(1);
  B = A;
  for (size_t i = 2; i < m; ++i) {
    const double px = sorted[i].x, py = sorted[i].y;
    while (A.size() >= 2) {
      const Keyed& s = sorted[A[A.size() - 2]];
      const Keyed& t = sorted[A[A.size() - 1]];
      if (detail::orient3_sign(s.x, s.y, t.x, t.y, px, py) == 1) break;
      A.pop_back();
    }
    A.push_back(i);
    while (B.size() >= 2) {
      const Keyed& s = sorted[B[B.size() - 2]];
      const Keyed& t = sorted[B[B.size() - 1]];
      if (detail::orient3_sign(s.x, s.y, t.x, t.y, px, py) == -1) break;
      B.pop_back();
    }
    B.push_back(i);
  }
  std::vector<int32_t> seed;
  for (size_t i : A) seed.push_back(list[sorted[i].pos]);
  for (size_t i = B.size() - 1; i-- > 1;) seed.push_back(list[sorted[B[i]].pos]);
  return seed;
}

// --------------------------------------------------------------- the hull

HullRing concave_hull(const std::vector<double>& x,
                      const std::vector<double>& y, double concavityRatio,
                      double minEdgeLength) {
  return concave_hull(x, y, concavityRatio, minEdgeLength, nullptr);
}

HullRing concave_hull(const std::vector<double>& x,
                      const std::vector<double>& y, double concavityRatio,
                      double minEdgeLength, tarnweave::WorkBudget* budget) {
  if (x.size() != y.size())
    throw std::invalid_argument("concave_hull: x and y differ in length");
  if (x.empty()) throw std::invalid_argument("concave_hull: no points");
  for (size_t i = 0; i < x.size(); ++i) {
    if (!(std::fabs(x[i]) <= 1.7976931348623157e308) ||
        !(std::fabs(y[i]) <= 1.7976931348623157e308))
      throw std::invalid_argument("concave_hull: non-finite coordinates");
  }
  spendOn(budget, x.size());
  // Point and record numbers are 32-bit, and a ring may hold up to twice as
  // many records as there are points.
  if (x.size() > static_cast<size_t>(INT32_MAX / 2))
    throw std::length_error("cannot create std::vector larger than max_size()");
  const int32_t n = static_cast<int32_t>(x.size());

  // Not positive (NaN included) means no bound: maxD2 becomes +inf.
  const double c = concavityRatio > 0 ? concavityRatio : 0.0;
  double t = minEdgeLength;
  if (std::isnan(t) || t == 0) t = 0.0;
  const double sqC = c * c;
  const double sqT = t * t;

  // Points strictly inside the quadrilateral of the four extremes cannot be
  // on the convex hull; the first of equal extremes wins.
  int32_t L = 0, T = 0, R = 0, B = 0;
  for (int32_t i = 0; i < n; ++i) {
    if (x[i] < x[L]) L = i;
    if (x[i] > x[R]) R = i;
    if (y[i] < y[T]) T = i;
    if (y[i] > y[B]) B = i;
  }
  spendOn(budget, static_cast<uint64_t>(n));
  const int32_t Q[4] = {L, T, R, B};
  std::vector<int32_t> filtered(Q, Q + 4);
  for (int32_t i = 0; i < n; ++i) {
    const double px = x[i], py = y[i];
    bool inside = false;
    for (int k = 0; k < 4; ++k) {
      const int j = k == 0 ? 3 : k - 1;
      const double xk = x[Q[k]], yk = y[Q[k]];
      const double xj = x[Q[j]], yj = y[Q[j]];
      if ((yk > py) != (yj > py)) {
        const double num = (xj - xk) * (py - yk);
        const double cross = num / (yj - yk) + xk;
        if (px < cross) inside = !inside;
      }
    }
    if (!inside) filtered.push_back(i);
    if ((i & 4095) == 4095) spendOn(budget, 4 * 4096);
  }

  HullContext ctx{&x, &y, {}};
  const std::vector<int32_t> seed = convexSeed(ctx, filtered, budget);
  std::vector<int32_t>().swap(filtered);

  PointIndex points(&ctx, 16, 7);
  points.budget = budget;
  {
    std::vector<int32_t> all(static_cast<size_t>(n));
    for (int32_t i = 0; i < n; ++i) all[i] = i;
    points.load(all);
  }

  std::deque<int32_t> queue;
  int32_t last = -1;
  for (int32_t v : seed) {
    points.remove(v);
    last = linkRecord(ctx, v, last);
    queue.push_back(last);
  }
  SegmentIndex segments(&ctx, 16, 7);
  segments.budget = budget;
  for (int32_t r : queue) {
    refreshRecordBox(ctx, r);
    segments.insert(r);
  }

  while (!queue.empty()) {
    const int32_t r = queue.front();
    queue.pop_front();
    spendOn(budget, 1);
    const int32_t a = ctx.records[r].p;
    const int32_t nextRec = ctx.records[r].next;
    const int32_t b = ctx.records[nextRec].p;

    const double dx = x[a] - x[b];
    const double dy = y[a] - y[b];
    const double len2 = dx * dx + dy * dy;
    if (sqT > len2) continue;
    // With sqC = 0: +inf for a real edge, NaN for a zero-length one.
    const double maxD2 = len2 / sqC;

    const int32_t pv = ctx.records[ctx.records[r].prev].p;
    const int32_t d = ctx.records[ctx.records[nextRec].next].p;
    const int32_t p =
        searchCandidate(ctx, points, segments, pv, a, b, d, maxD2, budget);
    if (p < 0) continue;

    const double da = dist2(ctx, p, a);
    const double db = dist2(ctx, p, b);
    const double m2 = da < db ? da : db;
    // The first candidate decides: a rejected one ends this edge.
    if (!(maxD2 >= m2)) continue;

    queue.push_back(r);
    const int32_t k = linkRecord(ctx, p, r);
    queue.push_back(k);
    points.remove(p);
    // Removal looks r up by the box of its old edge a-b, so it comes first.
    segments.remove(r);
    refreshRecordBox(ctx, r);
    segments.insert(r);
    refreshRecordBox(ctx, k);
    segments.insert(k);
  }

  HullRing ring;
  int32_t cur = last;
  do {
    const int32_t v = ctx.records[cur].p;
    ring.push_back({x[v], y[v]});
    cur = ctx.records[cur].next;
  } while (cur != last);
  ring.push_back({x[ctx.records[last].p], y[ctx.records[last].p]});
  return ring;
}

RoundingSpan jsonRounded(const double* x, const double* y, size_t n,
                         std::vector<double>& xr, std::vector<double>& yr,
                         tarnweave::WorkBudget* budget) {
  xr.resize(n);
  yr.resize(n);
  RoundingSpan span{0.0, 0.0, 0.0, 0.0, 0.0, false};
  if (n > 0) span = RoundingSpan{0.0, x[0], x[0], y[0], y[0], false};
  for (size_t i = 0; i < n; ++i) {
    xr[i] = detail::json4(x[i]);
    yr[i] = detail::json4(y[i]);
    const double ax = std::fabs(x[i]);
    const double ay = std::fabs(y[i]);
    const double dx = std::fabs(xr[i] - x[i]);
    const double dy = std::fabs(yr[i] - y[i]);
    if (dx > span.moved) span.moved = dx;
    if (dy > span.moved) span.moved = dy;
    if (x[i] < span.xMin) span.xMin = x[i];
    if (x[i] > span.xMax) span.xMax = x[i];
    if (y[i] < span.yMin) span.yMin = y[i];
    if (y[i] > span.yMax) span.yMax = y[i];
    if ((ax <= 1e-05 && ax > 0) || (ay <= 1e-05 && ay > 0)) span.tiny = true;
    if ((i & 1023) == 1023) spendOn(budget, kRoundUnits * 1024);
  }
  return span;
}

HullRing concaveman_r(const std::vector<double>& x,
                      const std::vector<double>& y, double concavityRatio,
                      double minEdgeLength) {
  return concaveman_r(x, y, concavityRatio, minEdgeLength, nullptr);
}

HullRing concaveman_r(const std::vector<double>& x,
                      const std::vector<double>& y, double concavityRatio,
                      double minEdgeLength, tarnweave::WorkBudget* budget) {
  if (x.size() != y.size())
    throw std::invalid_argument("concave_hull: x and y differ in length");
  std::vector<double> xr, yr;
  jsonRounded(x.data(), y.data(), x.size(), xr, yr, budget);
  const double t = detail::round15(minEdgeLength);
  const double c = detail::round15(concavityRatio);
  return concave_hull(xr, yr, c, t, budget);
}

}  // namespace concaveman
