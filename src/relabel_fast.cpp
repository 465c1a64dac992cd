// Relabellings of one label per point without weights. A point's observed
// value towards label b at bin m is a function of the whole count c of its
// b-neighbours up to m, so the sum over the points of own label a of root
// or count is built from steps: a neighbour that is the (c + 1)-th of its
// label adds sqrt(c + 1) - sqrt(c) (or 1) at its bin, and the cumulative
// sums over the bins give the sums of the values' observed parts. Roots of
// whole counts are multiples of 2^-52 (from 1 on), so their steps are whole
// numbers of that unit and the sums are exact, whatever their order.
//
// The per-point test compares counts, which order the values the same way
// where the value is strictly increasing in the count. With the observed
// counts' steps o_1 <= o_2 <= ... (bins of the observed b-neighbours, by
// bin) and a relabelling's steps n_1 <= n_2 <= ..., the relabelled count is
// below the observed one exactly on [o_q, min(n_q, o_{q+1})) for each q with
// n_q > o_q, and above it exactly on [n_q, min(o_q, n_{q+1})) for each q with
// o_q > n_q (a missing step being at the end). Each such interval is two
// entries of a difference array over the bins, so a relabelling costs a
// point O(neighbours), not O(labels x bins).
#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "relabel_work.h"

namespace tarnweave {
namespace {

// What the per-point test keeps of one point: its observed steps per label,
// and difference arrays over the bins (one slot past the last) for the
// counts at most as large (le) and at least as large (ge).
struct PointSteps {
  int32_t nBins;
  std::vector<int32_t> count, offset, fill, stepBin, touched;
  std::vector<int32_t> ge, le;
  std::vector<int32_t> leEnd;
  std::vector<unsigned char> leOpen;

  PointSteps(int32_t nLabels, int32_t bins, int32_t maxDegree)
      : nBins(bins), count(nLabels, 0), offset(nLabels, 0), fill(nLabels, 0),
        stepBin(maxDegree), ge(size_t(nLabels) * (bins + 1), 0),
        le(size_t(nLabels) * (bins + 1), 0), leEnd(nLabels, 0),
        leOpen(nLabels, 0) {
    touched.reserve(maxDegree);
  }

  void observe(const RelabelWork& w, int64_t s, int64_t t) {
    const int32_t* nb = w.at.nb.data();
    const int32_t* bin = w.at.bin.data();
    const uint16_t* obs = w.observedLabel.data();
    touched.clear();
    for (int64_t e = s; e < t; ++e) {
      const int32_t b = obs[nb[e]];
      if (count[b]++ == 0) touched.push_back(b);
    }
    int32_t pos = 0;
    for (int32_t b : touched) {
      offset[b] = pos;
      fill[b] = 0;
      pos += count[b];
    }
    // Entries come by bin, so each label's steps come sorted.
    for (int64_t e = s; e < t; ++e) {
      const int32_t b = obs[nb[e]];
      stepBin[offset[b] + fill[b]++] = bin[e];
    }
    std::fill(ge.begin(), ge.end(), 0);
    std::fill(le.begin(), le.end(), 0);
  }

  void forget() {
    for (int32_t b : touched) count[b] = 0;
  }

  // The relabelled count of b steps from c to c + 1 at bin m.
  void step(int32_t b, int32_t c, int32_t m) {
    const int32_t nObs = count[b];
    const int32_t* o = stepBin.data() + offset[b];
    const size_t row = size_t(b) * (nBins + 1);
    if (c < nObs) {
      const int32_t oq = o[c];
      if (m > oq) {
        const int32_t next = c + 1 < nObs ? o[c + 1] : nBins;
        const int32_t end = m < next ? m : next;
        if (end > oq) {
          ge[row + oq] -= 1;
          ge[row + end] += 1;
        }
      }
    }
    const int32_t oq = c < nObs ? o[c] : nBins;
    const bool opening = oq > m;
    if (leOpen[b]) {
      const int32_t endPrev = leEnd[b] < m ? leEnd[b] : m;
      if (opening && endPrev == m) {
        leEnd[b] = oq;  // the next interval starts where this one ends
      } else {
        le[row + endPrev] += 1;
        if (opening) {
          le[row + m] -= 1;
          leEnd[b] = oq;
        } else {
          leOpen[b] = 0;
        }
      }
    } else if (opening) {
      le[row + m] -= 1;
      leOpen[b] = 1;
      leEnd[b] = oq;
    }
  }

