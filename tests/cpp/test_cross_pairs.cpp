#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "tarnweave.h"

namespace {

// A pattern with its entries in compressed rows (start empty: one entry per
// point) and, optionally, how many bins each point is a centre in.
struct Pattern {
  int32_t nLabels = 3;
  std::vector<double> x, y, breaks;
  std::vector<int32_t> start, label, reach;
  std::vector<double> centre, neighbour;
};

tarnweave::CrossPairInput inputOf(const Pattern& p) {
  tarnweave::CrossPairInput in;
  in.x = p.x.data();
  in.y = p.y.data();
  in.n = static_cast<int32_t>(p.x.size());
  in.nLabels = p.nLabels;
  in.memberStart = p.start.empty() ? nullptr : p.start.data();
  in.memberLabel = p.label.data();
  in.centreWeight = p.centre.data();
  in.neighbourWeight = p.neighbour.data();
  in.breaks = p.breaks;
  in.reach = p.reach.empty() ? nullptr : p.reach.data();
  return in;
}

// The definition, literally: every ordered pair of distinct points, every
// bin its distance reaches, every entry of the centre with every entry of
// the neighbour.
std::vector<double> pairsByDefinition(const Pattern& p) {
  const int32_t n = static_cast<int32_t>(p.x.size());
  const int32_t L = p.nLabels;
  const int32_t nBins = static_cast<int32_t>(p.breaks.size()) - 1;
  const double rmax = p.breaks[nBins];
  std::vector<long double> sums(size_t(L) * L * nBins, 0.0L);
  auto from = [&](int32_t i) { return p.start.empty() ? i : p.start[i]; };
  auto to = [&](int32_t i) { return p.start.empty() ? i + 1 : p.start[i + 1]; };
  for (int32_t i = 0; i < n; ++i)
    for (int32_t j = 0; j < n; ++j) {
      if (i == j) continue;
      const double dx = p.x[j] - p.x[i];
      const double dy = p.y[j] - p.y[i];
      const double d2 = dx * dx + dy * dy;
      if (d2 > rmax * rmax) continue;
      const double d = std::sqrt(d2);
      int32_t k = 0;
      while (k < nBins && !(d <= p.breaks[k + 1])) ++k;
      for (int32_t m = k; m < nBins; ++m) {
        if (!p.reach.empty() && m >= p.reach[i]) continue;
        for (int32_t e = from(i); e < to(i); ++e)
          for (int32_t f = from(j); f < to(j); ++f)
            sums[p.label[e] + size_t(L) * (p.label[f] + size_t(L) * m)] +=
                static_cast<long double>(p.centre[e]) * p.neighbour[f];
      }
    }
  return std::vector<double>(sums.begin(), sums.end());
}

enum class Kind { Labels, Weights, Members };

Pattern randomPattern(Kind kind, bool border, int32_t n, uint64_t seed) {
  std::mt19937_64 g(seed);
  std::uniform_real_distribution<double> u(0, 1);
  Pattern p;
  p.breaks = {0, 0.4, 0.9, 1.3, 2};
  if (kind == Kind::Members) p.start.push_back(0);
  for (int32_t i = 0; i < n; ++i) {
    p.x.push_back(10 * u(g));
    p.y.push_back(10 * u(g));
    if (border) p.reach.push_back(static_cast<int32_t>(g() % 5));
    if (kind != Kind::Members) {
      p.label.push_back(static_cast<int32_t>(g() % 3));
      p.centre.push_back(kind == Kind::Weights ? 0.2 + u(g) : 1.0);
      p.neighbour.push_back(kind == Kind::Weights ? 0.2 + u(g) : 1.0);
      continue;
    }
    // Up to three labels a point, or none.
    for (int32_t k = 0; k < 3; ++k)
      if (g() % 2) {
        p.label.push_back(k);
        p.centre.push_back(u(g));
        p.neighbour.push_back(u(g));
      }
    p.start.push_back(static_cast<int32_t>(p.label.size()));
  }
  return p;
}

void expectNear(const std::vector<double>& got, const std::vector<double>& want,
                double tolerance, const std::string& what) {
  ASSERT_EQ(got.size(), want.size()) << what;
  for (size_t e = 0; e < got.size(); ++e) {
    if (tolerance == 0)
      EXPECT_EQ(got[e], want[e]) << what << " at " << e;
    else
      EXPECT_NEAR(got[e], want[e], tolerance * std::fabs(want[e])) << what << " at " << e;
  }
}

TEST(CrossPairs, EqualTheSumsOfTheDefinition) {
  struct Case {
    const char* name;
    Kind kind;
    bool border;
    double tolerance;  // relative; 0: exact (sums of whole numbers)
  };
  const Case cases[] = {
      {"labels", Kind::Labels, false, 0},
      {"labels, border", Kind::Labels, true, 0},
      {"weights", Kind::Weights, false, 1e-14},
      {"weights, border", Kind::Weights, true, 1e-13},
      {"memberships", Kind::Members, false, 1e-14},
      {"memberships, border", Kind::Members, true, 1e-13},
  };
  for (const Case& c : cases) {
    const Pattern p = randomPattern(c.kind, c.border, 400, 7);
    expectNear(tarnweave::crossPairSums(inputOf(p)), pairsByDefinition(p),
               c.tolerance, c.name);
  }
}

// Some label pairs only: the centres of each wanted pair's first label are
// searched, within their reach, among the points of its second. The wanted
// sums are the full call's (exactly for whole numbers) and the definition's
// (to rounding, with weights), whichever pairs are left out; a far point
// makes most cells empty, so that rows are searched sparse (one far in both
// directions, so that rows times columns pass 2^63), and an offset puts the
// coordinates far from the grid's origin.
TEST(CrossPairs, WantedPairsEqualTheFullSums) {
  struct Case {
    const char* name;
    std::vector<unsigned char> wanted;  // 3 x 3, a + 3 * b
  };
  const Case cases[] = {
      {"one pair", {0, 0, 0, 1, 0, 0, 0, 0, 0}},
      {"one label with itself", {0, 0, 0, 0, 1, 0, 0, 0, 0}},
      {"both ways and a diagonal", {1, 1, 0, 1, 0, 0, 0, 0, 0}},
      {"every pair", {1, 1, 1, 1, 1, 1, 1, 1, 1}},
  };
  enum class Place { Near, Far, Corner, Offset };
  for (Kind kind : {Kind::Labels, Kind::Weights})
    for (bool border : {false, true})
      for (Place where : {Place::Near, Place::Far, Place::Corner, Place::Offset})
        for (const Case& c : cases) {
          Pattern p = randomPattern(kind, border, 500, 11);
          if (where == Place::Far || where == Place::Corner) {
            p.x.push_back(where == Place::Far ? 1e6 : 1e12);
            p.y.push_back(where == Place::Far ? -3e5 : 1e12);
            p.label.push_back(1);
            p.centre.push_back(1);
            p.neighbour.push_back(1);
            if (border) p.reach.push_back(4);
          }
          if (where == Place::Offset)
            for (size_t i = 0; i < p.x.size(); ++i) {
              p.x[i] += 3e7;
              p.y[i] -= 1e8;
            }
          const std::vector<double> full = kind == Kind::Labels
                                               ? tarnweave::crossPairSums(inputOf(p))
                                               : pairsByDefinition(p);
          tarnweave::CrossPairInput in = inputOf(p);
          in.pairWanted = c.wanted.data();
          const std::vector<double> got = tarnweave::crossPairSums(in);
          ASSERT_EQ(got.size(), full.size());
          const std::string what = std::string(c.name) + (border ? ", border" : "") +
                                   (kind == Kind::Weights ? ", weights" : "") +
                                   (where == Place::Far ? ", far" : "") +
                                   (where == Place::Corner ? ", corner" : "") +
                                   (where == Place::Offset ? ", offset" : "");
          for (size_t e = 0; e < got.size(); ++e) {
            if (!c.wanted[e % 9]) continue;
            if (kind == Kind::Labels) {
              EXPECT_EQ(got[e], full[e]) << what << " at " << e;
            } else {
              EXPECT_NEAR(got[e], full[e], 1e-13 * std::fabs(full[e])) << what << " at " << e;
            }
          }
        }
}

// A unit lattice with a few points doubled: distances fall exactly on the
// edges 1, sqrt(2) and 2 (counted in that bin), and at 0.
TEST(CrossPairs, TiesAtAnEdgeCountInThatBin) {
  Pattern p;
  for (int32_t i = 0; i < 8; ++i)
    for (int32_t j = 0; j < 8; ++j) {
      p.x.push_back(i);
      p.y.push_back(j);
      p.label.push_back((i + 2 * j) % 3);
    }
  for (int32_t i = 0; i < 5; ++i) {
    p.x.push_back(p.x[9 * i]);
    p.y.push_back(p.y[9 * i]);
    p.label.push_back(i % 3);
  }
  p.centre.assign(p.x.size(), 1.0);
  p.neighbour.assign(p.x.size(), 1.0);
  for (const std::vector<double>& breaks :
       {std::vector<double>{0, 1, std::sqrt(2.0), 2}, std::vector<double>{0, 0, 1},
        // The first edge is never read.
        std::vector<double>{5, 1, 2}}) {
    p.breaks = breaks;
    const std::vector<double> got = tarnweave::crossPairSums(inputOf(p));
    expectNear(got, pairsByDefinition(p), 0, "lattice");
  }
  // By hand, within 1: 2 * 112 ordered lattice pairs; each double with its
  // original (2) and with the original's neighbours (2 for the corner, 4
  // for the others, both ways).
  p.breaks = {0, 1};
  double total = 0;
  for (double v : tarnweave::crossPairSums(inputOf(p))) total += v;
  EXPECT_EQ(total, 224 + 5 * 2 + 2 * (2 + 4 * 4));
}

// One point 1e9 away: the others keep cells of about rmax, so the work stays
// near that of the cluster alone instead of growing with the square of n.
TEST(CrossPairs, AFarPointKeepsTheWorkBounded) {
  const int32_t n = 3000;
  Pattern p = randomPattern(Kind::Weights, true, n, 3);
  for (int32_t i = 0; i < n; ++i) {
    p.x[i] /= 10;
    p.y[i] /= 10;
  }
  p.breaks = {0, 0.01, 0.02, 0.03, 0.04};
  p.x.push_back(1e9);
  p.y.push_back(0.5);
  p.label.push_back(1);
  p.centre.push_back(1);
  p.neighbour.push_back(1);
  p.reach.push_back(4);
  tarnweave::WorkBudget budget;
  budget.check = [](void*) {};
  budget.every = std::numeric_limits<uint64_t>::max();
  tarnweave::CrossPairInput in = inputOf(p);
  in.budget = &budget;
  const std::vector<double> got = tarnweave::crossPairSums(in);
  expectNear(got, pairsByDefinition(p), 1e-13, "far point");
  // About 4.5 rmax^2 n^2 candidates (3.2e4) and a sort (3.6e4), against
  // 4.5e6 pairs in one cell.
  EXPECT_LT(budget.spent, uint64_t(2e5));
}

// A tiny cluster far from the origin, with rmax 0: its grid's rows are
// some 1e-14 apart, while a query's padding (from the rounding of
// coordinates near 1e10) spans 1e10 of them; only the occupied ones may be
// visited.
TEST(CrossPairs, AQueryVisitsOnlyOccupiedRows) {
  Pattern p;
  p.nLabels = 2;
  p.breaks = {0, 0};
  for (int32_t i = 0; i < 100; ++i) {
    p.x.push_back(1e10 + 0x1p-10 * (i % 10));
    p.y.push_back(1e10 + 0x1p-10 * (i / 10));
    p.label.push_back(1);
  }
  p.x.push_back(1e10 + 4.5 * 0x1p-10);
  p.y.push_back(1e10 + 4.5 * 0x1p-10);
  p.label.push_back(0);
  p.centre.assign(p.x.size(), 1.0);
  p.neighbour.assign(p.x.size(), 1.0);
  const std::vector<unsigned char> wanted = {0, 0, 1, 0};  // 0 -> 1
  tarnweave::WorkBudget budget;
  budget.check = [](void*) {};
  budget.every = std::numeric_limits<uint64_t>::max();
  tarnweave::CrossPairInput in = inputOf(p);
  in.pairWanted = wanted.data();
  in.budget = &budget;
  EXPECT_EQ(tarnweave::crossPairSums(in), std::vector<double>(4, 0.0));
  EXPECT_LT(budget.spent, uint64_t(1e4));
}

TEST(CrossPairs, EmptyAndDegenerateInputs) {
  Pattern p;
  p.breaks = {0, 1, 2};
  EXPECT_EQ(tarnweave::crossPairSums(inputOf(p)), std::vector<double>(18, 0.0));
  p.breaks = {0};
  EXPECT_TRUE(tarnweave::crossPairSums(inputOf(p)).empty());
  // Every point on one spot with rmax 0: every pair at distance 0.
  p.x.assign(6, 2.5);
  p.y.assign(6, -1);
  p.label = {0, 1, 2, 0, 1, 2};
  p.centre.assign(6, 1.0);
  p.neighbour.assign(6, 1.0);
  p.breaks = {0, 0};
  const std::vector<double> got = tarnweave::crossPairSums(inputOf(p));
  EXPECT_EQ(got, std::vector<double>({2, 4, 4, 4, 2, 4, 4, 4, 2}));
  // No distance reaches a negative edge.
  p.breaks = {-2, -1};
  EXPECT_EQ(tarnweave::crossPairSums(inputOf(p)), std::vector<double>(9, 0.0));
  tarnweave::CrossPairInput in = inputOf(p);
  in.nLabels = -1;
  EXPECT_THROW(tarnweave::crossPairSums(in), std::length_error);
}

TEST(CrossPairs, ACheckThatThrowsEndsTheCall) {
  const Pattern p = randomPattern(Kind::Members, true, 2000, 5);
  tarnweave::WorkBudget budget;
  budget.check = [](void*) { throw std::runtime_error("interrupted"); };
  budget.every = 1000;
  tarnweave::CrossPairInput in = inputOf(p);
  in.budget = &budget;
  EXPECT_THROW(tarnweave::crossPairSums(in), std::runtime_error);
}

}  // namespace
