// R-tree of the hull engine and its ring records. The hull depends on tree
// shapes and entry orders, so the expected layouts below are exact.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <random>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "concaveman_index.h"

namespace {

using concaveman::Box;
using concaveman::EdgeRecord;
using concaveman::HullContext;
using concaveman::IndexNode;
using concaveman::PointIndex;
using concaveman::SegmentIndex;

const double kInf = std::numeric_limits<double>::infinity();

// Leaves as {entries}, other nodes as [children], in stored order.
std::string dump(const IndexNode* node) {
  std::string s;
  if (node->leaf) {
    s += "{";
    for (std::size_t i = 0; i < node->entries.size(); ++i)
      s += (i ? " " : "") + std::to_string(node->entries[i]);
    return s + "}";
  }
  s += "[";
  for (std::size_t i = 0; i < node->children.size(); ++i)
    s += (i ? " " : "") + dump(node->children[i]);
  return s + "]";
}

bool sameBox(const Box& a, const Box& b) {
  return a.minX == b.minX && a.minY == b.minY && a.maxX == b.maxX &&
         a.maxY == b.maxY;
}

// Union by plain min/max, independent of the index's own box helpers.
Box unionBox(const std::vector<Box>& boxes) {
  Box u{kInf, kInf, -kInf, -kInf};
  for (const Box& b : boxes) {
    u.minX = std::min(u.minX, b.minX);
    u.minY = std::min(u.minY, b.minY);
    u.maxX = std::max(u.maxX, b.maxX);
    u.maxY = std::max(u.maxY, b.maxY);
  }
  return u;
}

template <class Index>
void checkNode(const Index& index, const IndexNode* node, bool isRoot,
               std::map<int32_t, int>& held) {
  std::vector<Box> boxes;
  if (node->leaf) {
    EXPECT_TRUE(node->children.empty());
    EXPECT_EQ(node->height, 1);
    if (!isRoot) {
      EXPECT_FALSE(node->entries.empty());
    }
    for (int32_t e : node->entries) {
      ++held[e];
      boxes.push_back(index.entryBox(e));
    }
  } else {
    EXPECT_TRUE(node->entries.empty());
    EXPECT_FALSE(node->children.empty());
    for (const IndexNode* child : node->children) {
      EXPECT_LT(child->height, node->height);
      checkNode(index, child, false, held);
      boxes.push_back(child->box);
    }
  }
  EXPECT_TRUE(sameBox(node->box, unionBox(boxes)));
}

// Structure, boxes and membership: each expected entry in exactly one leaf,
// nothing else anywhere.
template <class Index>
void checkTree(const Index& index, const std::set<int32_t>& expected) {
  std::map<int32_t, int> held;
  checkNode(index, index.root, true, held);
  for (int32_t e : expected) EXPECT_EQ(held[e], 1) << "entry " << e;
  for (const auto& kv : held)
    if (!expected.count(kv.first))
      ADD_FAILURE() << "entry " << kv.first << " should not be held";
}

struct Points {
  std::vector<double> x, y;
  HullContext ctx;
  Points(std::vector<double> xs, std::vector<double> ys)
      : x(std::move(xs)), y(std::move(ys)), ctx{&x, &y, {}} {}
};

std::vector<int32_t> iota(int32_t n) {
  std::vector<int32_t> v(n);
  for (int32_t i = 0; i < n; ++i) v[i] = i;
  return v;
}

// ------------------------------------------------------------------ boxes

TEST(ScriptMinMax, SignedZeroAndOrder) {
  struct Case { double a, b, min, max; };
  const Case cases[] = {
      {-0.0, 0.0, -0.0, 0.0}, {0.0, -0.0, -0.0, 0.0},
      {0.0, 0.0, 0.0, 0.0},   {-0.0, -0.0, -0.0, -0.0},
      {1.0, 2.0, 1.0, 2.0},   {2.0, -1.0, -1.0, 2.0},
      {-kInf, 3.0, -kInf, 3.0},
  };
  for (const Case& c : cases) {
    const double mn = concaveman::scriptMin(c.a, c.b);
    const double mx = concaveman::scriptMax(c.a, c.b);
    EXPECT_EQ(mn, c.min) << c.a << " " << c.b;
    EXPECT_EQ(std::signbit(mn), std::signbit(c.min)) << c.a << " " << c.b;
    EXPECT_EQ(mx, c.max) << c.a << " " << c.b;
    EXPECT_EQ(std::signbit(mx), std::signbit(c.max)) << c.a << " " << c.b;
  }
}

TEST(SpatialIndexBox, SignedZerosWhateverTheOrder) {
  // Points at x = -0.0 and x = +0.0, reached by insertion in either order
  // and by a bulk-loaded leaf.
  const std::vector<std::vector<int32_t>> orders = {
      {0, 1}, {1, 0}, {0, 1, 2, 3, 4, 5, 6}, {6, 5, 4, 3, 2, 1, 0}};
  for (const auto& order : orders) {
    Points pts({-0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0},
               {0.0, -0.0, 1.0, 1.0, 1.0, 1.0, 1.0});
    PointIndex index(&pts.ctx, 16, 7);
    std::vector<int32_t> list = order;
    if (list.size() < 7) {
      for (int32_t e : list) index.insert(e);
    } else {
      index.load(list);
    }
    const Box& b = index.root->box;
    EXPECT_TRUE(std::signbit(b.minX)) << order.size();
    EXPECT_FALSE(std::signbit(b.maxX)) << order.size();
    EXPECT_TRUE(std::signbit(b.minY)) << order.size();
    EXPECT_FALSE(std::signbit(b.maxY)) << order.size();
  }
}

// ----------------------------------------------------------- ring records

TEST(LinkRecord, GrowsOneCircle) {
  struct Step {
    int32_t p, after;
    std::vector<int32_t> next, prev;
  };
  // Ring of one; second record after 0; record 2 after 0 (successor 1);
  // record 3 after 1 (successor 0).
  const Step steps[] = {
      {7, -1, {0}, {0}},
      {8, 0, {1, 0}, {1, 0}},
      {9, 0, {2, 0, 1}, {1, 2, 0}},
      {5, 1, {2, 3, 1, 0}, {3, 2, 0, 1}},
  };
  std::vector<double> x, y;
  HullContext ctx{&x, &y, {}};
  int32_t k = 0;
  for (const Step& s : steps) {
    EXPECT_EQ(concaveman::linkRecord(ctx, s.p, s.after), k);
    ASSERT_EQ(ctx.records.size(), s.next.size());
    for (std::size_t r = 0; r < s.next.size(); ++r) {
      EXPECT_EQ(ctx.records[r].next, s.next[r]) << "step " << k << " rec " << r;
      EXPECT_EQ(ctx.records[r].prev, s.prev[r]) << "step " << k << " rec " << r;
    }
    const EdgeRecord& made = ctx.records[k];
    EXPECT_EQ(made.p, s.p);
    EXPECT_EQ(made.minX, 0.0);
    EXPECT_EQ(made.minY, 0.0);
    EXPECT_EQ(made.maxX, 0.0);
    EXPECT_EQ(made.maxY, 0.0);
    ++k;
  }
}

// -------------------------------------------------------------- bulk load

TEST(SpatialIndexLoad, NewIndexIsEmptyLeaf) {
  Points pts({}, {});
  PointIndex index(&pts.ctx, 16, 7);
  ASSERT_NE(index.root, nullptr);
  EXPECT_TRUE(index.root->leaf);
  EXPECT_EQ(index.root->height, 1);
  EXPECT_TRUE(index.root->entries.empty());
  EXPECT_TRUE(index.root->children.empty());
  EXPECT_TRUE(sameBox(index.root->box, Box{kInf, kInf, -kInf, -kInf}));
  EXPECT_EQ(index.nodes.size(), 1u);
}

TEST(SpatialIndexLoad, UpToSixteenEntriesStayInListOrder) {
  // Keys run against the list order, so any selection would show.
  for (int32_t n = 0; n <= 16; ++n) {
    std::vector<double> x, y;
    for (int32_t i = 0; i < 16; ++i) {
      x.push_back(100.0 - i);
      y.push_back((i * 5) % 16);
    }
    Points pts(x, y);
    PointIndex index(&pts.ctx, 16, 7);
    IndexNode* first = index.root;
    std::vector<int32_t> list;
    for (int32_t i = 0; i < n; ++i) list.push_back((i * 3) % 16);
    const std::vector<int32_t> before = list;
    index.load(list);

    EXPECT_EQ(list, before) << n;
    EXPECT_TRUE(index.root->leaf) << n;
    EXPECT_EQ(index.root->height, 1) << n;
    EXPECT_EQ(index.root->entries, before) << n;
    // Below 7 the entries go in by insertion into the existing root; from 7
    // on one new leaf is built.
    EXPECT_EQ(index.root == first, n < 7) << n;
    checkTree(index, std::set<int32_t>(before.begin(), before.end()));
  }
}

TEST(SpatialIndexLoad, SeventeenPointsSplitByY) {
  // y[e] = 7e mod 17; worked through the selection of position 9 by hand.
  std::vector<double> x, y;
  for (int32_t e = 0; e < 17; ++e) {
    x.push_back((3 * e) % 17);
    y.push_back((7 * e) % 17);
  }
  Points pts(x, y);
  PointIndex index(&pts.ctx, 16, 7);
  std::vector<int32_t> list = iota(17);
  index.load(list);

  EXPECT_EQ(dump(index.root),
            "[{0 13 15 3 10 5 8 1 6} {11 16 4 9 7 14 2 12}]");
  EXPECT_EQ(index.root->height, 2);
  EXPECT_EQ(list, (std::vector<int32_t>{0, 13, 15, 3, 10, 5, 8, 1, 6, 11, 16,
                                        4, 9, 7, 14, 2, 12}));
  checkTree(index, std::set<int32_t>(list.begin(), list.end()));
}

// 16 children per node at both upper levels, arranged as 4 slices along x
// of 4 groups along y each.
void checkGrid(const IndexNode* node) {
  ASSERT_EQ(node->children.size(), 16u);
  for (int s = 0; s < 4; ++s) {
    for (int g = 0; g < 4; ++g) {
      const Box& b = node->children[4 * s + g]->box;
      if (g < 3) {
        EXPECT_LT(b.maxY, node->children[4 * s + g + 1]->box.minY);
      }
      for (int h = 0; s < 3 && h < 4; ++h) {
        EXPECT_LT(b.maxX, node->children[4 * (s + 1) + h]->box.minX);
      }
    }
  }
}

TEST(SpatialIndexLoad, FourThousandNinetySixPointsGiveHeightThree) {
  std::mt19937 gen(20240607u);
  std::uniform_real_distribution<double> u(-50.0, 50.0);
  std::vector<double> x(4096), y(4096);
  for (int32_t i = 0; i < 4096; ++i) {
    x[i] = u(gen);
    y[i] = u(gen);
  }
  Points pts(x, y);
  PointIndex index(&pts.ctx, 16, 7);
  std::vector<int32_t> list = iota(4096);
  index.load(list);

  ASSERT_EQ(index.root->height, 3);
  ASSERT_FALSE(index.root->leaf);
  checkGrid(index.root);
  for (const IndexNode* child : index.root->children) {
    ASSERT_EQ(child->height, 2);
    checkGrid(child);
    for (const IndexNode* leaf : child->children) {
      EXPECT_TRUE(leaf->leaf);
      EXPECT_EQ(leaf->entries.size(), 16u);
    }
  }
  checkTree(index, std::set<int32_t>(list.begin(), list.end()));
}

TEST(SpatialIndexLoad, SecondLoadFailsAndKeepsTree) {
  // A root filled by insertion, loaded as one leaf, or as a taller tree.
  for (int32_t first : {3, 10, 40}) {
    std::vector<double> x, y;
    for (int32_t i = 0; i < 40; ++i) {
      x.push_back((i * 11) % 40);
      y.push_back((i * 17) % 40);
    }
    Points pts(x, y);
    PointIndex index(&pts.ctx, 16, 7);
    std::vector<int32_t> list = iota(first);
    index.load(list);
    IndexNode* root = index.root;
    const std::string shape = dump(root);
    const Box box = root->box;

    std::vector<int32_t> again = iota(20);
    try {
      index.load(again);
      ADD_FAILURE() << "second load of " << first << " did not throw";
    } catch (const std::logic_error& e) {
      EXPECT_STREQ(e.what(), "concaveman: load() into a non-empty tree");
    }
    EXPECT_EQ(index.root, root);
    EXPECT_EQ(dump(index.root), shape);
    EXPECT_TRUE(sameBox(index.root->box, box));
    checkTree(index, std::set<int32_t>(list.begin(), list.end()));
  }
}

// -------------------------------------------------------------- insertion

TEST(SpatialIndexInsert, ChoiceOfLeaf) {
  // The inserted point is (0, 0); every child box is [x0, x1] x [0, 1], so
  // its enlargement is x0 and its area x1 - x0.
  struct Case {
    const char* what;
    std::vector<std::pair<double, double>> children;
    int chosen;
  };
  const Case cases[] = {
      {"smallest enlargement wins over area", {{5, 6}, {1, 101}}, 1},
      {"best area kept from an earlier improvement (A, B, C)",
       {{5, 6}, {3, 13}, {3, 7}}, 1},
      {"later tie with smaller area wins", {{3, 13}, {3, 7}}, 1},
      {"full tie keeps the first", {{3, 7}, {3, 7}}, 0},
  };
  for (const Case& c : cases) {
    Points pts({0.0}, {0.0});
    PointIndex index(&pts.ctx, 16, 7);
    IndexNode* top = index.makeNode();
    top->leaf = false;
    top->height = 2;
    for (const auto& span : c.children) {
      IndexNode* leaf = index.makeNode();
      leaf->box = Box{span.first, 0.0, span.second, 1.0};
      top->children.push_back(leaf);
    }
    index.root = top;
    index.insert(0);
    for (std::size_t i = 0; i < top->children.size(); ++i) {
      const std::vector<int32_t> want =
          static_cast<int>(i) == c.chosen ? std::vector<int32_t>{0}
                                          : std::vector<int32_t>{};
      EXPECT_EQ(top->children[i]->entries, want) << c.what << ", child " << i;
    }
  }
}

TEST(SpatialIndexInsert, IntoEmptyAndBackOut) {
  Points pts({2.5}, {-1.5});
  PointIndex index(&pts.ctx, 16, 7);
  IndexNode* first = index.root;
  index.insert(0);
  EXPECT_EQ(index.root, first);
  EXPECT_EQ(dump(index.root), "{0}");
  EXPECT_EQ(index.root->height, 1);
  EXPECT_TRUE(sameBox(index.root->box, Box{2.5, -1.5, 2.5, -1.5}));

  index.remove(0);
  EXPECT_NE(index.root, first);
  EXPECT_TRUE(index.root->leaf);
  EXPECT_EQ(index.root->height, 1);
  EXPECT_TRUE(index.root->entries.empty());
  EXPECT_TRUE(sameBox(index.root->box, Box{kInf, kInf, -kInf, -kInf}));
}

TEST(SpatialIndexInsert, SeventeenthEntrySplitsLeafRoot) {
  // Entries go in as 0..16. Point e has x rank r = 5e mod 17.
  struct Case {
    const char* what;
    std::vector<double> x, y;
    std::string shape;
  };
  std::vector<double> wideX(17), wideY(17), diagX(17), diagY(17);
  for (int32_t e = 0; e < 17; ++e) {
    const int32_t r = (5 * e) % 17;
    // Spread along x, y in {0, 1} for ranks below 9 and {0, 5} above: the
    // x margins are smaller, so x order decides, and the area is least at 9.
    wideX[e] = 10.0 * r;
    wideY[e] = r < 9 ? r % 2 : 5.0 * (r % 2);
    // On the anti-diagonal both margin sums are equal: y order (descending
    // rank) must stay, and the area is least first at 8.
    diagX[e] = r;
    diagY[e] = 16.0 - r;
  }
  const Case cases[] = {
      {"x margins smaller", wideX, wideY,
       "[{0 7 14 4 11 1 8 15 5} {12 2 9 16 6 13 3 10}]"},
      {"equal margins keep y order", diagX, diagY,
       "[{10 3 13 6 16 9 2 12} {5 15 8 1 11 4 14 7 0}]"},
  };
  for (const Case& c : cases) {
    Points pts(c.x, c.y);
    PointIndex index(&pts.ctx, 16, 7);
    IndexNode* first = index.root;
    for (int32_t e = 0; e < 16; ++e) index.insert(e);
    EXPECT_EQ(index.root, first) << c.what;
    EXPECT_EQ(index.root->entries, iota(16)) << c.what;
    index.insert(16);

    EXPECT_EQ(dump(index.root), c.shape) << c.what;
    EXPECT_EQ(index.root->height, 2) << c.what;
    ASSERT_EQ(index.root->children.size(), 2u) << c.what;
    EXPECT_EQ(index.root->children[0], first) << c.what;
    checkTree(index, std::set<int32_t>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11,
                                       12, 13, 14, 15, 16});
  }
}

