// The hull engine's orientation predicate against exact rational arithmetic.
#include <gmp.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <ostream>
#include <random>

#include "concaveman_numerics.h"

namespace {

using concaveman::detail::orient3_sign;

// Sign of (ay - cy)(bx - cx) - (ax - cx)(by - cy); every double is an exact
// rational, so this is the true sign.
int exactSign(double ax, double ay, double bx, double by, double cx,
              double cy) {
  mpq_t a, b, c, d, left, right;
  mpq_inits(a, b, c, d, left, right, nullptr);
  mpq_set_d(a, ay);
  mpq_set_d(b, cy);
  mpq_sub(a, a, b);  // ay - cy
  mpq_set_d(b, bx);
  mpq_set_d(c, cx);
  mpq_sub(b, b, c);  // bx - cx
  mpq_mul(left, a, b);
  mpq_set_d(a, ax);
  mpq_sub(a, a, c);  // ax - cx
  mpq_set_d(b, by);
  mpq_set_d(d, cy);
  mpq_sub(b, b, d);  // by - cy
  mpq_mul(right, a, b);
  mpq_sub(left, left, right);
  const int s = mpq_sgn(left);
  mpq_clears(a, b, c, d, left, right, nullptr);
  return s;
}

int naiveSign(double ax, double ay, double bx, double by, double cx,
              double cy) {
  const double det = (ay - cy) * (bx - cx) - (ax - cx) * (by - cy);
  return det > 0 ? 1 : (det < 0 ? -1 : 0);
}

struct Orientation {
  const char* why;
  double ax, ay, bx, by, cx, cy;
  int want;
};

void PrintTo(const Orientation& o, std::ostream* os) { *os << o.why; }

class Orient3Worked : public ::testing::TestWithParam<Orientation> {};

TEST_P(Orient3Worked, Sign) {
  const Orientation& o = GetParam();
  EXPECT_EQ(orient3_sign(o.ax, o.ay, o.bx, o.by, o.cx, o.cy), o.want) << o.why;
}

const double kTiny = std::ldexp(1.0, -53);

INSTANTIATE_TEST_SUITE_P(
    Cases, Orient3Worked,
    ::testing::Values(
        Orientation{"counter-clockwise", 0, 0, 1, 0, 0, 1, -1},
        Orientation{"clockwise", 0, 0, 0, 1, 1, 0, 1},
        Orientation{"collinear, decided exactly", 0, 0, 1, 1, 2, 2, 0},
        Orientation{"collinear, large offsets", 1e15, 3e15, 2e15 + 1, 6e15 + 3,
                    3e15 + 2, 9e15 + 6, 0},
        Orientation{"a equals b", 0.3, 0.7, 0.3, 0.7, 5, -2, 0},
        Orientation{"a equals c", 0.3, 0.7, 5, -2, 0.3, 0.7, 0},
        Orientation{"b equals c", 5, -2, 0.3, 0.7, 0.3, 0.7, 0},
        Orientation{"all equal", 1.5, 1.5, 1.5, 1.5, 1.5, 1.5, 0},
        // The plain determinant evaluates to 0 for these two.
        Orientation{"near (0.5, 0.5), right of the diagonal",
                    0.5 + 16 * kTiny, 0.5 + 8 * kTiny, 12, 12, 24, 24, 1},
        Orientation{"near (0.5, 0.5), left of the diagonal", 0.5 + 8 * kTiny,
                    0.5 + 16 * kTiny, 12, 12, 24, 24, -1}),
    [](const ::testing::TestParamInfo<Orientation>& info) {
      return "case" + std::to_string(info.index);
    });

// The classic ulp grid: a walks a 256 x 256 grid of ulps around (0.5, 0.5),
// b and c sit on the diagonal. The plain determinant gets most of these wrong.
TEST(Orient3Sign, UlpGridNearTheDiagonalMatchesExactSign) {
  const double ulp = std::ldexp(1.0, -53);
  const double others[][4] = {{12, 12, 24, 24}, {24, 24, 12, 12},
                              {0.25, 0.25, 18.5, 18.5}};
  int naiveWrong = 0;
  for (const auto& o : others) {
    for (int i = 0; i < 256; ++i) {
      for (int j = 0; j < 256; ++j) {
        const double ax = 0.5 + i * ulp, ay = 0.5 + j * ulp;
        const int want = exactSign(ax, ay, o[0], o[1], o[2], o[3]);
        ASSERT_EQ(orient3_sign(ax, ay, o[0], o[1], o[2], o[3]), want)
            << "i " << i << " j " << j << " b (" << o[0] << ", " << o[1] << ")";
        if (naiveSign(ax, ay, o[0], o[1], o[2], o[3]) != want) ++naiveWrong;
      }
    }
  }
  // Guards the fixture: it must reach the exact stage often.
  EXPECT_GT(naiveWrong, 10000);
}

double nudge(double v, int ulps) {
  const double toward = ulps > 0 ? INFINITY : -INFINITY;
  for (int k = 0; k < std::abs(ulps); ++k) v = std::nextafter(v, toward);
  return v;
}

// c on the line a-b, then every coordinate of c moved by a few ulps (or
// none); magnitudes from 2^-40 to 2^40. Odd cases put the points on a lattice
// line, where doubles can be exactly collinear.
TEST(Orient3Sign, PerturbedCollinearPointsMatchExactSign) {
  std::mt19937_64 gen(20240611);
  std::uniform_real_distribution<double> unit(-1.0, 1.0);
  std::uniform_real_distribution<double> along(0.0, 1.0);
  std::uniform_int_distribution<int> scale(-40, 40);
  std::uniform_int_distribution<int> lattice(-1000, 1000);
  std::uniform_int_distribution<int> ulps(-3, 3);
  int naiveWrong = 0, zeros = 0;
  for (int n = 0; n < 100000; ++n) {
    const double s = std::ldexp(1.0, scale(gen));
    double ax, ay, bx, by, cx, cy;
    if (n % 2 == 0) {
      ax = unit(gen) * s, ay = unit(gen) * s;
      bx = unit(gen) * s, by = unit(gen) * s;
      const double t = along(gen);
      cx = ax + t * (bx - ax), cy = ay + t * (by - ay);
    } else {
      const int x0 = lattice(gen), y0 = lattice(gen);
      const int dx = lattice(gen), dy = lattice(gen);
      const int m = lattice(gen), k = lattice(gen);
      ax = x0 * s, ay = y0 * s;
      bx = (x0 + m * dx) * s, by = (y0 + m * dy) * s;
      cx = (x0 + k * dx) * s, cy = (y0 + k * dy) * s;
    }
    cx = nudge(cx, ulps(gen));
    cy = nudge(cy, ulps(gen));
    const int want = exactSign(ax, ay, bx, by, cx, cy);
    ASSERT_EQ(orient3_sign(ax, ay, bx, by, cx, cy), want)
        << std::hexfloat << ax << " " << ay << " " << bx << " " << by << " "
        << cx << " " << cy;
    if (naiveSign(ax, ay, bx, by, cx, cy) != want) ++naiveWrong;
    if (want == 0) ++zeros;
  }
  // Guards the fixture: it must reach the exact stage often.
  EXPECT_GT(naiveWrong, 1000);
  EXPECT_GT(zeros, 1000);
}

// Well separated points with mixed magnitudes and signs: mostly the filter.
TEST(Orient3Sign, RandomPointsMatchExactSign) {
  std::mt19937_64 gen(7);
  std::uniform_real_distribution<double> unit(-1.0, 1.0);
  std::uniform_int_distribution<int> scale(-300, 300);
  for (int n = 0; n < 100000; ++n) {
    double v[6];
    for (double& c : v) c = unit(gen) * std::ldexp(1.0, scale(gen) / 4);
    ASSERT_EQ(orient3_sign(v[0], v[1], v[2], v[3], v[4], v[5]),
              exactSign(v[0], v[1], v[2], v[3], v[4], v[5]))
        << std::hexfloat << v[0] << " " << v[1] << " " << v[2] << " " << v[3]
        << " " << v[4] << " " << v[5];
  }
}

// With c at the origin, ay*bx = (1 + 2^-51 + 2^-104) 2^-1022 and
// ax*by = (1 + 2^-51) 2^-1022: both round to the same double, so the filter
// passes the case on, and the exact difference 2^-1126 lies below the
// smallest subnormal, so every component of the expansion is zero.
TEST(Orient3Sign, DeterminantBelowSubnormalRangeGivesZero) {
  const double u = std::ldexp(1.0, -511);
  const double ax = (1 + std::ldexp(1.0, -51)) * u;
  const double ay = (1 + std::ldexp(1.0, -52)) * u;
  const double bx = (1 + std::ldexp(1.0, -52)) * u;
  const double by = u;
  ASSERT_EQ(exactSign(ax, ay, bx, by, 0, 0), 1);
  EXPECT_EQ(orient3_sign(ax, ay, bx, by, 0, 0), 0);
  EXPECT_EQ(orient3_sign(bx, by, ax, ay, 0, 0), 0);
}

}  // namespace
