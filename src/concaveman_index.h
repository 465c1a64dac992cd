// R-tree of the concave hull engine over point numbers (PointIndex) or
// edge record numbers (SegmentIndex), with the ring records they read.
// Tree shapes and entry orders decide the hull, so every comparison and
// tie-break here is part of the contract.
#ifndef TARNWEAVE_CONCAVEMAN_INDEX_H
#define TARNWEAVE_CONCAVEMAN_INDEX_H

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <limits>
#include <stdexcept>
#include <vector>

#include "concaveman_numerics.h"
#include "work_budget.h"

namespace concaveman {

// Work done towards the caller's next interrupt check; no budget, no cost.
inline void spendOn(tarnweave::WorkBudget* budget, uint64_t units) {
  if (budget) budget->spend(units);
}

struct Box {
  double minX;
  double minY;
  double maxX;
  double maxY;
};

// Minimum / maximum in which -0.0 / +0.0 wins between equal values, so a
// box over -0.0 and +0.0 comes out the same whatever the order of growth.
// A NaN operand gives NaN.
inline double scriptMin(double a, double b) {
  if (a < b) return a;
  if (b < a) return b;
  if (std::isnan(a)) return a;
  if (std::isnan(b)) return b;
  return std::signbit(a) ? a : b;
}

inline double scriptMax(double a, double b) {
  if (a > b) return a;
  if (b > a) return b;
  if (std::isnan(a)) return a;
  if (std::isnan(b)) return b;
  return std::signbit(a) ? b : a;
}

// One ring vertex and the edge leaving it towards the vertex of next.
struct EdgeRecord {
  int32_t p;
  int32_t prev;
  int32_t next;
  double minX;
  double minY;
  double maxX;
  double maxY;
};

struct HullContext {
  const std::vector<double>* x;
  const std::vector<double>* y;
  std::vector<EdgeRecord> records;
};

// Appends a record for point p after record `after` (a new ring of one when
// after < 0) and returns its number.
inline int32_t linkRecord(HullContext& ctx, int32_t p, int32_t after) {
  std::vector<EdgeRecord>& records = ctx.records;
  const int32_t k = static_cast<int32_t>(records.size());
  records.push_back(EdgeRecord{p, k, k, 0.0, 0.0, 0.0, 0.0});
  if (after < 0) return k;
  // The successor must be read before after.next is overwritten.
  records[k].prev = after;
  records[k].next = records[after].next;
  records[records[after].next].prev = k;
  records[after].next = k;
  return k;
}

struct IndexNode {
  std::vector<IndexNode*> children;
  std::vector<int32_t> entries;
  int32_t height = 1;
  bool leaf = true;
  Box box = {std::numeric_limits<double>::infinity(),
             std::numeric_limits<double>::infinity(),
             -std::numeric_limits<double>::infinity(),
             -std::numeric_limits<double>::infinity()};
};

inline Box emptyBox() {
  const double inf = std::numeric_limits<double>::infinity();
  return Box{inf, inf, -inf, -inf};
}

inline void growBox(Box& b, const Box& e) {
  b.minX = scriptMin(b.minX, e.minX);
  b.minY = scriptMin(b.minY, e.minY);
  b.maxX = scriptMax(b.maxX, e.maxX);
  b.maxY = scriptMax(b.maxY, e.maxY);
}

inline double boxArea(const Box& b) {
  const double w = b.maxX - b.minX;
  const double h = b.maxY - b.minY;
  return w * h;
}

inline double boxMargin(const Box& b) {
  const double w = b.maxX - b.minX;
  const double h = b.maxY - b.minY;
  return w + h;
}

// Entry kinds: a point number (box and keys from the coordinates) or an
// edge record number (box and keys from the record's stored box).
struct PointEntries {
  static Box box(const HullContext& c, int32_t e) {
    const double px = (*c.x)[e];
    const double py = (*c.y)[e];
    return Box{px, py, px, py};
  }
  static double keyX(const HullContext& c, int32_t e) { return (*c.x)[e]; }
  static double keyY(const HullContext& c, int32_t e) { return (*c.y)[e]; }
};

struct SegmentEntries {
  static Box box(const HullContext& c, int32_t e) {
    const EdgeRecord& r = c.records[e];
    return Box{r.minX, r.minY, r.maxX, r.maxY};
  }
  static double keyX(const HullContext& c, int32_t e) {
    return c.records[e].minX;
  }
  static double keyY(const HullContext& c, int32_t e) {
    return c.records[e].minY;
  }
};

template <class Entries>
struct SpatialIndex {
  HullContext* context;  // read at every use: records may grow meanwhile
  int32_t maxEntries;
  int32_t minEntries;
  IndexNode* root;              // never null
  std::deque<IndexNode> nodes;  // owns every node ever made; nodes never move
  tarnweave::WorkBudget* budget = nullptr;  // spent by load, insert, remove

