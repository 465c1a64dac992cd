// Concave hull: worked results, the candidate search's building blocks, and
// hull properties on random sets checked with exact rational arithmetic.
#include <gmp.h>
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <ostream>
#include <random>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "concaveman.h"
#include "concaveman_search.h"


namespace {

using Ring = std::vector<std::array<double, 2>>;
const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

uint64_t bitsOf(double v) {
  uint64_t b;
  std::memcpy(&b, &v, sizeof b);
  return b;
}

std::string show(const Ring& ring) {
  std::string s;
  for (const auto& p : ring)
    s += "(" + std::to_string(p[0]) + ", " + std::to_string(p[1]) + ") ";
  return s;
}

// ------------------------------------------------------------ worked results

struct WorkedCase {
  const char* name;
  std::vector<double> x, y;
  double ratio, minLength;
  Ring expected;
};

const Ring kUnitSquare = {{1, 0}, {0, 0}, {0, 1}, {1, 1}, {1, 0}};
const Ring kUnitSquareDent = {{1, 0}, {0, 0}, {0, 1}, {0.5, 0.9}, {1, 1}, {1, 0}};

const std::vector<WorkedCase> kWorked = {
    {"single_point", {3}, {4}, 2, 0, {{3, 4}, {3, 4}, {3, 4}}},
    {"two_points", {0, 1}, {0, 1}, 2, 0, {{1, 1}, {0, 0}, {1, 1}}},
    {"collinear_ratio2", {0, 1, 2}, {0, 1, 2}, 2, 0, {{2, 2}, {0, 0}, {2, 2}}},
    {"collinear_ratio0", {0, 1, 2}, {0, 1, 2}, 0, 0, {{2, 2}, {0, 0}, {2, 2}}},
    {"square", {0, 1, 1, 0}, {0, 0, 1, 1}, 2, 0, kUnitSquare},
    // The centre is as near to the neighbouring edges as to any edge.
    {"centre_ratio2", {0, 1, 1, 0, 0.5}, {0, 0, 1, 1, 0.5}, 2, 0, kUnitSquare},
    {"centre_ratio1", {0, 1, 1, 0, 0.5}, {0, 0, 1, 1, 0.5}, 1, 0, kUnitSquare},
    {"centre_ratio0", {0, 1, 1, 0, 0.5}, {0, 0, 1, 1, 0.5}, 0, 0, kUnitSquare},
    // (0.5, 0.9) is found for the top edge, but 0.26 > 1/4 rejects it at 2.
    {"near_top_ratio2", {0, 1, 1, 0, 0.5}, {0, 0, 1, 1, 0.9}, 2, 0, kUnitSquare},
    {"near_top_ratio1", {0, 1, 1, 0, 0.5}, {0, 0, 1, 1, 0.9}, 1, 0, kUnitSquareDent},
    {"near_top_ratio0", {0, 1, 1, 0, 0.5}, {0, 0, 1, 1, 0.9}, 0, 0, kUnitSquareDent},
    {"near_top_ratio_neg", {0, 1, 1, 0, 0.5}, {0, 0, 1, 1, 0.9}, -1, 0, kUnitSquareDent},
    {"near_top_ratio_nan", {0, 1, 1, 0, 0.5}, {0, 0, 1, 1, 0.9}, kNaN, 0, kUnitSquareDent},
    {"near_top_ratio_inf", {0, 1, 1, 0, 0.5}, {0, 0, 1, 1, 0.9}, kInf, 0, kUnitSquare},
    {"min_length_0", {0, 2, 2, 0, 1}, {0, 0, 2, 2, 1.9}, 1, 0,
     {{2, 0}, {0, 0}, {0, 2}, {1, 1.9}, {2, 2}, {2, 0}}},
    {"min_length_3", {0, 2, 2, 0, 1}, {0, 0, 2, 2, 1.9}, 1, 3,
     {{2, 0}, {0, 0}, {0, 2}, {2, 2}, {2, 0}}},
    // Only the square of the minimum length counts.
    {"min_length_neg3", {0, 2, 2, 0, 1}, {0, 0, 2, 2, 1.9}, 1, -3,
     {{2, 0}, {0, 0}, {0, 2}, {2, 2}, {2, 0}}},
    {"min_length_nan", {0, 2, 2, 0, 1}, {0, 0, 2, 2, 1.9}, 1, kNaN,
     {{2, 0}, {0, 0}, {0, 2}, {1, 1.9}, {2, 2}, {2, 0}}},
    // The seed keeps the second of the equal points; only coordinates show,
    // so the case pins that equal points neither split nor duplicate.
    // (0, 3) is 3 from the bottom edge but sqrt(10) from its nearer end:
    // only a ratio that sets no bound (0, negative, NaN) lets it in.
    {"flared_ratio1", {-1, 1, -100, 100, 0}, {0, 0, 10, 10, 3}, 1, 0,
     {{-1, 0}, {-100, 10}, {100, 10}, {1, 0}, {-1, 0}}},
    {"flared_ratio0", {-1, 1, -100, 100, 0}, {0, 0, 10, 10, 3}, 0, 0,
     {{-1, 0}, {-100, 10}, {100, 10}, {1, 0}, {0, 3}, {-1, 0}}},
    {"flared_ratio_neg_inf", {-1, 1, -100, 100, 0}, {0, 0, 10, 10, 3}, -kInf, 0,
     {{-1, 0}, {-100, 10}, {100, 10}, {1, 0}, {0, 3}, {-1, 0}}},
    {"flared_ratio_nan", {-1, 1, -100, 100, 0}, {0, 0, 10, 10, 3}, kNaN, 0,
     {{-1, 0}, {-100, 10}, {100, 10}, {1, 0}, {0, 3}, {-1, 0}}},
    // Both halves of a dug edge go to the back of the queue, a-p before p-b:
    // (3, 7) is dug into (0, 2)-(1, 8) before (5, 11) into (1, 8)-(1, 19).
    {"queue_order", {1, 1, 20, 3, 5, 0}, {8, 19, 8, 7, 11, 2}, 0, 0,
     {{20, 8}, {0, 2}, {3, 7}, {1, 8}, {5, 11}, {1, 19}, {20, 8}}},
    {"equal_points_seed", {1, 1, 0}, {1, 1, 0}, 2, 0, {{1, 1}, {0, 0}, {1, 1}}},
    // (32, 42) ends alone in a leaf of the point index. A box of one point is
    // ranked by its distance to the edge's start (272), not to the edge
    // (20.9), so (40, 35) at 140 is taken first for the edge (16, 46)-(44, 47)
    // and (32, 42) is left outside the ring.
    {"lone_leaf_point_left_outside",
     {32, 13, 16, 30, 32, 0, 40, 34, 54, 14, 56, 11, 20, 58, 56, 24, 44},
     {42, 53, 46, 11, 18, 57, 35, 10, 8, 16, 41, 39, 7, 59, 15, 0, 47}, 2, 0,
     {{14, 16}, {11, 39}, {0, 57}, {13, 53}, {16, 46}, {40, 35}, {44, 47}, {58, 59},
      {56, 41}, {56, 15}, {54, 8}, {34, 10}, {30, 11}, {24, 0}, {20, 7}, {14, 16}}},
};

void PrintTo(const WorkedCase& c, std::ostream* os) { *os << c.name; }

class WorkedHull : public ::testing::TestWithParam<WorkedCase> {};

TEST_P(WorkedHull, GivesTheRingBitForBit) {
  const WorkedCase& c = GetParam();
  const Ring ring = concaveman::concave_hull(c.x, c.y, c.ratio, c.minLength);
  ASSERT_EQ(ring.size(), c.expected.size()) << show(ring);
  for (size_t i = 0; i < ring.size(); ++i) {
    EXPECT_EQ(bitsOf(ring[i][0]), bitsOf(c.expected[i][0])) << i << ": " << show(ring);
    EXPECT_EQ(bitsOf(ring[i][1]), bitsOf(c.expected[i][1])) << i << ": " << show(ring);
  }
}

INSTANTIATE_TEST_SUITE_P(Examples, WorkedHull, ::testing::ValuesIn(kWorked),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ConcaveHull, RejectsBadInputInOrder) {
  struct Bad {
    std::vector<double> x, y;
    const char* message;
  };
  const std::vector<Bad> cases = {
      // The length check comes before any coordinate is looked at.
      {{kNaN, 1, 2}, {0, 1}, "concave_hull: x and y differ in length"},
      {{}, {1}, "concave_hull: x and y differ in length"},
      {{}, {}, "concave_hull: no points"},
      {{0, 1, kNaN}, {0, 1, 2}, "concave_hull: non-finite coordinates"},
      {{0, 1, 2}, {0, kInf, 2}, "concave_hull: non-finite coordinates"},
      {{0, -kInf}, {0, 1}, "concave_hull: non-finite coordinates"},
  };
  using Fn = Ring (*)(const std::vector<double>&, const std::vector<double>&,
                      double, double);
  const std::pair<const char*, Fn> entries[] = {
      {"concave_hull", &concaveman::concave_hull},
      {"concaveman_r", &concaveman::concaveman_r}};
  for (const auto& entry : entries) {
    for (const Bad& c : cases) {
      SCOPED_TRACE(std::string(entry.first) + ": " + c.message);
      try {
        entry.second(c.x, c.y, 2, 0);
        ADD_FAILURE() << "no exception";
      } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), c.message);
      }
    }
  }
}

