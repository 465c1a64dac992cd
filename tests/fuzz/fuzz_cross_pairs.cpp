// Pooled cross sums, with one label per point or memberships, with and
// without each centre's reach. On the quarter grid (coordinates optionally
// scaled far apart, so that the cells are sparse) every product and sum is
// exact, so the sums are compared bit for bit with the pairs counted one by
// one; raw mode feeds any bits the fronts admit and checks the shape.
// Extreme mode scales the centres' and the neighbours' weights by powers of
// two far from 1 (as far as their products stay normal): the sums must be
// the unscaled ones times that power, bit for bit, since K's rescaling of
// the weights relies on it.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "fuzz_input.h"
#include "tarnweave.h"

namespace {

struct Case {
  int32_t n = 0, nLabels = 0;
  std::vector<double> x, y, breaks, centre, neighbour;
  std::vector<int32_t> start, label, reach;
  std::vector<unsigned char> wanted;  // empty: every pair
};

tarnweave::CrossPairInput inputOf(const Case& c) {
  tarnweave::CrossPairInput in;
  in.x = c.x.data();
  in.y = c.y.data();
  in.n = c.n;
  in.nLabels = c.nLabels;
  in.memberStart = c.start.empty() ? nullptr : c.start.data();
  in.memberLabel = c.label.data();
  in.centreWeight = c.centre.data();
  in.neighbourWeight = c.neighbour.data();
  in.breaks = c.breaks;
  in.reach = c.reach.empty() ? nullptr : c.reach.data();
  in.pairWanted = c.wanted.empty() ? nullptr : c.wanted.data();
  return in;
}

// Every ordered pair, every bin its distance reaches.
std::vector<double> byPairs(const Case& c) {
  const int32_t L = c.nLabels;
  const int32_t nB = static_cast<int32_t>(c.breaks.size()) - 1;
  std::vector<double> sums(size_t(L) * L * (nB > 0 ? nB : 0), 0.0);
  if (c.n == 0 || nB <= 0) return sums;
  const double rmax = c.breaks[nB];
  auto from = [&](int32_t i) { return c.start.empty() ? i : c.start[i]; };
  auto to = [&](int32_t i) { return c.start.empty() ? i + 1 : c.start[i + 1]; };
  for (int32_t i = 0; i < c.n; ++i)
    for (int32_t j = 0; j < c.n; ++j) {
      if (i == j) continue;
      const double dx = c.x[j] - c.x[i], dy = c.y[j] - c.y[i];
      const double d2 = dx * dx + dy * dy;
      if (d2 > rmax * rmax) continue;
      const double dist = std::sqrt(d2);
      int32_t bin = 0;
      while (bin < nB && !(dist <= c.breaks[bin + 1])) ++bin;
      for (int32_t m = bin; m < nB; ++m) {
        if (!c.reach.empty() && m >= c.reach[i]) continue;
        for (int32_t e = from(i); e < to(i); ++e)
          for (int32_t f = from(j); f < to(j); ++f)
            sums[c.label[e] + size_t(L) * (c.label[f] + size_t(L) * m)] +=
                c.centre[e] * c.neighbour[f];
      }
    }
  return sums;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzInput in{data, size};
  const uint8_t mode = in.u8();
  const bool raw = mode & 1;
  const bool members = mode & 2;
  const bool border = mode & 4;
  // Far mode: each coordinate times 2^0 .. 2^40, so most cells are empty.
  const bool far = mode & 8;
  // Some label pairs only: their sums must still be those of every pair.
  const bool some = mode & 16;
  const bool extreme = (mode & 32) && !raw;
  Case c;
  c.n = in.below(49);
  c.nLabels = 1 + in.below(4);
  auto coordinate = [&]() {
    if (raw) {
      const double v = in.raw();
      return std::isfinite(v) && inFrontRange(v) ? v : 0.0;
    }
    const double v = in.grid();
    return far ? std::ldexp(v, in.below(41)) : v;
  };
  auto weight = [&]() {
    if (!raw) return in.grid();
    const double v = in.raw();
    return std::isfinite(v) ? v : 1.0;
  };
  if (members) c.start.push_back(0);
  for (int32_t i = 0; i < c.n; ++i) {
    c.x.push_back(coordinate());
    c.y.push_back(coordinate());
    for (int32_t e = members ? in.below(4) : 1; e > 0; --e) {
      c.label.push_back(in.below(c.nLabels));
      c.centre.push_back(weight());
      c.neighbour.push_back(weight());
    }
    if (members) c.start.push_back(static_cast<int32_t>(c.label.size()));
  }
  c.breaks.resize(in.below(7));
  double b = 0;
  for (double& v : c.breaks) {
    b += 0.25 * in.below(33);  // non-decreasing, equal breaks included
    v = b;
  }
  if (raw && !c.breaks.empty()) {
    const double v = std::fabs(in.raw());
    if (std::isfinite(v) && inFrontRange(v)) c.breaks.back() = std::fmax(v, b);
  }
  const int32_t nBins = static_cast<int32_t>(c.breaks.size()) - 1;
  if (border)
    for (int32_t i = 0; i < c.n; ++i) c.reach.push_back(in.below(nBins + 1));

  if (some)
    for (int32_t e = 0; e < c.nLabels * c.nLabels; ++e) c.wanted.push_back(in.below(2));

  const std::vector<double> got = tarnweave::crossPairSums(inputOf(c));
  FUZZ_CHECK(got.size() == size_t(c.nLabels) * c.nLabels * (nBins > 0 ? nBins : 0));
  if (extreme) {
    // Grid weights are multiples of 1/4 up to 32, and at most 48 x 48 x 16
    // products of them add up: with the two exponents summing to within
    // [-990, 960], every product and sum stays normal and finite.
    const int kc = in.below(1001) - 500;
    const int kn = std::max(-990 - kc, std::min(960 - kc, int(in.below(1001)) - 500));
    Case scaled = c;
    for (double& w : scaled.centre) w = std::ldexp(w, kc);
    for (double& w : scaled.neighbour) w = std::ldexp(w, kn);
    const std::vector<double> far = tarnweave::crossPairSums(inputOf(scaled));
    FUZZ_CHECK(far.size() == got.size());
    for (size_t e = 0; e < got.size(); ++e)
      FUZZ_CHECK(far[e] == std::ldexp(got[e], kc + kn));
  }
  if (!raw) {
    const std::vector<double> want = byPairs(c);
    const size_t LL = size_t(c.nLabels) * c.nLabels;
    // Memberships read no flags: every sum is then complete.
    for (size_t e = 0; e < got.size(); ++e)
      if (c.wanted.empty() || members || c.wanted[e % LL]) FUZZ_CHECK(got[e] == want[e]);
  }
  return 0;
}