  enum class Axis { x, y };

  SpatialIndex(HullContext* context, int32_t maxEntries, int32_t minEntries)
      : context(context),
        maxEntries(maxEntries),
        minEntries(minEntries),
        root(nullptr) {
    root = makeNode();
  }
  SpatialIndex(const SpatialIndex&) = delete;
  SpatialIndex& operator=(const SpatialIndex&) = delete;

  Box entryBox(int32_t e) const { return Entries::box(*context, e); }
  double keyX(int32_t e) const { return Entries::keyX(*context, e); }
  double keyY(int32_t e) const { return Entries::keyY(*context, e); }

  // ------------------------------------------------------------ node store

  IndexNode* makeNode() {
    nodes.emplace_back();
    return &nodes.back();
  }

  static int32_t itemCount(const IndexNode* node) {
    return static_cast<int32_t>(node->leaf ? node->entries.size()
                                           : node->children.size());
  }

  Box itemBox(const IndexNode* node, int32_t i) const {
    return node->leaf ? entryBox(node->entries[i]) : node->children[i]->box;
  }

  void recomputeBox(IndexNode* node) const {
    node->box = emptyBox();
    const int32_t count = itemCount(node);
    for (int32_t i = 0; i < count; ++i) growBox(node->box, itemBox(node, i));
  }

  double entryKey(int32_t e, Axis axis) const {
    return axis == Axis::x ? keyX(e) : keyY(e);
  }

  // ------------------------------------------------------------- bulk load

  void load(std::vector<int32_t>& list) {
    if (list.empty()) return;
    const int32_t n = static_cast<int32_t>(list.size());
    if (n < minEntries) {
      for (int32_t i = 0; i < n; ++i) insert(list[i]);
      return;
    }
    // The check follows the build: on failure the built nodes stay in the
    // store, unreachable, and the root is untouched.
    IndexNode* built = buildSubtree(list, 0, n - 1, 0);
    if (!root->entries.empty() || !root->children.empty())
      throw std::logic_error("concaveman: load() into a non-empty tree");
    root = built;
  }

  IndexNode* buildSubtree(std::vector<int32_t>& list, int32_t left,
                          int32_t right, int32_t height) {
    const int32_t n = right - left + 1;
    double m = static_cast<double>(maxEntries);

    if (n <= maxEntries) {
      spendOn(budget, 4 * static_cast<uint64_t>(n));
      IndexNode* node = makeNode();
      node->leaf = true;
      node->height = 1;
      node->entries.assign(list.begin() + left, list.begin() + right + 1);
      recomputeBox(node);
      return node;
    }

    if (height == 0) {
      const double ratio = detail::js_log(static_cast<double>(n)) /
                           detail::js_log(static_cast<double>(maxEntries));
      height = static_cast<int32_t>(std::ceil(ratio));
      const double below = std::pow(static_cast<double>(maxEntries),
                                    static_cast<double>(height - 1));
      m = std::ceil(static_cast<double>(n) / below);
    }

    // Made before any descendant, so the store keeps parents first.
    IndexNode* node = makeNode();
    node->leaf = false;
    node->height = height;

    const double n2 = std::ceil(static_cast<double>(n) / m);
    const double n1 = n2 * std::ceil(std::sqrt(m));

    partitionGroups(list, left, right, n1, Axis::x);

    const double rightD = static_cast<double>(right);
    for (double i = left; i <= rightD; i = i + n1) {
      const double right2 = std::min(rightD, i + n1 - 1.0);
      partitionGroups(list, static_cast<int32_t>(i),
                      static_cast<int32_t>(right2), n2, Axis::y);
      for (double j = i; j <= right2; j = j + n2) {
        const double right3 = std::min(right2, j + n2 - 1.0);
        IndexNode* child =
            buildSubtree(list, static_cast<int32_t>(j),
                         static_cast<int32_t>(right3), height - 1);
        node->children.push_back(child);
      }
    }

    recomputeBox(node);
    return node;
  }

