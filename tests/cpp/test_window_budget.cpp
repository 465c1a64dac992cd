#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "tarnweave.h"

namespace {

using tarnweave::Pt;
using tarnweave::Ring;
using tarnweave::Window;
using tarnweave::WorkBudget;

Ring circle(int m, double radius) {
  Ring r;
  for (int k = 0; k < m; ++k)
    r.push_back({radius * std::cos(2 * M_PI * k / m), radius * std::sin(2 * M_PI * k / m)});
  return r;
}

void count(void* calls) { ++*static_cast<int*>(calls); }

struct Stop : std::runtime_error {
  Stop() : std::runtime_error("stop") {}
};
void stop(void*) { throw Stop(); }

// A call of a window kernel on few points whose work is large: its output
// as doubles, given a budget (or none).
struct Case {
  const char* name;
  std::function<std::vector<double>(WorkBudget*)> run;
  int minChecks;  // at every = 1e4 units; a check per point would give 3
                  // for the area and share cases
};

std::vector<Case> cases() {
  static const Window convex = {circle(4000, 1)};
  static const Window clipped = {circle(4000, 1), Ring{}};
  static const double x[] = {0.3, -0.45, 0.6}, y[] = {0.1, 0.5, -0.2};
  auto areas = [](const Window& w, int nSeg) {
    return [&w, nSeg](WorkBudget* b) {
      std::vector<double> out(3);
      tarnweave::DiscAreaJob job = tarnweave::startDiscAreas(0.8, nSeg, w);
      tarnweave::continueDiscAreas(job, x, y, 3, out.data(), b);
      return out;
    };
  };
  return {
      // A point costs 3 * 512 per edge nearer than 0.8 (thousands of them).
      {"disc areas, one convex ring", areas(convex, 512), 100},
      // A point costs about 4000 * 4 + 512^2 / 2 vertex steps.
      {"disc areas, clipped", areas(clipped, 512), 100},
      {"window shares, all edges near",
       [](WorkBudget* b) {
         const double radii[] = {1.5, 0.2};
         std::vector<double> out(6);
         tarnweave::discWindowShare(x, y, 3, radii, 2, 128, convex, out.data(), b);
         return out;
       },
       10},
      {"window points",
       [](WorkBudget* b) {
         std::vector<double> px, py;
         for (int i = 0; i < 100000; ++i) {
           px.push_back(std::cos(i * 0.37) * (i % 13) / 10);
           py.push_back(std::sin(i * 0.37) * (i % 13) / 10);
         }
         std::vector<int32_t> inside(px.size());
         std::vector<double> out(px.size());
         tarnweave::windowPoints(px.data(), py.data(), px.size(), convex,
                                 inside.data(), out.data(), b);
         for (int32_t v : inside) out.push_back(v);
         return out;
       },
       100},
  };
}

// Checks come by work done, however few the points, and change no result.
TEST(WindowBudget, ChecksFollowTheWorkAndChangeNothing) {
  for (const Case& c : cases()) {
    const std::vector<double> plain = c.run(nullptr);
    int calls = 0;
    WorkBudget budget;
    budget.check = count;
    budget.context = &calls;
    budget.every = 10000;
    const std::vector<double> budgeted = c.run(&budget);
    EXPECT_GE(calls, c.minChecks) << c.name;
    ASSERT_EQ(plain.size(), budgeted.size()) << c.name;
    for (std::size_t i = 0; i < plain.size(); ++i)
      EXPECT_TRUE(plain[i] == budgeted[i] || (std::isnan(plain[i]) && std::isnan(budgeted[i])))
          << c.name << " value " << i;
  }
}

// A check that throws (an interrupt, from R) leaves the kernel at once.
TEST(WindowBudget, AThrowingCheckStopsTheCall) {
  for (const Case& c : cases()) {
    WorkBudget budget;
    budget.check = stop;
    budget.every = 100000;
    EXPECT_THROW(c.run(&budget), Stop) << c.name;
  }
}

}  // namespace
