// Concave hull through the JSON-rounded entry point. Bad coordinates must be
// refused with std::invalid_argument and nothing else; otherwise the ring is
// closed, repeatable to the bit, at most one vertex per input point (plus the
// closing one), clockwise, and on the quarter grid (which the rounding keeps)
// made of input points. The checked entry gives the same ring, and on the
// grid its facts agree with a set of the points and with a test of every
// point against every edge.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <vector>

#include <set>
#include <utility>

#include "concaveman.h"
#include "concaveman_check.h"
#include "fuzz_input.h"

using Hull = std::vector<std::array<double, 2>>;

namespace {

bool sameBits(const Hull& a, const Hull& b) {
  return a.size() == b.size() &&
         (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof a[0]) == 0);
}

// Points strictly outside: on no edge and an even number of crossings of
// the ray towards +x, lower ends included.
int64_t outsideByEveryEdge(const std::vector<double>& x, const std::vector<double>& y,
                           const Hull& ring) {
  int64_t count = 0;
  for (size_t i = 0; i < x.size(); ++i) {
    bool odd = false, on = false;
    for (size_t e = 0; e + 1 < ring.size(); ++e) {
      std::array<double, 2> lo = ring[e], hi = ring[e + 1];
      if (lo[1] > hi[1]) std::swap(lo, hi);
      const int side =
          concaveman::detail::orient3_sign(lo[0], lo[1], hi[0], hi[1], x[i], y[i]);
      if (side == 0 && x[i] >= std::min(lo[0], hi[0]) &&
          x[i] <= std::max(lo[0], hi[0]) && y[i] >= lo[1] && y[i] <= hi[1])
        on = true;
      if (lo[1] <= y[i] && y[i] < hi[1] && side == -1) odd = !odd;
    }
    count += !on && !odd;
  }
  return count;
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
  // The checked entry's ring, computed again: the same bits.
  const concaveman::CheckedHull checked = concaveman::concave_hull_checked(
      x.data(), y.data(), x.size(), concavity, minEdge, nullptr);
  FUZZ_CHECK(sameBits(ring, checked.ring));
  FUZZ_CHECK(checked.outside.count >= 0 && checked.outside.count <= n);
  FUZZ_CHECK((checked.outside.count == 0) == (checked.outside.farthestPoint < 0));
  if (raw) return 0;
  // The grid survives the rounding: nothing moves, so nothing is counted.
  FUZZ_CHECK(checked.rounding.moved == 0 && checked.rounding.distinct == -1);
  FUZZ_CHECK(checked.outside.count == outsideByEveryEdge(x, y, ring));
  {
    std::set<std::pair<double, double>> seen;
    for (int32_t i = 0; i < n; ++i) seen.insert({x[i], y[i]});
    std::vector<double> xr(n), yr(n);
    for (int32_t i = 0; i < n; ++i) {
      xr[i] = std::floor(x[i]);  // a rounding that merges
      yr[i] = std::floor(y[i]);
    }
    std::set<std::pair<double, double>> seenRounded;
    for (int32_t i = 0; i < n; ++i) seenRounded.insert({xr[i], yr[i]});
    int64_t distinct = -1, distinctRounded = -1;
    concaveman::countDistinct(x.data(), y.data(), xr.data(), yr.data(), n, &distinct,
                              &distinctRounded, nullptr);
    FUZZ_CHECK(distinct == static_cast<int64_t>(seen.size()));
    FUZZ_CHECK(distinctRounded == static_cast<int64_t>(seenRounded.size()));
  }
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