TEST(SpatialIndexInsert, FullNonLeafSplitsByChildBoxMinimums) {
  // Root of 16 leaves: C0 holds points 0..15 at (0, 0.5); leaf Ci (i >= 1)
  // holds two corners of [10i, 10i + 5] x [yi, yi + 0.5], yi = 0 for odd i
  // and 0.5 for even i, except C3 reaching x = 55 and C6 = [60, 65] x [0, 3].
  // Point 16 lands in C0, whose split (all keys equal) keeps 0..6; the
  // root then holds 17 children. Its x margins are smaller; sorted by box
  // minX, C3 comes before C4 although its maxX is larger, the split of C0
  // follows C0, and the area is least at position 8.
  std::vector<double> x(17, 0.0), y(17, 0.5);
  for (int i = 1; i <= 15; ++i) {
    const double x0 = 10.0 * i;
    const double y0 = (i % 2 || i == 6) ? 0.0 : 0.5;
    x.push_back(x0);
    y.push_back(y0);
    x.push_back(i == 3 ? 55.0 : x0 + 5.0);
    y.push_back(i == 6 ? 3.0 : y0 + 0.5);
  }
  Points pts(x, y);
  PointIndex index(&pts.ctx, 16, 7);
  IndexNode* top = index.makeNode();
  top->leaf = false;
  top->height = 2;
  IndexNode* c0 = index.makeNode();
  c0->entries = iota(16);
  index.recomputeBox(c0);
  top->children.push_back(c0);
  for (int32_t i = 1; i <= 15; ++i) {
    IndexNode* leaf = index.makeNode();
    leaf->entries = {17 + 2 * (i - 1), 18 + 2 * (i - 1)};
    index.recomputeBox(leaf);
    top->children.push_back(leaf);
  }
  index.recomputeBox(top);
  index.root = top;

  index.insert(16);
  EXPECT_EQ(dump(index.root),
            "[[{0 1 2 3 4 5 6} {7 8 9 10 11 12 13 14 15 16} {17 18} {19 20} "
            "{21 22} {23 24} {25 26} {27 28}] [{29 30} {31 32} {33 34} "
            "{35 36} {37 38} {39 40} {41 42} {43 44} {45 46}]]");
  EXPECT_EQ(index.root->height, 3);
  EXPECT_EQ(index.root->children[0], top);
  EXPECT_EQ(index.root->children[1]->height, 2);
  const std::vector<int32_t> all = iota(47);
  checkTree(index, std::set<int32_t>(all.begin(), all.end()));
}