  // Arranges list[left..right] into runs of n positions, each run holding
  // no key above a key of a later run.
  void partitionGroups(std::vector<int32_t>& list, int32_t left,
                       int32_t right, double n, Axis axis) {
    std::vector<double> stack;
    stack.push_back(static_cast<double>(left));
    stack.push_back(static_cast<double>(right));
    while (!stack.empty()) {
      const double r = stack.back();
      stack.pop_back();
      const double l = stack.back();
      stack.pop_back();
      if (n >= r - l) continue;
      const double span = r - l;
      const double half = span / n * 0.5;
      const double mid = std::ceil(half) * n + l;
      selectNth(list, static_cast<int32_t>(l), static_cast<int32_t>(r),
                static_cast<int32_t>(mid), axis);
      // The pair pushed last is taken first: the upper range goes before
      // the lower one and both keep mid. This order fixes the arrangement.
      stack.push_back(l);
      stack.push_back(mid);
      stack.push_back(mid);
      stack.push_back(r);
    }
  }

  // Floyd-Rivest selection of position k on the axis key. Keys are compared
  // by their difference against 0, and the scans stop at keys equal to the
  // pivot's: where equal keys land is part of the tree's shape.
  void selectNth(std::vector<int32_t>& list, int32_t left, int32_t right,
                 int32_t k, Axis axis) {
    while (left < right) {
      // A pass below reads every key from left to right once, each through
      // a point number, so mostly from far away in memory.
      spendOn(budget, 4 * (static_cast<uint64_t>(right - left) + 1));
      if (right - left > 600) {
        const double n = static_cast<double>(right - left + 1);
        const double m = static_cast<double>(k - left + 1);
        const double z = detail::js_log(n);
        const double s = detail::js_exp((z + z) / 3.0) * 0.5;
        const double spread = (n - s) * (z * s) / n;
        double sd = std::sqrt(spread) * 0.5;
        if (m - 0.5 * n < 0) sd = -sd;
        const double kd = static_cast<double>(k);
        const double lower = std::floor((kd - (m * s) / n) + sd);
        const double upper = std::floor(sd + (((n - m) * s) / n + kd));
        const int32_t newLeft = static_cast<int32_t>(
            std::max(static_cast<double>(left), lower));
        const int32_t newRight = static_cast<int32_t>(
            std::min(static_cast<double>(right), upper));
        selectNth(list, newLeft, newRight, k, axis);
      }

      const double t = entryKey(list[k], axis);
      std::swap(list[left], list[k]);
      if (entryKey(list[right], axis) - t > 0) std::swap(list[left], list[right]);

      int32_t i = left;
      int32_t j = right;
      while (i < j) {
        std::swap(list[i], list[j]);
        i = i + 1;
        while (entryKey(list[i], axis) - t < 0) i = i + 1;
        j = j - 1;
        while (entryKey(list[j], axis) - t > 0) j = j - 1;
      }

      if (entryKey(list[left], axis) - t == 0) {
        std::swap(list[left], list[j]);
      } else {
        j = j + 1;
        std::swap(list[j], list[right]);
      }

      if (j <= k) left = j + 1;
      if (k <= j) right = j - 1;
    }
  }

  // ------------------------------------------------------------- insertion

  void insert(int32_t entry) {
    const Box e = entryBox(entry);
    const int32_t level = root->height - 1;
    std::vector<IndexNode*> path;
    IndexNode* node = descendForInsert(e, level, path);
    node->entries.push_back(entry);
    growBox(node->box, e);

    int32_t l = level;
    while (l >= 0) {
      if (itemCount(path[l]) > maxEntries) {
        splitNode(path, l);
        l = l - 1;
      } else {
        break;
      }
    }
    // After a root split l is -1 and nothing is left to grow.
    for (int32_t q = l; q >= 0; --q) growBox(path[q]->box, e);
  }

