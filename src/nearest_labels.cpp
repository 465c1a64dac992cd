// Nearest labels: a kd-tree with small leaves and tight boxes over the data
// points, a depth-first search that prunes a box only when its lower bound
// exceeds the best distance so far, and a majority vote among exact ties.
//
// Queries are answered in blocks, each block in Morton order, and each
// search starts in the leaf of the previous answer: neighbouring queries
// mostly share their nearest point, so the first leaf scanned gives the
// final distance and the climb back to the root only has to look at the
// boxes of the siblings on the way, most of them too far to enter.
//
// The answer depends only on the set of points at the smallest distance, so
// neither the shape of the tree nor the order of the visits can change it.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <vector>

#include "nearest_labels.h"

namespace tarnweave {

namespace {

const double kInf = std::numeric_limits<double>::infinity();
const double kNaN = std::numeric_limits<double>::quiet_NaN();

void spend(WorkBudget* budget, uint64_t units) {
  if (budget) budget->spend(units);
}

// ------------------------------------------------------------ label codes

// Labels renumbered 0 .. k-1 in order of first appearance, so that the tally
// is sized by the number of distinct labels, not by their values.
struct LabelCodes {
  std::vector<int32_t> code;   // per data point
  std::vector<int32_t> label;  // per code, the label it stands for
};

// Labels in [0, kDirectLimit) are coded through a direct table; a table this
// small costs less than hashing every point.
const int32_t kDirectLimit = 65536;

void codeDirect(const int32_t* labels, int32_t n, LabelCodes& codes) {
  std::vector<int32_t> table(kDirectLimit, -1);
  for (int32_t i = 0; i < n; ++i) {
    int32_t& c = table[labels[i]];
    if (c < 0) {
      c = static_cast<int32_t>(codes.label.size());
      codes.label.push_back(labels[i]);
    }
    codes.code[i] = c;
  }
}

// Open addressing on a power-of-two table kept at most half full.
struct LabelHash {
  std::vector<int32_t> key;
  std::vector<int32_t> value;  // -1 marks an empty slot
  uint32_t shift = 0;
};

size_t slotOf(const LabelHash& h, int32_t label) {
  return (static_cast<uint32_t>(label) * 2654435769u) >> h.shift;
}

void resetHash(LabelHash& h, uint32_t bits) {
  h.key.assign(size_t(1) << bits, 0);
  h.value.assign(size_t(1) << bits, -1);
  h.shift = 32 - bits;
}

void insertHash(LabelHash& h, int32_t label, int32_t code) {
  const size_t mask = h.key.size() - 1;
  size_t s = slotOf(h, label);
  while (h.value[s] >= 0) s = (s + 1) & mask;
  h.key[s] = label;
  h.value[s] = code;
}

void codeHashed(const int32_t* labels, int32_t n, LabelCodes& codes) {
  LabelHash h;
  uint32_t bits = 10;
  resetHash(h, bits);
  for (int32_t i = 0; i < n; ++i) {
    const size_t mask = h.key.size() - 1;
    size_t s = slotOf(h, labels[i]);
    while (h.value[s] >= 0 && h.key[s] != labels[i]) s = (s + 1) & mask;
    if (h.value[s] < 0) {
      const int32_t c = static_cast<int32_t>(codes.label.size());
      codes.label.push_back(labels[i]);
      if (2 * codes.label.size() > h.key.size()) {
        resetHash(h, ++bits);
        for (int32_t k = 0; k <= c; ++k) insertHash(h, codes.label[k], k);
      } else {
        h.key[s] = labels[i];
        h.value[s] = c;
      }
      codes.code[i] = c;
    } else {
      codes.code[i] = h.value[s];
    }
  }
}

LabelCodes codeLabels(const int32_t* labels, int32_t n) {
  LabelCodes codes;
  codes.code.resize(n);
  bool direct = true;
  for (int32_t i = 0; i < n && direct; ++i)
    direct = labels[i] >= 0 && labels[i] < kDirectLimit;
  if (direct)
    codeDirect(labels, n, codes);
  else
    codeHashed(labels, n, codes);
  return codes;
}

// ------------------------------------------------------------------ tally

// Counts of the label codes met at the best distance, with the smallest
// point index met for each. Only touched counters are cleared, so a query
// costs nothing per unused label.
struct LabelTally {
  std::vector<int32_t> count;
  std::vector<int32_t> first;
  std::vector<int32_t> touched;
};

void countPoint(LabelTally& tally, int32_t code, int32_t index) {
  if (tally.count[code]++ == 0) {
    tally.touched.push_back(code);
    tally.first[code] = index;
  } else if (index < tally.first[code]) {
    tally.first[code] = index;
  }
}

// The point of the vote: the largest count wins, on equal counts the
// smaller label, and of the points of that label the smallest index; -1
// when nothing was counted. Clears the tally.
int32_t votePoint(LabelTally& tally, const std::vector<int32_t>& label) {
  int32_t bestCount = 0;
  int32_t choice = -1;
  for (int32_t code : tally.touched) {
    const int32_t c = tally.count[code];
    if (c > bestCount || (c == bestCount && label[code] < label[choice])) {
      bestCount = c;
      choice = code;
    }
  }
  const int32_t point = choice < 0 ? -1 : tally.first[choice];
  for (int32_t code : tally.touched) tally.count[code] = 0;
  tally.touched.clear();
  return point;
}

// ------------------------------------------------------------------- tree

struct Bounds {
  double x0, x1, y0, y1;
};

// Node 0 is the root and position 1 is unused, so the two children of a
// node sit side by side at an even and the next odd position and a node's
// sibling is its position with the last bit flipped.
struct LabelTree {
  // Points with finite coordinates, in leaf order.
  std::vector<double> x, y;
  std::vector<int32_t> code, index;
  std::vector<int32_t> leafStart;  // leaf k holds [leafStart[k], leafStart[k+1])
  std::vector<int32_t> leafNode;
  // Per node: the tight bounds of its points; the region the splits above
  // leave it (every other point lies on or beyond one of its sides); its
  // first child (child and child + 1), or ~leaf; its parent.
  std::vector<Bounds> box;
  std::vector<Bounds> region;
  std::vector<int32_t> child;
  std::vector<int32_t> parent;
  std::vector<int32_t> odd;  // points with a non-finite coordinate
};

struct BuildPoint {
  double x;
  double y;
  int32_t index;
  int32_t code;
};

// Small buckets keep the scans short; larger ones make fewer nodes to visit.
const int32_t kLeafSize = 16;

// A split through the middle of the box is kept while each side holds at
// least this fraction of the points; it follows the shape of the data
// (gaps between clusters, sparse rims) where a median would cut through
// them. A median split is the fallback, so that from 2^31 points the depth
// stays below 150.
const int32_t kMiddleShare = 8;

// Deeper than any tree built here, with room to spare.
const int kMaxDepth = 192;

Bounds boundsOf(const BuildPoint* p, int32_t count) {
  Bounds b{p[0].x, p[0].x, p[0].y, p[0].y};
  for (int32_t k = 1; k < count; ++k) {
    b.x0 = std::min(b.x0, p[k].x);
    b.x1 = std::max(b.x1, p[k].x);
    b.y0 = std::min(b.y0, p[k].y);
    b.y1 = std::max(b.y1, p[k].y);
  }
  return b;
}

double keyOf(const BuildPoint& p, int32_t dim) { return dim == 0 ? p.x : p.y; }

// Writes the points of in[0, count) below pivot along Dim to the front of
// out and the others to the back, and returns how many went to the front.
// Every point is written at both open ends and only one end moves, so no
// branch depends on the outcome, which is a coin toss near a split.
template <int Dim>
int32_t partitionAlong(const BuildPoint* in, int32_t count, double pivot,
                       BuildPoint* out) {
  int32_t low = 0;
  int32_t high = count;
  for (int32_t k = 0; k < count; ++k) {
    const int32_t g = (Dim == 0 ? in[k].x : in[k].y) < pivot ? 1 : 0;
    out[low] = in[k];
    out[high - 1] = in[k];
    low += g;
    high -= 1 - g;
  }
  return low;
}

int32_t partitionInto(const BuildPoint* in, int32_t count, int32_t dim,
                      double pivot, BuildPoint* out) {
  return dim == 0 ? partitionAlong<0>(in, count, pivot, out)
                  : partitionAlong<1>(in, count, pivot, out);
}

bool balanced(int32_t low, int32_t count, int32_t share) {
  return low >= count / share && count - low >= count / share && low > 0 &&
         low < count;
}

// Splits in[0, count) along dim into out, every key of the lower part at
// most every key of the upper, and returns the size of the lower part and
// the split value in split: the middle of the box if that is balanced
// enough, else the median of a sample if neither part exceeds three
// quarters, else the exact median. in is left as it was.
int32_t splitInto(const BuildPoint* in, int32_t count, int32_t dim,
                  const Bounds& box, BuildPoint* out, double& split) {
  const double lo = dim == 0 ? box.x0 : box.y0;
  const double hi = dim == 0 ? box.x1 : box.y1;
  split = lo + (hi - lo) * 0.5;
  int32_t low = partitionInto(in, count, dim, split, out);
  if (balanced(low, count, kMiddleShare)) return low;
  const int size = count >= 256 ? 31 : 7;
  double sample[31];
  for (int k = 0; k < size; ++k)
    sample[k] = keyOf(in[static_cast<int32_t>(
                          (static_cast<int64_t>(count) * (2 * k + 1)) / (2 * size))], dim);
  std::nth_element(sample, sample + size / 2, sample + size);
  split = sample[size / 2];
  low = partitionInto(in, count, dim, split, out);
  if (balanced(low, count, 4)) return low;
  std::copy(in, in + count, out);
  const int32_t mid = count / 2;
  if (dim == 0)
    std::nth_element(out, out + mid, out + count,
                     [](const BuildPoint& a, const BuildPoint& c) { return a.x < c.x; });
  else
    std::nth_element(out, out + mid, out + count,
                     [](const BuildPoint& a, const BuildPoint& c) { return a.y < c.y; });
  split = keyOf(out[mid], dim);
  return mid;
}

struct Building {
  LabelTree& tree;
  BuildPoint* buffer[2];  // the points move from one to the other at each level
  WorkBudget* budget;
};

// Points [first, last) of buffer[from] as the subtree of node at, split
// along the wider side of their box. Leaves are made in point order and
// written out in place.
void buildNode(Building& b, int from, int32_t first, int32_t last, int32_t at) {
  LabelTree& tree = b.tree;
  const BuildPoint* in = b.buffer[from] + first;
  const int32_t count = last - first;
  // A point costs a few nanoseconds per level, in the bounds and the split.
  spend(b.budget, static_cast<uint64_t>(count) / 4);
  const Bounds box = boundsOf(in, count);
  tree.box[at] = box;
  if (count <= kLeafSize) {
    tree.child[at] = ~static_cast<int32_t>(tree.leafStart.size());
    tree.leafStart.push_back(first);
    tree.leafNode.push_back(at);
    // Leaves come in point order, each right after the one before.
    for (int32_t k = 0; k < count; ++k) {
      tree.x.push_back(in[k].x);
      tree.y.push_back(in[k].y);
      tree.index.push_back(in[k].index);
      tree.code.push_back(in[k].code);
    }
    return;
  }
  const int32_t dim = (box.x1 - box.x0) >= (box.y1 - box.y0) ? 0 : 1;
  double split = 0.0;
  const int32_t low = splitInto(in, count, dim, box, b.buffer[1 - from] + first, split);
  spend(b.budget, static_cast<uint64_t>(count) / 4);
  const int32_t child = static_cast<int32_t>(tree.box.size());
  for (int32_t c = child; c < child + 2; ++c) {
    tree.box.emplace_back();
    tree.region.push_back(tree.region[at]);
    tree.child.push_back(0);
    tree.parent.push_back(at);
  }
  if (dim == 0)
    tree.region[child].x1 = tree.region[child + 1].x0 = split;
  else
    tree.region[child].y1 = tree.region[child + 1].y0 = split;
  tree.child[at] = child;
  buildNode(b, 1 - from, first, first + low, child);
  buildNode(b, 1 - from, first + low, last, child + 1);
}

LabelTree buildTree(const double* x, const double* y, const int32_t* code,
                    int32_t n, WorkBudget* budget) {
  LabelTree tree;
  std::vector<BuildPoint> points;
  points.reserve(n);
  for (int32_t i = 0; i < n; ++i) {
    // NaN would break the ordering the splits rely on; such points are
    // scanned apart.
    if (std::isfinite(x[i]) && std::isfinite(y[i]))
      points.push_back(BuildPoint{x[i], y[i], i, code[i]});
    else
      tree.odd.push_back(i);
  }
  const int32_t count = static_cast<int32_t>(points.size());
  spend(budget, static_cast<uint64_t>(n) / 4);
  if (count == 0) return tree;
  tree.x.reserve(count);
  tree.y.reserve(count);
  tree.code.reserve(count);
  tree.index.reserve(count);
  const size_t nodes = 2 * static_cast<size_t>(count / (kLeafSize / 2) + 1) + 2;
  tree.box.reserve(nodes);
  tree.region.reserve(nodes);
  tree.child.reserve(nodes);
  tree.parent.reserve(nodes);
  tree.leafStart.reserve(nodes / 2 + 1);
  tree.leafNode.reserve(nodes / 2);
  const Bounds everywhere{-kInf, kInf, -kInf, kInf};
  for (int k = 0; k < 2; ++k) {
    tree.box.emplace_back();
    tree.region.push_back(everywhere);
    tree.child.push_back(0);
    tree.parent.push_back(-1);
  }
  // Every element is written before it is read.
  std::unique_ptr<BuildPoint[]> other(new BuildPoint[count]);
  Building b{tree, {points.data(), other.get()}, budget};
  buildNode(b, 0, 0, count, 0);
  tree.leafStart.push_back(count);
  return tree;
}

// ----------------------------------------------------------------- search

// Lower bound on the computed distance d of every point in the box. With
// c the coordinate of the box nearest to qx, gx = fl(qx - c) is 0 inside
// the box's range, -fl(x0 - qx) left of it and fl(qx - x1) right of it
// (negation is exact). Every point has x0 <= x <= x1, so on the left
// fl(x - qx) >= fl(x0 - qx) > 0 because rounding is monotone, and on the
// right |fl(x - qx)| = fl(qx - x) >= fl(qx - x1); squaring and adding
// non-negative values are monotone too. So fl(fl(gx*gx) + fl(gy*gy)) is
// never above fl(fl(dx*dx) + fl(dy*dy)), overflow to +inf included. The
// clamp is written as min and max so that it compiles without branches.
inline double boxBound(const Bounds& b, double qx, double qy) {
  const double cx = std::min(std::max(qx, b.x0), b.x1);
  const double cy = std::min(std::max(qy, b.y0), b.y1);
  const double gx = qx - cx;
  const double gy = qy - cy;
  const double gxx = gx * gx;
  const double gyy = gy * gy;
  return gxx + gyy;
}

// True when every point outside the region is farther than best. The query
// lies inside, and a point beyond the side at x1 has x >= x1 > qx, so by the
// argument of boxBound its computed distance is at least fl(fl(x1 - qx)^2);
// likewise for the other sides. A side at infinity is never reached.
inline bool regionHolds(const Bounds& r, double qx, double qy, double best) {
  const double left = qx - r.x0;
  const double right = r.x1 - qx;
  const double bottom = qy - r.y0;
  const double top = r.y1 - qy;
  const double gap = std::min(std::min(left, right), std::min(bottom, top));
  return gap >= 0.0 && gap * gap > best;
}

inline double distance(double px, double py, double qx, double qy) {
  const double dx = px - qx;
  const double dy = py - qy;
  const double dxx = dx * dx;
  const double dyy = dy * dy;
  return dxx + dyy;
}

struct Search {
  double qx;
  double qy;
  double best;
  int32_t bestAt;    // position of a point at distance best, if any
  int32_t bestLeaf;  // its leaf
  int32_t ties;      // points met at distance best
  // Null while looking for the best distance; otherwise best is final and
  // the points at that distance are counted here.
  LabelTally* tally;
  WorkBudget* budget;  // spent a unit per node and leaf visited
};

void scanLeaf(const LabelTree& tree, int32_t leaf, Search& s) {
  const int32_t first = tree.leafStart[leaf];
  const int32_t last = tree.leafStart[leaf + 1];
  const double* px = tree.x.data();
  const double* py = tree.y.data();
  const double qx = s.qx;
  const double qy = s.qy;
  spend(s.budget, 1);
  if (s.tally == nullptr) {
    double best = s.best;
    int32_t bestAt = s.bestAt;
    int32_t ties = s.ties;
    for (int32_t k = first; k < last; ++k) {
      const double d = distance(px[k], py[k], qx, qy);
      if (d < best) {
        best = d;
        bestAt = k;
        ties = 1;
      } else if (d == best) {
        if (ties++ == 0) bestAt = k;
      }
      // A larger or NaN distance is not counted.
    }
    if (bestAt != s.bestAt) s.bestLeaf = leaf;
    s.best = best;
    s.bestAt = bestAt;
    s.ties = ties;
    return;
  }
  for (int32_t k = first; k < last; ++k)
    if (distance(px[k], py[k], qx, qy) == s.best)
      countPoint(*s.tally, tree.code[k], tree.index[k]);
}

struct Pending {
  int32_t node;
  double bound;
};

// Visits every subtree of node whose bound is at most the best distance,
// nearer child first; node's own bound has passed. Prunes on strictly
// greater only: a box at exactly the best distance may hold a tie.
void descend(const LabelTree& tree, int32_t node, Search& s) {
  // Each inner node on the way down leaves at most one entry behind.
  Pending stack[kMaxDepth];
  int32_t top = 0;
  const Bounds* box = tree.box.data();
  const int32_t* children = tree.child.data();
  int32_t k = node;
  for (;;) {
    const int32_t child = children[k];
    if (child < 0) {
      scanLeaf(tree, ~child, s);
    } else {
      spend(s.budget, 1);
      const double b0 = boxBound(box[child], s.qx, s.qy);
      const double b1 = boxBound(box[child + 1], s.qx, s.qy);
      const int near = b1 < b0 ? 1 : 0;
      const double nearBound = near ? b1 : b0;
      const double farBound = near ? b0 : b1;
      stack[top] = Pending{child + 1 - near, farBound};
      top += farBound <= s.best ? 1 : 0;
      if (nearBound <= s.best) {
        k = child + near;
        continue;
      }
    }
    // Entries pushed earlier may have fallen behind a better distance.
    for (;;) {
      if (top == 0) return;
      const Pending at = stack[--top];
      if (at.bound <= s.best) {
        k = at.node;
        break;
      }
    }
  }
}

// Searches the rest of the tree once the subtree of node is done: the
// siblings of node and of each of its ancestors cover it. Stops as soon as
// a region holds the best distance, since then nothing outside can reach it.
void climb(const LabelTree& tree, int32_t node, Search& s) {
  const Bounds* box = tree.box.data();
  const Bounds* region = tree.region.data();
  const int32_t* parent = tree.parent.data();
  while (node > 0) {
    spend(s.budget, 1);
    if (regionHolds(region[node], s.qx, s.qy, s.best)) return;
    const int32_t sibling = node ^ 1;
    if (boxBound(box[sibling], s.qx, s.qy) <= s.best) descend(tree, sibling, s);
    node = parent[node];
  }
}

// Every point that can be at distance best or nearer, starting in leaf
// start (or at the root when start < 0).
void searchAll(const LabelTree& tree, int32_t start, Search& s) {
  if (tree.box.empty()) return;
  if (start < 0) {
    descend(tree, 0, s);
    return;
  }
  scanLeaf(tree, start, s);
  climb(tree, tree.leafNode[start], s);
}

// ---------------------------------------------------------------- queries

struct Answering {
  const LabelTree& tree;
  const LabelCodes& codes;
  const double* dataX;
  const double* dataY;
  LabelTally tally;
  int32_t anchor;   // leaf of the previous answer, -1 for none
  double reach;     // how near a query must be to it to start there
  int32_t overall;  // the answer when every point is at +inf, -2 until known
};

// The points with a non-finite coordinate, at distance +inf or NaN from a
// finite query: they can only tie when best is +inf.
void scanOdd(const Answering& a, Search& s) {
  for (int32_t i : a.tree.odd) {
    if (distance(a.dataX[i], a.dataY[i], s.qx, s.qy) != s.best) continue;
    if (s.tally != nullptr)
      countPoint(*s.tally, a.codes.code[i], i);
    else
      ++s.ties;
  }
}

// The chosen point of one query, and its distance in squared: finds the
// best distance and how many points attain it; only a tie needs the labels
// counted, by a second search that knows the distance.
int32_t answerQuery(Answering& a, double qx, double qy, double& squared,
                    WorkBudget* budget) {
  // A query far from the previous answer (the queries jump, or one lies far
  // away) starts at the root: climbing from a distant leaf would search
  // around that leaf first.
  const int32_t start =
      a.anchor >= 0 && boxBound(a.tree.box[a.tree.leafNode[a.anchor]], qx, qy) <= a.reach
          ? a.anchor
          : -1;
  Search s{qx, qy, kInf, -1, -1, 0, nullptr, budget};
  searchAll(a.tree, start, s);
  const bool oddTies = s.best == kInf && !a.tree.odd.empty();
  if (oddTies) scanOdd(a, s);
  int32_t point = -1;
  if (s.ties == 1 && !oddTies) {
    point = a.tree.index[s.bestAt];
  } else if (s.ties > 0) {
    Search tied{qx, qy, s.best, -1, -1, 0, &a.tally, budget};
    searchAll(a.tree, start, tied);
    if (oddTies) scanOdd(a, tied);
    point = votePoint(a.tally, a.codes.label);
  }
  // Only a point at a finite distance is finite itself.
  if (s.best < kInf) {
    a.anchor = s.bestLeaf;
    // A few times the answer's distance, or the leaf's size when that is
    // larger: queries in Morton order come about that close.
    const Bounds& b = a.tree.box[a.tree.leafNode[s.bestLeaf]];
    const double wx = b.x1 - b.x0;
    const double wy = b.y1 - b.y0;
    a.reach = 4.0 * std::max(s.best, wx * wx + wy * wy);
  }
  squared = s.ties > 0 ? s.best : kNaN;
  return point;
}

// Queries are answered in blocks of at most this many, so that the working
// memory stays bounded whatever their number.
const int32_t kBlockSize = 1 << 20;

// A query with its place in the input and its Morton key; the coordinates
// travel with it, as reading them by index in Morton order would miss the
// cache at every query.
struct Located {
  uint32_t key;
  int32_t j;
  double x;
  double y;
};

// The low bits of v spread to the even bit positions.
uint32_t spreadBits(uint32_t v) {
  v &= 0xFFFFu;
  v = (v | (v << 8)) & 0x00FF00FFu;
  v = (v | (v << 4)) & 0x0F0F0F0Fu;
  v = (v | (v << 2)) & 0x33333333u;
  v = (v | (v << 1)) & 0x55555555u;
  return v;
}

// Cell of v among `cells` equal cells from origin; scale = cells / width.
uint32_t cellOf(double v, double origin, double scale, uint32_t cells) {
  const double c = (v - origin) * scale;
  if (!(c > 0.0)) return 0;
  if (c >= static_cast<double>(cells - 1)) return cells - 1;
  return static_cast<uint32_t>(c);
}

// Sorts v[0, count) by key, stably, in two passes of `bits` bits each.
void radixSort(Located* v, size_t count, Located* scratch, int bits) {
  const uint32_t digits = 1u << bits;
  const uint32_t mask = digits - 1;
  std::vector<size_t> tally(2 * (static_cast<size_t>(digits) + 1), 0);
  size_t* low = tally.data();
  size_t* high = low + digits + 1;
  for (size_t k = 0; k < count; ++k) {
    ++low[(v[k].key & mask) + 1];
    ++high[(v[k].key >> bits) + 1];
  }
  for (uint32_t d = 1; d <= digits; ++d) {
    low[d] += low[d - 1];
    high[d] += high[d - 1];
  }
  for (size_t k = 0; k < count; ++k) scratch[low[v[k].key & mask]++] = v[k];
  for (size_t k = 0; k < count; ++k) v[high[scratch[k].key >> bits]++] = scratch[k];
}

// A cell holding more queries than this is ordered again over its own
// bounds, so that a few far queries cannot crowd the others into one cell.
const size_t kCrowded = 32;

// Puts v[0, count) in Morton order of a grid over their bounds with about
// one query per cell.
void mortonOrder(Located* v, size_t count, Located* scratch, int depth,
                 WorkBudget* budget) {
  double x0 = v[0].x, x1 = v[0].x, y0 = v[0].y, y1 = v[0].y;
  for (size_t k = 1; k < count; ++k) {
    x0 = std::min(x0, v[k].x);
    x1 = std::max(x1, v[k].x);
    y0 = std::min(y0, v[k].y);
    y1 = std::max(y1, v[k].y);
  }
  if (!(x1 > x0 || y1 > y0)) return;  // all at one place
  int bits = 1;
  while (bits < 11 && (size_t(1) << (2 * bits)) < count) ++bits;
  const uint32_t cells = 1u << bits;
  const double sx = x1 > x0 && std::isfinite(x1 - x0) ? cells / (x1 - x0) : 0.0;
  const double sy = y1 > y0 && std::isfinite(y1 - y0) ? cells / (y1 - y0) : 0.0;
  for (size_t k = 0; k < count; ++k)
    v[k].key = spreadBits(cellOf(v[k].x, x0, sx, cells)) |
               (spreadBits(cellOf(v[k].y, y0, sy, cells)) << 1);
  spend(budget, count / 4);
  radixSort(v, count, scratch, bits);
  spend(budget, count / 4);
  // Each level narrows a crowded cell's bounds 2^bits times at least.
  if (depth >= 16) return;
  for (size_t first = 0; first < count;) {
    size_t last = first + 1;
    while (last < count && v[last].key == v[first].key) ++last;
    if (last - first > kCrowded)
      mortonOrder(v + first, last - first, scratch, depth + 1, budget);
    first = last;
  }
}

// The answer when every point is at +inf, as from a query with an infinite
// coordinate: all of them count.
int32_t overallAnswer(Answering& a) {
  if (a.overall == -2) {
    for (size_t k = 0; k < a.tree.index.size(); ++k)
      countPoint(a.tally, a.tree.code[k], a.tree.index[k]);
    a.overall = votePoint(a.tally, a.codes.label);
  }
  return a.overall;
}

// The finite queries of [start, end) in Morton order, so that each is
// answered just after a near neighbour. The others are answered here: NaN
// gets -1 (every distance is NaN) and, with every point finite, an infinite
// coordinate the answer for all points at +inf.
void orderQueries(Answering& a, const double* queryX, const double* queryY,
                  int32_t start, int32_t end, int32_t* point, double* squared,
                  std::vector<Located>& order, Located* scratch,
                  WorkBudget* budget) {
  const bool shortcutInfinite = a.tree.odd.empty();
  order.clear();
  for (int32_t j = start; j < end; ++j) {
    const double qx = queryX[j];
    const double qy = queryY[j];
    if (std::isnan(qx) || std::isnan(qy)) continue;
    if (shortcutInfinite && (std::isinf(qx) || std::isinf(qy))) {
      point[j] = overallAnswer(a);
      if (squared) squared[j] = kInf;
      continue;
    }
    order.push_back(Located{0, j, qx, qy});
  }
  if (order.empty()) return;
  spend(budget, order.size() / 4);
  mortonOrder(order.data(), order.size(), scratch, 0, budget);
}

}  // namespace

void nearestPoints(const double* dataX, const double* dataY,
                   const int32_t* labels, int32_t n, const double* queryX,
                   const double* queryY, int32_t m, int32_t* point,
                   double* squared, WorkBudget* budget) {
  for (int32_t j = 0; j < m; ++j) point[j] = -1;
  if (squared)
    for (int32_t j = 0; j < m; ++j) squared[j] = kNaN;
  if (n <= 0 || m <= 0) return;

  const LabelCodes codes = codeLabels(labels, n);
  spend(budget, static_cast<uint64_t>(n) / 4);
  const LabelTree tree = buildTree(dataX, dataY, codes.code.data(), n, budget);
  Answering a{tree, codes, dataX, dataY, {}, -1, 0.0, -2};
  a.tally.count.assign(codes.label.size(), 0);
  a.tally.first.assign(codes.label.size(), 0);
  const int32_t block = std::min(m, kBlockSize);
  std::vector<Located> order;
  order.reserve(block);
  // Written before it is read, at every use.
  std::unique_ptr<Located[]> scratch(new Located[block]);
  for (int32_t start = 0; start < m; start += kBlockSize) {
    const int32_t end = m - start > kBlockSize ? start + kBlockSize : m;
    orderQueries(a, queryX, queryY, start, end, point, squared, order, scratch.get(),
                 budget);
    double d = 0.0;
    for (const Located& e : order) {
      point[e.j] = answerQuery(a, e.x, e.y, d, budget);
      if (squared) squared[e.j] = d;
    }
  }
}

std::vector<int32_t> nearestLabels(const double* dataX, const double* dataY,
                                   const int32_t* labels, int32_t n,
                                   const double* queryX, const double* queryY,
                                   int32_t m, WorkBudget* budget) {
  std::vector<int32_t> chosen(m > 0 ? m : 0, -1);
  if (m <= 0) return chosen;
  nearestPoints(dataX, dataY, labels, n, queryX, queryY, m, chosen.data(),
                nullptr, budget);
  for (int32_t& c : chosen)
    if (c >= 0) c = labels[c];
  return chosen;
}

}  // namespace tarnweave