TEST(SpatialIndexInsert, SplitKeepsBestAreaOfEarlierImprovement) {
  // 17 edge boxes; the split takes them in y order. At positions 7, 8, 9,
  // 10 the overlaps are 6, 0, 8, 0 and the areas 84, 85, 93, 84: position 8
  // improves the overlap but the best area stays 84 from position 7, so the
  // tie at 10 does not win.
  const double boxes[17][4] = {
      {8, 3, 9, 5}, {5, 0, 6, 0}, {7, 6, 8, 8}, {0, 6, 1, 9}, {4, 6, 4, 7},
      {4, 8, 4, 9}, {3, 1, 4, 2}, {5, 1, 8, 3}, {4, 0, 6, 1}, {4, 3, 4, 5},
      {8, 6, 9, 7}, {3, 8, 4, 9}, {1, 4, 3, 5}, {4, 5, 7, 6}, {3, 2, 3, 3},
      {8, 7, 8, 10}, {8, 5, 9, 6}};
  std::vector<double> x, y;
  HullContext ctx{&x, &y, {}};
  SegmentIndex index(&ctx, 16, 7);
  int32_t last = -1;
  for (const auto& b : boxes) {
    last = concaveman::linkRecord(ctx, 0, last);
    EdgeRecord& r = ctx.records[last];
    r.minX = b[0];
    r.minY = b[1];
    r.maxX = b[2];
    r.maxY = b[3];
    index.insert(last);
  }
  EXPECT_EQ(dump(index.root), "[{8 1 6 7 14 9 0 12} {13 16 3 4 2 10 15 11 5}]");
  const std::vector<int32_t> all = iota(17);
  checkTree(index, std::set<int32_t>(all.begin(), all.end()));
}

