// Entries of the relabelling kernel: the job's tables, the choice between
// the fast and the dense way, and relabellings taken in chunks whose labels
// sit point by point, so that a point's neighbour list is read once for the
// whole chunk while the labels of its neighbours stay in the nearest caches.
#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <vector>

#include "relabel_work.h"

namespace tarnweave {
namespace {

// Builds a relabelling job, runs relabellings through it and hands back their statistics and
// per-point counts. startRelabel() copies the input into one RelabelWork, which the other entries
// work on, and settles there whether the fast or the dense kernel serves the job. After it,
// relabelTake() fills slots with permuted labels and relabelRun() evaluates the filled slots;
// continueRelabel() does both chunk by chunk. Slot labels, factors and per-point counts are kept
// by position in the arranged point order, while permutations, codes and exported tables use input
// order; at.orig and at.rank translate between the two.
[[noreturn]] void tooLarge() {
  throw std::length_error("cannot create std::vector larger than max_size()");
}

// Returns a * b * c, or throws if a factor is negative or the product exceeds 2^50. The limit is
// divided rather than the factors multiplied, so the test itself cannot overflow: a * b is formed
// only once a <= limit / b holds. A zero factor gives 0 cells.
size_t checkedCells(int64_t a, int64_t b, int64_t c) {
  const int64_t limit = int64_t(1) << 50;
  if (a < 0 || b < 0 || c < 0) tooLarge();
  if (a && b && (a > limit / b || a * b > limit / std::max<int64_t>(c, 1))) tooLarge();
  return static_cast<size_t>(a * b * c);
}

void setFactors(RelabelWork& w, const RelabelInput& in) {
  const int32_t B = w.nBins;
  w.factorOf.assign(w.n, -1);
  // Kept row by row: a point's factors are read together.
  std::vector<double> byRow(size_t(in.nFactorRows) * B);
  for (int32_t r = 0; r < in.nFactorRows; ++r)
    for (int32_t m = 0; m < B; ++m)
      byRow[size_t(r) * B + m] = in.factorValue[r + size_t(in.nFactorRows) * m];
  w.factor.swap(byRow);
  for (int32_t r = 0; r < in.nFactorRows; ++r) {
    // Factor rows name points by input index; rank files them under the point's position.
    // Positions without a row keep -1.
    const int32_t i = in.factorRow[r];
    if (i < 0 || i >= w.n) throw std::invalid_argument("factor row out of range");
    w.factorOf[w.at.rank[i]] = r;
  }
  w.factorBin.assign(B, 1.0);
  w.constantFactor = true;
  if (in.nFactorRows == 0) return;
  for (int32_t m = 0; m < B; ++m) {
    // A point without a row counts as factor 1, so unless there are as many rows as points the
    // common value can only be 1. With 3 points and two rows of 0.9 the factor is not constant;
    // with three such rows it is, and factorBin holds 0.9.
    const double v = in.nFactorRows < w.n ? 1.0 : w.factor[m];
    for (int32_t r = 0; r < in.nFactorRows && w.constantFactor; ++r)
      if (!(w.factor[size_t(r) * B + m] == v)) w.constantFactor = false;
    w.factorBin[m] = v;
  }
  // The loop may have stored values for some bins before a later bin differed, so they are all put
  // back to 1, the factor of points without a row.
  if (!w.constantFactor) w.factorBin.assign(B, 1.0);
}

// The bounds within which each value is strictly increasing in a whole
// count and never NaN for a label that occurs; see relabel.h.
bool countsOrderValues(const RelabelWork& w) {
  if (w.transform == CurveTransform::Count) return true;
  if (w.at.maxDegree + 1 >= (1 << 20)) return false;
  const int32_t B = w.nBins;
  // The range covers the factor of every point in every bin, taken from its own row or, without
  // one, from factorBin.
  double fMin = std::numeric_limits<double>::infinity(), fMax = 0;
  for (int32_t q = 0; q < w.n; ++q) {
    const int32_t r = w.factorOf[q];
    for (int32_t m = 0; m < B; ++m) {
      const double f = r >= 0 ? w.factor[size_t(r) * B + m] : w.factorBin[m];
      fMin = std::min(fMin, f);
      fMax = std::max(fMax, f);
    }
  }
  const double aMin = *std::min_element(w.discArea.begin(), w.discArea.end());
  const double aMax = *std::max_element(w.discArea.begin(), w.discArea.end());
  std::vector<int64_t> present(w.nLabels, 0);
  for (int32_t c : w.codes) ++present[c];
  for (int32_t b = 0; b < w.nLabels; ++b) {
    const double rate = w.labelRate[b];
    // Written as a negated comparison so that a NaN product fails it as well.
    if (!(rate * aMax * fMax < 0x1p40)) return false;
    // Only labels that occur need a positive rate; one without points may have rate 0.
    // SqrtDifference is excused from this and from the positive area and factor asked for at the
    // end.
    if (w.transform != CurveTransform::SqrtDifference && present[b] && !(rate > 0))
      return false;
  }
  if (w.transform == CurveTransform::SqrtDifference) return true;
  return aMin > 0 && fMin > 0;
}

// Prepares the root tables of the fast way. Needs labelRate, discArea and the results of
// setFactors(), so it runs after them.
void setFastTables(RelabelWork& w) {
  const int32_t L = w.nLabels, B = w.nBins;
  const int32_t steps = w.at.maxDegree + 1;
  w.stepHigh.resize(steps);
  w.stepLow.resize(steps);
  w.stepUnits.resize(steps);
  double previous = 0.0;
  for (int32_t c = 0; c < steps; ++c) {
    // From 1 on the roots are at least 1, so multiples of 2^-52, and so are
    // their differences, exact by Sterbenz's lemma.
    const double next = std::sqrt(static_cast<double>(c + 1));
    const int64_t unit = static_cast<int64_t>(std::ldexp(next - previous, 52));
    // Step c is sqrt(c + 1) - sqrt(c) in units of 2^-52, so steps 0 to c - 1 add up to sqrt(c) in
    // whole units, whatever the order of adding. The two parts satisfy unit = high * 2^26 + low;
    // step 0 is 2^52 units, hence high 2^26 and low 0.
    w.stepUnits[c] = unit;
    w.stepHigh[c] = unit >> 26;
    w.stepLow[c] = unit & ((int64_t(1) << 26) - 1);
    previous = next;
  }
  w.plainRoot.resize(size_t(L) * B);
  w.rateRoot.resize(L);
  for (int32_t b = 0; b < L; ++b) {
    w.rateRoot[b] = std::sqrt(w.labelRate[b]);
    for (int32_t m = 0; m < B; ++m) {
      double expected = w.discArea[m] * w.factorBin[m];
      expected = expected * w.labelRate[b];
      w.plainRoot[size_t(b) * B + m] = std::sqrt(expected);
    }
  }
  w.edgePoint.clear();
  w.edgeRoot.clear();
  // A constant factor is already inside plainRoot through factorBin, so no point needs an entry of
  // its own.
  if (w.constantFactor) return;
  for (int32_t q = 0; q < w.n; ++q) {
    const int32_t r = w.factorOf[q];
    if (r < 0) continue;
    // Entry e of edgePoint owns the B values of edgeRoot from e * B on. They leave out the label's
    // rate, whose root is in rateRoot: the product of the two is the root of the expected value.
    w.edgePoint.push_back(q);
    for (int32_t m = 0; m < B; ++m)
      w.edgeRoot.push_back(std::sqrt(w.discArea[m] * w.factor[size_t(r) * B + m]));
  }
}

// The wanted pairs of the input, and which points can ever be the centre
// or the neighbour of one: a point carries only labels of its stratum (its
// own, in stratum 0).
void wantedPairs(RelabelWork& w, const RelabelInput& in,
                 std::vector<unsigned char>& centre,
                 std::vector<unsigned char>& listed) {
  if (w.members) throw std::invalid_argument("wanted pairs need one label per point");
  const int32_t n = in.n, L = in.nLabels;
  w.want.assign(checkedCells(L, L, 1), 0);
  w.ownWanted.assign(L, 0);
  std::vector<unsigned char> neighbourWanted(L, 0);
  for (int32_t b = 0; b < L; ++b)
    for (int32_t a = 0; a < L; ++a) {
      const unsigned char v = in.pairWanted[a + size_t(L) * b] != 0;
      w.want[size_t(a) * L + b] = v;
      w.ownWanted[a] |= v;
      neighbourWanted[b] |= v;
    }
  int32_t nStrata = 1;
  for (int32_t i = 0; in.stratum && i < n; ++i) {
    if (in.stratum[i] < 0) throw std::invalid_argument("stratum out of range");
    nStrata = std::max(nStrata, in.stratum[i]);
  }
  std::vector<unsigned char> ownIn(size_t(nStrata) + 1, 0), neighbourIn(ownIn);
  const auto stratumOf = [&](int32_t i) { return in.stratum ? in.stratum[i] : 1; };
  for (int32_t i = 0; i < n; ++i) {
    ownIn[stratumOf(i)] |= w.ownWanted[in.codes[i]];
    neighbourIn[stratumOf(i)] |= neighbourWanted[in.codes[i]];
  }
  centre.resize(n);
  listed.resize(n);
  for (int32_t i = 0; i < n; ++i) {
    const int32_t s = stratumOf(i);
    centre[i] = s > 0 ? ownIn[s] : w.ownWanted[in.codes[i]];
    listed[i] = s > 0 ? neighbourIn[s] : neighbourWanted[in.codes[i]];
  }
}

// The rates of one relabelling from its label totals, as R forms them: the
// totals in input order in extended precision, rounded, then divided.
void totalsRates(const RelabelWork& w, const int32_t* perm, int64_t stride,
                 double* rate, std::vector<long double>& total) {
  total.assign(w.nLabels, 0.0L);
  const bool weighted = !w.pointWeight.empty();
  for (int32_t i = 0; i < w.n; ++i) {
    // The label comes from point from, but the weight stays with place i. With codes 0, 1, weights
    // 2, 3 and the permutation 1, 0, label 1 totals 2 and label 0 totals 3, the reverse of the
    // observed totals.
    const int32_t from = perm ? perm[i * stride] : i;
    if (!w.members) {
      total[w.codes[from]] += weighted ? w.pointWeight[i] : 1.0;
      continue;
    }
    for (int32_t me = w.memberStart[from]; me < w.memberStart[from + 1]; ++me)
      total[w.memberLabel[me]] +=
          weighted ? w.memberWeight[me] * w.pointWeight[i] : w.memberWeight[me];
  }
  for (int32_t b = 0; b < w.nLabels; ++b)
    rate[b] = static_cast<double>(total[b]) / w.area;
}

// Takes relabelling perm (null: the observed labels) into slot k.
void take(RelabelWork& w, int32_t k, const int32_t* perm) {
  const int32_t n = w.n;
  const size_t row = size_t(k) * n;
  for (int32_t q = 0; q < n; ++q) {
    // perm is indexed by input index and gives an input index, so position q goes through orig
    // first.
    const int32_t i = w.at.orig[q];
    const int32_t from = perm ? perm[i] : i;
    // Exactly one of source, label8 and label16 has been sized, by the same conditions in
    // startRelabel(); the two choices must change together. With 256 labels the largest code, 255,
    // still fits a byte.
    if (w.members) {
      w.source[row + q] = from;
    } else if (w.nLabels <= 256) {
      w.label8[row + q] = static_cast<uint8_t>(w.codes[from]);
    } else {
      w.label16[row + q] = static_cast<uint16_t>(w.codes[from]);
    }
  }
  // Has to return here: chunkRate is not allocated for the fast way, which takes its rates from
  // the tables made once per job.
  if (w.fast) return;
  double* rate = w.chunkRate.data() + size_t(k) * w.nLabels;
  if (w.ratesFromTotals) {
    std::vector<long double> total;
    totalsRates(w, perm, 1, rate, total);
  } else {
    // Fixed rates are copied into each slot too, so that chunkRate has one layout whether or not
    // rates follow the totals.
    std::copy(w.labelRate.begin(), w.labelRate.end(), rate);
  }
}

void run(RelabelWork& w, int32_t K, double* out, int64_t ld, bool count,
         bool observedPass, WorkBudget* budget) {
  if (w.fast) {
    fastChunk(w, K, out, ld, count, budget);
  } else {
    denseChunk(w, K, out, ld, count, observedPass, budget);
  }
}

}  // namespace

RelabelJob startRelabel(const RelabelInput& in) {
  auto w = std::make_shared<RelabelWork>();
  w->n = in.n;
  w->nLabels = in.nLabels;
  w->nBins = static_cast<int32_t>(in.radii.size());
  if (in.breaks.size() != in.radii.size() + 1)
    throw std::invalid_argument("one radius per bin needed");
  w->members = in.codes == nullptr;
  w->nOwn = w->members ? 1 : in.nLabels;
  w->perPoint = in.perPoint;
  w->ratesFromTotals = in.ratesFromTotals;
  w->transform = in.transform;
  w->area = in.area;
  if (in.n < 0 || in.nLabels < 0 || in.nLabels > 65536 || w->nBins < 1)
    throw std::invalid_argument("relabelling needs points, at most 65536 labels and a bin");
  if (in.labelRate.size() < static_cast<size_t>(in.nLabels))
    throw std::invalid_argument("one rate per label needed");
  const int32_t n = in.n, L = in.nLabels, B = w->nBins;
  checkedCells(w->nOwn, L, B);
  // One label per point without weights: every sum is a whole count.
  const bool wholeCounts = !w->members && in.pointWeight == nullptr &&
                           in.intensity == nullptr;
  std::vector<unsigned char> centre, listed;
  if (in.pairWanted) wantedPairs(*w, in, centre, listed);
  w->at = arrangeNeighbours(in, B, wholeCounts, centre, listed);
  if (w->members) {
    w->memberStart.assign(in.memberStart, in.memberStart + n + 1);
    w->memberLabel.assign(in.memberLabel, in.memberLabel + w->memberStart[n]);
    w->memberWeight.assign(in.memberWeight, in.memberWeight + w->memberStart[n]);
  } else {
    w->codes.assign(in.codes, in.codes + n);
    w->observedLabel.resize(n);
    for (int32_t q = 0; q < n; ++q)
      w->observedLabel[q] = static_cast<uint16_t>(w->codes[w->at.orig[q]]);
  }
  if (in.pointWeight) w->pointWeight.assign(in.pointWeight, in.pointWeight + n);
  if (in.intensity) {
    // By position, a point's labels together: a neighbour's divisor is
    // read next to its label.
    w->intensity.resize(checkedCells(n, L, 1));
    for (int32_t q = 0; q < n; ++q) {
      const size_t i = w->at.orig[q];
      for (int32_t b = 0; b < L; ++b)
        w->intensity[size_t(q) * L + b] = in.intensity[i + size_t(n) * b];
    }
  }
  w->radii = in.radii;
  w->discArea.resize(B);
  for (int32_t m = 0; m < B; ++m) {
    double area = in.radii[m] * in.radii[m];
    area = area * kRelabelPi;
    w->discArea[m] = area;
  }
  w->labelRate.assign(in.labelRate.begin(), in.labelRate.begin() + L);
  setFactors(*w, in);
  w->ownCount.assign(w->nOwn, 0);
  if (w->members) {
    w->ownCount[0] = n;
  } else {
    for (int32_t c : w->codes) ++w->ownCount[c];
  }
  const bool steps = wholeCounts && !w->ratesFromTotals;
  w->fast = steps && (w->transform == CurveTransform::Count ||
                      w->transform == CurveTransform::SqrtDifference ||
                      w->constantFactor);
  // The fast way counts per point only where counts order the values; the
  // dense way compares the values themselves.
  if (w->fast && w->perPoint && !countsOrderValues(*w)) w->fast = false;
  if (w->fast) setFastTables(*w);
  w->fastPoint = w->fast && w->perPoint;
  // Per point, the neighbour labels of wanted pairs alone get columns.
  w->pointColumn.assign(L, -1);
  w->nPointColumns = 0;
  for (int32_t b = 0; b < L; ++b) {
    bool wanted = w->want.empty();
    for (int32_t a = 0; a < L && !wanted; ++a) wanted = w->want[size_t(a) * L + b];
    if (wanted) w->pointColumn[b] = w->nPointColumns++;
  }
  const int32_t C = w->nPointColumns;
  const size_t perPointCells = checkedCells(n, C, B);
  if (w->perPoint) {
    w->ge.assign(perPointCells, 0);
    w->le.assign(perPointCells, 0);
    w->undefined.assign(perPointCells, 0);
    if (!w->fastPoint) w->observedValue.assign(perPointCells, 0.0);
  }
  // The per-point test folds its counts once per chunk; larger chunks
  // spread that over more relabellings.
  w->chunk = w->fastPoint ? 128 : 32;
  const size_t slots = checkedCells(w->chunk, n, 1);
  if (w->members) {
    w->source.resize(slots);
  } else if (L <= 256) {
    w->label8.resize(slots);
  } else {
    w->label16.resize(slots);
  }
  if (!w->fast) w->chunkRate.resize(size_t(w->chunk) * L);
  const int32_t stats = w->nOwn * L * B;
  w->observed.resize(stats);
  // The observed labels go the way of every relabelling, so that a
  // relabelling that gives them back ties with them exactly.
  take(*w, 0, nullptr);
  run(*w, 1, w->observed.data(), 1, false, true, nullptr);
  if (w->perPoint && w->fastPoint) {
    // Counts and roots never give NaN; the standardised and L - r values do
    // for a label without points and rate 0, whose count is always 0.
    const bool nanAtZero = w->transform == CurveTransform::Standardised ||
                           w->transform == CurveTransform::LMinusR;
    std::vector<int64_t> present(L, 0);
    for (int32_t c : w->codes) ++present[c];
    for (int32_t b = 0; b < L; ++b) {
      const int32_t c = w->pointColumn[b];
      if (c < 0 || !(nanAtZero && !present[b] && w->labelRate[b] == 0)) continue;
      for (int32_t q = 0; q < n; ++q)
        for (int32_t m = 0; m < B; ++m) w->undefined[(size_t(q) * C + c) * B + m] = 1;
    }
  }
  return RelabelJob{w};
}

int32_t relabelOwnLabels(const RelabelJob& job) { return job.work->nOwn; }

int32_t relabelStatistics(const RelabelJob& job) {
  return job.work->nOwn * job.work->nLabels * job.work->nBins;
}

bool relabelIsFast(const RelabelJob& job) { return job.work->fast; }

bool relabelPointIsFast(const RelabelJob& job) { return job.work->fastPoint; }

// out must have room for relabelStatistics() values.
void relabelObserved(const RelabelJob& job, double* out) {
  std::copy(job.work->observed.begin(), job.work->observed.end(), out);
}

int64_t relabelCount(const RelabelJob& job) { return job.work->seen; }

int32_t relabelChunkSize(const RelabelJob& job) { return job.work->chunk; }

// A null perm takes the observed labels; otherwise perm holds n 0-based input indices. The labels
// are copied into the slot, replacing what it held.
void relabelTake(RelabelJob& job, int32_t slot, const int32_t* perm) {
  if (slot < 0 || slot >= job.work->chunk) throw std::out_of_range("relabelling slot");
  take(*job.work, slot, perm);
}

// Slots 0 to nSlots - 1 must have been filled by relabelTake() since their last use, or the old
// labels are evaluated again. Zero slots do nothing.
void relabelRun(RelabelJob& job, int32_t nSlots, double* out, int64_t ld,
                WorkBudget* budget) {
  if (nSlots < 0 || nSlots > job.work->chunk) throw std::out_of_range("relabelling slots");
  if (nSlots) run(*job.work, nSlots, out, ld, true, false, budget);
}

void continueRelabel(RelabelJob& job, const int32_t* perm, int32_t nPerm,
                     double* out, WorkBudget* budget) {
  const int32_t chunk = relabelChunkSize(job);
  const int64_t n = job.work->n;
  // With 70 permutations and chunks of 32, K is 32, 32 and 6 and out is shifted by 0, 32 and 64.
  // The leading dimension stays nPerm, so the chunks fill one common table. perm holds the
  // relabellings one after another, n indices each.
  for (int32_t k0 = 0; k0 < nPerm; k0 += chunk) {
    const int32_t K = std::min(chunk, nPerm - k0);
    for (int32_t k = 0; k < K; ++k) relabelTake(job, k, perm + (k0 + k) * n);
    relabelRun(job, K, out + k0, nPerm, budget);
  }
}

namespace {

// The per-point counts in the layout of the curves' values, a column a
// label of relabelPointLabels().
template <class Count>
void exportCounts(const RelabelWork& w, Count* ge, Count* le) {
  const size_t n = w.n;
  const int32_t C = w.nPointColumns, B = w.nBins;
  for (size_t q = 0; q < n; ++q) {
    const size_t i = w.at.orig[q];
    for (int32_t c = 0; c < C; ++c)
      for (int32_t m = 0; m < B; ++m) {
        const size_t from = (q * C + c) * B + m;
        const size_t to = i + n * (c + size_t(C) * m);
        ge[to] = static_cast<Count>(w.ge.empty() ? 0 : w.ge[from]);
        le[to] = static_cast<Count>(w.le.empty() ? 0 : w.le[from]);
      }
  }
}

}  // namespace

std::vector<int32_t> relabelPointLabels(const RelabelJob& job) {
  std::vector<int32_t> labels;
  for (int32_t b = 0; b < job.work->nLabels; ++b)
    if (job.work->pointColumn[b] >= 0) labels.push_back(b);
  return labels;
}

void relabelPointCounts(const RelabelJob& job, uint16_t* ge, uint16_t* le) {
  exportCounts(*job.work, ge, le);
}

void relabelPointCountBytes(const RelabelJob& job, unsigned char* ge,
                            unsigned char* le) {
  // Checked before any cell is written, as the cast to a byte would wrap larger counts silently.
  if (job.work->seen > 255) throw std::length_error("more than 255 relabellings for bytes");
  exportCounts(*job.work, ge, le);
}

void relabelPointUndefined(const RelabelJob& job, unsigned char* out) {
  const RelabelWork& w = *job.work;
  const size_t n = w.n;
  const int32_t C = w.nPointColumns, B = w.nBins;
  for (size_t q = 0; q < n; ++q) {
    const size_t i = w.at.orig[q];
    for (int32_t c = 0; c < C; ++c)
      for (int32_t m = 0; m < B; ++m)
        out[i + n * (c + size_t(C) * m)] =
            w.undefined.empty() ? 0 : w.undefined[(q * C + c) * B + m];
  }
}

}  // namespace tarnweave
