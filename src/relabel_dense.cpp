// Relabellings computed point by point, every value as the complete local
// curves compute it: the sums of each label and bin receive the neighbours'
// contributions in the kernels' order (the lists keep it within each bin),
// the running total over the bins is extended, and the transforms take
// their operands in the kernels' order. Means of the values follow.
#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "relabel_work.h"

namespace tarnweave {
namespace {

double curveValue(CurveTransform transform, double observed, double discArea,
                  double f, double rate, double radius) {
  switch (transform) {
    case CurveTransform::Count:
      return observed;
    case CurveTransform::SqrtDifference: {
      double expected = discArea * f;
      expected = expected * rate;
      return std::sqrt(observed) - std::sqrt(expected);
    }
    case CurveTransform::Standardised: {
      double expected = discArea * f;
      expected = expected * rate;
      return (observed - expected) / std::sqrt(expected);
    }
    case CurveTransform::LMinusR: {
      const double scale = (kRelabelPi * rate) * f;
      return std::sqrt(observed / scale) - radius;
    }
  }
  return observed;
}

// One point's sums per label and bin, cleared by the entries it touched.
struct DenseSums {
  int32_t nBins;
  std::vector<long double> sum;
  std::vector<unsigned char> touched;
  std::vector<int32_t> list;

  DenseSums(int32_t nLabels, int32_t bins)
      : nBins(bins), sum(size_t(nLabels) * bins, 0.0L),
        touched(size_t(nLabels) * bins, 0) {}

  void add(int32_t label, int32_t bin, double v) {
    const size_t e = size_t(label) * nBins + bin;
    if (!touched[e]) {
      touched[e] = 1;
      list.push_back(static_cast<int32_t>(e));
    }
    sum[e] += static_cast<long double>(v);
  }