// ---------------------------------------------------------------- removal

// root(3) -> [P1(2) -> [{0}], P2(2) -> [{1 7 2} {3}], P3(2) -> [{4}]].
// P2's box holds point 4, which lives under P3; points 5 and 6 are absent,
// 5 outside every box, 6 inside those of P2 and of its first leaf.
struct RemovalTree {
  std::vector<double> x{0, 1, 2, 3, 1.5, 9, 1, 1.2};
  std::vector<double> y{0, 1, 2, 3, 1.5, 9, 1, 1.2};
  HullContext ctx{&x, &y, {}};
  PointIndex index{&ctx, 16, 7};

  IndexNode* leaf(std::vector<int32_t> entries) {
    IndexNode* n = index.makeNode();
    n->entries = entries;
    index.recomputeBox(n);
    return n;
  }
  IndexNode* inner(int32_t height, std::vector<IndexNode*> children) {
    IndexNode* n = index.makeNode();
    n->leaf = false;
    n->height = height;
    n->children = children;
    index.recomputeBox(n);
    return n;
  }
  RemovalTree() {
    index.root = inner(3, {inner(2, {leaf({0})}),
                           inner(2, {leaf({1, 7, 2}), leaf({3})}),
                           inner(2, {leaf({4})})});
  }
};

