// Concave hull through the JSON-rounded entry point. Bad coordinates must be
// refused with std::invalid_argument and nothing else; otherwise the ring is
// closed, repeatable to the bit, at most one vertex per input point (plus the
// closing one), clockwise, and on the quarter grid (which the rounding keeps)
// made of input points.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <vector>

#include "concaveman.h"
#include "fuzz_input.h"

using Hull = std::vector<std::array<double, 2>>;

namespace {

bool sameBits(const Hull& a, const Hull& b) {
  return a.size() == b.size() &&
         (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof a[0]) == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzInput in{data, size};
  const uint8_t mode = in.u8();
  const bool raw = mode & 1;
  const int32_t n = in.below(257);
  std::vector<double> x(n), y(n);
  bool finite = n > 0;
  for (int32_t i = 0; i < n; ++i) {
    // Repeated points are common in images; draw some on purpose.
    const bool repeat = i > 0 && (in.u8() & 7) == 0;
    const int32_t k = repeat ? in.below(i) : 0;
    x[i] = repeat ? x[k] : raw ? in.raw() : in.grid();
    y[i] = repeat ? y[k] : raw ? in.raw() : in.grid();
    finite = finite && std::isfinite(x[i]) && std::isfinite(y[i]);
  }
  const double concavity = (mode & 2) ? in.raw() : in.u8() / 16.0;
  const double minEdge = (mode & 4) ? in.raw() : in.u8() / 16.0;

  Hull ring;
  try {
    ring = concaveman::concaveman_r(x, y, concavity, minEdge);
  } catch (const std::invalid_argument&) {
    FUZZ_CHECK(!finite);
    return 0;
  }
  FUZZ_CHECK(finite);
  // Points that are all equal give the three-vertex ring [p, p, p].
  FUZZ_CHECK(!ring.empty() && ring.size() <= std::max<size_t>(n + 1, 3));
  FUZZ_CHECK(ring.front() == ring.back());
  FUZZ_CHECK(sameBits(ring, concaveman::concaveman_r(x, y, concavity, minEdge)));
  if (raw) return 0;
  double twiceArea = 0;  // exact on the grid
  for (size_t i = 0; i + 1 < ring.size(); ++i) {
    twiceArea += ring[i][0] * ring[i + 1][1] - ring[i + 1][0] * ring[i][1];
    bool found = false;
    for (int32_t k = 0; k < n && !found; ++k)
      found = ring[i][0] == x[k] && ring[i][1] == y[k];
    FUZZ_CHECK(found);
  }
  FUZZ_CHECK(twiceArea <= 0);
  return 0;
}