  IndexNode* descendForInsert(const Box& e, int32_t level,
                              std::vector<IndexNode*>& path) const {
    IndexNode* node = root;
    for (;;) {
      path.push_back(node);
      spendOn(budget, 1 + node->children.size());
      if (node->leaf || static_cast<int32_t>(path.size()) == level + 1)
        return node;

      double bestEnlargement = std::numeric_limits<double>::infinity();
      double bestArea = std::numeric_limits<double>::infinity();
      IndexNode* target = nullptr;
      for (IndexNode* child : node->children) {
        const Box& c = child->box;
        const double area = boxArea(c);
        const double width = scriptMax(e.maxX, c.maxX) - scriptMin(e.minX, c.minX);
        const double depth = scriptMax(e.maxY, c.maxY) - scriptMin(e.minY, c.minY);
        const double enlargement = width * depth - area;
        if (enlargement < bestEnlargement) {
          target = child;
          bestEnlargement = enlargement;
          // Keeps the smallest area of any earlier improvement, not this
          // child's area: a later tie must beat that to win.
          bestArea = area < bestArea ? area : bestArea;
        } else if (enlargement == bestEnlargement && area < bestArea) {
          target = child;
          bestArea = area;
        }
      }
      // Only NaN or overflowing boxes leave no target; take the first child
      // rather than follow a null pointer.
      if (target == nullptr) target = node->children.front();
      node = target;
    }
  }

  // Stable sort of the node's items by their key on the axis.
  void sortItems(IndexNode* node, Axis axis) const {
    if (node->leaf) {
      std::stable_sort(node->entries.begin(), node->entries.end(),
                       [this, axis](int32_t a, int32_t b) {
                         return entryKey(a, axis) - entryKey(b, axis) < 0;
                       });
    } else {
      std::stable_sort(node->children.begin(), node->children.end(),
                       [axis](const IndexNode* a, const IndexNode* b) {
                         const double ka =
                             axis == Axis::x ? a->box.minX : a->box.minY;
                         const double kb =
                             axis == Axis::x ? b->box.minX : b->box.minY;
                         return ka - kb < 0;
                       });
    }
  }

  double marginSum(IndexNode* node, int32_t m, int32_t count,
                   Axis axis) const {
    sortItems(node, axis);
    Box lower = emptyBox();
    for (int32_t i = 0; i < m; ++i) growBox(lower, itemBox(node, i));
    Box upper = emptyBox();
    for (int32_t i = count - m; i < count; ++i) growBox(upper, itemBox(node, i));

    double sum = boxMargin(lower) + boxMargin(upper);
    for (int32_t i = m; i < count - m; ++i) {
      growBox(lower, itemBox(node, i));
      sum = sum + boxMargin(lower);
    }
    for (int32_t i = count - m - 1; i >= m; --i) {
      growBox(upper, itemBox(node, i));
      sum = sum + boxMargin(upper);
    }
    return sum;
  }

  int32_t splitPosition(const IndexNode* node, int32_t m,
                        int32_t count) const {
    int32_t index = 0;
    double bestOverlap = std::numeric_limits<double>::infinity();
    double bestArea = std::numeric_limits<double>::infinity();
    for (int32_t i = m; i <= count - m; ++i) {
      Box b1 = emptyBox();
      for (int32_t q = 0; q < i; ++q) growBox(b1, itemBox(node, q));
      Box b2 = emptyBox();
      for (int32_t q = i; q < count; ++q) growBox(b2, itemBox(node, q));

      double w = scriptMin(b1.maxX, b2.maxX) - scriptMax(b1.minX, b2.minX);
      double h = scriptMin(b1.maxY, b2.maxY) - scriptMax(b1.minY, b2.minY);
      if (!(w > 0)) w = 0.0;
      if (!(h > 0)) h = 0.0;
      const double overlap = w * h;
      const double area = boxArea(b1) + boxArea(b2);

      if (overlap < bestOverlap) {
        index = i;
        bestOverlap = overlap;
        bestArea = area < bestArea ? area : bestArea;
      } else if (overlap == bestOverlap && area < bestArea) {
        index = i;
        bestArea = area;
      }
    }
    // Only NaN or overflowing boxes leave the position unset; split at the
    // last admissible place instead of leaving one side empty.
    return index == 0 ? count - m : index;
  }