TEST(SpatialIndexRemove, Table) {
  struct Case {
    const char* what;
    std::vector<int32_t> removed;
    std::string shape;
  };
  const Case cases[] = {
      {"last entry of a leaf detaches leaf and parent", {0},
       "[[{1 7 2} {3}] [{4}]]"},
      {"search goes up past a box that holds the point", {4},
       "[[{0}] [{1 7 2} {3}]]"},
      {"leaf keeps its order and shrinks its boxes", {1},
       "[[{0}] [{7 2} {3}] [{4}]]"},
      {"second removal changes nothing", {3, 3},
       "[[{0}] [{1 7 2}] [{4}]]"},
      {"absent entries change nothing", {5, 6},
       "[[{0}] [{1 7 2} {3}] [{4}]]"},
      {"emptied root becomes a fresh leaf", {2, 4, 0, 3, 7, 1}, "{}"},
  };
  for (const Case& c : cases) {
    RemovalTree t;
    IndexNode* root = t.index.root;
    std::set<int32_t> left{0, 1, 2, 3, 4, 7};
    for (int32_t e : c.removed) {
      t.index.remove(e);
      left.erase(e);
    }
    EXPECT_EQ(dump(t.index.root), c.shape) << c.what;
    checkTree(t.index, left);
    if (left.empty()) {
      EXPECT_NE(t.index.root, root) << c.what;
      EXPECT_EQ(t.index.root->height, 1) << c.what;
    } else {
      EXPECT_EQ(t.index.root, root) << c.what;
      EXPECT_EQ(t.index.root->height, 3) << c.what;
    }
  }
}

