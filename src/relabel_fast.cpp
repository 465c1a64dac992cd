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
// where the value is strictly increasing in the count (relabel.h says
// where). A relabelled count is at least the observed count C at bin m
// exactly when its C-th step lies at or before m, and at most C exactly
// when its (C + 1)-th step does not; so each neighbour of a relabelling
// adds one to a histogram of where each step falls, and the counts per bin
// come out of the cumulative histograms once per chunk of relabellings:
// a relabelling costs a point O(neighbours), not O(labels x bins).
#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "relabel_work.h"

namespace tarnweave {
namespace {

// What the per-point test keeps of the points of a tile, per point (slot)
// and label b: the c observed steps (their bins, in order), and for r = 0 ..
// c the histogram over the bins of the relabellings' (r + 1)-th step, with
// one more row that takes the steps beyond. The relabelled count reaches
// the observed count C(m) at bin m exactly when its C(m)-th step lies at or
// before m, and stays at most C(m) exactly when its (C(m) + 1)-th does not,
// so both counts per bin come from the cumulative histograms at fold time
// and a relabelling costs each neighbour one increment.
struct TileSteps {
  struct Row {
    uint16_t* hist;  // the label's histograms, row after row
    int32_t last;    // the row of the steps beyond: observed steps + 1
  };
  int32_t nLabels = 0, nBins = 0;
  std::vector<int32_t> count, first, rows, buffer, fill;
  std::vector<uint16_t> hist;
  std::vector<Row> row;

  TileSteps(int32_t labels, int32_t bins, int32_t tile)
      : nLabels(labels), nBins(bins), count(size_t(tile) * labels, 0),
        first(size_t(tile) * labels, 0), rows(size_t(tile) * labels, 0),
        fill(labels, 0), row(size_t(tile) * labels) {}

  // The labels b whose steps point q follows: those paired with its own
  // label (null: none), or every label.
  template <class Label>
  static const unsigned char* wantedOf(const RelabelWork& w, const Label* obs,
                                       int32_t q) {
    const int32_t a = obs[q];
    return w.ownWanted[a] ? w.want.data() + size_t(a) * w.nLabels : nullptr;
  }

  // The observed steps of the points q0 .. q1 - 1, and empty histograms.
  template <class Label>
  void observe(const RelabelWork& w, const Label* obs, int32_t q0, int32_t q1) {
    const int32_t* nb = w.at.nb.data();
    const int32_t* bin = w.at.bin.data();
    const bool some = !w.want.empty();
    buffer.clear();
    size_t cells = 0;
    for (int32_t q = q0; q < q1; ++q) {
      const size_t slot = q - q0;
      int32_t* cnt = count.data() + slot * nLabels;
      const int64_t s = w.at.start[q], t = w.at.start[q + 1];
      const unsigned char* wanted = some ? wantedOf(w, obs, q) : nullptr;
      if (some) {
        for (int64_t e = s; e < t && wanted; ++e) cnt[obs[nb[e]]] += wanted[obs[nb[e]]];
      } else {
        for (int64_t e = s; e < t; ++e) ++cnt[obs[nb[e]]];
      }
      for (int32_t b = 0; b < nLabels; ++b) {
        first[slot * nLabels + b] = static_cast<int32_t>(buffer.size());
        buffer.resize(buffer.size() + cnt[b]);
        rows[slot * nLabels + b] = static_cast<int32_t>(cells);
        cells += size_t(cnt[b] + 2) * nBins;
      }
      // Entries come by bin, so each label's steps come sorted.
      for (int64_t e = s; e < t; ++e) {
        const int32_t b = obs[nb[e]];
        if (some && !(wanted && wanted[b])) continue;
        buffer[first[slot * nLabels + b] + fill[b]++] = bin[e];
      }
      std::fill(fill.begin(), fill.end(), 0);
    }
    hist.assign(cells, 0);
    for (size_t at = 0; at < size_t(q1 - q0) * nLabels; ++at)
      row[at] = Row{hist.data() + rows[at], count[at] + 1};
  }

  // The relabelled count of b at the point in slot steps from c to c + 1 at
  // bin m.
  void step(size_t slot, int32_t b, int32_t c, int32_t m) {
    const Row& r = row[slot * nLabels + b];
    ++r.hist[(c < r.last ? c : r.last) * nBins + m];
  }