TEST(ConcavemanR, HullsTheJsonRoundedInput) {
  // 0.99996 rounds to 1 and -0.00004 to -0.0: the square comes back with the
  // rounded corners, and the rounded values reach the hull (the sign of the
  // zero survives into the ring).
  const std::vector<double> x = {-0.00004, 0.99996, 1.00001, 0.0};
  const std::vector<double> y = {0.0, 0.0, 1.0, 0.99999};
  const Ring ring = concaveman::concaveman_r(x, y, 2, 0);
  const Ring expected = {{1, 0}, {-0.0, 0}, {0, 1}, {1, 1}, {1, 0}};
  ASSERT_EQ(ring.size(), expected.size()) << show(ring);
  for (size_t i = 0; i < ring.size(); ++i) {
    EXPECT_EQ(bitsOf(ring[i][0]), bitsOf(expected[i][0])) << i << ": " << show(ring);
    EXPECT_EQ(bitsOf(ring[i][1]), bitsOf(expected[i][1])) << i << ": " << show(ring);
  }
}

TEST(ConcavemanR, RoundsParametersTo15Digits) {
  // (8, 6) is 10 from the corner (0, 0) of the bottom edge (length 25), so it
  // sits exactly on the bound 625 / 2.5^2 = 100; one ulp more on the ratio or
  // on the minimum length (25) shuts it out unless the 15-digit round trip
  // takes the ulp off again.
  const std::vector<double> x = {0, 25, 25, 0, 8};
  const std::vector<double> y = {0, 0, 25, 25, 6};
  const double ratioUp = std::nextafter(2.5, 3.0);
  const double lengthUp = std::nextafter(25.0, 26.0);
  struct Case {
    const char* name;
    Ring ring;
    size_t expected;
  };
  const Case cases[] = {
      {"ratio_at_bound", concaveman::concave_hull(x, y, 2.5, 0), 6},
      {"ratio_one_ulp_up", concaveman::concave_hull(x, y, ratioUp, 0), 5},
      {"ratio_rounded", concaveman::concaveman_r(x, y, ratioUp, 0), 6},
      {"length_one_ulp_up", concaveman::concave_hull(x, y, 2.5, lengthUp), 5},
      {"length_rounded", concaveman::concaveman_r(x, y, 2.5, lengthUp), 6},
  };
  for (const Case& c : cases) EXPECT_EQ(c.ring.size(), c.expected) << c.name << ": " << show(c.ring);

  // (-19.5, 1120) is exactly sqrt(114921) / 0.3 from (-169.5, 0), the nearer
  // end of the bottom edge: in bounds for the ratio 0.3, out of bounds for
  // the double sum 0.1 + 0.2 unless that reaches the hull as 0.3.
  const std::vector<double> fx = {-10000, 0, 10000, -169.5, 169.5, -19.5};
  const std::vector<double> fy = {100, 100000, 100, 0, 0, 1120};
  EXPECT_EQ(concaveman::concave_hull(fx, fy, 0.3, 0).size(), 7u);
  EXPECT_EQ(concaveman::concave_hull(fx, fy, 0.1 + 0.2, 0).size(), 6u);
  EXPECT_EQ(concaveman::concaveman_r(fx, fy, 0.1 + 0.2, 0).size(), 7u);
}