// ------------------------------------------------------- pinned layouts

// Expected layouts below were produced by a separate transcription of the
// index rules, written apart from this code and calling the same exp and
// log. Both sides draw their input from this stream.
struct Lcg {
  uint32_t state;
  uint32_t next() {
    state = state * 1664525u + 1013904223u;
    return state >> 8;
  }
};

TEST(SpatialIndexLayout, LoadWithManyEqualKeys) {
  // Three values per axis: the selection scans stop at equal keys, and the
  // order in which grouping handles the two ranges sharing mid shows.
  Lcg gen{2};
  std::vector<double> x, y;
  for (int i = 0; i < 145; ++i) {
    x.push_back((gen.next() % 3) * 0.5);
    y.push_back((gen.next() % 3) * 0.5);
  }
  Points pts(x, y);
  PointIndex index(&pts.ctx, 16, 7);
  std::vector<int32_t> list = iota(145);
  index.load(list);
  EXPECT_EQ(dump(index.root),
      "[{102 4 18 69 78 90 93 7 140 61 53 56 108 29 19} {144 5 0 114 136 70 "
      "51 60 33 35 123 121 75 47 111} {55 97 28 42 74 46 43 48 16 107 31 12 "
      "36 37 50} {54 13 57 39 120 62 119 115 71 65 32 89 66 9 64} {49 21 "
      "142 82 58 80 34 38 2 15 83 141 139 122 143} {44 3 81 59 20 116 138 "
      "84 132 130 128 126 134 117 94} {86 127 1 105 109 137 101 112 118 30 "
      "124 68 125 133 99} {131 92 41 22 129 40 27 135 26 63 6 45 113 85 87} "
      "{103 77 76 17 25 106 67 52 104 14 110 11 96 88 23} {72 79 8 98 91 95 "
      "10 24 73 100}]");
}