  // Ends of the intervals that run to the last bin.
  void close(int32_t b, int32_t c) {
    if (leOpen[b]) {
      le[size_t(b) * (nBins + 1) + leEnd[b]] += 1;
      leOpen[b] = 0;
    }
    (void)c;
  }

  void closeObserved(const std::vector<int32_t>& relabelled) {
    for (int32_t b : touched) {
      const int32_t c = relabelled[b];
      if (c < count[b]) ge[size_t(b) * (nBins + 1) + stepBin[offset[b] + c]] -= 1;
    }
  }

  // Adds the counts of K relabellings of position q to the job's counts.
  void fold(RelabelWork& w, int32_t q, int32_t K) const {
    const int32_t L = w.nLabels;
    uint16_t* geOut = w.ge.data() + size_t(q) * L * nBins;
    uint16_t* leOut = w.le.data() + size_t(q) * L * nBins;
    for (int32_t b = 0; b < L; ++b) {
      const int32_t* g = ge.data() + size_t(b) * (nBins + 1);
      const int32_t* l = le.data() + size_t(b) * (nBins + 1);
      int32_t gs = K, ls = K;
      for (int32_t m = 0; m < nBins; ++m) {
        gs += g[m];
        ls += l[m];
        geOut[size_t(b) * nBins + m] = static_cast<uint16_t>(geOut[size_t(b) * nBins + m] + gs);
        leOut[size_t(b) * nBins + m] = static_cast<uint16_t>(leOut[size_t(b) * nBins + m] + ls);
      }
    }
  }
};

// Step sums of K relabellings: high (and low, with Roots) at ((k * nOwn + a)
// * nLabels + b) * nBins + m.
template <bool Roots, bool PerPoint>
void stepSums(RelabelWork& w, const uint16_t* lab, int32_t K, int64_t* high,
              int64_t* low, WorkBudget* budget) {
  const int32_t n = w.n, L = w.nLabels, B = w.nBins;
  const int64_t perK = int64_t(w.nOwn) * L * B;
  const int64_t* stepHigh = w.stepHigh.data();
  const int64_t* stepLow = w.stepLow.data();
  const int32_t* nb = w.at.nb.data();
  const int32_t* bin = w.at.bin.data();
  std::vector<int32_t> cnt(L, 0);
  PointSteps ps(PerPoint ? L : 0, B, PerPoint ? w.at.maxDegree : 0);
  for (int32_t q = 0; q < n; ++q) {
    const int64_t s = w.at.start[q], t = w.at.start[q + 1];
    if (PerPoint) ps.observe(w, s, t);
    for (int32_t k = 0; k < K; ++k) {
      const uint16_t* lk = lab + k;
      const int32_t a = lk[int64_t(q) * K];
      const int64_t base = k * perK + int64_t(a) * L * B;
      for (int64_t e = s; e < t; ++e) {
        const int32_t b = lk[int64_t(nb[e]) * K];
        const int32_t m = bin[e];
        const int32_t c = cnt[b]++;
        const int64_t at = base + int64_t(b) * B + m;
        if (Roots) {
          high[at] += stepHigh[c];
          low[at] += stepLow[c];
        } else {
          high[at] += 1;
        }
        if (PerPoint) ps.step(b, c, m);
      }
      if (PerPoint) ps.closeObserved(cnt);
      for (int64_t e = s; e < t; ++e) {
        const int32_t b = lk[int64_t(nb[e]) * K];
        if (PerPoint) ps.close(b, cnt[b]);
        cnt[b] = 0;
      }
    }
    if (PerPoint) {
      ps.fold(w, q, K);
      ps.forget();
    }
    if (budget) budget->spend(uint64_t(t - s + 1) * K);
  }
}

}  // namespace

void fastChunk(RelabelWork& w, const uint16_t* lab, int32_t K, double* out,
               int64_t ld, bool count, WorkBudget* budget) {
  const int32_t L = w.nLabels, B = w.nBins, nOwn = w.nOwn;
  const bool roots = w.transform == CurveTransform::SqrtDifference ||
                     w.transform == CurveTransform::LMinusR;
  const bool perPoint = count && w.fastPoint;
  const size_t cells = size_t(K) * nOwn * L * B;
  std::vector<int64_t> high(cells, 0), low(roots ? cells : 0, 0);
  if (roots && perPoint) stepSums<true, true>(w, lab, K, high.data(), low.data(), budget);
  if (roots && !perPoint) stepSums<true, false>(w, lab, K, high.data(), low.data(), budget);
  if (!roots && perPoint) stepSums<false, true>(w, lab, K, high.data(), nullptr, budget);
  if (!roots && !perPoint) stepSums<false, false>(w, lab, K, high.data(), nullptr, budget);

  // The expected parts of the points whose factor is not the common one:
  // the roots of their disc areas times factor, summed per own label.
  const size_t edgeCells = size_t(K) * nOwn * B;
  std::vector<long double> edgeSum(edgeCells, 0.0L);
  std::vector<int64_t> edgeCount(size_t(K) * nOwn, 0);
  for (size_t r = 0; r < w.edgePoint.size(); ++r) {
    const int32_t q = w.edgePoint[r];
    const double* root = w.edgeRoot.data() + r * B;
    for (int32_t k = 0; k < K; ++k) {
      const int32_t a = lab[int64_t(q) * K + k];
      long double* sum = edgeSum.data() + (size_t(k) * nOwn + a) * B;
      for (int32_t m = 0; m < B; ++m) sum[m] += root[m];
      ++edgeCount[size_t(k) * nOwn + a];
    }
  }

  const double nan = std::numeric_limits<double>::quiet_NaN();
  for (int32_t k = 0; k < K; ++k)
    for (int32_t a = 0; a < nOwn; ++a) {
      const int64_t nA = w.ownCount[a];
      for (int32_t b = 0; b < L; ++b) {
        const size_t row = ((size_t(k) * nOwn + a) * L + b) * B;
        int64_t hs = 0, ls = 0;
        for (int32_t m = 0; m < B; ++m) {
          hs += high[row + m];
          if (roots) ls += low[row + m];
          double stat = nan;
          if (nA > 0) {
            const long double sum = roots ? std::ldexp(static_cast<long double>(hs), -26) +
                                                std::ldexp(static_cast<long double>(ls), -52)
                                          : static_cast<long double>(hs);
            const long double mean = sum / nA;
            const double rate = w.labelRate[b];
            switch (w.transform) {
              case CurveTransform::Count:
                stat = static_cast<double>(mean);
                break;
              case CurveTransform::SqrtDifference: {
                const size_t ka = size_t(k) * nOwn + a;
                const long double expected =
                    static_cast<long double>(nA - edgeCount[ka]) * w.plainRoot[size_t(b) * B + m] +
                    static_cast<long double>(w.rateRoot[b]) * edgeSum[ka * B + m];
                stat = static_cast<double>((sum - expected) / nA);
                break;
              }
              case CurveTransform::Standardised: {
                double e = w.discArea[m] * w.factorBin[m];
                e = e * rate;
                stat = static_cast<double>((mean - e) / std::sqrt(static_cast<long double>(e)));
                break;
              }
              case CurveTransform::LMinusR: {
                const double scale = (kRelabelPi * rate) * w.factorBin[m];
                stat = static_cast<double>(mean / std::sqrt(static_cast<long double>(scale)) -
                                           w.radii[m]);
                break;
              }
            }
          }
          out[k + ld * (a + int64_t(nOwn) * (b + int64_t(L) * m))] = stat;
        }
      }
    }
  if (count) w.seen += K;
}

}  // namespace tarnweave
