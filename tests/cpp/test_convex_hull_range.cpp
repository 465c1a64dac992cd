// Convex hull of coordinates so large that the turn products overflow a
// double (inf - inf is NaN, which would stop every removal and leave inner
// and repeated points on the hull).
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "tarnweave.h"

using tarnweave::Pt;

TEST(ConvexHull, TurnsBeyondTheRangeOfDoubleProducts) {
  const double A = -0x1.a4e27ddddddddp+944, B = -0x1.afafafafafafap+944;
  struct Case {
    const char* name;
    std::vector<Pt> in;
    std::vector<Pt> want;
  };
  const std::vector<Case> cases = {
      {"square of side 2e200 with inner points",
       {{1e200, 1e200}, {0, 0}, {-1e200, 1e200}, {1e199, -5e199},
        {-1e200, -1e200}, {0, 0}, {1e200, -1e200}},
       {{-1e200, -1e200}, {1e200, -1e200}, {1e200, 1e200}, {-1e200, 1e200}}},
      // Found by the fuzzer: the origin came out twice.
      {"huge corner, origin repeated, subnormal",
       {{A, B}, {0x0.0000000004a27p-1022, 0}, {0, 0}, {0, 0}, {0, 0}},
       {{A, B}, {0x0.0000000004a27p-1022, 0}, {0, 0}}},
      {"max finite triangle",
       {{-1.7976931348623157e308, -1.7976931348623157e308},
        {1.7976931348623157e308, -1.7976931348623157e308}, {0, 0},
        {0, 1.7976931348623157e308}},
       {{-1.7976931348623157e308, -1.7976931348623157e308},
        {1.7976931348623157e308, -1.7976931348623157e308},
        {0, 1.7976931348623157e308}}},
  };
  for (const Case& c : cases) {
    std::vector<double> x, y;
    for (const Pt& p : c.in) {
      x.push_back(p.x);
      y.push_back(p.y);
    }
    const std::vector<Pt> got = tarnweave::convexHull(x.data(), y.data(), x.size());
    ASSERT_EQ(got.size(), c.want.size()) << c.name;
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].x, c.want[i].x) << c.name << " vertex " << i;
      EXPECT_EQ(got[i].y, c.want[i].y) << c.name << " vertex " << i;
    }
  }
}
