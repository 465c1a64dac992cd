// Nearest labels: a kd-tree with small leaves and tight boxes over the data
// points, a depth-first search that prunes a box only when its lower bound
// exceeds the best distance so far, and a majority vote among exact ties.
// The queries are split down the same tree, so that those of one bucket are
// answered together, each starting in its bucket with the previous answer's
// distance as a first bound.
//
// The answer depends only on the set of points at the smallest distance, so
// neither the shape of the tree nor the order of the visits can change it;
// nor can the splits, which only need to be cheap and balanced enough.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <vector>

#include "nearest_labels.h"

namespace tarnweave {

namespace {

const double kInf = std::numeric_limits<double>::infinity();

// ------------------------------------------------------------ label codes

// Labels renumbered 0 .. k-1 in order of first appearance, so that the tally
// is sized by the number of distinct labels, not by the largest value.
struct LabelCodes {
  std::vector<int32_t> code;   // per data point
  std::vector<int32_t> label;  // per code, the label it stands for
};

// Labels below this bound are coded through a direct table; a table this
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

// Counts of the label codes met at the current best distance. Only touched
// counters are cleared, so a query costs nothing per unused label.
struct LabelTally {
  std::vector<int32_t> count;
  std::vector<int32_t> touched;
};

void countCode(LabelTally& tally, int32_t code) {
  if (tally.count[code]++ == 0) tally.touched.push_back(code);
}

void clearTally(LabelTally& tally) {
  for (int32_t code : tally.touched) tally.count[code] = 0;
  tally.touched.clear();
}

// Largest count wins; on equal counts the smaller label. -1 when empty.
int32_t vote(const LabelTally& tally, const std::vector<int32_t>& label) {
  if (tally.touched.size() == 1) return label[tally.touched[0]];
  int32_t bestCount = 0;
  int32_t choice = -1;
  for (int32_t code : tally.touched) {
    const int32_t c = tally.count[code];
    if (c > bestCount) {
      bestCount = c;
      choice = label[code];
    } else if (c == bestCount && label[code] <= choice) {
      choice = label[code];
    }
  }
  return choice;
}

// ------------------------------------------------------------- partition

// Moves the elements of [first, last) for which goesLow holds before the
// others, in no particular order, and returns the end of that part. Every
// element is written at both open ends of scratch and only one end moves,
// so no branch depends on the outcome, which is a coin toss in the splits
// below; the slots written in vain are filled later.
template <class T, class Pred>
T* partitionApart(T* first, T* last, std::vector<T>& scratch, Pred goesLow) {
  const size_t count = static_cast<size_t>(last - first);
  if (scratch.size() < count) scratch.resize(count);
  T* out = scratch.data();
  size_t low = 0;
  size_t high = count;
  for (T* it = first; it != last; ++it) {
    const size_t g = goesLow(*it) ? 1 : 0;
    out[low] = *it;
    out[high - 1] = *it;
    low += g;
    high -= 1 - g;
  }
  std::copy(out, out + count, first);
  return first + low;
}

// The same split written into out[0, last - first) instead of back in
// place; returns the size of the lower part.
template <class T, class Pred>
size_t partitionInto(const T* first, const T* last, T* out, Pred goesLow) {
  size_t low = 0;
  size_t high = static_cast<size_t>(last - first);
  for (const T* it = first; it != last; ++it) {
    const size_t g = goesLow(*it) ? 1 : 0;
    out[low] = *it;
    out[high - 1] = *it;
    low += g;
    high -= 1 - g;
  }
  return low;
}

// ------------------------------------------------------------------- tree

struct TreePoint {
  double x;
  double y;
  int32_t code;
};

struct Bounds {
  double x0, x1, y0, y1;
};

// A reference r >= 0 names inner node r, r < 0 names leaf ~r.
struct Inner {
  Bounds box[2];     // tight bounds of the points of each child
  int32_t child[2];
  int32_t dim;       // 0: split on x, 1: split on y
  int32_t lowCount;  // points in child 0
};

// Small buckets keep the scans short; larger ones make fewer nodes to visit.
const int32_t kLeafSize = 16;

// Ranges at least this large are split around a sampled median first.
const int32_t kSampledSplit = 32;

struct LabelTree {
  std::vector<TreePoint> points;  // finite points, in leaf order
  std::vector<TreePoint> odd;     // points with a non-finite coordinate
  std::vector<Inner> inner;
  std::vector<int32_t> leafStart;  // leaf k holds [leafStart[k], leafStart[k+1])
  Bounds rootBox{};
  int32_t root = 0;
};

Bounds boundsOf(const TreePoint* p, int32_t count) {
  Bounds b{p[0].x, p[0].x, p[0].y, p[0].y};
  for (int32_t k = 1; k < count; ++k) {
    b.x0 = std::min(b.x0, p[k].x);
    b.x1 = std::max(b.x1, p[k].x);
    b.y0 = std::min(b.y0, p[k].y);
    b.y1 = std::max(b.y1, p[k].y);
  }
  return b;
}

Bounds unite(const Bounds& a, const Bounds& b) {
  return Bounds{a.x0 < b.x0 ? a.x0 : b.x0, a.x1 > b.x1 ? a.x1 : b.x1,
             a.y0 < b.y0 ? a.y0 : b.y0, a.y1 > b.y1 ? a.y1 : b.y1};
}

double keyOf(const TreePoint& p, int32_t dim) { return dim == 0 ? p.x : p.y; }

// Splits [first, last) along dim into a lower part [first, mid) and an upper
// part, every key of the lower part at most split and of the upper at least
// split; returns mid. Large ranges try the median of a sample and one pass
// first, which is much cheaper than an exact selection, and keep it when
// neither part exceeds three quarters; otherwise the exact median.
int32_t splitRange(TreePoint* p, int32_t first, int32_t last, int32_t dim,
                   std::vector<TreePoint>& scratch, double& split) {
  const int32_t count = last - first;
  if (count >= kSampledSplit) {
    // Fewer samples for small ranges, where they would cost more than the
    // split they guide.
    const int size = count >= 256 ? 31 : 7;
    double sample[31];
    for (int k = 0; k < size; ++k)
      sample[k] = keyOf(p[first + static_cast<int32_t>(
                            (static_cast<int64_t>(count) * (2 * k + 1)) / (2 * size))], dim);
    std::nth_element(sample, sample + size / 2, sample + size);
    const double pivot = sample[size / 2];
    TreePoint* cut = partitionApart(p + first, p + last, scratch,
                                    [pivot, dim](const TreePoint& q) {
                                      return keyOf(q, dim) < pivot;
                                    });
    const int32_t mid = static_cast<int32_t>(cut - p);
    const int32_t low = mid - first;
    if (low >= count / 4 && count - low >= count / 4) {
      split = pivot;
      return mid;
    }
  }
  const int32_t mid = first + count / 2;
  if (dim == 0)
    std::nth_element(p + first, p + mid, p + last,
                     [](const TreePoint& a, const TreePoint& c) { return a.x < c.x; });
  else
    std::nth_element(p + first, p + mid, p + last,
                     [](const TreePoint& a, const TreePoint& c) { return a.y < c.y; });
  split = keyOf(p[mid], dim);
  return mid;
}

// Points [first, last) as a subtree; box receives their tight bounds. The
// split is along the wider side of region, the part of the root box left to
// this subtree by the splits above, so that the points are read once per
// level only by the split itself. A part holds at most 3/4 of its parent
// plus 3/4 of a point, and ranges under kSampledSplit are halved, so from
// 2^31 points the depth is at most 65. Leaves are made in point order.
int32_t buildNode(LabelTree& tree, int32_t first, int32_t last, Bounds region,
                  std::vector<TreePoint>& scratch, Bounds& box) {
  TreePoint* p = tree.points.data();
  if (last - first <= kLeafSize) {
    box = boundsOf(p + first, last - first);
    tree.leafStart.push_back(first);
    return ~static_cast<int32_t>(tree.leafStart.size() - 1);
  }
  const int32_t dim = (region.x1 - region.x0) >= (region.y1 - region.y0) ? 0 : 1;
  double split = 0.0;
  const int32_t mid = splitRange(p, first, last, dim, scratch, split);
  Bounds lowRegion = region;
  Bounds highRegion = region;
  if (dim == 0)
    lowRegion.x1 = highRegion.x0 = split;
  else
    lowRegion.y1 = highRegion.y0 = split;
  const int32_t at = static_cast<int32_t>(tree.inner.size());
  tree.inner.emplace_back();
  Inner node;
  node.dim = dim;
  node.lowCount = mid - first;
  node.child[0] = buildNode(tree, first, mid, lowRegion, scratch, node.box[0]);
  node.child[1] = buildNode(tree, mid, last, highRegion, scratch, node.box[1]);
  tree.inner[at] = node;
  box = unite(node.box[0], node.box[1]);
  return at;
}

LabelTree buildTree(const double* x, const double* y, const int32_t* code,
                    int32_t n) {
  LabelTree tree;
  tree.points.reserve(n);
  for (int32_t i = 0; i < n; ++i) {
    // NaN would break the ordering the splits rely on; such points are
    // scanned apart.
    std::vector<TreePoint>& to =
        std::isfinite(x[i]) && std::isfinite(y[i]) ? tree.points : tree.odd;
    to.push_back(TreePoint{x[i], y[i], code[i]});
  }
  if (tree.points.empty()) return tree;
  const int32_t count = static_cast<int32_t>(tree.points.size());
  tree.inner.reserve(2 * (count / kLeafSize) + 1);
  tree.leafStart.reserve(2 * (count / kLeafSize) + 2);
  const Bounds all = boundsOf(tree.points.data(), count);
  std::vector<TreePoint> scratch;
  tree.root = buildNode(tree, 0, count, all, scratch, tree.rootBox);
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

struct Search {
  double qx;
  double qy;
  double best;
  const TreePoint* bestPoint;  // a point at distance best, if any
  int32_t ties;                // points met at distance best
  // Null while looking for the best distance; otherwise best is final and
  // the labels of the points at that distance are counted here.
  LabelTally* tally;
};

inline double distance(const TreePoint& p, double qx, double qy) {
  const double dx = p.x - qx;
  const double dy = p.y - qy;
  const double dxx = dx * dx;
  const double dyy = dy * dy;
  return dxx + dyy;
}

void scanPoints(const TreePoint* p, size_t count, Search& search) {
  if (search.tally == nullptr) {
    for (size_t k = 0; k < count; ++k) {
      const double d = distance(p[k], search.qx, search.qy);
      if (d < search.best) {
        search.best = d;
        search.bestPoint = p + k;
        search.ties = 1;
      } else if (d == search.best) {
        if (search.ties++ == 0) search.bestPoint = p + k;
      }
      // A larger or NaN distance is not counted.
    }
    return;
  }
  for (size_t k = 0; k < count; ++k)
    if (distance(p[k], search.qx, search.qy) == search.best)
      countCode(*search.tally, p[k].code);
}

// Marks a descent that found both children too far.
const int32_t kNoChild = std::numeric_limits<int32_t>::min();

struct Pending {
  int32_t ref;
  double bound;
};

// Visits every subtree whose bound is at most the best distance, nearer
// child first. Prunes on strictly greater only: a box at exactly the best
// distance may hold a tie.
void searchSubtree(const LabelTree& tree, Pending from, Search& search) {
  // Depth at most 65, and each inner node leaves at most one entry behind.
  Pending stack[80];
  int32_t top = 0;
  const Inner* inner = tree.inner.data();
  stack[top++] = from;
  while (top > 0) {
    const Pending at = stack[--top];
    if (at.bound > search.best) continue;
    int32_t ref = at.ref;
    while (ref >= 0) {
      const Inner& node = inner[ref];
      const double b0 = boxBound(node.box[0], search.qx, search.qy);
      const double b1 = boxBound(node.box[1], search.qx, search.qy);
      const int near = b1 < b0 ? 1 : 0;
      const double nearBound = near ? b1 : b0;
      const double farBound = near ? b0 : b1;
      stack[top] = {node.child[1 - near], farBound};
      top += farBound <= search.best ? 1 : 0;
      ref = nearBound <= search.best ? node.child[near] : kNoChild;
    }
    if (ref == kNoChild) continue;
    const int32_t leaf = ~ref;
    const int32_t first = tree.leafStart[leaf];
    scanPoints(tree.points.data() + first,
               static_cast<size_t>(tree.leafStart[leaf + 1] - first), search);
  }
}

// The answer for a query with an infinite coordinate when every point is
// finite: all points are at distance +inf, so all of them count.
int32_t majorityOverall(const LabelTree& tree, const LabelCodes& codes,
                        LabelTally& tally) {
  for (const TreePoint& p : tree.points) countCode(tally, p.code);
  const int32_t choice = vote(tally, codes.label);
  clearTally(tally);
  return choice;
}

// ---------------------------------------------------------------- queries

struct Query {
  double x;
  double y;
  int32_t index;
};

// Queries are answered by buckets, subtrees of at most this many points:
// the queries are split down the tree like the points, so the queries of
// one bucket are answered one after another, and each search starts in the
// bucket instead of at the root.
const int32_t kBucketSize = 32;

struct Sibling {
  int32_t ref;
  const Bounds* box;
};

struct Answering {
  const LabelTree& tree;
  const LabelCodes& codes;
  LabelTally& tally;
  std::vector<int32_t>& chosen;
  // The siblings of the subtrees on the way down: together with the current
  // subtree they hold every point, nearest last.
  std::vector<Sibling> siblings;
  std::vector<Sibling> nearby;  // those a bucket's queries may need
  const TreePoint* previous = nullptr;
};

// The bucket, the siblings that may matter, and the points of non-finite
// coordinates: every point that can be at distance best or nearer.
void searchAll(const Answering& a, int32_t bucket, Search& search) {
  searchSubtree(a.tree, Pending{bucket, 0.0}, search);
  for (const Sibling& s : a.nearby) {
    const double bound = boxBound(*s.box, search.qx, search.qy);
    if (bound <= search.best) searchSubtree(a.tree, Pending{s.ref, bound}, search);
  }
  // A non-finite coordinate puts a point at distance +inf or NaN, so it can
  // only tie when nothing finite is nearer.
  if (search.best == kInf)
    scanPoints(a.tree.odd.data(), a.tree.odd.size(), search);
}

// Finds the best distance and how many points attain it; only a tie needs
// the labels counted, by a second search that knows the distance.
void answerQuery(Answering& a, int32_t bucket, const Query& q) {
  // The previous answer's point bounds the search from the start: its
  // distance is attained, so that point is met again and counted like any
  // other.
  Search search{q.x, q.y, kInf, nullptr, 0, nullptr};
  if (a.previous != nullptr) {
    search.best = distance(*a.previous, q.x, q.y);
    search.bestPoint = a.previous;
  }
  searchAll(a, bucket, search);
  if (search.ties == 1) {
    a.chosen[q.index] = a.codes.label[search.bestPoint->code];
  } else if (search.ties > 1) {
    Search tied{q.x, q.y, search.best, nullptr, 0, &a.tally};
    searchAll(a, bucket, tied);
    a.chosen[q.index] = vote(a.tally, a.codes.label);
    clearTally(a.tally);
  }
  // Only a point at a finite distance is finite itself.
  if (search.best < kInf) a.previous = search.bestPoint;
}

Bounds queryBounds(const Query* first, const Query* last) {
  Bounds b{first->x, first->x, first->y, first->y};
  for (const Query* q = first + 1; q != last; ++q) {
    if (q->x < b.x0) b.x0 = q->x;
    if (q->x > b.x1) b.x1 = q->x;
    if (q->y < b.y0) b.y0 = q->y;
    if (q->y > b.y1) b.y1 = q->y;
  }
  return b;
}

// Lower bound on boxBound(b, q) for every query q in box around, by the
// argument of boxBound: q.x <= around.x1 gives b.x0 - q.x >= b.x0 - around.x1.
double boxGap(const Bounds& b, const Bounds& around) {
  const double gx = std::max(std::max(b.x0 - around.x1, around.x0 - b.x1), 0.0);
  const double gy = std::max(std::max(b.y0 - around.y1, around.y0 - b.y1), 0.0);
  const double gxx = gx * gx;
  const double gyy = gy * gy;
  return gxx + gyy;
}

// Upper bound on distance(p, q) for every query q in box around: fl(p.x - q.x)
// is monotone in q.x, so its magnitude is at most that at one of the ends.
double farthestCorner(const TreePoint& p, const Bounds& around) {
  const double gx = std::max(std::fabs(p.x - around.x0), std::fabs(p.x - around.x1));
  const double gy = std::max(std::fabs(p.y - around.y0), std::fabs(p.y - around.y1));
  const double gxx = gx * gx;
  const double gyy = gy * gy;
  return gxx + gyy;
}

const TreePoint& firstPointOf(const LabelTree& tree, int32_t ref) {
  while (ref >= 0) ref = tree.inner[ref].child[0];
  return tree.points[tree.leafStart[~ref]];
}

// Answers the queries [first, last) of one bucket. Each answer is at most
// the distance to a point of the bucket, so the siblings that lie farther
// than that from all these queries are left out once for all of them.
void answerBucket(Answering& a, int32_t bucket, Query* first, Query* last) {
  const Bounds around = queryBounds(first, last);
  const double reach = farthestCorner(firstPointOf(a.tree, bucket), around);
  a.nearby.clear();
  for (size_t k = a.siblings.size(); k-- > 0;)
    if (!(boxGap(*a.siblings[k].box, around) > reach))
      a.nearby.push_back(a.siblings[k]);
  for (Query* q = first; q != last; ++q) answerQuery(a, bucket, *q);
}

// Answers queries [first, last), which fall in subtree ref of count points
// by the split values (the side a query goes to only steers the search).
// other is a range of the same size to split them into; the two trade
// places at each level, so no split is copied back.
void answerRange(Answering& a, int32_t ref, int32_t count, Query* first,
                 Query* last, Query* other) {
  if (first == last) return;
  if (ref < 0 || count <= kBucketSize) {
    answerBucket(a, ref, first, last);
    return;
  }
  const Inner& node = a.tree.inner[ref];
  const double split = node.dim == 0 ? node.box[0].x1 : node.box[0].y1;
  const size_t low = node.dim == 0
      ? partitionInto(first, last, other, [split](const Query& q) { return !(q.x > split); })
      : partitionInto(first, last, other, [split](const Query& q) { return !(q.y > split); });
  const size_t all = static_cast<size_t>(last - first);
  a.siblings.push_back(Sibling{node.child[1], &node.box[1]});
  answerRange(a, node.child[0], node.lowCount, other, other + low, first);
  a.siblings.back() = Sibling{node.child[0], &node.box[0]};
  answerRange(a, node.child[1], count - node.lowCount, other + low, other + all,
              first + low);
  a.siblings.pop_back();
}

}  // namespace

std::vector<int32_t> nearestLabels(const double* dataX, const double* dataY,
                                   const int32_t* labels, int32_t n,
                                   const double* queryX, const double* queryY,
                                   int32_t m) {
  std::vector<int32_t> chosen(m > 0 ? m : 0, -1);
  if (n <= 0 || m <= 0) return chosen;

  const LabelCodes codes = codeLabels(labels, n);
  const LabelTree tree = buildTree(dataX, dataY, codes.code.data(), n);
  LabelTally tally;
  tally.count.assign(codes.label.size(), 0);

  // Every finite point is at +inf from a query with an infinite coordinate,
  // so all such queries share one answer; a NaN coordinate makes every
  // distance NaN, so nothing counts.
  const bool shortcutInfinite = tree.odd.empty();
  const int32_t overall =
      shortcutInfinite ? majorityOverall(tree, codes, tally) : -1;

  std::vector<Query> queries;
  queries.reserve(m);
  for (int32_t j = 0; j < m; ++j) {
    const double qx = queryX[j];
    const double qy = queryY[j];
    if (std::isnan(qx) || std::isnan(qy)) continue;
    if (shortcutInfinite && (std::isinf(qx) || std::isinf(qy))) {
      chosen[j] = overall;
      continue;
    }
    queries.push_back(Query{qx, qy, j});
  }
  if (queries.empty()) return chosen;

  Answering a{tree, codes, tally, chosen, {}, {}, nullptr};
  if (tree.points.empty()) {
    // Only points with a non-finite coordinate: nothing to split on.
    for (const Query& q : queries) {
      // Nothing is nearer than +inf, so the points there are the ties.
      Search search{q.x, q.y, kInf, nullptr, 0, &tally};
      scanPoints(tree.odd.data(), tree.odd.size(), search);
      chosen[q.index] = vote(tally, codes.label);
      clearTally(tally);
    }
    return chosen;
  }
  a.siblings.reserve(64);
  a.nearby.reserve(64);
  std::vector<Query> other(queries.size());
  answerRange(a, tree.root, static_cast<int32_t>(tree.points.size()),
              queries.data(), queries.data() + queries.size(), other.data());
  return chosen;
}

}  // namespace tarnweave
