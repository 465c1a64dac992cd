// Nearest labels against a scan of every data point: the same squared
// distance, the same tie set (NaN distances never count, an infinite one
// ties with infinity), the most frequent label, the smallest on equal counts;
// and the point behind it, the first of that label in the tie set.
#include <cmath>
#include <cstdint>
#include <map>
#include <vector>

#include "fuzz_input.h"
#include "tarnweave.h"

namespace {

struct Scanned {
  int32_t label = -1;
  int32_t point = -1;
  double best = INFINITY;
};

Scanned scanAll(const std::vector<double>& x, const std::vector<double>& y,
                const std::vector<int32_t>& label, double qx, double qy) {
  Scanned s;
  std::map<int32_t, int32_t> count;
  std::map<int32_t, int32_t> first;
  for (size_t k = 0; k < x.size(); ++k) {
    const double dx = x[k] - qx;
    const double dy = y[k] - qy;
    const double dxx = dx * dx;
    const double dyy = dy * dy;
    const double d = dxx + dyy;
    if (d < s.best) {
      s.best = d;
      count.clear();
      first.clear();
    }
    if (d == s.best) {
      ++count[label[k]];
      first.emplace(label[k], static_cast<int32_t>(k));  // keeps the first
    }
  }
  int32_t most = 0;
  for (const auto& [lab, c] : count)
    if (c > most) s.label = lab, most = c;  // ascending keys: smallest wins ties
  if (s.label >= 0) s.point = first[s.label];
  return s;
}

bool finiteRange(const std::vector<double>& v) {
  if (v.empty()) return true;
  double lo = v[0], hi = v[0];
  for (double a : v) {
    if (!std::isfinite(a)) return false;
    lo = a < lo ? a : lo;
    hi = a > hi ? a : hi;
  }
  return std::isfinite(hi - lo);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzInput in{data, size};
  const uint8_t mode = in.u8();
  const bool rawData = mode & 1, rawQuery = mode & 2;
  // Few label values make ties common; many exercise a wide tally.
  const int32_t labelValues = (mode & 4) ? 1000 : 1 + (mode >> 4) % 4;
  const int32_t n = in.below(65);
  const int32_t m = in.below(33);
  std::vector<double> x(n), y(n), qx(m), qy(m);
  std::vector<int32_t> label(n);
  for (int32_t i = 0; i < n; ++i) {
    x[i] = rawData ? in.raw() : in.grid();
    y[i] = rawData ? in.raw() : in.grid();
    label[i] = in.below(labelValues);
  }
  // The front refuses data that are not finite or whose range overflows.
  if (!finiteRange(x) || !finiteRange(y)) return 0;
  for (int32_t j = 0; j < m; ++j) {
    // A query may also sit on a data point exactly.
    const bool onPoint = n > 0 && (in.u8() & 3) == 0;
    const int32_t k = onPoint ? in.below(n) : 0;
    qx[j] = onPoint ? x[k] : rawQuery ? in.raw() : in.grid();
    qy[j] = onPoint ? y[k] : rawQuery ? in.raw() : in.grid();
  }
  const std::vector<int32_t> got = tarnweave::nearestLabels(
      x.data(), y.data(), label.data(), n, qx.data(), qy.data(), m);
  std::vector<int32_t> point(m);
  std::vector<double> squared(m);
  tarnweave::nearestPoints(x.data(), y.data(), label.data(), n, qx.data(),
                           qy.data(), m, point.data(), squared.data());
  FUZZ_CHECK(got.size() == static_cast<size_t>(m));
  for (int32_t j = 0; j < m; ++j) {
    const Scanned want = scanAll(x, y, label, qx[j], qy[j]);
    FUZZ_CHECK(got[j] >= -1 && got[j] < labelValues);
    FUZZ_CHECK(got[j] == want.label);
    FUZZ_CHECK(point[j] == want.point);
    FUZZ_CHECK(want.point < 0 ? std::isnan(squared[j]) : squared[j] == want.best);
  }
  return 0;
}