TEST(ConvexSeed, KeepsTheFirstCopyOfTheStartAndTheLastOfEveryOtherVertex) {
  // Five copies of each corner of a square, interleaved: point i sits at
  // corner i % 4. Enough entries that only a stable sort keeps copies in
  // list order.
  const double cx[4] = {0, 0, 4, 4}, cy[4] = {0, 4, 4, 0};
  std::vector<double> x, y;
  std::vector<int32_t> list;
  for (int32_t i = 0; i < 20; ++i) {
    x.push_back(cx[i % 4]);
    y.push_back(cy[i % 4]);
    list.push_back(i);
  }
  concaveman::HullContext ctx{&x, &y, {}};
  EXPECT_EQ(concaveman::convexSeed(ctx, list), (std::vector<int32_t>{0, 17, 18, 19}));
}

// ------------------------------------------------------------- candidate heap

TEST(CandidateHeap, PopsByTheExactSiftRules) {
  struct Case {
    const char* name;
    std::vector<double> dists;   // pushed in order; item i has entry i
    std::vector<int32_t> order;  // entries in pop order
  };
  const std::vector<Case> cases = {
      {"two_ties_in_push_order", {1, 1}, {0, 1}},
      // The last item moved to the top does not sink past an equal child.
      {"three_ties", {1, 1, 1}, {0, 2, 1}},
      {"left_child_wins_ties", {0, 1, 1, 5}, {0, 1, 2, 3}},
      {"mixed", {3, 1, 2, 1}, {1, 3, 2, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<concaveman::SearchItem> heap;
    for (size_t i = 0; i < c.dists.size(); ++i)
      concaveman::heapPush(heap, {nullptr, static_cast<int32_t>(i), c.dists[i]});
    std::vector<int32_t> popped;
    while (!heap.empty()) popped.push_back(concaveman::heapPop(heap).entry);
    EXPECT_EQ(popped, c.order);
  }
}

// ------------------------------------------------------------ edge geometry

struct Fixture {
  std::vector<double> x, y;
  concaveman::HullContext ctx;
  Fixture(std::vector<double> xs, std::vector<double> ys)
      : x(std::move(xs)), y(std::move(ys)), ctx{&x, &y, {}} {}
};

TEST(EdgeGeometry, PointSegmentDistance) {
  // Points 0..2 are probes, 3..5 segment ends (4 and 5 coincide).
  Fixture f({3, 0.5, -2, 0, 2, 2}, {4, 1, 0, 0, 0, 0});
  struct Case {
    int32_t p, s0, s1;
    double expected;
  };
  const Case cases[] = {
      {0, 4, 5, 1 + 16},  // zero-length segment: distance to that point
      {0, 3, 4, 1 + 16},  // beyond the far end
      {1, 3, 4, 1},       // projects inside
      {2, 3, 4, 4},       // before the near end
  };
  for (const Case& c : cases)
    EXPECT_EQ(concaveman::pointSegmentDist2(f.ctx, c.p, c.s0, c.s1), c.expected)
        << c.p << " to " << c.s0 << "-" << c.s1;
}

TEST(EdgeGeometry, SegmentSegmentDistance) {
  struct Case {
    const char* name;
    double s[8];
    double expected;
  };
  const Case cases[] = {
      {"crossing", {0, 0, 2, 2, 0, 2, 2, 0}, 0},
      {"apart", {0, 0, 1, 0, 3, 1, 3, 5}, 4 + 1},
      {"parallel", {0, 0, 4, 0, 1, 1, 2, 1}, 1},
      // A zero-length second segment is measured from the first segment's
      // start, not its nearest point: 2, where the true distance is 1.
      {"zero_length_second", {0, 0, 2, 0, 1, 1, 1, 1}, 2},
      {"zero_length_first", {2, 0, 2, 0, 0, 0, 1, 0}, 1},
  };
  for (const Case& c : cases) {
    const double* s = c.s;
    EXPECT_EQ(concaveman::segmentSegmentDist2(s[0], s[1], s[2], s[3], s[4], s[5],
                                              s[6], s[7]),
              c.expected)
        << c.name;
  }
}

TEST(EdgeGeometry, SegmentBoxDistance) {
  const concaveman::Box box = {0, 0, 1, 1};
  // Segments as point pairs (2k, 2k + 1).
  Fixture f({1, 3, 0, -1, 5, 0.5, -1, 3, 2, 2, 0.5, 0.5},
            {0.5, 0.5, 0, -1, 5, 1, 0.5, 0.5, 0, 1, -3, -1});
  struct Case {
    const char* name;
    int32_t s0, s1;
    double expected;
  };
  const Case cases[] = {
      {"start_on_side", 0, 1, 0},
      {"start_on_corner", 2, 3, 0},
      {"end_on_side", 4, 5, 0},
      {"through_box", 6, 7, 0},
      {"beside_box", 8, 9, 1},
      {"below_box", 10, 11, 1},
  };
  for (const Case& c : cases)
    EXPECT_EQ(concaveman::segmentBoxDist2(f.ctx, c.s0, c.s1, box), c.expected)
        << c.name;
}

TEST(EdgeGeometry, EdgesCross) {
  // 0 (0,0), 1 (2,2), 2 (0,2), 3 (2,0), 4 (1,1), 5 (3,3), 6 (4,4), and 7 at
  // 2's location under another number.
  Fixture f({0, 2, 0, 2, 1, 3, 4, 0}, {0, 2, 2, 0, 1, 3, 4, 2});
  struct Case {
    const char* name;
    int32_t p1, q1, a, p;
    bool expected;
  };
  const Case cases[] = {
      {"proper_crossing", 0, 1, 2, 3, true},
      {"proper_crossing_reversed", 1, 0, 3, 2, true},
      {"collinear_overlap", 0, 5, 4, 6, false},
      {"collinear_contained", 0, 6, 4, 5, false},
      {"disjoint", 0, 3, 2, 1, false},
      // Collinear counts with the -1 side, so a touch is one-sided.
      {"touch_other_end_on_plus_side", 0, 4, 2, 3, true},
      {"touch_other_end_on_minus_side", 4, 1, 2, 3, false},
      // Shared point numbers are never counted, whatever the geometry ...
      {"edge_starts_at_new_end", 2, 3, 0, 2, false},
      {"edge_ends_at_new_start", 0, 1, 1, 3, false},
      // ... but a shared location under another number is.
      {"shared_location_only", 2, 3, 0, 7, true},
  };
  for (const Case& c : cases)
    EXPECT_EQ(concaveman::edgesCross(f.ctx, c.p1, c.q1, c.a, c.p), c.expected)
        << c.name;
}

TEST(CandidateSearch, EmptyPointIndexGivesNone) {
  Fixture f({0, 1, 1, 0}, {0, 0, 1, 1});
  concaveman::PointIndex points(&f.ctx, 16, 7);
  concaveman::SegmentIndex segments(&f.ctx, 16, 7);
  int32_t last = -1;
  for (int32_t v : {0, 2, 1}) last = concaveman::linkRecord(f.ctx, v, last);
  EXPECT_EQ(concaveman::searchCandidate(f.ctx, points, segments, 1, 0, 2, 1, kInf), -1);
  // Loaded, then thinned to nothing.
  std::vector<int32_t> all = {0, 1, 2, 3};
  points.load(all);
  for (int32_t e : {3, 2, 1, 0}) points.remove(e);
  EXPECT_EQ(concaveman::searchCandidate(f.ctx, points, segments, 1, 0, 2, 1, kInf), -1);
}

// Links the ring through the given points in order and indexes its edges.
void buildRing(concaveman::HullContext& ctx, concaveman::SegmentIndex& segments,
               const std::vector<int32_t>& order) {
  int32_t last = -1;
  for (int32_t v : order) last = concaveman::linkRecord(ctx, v, last);
  for (int32_t r = 0; r < static_cast<int32_t>(order.size()); ++r) {
    auto& rec = ctx.records[r];
    const int32_t u = rec.p, v = ctx.records[rec.next].p;
    rec.minX = std::fmin((*ctx.x)[u], (*ctx.x)[v]);
    rec.minY = std::fmin((*ctx.y)[u], (*ctx.y)[v]);
    rec.maxX = std::fmax((*ctx.x)[u], (*ctx.x)[v]);
    rec.maxY = std::fmax((*ctx.y)[u], (*ctx.y)[v]);
    segments.insert(r);
  }
}

TEST(CandidateSearch, TakesTheFirstAdmissiblePointByDistance) {
  // Edge a = 0 -> b = 1 along the bottom of the square 0, 3, 2, 1, with
  // neighbours pv = 3 and d = 2; probes 4 (2, 1), 5 (0.5, 0.5), 6 (1.5, 1),
  // 7 (2, 1.5) inside.
  Fixture f({0, 4, 4, 0, 2, 0.5, 1.5, 2}, {0, 0, 4, 4, 1, 0.5, 1, 1.5});
  concaveman::SegmentIndex segments(&f.ctx, 16, 7);
  buildRing(f.ctx, segments, {0, 3, 2, 1});
  struct Case {
    const char* name;
    std::vector<int32_t> inIndex;  // inserted in this order: one leaf
    double maxD2;
    int32_t expected;
  };
  const std::vector<Case> cases = {
      {"nearest_wins", {7, 4}, kInf, 4},
      // (0.5, 0.5) is as near to the left edge as to the bottom one.
      {"tie_with_neighbour_rejected", {5, 7}, kInf, 7},
      // 4 and 6 are both 1 from the edge: push order decides, not numbers.
      {"equal_distance_first_pushed", {6, 4}, kInf, 6},
      {"equal_distance_first_pushed_swapped", {4, 6}, kInf, 4},
      {"bound_prunes", {4}, 0.99, -1},
      {"bound_is_inclusive", {4}, 1, 4},
  };
  for (const Case& c : cases) {
    concaveman::PointIndex points(&f.ctx, 16, 7);
    for (int32_t e : c.inIndex) points.insert(e);
    EXPECT_EQ(concaveman::searchCandidate(f.ctx, points, segments, 3, 0, 1, 2, c.maxD2),
              c.expected)
        << c.name;
  }
}

TEST(CandidateSearch, EdgeIsClearSeesOnlyRealCrossings) {
  // Ring (0,0) -> (0,4) -> (2,2) -> (4,0) with a notch at (2,2); point 4 at
  // (2,3) lies beyond the notch.
  Fixture f({0, 4, 2, 0, 2}, {0, 0, 2, 4, 3});
  concaveman::SegmentIndex segments(&f.ctx, 16, 7);
  buildRing(f.ctx, segments, {0, 3, 2, 1});
  EXPECT_FALSE(concaveman::edgeIsClear(f.ctx, segments, 0, 4));  // crosses (0,4)-(2,2)
  EXPECT_TRUE(concaveman::edgeIsClear(f.ctx, segments, 3, 4));
  EXPECT_TRUE(concaveman::edgeIsClear(f.ctx, segments, 0, 2));  // ends on the ring
}
// ------------------------------------------------------- hull properties

// Exact sign of (ay - cy)(bx - cx) - (ax - cx)(by - cy), the hull's own
// convention, checked independently of the engine.
int exactOrient(const std::array<double, 2>& a, const std::array<double, 2>& b,
                const std::array<double, 2>& c) {
  const double l = (a[1] - c[1]) * (b[0] - c[0]);
  const double r = (a[0] - c[0]) * (b[1] - c[1]);
  const double det = l - r;
  const double bound = 1e-12 * (std::fabs(l) + std::fabs(r));
  if (det > bound) return 1;
  if (det < -bound) return -1;
  mpq_t v[6], t1, t2;
  const double in[6] = {a[0], a[1], b[0], b[1], c[0], c[1]};
  for (int i = 0; i < 6; ++i) {
    mpq_init(v[i]);
    mpq_set_d(v[i], in[i]);
  }
  mpq_init(t1);
  mpq_init(t2);
  mpq_sub(v[1], v[1], v[5]);  // ay - cy
  mpq_sub(v[2], v[2], v[4]);  // bx - cx
  mpq_sub(v[0], v[0], v[4]);  // ax - cx
  mpq_sub(v[3], v[3], v[5]);  // by - cy
  mpq_mul(t1, v[1], v[2]);
  mpq_mul(t2, v[0], v[3]);
  const int s = mpq_cmp(t1, t2);
  for (int i = 0; i < 6; ++i) mpq_clear(v[i]);
  mpq_clear(t1);
  mpq_clear(t2);
  return s > 0 ? 1 : (s < 0 ? -1 : 0);
}

bool properlyCross(const std::array<double, 2>& a, const std::array<double, 2>& b,
                   const std::array<double, 2>& c, const std::array<double, 2>& d) {
  const int o1 = exactOrient(a, b, c), o2 = exactOrient(a, b, d);
  const int o3 = exactOrient(c, d, a), o4 = exactOrient(c, d, b);
  return o1 * o2 < 0 && o3 * o4 < 0;
}

// Strictly convex hull, clockwise with y up, from the smallest (x, y) point.
Ring convexHullOracle(const std::vector<double>& x, const std::vector<double>& y) {
  std::set<std::pair<double, double>> unique;
  for (size_t i = 0; i < x.size(); ++i) unique.insert({x[i] + 0.0, y[i] + 0.0});
  std::vector<std::array<double, 2>> pts;
  for (const auto& p : unique) pts.push_back({p.first, p.second});
  if (pts.size() < 2) return {pts[0], pts[0]};
  Ring upper, lower;
  for (const auto& p : pts) {
    while (upper.size() >= 2 &&
           exactOrient(upper[upper.size() - 2], upper.back(), p) != 1)
      upper.pop_back();
    upper.push_back(p);
    while (lower.size() >= 2 &&
           exactOrient(lower[lower.size() - 2], lower.back(), p) != -1)
      lower.pop_back();
    lower.push_back(p);
  }
  Ring hull = upper;
  for (size_t i = lower.size() - 1; i-- > 1;) hull.push_back(lower[i]);
  return hull;
}

struct PointSet {
  std::vector<double> x, y;
};

PointSet uniformSet(uint64_t seed, int n) {
  std::mt19937_64 rng(seed);
  std::uniform_real_distribution<double> u(0, 100);
  PointSet s;
  for (int i = 0; i < n; ++i) {
    s.x.push_back(u(rng));
    s.y.push_back(u(rng));
  }
  return s;
}

PointSet clusteredSet(uint64_t seed, int n) {
  std::mt19937_64 rng(seed);
  std::uniform_real_distribution<double> u(0, 100);
  std::normal_distribution<double> spread(0, 3);
  std::vector<std::array<double, 2>> centres(6);
  for (auto& c : centres) c = {u(rng), u(rng)};
  PointSet s;
  for (int i = 0; i < n; ++i) {
    const auto& c = centres[i % centres.size()];
    s.x.push_back(c[0] + spread(rng));
    s.y.push_back(c[1] + spread(rng));
  }
  return s;
}

// Few distinct locations, many repeats, on a coarse grid: duplicates and
// long collinear runs, including along the hull.
PointSet gridSet(uint64_t seed, int n) {
  std::mt19937_64 rng(seed);
  std::uniform_int_distribution<int> g(0, 12);
  PointSet s;
  for (int i = 0; i < n; ++i) {
    s.x.push_back(0.25 * g(rng));
    s.y.push_back(0.25 * g(rng));
  }
  return s;
}

// Uniform points with every fifth one repeated and a line of points along
// the diagonal and the bottom edge.
PointSet duplicatesAndRunsSet(uint64_t seed, int n) {
  PointSet s = uniformSet(seed, n);
  for (int i = 0; i < n; i += 5) {
    s.x.push_back(s.x[i]);
    s.y.push_back(s.y[i]);
  }
  for (int i = 0; i <= 40; ++i) {
    s.x.push_back(2.5 * i);
    s.y.push_back(2.5 * i);
    s.x.push_back(2.5 * i);
    s.y.push_back(-1);
  }
  return s;
}

PointSet scaled(PointSet s, double factor) {
  for (double& v : s.x) v *= factor;
  for (double& v : s.y) v *= factor;
  return s;
}

struct PropertyCase {
  const char* name;
  PointSet points;
};

void PrintTo(const PropertyCase& c, std::ostream* os) { *os << c.name; }

// Coordinates whose squared distances and the products of two of them stay
// finite and normal, so the hull's arithmetic is exact where it must be.
std::vector<PropertyCase> propertyCases() {
  return {
      {"uniform", uniformSet(11, 1500)},
      {"clustered", clusteredSet(12, 1500)},
      {"grid", gridSet(13, 800)},
      {"duplicates_and_runs", duplicatesAndRunsSet(14, 600)},
      {"large", scaled(uniformSet(15, 400), 1e60)},
      {"small", scaled(uniformSet(16, 400), 1e-60)},
  };
}

void expectClosedRingOfInputPoints(const Ring& ring, const PointSet& s) {
  std::set<std::pair<uint64_t, uint64_t>> inputs;
  for (size_t i = 0; i < s.x.size(); ++i) inputs.insert({bitsOf(s.x[i]), bitsOf(s.y[i])});
  ASSERT_GE(ring.size(), 3u);
  EXPECT_EQ(bitsOf(ring.front()[0]), bitsOf(ring.back()[0]));
  EXPECT_EQ(bitsOf(ring.front()[1]), bitsOf(ring.back()[1]));
  for (const auto& p : ring)
    EXPECT_TRUE(inputs.count({bitsOf(p[0]), bitsOf(p[1])})) << p[0] << ", " << p[1];
}

class HullProperties : public ::testing::TestWithParam<PropertyCase> {};

// Coverage of every input point is not among the properties: a point can be
// left outside (see lone_leaf_point_left_outside above).
TEST_P(HullProperties, RingIsSimpleAndClockwise) {
  const PointSet& s = GetParam().points;
  for (double ratio : {0.0, 1.0, 2.0, 3.0}) {
    SCOPED_TRACE("ratio " + std::to_string(ratio));
    const Ring ring = concaveman::concave_hull(s.x, s.y, ratio, 0);
    expectClosedRingOfInputPoints(ring, s);

    long double area = 0;
    for (size_t i = 0; i + 1 < ring.size(); ++i)
      area += static_cast<long double>(ring[i][0]) * ring[i + 1][1] -
              static_cast<long double>(ring[i + 1][0]) * ring[i][1];
    EXPECT_LT(area, 0) << "not clockwise";

    const size_t k = ring.size() - 1;
    for (size_t i = 0; i < k; ++i)
      for (size_t j = i + 2; j < k; ++j) {
        if (i == 0 && j == k - 1) continue;  // adjacent through the closure
        EXPECT_FALSE(properlyCross(ring[i], ring[i + 1], ring[j], ring[j + 1]))
            << "edges " << i << " and " << j << " cross";
      }
  }
}

TEST_P(HullProperties, InfiniteRatioGivesTheConvexSeed) {
  const PointSet& s = GetParam().points;
  const Ring hull = convexHullOracle(s.x, s.y);
  // The ring starts at the seed's last vertex.
  Ring expected = {hull.back()};
  expected.insert(expected.end(), hull.begin(), hull.end());
  Ring ring = concaveman::concave_hull(s.x, s.y, kInf, 0);
  for (auto& p : ring) p = {p[0] + 0.0, p[1] + 0.0};  // -0.0 and +0.0 alike
  EXPECT_EQ(ring, expected) << show(ring);
  // An edge length bound that no edge reaches does the same.
  Ring bounded = concaveman::concave_hull(s.x, s.y, 1, kInf);
  for (auto& p : bounded) p = {p[0] + 0.0, p[1] + 0.0};
  EXPECT_EQ(bounded, expected);
}

INSTANTIATE_TEST_SUITE_P(RandomSets, HullProperties, ::testing::ValuesIn(propertyCases()),
                         [](const auto& info) { return std::string(info.param.name); });

PointSet onALine(uint64_t seed, int n) {
  std::mt19937_64 rng(seed);
  std::uniform_int_distribution<int> t(-50, 50);
  PointSet s;
  for (int i = 0; i < n; ++i) {
    const int v = t(rng);
    s.x.push_back(v);
    s.y.push_back(-0.5 * v);
  }
  return s;
}

// Degenerate sets and squares that overflow or underflow (distances
// infinite, NaN or zero): the hull must still end, with a closed ring of
// input points. Rounding in the distances lets collinear points in, so a
// line is not reduced to its two ends.
TEST(ConcaveHull, FinishesOnDegenerateAndExtremeInput) {
  PointSet mixed = scaled(uniformSet(19, 300), 1e300);
  const PointSet tinyPart = scaled(uniformSet(20, 300), 1e-310);
  mixed.x.insert(mixed.x.end(), tinyPart.x.begin(), tinyPart.x.end());
  mixed.y.insert(mixed.y.end(), tinyPart.y.begin(), tinyPart.y.end());
  const double big = 1.7976931348623157e308;
  struct Case {
    const char* name;
    PointSet points;
    size_t ringSize;  // 0: not fixed
  };
  const std::vector<Case> cases = {
      {"all_equal", {std::vector<double>(300, 7.25), std::vector<double>(300, -3)}, 3},
      {"line", onALine(21, 300), 0},
      {"huge", scaled(uniformSet(17, 300), 1e306), 0},
      {"subnormal", scaled(uniformSet(18, 300), 1e-315), 0},
      {"huge_and_subnormal", mixed, 0},
      {"max_finite_corners", {{-big, big, 0, 0, 1}, {0, 0, -big, big, 1}}, 0},
  };
  for (const Case& c : cases) {
    for (double ratio : {0.0, 2.0}) {
      SCOPED_TRACE(std::string(c.name) + " ratio " + std::to_string(ratio));
      const Ring ring = concaveman::concave_hull(c.points.x, c.points.y, ratio, 0);
      expectClosedRingOfInputPoints(ring, c.points);
      if (c.ringSize) {
        EXPECT_EQ(ring.size(), c.ringSize);
      }
    }
  }
}

}  // namespace