  // Adds the counts of K relabellings of the tile's points to the job's.
  template <class Label>
  void fold(RelabelWork& w, const Label* obs, int32_t q0, int32_t q1, int32_t K) {
    const bool some = !w.want.empty();
    for (int32_t q = q0; q < q1; ++q) {
      const size_t slot = q - q0;
      uint16_t* geOut = w.ge.data() + size_t(q) * w.nPointColumns * nBins;
      uint16_t* leOut = w.le.data() + size_t(q) * w.nPointColumns * nBins;
      const unsigned char* wanted = some ? wantedOf(w, obs, q) : nullptr;
      for (int32_t b = 0; b < nLabels; ++b) {
        if (some && !(wanted && wanted[b])) continue;
        const size_t at = slot * nLabels + b;
        const int32_t nObs = count[at];
        uint16_t* h = hist.data() + rows[at];
        for (int32_t r = 0; r <= nObs; ++r) {
          uint16_t* row = h + size_t(r) * nBins;
          for (int32_t m = 1; m < nBins; ++m) row[m] = static_cast<uint16_t>(row[m] + row[m - 1]);
        }
        const int32_t* steps = buffer.data() + first[at];
        uint16_t* go = geOut + size_t(w.pointColumn[b]) * nBins;
        uint16_t* lo = leOut + size_t(w.pointColumn[b]) * nBins;
        int32_t c = 0;
        for (int32_t m = 0; m < nBins; ++m) {
          while (c < nObs && steps[c] <= m) ++c;
          const int32_t atLeast = c == 0 ? K : h[size_t(c - 1) * nBins + m];
          const int32_t atMost = K - h[size_t(c) * nBins + m];
          go[m] = static_cast<uint16_t>(go[m] + atLeast);
          lo[m] = static_cast<uint16_t>(lo[m] + atMost);
        }
        count[at] = 0;
      }
    }
  }
};

// Step sums of K relabellings, each as a pair (high, low) at ((k * nOwn + a)
// * nBins + m) * nLabels + b.
struct StepSum {
  int64_t high;
  int64_t low;
};

// Steps add up in one 64-bit word per sum: a cell receives at most
// maxBinDegree steps of below 2^52 + 1 units from each point, so flushEvery
// points leave it below 2^63; the words are then split into the exact pairs.
// Wide adds to the pairs directly, where a point alone could overflow a word.
// Counts (without Roots) go to high whole.
struct StepWords {
  std::vector<int64_t> word;
  int32_t flushEvery = 0;
  bool roots = true;
  // With wanted pairs, the cells of one relabelling that can be nonzero,
  // every perK words (empty: every cell).
  std::vector<int64_t> cells;
  int64_t perK = 0;

  void flushCell(StepSum* sum, size_t e) {
    if (roots) {
      sum[e].high += word[e] >> 26;
      sum[e].low += word[e] & ((int64_t(1) << 26) - 1);
    } else {
      sum[e].high += word[e];
    }
    word[e] = 0;
  }

