/*
 * Tests a job that evaluates many relabellings of a point pattern against slower or fuller ways to
 * the same numbers. A permutation gives, for each point i, the point perm[i] whose label i
 * receives; locations, and weights in the weighted settings, stay where they are. The first group
 * feeds such permutations through startRelabel and continueRelabel, then compares the statistics
 * and per-point counts with curves computed afresh on the relabelled pattern and averaged. The
 * second group runs a job limited to some label pairs beside an unlimited one on the same
 * permutations and expects equal results. Between them, two short tests pin down which inputs
 * report the fast way and how shuffling treats strata.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <numeric>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "tarnweave.h"

namespace {

using tarnweave::CurveTransform;

// A random pattern in [0, 20]^2 with labels, weights and memberships, and the
// settings of one relabelling job.
struct Setting {
  std::string name;
  CurveTransform transform;
  // None means a factor of 1 throughout and a null matrix for the reference, Constant means 0.75
  // for every point and bin, and Edge lowers it for some points by an amount that differs by bin.
  enum Factor { None, Constant, Edge } factor;
  // Codes gives a point one label that counts 1. Weights adds a weight that stays at the point
  // when labels move. Members gives a point any number of the labels, each with its own weight,
  // and that whole row moves together.
  enum Labels { Codes, Weights, Members } labels;
  bool includeSelf;
  // Each label's intensity at each point: neighbours count over it, and
  // every rate is 1.
  bool intensity = false;
};

// The pattern in the forms both sides need: the area factor is held twice, as a full matrix for
// the reference and as the rows that differ from 1 for the job. inputOf hands out raw pointers
// into these vectors, so the pattern must outlive the input and must not be resized meanwhile.
struct Pattern {
  int32_t n = 0, nLabels = 3;
  std::vector<double> x, y, weight, breaks, radii;
  // The memberships of point i are the entries memberStart[i] up to, not including, memberStart[i
  // + 1]. The leading 0 makes this hold for point 0 and gives n + 1 starts in the end.
  std::vector<int32_t> codes, memberStart{0}, memberLabel;
  std::vector<double> memberWeight;
  std::vector<double> factor;  // n x nBins, column-major
  std::vector<int32_t> factorRow;
  std::vector<double> factorValue;  // rows x nBins, column-major
  std::vector<double> intensity;    // n x nLabels, column-major
};

// The setting affects the area factor alone. The random draws are the same whatever it is, so two
// settings with one seed share locations, labels, weights and intensities.
Pattern makePattern(const Setting& s, uint64_t seed) {
  std::mt19937_64 g(seed);
  std::uniform_real_distribution<double> u(0, 1);
  Pattern p;
  p.n = 160;
  for (int32_t i = 0; i < p.n; ++i) {
    p.x.push_back(20 * u(g));
    p.y.push_back(20 * u(g));
    p.codes.push_back(static_cast<int32_t>(g() % 3));
    p.weight.push_back(0.5 + u(g));
    // Each label is taken or not by a draw of its own, so a point can have from none to all three
    // labels; an empty row repeats the previous start.
    for (int32_t k = 0; k < 3; ++k)
      if (g() % 2) {
        p.memberLabel.push_back(k);
        p.memberWeight.push_back(u(g));
      }
    p.memberStart.push_back(static_cast<int32_t>(p.memberLabel.size()));
  }
  // Varying with the location and the label, so that a neighbour's
  // contribution depends on both.
  for (int32_t b = 0; b < p.nLabels; ++b)
    for (int32_t i = 0; i < p.n; ++i)
      p.intensity.push_back(0.2 + 0.05 * b + p.x[i] / 40 + u(g) / 4);
  // Two points at the same spot: a pair at distance 0.
  p.x[1] = p.x[0];
  p.y[1] = p.y[0];
  // Five breaks make four bins, which the literal 4 and 12 (3 labels by 4 bins) further down rely
  // on. The pair at distance 0 lies exactly on the lowest break. Each radius is the upper break of
  // its bin: 1, 2, 3.5, 5.
  p.breaks = {0, 1, 2, 3.5, 5};
  p.radii.assign(p.breaks.begin() + 1, p.breaks.end());
  const int32_t nBins = 4;
  p.factor.assign(size_t(p.n) * nBins, 1.0);
  for (int32_t i = 0; i < p.n; ++i)
    for (int32_t m = 0; m < nBins; ++m) {
      // Under Edge the lowered factor runs 0.5, 0.6, 0.7, 0.8 over the bins, so mixing up bins or
      // points would change the result.
      double f = 1.0;
      if (s.factor == Setting::Constant) f = 0.75;
      // Points near the lower left get a factor below 1.
      if (s.factor == Setting::Edge && p.x[i] + p.y[i] < 8) f = 0.5 + 0.1 * m;
      p.factor[i + size_t(p.n) * m] = f;
    }
  // Keeps a point if any of its bins differs from 1. The exact comparison works because untouched
  // entries are the literal 1.0. None yields no rows, Constant all 160.
  std::vector<int32_t> rows;
  for (int32_t i = 0; i < p.n; ++i) {
    bool one = true;
    for (int32_t m = 0; m < nBins; ++m) one = one && p.factor[i + size_t(p.n) * m] == 1.0;
    if (!one) rows.push_back(i);
  }
  p.factorRow = rows;
  // Bins run in the outer loop, so the values are column-major over the kept rows, in the order of
  // factorRow.
  for (int32_t m = 0; m < nBins; ++m)
    for (int32_t i : rows) p.factorValue.push_back(p.factor[i + size_t(p.n) * m]);
  return p;
}

bool members(const Setting& s) { return s.labels == Setting::Members; }
bool weighted(const Setting& s) { return s.labels == Setting::Weights; }

// The rates R gives by default: label totals in input order, extended
// precision, over the area.
std::vector<double> totalsRates(const Pattern& p, const Setting& s,
                                const std::vector<int32_t>& perm) {
  // The intensity already divides each contribution, so dividing by a label's rate as well would
  // count it twice.
  if (s.intensity) return std::vector<double>(p.nLabels, 1.0);
  std::vector<long double> total(p.nLabels, 0.0L);
  for (int32_t i = 0; i < p.n; ++i) {
    const int32_t from = perm[i];
    if (!members(s)) {
      // The label comes from the source point but the weight from point i itself, so weighted
      // totals change with the relabelling. With plain codes every point adds 1 and a permutation
      // leaves the totals as they were.
      total[p.codes[from]] += weighted(s) ? p.weight[i] : 1.0;
      continue;
    }
    // A membership row moves with its weights, so each total is the same sum taken in another
    // order and can differ between relabellings by rounding alone.
    for (int32_t e = p.memberStart[from]; e < p.memberStart[from + 1]; ++e)
      total[p.memberLabel[e]] += p.memberWeight[e];
  }
  std::vector<double> rate(p.nLabels);
  // 400 is the area of the 20 by 20 square that makePattern draws from.
  for (int32_t k = 0; k < p.nLabels; ++k) rate[k] = static_cast<double>(total[k]) / 400.0;
  return rate;
}

// The complete local curves of a relabelling, as the R front runs them:
// with an intensity, what each neighbour adds is folded as R folds it, by
// the intensity at the point of the label it has in the relabelling.
std::vector<double> literalValues(const Pattern& p, const Setting& s,
                                  const std::vector<int32_t>& perm,
                                  const std::vector<double>& rate) {
  // Builds the relabelled pattern in full before running the curves, so nothing is carried over
  // from one relabelling to the next.
  std::vector<int32_t> codes(p.n), start{0}, label;
  std::vector<double> weight;
  std::vector<double> pointWeight(p.n, 1.0);
  if (weighted(s)) pointWeight = p.weight;
  auto lambda = [&](int32_t i, int32_t b) { return p.intensity[i + size_t(p.n) * b]; };
  for (int32_t i = 0; i < p.n; ++i) {
    codes[i] = p.codes[perm[i]];
    // Point i takes the whole row of perm[i], yet the intensity is read at i, where the label now
    // sits, and not at the point it came from.
    for (int32_t e = p.memberStart[perm[i]]; e < p.memberStart[perm[i] + 1]; ++e) {
      label.push_back(p.memberLabel[e]);
      weight.push_back(s.intensity ? p.memberWeight[e] / lambda(i, p.memberLabel[e])
                                   : p.memberWeight[e]);
    }
    start.push_back(static_cast<int32_t>(label.size()));
    // Turns the weight into weight over intensity for the label now held: a plain point where that
    // intensity is 0.5 counts 2. Memberships had this division in the loop above, so their point
    // weights stay 1.
    if (s.intensity && !members(s)) pointWeight[i] = pointWeight[i] / lambda(i, codes[i]);
  }
  // One value per point, neighbour label and bin, with the point running fastest: entry i + n * (b
  // + L * m), 160 * 3 * 4 = 1920 in all.
  std::vector<double> values(size_t(p.n) * p.nLabels * 4);
  tarnweave::LocalCurveRequest r;
  r.x = p.x.data();
  r.y = p.y.data();
  r.n = p.n;
  r.nLabels = p.nLabels;
  if (members(s)) {
    r.memberStart = start.data();
    r.memberLabel = label.data();
    r.memberWeight = weight.data();
  } else {
    r.labels = codes.data();
  }
  r.pointWeight = pointWeight.data();
  r.breaks = p.breaks;
  r.radii = p.radii;
  r.labelRate = rate;
  r.areaFactor = s.factor == Setting::None ? nullptr : p.factor.data();
  r.mode = tarnweave::CurveMode::Complete;
  r.transform = s.transform;
  r.includeSelf = s.includeSelf;
  r.values = values.data();
  // NaN marks a value that is not defined, and literalMeans recognises it by its being unequal to
  // itself.
  r.missing = std::numeric_limits<double>::quiet_NaN();
  tarnweave::runLocalCurves(r);
  return values;
}

// The mean over the points of each own label (all points for memberships)
// of their values, NaN left out.
std::vector<double> literalMeans(const Pattern& p, const Setting& s,
                                 const std::vector<int32_t>& perm,
                                 const std::vector<double>& values) {
  // With memberships a point has no single own label, so all points fall into one group.
  const int32_t nOwn = members(s) ? 1 : p.nLabels, L = p.nLabels, B = 4;
  std::vector<long double> sum(size_t(nOwn) * L * B, 0.0L);
  std::vector<int64_t> count(sum.size(), 0);
  for (int32_t i = 0; i < p.n; ++i) {
    // Groups follow the label a point holds after the relabelling, not the observed one.
    const int32_t a = members(s) ? 0 : p.codes[perm[i]];
    for (int32_t b = 0; b < L; ++b)
      for (int32_t m = 0; m < B; ++m) {
        const double v = values[i + size_t(p.n) * (b + size_t(L) * m)];
        if (v != v) continue;
        // The group runs fastest, then neighbour label, then bin: with three own labels, a = 2, b
        // = 1, m = 3 is entry 2 + 3 * (1 + 3 * 3) = 32 of 36. The job's statistics are compared in
        // this same order.
        sum[a + nOwn * (b + L * m)] += v;
        ++count[a + nOwn * (b + L * m)];
      }
  }
  // A group without a single defined value gets NaN instead of a division by zero.
  std::vector<double> mean(sum.size());
  for (size_t e = 0; e < sum.size(); ++e)
    mean[e] = count[e] ? static_cast<double>(sum[e] / count[e])
                       : std::numeric_limits<double>::quiet_NaN();
  return mean;
}

// Describes the same pattern to the job, but leaves weights, intensity and labels separate where
// literalValues folds them together beforehand.
tarnweave::RelabelInput inputOf(const Pattern& p, const Setting& s,
                                const std::vector<double>& rate, bool perPoint) {
  tarnweave::RelabelInput in;
  in.n = p.n;
  in.nLabels = p.nLabels;
  in.x = p.x.data();
  in.y = p.y.data();
  in.breaks = p.breaks;
  if (members(s)) {
    in.memberStart = p.memberStart.data();
    in.memberLabel = p.memberLabel.data();
    in.memberWeight = p.memberWeight.data();
  } else {
    in.codes = p.codes.data();
  }
  in.pointWeight = weighted(s) ? p.weight.data() : nullptr;
  in.intensity = s.intensity ? p.intensity.data() : nullptr;
  in.radii = p.radii;
  in.labelRate = rate;
  // Asks for rates per relabelling in the cases where the reference recomputes them too: weights
  // and memberships. With an intensity the rates stay at 1, and with plain codes no relabelling
  // can change them.
  in.ratesFromTotals = !s.intensity && (weighted(s) || members(s));
  in.area = 400.0;
  in.nFactorRows = static_cast<int32_t>(p.factorRow.size());
  in.factorRow = p.factorRow.data();
  in.factorValue = p.factorValue.data();
  in.transform = s.transform;
  in.includeSelf = s.includeSelf;
  in.perPoint = perPoint;
  return in;
}

// Ordinary equality, except that two NaN count as equal. Infinities must agree in sign; 0 and -0
// pass as equal.
bool same(double a, double b) { return a == b || (a != a && b != b); }

class RelabelAgainstLiteral : public ::testing::TestWithParam<Setting> {};

// Every relabelling's statistic against the means of the complete curves of
// the relabelled labels, and the per-point counts against comparisons of
// those curves' values, which the counts must match exactly.
TEST_P(RelabelAgainstLiteral, StatisticsAndPointCounts) {
  // The permutations are drawn once and given to both sides, so any difference comes from the
  // calculation and not from the shuffle.
  const Setting s = GetParam();
  const Pattern p = makePattern(s, 17);
  std::vector<int32_t> identity(p.n);
  std::iota(identity.begin(), identity.end(), 0);
  const std::vector<double> rate = totalsRates(p, s, identity);
  tarnweave::RelabelJob job = tarnweave::startRelabel(inputOf(p, s, rate, true));
  const int32_t nStat = tarnweave::relabelStatistics(job);

  // Strata: the lower half and the upper half, point 3 kept.
  std::vector<int32_t> stratum(p.n);
  // Labels are exchanged within each half only. Stratum 0 stands for points that keep their label,
  // which is how point 3 is held.
  for (int32_t i = 0; i < p.n; ++i) stratum[i] = p.y[i] < 10 ? 1 : 2;
  stratum[3] = 0;
  const tarnweave::Strata strata = tarnweave::groupStrata(stratum.data(), p.n, 2);
  std::mt19937_64 g(5);
  const int32_t nPerm = 45;  // more than one chunk of 32
  std::vector<int32_t> perm(size_t(p.n) * nPerm), scratch;
  for (int32_t k = 0; k < nPerm; ++k)
    tarnweave::shuffleStrata(strata, g, perm.data() + size_t(k) * p.n, scratch);
  // Relabelling k has its labels in one run of n entries starting at k * n, while its statistics
  // lie nPerm apart: statistic e is at k + nPerm * e.
  std::vector<double> stats(size_t(nPerm) * nStat);
  tarnweave::continueRelabel(job, perm.data(), nPerm, stats.data());
  ASSERT_EQ(tarnweave::relabelCount(job), nPerm);

  const std::vector<double> observed = literalValues(p, s, identity, rate);
  const std::vector<double> observedMean = literalMeans(p, s, identity, observed);
  std::vector<double> mine(nStat);
  tarnweave::relabelObserved(job, mine.data());
  std::vector<uint16_t> ge(observed.size(), 0), le(observed.size(), 0);
  double worst = 0;
  // Round -1 checks the observed labels through relabelObserved. It leaves ge and le alone, since
  // the counts cover the relabellings and not the observed pattern itself.
  for (int32_t k = -1; k < nPerm; ++k) {
    std::vector<int32_t> pk(identity);
    if (k >= 0) std::copy(perm.begin() + size_t(k) * p.n, perm.begin() + size_t(k + 1) * p.n, pk.begin());
    const std::vector<double> r = s.labels == Setting::Codes ? rate : totalsRates(p, s, pk);
    const std::vector<double> values = literalValues(p, s, pk, r);
    const std::vector<double> mean = literalMeans(p, s, pk, values);
    // Errors are measured against the largest finite mean of the relabelling, so a mean near zero
    // through cancellation is not held to a relative precision of its own. The tiny start value
    // keeps the division defined when all means are 0.
    double scale = 1e-300;
    for (double v : mean) if (v == v && std::isfinite(v)) scale = std::max(scale, std::fabs(v));
    for (int32_t e = 0; e < nStat; ++e) {
      const double got = k < 0 ? mine[e] : stats[k + size_t(nPerm) * e];
      // An undefined statistic must be undefined on both sides. Infinite ones have no usable
      // difference, so they go to same() below.
      ASSERT_EQ(got != got, mean[e] != mean[e]) << s.name << " relabelling " << k;
      if (got == got && std::isfinite(got)) worst = std::max(worst, std::fabs(got - mean[e]) / scale);
      else ASSERT_TRUE(same(got, mean[e]));
    }
    if (k < 0) continue;
    for (size_t e = 0; e < values.size(); ++e) {
      // A tie adds to both counts, and a comparison with NaN adds to neither. Observed and
      // relabelled values come from the same routine here, so ties are exact.
      ge[e] += values[e] >= observed[e];
      le[e] += values[e] <= observed[e];
    }
  }
  EXPECT_LT(worst, 1e-12) << s.name;
  std::vector<uint16_t> kGe(ge.size()), kLe(le.size());
  std::vector<unsigned char> undefined(ge.size());
  tarnweave::relabelPointCounts(job, kGe.data(), kLe.data());
  tarnweave::relabelPointUndefined(job, undefined.data());
  // An entry counts as undefined by its observed value alone, and its counts are then not
  // compared.
  for (size_t e = 0; e < ge.size(); ++e) {
    ASSERT_EQ(undefined[e] != 0, observed[e] != observed[e]) << s.name << " entry " << e;
    if (undefined[e]) continue;
    ASSERT_EQ(kGe[e], ge[e]) << s.name << " entry " << e;
    ASSERT_EQ(kLe[e], le[e]) << s.name << " entry " << e;
  }
}

// A relabelling that gives the observed labels back (swapping points of the
// same label) goes the same way as the observed labels, so it ties with
// them bit for bit.
TEST_P(RelabelAgainstLiteral, ObservedLabelsTieExactly) {
  const Setting s = GetParam();
  const Pattern p = makePattern(s, 23);
  std::vector<int32_t> identity(p.n);
  std::iota(identity.begin(), identity.end(), 0);
  tarnweave::RelabelJob job =
      tarnweave::startRelabel(inputOf(p, s, totalsRates(p, s, identity), true));
  const int32_t nStat = tarnweave::relabelStatistics(job);
  std::vector<int32_t> perm(identity);
  // Within a label the k-th point takes its label from the k-th point counted from the end. If
  // label 0 sat at points 2, 5 and 9, then perm[2] = 9, perm[5] = 5 and perm[9] = 2: the points
  // change places but every point keeps its observed code.
  std::vector<int32_t> byLabel[3];
  for (int32_t i = 0; i < p.n; ++i) byLabel[p.codes[i]].push_back(i);
  for (auto& v : byLabel) std::reverse(v.begin(), v.end());
  for (int32_t k = 0, t[3] = {0, 0, 0}; k < p.n; ++k) perm[k] = byLabel[p.codes[k]][t[p.codes[k]]++];
  // With weights the swapped points keep their own weights, and membership
  // rows differ point by point: only the identity gives the observed
  // values back there.
  if (weighted(s) || members(s)) perm = identity;
  std::vector<double> stats(nStat), observed(nStat);
  tarnweave::continueRelabel(job, perm.data(), 1, stats.data());
  tarnweave::relabelObserved(job, observed.data());
  for (int32_t e = 0; e < nStat; ++e) ASSERT_TRUE(same(stats[e], observed[e])) << e;
  // 12 is 3 neighbour labels by 4 bins.
  std::vector<uint16_t> ge(size_t(p.n) * 12), le(ge.size());
  std::vector<unsigned char> undefined(ge.size());
  tarnweave::relabelPointCounts(job, ge.data(), le.data());
  tarnweave::relabelPointUndefined(job, undefined.data());
  for (size_t e = 0; e < ge.size(); ++e) {
    if (undefined[e]) continue;
    // The single relabelling equals the observed value, so it is both at least and at most that
    // value and each count is exactly 1. A difference in the last bit would leave one of them at
    // 0.
    ASSERT_EQ(ge[e], 1);
    ASSERT_EQ(le[e], 1);
  }
}

// GoogleTest builds the test name from this, so names must be unique within the suite and made of
// letters and digits.
std::string settingName(const ::testing::TestParamInfo<Setting>& info) {
  return info.param.name;
}

using T = CurveTransform;
// The fields after the name are transform, factor, labels, includeSelf and intensity. The first
// eleven settings leave out the last one, which then defaults to false.
INSTANTIATE_TEST_SUITE_P(
    Settings, RelabelAgainstLiteral,
    ::testing::Values(
        Setting{"RootsPlain", T::SqrtDifference, Setting::None, Setting::Codes, false},
        Setting{"RootsEdge", T::SqrtDifference, Setting::Edge, Setting::Codes, false},
        Setting{"RootsEdgeSelf", T::SqrtDifference, Setting::Edge, Setting::Codes, true},
        Setting{"CountsEdge", T::Count, Setting::Edge, Setting::Codes, false},
        Setting{"StandardisedConstant", T::Standardised, Setting::Constant, Setting::Codes, false},
        Setting{"StandardisedEdge", T::Standardised, Setting::Edge, Setting::Codes, false},
        Setting{"LMinusRPlain", T::LMinusR, Setting::None, Setting::Codes, true},
        Setting{"LMinusREdge", T::LMinusR, Setting::Edge, Setting::Codes, false},
        Setting{"RootsWeighted", T::SqrtDifference, Setting::Edge, Setting::Weights, false},
        Setting{"StandardisedMembers", T::Standardised, Setting::None, Setting::Members, true},
        Setting{"RootsMembersEdge", T::SqrtDifference, Setting::Edge, Setting::Members, false},
        Setting{"RootsEdgeIntensity", T::SqrtDifference, Setting::Edge, Setting::Codes, false, true},
        Setting{"CountsSelfIntensity", T::Count, Setting::None, Setting::Codes, true, true},
        Setting{"StandardisedWeightedIntensity", T::Standardised, Setting::Edge,
                Setting::Weights, false, true},
        Setting{"LMinusRMembersIntensity", T::LMinusR, Setting::Constant, Setting::Members,
                true, true}),
    settingName);

TEST(RelabelPaths, FastWhereCountsAreWholeAndRatesStay) {
  struct Case {
    Setting s;
    bool fast;
  };
  // Weights, memberships and an intensity each rule out the fast way. Cases c and d differ in the
  // factor alone: a standardised curve stays fast with one factor for all points, but not with one
  // that varies from point to point.
  const Case cases[] = {
      {{"a", T::SqrtDifference, Setting::Edge, Setting::Codes, false}, true},
      {{"b", T::Count, Setting::Edge, Setting::Codes, false}, true},
      {{"c", T::Standardised, Setting::Constant, Setting::Codes, false}, true},
      {{"d", T::Standardised, Setting::Edge, Setting::Codes, false}, false},
      {{"e", T::SqrtDifference, Setting::None, Setting::Weights, false}, false},
      {{"f", T::SqrtDifference, Setting::None, Setting::Members, false}, false},
      {{"g", T::Count, Setting::None, Setting::Codes, false, true}, false},
  };
  for (const Case& c : cases) {
    const Pattern p = makePattern(c.s, 3);
    std::vector<int32_t> identity(p.n);
    std::iota(identity.begin(), identity.end(), 0);
    tarnweave::RelabelJob job =
        tarnweave::startRelabel(inputOf(p, c.s, totalsRates(p, c.s, identity), true));
    EXPECT_EQ(tarnweave::relabelIsFast(job), c.fast) << c.s.name;
    EXPECT_EQ(tarnweave::relabelPointIsFast(job), c.fast) << c.s.name;
    // The chunk size itself must already be refused as the second argument, so callers have to
    // stay below it.
    EXPECT_THROW(tarnweave::relabelTake(job, tarnweave::relabelChunkSize(job), identity.data()),
                 std::out_of_range);
  }
}

// Each stratum's points take labels from their own stratum only, points
// outside every stratum keep theirs, and the six orders of a stratum of
// three come about equally often.
TEST(RelabelShuffle, StrataKeepTheirLabelsAndOrdersAreUniform) {
  // Stratum 1 holds points 0, 2 and 5, stratum 2 holds points 1, 4, 6 and 7, and point 3 belongs
  // to none.
  const std::vector<int32_t> stratum = {1, 2, 1, 0, 2, 1, 2, 2};
  const tarnweave::Strata s = tarnweave::groupStrata(stratum.data(), 8, 2);
  std::mt19937_64 g(9);
  std::vector<int32_t> perm(8), scratch;
  std::map<std::vector<int32_t>, int> seen;
  const int draws = 60000;
  for (int d = 0; d < draws; ++d) {
    tarnweave::shuffleStrata(s, g, perm.data(), scratch);
    for (int32_t i = 0; i < 8; ++i) ASSERT_EQ(stratum[perm[i]], stratum[i]);
    ASSERT_EQ(perm[3], 3);
    // The key is the order in which the three points of stratum 1 received their labels, one of
    // the 3! = 6 arrangements of 0, 2 and 5.
    ++seen[{perm[0], perm[2], perm[5]}];
  }
  ASSERT_EQ(seen.size(), 6u);
  // Each order is expected 60000 / 6 = 10000 times, and 5 * sqrt(10000) = 500 is allowed either
  // way. That is more than five standard deviations, and the fixed seed makes the outcome
  // repeatable.
  for (const auto& kv : seen) EXPECT_NEAR(kv.second, draws / 6.0, 5 * std::sqrt(draws / 6.0));
  // Stratum 3 lies above the declared number of two strata.
  const std::vector<int32_t> bad = {1, 3};
  EXPECT_THROW(tarnweave::groupStrata(bad.data(), 2, 2), std::invalid_argument);
}

}  // namespace

namespace {

// Only the wanted pairs: the restricted job against the full one on the
// same relabellings, every wanted statistic and per-point count bit for bit.
struct WantedCase {
  // In the case names, Point marks perPoint and Fixed marks fixedLabels, while Fast or Dense
  // states the way the job is expected to go.
  std::string name;
  CurveTransform transform;
  bool weighted, intensity, edge, perPoint;
  // Points of labels 1, 3 and 4 keep theirs: 1 is the neighbour label of
  // wanted pairs and the own label of none, 3 the other way round, 4 in no
  // pair at all.
  bool fixedLabels;
};

class RelabelWanted : public ::testing::TestWithParam<WantedCase> {};

TEST_P(RelabelWanted, EqualsTheFullRunForTheWantedPairs) {
  const WantedCase c = GetParam();
  const int32_t n = 300, L = 5, B = 4;
  std::mt19937_64 g(41);
  std::uniform_real_distribution<double> u(0, 1);
  std::vector<double> x(n), y(n), weight(n), intensity(size_t(n) * L);
  std::vector<int32_t> codes(n), stratum(n);
  for (int32_t i = 0; i < n; ++i) {
    x[i] = 20 * u(g);
    y[i] = 20 * u(g);
    codes[i] = static_cast<int32_t>(g() % L);
    weight[i] = 0.3 + u(g);
    // Stratum 0 freezes a point, so with fixedLabels only labels 0 and 2 move, each within its
    // half of the square.
    stratum[i] = c.fixedLabels && (codes[i] == 1 || codes[i] >= 3) ? 0 : (y[i] < 10 ? 1 : 2);
  }
  for (size_t e = 0; e < intensity.size(); ++e) intensity[e] = 0.2 + u(g);
  const std::vector<double> breaks = {0, 1, 2.5, 3.5, 5};
  std::vector<int32_t> factorRow;
  std::vector<double> factorValue;
  // Listed points share the factors 0.55, 0.65, 0.75 and 0.85 over the four bins; points not
  // listed have no factor row.
  if (c.edge) {
    for (int32_t i = 0; i < n; ++i)
      if (x[i] + y[i] < 10) factorRow.push_back(i);
    for (int32_t m = 0; m < B; ++m)
      for (size_t r = 0; r < factorRow.size(); ++r) factorValue.push_back(0.55 + 0.1 * m);
  }
  // Own label by row: 0 -> 1, 2 -> 1, 0 -> 0, 3 -> 0.
  std::vector<unsigned char> wanted(size_t(L) * L, 0);
  // The table is column-major with the own label as the row, a + 5 * b, so these four pairs set
  // entries 5, 7, 0 and 3.
  for (auto [a, b] : {std::pair{0, 1}, {2, 1}, {0, 0}, {3, 0}}) wanted[a + L * b] = 1;

  tarnweave::RelabelInput in;
  in.n = n;
  in.nLabels = L;
  in.x = x.data();
  in.y = y.data();
  in.breaks = breaks;
  in.codes = codes.data();
  in.pointWeight = c.weighted ? weight.data() : nullptr;
  in.intensity = c.intensity ? intensity.data() : nullptr;
  in.radii.assign(breaks.begin() + 1, breaks.end());
  // Rates come from plain label counts in every case, even with weights or an intensity. Both jobs
  // get the same ones, and the test is about their agreement, not about the values.
  std::vector<double> total(L, 0.0);
  for (int32_t i = 0; i < n; ++i) total[codes[i]] += 1;
  for (int32_t b = 0; b < L; ++b) in.labelRate.push_back(total[b] / 400.0);
  in.ratesFromTotals = c.weighted && !c.intensity;
  in.area = 400.0;
  in.nFactorRows = static_cast<int32_t>(factorRow.size());
  in.factorRow = factorRow.data();
  in.factorValue = factorValue.data();
  in.transform = c.transform;
  in.perPoint = c.perPoint;
  // The full job must be started before pairWanted and stratum are set, because both jobs are
  // built from the same input object.
  tarnweave::RelabelJob full = tarnweave::startRelabel(in);
  in.pairWanted = wanted.data();
  in.stratum = stratum.data();
  tarnweave::RelabelJob part = tarnweave::startRelabel(in);
  // Equality to the last bit can be asked for only if both jobs calculate the same way, so this is
  // checked first.
  ASSERT_EQ(tarnweave::relabelIsFast(part), tarnweave::relabelIsFast(full));
  EXPECT_EQ(tarnweave::relabelIsFast(full), !c.weighted && !c.intensity &&
                                                (!c.edge || c.transform != T::Standardised))
      << c.name;

  const tarnweave::Strata strata = tarnweave::groupStrata(stratum.data(), n, 2);
  const int32_t nPerm = 150;  // more than a chunk of either way
  std::vector<int32_t> perm(size_t(n) * nPerm), scratch;
  for (int32_t k = 0; k < nPerm; ++k)
    tarnweave::shuffleStrata(strata, g, perm.data() + size_t(k) * n, scratch);
  const int32_t nStat = tarnweave::relabelStatistics(full);
  ASSERT_EQ(tarnweave::relabelStatistics(part), nStat);
  // Room for one more set than there are relabellings: the observed statistics go behind the
  // others, from nPerm * nStat on.
  std::vector<double> fullStats(size_t(nPerm + 1) * nStat), partStats(fullStats.size());
  tarnweave::continueRelabel(full, perm.data(), nPerm, fullStats.data());
  tarnweave::continueRelabel(part, perm.data(), nPerm, partStats.data());
  tarnweave::relabelObserved(full, fullStats.data() + size_t(nPerm) * nStat);
  tarnweave::relabelObserved(part, partStats.data() + size_t(nPerm) * nStat);
  int64_t defined = 0;
  for (int32_t e = 0; e < nStat; ++e) {
    // Undoes the order own label, neighbour label, bin. Entry 57 gives a = 57 % 5 = 2 and b = 11 %
    // 5 = 1, a wanted pair.
    const int32_t a = e % L, b = (e / L) % L;
    for (int32_t k = 0; k < nPerm; ++k) {
      const double f = fullStats[k + size_t(nPerm) * e], p = partStats[k + size_t(nPerm) * e];
      // The restricted job must report NaN for a pair nobody asked for, not a number left over
      // from its work.
      if (!wanted[a + L * b]) {
        ASSERT_TRUE(p != p) << c.name << " unwanted " << a << " " << b;
        continue;
      }
      ASSERT_TRUE(same(f, p)) << c.name << " pair " << a << " " << b << " relabelling " << k;
      defined += f == f;
    }
    const double f = fullStats[size_t(nPerm) * nStat + e], p = partStats[size_t(nPerm) * nStat + e];
    ASSERT_TRUE(wanted[a + L * b] ? same(f, p) : p != p) << c.name << " observed " << e;
  }
  // Two NaN pass as equal, so without this check the test would succeed even if no wanted
  // statistic were ever defined.
  EXPECT_GT(defined, 0);
  if (!c.perPoint) return;
  // The restricted job has columns for the neighbour labels 0 and 1 alone.
  const std::vector<int32_t> columns = tarnweave::relabelPointLabels(part);
  ASSERT_EQ(columns, (std::vector<int32_t>{0, 1}));
  ASSERT_EQ(tarnweave::relabelPointLabels(full).size(), size_t(L));
  const int32_t C = static_cast<int32_t>(columns.size());
  const size_t cells = size_t(n) * L * B, partCells = size_t(n) * C * B;
  std::vector<uint16_t> fGe(cells), fLe(cells), pGe(partCells), pLe(partCells);
  std::vector<unsigned char> fUndefined(cells), pUndefined(partCells);
  tarnweave::relabelPointCounts(full, fGe.data(), fLe.data());
  tarnweave::relabelPointCounts(part, pGe.data(), pLe.data());
  tarnweave::relabelPointUndefined(full, fUndefined.data());
  tarnweave::relabelPointUndefined(part, pUndefined.data());
  // Walks the restricted job's entries and finds each one's place in the full layout, which has
  // five columns per bin instead of two. Entry 1000 is point 100, column 1, bin 1; its label is 1,
  // so the full entry is 100 + 300 * (1 + 5 * 1) = 1900.
  for (size_t e = 0; e < partCells; ++e) {
    const int32_t i = static_cast<int32_t>(e % n);
    const int32_t col = static_cast<int32_t>((e / n) % C), m = static_cast<int32_t>(e / (size_t(n) * C));
    const int32_t b = columns[col];
    const size_t f = i + size_t(n) * (b + size_t(L) * m);
    // The observed label decides whether a point's entry is wanted. A column exists as soon as one
    // own label wants it, so it also has entries for points of other labels, and those counts must
    // stay 0.
    if (!wanted[codes[i] + L * b]) {
      ASSERT_EQ(pGe[e] + pLe[e], 0) << c.name << " entry " << e;
      continue;
    }
    ASSERT_EQ(pUndefined[e], fUndefined[f]) << c.name << " entry " << e;
    ASSERT_EQ(pGe[e], fGe[f]) << c.name << " entry " << e;
    ASSERT_EQ(pLe[e], fLe[f]) << c.name << " entry " << e;
  }
}

std::string wantedName(const ::testing::TestParamInfo<WantedCase>& info) {
  return info.param.name;
}

INSTANTIATE_TEST_SUITE_P(
    Ways, RelabelWanted,
    ::testing::Values(
        WantedCase{"FastRoots", T::SqrtDifference, false, false, true, false, false},
        WantedCase{"FastRootsPointFixed", T::SqrtDifference, false, false, true, true, true},
        WantedCase{"FastCountsPoint", T::Count, false, false, false, true, false},
        WantedCase{"FastStandardisedFixed", T::Standardised, false, false, false, false, true},
        WantedCase{"DenseStandardisedEdgePoint", T::Standardised, false, false, true, true, false},
        WantedCase{"DenseWeightedFixed", T::SqrtDifference, true, false, true, false, true},
        WantedCase{"DenseWeightedPointFixed", T::LMinusR, true, false, false, true, true},
        WantedCase{"DenseIntensityPointFixed", T::SqrtDifference, false, true, true, true, true}),
    wantedName);

TEST(RelabelWanted, RefusedWithMemberships) {
  // Two points at distance 1 inside the single bin from 0 to 2, each with one membership of weight
  // 1. The other inputs are filled in plainly, so that the wanted pairs beside memberships are
  // what stands out.
  const int32_t start[] = {0, 1, 2}, label[] = {0, 1};
  const double weight[] = {1, 1}, x[] = {0, 1}, y[] = {0, 0};
  const unsigned char wanted[] = {1, 0, 0, 0};
  tarnweave::RelabelInput in;
  in.n = 2;
  in.nLabels = 2;
  in.x = x;
  in.y = y;
  in.breaks = {0, 2};
  in.radii = {2};
  in.memberStart = start;
  in.memberLabel = label;
  in.memberWeight = weight;
  in.labelRate = {1, 1};
  in.pairWanted = wanted;
  EXPECT_THROW(tarnweave::startRelabel(in), std::invalid_argument);
}

}  // namespace