  void clear() {
    for (int32_t e : list) {
      sum[e] = 0.0L;
      touched[e] = 0;
    }
    list.clear();
  }
};

}  // namespace

void denseChunk(RelabelWork& w, int32_t K, double* out, int64_t ld, bool count,
                bool observedPass, WorkBudget* budget) {
  const int32_t n = w.n, L = w.nLabels, B = w.nBins, nOwn = w.nOwn;
  const int32_t* nb = w.at.nb.data();
  const int32_t* bin = w.at.bin.data();
  const bool weighted = !w.pointWeight.empty();
  const bool inhomogeneous = !w.intensity.empty();
  const bool perPoint = w.perPoint && !w.fastPoint && (count || observedPass);
  const bool some = !w.want.empty();
  const size_t cells = size_t(K) * nOwn * L * B;
  std::vector<long double> total(cells, 0.0L);
  std::vector<int64_t> defined(cells, 0);
  DenseSums sums(L, B);
  // Tiles of points, every relabelling over a tile before the next, as the
  // fast way does; a tile's factors are read once.
  const int32_t tile = 64;
  std::vector<double> factors(size_t(tile) * B);
  for (int32_t q0 = 0; q0 < n; q0 += tile) {
    const int32_t q1 = std::min(n, q0 + tile);
    for (int32_t q = q0; q < q1; ++q) {
      const int32_t row = w.factorOf[q];
      double* f = factors.data() + size_t(q - q0) * B;
      for (int32_t m = 0; m < B; ++m)
        f[m] = row >= 0 ? w.factor[size_t(row) * B + m]
                        : (w.constantFactor ? w.factorBin[m] : 1.0);
    }
    for (int32_t k = 0; k < K; ++k) {
      const int32_t* source = w.members ? w.source.data() + size_t(k) * n : nullptr;
      const double* rate = w.chunkRate.data() + size_t(k) * L;
      for (int32_t q = q0; q < q1; ++q) {
        const int64_t s = w.at.start[q], t = w.at.start[q + 1];
        // With wanted pairs, the labels this centre's sums need: those paired
        // with its label now (sumRow), and per point with its observed label
        // (pointRow). Each sum of a label and bin still takes its
        // neighbours in the kernels' order, so it keeps its bits.
        const unsigned char* sumRow = nullptr;
        const unsigned char* pointRow = nullptr;
        if (some) {
          const int32_t a = chunkLabel(w, k, q), o = w.observedLabel[q];
          if (w.ownWanted[a]) sumRow = w.want.data() + size_t(a) * L;
          if (perPoint && w.ownWanted[o]) pointRow = w.want.data() + size_t(o) * L;
          if (!sumRow && !pointRow) continue;
        }
        const auto needs = [&](int32_t b) {
          return !some || (sumRow && sumRow[b]) || (pointRow && pointRow[b]);
        };
        for (int64_t e = s; e < t; ++e) {
          const int32_t j = nb[e];
          const double pw = weighted ? w.pointWeight[w.at.orig[j]] : 1.0;
          // The intensity at the neighbour's location of the label it has
          // now, divided in as R folds it: weight / intensity, or
          // (membership / intensity) * weight.
          const double* lambda = inhomogeneous ? w.intensity.data() + size_t(j) * L : nullptr;
          if (!w.members) {
            const int32_t b = chunkLabel(w, k, j);
            if (!needs(b)) continue;
            sums.add(b, bin[e], lambda ? pw / lambda[b] : pw);
            continue;
          }
          const int32_t from = source[j];
          for (int32_t me = w.memberStart[from]; me < w.memberStart[from + 1]; ++me) {
            const int32_t b = w.memberLabel[me];
            const double mw = lambda ? w.memberWeight[me] / lambda[b] : w.memberWeight[me];
            sums.add(b, bin[e], mw * pw);
          }
        }
        const int32_t a = w.members ? 0 : chunkLabel(w, k, q);
        const double* f = factors.data() + size_t(q - q0) * B;
        long double* tot = total.data() + (size_t(k) * nOwn + a) * L * B;
        int64_t* def = defined.data() + (size_t(k) * nOwn + a) * L * B;
        for (int32_t b = 0; b < L; ++b) {
          if (!needs(b)) continue;
          const bool toSum = !some || (sumRow && sumRow[b]);
          const bool toPoint = perPoint && (!some || (pointRow && pointRow[b]));
          long double running = 0.0L;
          double observed = 0.0;
          const size_t base = size_t(b) * B;
          for (int32_t m = 0; m < B; ++m) {
            if (sums.touched[base + m]) {
              const double part = static_cast<double>(sums.sum[base + m]);
              running = running + static_cast<long double>(part);
              observed = static_cast<double>(running);
            }
            const double v = curveValue(w.transform, observed, w.discArea[m], f[m],
                                        rate[b], w.radii[m]);
            if (toSum && v == v) {
              tot[base + m] += v;
              ++def[base + m];
            }
            if (!toPoint) continue;
            const size_t at = (size_t(q) * w.nPointColumns + w.pointColumn[b]) * B + m;
            if (observedPass) {
              w.observedValue[at] = v;
              w.undefined[at] = v != v;
            } else {
              const double o = w.observedValue[at];
              w.ge[at] = static_cast<uint16_t>(w.ge[at] + (v >= o));
              w.le[at] = static_cast<uint16_t>(w.le[at] + (v <= o));
            }
          }
        }
        sums.clear();
      }
    }
    if (budget) budget->spend(uint64_t(w.at.start[q1] - w.at.start[q0] + size_t(q1 - q0) * L * B) * K);
  }
  const double nan = std::numeric_limits<double>::quiet_NaN();
  for (int32_t k = 0; k < K; ++k)
    for (int32_t a = 0; a < nOwn; ++a)
      for (int32_t b = 0; b < L; ++b)
        for (int32_t m = 0; m < B; ++m) {
          const size_t e = ((size_t(k) * nOwn + a) * L + b) * B + m;
          const bool wanted = !some || w.want[size_t(a) * L + b];
          out[k + ld * (a + int64_t(nOwn) * (b + int64_t(L) * m))] =
              defined[e] && wanted ? static_cast<double>(total[e] / defined[e]) : nan;
        }
  if (count) w.seen += K;
}

}  // namespace tarnweave
