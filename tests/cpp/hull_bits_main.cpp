// Prints the bits of every hull coordinate for a fixed family of inputs, so
// builds at different optimisation levels can be compared byte for byte.
// The inputs come from an integer generator and plain arithmetic only: no
// library distribution or transcendental function that a build could
// evaluate differently.
#include <array>
#include <cstdint>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include "concaveman.h"
#include "concaveman_check.h"

namespace {

struct SplitMix {
  uint64_t state;
  uint64_t next() {
    uint64_t z = (state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  double unit() { return static_cast<double>(next() >> 11) * 0x1.0p-53; }
};

struct Input {
  std::string name;
  std::vector<double> x, y;
};

Input uniform(uint64_t seed, int n, double scale) {
  SplitMix g{seed};
  Input in{"uniform", {}, {}};
  for (int i = 0; i < n; ++i) {
    in.x.push_back(g.unit() * scale);
    in.y.push_back(g.unit() * scale);
  }
  return in;
}

// Clusters with a bell-shaped spread from sums of four uniforms.
Input clustered(uint64_t seed, int n) {
  SplitMix g{seed};
  std::vector<std::array<double, 2>> centres(12);
  for (auto& c : centres) c = {g.unit() * 1000, g.unit() * 1000};
  Input in{"clustered", {}, {}};
  for (int i = 0; i < n; ++i) {
    const auto& c = centres[g.next() % centres.size()];
    double dx = 0, dy = 0;
    for (int k = 0; k < 4; ++k) {
      dx += g.unit() - 0.5;
      dy += g.unit() - 0.5;
    }
    in.x.push_back(c[0] + 40 * dx);
    in.y.push_back(c[1] + 40 * dy);
  }
  return in;
}

// Coarse grid with many repeats, plus exact copies of earlier points.
Input duplicates(uint64_t seed, int n) {
  SplitMix g{seed};
  Input in{"duplicates", {}, {}};
  for (int i = 0; i < n; ++i) {
    if (i > 10 && g.next() % 4 == 0) {
      const size_t j = g.next() % in.x.size();
      in.x.push_back(in.x[j]);
      in.y.push_back(in.y[j]);
    } else {
      in.x.push_back(0.125 * static_cast<double>(g.next() % 400));
      in.y.push_back(0.125 * static_cast<double>(g.next() % 400));
    }
  }
  return in;
}

uint64_t bits(double v) {
  uint64_t b;
  std::memcpy(&b, &v, sizeof b);
  return b;
}

void print(const std::string& label, const std::vector<std::array<double, 2>>& ring) {
  std::cout << label << ' ' << ring.size() << '\n' << std::hex;
  for (const auto& p : ring) std::cout << bits(p[0]) << ' ' << bits(p[1]) << '\n';
  std::cout << std::dec;
}

// The checked hull's ring, and its facts with the distance as bits.
void printChecked(const std::string& label, const Input& in, double ratio) {
  const concaveman::CheckedHull hull = concaveman::concave_hull_checked(
      in.x.data(), in.y.data(), in.x.size(), ratio, 0, nullptr);
  print(label + " checked", hull.ring);
  const concaveman::RoundingFacts& r = hull.rounding;
  const concaveman::OutsideFacts& o = hull.outside;
  std::cout << "facts " << std::hex << bits(r.moved) << ' ' << bits(r.extent) << std::dec
            << ' ' << r.tiny << ' ' << r.distinct << ' ' << r.distinctRounded << ' '
            << o.count << ' ' << o.farthestPoint << ' ' << std::hex << bits(o.farthest)
            << std::dec << '\n';
}

// Counts checks without stopping: the ring must not depend on them.
void countCheck(void* calls) { ++*static_cast<uint64_t*>(calls); }

}  // namespace

int main() {
  Input small = uniform(7, 1500, 1);
  small.name = "uniform_small";
  const std::vector<Input> inputs = {uniform(1, 40000, 1000), clustered(2, 40000),
                                     duplicates(3, 20000), small};
  for (const Input& in : inputs) {
    for (double ratio : {1.0, 2.0, 3.0}) {
      const std::string label = in.name + " ratio " + std::to_string(ratio);
      print(label + " raw", concaveman::concave_hull(in.x, in.y, ratio, 0));
      print(label + " json", concaveman::concaveman_r(in.x, in.y, ratio, 0.5));
      printChecked(label, in, ratio);
    }
  }
  // No bound at all: every point is looked at for every edge.
  print("uniform_small ratio 0 raw", concaveman::concave_hull(small.x, small.y, 0, 0));
  uint64_t calls = 0;
  tarnweave::WorkBudget budget;
  budget.check = countCheck;
  budget.context = &calls;
  budget.every = 4096;
  print("uniform_small ratio 0 budgeted",
        concaveman::concave_hull(small.x, small.y, 0, 0, &budget));
  return 0;
}