  void splitNode(std::vector<IndexNode*>& path, int32_t level) {
    IndexNode* node = path[level];
    const int32_t count = itemCount(node);
    const int32_t m = minEntries;
    // Two sorts, two margin sums and the split scan over every position.
    spendOn(budget, static_cast<uint64_t>(count) * (count + 16));

    const double mx = marginSum(node, m, count, Axis::x);
    const double my = marginSum(node, m, count, Axis::y);
    // The items are in y order now; a tie keeps them so.
    if (mx < my) sortItems(node, Axis::x);

    const int32_t index = splitPosition(node, m, count);

    IndexNode* fresh = makeNode();
    fresh->leaf = node->leaf;
    fresh->height = node->height;
    if (node->leaf) {
      fresh->entries.assign(node->entries.begin() + index, node->entries.end());
      node->entries.resize(static_cast<std::size_t>(index));
    } else {
      fresh->children.assign(node->children.begin() + index,
                             node->children.end());
      node->children.resize(static_cast<std::size_t>(index));
    }
    recomputeBox(node);
    recomputeBox(fresh);

    if (level == 0) {
      growRoot(node, fresh);
    } else {
      path[level - 1]->children.push_back(fresh);
    }
  }

  void growRoot(IndexNode* node, IndexNode* fresh) {
    IndexNode* top = makeNode();
    top->height = node->height + 1;
    top->leaf = false;
    top->children.push_back(node);
    top->children.push_back(fresh);
    root = top;
    recomputeBox(top);
  }

  // --------------------------------------------------------------- removal

  void remove(int32_t entry) {
    const Box e = entryBox(entry);
    std::vector<IndexNode*> path;
    std::vector<int32_t> positions;
    IndexNode* node = root;
    IndexNode* parent = nullptr;
    int32_t i = -1;
    bool goingUp = false;

    while (node != nullptr || !path.empty()) {
      if (node == nullptr) {
        node = path.back();
        path.pop_back();
        parent = path.empty() ? nullptr : path.back();
        i = positions.back();
        positions.pop_back();
        goingUp = true;
      }

      spendOn(budget, 1 + node->entries.size());
      if (node->leaf) {
        auto found = std::find(node->entries.begin(), node->entries.end(), entry);
        if (found != node->entries.end()) {
          node->entries.erase(found);
          path.push_back(node);
          prunePath(path);
          return;
        }
      }

      const Box& b = node->box;
      if (!goingUp && !node->leaf && b.minX <= e.minX && b.minY <= e.minY &&
          e.maxX <= b.maxX && e.maxY <= b.maxY) {
        path.push_back(node);
        positions.push_back(i);
        i = 0;
        parent = node;
        node = node->children.empty() ? nullptr : node->children.front();
      } else if (parent != nullptr) {
        i = i + 1;
        node = i < static_cast<int32_t>(parent->children.size())
                   ? parent->children[i]
                   : nullptr;
        goingUp = false;
      } else {
        node = nullptr;
      }
    }
  }

  // Detaches emptied nodes and recomputes the rest, leaf upwards. Nodes are
  // never merged and entries never reinserted.
  void prunePath(std::vector<IndexNode*>& path) {
    for (std::size_t q = path.size(); q-- > 0;) {
      IndexNode* p = path[q];
      if (itemCount(p) == 0) {
        if (q > 0) {
          std::vector<IndexNode*>& siblings = path[q - 1]->children;
          siblings.erase(std::find(siblings.begin(), siblings.end(), p));
        } else {
          root = makeNode();
          return;
        }
      } else {
        recomputeBox(p);
      }
    }
  }
};

using PointIndex = SpatialIndex<PointEntries>;
using SegmentIndex = SpatialIndex<SegmentEntries>;

}  // namespace concaveman

#endif
