/*
 * Checks disc-window areas, ring area, half-plane clipping, convex hulls and boundary distance
 * against hand-worked values and against second ways of computing the same number. For disc areas
 * the second way is the same ring sent down the clipping path, a written-out boundary integral, or
 * discAreasWholeTable. Paths that round differently are compared within a tolerance, while forms
 * that must do the same arithmetic are compared for equality, so a reordered product can fail a
 * test. The helpers build rings and points and turn points into the separate x and y arrays that
 * the kernels take. The tests share no state of their own, and those that measure memory go
 * through bytesAllocatedBy.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "allocation_count.h"
#include "tarnweave.h"
#include "tarnweave_testing.h"

namespace {

using tarnweave::Pt;
using tarnweave::Ring;
using tarnweave::Window;

const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

// Area of the regular n-gon of radius r inscribed in the circle.
double polygonDiscArea(int n, double r) {
  // Sums n triangles with their apex at the centre, each of area r * r * sin(2 pi / n) / 2. For n
  // = 4 and r = 1 that is 0.5 * 4 * 1 = 2, the square with its corners on the unit circle.
  return 0.5 * n * r * r * std::sin(2 * M_PI / n);
}

std::vector<double> areas(const Window& w, const std::vector<Pt>& pts, double r,
                          int nSegments) {
  std::vector<double> x, y;
  for (const Pt& p : pts) {
    x.push_back(p.x);
    y.push_back(p.y);
  }
  // No area can be -1, so an entry that the kernel fails to write shows up in the comparison.
  std::vector<double> out(pts.size(), -1);
  tarnweave::discAreas(x.data(), y.data(), pts.size(), r, nSegments, w, out.data());
  return out;
}

// Counter-clockwise as long as x0 < x1 and y0 < y1, and without a repeated closing vertex. The
// order matters: this direction counts as positive area.
Ring square(double x0, double y0, double x1, double y1) {
  return {{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}};
}

// Turns an outline into a hole, because walking the vertices backwards flips the sign of the
// ring's area.
Ring reversed(Ring r) { return Ring(r.rbegin(), r.rend()); }

// The kernel takes a begin and an end pointer. For an empty ring the two are equal, so no vertex
// may be read.
double area(const Ring& r) { return tarnweave::ringArea(r.data(), r.data() + r.size()); }

// An empty second ring sends the same window down the clipping path.
Window viaClipping(const Ring& r) { return {r, Ring{}}; }

// Points near the square [0,10]^2 that meet no edge, one edge (inside and
// outside) and two edges, for r = 1.
std::vector<Pt> probePoints() {
  // Ten x values by eight y values give 80 points. With r = 1, (5, 5) meets no edge, (0.3, 5)
  // meets the left one, (0.3, 0.25) meets two, and x = -1.2 leaves the disc clear of the square.
  std::vector<Pt> pts;
  for (double px : {-1.2, -0.5, 0.0, 0.3, 0.9, 2.0, 5.0, 9.7, 10.0, 10.4})
    for (double py : {-0.8, 0.0, 0.25, 0.6, 5.0, 9.95, 10.0, 10.9})
      pts.push_back({px, py});
  return pts;
}

// Exact equality is fair here because the coordinates are small integers, whose products and sums
// have no rounding. A repeated closing vertex adds an edge of length zero and so must add nothing.
TEST(RingArea, TrapezoidFormOfSmallRings) {
  const Ring sq = square(0, 0, 1, 1);
  Ring closed = sq;
  closed.push_back(sq.front());
  struct Case {
    const char* name;
    Ring ring;
    double area;
  };
  const std::vector<Case> cases = {
      {"empty", {}, 0},
      {"one vertex", {{2, 3}}, 0},
      {"two vertices", {{2, 3}, {5, 7}}, 0},
      {"counter-clockwise square", sq, 1},
      {"clockwise square", reversed(sq), -1},
      {"closing vertex repeated", closed, 1},
      {"closing vertex repeated, clockwise", reversed(closed), -1},
  };
  for (const Case& c : cases) EXPECT_EQ(area(c.ring), c.area) << c.name;
}

// NaN is unequal to itself, so two NaNs need their own clause. Zeros of opposite sign pass as
// equal, which is the one difference in bits between numbers that this lets through.
bool same(double a, double b) { return a == b || (std::isnan(a) && std::isnan(b)); }

void expectSameRing(const Ring& got, const Ring& want, const std::string& name) {
  // The size check must come first, since the loop indexes both rings by the length of one. A
  // failed ASSERT leaves this helper but not its caller, so the remaining cases still run.
  ASSERT_EQ(got.size(), want.size()) << name;
  for (size_t i = 0; i < got.size(); ++i)
    EXPECT_TRUE(same(got[i].x, want[i].x) && same(got[i].y, want[i].y))
        << name << " vertex " << i << ": (" << got[i].x << ", " << got[i].y << ")";
}

// The kept side is the left of the direction a to b. In "cut in half" the line x = 1 runs upwards,
// so x <= 1 stays: (0, 0) is kept, the edges to (2, 0) and from (2, 2) yield the crossings (1, 0)
// and (1, 2), and (0, 2) is kept. With a equal to b there is no side to be on, and the ring must
// come through whole.
TEST(ClipHalfPlane, KeepsTheLeftSideAndTheLine) {
  const Ring sq = square(0, 0, 2, 2);
  struct Case {
    const char* name;
    Ring in;
    Pt a, b;
    Ring want;
  };
  const std::vector<Case> cases = {
      {"wholly inside", sq, {3, 0}, {3, 1}, sq},
      {"wholly outside", sq, {-1, 0}, {-1, 1}, {}},
      {"cut in half", sq, {1, 0}, {1, 1}, {{0, 0}, {1, 0}, {1, 2}, {0, 2}}},
      // Both corners on the diagonal stay, each doubled by the crossing its
      // outside neighbour emits.
      {"vertices on the line", sq, {0, 0}, {2, 2},
       {{0, 0}, {0, 0}, {2, 2}, {2, 2}, {0, 2}}},
      {"degenerate line", sq, {1, 1}, {1, 1}, sq},
      {"NaN vertex is outside", {{0, 0}, {kNaN, 1}, {0, 2}}, {5, 0}, {5, 1},
       {{0, 0}, {kNaN, kNaN}, {kNaN, kNaN}, {0, 2}}},
      {"empty", {}, {0, 0}, {1, 0}, {}},
  };
  for (const Case& c : cases) {
    // Starts with a stray vertex so that the test fails if clipping appends to the output ring
    // instead of replacing its contents.
    Ring out = {{9, 9}};
    tarnweave::clipHalfPlane(c.in, out, c.a, c.b);
    expectSameRing(out, c.want, c.name);
  }
}

TEST(DiscAreas, SquareWindowCentreEdgeCornerAndOutside) {
  const int nSeg = 64;
  // The area of the 64-gon of radius 1: 0.5 * 64 * sin(2 pi / 64) = 32 * sin(pi / 32).
  const double A0 = 32 * std::sin(M_PI / 32);
  const std::vector<Pt> pts = {{5, 5}, {0, 5}, {5, 10}, {0, 0}, {10, 10},
                               {-1, 5}, {20, 20}};
  // 64 is a multiple of 4, so the polygon has vertices on both axes and lines through its centre
  // along the axes cut it into exact halves and quarters. The disc at (-1, 5) touches the square
  // in a single point, which has no area.
  const std::vector<double> want = {A0, A0 / 2, A0 / 2, A0 / 4, A0 / 4, 0, 0};
  const Ring sq = square(0, 0, 10, 10);
  const std::vector<std::pair<const char*, Window>> windows = {
      {"convex", {sq}}, {"clipping", viaClipping(sq)}};
  for (const auto& w : windows) {
    const std::vector<double> got = areas(w.second, pts, 1, nSeg);
    for (size_t i = 0; i < pts.size(); ++i)
      EXPECT_NEAR(got[i], want[i], 1e-13) << w.first << " point " << i;
  }
}

TEST(DiscAreas, BothPathsAgreeNearTheBoundary) {
  const Ring sq = square(0, 0, 10, 10);
  const std::vector<Pt> pts = probePoints();
  // Odd counts matter as well as even ones: their polygons lack the left-right symmetry that could
  // hide a cut made on the wrong side.
  for (int nSeg : {3, 4, 5, 7, 16, 64, 128}) {
    const std::vector<double> convex = areas({sq}, pts, 1, nSeg);
    const std::vector<double> clipped = areas(viaClipping(sq), pts, 1, nSeg);
    const double A0 = polygonDiscArea(nSeg, 1);
    for (size_t i = 0; i < pts.size(); ++i) {
      EXPECT_NEAR(convex[i], clipped[i], 1e-12)
          << "nSegments " << nSeg << " point (" << pts[i].x << ", " << pts[i].y << ")";
      EXPECT_GE(convex[i], 0);
      // The upper bound has a relative slack of 1e-14 for rounding in the sum. The lower bound has
      // none, since a negative area must never be returned.
      EXPECT_LE(convex[i], A0 * (1 + 1e-14));
    }
  }
}

TEST(DiscAreas, TiltedConvexWindowMatchesClipping) {
  // A hexagon whose edges are not axis-parallel exercises the cap cut's
  // choice of centre vertex from the edge direction.
  Ring hex;
  // The inner radius is 4 * cos(30 degrees), about 3.46, and the points spread over [-5, 5] in
  // both directions. With r = 1.3 some discs lie wholly inside, some cross the boundary and some
  // miss the hexagon.
  for (int k = 0; k < 6; ++k)
    hex.push_back({4 * std::cos(0.3 + k * M_PI / 3), 4 * std::sin(0.3 + k * M_PI / 3)});
  std::vector<Pt> pts;
  // A fixed seed repeats the same points on each run with the same standard library, so a failing
  // index can be looked up again.
  std::mt19937 gen(7);
  std::uniform_real_distribution<double> u(-5, 5);
  for (int i = 0; i < 400; ++i) pts.push_back({u(gen), u(gen)});
  for (int nSeg : {6, 32, 128}) {
    const std::vector<double> convex = areas({hex}, pts, 1.3, nSeg);
    const std::vector<double> clipped = areas(viaClipping(hex), pts, 1.3, nSeg);
    for (size_t i = 0; i < pts.size(); ++i)
      EXPECT_NEAR(convex[i], clipped[i], 1e-12) << "nSegments " << nSeg << " point " << i;
  }
}

// Taken alone, a clockwise ring counts negatively: the disc at (5, 5) would come out as minus its
// own area. The result must be exactly 0, hence no tolerance.
TEST(DiscAreas, ClockwiseSquareClampsToZero) {
  const std::vector<double> got =
      areas({reversed(square(0, 0, 10, 10))}, {{5, 5}, {0, 5}, {0, 0}}, 1, 64);
  for (double v : got) EXPECT_EQ(v, 0);
}

TEST(DiscAreas, HolesAndSeveralRings) {
  const int nSeg = 64;
  const Ring outer = square(0, 0, 10, 10);
  const Ring hole = reversed(square(4, 4, 6, 6));
  // The hole runs clockwise, so its share is subtracted from that of the outline. For the disc at
  // (5, 5) with r = 1 both shares are A1 and cancel.
  const Window holed = {outer, hole};
  const double A1 = polygonDiscArea(nSeg, 1);
  const double A3 = polygonDiscArea(nSeg, 3);
  // Disc inside the hole, clear of it, centred on a hole edge, around it.
  const std::vector<double> got = areas(holed, {{5, 5}, {2, 5}, {4, 5}}, 1, nSeg);
  EXPECT_NEAR(got[0], 0, 1e-13);
  EXPECT_NEAR(got[1], A1, 1e-13);
  EXPECT_NEAR(got[2], A1 / 2, 1e-13);
  // With r = 3 the disc contains the whole 2 by 2 hole, whose corners are about 1.41 from the
  // centre, so exactly 4 is missing from its area.
  EXPECT_NEAR(areas(holed, {{5, 5}}, 3, nSeg)[0], A3 - 4, 1e-12);

  // Two disjoint rings: a disc over the gap between them collects from both.
  const Ring left = square(0, 0, 10, 10);
  // The gap is 0.5 wide, so a disc of radius 1 at x = 10.25 has its centre 0.25 from each ring and
  // reaches into both.
  const Ring right = square(10.5, 0, 20, 10);
  const std::vector<Pt> pts = {{10.25, 5}, {10.25, 0.2}, {9.5, 9.5}, {15, 5}};
  const std::vector<double> both = areas({left, right}, pts, 1, nSeg);
  const std::vector<double> l = areas(viaClipping(left), pts, 1, nSeg);
  const std::vector<double> r = areas(viaClipping(right), pts, 1, nSeg);
  for (size_t i = 0; i < pts.size(); ++i)
    EXPECT_NEAR(both[i], l[i] + r[i], 1e-13) << "point " << i;
  // Keeps the sums above from being met trivially: if one ring gave nothing at the first point,
  // the test would no longer show that two shares are added.
  EXPECT_GT(l[0], 0);
  EXPECT_GT(r[0], 0);
}

TEST(DiscAreas, RepeatedClosingVertexChangesNothing) {
  const Ring open = square(0, 0, 10, 10);
  Ring closed = open;
  closed.push_back(open.front());
  const std::vector<Pt> pts = probePoints();
  // Same path, same near edges: the very same bits.
  const std::vector<double> a = areas({open}, pts, 1, 64);
  const std::vector<double> b = areas({closed}, pts, 1, 64);
  for (size_t i = 0; i < pts.size(); ++i) EXPECT_EQ(a[i], b[i]) << "point " << i;
  // This compares the clipping path with the convex one, which round differently, so equality
  // gives way to a tolerance.
  const std::vector<double> c = areas(viaClipping(closed), pts, 1, 64);
  for (size_t i = 0; i < pts.size(); ++i) EXPECT_NEAR(a[i], c[i], 1e-12) << "point " << i;
}

TEST(DiscAreas, NaNCoordinatesGiveNaNOnBothPaths) {
  const Ring sq = square(0, 0, 10, 10);
  const std::vector<Pt> pts = {{kNaN, 5}, {5, kNaN}, {5, 5}, {kNaN, kNaN}};
  for (const Window& w : {Window{sq}, viaClipping(sq)}) {
    // Radius 0 is included because a shortcut for discs without area must not come before the test
    // for NaN. The finite point (5, 5) must still give a number in the same call.
    for (double r : {1.0, 0.0}) {
      const std::vector<double> got = areas(w, pts, r, 64);
      EXPECT_TRUE(std::isnan(got[0]) && std::isnan(got[1]) && std::isnan(got[3]))
          << "rings " << w.size() << " r " << r;
      EXPECT_FALSE(std::isnan(got[2]));
    }
  }
}

TEST(DiscAreas, RingsWithoutAreaDoNotCoverDistantPoints) {
  // These rings have no clockwise turn, yet enclose nothing.
  const std::vector<std::pair<const char*, Ring>> rings = {
      {"coinciding vertices", {{3, 3}, {3, 3}, {3, 3}}},
      {"collinear vertices", {{0, 0}, {5, 0}, {10, 0}}},
      {"collinear, back and forth", {{0, 0}, {10, 0}, {5, 0}}},
  };
  // When the vertices coincide, each edge has length zero and none is ever near a point. Reading
  // "no near edge" as "covered by the window" would then give (100, -40) a full disc.
  for (const auto& ring : rings) {
    const std::vector<double> got = areas({ring.second}, {{3, 3}, {100, -40}, {5, 0}}, 1, 64);
    for (double v : got) EXPECT_EQ(v, 0) << ring.first;
  }
}

TEST(DiscAreas, FewSegmentsNearOneEdgeStayWithinTheDisc) {
  // With 2h + 5 scan positions above the vertex count, a cap cut would wrap
  // around the polygon; the area must still match the clipping path.
  const Ring sq = square(0, 0, 10, 10);
  struct Case {
    int nSeg;
    Pt p;
  };
  // Each point is nearer to one edge than its polygon reaches in that direction, so a piece must
  // be cut off. For {4, {5, 0.9}} the lowest polygon vertex lies 1 below the centre, and the cut
  // removes a tip 0.1 high and 0.2 wide, of area 0.01.
  const std::vector<Case> cases = {
      {3, {5, 0.05}}, {4, {5, 0.1}}, {4, {5, 0.9}}, {5, {0.3, 5}},
      {6, {9.95, 5}}, {7, {5, 9.2}}, {8, {5, 0.01}},
  };
  for (const Case& c : cases) {
    const double convex = areas({sq}, {c.p}, 1, c.nSeg)[0];
    const double clipped = areas(viaClipping(sq), {c.p}, 1, c.nSeg)[0];
    EXPECT_NEAR(convex, clipped, 1e-12) << "nSegments " << c.nSeg;
    EXPECT_GT(convex, 0) << "nSegments " << c.nSeg;
    // Strictly less, because a cap cut that was skipped would return the full polygon area and
    // could look plausible.
    EXPECT_LT(convex, polygonDiscArea(c.nSeg, 1)) << "nSegments " << c.nSeg;
  }
}

TEST(DiscAreas, DiscsWithoutInteriorGiveZero) {
  const Ring sq = square(0, 0, 10, 10);
  const std::vector<Pt> pts = {{5, 5}, {0.2, 0.3}, {0.1, 5}, {-3, 5}};
  struct Case {
    double r;
    int nSeg;
  };
  // Fewer than three segments enclose nothing, and a count of 0 must not lead to a result from
  // dividing by it. The radius -0.0 compares equal to 0 and has to be handled as such.
  for (const Case& c : {Case{0, 64}, Case{1, 0}, Case{1, 1}, Case{1, 2}, Case{-0.0, 16}}) {
    for (const Window& w : {Window{sq}, viaClipping(sq)}) {
      const std::vector<double> got = areas(w, pts, c.r, c.nSeg);
      for (size_t i = 0; i < pts.size(); ++i)
        EXPECT_EQ(got[i], 0) << "r " << c.r << " nSegments " << c.nSeg << " rings "
                             << w.size() << " point " << i;
    }
  }
}

TEST(DiscAreas, EmptyWindowGivesZero) {
  // No ring at all and two rings without vertices are different inputs: the second has more than
  // one ring and so heads for the clipping path.
  for (const Window& w : {Window{}, Window{Ring{}, Ring{}}}) {
    const std::vector<double> got = areas(w, {{0, 0}, {5, -2}}, 1, 32);
    EXPECT_EQ(got[0], 0);
    EXPECT_EQ(got[1], 0);
  }
}

TEST(DiscAreas, NegativeSegmentCountThrowsBeforeWriting) {
  const double x[] = {5}, y[] = {5};
  // The mark -7 has to survive the call, which shows that the count is checked before the first
  // result is stored.
  double out[] = {-7};
  try {
    tarnweave::discAreas(x, y, 1, 1, -3, {square(0, 0, 10, 10)}, out);
    FAIL() << "no exception";
  } catch (const std::length_error& e) {
    // The wording is compared in full, so a change to the exception's text fails here even if its
    // type stays the same.
    EXPECT_STREQ(e.what(), "cannot create std::vector larger than max_size()");
  }
  EXPECT_EQ(out[0], -7);
}

// Rings that the convex path would misread: each must take the general
// path, which gives the same bits as the same ring with an empty second ring.
TEST(DiscAreas, RingsThatAreNotStrictlyConvexOnceAreClipped) {
  const int nSeg = 64;
  const double A0 = polygonDiscArea(nSeg, 0.1);
  // Successive vertices are 144 degrees apart, so five steps turn through 720 degrees, two full
  // rounds. A test for left turns alone would accept this ring as convex.
  Ring star;  // pentagram: five left turns, two windings
  for (int k = 0; k < 5; ++k)
    star.push_back({std::cos(M_PI / 2 + k * 4 * M_PI / 5), std::sin(M_PI / 2 + k * 4 * M_PI / 5)});
  struct Case {
    const char* name;
    Ring ring;
    std::vector<Pt> pts;
    std::vector<double> want;
  };
  // In the reflex case (2, 2) appears twice, so any three consecutive vertices around it have a
  // cross product of 0 and the right turn between (6, 2) and (2, 6) shows up nowhere. The point
  // (4, 4) lies in the notch, where the area must be 0.
  const std::vector<Case> cases = {
      {"bottom edge walked back and forth",
       {{0, 0}, {1, 0}, {0.5, 0}, {1, 0}, {1, 1}, {0, 1}},
       {{0.5, 0.5}, {0.3, 0.6}, {0.5, 0}}, {A0, A0, A0 / 2}},
      {"zero-width slit",
       {{0, 0}, {0.5, 0}, {0.5, 0.5}, {0.5, 0}, {1, 0}, {1, 1}, {0, 1}},
       {{0.25, 0.75}, {0.75, 0.75}, {0.5, 0.5}}, {A0, A0, A0}},
      {"pentagram, counted twice where it winds twice", star,
       {{0, 0}, {0, 0.55}, {0, -2}}, {2 * A0, A0, 0}},
      {"reflex corner hidden by a repeated vertex",
       {{0, 0}, {6, 0}, {6, 2}, {2, 2}, {2, 2}, {2, 6}, {0, 6}},
       {{1, 4}, {4, 4}, {4, 1}}, {A0, 0, A0}},
      {"straight vertex", {{0, 0}, {0.5, 0}, {1, 0}, {1, 1}, {0, 1}},
       {{0.5, 0.5}, {0.5, 0}, {0, 0}}, {A0, A0 / 2, A0 / 4}},
  };
  for (const Case& c : cases) {
    const std::vector<double> got = areas({c.ring}, c.pts, 0.1, nSeg);
    const std::vector<double> clipped = areas(viaClipping(c.ring), c.pts, 0.1, nSeg);
    for (size_t i = 0; i < c.pts.size(); ++i) {
      // The tolerance can be this small because the discs have radius 0.1 and areas of about 0.03.
      EXPECT_NEAR(got[i], c.want[i], 1e-15) << c.name << " point " << i;
      EXPECT_EQ(got[i], clipped[i]) << c.name << " point " << i;
    }
  }
}

TEST(DiscAreas, InfiniteCoordinatesGiveNaNOnBothPaths) {
  const Ring sq = square(0, 0, 10, 10);
  const std::vector<Pt> pts = {{kInf, 5}, {-kInf, 5}, {5, kInf}, {5, -kInf}, {kInf, kNaN}, {5, 5}};
  for (const Window& w : {Window{sq}, viaClipping(sq)}) {
    for (double r : {1.0, 0.0}) {
      const std::vector<double> got = areas(w, pts, r, 64);
      // Stops before the last point, the finite one that is checked separately below. An infinite
      // coordinate must not pass for a point that is merely far away, whose area would be 0.
      for (size_t i = 0; i + 1 < pts.size(); ++i)
        EXPECT_TRUE(std::isnan(got[i])) << "rings " << w.size() << " r " << r << " point " << i;
      EXPECT_FALSE(std::isnan(got.back()));
    }
  }
}

// Points mixing every outcome: far, cap cut, corner, NaN, outside.
std::vector<Pt> mixedPoints() {
  // Makes 142 points: 80 probes, one NaN, one infinite and 60 random ones. The random range goes 2
  // beyond the square on each side, so some discs of radius 1 miss it.
  std::vector<Pt> pts = probePoints();
  pts.push_back({kNaN, 1});
  pts.push_back({kInf, 1});
  std::mt19937 gen(11);
  std::uniform_real_distribution<double> u(-2, 12);
  for (int i = 0; i < 60; ++i) pts.push_back({u(gen), u(gen)});
  return pts;
}

TEST(DiscAreas, BatchesGiveTheBitsOfOneCall) {
  const std::vector<Pt> pts = mixedPoints();
  std::vector<double> x, y;
  for (const Pt& p : pts) {
    x.push_back(p.x);
    y.push_back(p.y);
  }
  const Ring sq = square(0, 0, 10, 10);
  const Window windows[] = {{sq}, viaClipping(sq), {sq, reversed(square(4, 4, 6, 6))}};
  for (const Window& w : windows) {
    for (int nSeg : {7, 64}) {
      std::vector<double> whole(pts.size());
      tarnweave::discAreas(x.data(), y.data(), pts.size(), 1, nSeg, w, whole.data());
      for (size_t batch : {1, 3, 50}) {
        // Leading batches of settled points leave the tables unbuilt.
        tarnweave::DiscAreaJob job = tarnweave::startDiscAreas(1, nSeg, w);
        std::vector<double> got(pts.size(), -1);
        // The job is carried through the whole loop, so whatever one batch builds is there for the
        // next. With 142 points and batches of 50 the calls take 50, 50 and 42 points.
        for (size_t from = 0; from < pts.size(); from += batch) {
          const size_t count = std::min(batch, pts.size() - from);
          tarnweave::continueDiscAreas(job, x.data() + from, y.data() + from, count,
                                       got.data() + from);
        }
        for (size_t i = 0; i < pts.size(); ++i)
          EXPECT_TRUE(same(got[i], whole[i]))
              << "rings " << w.size() << " nSegments " << nSeg << " batch " << batch
              << " point " << i;
      }
    }
  }
}

TEST(DiscAreas, AllocatesOnlyWhatItsPointsUse) {
  const Ring sq = square(0, 0, 10, 10);
  const Window convex = {sq};
  const Window clipped = viaClipping(sq);
  const double bad[] = {kNaN, kInf, 5};
  const double five[] = {5, 5, 5};
  const double far[] = {50, 60, 70};
  double out[3];
  struct Case {
    const char* name;
    const Window* window;
    const double* x;
    uint64_t n;
    double r;
    int32_t nSegments;
    // Bounds the bytes by the number of segments. A pair of double tables takes 16 bytes per
    // segment, so 17 allows two tables and a little extra, and 33 allows four.
    double maxBytesPerSegment;  // 0: nothing at all
  };
  // With 1 << 26 segments a single table of doubles would take 512 MiB, so building even one by
  // mistake is far beyond the limit for the cases marked 0.
  const std::vector<Case> cases = {
      {"no points", &clipped, five, 0, 1, 1 << 26, 0},
      {"only NaN and infinite points", &clipped, bad, 2, 1, 1 << 26, 0},
      {"radius 0", &convex, five, 3, 0, 1 << 26, 0},
      // Offsets only; the steps and cap terms belong to points near an edge.
      {"convex, interior points", &convex, five, 3, 1, 1 << 20, 17},
      // Offsets and the moved disc polygon; the disc's box leaves nothing
      // of the window to clip.
      {"clipping, points far outside", &clipped, far, 3, 1, 1 << 20, 33},
  };
  for (const Case& c : cases) {
    const std::size_t bytes = bytesAllocatedBy([&] {
      // All cases use five for y, so the far points are (50, 5), (60, 5) and (70, 5). The lambda
      // is turned into a std::function before counting starts and does not add to the total.
      tarnweave::discAreas(c.x, five, c.n, c.r, c.nSegments, *c.window, out);
    });
    // The limit is 1024 bytes and not 0, which leaves room for small fixed allocations that do not
    // grow with the segment count.
    if (c.maxBytesPerSegment == 0)
      EXPECT_LT(bytes, 1024u) << c.name;
    else
      EXPECT_LE(bytes, c.maxBytesPerSegment * c.nSegments) << c.name;
  }
}

TEST(ConvexHull, SmallPointSets) {
  struct Case {
    const char* name;
    std::vector<Pt> in;
    Ring want;
  };
  // Expected rings begin at the smallest x, then the smallest y, and run counter-clockwise. They
  // are compared index by index, so a rotated but otherwise correct hull fails. Points on an edge
  // and duplicates are dropped: four collinear points leave their two ends.
  const std::vector<Case> cases = {
      {"empty", {}, {}},
      {"all equal", {{2, 1}, {2, 1}, {2, 1}}, {{2, 1}}},
      {"two distinct", {{3, 0}, {1, 5}, {3, 0}}, {{1, 5}, {3, 0}}},
      {"collinear", {{2, 2}, {0, 0}, {3, 3}, {1, 1}}, {{0, 0}, {3, 3}}},
      {"inner and edge point",
       {{0, 0}, {1, 0}, {1, 1}, {0, 1}, {0.5, 0.5}, {0.5, 0}},
       {{0, 0}, {1, 0}, {1, 1}, {0, 1}}},
      {"duplicated corners",
       {{1, 1}, {0, 1}, {1, 1}, {0, 0}, {1, 0}, {0, 0}, {0, 1}},
       {{0, 0}, {1, 0}, {1, 1}, {0, 1}}},
      {"same x, ordered by y", {{0, 2}, {0, -1}, {1, 0}}, {{0, -1}, {1, 0}, {0, 2}}},
      {"NaN points left out", {{0, 0}, {kNaN, 3}, {2, 0}, {1, kNaN}, {1, 2}},
       {{0, 0}, {2, 0}, {1, 2}}},
  };
  for (const Case& c : cases) {
    std::vector<double> x, y;
    for (const Pt& p : c.in) {
      x.push_back(p.x);
      y.push_back(p.y);
    }
    expectSameRing(tarnweave::convexHull(x.data(), y.data(), x.size()), c.want, c.name);
  }
}

TEST(ConvexHull, EnclosesRandomPointsWithStrictTurns) {
  std::mt19937 gen(42);
  std::uniform_real_distribution<double> u(-1, 1);
  // Above a few thousand points the sort orders by a scaled key first.
  for (int n : {3, 10, 1000, 30000}) {
    std::vector<double> x(n), y(n);
    for (int i = 0; i < n; ++i) {
      // Snap half the points to a coarse grid so ties and collinear runs occur.
      x[i] = i % 2 ? std::round(u(gen) * 4) / 4 : u(gen);
      y[i] = i % 2 ? std::round(u(gen) * 4) / 4 : u(gen);
    }
    const Ring h = tarnweave::convexHull(x.data(), y.data(), n);
    const size_t k = h.size();
    ASSERT_GE(k, 3u) << n;
    // Violations are counted and checked after the loops, which gives one message for each n
    // instead of one for each pair of edge and point.
    int reflex = 0, outside = 0, notFirst = 0;
    for (size_t e = 0; e < k; ++e) {
      const Pt a = h[e], b = h[(e + 1) % k], c = h[(e + 2) % k];
      // Written as a negated "greater than 0" so that a straight corner or a NaN counts as a
      // violation along with a right turn.
      reflex += !((b.x - a.x) * (c.y - a.y) - (b.y - a.y) * (c.x - a.x) > 0);
      for (int i = 0; i < n; ++i)
        outside += (b.x - a.x) * (y[i] - a.y) - (b.y - a.y) * (x[i] - a.x) < 0;
      // A later vertex that equals the first one also counts here, so the check catches a repeated
      // start as well as a wrong one.
      notFirst += e > 0 && !(h[0].x < a.x || (h[0].x == a.x && h[0].y < a.y));
    }
    EXPECT_EQ(reflex, 0) << n;
    EXPECT_EQ(outside, 0) << n;
    EXPECT_EQ(notFirst, 0) << n << ": the ring must start at the smallest point";
  }
}

TEST(DistanceToBoundary, SquareHoleAndDegenerateRings) {
  const Ring sq = square(0, 0, 10, 10);
  struct Case {
    const char* name;
    Window window;
    Pt p;
    double want;
  };
  // The distances can be followed by hand: (12, 13) is 2 and 3 past the corner (10, 10), giving
  // sqrt(13), and (-3, 14) is 3 and 4 away from (0, 10), giving 5. Without any vertex there is no
  // nearest point, hence infinity.
  const std::vector<Case> cases = {
      {"inside, near the bottom", {sq}, {5, 2}, 2},
      {"outside, past a corner", {sq}, {12, 13}, std::sqrt(13.0)},
      {"on an edge", {sq}, {10, 4}, 0},
      {"beyond an edge's end", {sq}, {-3, 14}, 5},
      {"hole counts like an outline", {sq, reversed(square(4, 4, 6, 6))}, {5, 5}, 1},
      {"one-vertex ring", {Ring{{1, 1}}}, {4, 5}, 5},
      {"repeated vertex", {Ring{{0, 0}, {0, 0}, {3, 0}}}, {-3, 4}, 5},
      {"empty window", {}, {1, 1}, kInf},
      {"only empty rings", {Ring{}, Ring{}}, {1, 1}, kInf},
  };
  for (const Case& c : cases) {
    double out = -1;
    tarnweave::distanceToBoundary(&c.p.x, &c.p.y, 1, c.window, &out);
    EXPECT_DOUBLE_EQ(out, c.want) << c.name;
  }
}

// The convex path's boundary integral written out as its definition: every
// side value in one table, records and disc edges scanned in index order.
// Returns false for a point the convex path answers otherwise (no near
// edge, or one with the point on its inner side).
bool literalIntegral(const Ring& P, Pt p, double r, int nSeg, double& out) {
  // The result is compared for equality, so the order of operations is part of the definition.
  // Here the angle is j * step and the cosine is then scaled by r; an algebraically equal form
  // could differ in the last bit.
  const double step = 6.283185307179586 / nSeg;
  std::vector<double> X(nSeg), Y(nSeg);
  for (int j = 0; j < nSeg; ++j) {
    X[j] = std::cos(static_cast<double>(j) * step) * r;
    Y[j] = std::sin(static_cast<double>(j) * step) * r;
  }
  const std::size_t m = P.size();
  std::vector<Pt> A, B;
  double lastD = 0;
  for (std::size_t e = 0; e < m; ++e) {
    const Pt a = P[e], b = P[(e + 1) % m];
    const double L = std::hypot(b.x - a.x, b.y - a.y);
    if (L == 0) continue;
    const double u = (b.x - a.x) * (p.y - a.y);
    const double v = (b.y - a.y) * (p.x - a.x);
    // The signed distance of p from the edge's line, positive on the left, which is the inner
    // side. For the edge (0, 0) to (10, 0) and p = (5, 0.3), u is 10 * 0.3 = 3, v is 0 and L is
    // 10, so D = 0.3.
    const double D = (u - v) / L;
    if (!(D < r)) continue;
    // Edge ends are stored relative to p, which puts the disc's centre at the origin for the rest
    // of the function. The records keep the ring's order, and the sums below depend on it.
    A.push_back({a.x - p.x, a.y - p.y});
    B.push_back({b.x - p.x, b.y - p.y});
    lastD = D;
  }
  // When there is exactly one record, lastD is that record's distance. With more records its value
  // plays no part.
  if (A.empty() || (A.size() == 1 && lastD >= 0)) return false;
  const std::size_t nRec = A.size();
  std::vector<double> V(nSeg * nRec);
  for (int j = 0; j < nSeg; ++j)
    for (std::size_t s = 0; s < nRec; ++s) {
      const double u = (B[s].x - A[s].x) * (Y[j] - A[s].y);
      const double v = (B[s].y - A[s].y) * (X[j] - A[s].x);
      V[j * nRec + s] = u - v;
    }
  // Narrows [tmin, tmax] to the part of a segment with side values >= 0, given the values a and b
  // at its ends. For a = -1 and b = 3 the crossing is at -1 / -4 = 0.25, which raises tmin; for a
  // = 3 and b = -1 it is at 0.75, which lowers tmax. Returns false when both ends are outside. An
  // interval that shrinks to a point is left to the caller's tmin < tmax test.
  auto narrow = [](double a, double b, double& tmin, double& tmax) {
    if (a >= 0 && b >= 0) return true;
    if (a < 0 && b < 0) return false;
    const double q = a / (a - b);
    if (a < 0) {
      if (q > tmin) tmin = q;
    } else if (q < tmax) {
      tmax = q;
    }
    return true;
  };
  // First half of the boundary: the parts of the disc edges on the inner side of the recorded
  // window edges. Each part adds the cross product of its ends, twice the signed area of its
  // triangle with the centre.
  double sum = 0;
  for (int j = 0; j < nSeg; ++j) {
    const int jn = (j + 1) % nSeg;
    double tmin = 0, tmax = 1;
    bool inside = true;
    for (std::size_t s = 0; s < nRec && inside && tmin < tmax; ++s)
      inside = narrow(V[j * nRec + s], V[jn * nRec + s], tmin, tmax);
    if (inside && tmin < tmax) {
      const double dX = X[jn] - X[j], dY = Y[jn] - Y[j];
      // Both ends come from the formula even when tmin is 0 or tmax is 1. dX + X[j] need not round
      // to X[jn], so putting in the stored vertex could change the result's last bit.
      const double p0x = dX * tmin + X[j], p0y = dY * tmin + Y[j];
      const double p1x = dX * tmax + X[j], p1y = dY * tmax + Y[j];
      const double u = p0x * p1y;
      const double v = p0y * p1x;
      sum += u - v;
    }
  }
  // Second half: the parts of the window edges inside the disc polygon. The roles swap, so the
  // side values are now those of the window edge's ends against each disc edge.
  for (std::size_t s = 0; s < nRec; ++s) {
    double tmin = 0, tmax = 1;
    bool inside = true;
    for (int j = 0; j < nSeg && inside && tmin < tmax; ++j) {
      const int jn = (j + 1) % nSeg;
      const double dX = X[jn] - X[j], dY = Y[jn] - Y[j];
      const double au = (A[s].y - Y[j]) * dX, av = (A[s].x - X[j]) * dY;
      const double bu = (B[s].y - Y[j]) * dX, bv = (B[s].x - X[j]) * dY;
      inside = narrow(au - av, bu - bv, tmin, tmax);
    }
    if (inside && tmin < tmax) {
      const double wx = B[s].x - A[s].x, wy = B[s].y - A[s].y;
      const double p0x = wx * tmin + A[s].x, p0y = wy * tmin + A[s].y;
      const double p1x = wx * tmax + A[s].x, p1y = wy * tmax + A[s].y;
      const double u = p0x * p1y;
      const double v = p0y * p1x;
      sum += u - v;
    }
  }
  const double area = 0.5 * sum;
  // A negative sum becomes 0, while a NaN fails the comparison and is passed on unchanged.
  out = area < 0 ? 0 : area;
  return true;
}

// Counter-clockwise, like square. The angle turn, in radians, moves the first vertex off the x
// axis, where the disc polygon has its own first vertex.
Ring regularRing(int m, double radius, double turn) {
  Ring r;
  for (int k = 0; k < m; ++k)
    r.push_back({radius * std::cos(turn + 2 * M_PI * k / m),
                 radius * std::sin(turn + 2 * M_PI * k / m)});
  return r;
}

// The integral takes its side values a row of disc vertices at a time, skips
// window edges well within the disc and tries the facing disc edge first:
// each must leave every bit of the table-and-scan form. Points on window
// vertices and edges, with disc vertices on window vertices, and at random;
// discs that hold the whole ring, cut it, or hold none of it.
TEST(DiscAreas, BoundaryIntegralKeepsTheBitsOfItsDefinition) {
  std::mt19937 gen(5);
  std::vector<double> hx, hy;
  std::uniform_real_distribution<double> u(-3, 3);
  for (int i = 0; i < 300; ++i) {
    hx.push_back(u(gen));
    hy.push_back(u(gen) * 0.6);
  }
  const Ring hull = tarnweave::convexHull(hx.data(), hy.data(), hx.size());
  struct Case {
    const char* name;
    Ring ring;
  };
  const std::vector<Case> rings = {
      {"many-sided circle", regularRing(500, 2, 0.1)},
      {"hexagon", regularRing(6, 3, 0.3)},
      {"hull of random points", hull},
      {"grid triangle", {{0, 0}, {4, 0}, {0, 2}}},
  };
  int compared = 0;
  for (const Case& c : rings) {
    for (int nSeg : {5, 31, 32, 64, 257}) {
      for (double r : {0.05, 0.7, 2.5, 9.0}) {
        std::vector<Pt> pts;
        const double step = 6.283185307179586 / nSeg;
        // The stride picks at most about 40 vertices of a ring. For 500 vertices it is 13, which
        // gives 39 of them; for the hexagon it is 1, which takes all six.
        for (std::size_t e = 0; e < c.ring.size(); e += 1 + c.ring.size() / 40) {
          const Pt a = c.ring[e], b = c.ring[(e + 1) % c.ring.size()];
          pts.push_back(a);
          pts.push_back({0.5 * a.x + 0.5 * b.x, 0.5 * a.y + 0.5 * b.y});
          const int j = static_cast<int>(e) % nSeg;
          // Puts the centre so that disc vertex j falls on the window vertex a, up to rounding.
          // Side values are then zero or nearly so, where a shortcut would most easily choose a
          // different branch.
          pts.push_back({a.x - std::cos(static_cast<double>(j) * step) * r,
                         a.y - std::sin(static_cast<double>(j) * step) * r});
        }
        for (int i = 0; i < 40; ++i) pts.push_back({u(gen) * 1.4, u(gen)});
        std::vector<double> x, y;
        for (const Pt& p : pts) {
          x.push_back(p.x);
          y.push_back(p.y);
        }
        std::vector<double> got(pts.size());
        tarnweave::discAreas(x.data(), y.data(), pts.size(), r, nSeg, {c.ring},
                             got.data());
        for (std::size_t i = 0; i < pts.size(); ++i) {
          // Holds a value only once literalIntegral has returned true, so it must not be read
          // before the next line's test.
          double want;
          if (!literalIntegral(c.ring, pts[i], r, nSeg, want)) continue;
          ++compared;
          EXPECT_TRUE(same(got[i], want))
              << c.name << ", nSegments " << nSeg << ", r " << r << ", point ("
              << pts[i].x << ", " << pts[i].y << "): " << got[i] << " vs " << want;
        }
      }
    }
  }
  // Points that the definition does not cover are skipped without a failure, so this makes sure
  // that enough real comparisons remain.
  EXPECT_GT(compared, 3000);
}

// With many near edges the integral meets each only in the disc edges with
// an end that may lie outside its line; that must leave every bit of the
// whole table. Rings of thousands of edges, at unit scale and far from the
// origin, with discs that reach across them or just over their boundary;
// points on and near vertices, with disc vertices on window vertices.
TEST(DiscAreas, SweepOverNearEdgesKeepsTheBitsOfTheWholeTable) {
  std::mt19937 gen(8);
  std::vector<double> ex, ey;
  std::normal_distribution<double> nd(0, 1);
  for (int i = 0; i < 4000; ++i) {
    const double a = nd(gen), b = nd(gen), len = std::hypot(a, b);
    // Dividing by the length puts the point on the unit circle, and the factor 3 stretches that
    // into an ellipse with half-axes 3 and 1. Nearly all directions then add a hull vertex, which
    // gives a ring with many edges.
    ex.push_back(3 * a / len);
    ey.push_back(b / len);
  }
  // Doubles near 3e7 are about 4e-9 apart, so shifting the ring rounds its vertices and its edges
  // are no longer perfectly regular.
  Ring far = regularRing(2500, 1e4, 0.2);
  for (Pt& v : far) v = {v.x + 3e7, v.y - 1e7};
  struct Case {
    const char* name;
    Ring ring;
    double scale;
    Pt centre;
  };
  const std::vector<Case> cases = {
      {"circle", regularRing(3000, 1, 0.05), 1, {0, 0}},
      {"hull of points on an ellipse",
       tarnweave::convexHull(ex.data(), ey.data(), ex.size()), 1, {0, 0}},
      {"circle far from the origin", far, 1e4, {3e7, -1e7}},
  };
  std::uniform_real_distribution<double> u(-1.2, 1.2);
  int compared = 0;
  for (const Case& c : cases) {
    for (int nSeg : {64, 333, 1024}) {
      for (double r : {0.05, 0.4, 1.5}) {
        // Radii scale with the ring: 0.4 becomes 4000 for the far circle of radius 1e4, so discs
        // and ring keep their proportions.
        const double rr = r * c.scale;
        std::vector<double> x, y;
        const double step = 6.283185307179586 / nSeg;
        // Needs a ring of at least 20 vertices. With fewer, the stride would be 0 and the loop
        // would not end.
        for (std::size_t e = 0; e < c.ring.size(); e += c.ring.size() / 20) {
          const Pt a = c.ring[e];
          x.push_back(a.x);
          y.push_back(a.y);
          const int j = static_cast<int>(e) % nSeg;
          x.push_back(a.x - std::cos(static_cast<double>(j) * step) * rr);
          y.push_back(a.y - std::sin(static_cast<double>(j) * step) * rr);
        }
        for (int i = 0; i < 30; ++i) {
          x.push_back(c.centre.x + u(gen) * c.scale * 2.5);
          y.push_back(c.centre.y + u(gen) * c.scale);
        }
        std::vector<double> got(x.size()), want(x.size());
        tarnweave::discAreas(x.data(), y.data(), x.size(), rr, nSeg, {c.ring}, got.data());
        tarnweave::discAreasWholeTable(x.data(), y.data(), x.size(), rr, nSeg, {c.ring},
                                       want.data());
        // No point is skipped, as both functions answer all of them. A circle gives 20 * 2 + 30 =
        // 70 points for each of nine settings, so the two circles alone make 1260 comparisons.
        for (std::size_t i = 0; i < x.size(); ++i, ++compared)
          EXPECT_TRUE(same(got[i], want[i]))
              << c.name << ", nSegments " << nSeg << ", r " << rr << ", point (" << x[i]
              << ", " << y[i] << "): " << got[i] << " vs " << want[i];
      }
    }
  }
  EXPECT_GT(compared, 1000);
}

// Working memory follows the window and the polygon, not their product: a
// point near which thousands of edges come within r once took a side table
// of nSegments doubles per near edge (here 130 MB).
TEST(DiscAreas, WorkingMemoryIsWindowPlusPolygon) {
  const int m = 4000, nSeg = 4096;
  const Window circle = {regularRing(m, 1, 0)};
  const double x[] = {0.3, -0.2}, y[] = {0, 0.5};
  double out[2];
  const std::size_t bytes = bytesAllocatedBy(
      [&] { tarnweave::discAreas(x, y, 2, 0.9, nSeg, circle, out); });
  // The limit is 256 * 8096 bytes, about 2 MB, while a table of 4000 by 4096 doubles would take
  // 131 MB.
  EXPECT_LT(bytes, 256u * (m + nSeg)) << bytes << " bytes";
  EXPECT_GT(out[0], 0);
}

}  // namespace

// Relative to a point 1e74 away, a window of size 30 rounds to a few
// vertices 1e58 apart; the convex path then gave areas of 1e148. The point's
// area must stay within the ring's and match the clipping path.
TEST(DiscAreas, FarPointNextToSmallConvexRingStaysWithinTheRing) {
  const Ring tri = {{-22, 11.25}, {0, 0}, {-21.75, 23.25}};
  // Hexadecimal literals fix the exact bits of the input. At this size neighbouring doubles are
  // 2^193, about 1.3e58, apart, so the ring's own coordinates vanish in the rounding once the
  // point is subtracted.
  const double x = 0x1.f4f00177f3fp+245, y = 0x1.f4fcf4f4f4f4fp+245;
  const double r = 0x1.f4f4f4f4f4f4fp+245;
  double convexOut = -1, clippedOut = -1;
  tarnweave::discAreas(&x, &y, 1, r, 23, Window{tri}, &convexOut);
  tarnweave::discAreas(&x, &y, 1, r, 23, viaClipping(tri), &clippedOut);
  EXPECT_GE(convexOut, 0);
  // The triangle is counter-clockwise with area 133.40625, so this bound is positive and far below
  // the size of any error at the scale of the disc.
  EXPECT_LE(convexOut, tarnweave::ringArea(tri.data(), tri.data() + tri.size()));
  EXPECT_EQ(convexOut, clippedOut);
}