TEST(SpatialIndexLayout, LargeLoadsThroughSampledSelection) {
  // Selections over more than 601 entries narrow their range by sampling:
  // the first selection of 601 points spans 601 entries (no sampling), that
  // of 602 points 602. The whole arrangement of the list is pinned by its
  // FNV-1a hash.
  struct Case {
    uint32_t grid;
    int32_t n;
    uint64_t hash;
  };
  const Case cases[] = {{1000003u, 601, 0x44629e74238f77cbull},
                        {1000003u, 602, 0x8d5e10c802d3b61eull},
                        {1000003u, 2000, 0xfbb0cdae15848ba3ull},
                        {7u, 2000, 0xba843663857d4ac1ull}};
  for (const Case& c : cases) {
    Lcg gen{3};
    std::vector<double> x, y;
    for (int32_t i = 0; i < c.n; ++i) {
      x.push_back((gen.next() % c.grid) * 0.5);
      y.push_back((gen.next() % c.grid) * 0.5);
    }
    Points pts(x, y);
    PointIndex index(&pts.ctx, 16, 7);
    std::vector<int32_t> list = iota(c.n);
    index.load(list);
    uint64_t h = 14695981039346656037ull;
    for (int32_t e : list) {
      h ^= static_cast<uint64_t>(e);
      h *= 1099511628211ull;
    }
    EXPECT_EQ(h, c.hash) << "grid " << c.grid << ", n " << c.n;
    checkTree(index, std::set<int32_t>(list.begin(), list.end()));
  }
}

TEST(SpatialIndexLayout, SegmentInsertsAndRemovals) {
  // 200 edge boxes on a 20 x 20 grid, sides below 4, inserted one by one,
  // then 60 removals (some absent): leaf and non-leaf splits, margins,
  // overlaps and pruning all shape the result.
  Lcg gen{1};
  std::vector<double> x, y;
  HullContext ctx{&x, &y, {}};
  SegmentIndex index(&ctx, 16, 7);
  int32_t last = -1;
  for (int32_t r = 0; r < 200; ++r) {
    last = concaveman::linkRecord(ctx, r, last);
    const uint32_t x0 = gen.next() % 20;
    const uint32_t y0 = gen.next() % 20;
    const uint32_t w = gen.next() % 4;
    const uint32_t h = gen.next() % 4;
    EdgeRecord& rec = ctx.records[last];
    rec.minX = x0;
    rec.minY = y0;
    rec.maxX = x0 + w;
    rec.maxY = y0 + h;
    index.insert(last);
  }
  std::set<int32_t> held;
  for (int32_t r = 0; r < 200; ++r) held.insert(r);
  for (int k = 0; k < 60; ++k) {
    const int32_t r = static_cast<int32_t>(gen.next() % 200);
    index.remove(r);
    held.erase(r);
  }
  EXPECT_EQ(dump(index.root),
      "[[{126 138 111 131 124 96 24 143 150 185 197} {40 60 54 73 77 132 "
      "147 174 199} {20 110 78 57 81 187} {14 108 68 82 123 193} {120 89 "
      "137 41 75 113 86} {23 11 62 74 51 9 104 114 80 117 139 173 182} {31 "
      "16 179 6} {58 134 140 121 196 18 91 148}] [{118 106 65 52 79 125 127 "
      "146 151 180} {160 59 153 164 2 188} {42 168 175 46 186 69 30} {0 5 "
      "88 35 66 32 97 107 119 129 130 165} {7 102 94 71 115 13 21 83 133} "
      "{50 29 22 122 135 43 49 192} {63 48 3 27 103 85 112 166 181} {53 17 "
      "19 98 25 8 145 163 178} {38 26 55 28 159 184 198} {64 152 70 105 141 "
      "47 171}]]");
  checkTree(index, held);
}

