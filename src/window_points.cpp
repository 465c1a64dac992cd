// Points against the window: whether each lies inside, and its distance to
// the nearest window edge. The distance is distanceToBoundary's, bit for
// bit, found through a tree of boxes over the edges: a box farther than the
// best distance so far, by more than the rounding of either, holds no edge
// that could lower it, and the minimum of the rest does not depend on the
// order in which they are met.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <vector>

#include "segment_distance.h"
#include "window_geometry.h"
#include "work_budget.h"

namespace tarnweave {

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kEps = std::numeric_limits<double>::epsilon();
// Beyond this magnitude a squared distance could overflow; such windows and
// points are measured edge by edge instead.
constexpr double kLargest = 1e150;
constexpr uint32_t kLeafSize = 4;

struct Segment {
  Pt a, b;
};

// A box over the segments [begin, end) of the tree's order, along the
// segments' own main direction, so that it hugs a run of a smooth outline
// as closely as the run bends; an inner node's first child follows it, its
// second is at `second`.
struct TreeNode {
  Pt c;  // reference point
  Pt u;  // unit first axis; the second is (-u.y, u.x)
  double u0, u1, v0, v1;  // the box along the axes, relative to c
  uint32_t begin, end;
  uint32_t second;  // 0 for a leaf
};

struct BoundaryTree {
  std::vector<Segment> segments;
  std::vector<TreeNode> nodes;
  double size = 0;       // largest vertex coordinate, in magnitude
  bool usable = true;    // every vertex finite and within kLargest
};

inline bool moderate(double v) { return std::fabs(v) <= kLargest; }

// Coordinates of p along the node's axes, relative to its reference point.
inline void project(const TreeNode& b, Pt p, double& pu, double& pv) {
  const double dx = p.x - b.c.x;
  const double dy = p.y - b.c.y;
  pu = dx * b.u.x + dy * b.u.y;
  pv = dy * b.u.x - dx * b.u.y;
}

inline double boxDistance2(const TreeNode& b, Pt p) {
  double pu, pv;
  project(b, p, pu, pv);
  const double gu = pu < b.u0 ? b.u0 - pu : pu > b.u1 ? pu - b.u1 : 0;
  const double gv = pv < b.v0 ? b.v0 - pv : pv > b.v1 ? pv - b.v1 : 0;
  return gu * gu + gv * gv;
}

// The node's reference point, axes and box. The axis is the main axis of
// the segments' ends; the box is widened by pad, more than the rounding of
// the ends' projections, so that it surely holds every segment.
void fitBox(TreeNode& node, const Segment* segs, uint32_t count, double pad) {
  double x0 = kInf, y0 = kInf, x1 = -kInf, y1 = -kInf;
  for (uint32_t i = 0; i < count; ++i) {
    x0 = std::min({x0, segs[i].a.x, segs[i].b.x});
    x1 = std::max({x1, segs[i].a.x, segs[i].b.x});
    y0 = std::min({y0, segs[i].a.y, segs[i].b.y});
    y1 = std::max({y1, segs[i].a.y, segs[i].b.y});
  }
  node.c = {0.5 * x0 + 0.5 * x1, 0.5 * y0 + 0.5 * y1};
  double sxx = 0, syy = 0, sxy = 0;
  for (uint32_t i = 0; i < count; ++i) {
    for (Pt q : {segs[i].a, segs[i].b}) {
      const double dx = q.x - node.c.x, dy = q.y - node.c.y;
      sxx += dx * dx;
      syy += dy * dy;
      sxy += dx * dy;
    }
  }
  const double theta = 0.5 * std::atan2(2 * sxy, sxx - syy);
  node.u = {std::cos(theta), std::sin(theta)};
  node.u0 = node.v0 = kInf;
  node.u1 = node.v1 = -kInf;
  for (uint32_t i = 0; i < count; ++i) {
    for (Pt q : {segs[i].a, segs[i].b}) {
      double pu, pv;
      project(node, q, pu, pv);
      node.u0 = std::min(node.u0, pu);
      node.u1 = std::max(node.u1, pu);
      node.v0 = std::min(node.v0, pv);
      node.v1 = std::max(node.v1, pv);
    }
  }
  node.u0 -= pad;
  node.u1 += pad;
  node.v0 -= pad;
  node.v1 += pad;
}

// Median splits along the box's axis halve the segments, so a tree of at
// most 2^32 segments is at most 32 levels deep.
void buildNode(BoundaryTree& t, std::vector<Segment>& segs, uint32_t begin,
               uint32_t end, double pad, WorkBudget& budget) {
  budget.spend(4 * (end - begin));
  const uint32_t self = static_cast<uint32_t>(t.nodes.size());
  t.nodes.push_back({});
  TreeNode& node = t.nodes[self];
  node.begin = begin;
  node.end = end;
  node.second = 0;
  fitBox(node, segs.data() + begin, end - begin, pad);
  if (end - begin <= kLeafSize) return;
  const Pt u = node.u;
  const uint32_t mid = begin + (end - begin) / 2;
  std::nth_element(segs.begin() + begin, segs.begin() + mid, segs.begin() + end,
                   [u](const Segment& p, const Segment& q) {
                     return (p.a.x + p.b.x) * u.x + (p.a.y + p.b.y) * u.y <
                            (q.a.x + q.b.x) * u.x + (q.a.y + q.b.y) * u.y;
                   });
  buildNode(t, segs, begin, mid, pad, budget);
  t.nodes[self].second = static_cast<uint32_t>(t.nodes.size());
  buildNode(t, segs, mid, end, pad, budget);
}

// Every edge of every ring, as distanceToBoundary walks them: a ring of m
// vertices has m edges, a one-vertex ring one edge of no length.
BoundaryTree boundaryTree(const Window& window, WorkBudget& budget) {
  BoundaryTree t;
  std::vector<Segment> segs;
  for (const Ring& R : window) {
    const std::size_t m = R.size();
    for (std::size_t e = 0; e < m; ++e) {
      const Pt a = R[e];
      t.usable = t.usable && moderate(a.x) && moderate(a.y);
      t.size = std::max(t.size, std::max(std::fabs(a.x), std::fabs(a.y)));
      segs.push_back({a, R[e + 1 == m ? 0 : e + 1]});
    }
  }
  // A NaN vertex fails `moderate`, so size is a bound when usable.
  if (!t.usable || segs.empty()) return t;
  if (segs.size() > UINT32_MAX / 2) throw std::length_error("window has too many edges");
  t.nodes.reserve(2 * (segs.size() / kLeafSize + 1));
  // A projection of an end within 2 * size of the reference point is off by
  // less than 12 eps * size.
  buildNode(t, segs, 0, static_cast<uint32_t>(segs.size()), 16 * kEps * t.size,
            budget);
  t.segments.swap(segs);
  return t;
}

// distanceToBoundary's minimum for one point with finite coordinates within
// kLargest, on a usable tree. An edge's computed distance lies within
// 32 eps * S of its true one, S the largest coordinate in play, and a box's
// computed distance within 20 eps * S (and a few eps relative) of p's
// distance from the box; the margin covers both with room, and its floor
// keeps the squared bound in the normal range.
// seed is a segment likely to be nearest (the previous point's), whose
// distance bounds the search from the start; on return, the nearest one.
double treeDistance(const BoundaryTree& t, Pt p, uint32_t& seed, WorkBudget& budget) {
  const double S = std::max(t.size, std::max(std::fabs(p.x), std::fabs(p.y)));
  const double margin = 256 * kEps * S + 1e-140;
  const Pt q0 = offsetFromSegment(p, t.segments[seed].a, t.segments[seed].b);
  double best = std::hypot(q0.x, q0.y);
  double bound2 = (best + margin) * (best + margin);
  // Nodes still to search, with their boxes' squared distances; one entry
  // per level at most besides the one being searched.
  struct Pending {
    uint32_t node;
    double d2;
  };
  Pending stack[40];
  uint32_t top = 0;
  stack[top++] = {0, boxDistance2(t.nodes[0], p)};
  while (top > 0) {
    const Pending next = stack[--top];
    if (next.d2 > bound2) continue;
    const TreeNode& node = t.nodes[next.node];
    if (node.second == 0) {
      budget.spend(2 * (1 + node.end - node.begin));
      for (uint32_t i = node.begin; i < node.end; ++i) {
        const Segment& s = t.segments[i];
        const Pt q = offsetFromSegment(p, s.a, s.b);
        if (q.x * q.x + q.y * q.y > bound2) continue;
        const double dist = std::hypot(q.x, q.y);
        if (dist < best) {
          best = dist;
          seed = i;
          const double reach = best + margin;
          bound2 = reach * reach;
        }
      }
      continue;
    }
    budget.spend(4);
    // The nearer child goes on top, so it is searched first.
    Pending nearer{next.node + 1, boxDistance2(t.nodes[next.node + 1], p)};
    Pending farther{node.second, boxDistance2(t.nodes[node.second], p)};
    if (farther.d2 < nearer.d2) std::swap(nearer, farther);
    if (farther.d2 <= bound2) stack[top++] = farther;
    if (nearer.d2 <= bound2) stack[top++] = nearer;
  }
  return best;
}

// Spends a unit per step of a loop over the points, 65536 at a time.
inline void stepOver(WorkBudget& budget, uint64_t i) {
  if ((i & 0xFFFF) == 0) budget.spend(0x10000);
}

// The indices of the points in an order that keeps neighbours together (by
// cells of a 2^16 x 2^16 grid over their box, in Morton order), so that one
// point's search finds the tree and the bands where the last one left them.
std::vector<uint64_t> spatialOrder(const double* x, const double* y, uint64_t n,
                                   WorkBudget& budget) {
  std::vector<uint64_t> rec(n);
  if (n > UINT32_MAX) {
    for (uint64_t i = 0; i < n; ++i) {
      stepOver(budget, i);
      rec[i] = i;
    }
    return rec;
  }
  double x0 = kInf, y0 = kInf, x1 = -kInf, y1 = -kInf;
  for (uint64_t i = 0; i < n; ++i) {
    stepOver(budget, i);
    if (!std::isfinite(x[i]) || !std::isfinite(y[i])) continue;
    x0 = std::min(x0, x[i]);
    x1 = std::max(x1, x[i]);
    y0 = std::min(y0, y[i]);
    y1 = std::max(y1, y[i]);
  }
  const double sx = 65535 / (x1 - x0), sy = 65535 / (y1 - y0);
  auto cell = [](double v, double lo, double scale) -> uint64_t {
    const double c = (v - lo) * scale;
    return c >= 0 && c <= 65535 ? static_cast<uint64_t>(c) : 0;
  };
  auto spread = [](uint64_t v) {  // the bits of v at the even positions
    v = (v | (v << 8)) & 0x00FF00FFu;
    v = (v | (v << 4)) & 0x0F0F0F0Fu;
    v = (v | (v << 2)) & 0x33333333u;
    return (v | (v << 1)) & 0x55555555u;
  };
  // Key in the high half, index in the low half.
  std::vector<uint64_t> tmp(n);
  std::vector<std::size_t> count(4 * 257, 0);
  for (uint64_t i = 0; i < n; ++i) {
    stepOver(budget, i);
    const uint64_t key = spread(cell(x[i], x0, sx)) | spread(cell(y[i], y0, sy)) << 1;
    rec[i] = key << 32 | i;
    for (int d = 0; d < 4; ++d) ++count[d * 257 + ((key >> (8 * d)) & 255) + 1];
  }
  // Four stable passes over the key's bytes, least significant first.
  for (int d = 0; d < 4; ++d) {
    std::size_t* c = count.data() + d * 257;
    for (int b = 0; b < 256; ++b) c[b + 1] += c[b];
    for (uint64_t i = 0; i < n; ++i) {
      stepOver(budget, i);
      tmp[c[(rec[i] >> (32 + 8 * d)) & 255]++] = rec[i];
    }
    rec.swap(tmp);
  }
  for (uint64_t i = 0; i < n; ++i) rec[i] &= UINT32_MAX;
  return rec;
}

// distanceToBoundary's loop for one point.
double edgeByEdgeDistance(const Window& window, Pt p, WorkBudget& budget) {
  double best = kInf;
  for (const Ring& R : window) {
    const std::size_t m = R.size();
    budget.spend(m);
    for (std::size_t e = 0; e < m; ++e) {
      const Pt q = offsetFromSegment(p, R[e], R[e + 1 == m ? 0 : e + 1]);
      const double dist = std::hypot(q.x, q.y);
      if (dist < best) best = dist;
    }
  }
  return best;
}

}  // namespace

