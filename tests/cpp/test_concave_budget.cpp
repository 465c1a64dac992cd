// The hull's work budget: the caller's check runs while the hull works, in
// every long stage, and may stop it; the ring does not depend on it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "concaveman.h"
#include "concaveman_check.h"
#include "concaveman_search.h"

namespace {

using concaveman::HullRing;

// Shared state between a test and the check it installs: budgetFor puts a pointer to it in the
// budget's context, and count updates it on each check. It must outlive the budget.
struct Counter {
  uint64_t calls = 0;
  uint64_t stopAt = 0;  // 0: never
};

struct Stop : std::runtime_error {
  Stop() : std::runtime_error("stopped") {}
};

// The count goes up before the comparison, so stopAt 1 throws at the very first check. spend has
// already reset spent to 0 by the time the exception leaves.
void count(void* context) {
  Counter* c = static_cast<Counter*>(context);
  ++c->calls;
  if (c->stopAt && c->calls == c->stopAt) throw Stop();
}

// The check is set even for callers that only want the sum of units, because spend returns before
// adding anything when check is null.
tarnweave::WorkBudget budgetFor(Counter* counter, uint64_t every) {
  tarnweave::WorkBudget b;
  b.check = count;
  b.context = counter;
  b.every = every;
  return b;
}

struct Points {
  std::vector<double> x, y;
};

Points uniform(uint64_t seed, int n) {
  std::mt19937_64 rng(seed);
  std::uniform_real_distribution<double> u(0, 1);
  Points p;
  for (int i = 0; i < n; ++i) {
    p.x.push_back(u(rng));
    p.y.push_back(u(rng));
  }
  return p;
}

// Every point on the convex hull: the seed sort and the ring set-up are the
// long stages.
Points circle(int n) {
  Points p;
  for (int i = 0; i < n; ++i) {
    // i stays below n, so the starting point is not repeated at a full turn. The product is a
    // double before the division, so nothing truncates.
    const double t = 6.283185307179586 * i / n;
    p.x.push_back(1000 * std::cos(t));
    p.y.push_back(1000 * std::sin(t));
  }
  return p;
}

// Stricter than ==, as -0 and +0 differ here. The sizes are compared first because memcmp reads
// a.size() elements from both rings.
bool sameBits(const HullRing& a, const HullRing& b) {
  return a.size() == b.size() &&
         std::memcmp(a.data(), b.data(), a.size() * sizeof a[0]) == 0;
}

TEST(HullBudget, LeavesTheRingAsItIs) {
  struct Case {
    const char* name;
    Points points;
    double ratio;
  };
  const std::vector<Case> cases = {
      {"uniform", uniform(1, 20000), 2},
      {"no_bound", uniform(2, 600), 0},
      {"circle", circle(20000), 2},
  };
  for (const Case& c : cases) {
    // With every at 1, any spend of at least one unit runs the check; with 1000 the units add up
    // across calls first.
    for (uint64_t every : {1, 1000}) {
      SCOPED_TRACE(std::string(c.name) + " every " + std::to_string(every));
      Counter counter;
      tarnweave::WorkBudget b = budgetFor(&counter, every);
      EXPECT_TRUE(sameBits(concaveman::concave_hull(c.points.x, c.points.y, c.ratio, 0, &b),
                           concaveman::concave_hull(c.points.x, c.points.y, c.ratio, 0)));
      EXPECT_TRUE(sameBits(concaveman::concaveman_r(c.points.x, c.points.y, c.ratio, 0, &b),
                           concaveman::concaveman_r(c.points.x, c.points.y, c.ratio, 0)));
      // Without this, a hull that ignored its budget would pass the comparisons above. The count
      // covers both budgeted calls together.
      EXPECT_GT(counter.calls, 0u);
    }
  }
}

// The check's exception leaves the hull wherever it is; the sanitizer build
// sees that nothing leaks.
TEST(HullBudget, AThrowingCheckStopsTheHull) {
  const Points p = uniform(3, 3000);
  using Run = void (*)(const Points&, tarnweave::WorkBudget*);
  const std::pair<const char*, Run> entries[] = {
      {"concaveman_r",
       [](const Points& q, tarnweave::WorkBudget* b) { concaveman::concaveman_r(q.x, q.y, 1, 0, b); }},
      {"concave_hull_checked", [](const Points& q, tarnweave::WorkBudget* b) {
         concaveman::concave_hull_checked(q.x.data(), q.y.data(), q.x.size(), 1, 0, b);
       }}};
  for (const auto& entry : entries) {
    // A full run first learns how many checks there are. The stops below rely on the same points
    // and the same interval giving the same count again, so that even the last check is reached.
    Counter probe;
    tarnweave::WorkBudget all = budgetFor(&probe, 64);
    entry.second(p, &all);
    // More than 20 checks keep the stops apart and nonzero: 21 would give 1, 7, 10 and 21. A
    // stopAt of 0 would mean never, and nothing would throw.
    ASSERT_GT(probe.calls, 20u) << entry.first;
    for (uint64_t stopAt : {uint64_t(1), probe.calls / 3, probe.calls / 2, probe.calls}) {
      SCOPED_TRACE(std::string(entry.first) + " stopped at check " + std::to_string(stopAt));
      Counter counter;
      counter.stopAt = stopAt;
      // A fresh budget starts with spent at 0; units carried over from another run would shift
      // where the checks fall.
      tarnweave::WorkBudget b = budgetFor(&counter, 64);
      EXPECT_THROW(entry.second(p, &b), Stop);
    }
  }
}

// Each stage that grows with the input spends as it goes: a stage that did
// not would leave a long stretch without a check.
TEST(HullBudget, EveryLongStageSpends) {
  const int n = 50000;
  const Points p = uniform(4, n);
  // Filled by the rounding stage and read by the hull, outside_points and distinct_points below,
  // so rounding has to run first.
  std::vector<double> xr, yr;
  struct Stage {
    const char* name;
    // Lower bound in units, a multiple of n: 7 * n is 350000 here.
    uint64_t atLeast;
    uint64_t spent;
  };
  std::vector<Stage> stages;
  // A budget whose check never comes keeps the sum of the units spent.
  auto spentBy = [](auto&& run) {
    Counter counter;
    // spent is reset only on reaching every, which these sums never do, so it ends as the total.
    tarnweave::WorkBudget b = budgetFor(&counter, UINT64_MAX);
    run(&b);
    return b.spent;
  };
  stages.push_back({"rounding", 7 * uint64_t(n), spentBy([&](tarnweave::WorkBudget* b) {
                      concaveman::jsonRounded(p.x.data(), p.y.data(), n, xr, yr, b);
                    })});
  concaveman::HullContext ctx{&p.x, &p.y, {}};
  std::vector<int32_t> all(n);
  for (int32_t i = 0; i < n; ++i) all[i] = i;
  stages.push_back({"seed", 10 * uint64_t(n), spentBy([&](tarnweave::WorkBudget* b) {
                      concaveman::convexSeed(ctx, all, b);
                    })});
  concaveman::PointIndex points(&ctx, 16, 7);
  stages.push_back({"bulk_load", 4 * uint64_t(n), spentBy([&](tarnweave::WorkBudget* b) {
                      points.budget = b;
                      // load gets its own copy, so all still holds the ids 0 to n - 1 in order for
                      // the stacked index.
                      std::vector<int32_t> list = all;
                      points.load(list);
                      // b lives inside spentBy and is gone once it returns; the index outlives it
                      // and must not keep the pointer.
                      points.budget = nullptr;
                    })});
  // Every point but (1, 0) sits at (0, 0), as near to the neighbouring
  // edge (0, 0)-(0, 0) as to the edge (0, 0)-(1, 0): none qualifies, and
  // the unbounded search looks at them all.
  std::vector<double> ox(n, 0.0), oy(n, 0.0);
  ox[1] = 1;
  concaveman::HullContext onTop{&ox, &oy, {}};
  concaveman::PointIndex stacked(&onTop, 16, 7);
  {
    // Loaded without a budget, so the stage below counts the search alone.
    std::vector<int32_t> list = all;
    stacked.load(list);
  }
  concaveman::SegmentIndex segments(&onTop, 16, 7);
  stages.push_back({"unbounded_search", 2 * uint64_t(n), spentBy([&](tarnweave::WorkBudget* b) {
                      EXPECT_EQ(concaveman::searchCandidate(
                                    onTop, stacked, segments, 0, 0, 1, 1,
                                    std::numeric_limits<double>::infinity(), b),
                                -1);
                    })});
  // Needs the index as bulk_load left it, and takes out every id, so no later stage can use its
  // points. The bound is one unit per removal on average.
  stages.push_back({"removals", uint64_t(n), spentBy([&](tarnweave::WorkBudget* b) {
                      points.budget = b;
                      for (int32_t i = 0; i < n; ++i) points.remove(i);
                      points.budget = nullptr;
                    })});
  const HullRing ring = concaveman::concave_hull(xr, yr, 2, 0);
  stages.push_back({"outside_points", 7 * uint64_t(n), spentBy([&](tarnweave::WorkBudget* b) {
                      concaveman::pointsOutside(xr, yr, ring, b);
                    })});
  stages.push_back({"distinct_points", 7 * uint64_t(n), spentBy([&](tarnweave::WorkBudget* b) {
                      int64_t d, dr;
                      concaveman::countDistinct(p.x.data(), p.y.data(), xr.data(), yr.data(),
                                                n, &d, &dr, b);
                    })});
  for (const Stage& s : stages) EXPECT_GE(s.spent, s.atLeast) << s.name;
}

TEST(BudgetedStableSort, GivesTheStableSortsOrder) {
  std::mt19937_64 rng(5);
  struct Item {
    double key;
    int32_t at;
  };
  // Signed zeros tie, since their difference is not below 0.
  const auto less = [](const Item& a, const Item& b) { return a.key - b.key < 0; };
  // Empty and single inputs, one either side of 4096, and 12293, which leaves 5 over after three
  // blocks of 4096.
  for (size_t n : {size_t(0), size_t(1), size_t(4095), size_t(4096), size_t(4097),
                   size_t(3 * 4096 + 5), size_t(50000)}) {
    SCOPED_TRACE(n);
    std::vector<Item> items(n);
    // Few keys, signed zeros among them: long runs of ties to keep in order.
    for (size_t i = 0; i < n; ++i) {
      // The cast comes before the subtraction, which would wrap in unsigned arithmetic. k runs
      // from -4 to 4, giving nine keys from -2 to 2.
      const int k = static_cast<int>(rng() % 9) - 4;
      items[i] = {k == 0 ? (i % 2 ? -0.0 : 0.0) : 0.5 * k, static_cast<int32_t>(i)};
    }
    std::vector<Item> want = items;
    std::stable_sort(want.begin(), want.end(), less);
    Counter counter;
    tarnweave::WorkBudget b = budgetFor(&counter, UINT64_MAX);
    concaveman::budgetedStableSort(items, less, &b);
    ASSERT_EQ(items.size(), want.size());
    // at is the item's starting position and unique, so it shows two tied items that changed
    // places, which their keys could not.
    for (size_t i = 0; i < n; ++i) ASSERT_EQ(items[i].at, want[i].at) << i;
    // Holds for the empty input as 0 >= 0; 4096 items must spend at least 49152 units.
    EXPECT_GE(b.spent, 12 * n);
  }
}

}  // namespace