// ------------------------------------------------- random update sequences

TEST(SpatialIndexRandom, PointsOnACoarseGridKeepInvariants) {
  // A coarse grid makes equal keys common in selection and in the splits.
  std::mt19937 gen(12345u);
  std::uniform_int_distribution<int> coord(0, 24);
  const int32_t n = 3000;
  std::vector<double> x(n), y(n);
  for (int32_t i = 0; i < n; ++i) {
    x[i] = coord(gen) * 0.5 - 3.0;
    y[i] = coord(gen) * 0.25;
  }
  Points pts(x, y);
  PointIndex index(&pts.ctx, 16, 7);
  std::vector<int32_t> list = iota(1200);
  index.load(list);
  std::set<int32_t> held(list.begin(), list.end());
  checkTree(index, held);

  std::uniform_int_distribution<int32_t> pick(0, n - 1);
  for (int step = 1; step <= 6000; ++step) {
    const int32_t e = pick(gen);
    if (held.count(e)) {
      index.remove(e);
      held.erase(e);
    } else if (step % 5 == 0) {
      index.remove(e);  // absent: nothing changes
    } else {
      index.insert(e);
      held.insert(e);
    }
    if (step % 500 == 0) checkTree(index, held);
  }
  checkTree(index, held);

  for (int32_t e : std::vector<int32_t>(held.begin(), held.end())) {
    index.remove(e);
    index.remove(e);
  }
  checkTree(index, {});
  EXPECT_TRUE(index.root->leaf);
  EXPECT_EQ(index.root->height, 1);
}

TEST(SpatialIndexRandom, SegmentsWhileRecordsGrow) {
  // Records are appended while the index holds record numbers, and a
  // record's box changes only while it is out of the index.
  std::mt19937 gen(777u);
  std::uniform_real_distribution<double> u(-10.0, 10.0);
  std::vector<double> x, y;
  HullContext ctx{&x, &y, {}};
  SegmentIndex index(&ctx, 16, 7);
  auto setBox = [&](int32_t r) {
    const double a = u(gen), b = u(gen), c = u(gen), d = u(gen);
    EdgeRecord& rec = ctx.records[r];
    rec.minX = std::min(a, b);
    rec.maxX = std::max(a, b);
    rec.minY = std::min(c, d);
    rec.maxY = std::max(c, d);
  };
  std::set<int32_t> held;
  int32_t last = -1;
  for (int step = 1; step <= 4000; ++step) {
    const int kind = static_cast<int>(gen() % 4);
    if (kind < 2 || held.empty()) {
      last = concaveman::linkRecord(ctx, step, last);
      setBox(last);
      index.insert(last);
      held.insert(last);
    } else {
      auto it = held.begin();
      std::advance(it, gen() % held.size());
      const int32_t r = *it;
      index.remove(r);
      if (kind == 2) {
        held.erase(r);
      } else {
        setBox(r);
        index.insert(r);
      }
    }
    if (step % 400 == 0) checkTree(index, held);
  }
  checkTree(index, held);
}

}  // namespace