void windowPoints(const double* x, const double* y, uint64_t n,
                  const Window& window, int32_t* inside, double* distance,
                  WorkBudget* budget) {
  WorkBudget none;
  WorkBudget& work = budget ? *budget : none;
  const std::vector<uint64_t> order = spatialOrder(x, y, n, work);
  std::vector<double> xs(n), ys(n);
  for (uint64_t k = 0; k < n; ++k) {
    stepOver(work, k);
#if defined(__GNUC__)
    // The order scatters the reads; fetch them ahead.
    if (k + 16 < n) {
      __builtin_prefetch(x + order[k + 16]);
      __builtin_prefetch(y + order[k + 16]);
    }
#endif
    xs[k] = x[order[k]];
    ys[k] = y[order[k]];
  }
  std::vector<int32_t> winding(n);
  windingNumbers(xs.data(), ys.data(), n, window, winding.data(), &work);
  for (uint64_t k = 0; k < n; ++k) {
    stepOver(work, k);
    const bool finite = std::isfinite(xs[k]) && std::isfinite(ys[k]);
    inside[order[k]] = finite ? winding[k] > 0 : -1;
  }
  if (!distance) return;
  const BoundaryTree tree = boundaryTree(window, work);
  uint32_t seed = 0;
  for (uint64_t k = 0; k < n; ++k) {
    const Pt p{xs[k], ys[k]};
    work.spend(1);
    double d;
    if (!std::isfinite(p.x) || !std::isfinite(p.y))
      d = std::numeric_limits<double>::quiet_NaN();
    else if (tree.nodes.empty() || !moderate(p.x) || !moderate(p.y))
      d = edgeByEdgeDistance(window, p, work);
    else
      d = treeDistance(tree, p, seed, work);
    distance[order[k]] = d;
  }
}

}  // namespace tarnweave