  void flush(StepSum* sum) {
    if (cells.empty()) {
      for (size_t e = 0; e < word.size(); ++e) flushCell(sum, e);
      return;
    }
    for (size_t k0 = 0; k0 < word.size(); k0 += perK)
      for (int64_t c : cells) flushCell(sum, k0 + c);
  }
};

// The step sums of U relabellings k .. k + U - 1 over the points q0 .. q1 -
// 1, the neighbour lists read once for all U.
template <int U, class Label, bool Roots, bool PerPoint, bool Wide>
void stepTile(RelabelWork& w, const Label* lab, int32_t k, int32_t q0,
              int32_t q1, StepSum* sum, int64_t* word, int32_t* cnt,
              TileSteps& ts) {
  const int32_t n = w.n, L = w.nLabels, B = w.nBins;
  const int64_t perK = int64_t(w.nOwn) * L * B;
  const int64_t* stepHigh = w.stepHigh.data();
  const int64_t* stepLow = w.stepLow.data();
  const int64_t* stepUnits = w.stepUnits.data();
  const int32_t* __restrict nb = w.at.nb.data();
  const int32_t* __restrict bin = w.at.bin.data();
  const int64_t* start = w.at.start.data();
  const Label* lk[U];
  int32_t* ck[U];
  for (int u = 0; u < U; ++u) {
    lk[u] = lab + int64_t(k + u) * n;
    ck[u] = cnt + u * L;
  }
  for (int32_t q = q0; q < q1; ++q) {
    int64_t off[U];
    for (int u = 0; u < U; ++u) off[u] = (k + u) * perK + int64_t(lk[u][q]) * L * B;
    const int64_t s = start[q], t = start[q + 1];
    for (int64_t e = s; e < t; ++e) {
      const int32_t j = nb[e];
      const int32_t m = bin[e];
      for (int u = 0; u < U; ++u) {
        const int32_t b = lk[u][j];
        const int32_t c = ck[u][b]++;
        const int64_t at = off[u] + int64_t(m) * L + b;
        if (Wide) {
          sum[at].high += Roots ? stepHigh[c] : 1;
          if (Roots) sum[at].low += stepLow[c];
        } else {
          word[at] += Roots ? stepUnits[c] : 1;
        }
        if (PerPoint) ts.step(q - q0, b, c, m);
      }
    }
    for (int u = 0; u < U; ++u) {
      if (L <= 16) {
        std::fill(ck[u], ck[u] + L, 0);
      } else {
        for (int64_t e = s; e < t; ++e) ck[u][lk[u][nb[e]]] = 0;
      }
    }
  }
}

// stepTile for the wanted pairs alone: a relabelling passes over a centre
// whose label is the own label of no wanted pair (unless the per-point test
// follows its observed label) and over the neighbours of labels it does
// not pair with. A count c is still the number of earlier neighbours of
// label b, so every step kept is the one of the full run.
template <class Label, bool Roots, bool PerPoint, bool Wide>
void stepTileWanted(RelabelWork& w, const Label* lab, const Label* observed,
                    int32_t K, int32_t q0, int32_t q1, StepSum* sum,
                    int64_t* word, int32_t* cnt, TileSteps& ts) {
  const int32_t n = w.n, L = w.nLabels, B = w.nBins;
  const int64_t perK = int64_t(w.nOwn) * L * B;
  const int64_t* stepHigh = w.stepHigh.data();
  const int64_t* stepLow = w.stepLow.data();
  const int64_t* stepUnits = w.stepUnits.data();
  const int32_t* __restrict nb = w.at.nb.data();
  const int32_t* __restrict bin = w.at.bin.data();
  const int64_t* start = w.at.start.data();
  const unsigned char* want = w.want.data();
  const unsigned char* ownWanted = w.ownWanted.data();
  // Relabelling by relabelling over the tile, as stepTile goes: the labels
  // around the tile stay in the nearest cache.
  for (int32_t k = 0; k < K; ++k) {
    const Label* lk = lab + int64_t(k) * n;
    for (int32_t q = q0; q < q1; ++q) {
      const int64_t s = start[q], t = start[q + 1];
      if (s == t) continue;
      const unsigned char* pointRow = PerPoint ? TileSteps::wantedOf(w, observed, q) : nullptr;
      const int32_t a = lk[q];
      const unsigned char* sumRow = ownWanted[a] ? want + size_t(a) * L : nullptr;
      if (!sumRow && !pointRow) continue;
      const int64_t off = k * perK + int64_t(a) * L * B;
      for (int64_t e = s; e < t; ++e) {
        const int32_t b = lk[nb[e]];
        const bool toSum = sumRow && sumRow[b];
        const bool toPoint = PerPoint && pointRow && pointRow[b];
        if (!toSum && !toPoint) continue;
        const int32_t c = cnt[b]++;
        const int32_t m = bin[e];
        if (toSum) {
          const int64_t at = off + int64_t(m) * L + b;
          if (Wide) {
            sum[at].high += Roots ? stepHigh[c] : 1;
            if (Roots) sum[at].low += stepLow[c];
          } else {
            word[at] += Roots ? stepUnits[c] : 1;
          }
        }
        if (PerPoint && toPoint) ts.step(q - q0, b, c, m);
      }
      if (L <= 16) {
        std::fill(cnt, cnt + L, 0);
      } else {
        for (int64_t e = s; e < t; ++e) cnt[lk[nb[e]]] = 0;
      }
    }
  }
}

// Points in tiles, and every relabelling of the chunk over a tile before the
// next: the tile's neighbour lists stay in the second-level cache, the sums
// of the relabellings at hand and the labels around the tile in the first.
template <class Label, bool Roots, bool PerPoint, bool Wide>
void stepSums(RelabelWork& w, const Label* lab, int32_t K, StepSum* sum,
              StepWords& words, WorkBudget* budget) {
  const int32_t n = w.n, L = w.nLabels, B = w.nBins;
  constexpr int U = 4;
  // Tiles of a few hundred points; with the per-point test, the tile's
  // histograms within about 32 KB.
  const int64_t perPoint = int64_t(w.at.maxDegree + 2 * L) * B * 2;
  int32_t tile = PerPoint ? int32_t(std::max<int64_t>(1, std::min<int64_t>(256, 32768 / perPoint)))
                          : 256;
  if (!Wide) tile = std::min(tile, words.flushEvery);
  std::vector<int32_t> cnt(size_t(U) * L, 0);
  TileSteps ts(PerPoint ? L : 0, B, PerPoint ? tile : 0);
  std::vector<Label> observed;
  const bool some = !w.want.empty();
  if (PerPoint || some) observed.assign(w.observedLabel.begin(), w.observedLabel.end());
  const int64_t* start = w.at.start.data();
  int32_t sinceFlush = 0;
  for (int32_t q0 = 0; q0 < n; q0 += tile) {
    const int32_t q1 = std::min(n, q0 + tile);
    if (!Wide && sinceFlush + (q1 - q0) > words.flushEvery) {
      words.flush(sum);
      sinceFlush = 0;
    }
    sinceFlush += q1 - q0;
    if (PerPoint) ts.observe(w, observed.data(), q0, q1);
    int64_t* word = words.word.data();
    if (some) {
      stepTileWanted<Label, Roots, PerPoint, Wide>(w, lab, observed.data(), K, q0, q1,
                                                   sum, word, cnt.data(), ts);
    } else {
      int32_t k = 0;
      for (; k + U <= K; k += U)
        stepTile<U, Label, Roots, PerPoint, Wide>(w, lab, k, q0, q1, sum, word, cnt.data(), ts);
      for (; k < K; ++k)
        stepTile<1, Label, Roots, PerPoint, Wide>(w, lab, k, q0, q1, sum, word, cnt.data(), ts);
    }
    if (PerPoint) ts.fold(w, observed.data(), q0, q1, K);
    if (budget) budget->spend(uint64_t(start[q1] - start[q0] + (q1 - q0)) * K);
  }
  if (!Wide) words.flush(sum);
}

template <class Label, bool Wide>
void stepSumsOf(RelabelWork& w, const Label* lab, int32_t K, StepSum* sum,
                StepWords& words, bool roots, bool perPoint, WorkBudget* budget) {
  if (roots && perPoint) stepSums<Label, true, true, Wide>(w, lab, K, sum, words, budget);
  if (roots && !perPoint) stepSums<Label, true, false, Wide>(w, lab, K, sum, words, budget);
  if (!roots && perPoint) stepSums<Label, false, true, Wide>(w, lab, K, sum, words, budget);
  if (!roots && !perPoint) stepSums<Label, false, false, Wide>(w, lab, K, sum, words, budget);
}

template <class Label>
void allStepSums(RelabelWork& w, const Label* lab, int32_t K, StepSum* sum,
                 bool roots, bool perPoint, WorkBudget* budget) {
  StepWords words;
  const int32_t every = 2047 / std::max(w.at.maxBinDegree, 1);
  if (every < 1) {
    stepSumsOf<Label, true>(w, lab, K, sum, words, roots, perPoint, budget);
    return;
  }
  words.flushEvery = every;
  words.roots = roots;
  words.word.assign(size_t(K) * w.nOwn * w.nLabels * w.nBins, 0);
  if (!w.want.empty()) {
    const int32_t L = w.nLabels, B = w.nBins;
    words.perK = int64_t(w.nOwn) * L * B;
    for (int32_t a = 0; a < w.nOwn; ++a)
      for (int32_t m = 0; m < B; ++m)
        for (int32_t b = 0; b < L; ++b)
          if (w.want[size_t(a) * L + b]) words.cells.push_back((int64_t(a) * B + m) * L + b);
  }
  stepSumsOf<Label, false>(w, lab, K, sum, words, roots, perPoint, budget);
}

}  // namespace

void fastChunk(RelabelWork& w, int32_t K, double* out, int64_t ld, bool count,
               WorkBudget* budget) {
  const int32_t L = w.nLabels, B = w.nBins, nOwn = w.nOwn;
  const bool roots = w.transform == CurveTransform::SqrtDifference ||
                     w.transform == CurveTransform::LMinusR;
  const bool perPoint = count && w.fastPoint;
  const size_t cells = size_t(K) * nOwn * L * B;
  std::vector<StepSum> sums(cells, StepSum{0, 0});
  if (L <= 256) {
    allStepSums(w, w.label8.data(), K, sums.data(), roots, perPoint, budget);
  } else {
    allStepSums(w, w.label16.data(), K, sums.data(), roots, perPoint, budget);
  }

  // The expected parts of the points whose factor is not the common one:
  // the roots of their disc areas times factor, summed per own label.
  const size_t edgeCells = size_t(K) * nOwn * B;
  std::vector<long double> edgeSum(edgeCells, 0.0L);
  std::vector<int64_t> edgeCount(size_t(K) * nOwn, 0);
  for (size_t r = 0; r < w.edgePoint.size(); ++r) {
    const int32_t q = w.edgePoint[r];
    const double* root = w.edgeRoot.data() + r * B;
    for (int32_t k = 0; k < K; ++k) {
      const int32_t a = chunkLabel(w, k, q);
      // Each own label's sums apart: leaving out the unwanted ones changes
      // no other's additions.
      if (!w.want.empty() && !w.ownWanted[a]) continue;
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
        const StepSum* row = sums.data() + (size_t(k) * nOwn + a) * L * B + b;
        const bool wanted = w.want.empty() || w.want[size_t(a) * L + b];
        int64_t hs = 0, ls = 0;
        for (int32_t m = 0; m < B; ++m) {
          hs += row[size_t(m) * L].high;
          ls += row[size_t(m) * L].low;
          double stat = nan;
          if (nA > 0 && wanted) {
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
