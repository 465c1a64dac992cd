#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "local_curve_neighbours.h"
#include "tarnweave.h"

namespace {

using tarnweave::LocalCurves;

const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();
const double kPi = 3.141592653589793;
// pi x kUnitRate rounds to exactly 1, so with radius 1 and factor 1 the
// expected value is 1 and the standardised difference is observed - 1, exact
// for whole counts and for observed values in [0.5, 2].
const double kUnitRate = 1 / kPi;

const bool kX87 = std::numeric_limits<long double>::digits == 64;

bool same(double a, double b) {
  return a == b || (std::isnan(a) && std::isnan(b));
}

// A labelled pattern with memberships in compressed rows. For the one-label
// kernel, point i's label is label[start[i]] (one membership of weight 1).
struct Pattern {
  std::vector<double> x, y, pointWeight;
  std::vector<int32_t> start{0}, label;
  std::vector<double> weight;
  int32_t nLabels = 1;

  int32_t n() const { return static_cast<int32_t>(x.size()); }
  void add(double px, double py, int32_t lab, double w = 1) {
    x.push_back(px);
    y.push_back(py);
    pointWeight.push_back(w);
    label.push_back(lab);
    weight.push_back(1);
    start.push_back(static_cast<int32_t>(label.size()));
  }
};

struct Settings {
  std::vector<double> breaks;
  std::vector<double> radii;      // default: 1 per bin
  std::vector<double> labelRate;  // default: kUnitRate per label
  std::vector<double> areaFactor; // default: 1 everywhere
  bool sqrtDifference = false;
  bool includeSelf = false;
};

int32_t binsOf(const Settings& s) { return static_cast<int32_t>(s.breaks.size()) - 1; }

void fillDefaults(const Pattern& p, Settings& s) {
  const int32_t nBins = std::max(binsOf(s), 0);
  if (s.radii.empty()) s.radii.assign(nBins, 1.0);
  if (s.labelRate.empty()) s.labelRate.assign(p.nLabels, kUnitRate);
  if (s.areaFactor.empty()) s.areaFactor.assign(size_t(p.n()) * nBins, 1.0);
}

LocalCurves runOneLabel(const Pattern& p, Settings s) {
  fillDefaults(p, s);
  return tarnweave::localCurves(p.x.data(), p.y.data(), p.label.data(), p.n(),
                                p.nLabels, s.breaks, s.radii,
                                p.pointWeight.data(), s.labelRate,
                                s.areaFactor.data(), s.sqrtDifference,
                                s.includeSelf);
}

LocalCurves runWeighted(const Pattern& p, Settings s) {
  fillDefaults(p, s);
  return tarnweave::localCurvesWeighted(
      p.x.data(), p.y.data(), p.start.data(), p.label.data(), p.weight.data(),
      p.n(), p.nLabels, s.breaks, s.radii, p.pointWeight.data(), s.labelRate,
      s.areaFactor.data(), s.sqrtDifference, s.includeSelf);
}

// The writing entries, into a buffer prefilled with a marker so that an
// entry left unwritten shows.
struct Written {
  LocalCurves rec;
  std::vector<double> values;
};

const double kMarker = 12345.678;

// A NaN with a payload, as R's NA: told apart from other NaNs by its bits.
double payloadNaN() {
  const uint64_t bits = 0x7FF00000000007A2ULL;
  double v;
  std::memcpy(&v, &bits, sizeof v);
  return v;
}

bool sameBits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

size_t entriesOf(const Pattern& p, const Settings& s) {
  return tarnweave::localCurveEntries(p.n(), p.nLabels, binsOf(s));
}

// A request for the pattern's labels (memberships when weighted), writing
// into w's buffer.
tarnweave::LocalCurveRequest requestFor(const Pattern& p, const Settings& s,
                                        bool weighted, Written& w) {
  tarnweave::LocalCurveRequest r;
  r.x = p.x.data();
  r.y = p.y.data();
  r.n = p.n();
  r.nLabels = p.nLabels;
  if (weighted) {
    r.memberStart = p.start.data();
    r.memberLabel = p.label.data();
    r.memberWeight = p.weight.data();
  } else {
    r.labels = p.label.data();
  }
  r.pointWeight = p.pointWeight.data();
  r.breaks = s.breaks;
  r.radii = s.radii;
  r.labelRate = s.labelRate;
  r.areaFactor = s.areaFactor.data();
  r.includeSelf = s.includeSelf;
  w.values.assign(entriesOf(p, s), kMarker);
  r.values = w.values.data();
  r.missing = payloadNaN();
  return r;
}

Written runInto(const Pattern& p, Settings s, bool weighted) {
  fillDefaults(p, s);
  Written w;
  tarnweave::LocalCurveRequest r = requestFor(p, s, weighted, w);
  r.transform = s.sqrtDifference ? tarnweave::CurveTransform::SqrtDifference
                                 : tarnweave::CurveTransform::Standardised;
  w.rec = tarnweave::runLocalCurves(r);
  return w;
}

// Complete curves; an empty factor in s means none (factor 1).
Written runComplete(const Pattern& p, Settings s, bool weighted,
                    tarnweave::CurveTransform transform) {
  const bool noFactor = s.areaFactor.empty();
  fillDefaults(p, s);
  Written w;
  tarnweave::LocalCurveRequest r = requestFor(p, s, weighted, w);
  if (noFactor) r.areaFactor = nullptr;
  r.mode = tarnweave::CurveMode::Complete;
  r.transform = transform;
  w.rec = tarnweave::runLocalCurves(r);
  return w;
}

// The record's values written into a buffer: the missing value exactly where
// the record holds NaN, every other entry bit for bit.
void expectWrittenRecord(const Written& w, const LocalCurves& want) {
  EXPECT_TRUE(w.rec.values.empty());
  ASSERT_EQ(w.values.size(), want.values.size());
  for (size_t e = 0; e < want.values.size(); ++e) {
    const double expected = std::isnan(want.values[e]) ? payloadNaN() : want.values[e];
    ASSERT_TRUE(sameBits(w.values[e], expected))
        << "entry " << e << ": " << w.values[e] << " vs " << want.values[e];
  }
  EXPECT_EQ(w.rec.pointUsed, want.pointUsed);
  EXPECT_EQ(w.rec.binUsed, want.binUsed);
  EXPECT_EQ(w.rec.labelUsed, want.labelUsed);
}

double value(const LocalCurves& r, int l, int k, int m) {
  return r.values[l + size_t(r.nPoints) * (k + size_t(r.nLabels) * m)];
}

// Observed value under the unit settings.
double observed(const LocalCurves& r, int l, int k, int m) {
  return value(r, l, k, m) + 1;
}

void expectSameRecord(const LocalCurves& a, const LocalCurves& b) {
  ASSERT_EQ(a.values.size(), b.values.size());
  for (size_t e = 0; e < a.values.size(); ++e)
    ASSERT_TRUE(same(a.values[e], b.values[e]))
        << "entry " << e << ": " << a.values[e] << " vs " << b.values[e];
  EXPECT_EQ(a.pointUsed, b.pointUsed);
  EXPECT_EQ(a.binUsed, b.binUsed);
  EXPECT_EQ(a.labelUsed, b.labelUsed);
}

// ------------------------------------------------------------ record shape

TEST(LocalCurves, ShapeOfSkippedComputations) {
  Pattern two;
  two.nLabels = 3;
  two.add(0, 0, 0);
  two.add(1, 0, 2);
  struct Case {
    const char* name;
    Pattern pattern;
    std::vector<double> breaks;
    int32_t nBins;
  };
  const std::vector<Case> cases = {
      {"no points", Pattern{}, {0, 1, 2}, 2},
      {"one break", two, {0}, 0},
      {"no breaks", two, {}, -1},
  };
  for (const Case& c : cases) {
    for (bool weighted : {false, true}) {
      Settings s;
      s.breaks = c.breaks;
      const LocalCurves r =
          weighted ? runWeighted(c.pattern, s) : runOneLabel(c.pattern, s);
      const std::string what = std::string(c.name) + (weighted ? ", weighted" : "");
      EXPECT_EQ(r.nPoints, c.pattern.n()) << what;
      EXPECT_EQ(r.nBins, c.nBins) << what;
      EXPECT_EQ(r.nLabels, c.pattern.nLabels) << what;
      EXPECT_TRUE(r.values.empty()) << what;
      EXPECT_EQ(r.pointUsed, std::vector<unsigned char>(c.pattern.n(), 0)) << what;
      EXPECT_EQ(r.binUsed, std::vector<unsigned char>(std::max(c.nBins, 0), 0))
          << what;
      EXPECT_EQ(r.labelUsed, std::vector<unsigned char>(c.pattern.nLabels, 0))
          << what;
    }
  }
}

TEST(LocalCurves, LengthErrorForNegativeCountsAndImpossibleTables) {
  const std::vector<double> xy(4, 0.0);
  const std::vector<int32_t> labels(4, 0);
  const std::vector<double> breaks1024(1025, 1.0);
  struct Case {
    const char* name;
    int32_t n, nLabels;
    std::vector<double> breaks;
  };
  const std::vector<Case> cases = {
      {"negative points", -1, 1, {0, 1}},
      {"negative labels", 1, -1, {0, 1}},
      // 2^25 x 2^25 x 2^10 entries: more than a vector of 16-byte entries
      // can hold, refused before any coordinate is read.
      {"table too large", 1 << 25, 1 << 25, breaks1024},
  };
  for (const Case& c : cases) {
    try {
      tarnweave::localCurves(xy.data(), xy.data(), labels.data(), c.n, c.nLabels,
                             c.breaks, c.breaks, xy.data(), c.breaks, xy.data(),
                             true, false);
      ADD_FAILURE() << c.name << ": no exception";
    } catch (const std::length_error& e) {
      EXPECT_STREQ(e.what(), "cannot create std::vector larger than max_size()")
          << c.name;
    }
  }
}

// ------------------------------------------------------- bins of one pair

struct BinCase {
  const char* name;
  double dx, dy;
  std::vector<double> breaks;
  int bin;  // -1: the pair is not counted
};

class PairBin : public ::testing::TestWithParam<BinCase> {};

TEST_P(PairBin, CountsThePairInTheFirstBinReachingItsDistance) {
  const BinCase& c = GetParam();
  Pattern p;
  p.add(0, 0, 0);
  p.add(c.dx, c.dy, 0);
  Settings s;
  s.breaks = c.breaks;
  for (bool weighted : {false, true}) {
    const LocalCurves r = weighted ? runWeighted(p, s) : runOneLabel(p, s);
    const int nBins = binsOf(s);
    const unsigned char counted = c.bin >= 0;
    EXPECT_EQ(r.pointUsed, std::vector<unsigned char>(2, counted));
    EXPECT_EQ(r.labelUsed, std::vector<unsigned char>(1, counted));
    for (int m = 0; m < nBins; ++m) {
      EXPECT_EQ(r.binUsed[m], m == c.bin) << "bin " << m;
      for (int l = 0; l < 2; ++l) {
        // Only the pair's own bin is used; a value there means one neighbour.
        const double want = m == c.bin ? 1.0 : kNaN;
        EXPECT_TRUE(same(observed(r, l, 0, m), want))
            << "point " << l << " bin " << m << (weighted ? " weighted" : "");
      }
    }
  }
}

const double kBelow5 = std::nextafter(5.0, 0.0);

INSTANTIATE_TEST_SUITE_P(
    Edges, PairBin,
    ::testing::Values(
        BinCase{"exactly an inner edge", 3, 4, {0, 5, 10}, 0},
        BinCase{"just above an inner edge", 3, 4, {0, kBelow5, 10}, 1},
        BinCase{"exactly rmax", 3, 4, {0, 2.5, 5}, 1},
        // d2 = 25 + 2^-48, whose root rounds to 5.
        BinCase{"root rounds onto an inner edge", 5, 0x1p-24, {0, 5, 10}, 0},
        BinCase{"root rounds onto rmax from beyond", 5, 0x1p-24, {0, 2.5, 5}, -1},
        // d2 = 2^-1074 and d = 2^-537 > 2e-162, whose square rounds up to d2.
        BinCase{"tiny edge with an underflowing square", 0x1p-537, 0, {0, 2e-162, 1}, 1},
        BinCase{"just beyond rmax", 3, 4, {0, 2.5, kBelow5}, -1},
        BinCase{"first edge is never read", -4, 3, {7, 6, 8}, 0},
        BinCase{"edges out of order", 3, 4, {0, 3, 1, 5}, 2},
        BinCase{"NaN edge never matches", 3, 4, {0, kNaN, 5}, 1},
        BinCase{"an early edge above rmax", 3, 4, {0, 9, 1, 6}, 0},
        BinCase{"duplicate points, rmax 0", 0, 0, {0, 0}, 0},
        BinCase{"duplicate points, edge -0", 0, 0, {0, -0.0, 1}, 0},
        BinCase{"duplicate points, negative first edge", 0, 0, {0, -1, 1}, 1},
        BinCase{"negative rmax counts nothing", 0, 0, {0, -1}, -1},
        // d2 underflows to 0 = rmax^2 although the points are 10^7 rmax apart.
        BinCase{"underflowing square beyond a tiny rmax", 1e-163, 0, {0, 1e-170}, 0}),
    [](const ::testing::TestParamInfo<BinCase>& info) {
      std::string s = info.param.name;
      for (char& ch : s)
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
      return s;
    });

// -------------------------------------------------- curve values and flags

// A at the origin has label 1; B (label 0) lies 1 away and C (label 0) 5 away.
// B and C are 4 apart, so bin 1 is used although A's label-0 sum there is
// empty.
Pattern threePoints() {
  Pattern p;
  p.nLabels = 3;  // label 2 belongs to nobody
  p.add(0, 0, 1);
  p.add(1, 0, 0);
  p.add(5, 0, 0);
  return p;
}

TEST(LocalCurves, FactorOneWhereTheSumIsEmpty) {
  const Pattern p = threePoints();
  Settings s;
  s.breaks = {0, 2, 4, 6};
  s.radii = {1, 1, 1};
  s.labelRate = {1, 1, 1};
  // Factors of point A are 2, 3, 5 in bins 0, 1, 2.
  s.areaFactor = {2, 7, 7, 3, 7, 7, 5, 7, 7};
  const LocalCurves r = runOneLabel(p, s);
  ASSERT_EQ(r.binUsed, (std::vector<unsigned char>{1, 1, 1}));
  // observed 1, 1, 2; expected pi x 2, pi x 1 (untouched), pi x 5.
  const double want[] = {(1 - kPi * 2) / std::sqrt(kPi * 2),
                         (1 - kPi) / std::sqrt(kPi),
                         (2 - kPi * 5) / std::sqrt(kPi * 5)};
  for (int m = 0; m < 3; ++m) EXPECT_EQ(value(r, 0, 0, m), want[m]) << m;
  // A's own label reaches it from nobody: observed 0, factor 1.
  for (int m = 0; m < 3; ++m)
    EXPECT_EQ(value(r, 0, 1, m), -kPi / std::sqrt(kPi)) << m;
}

TEST(LocalCurves, FlagsAndUnusedEntries) {
  const Pattern p = threePoints();
  Settings s;
  s.breaks = {0, 2, 4, 4.5, 6};
  const LocalCurves r = runOneLabel(p, s);
  EXPECT_EQ(r.pointUsed, (std::vector<unsigned char>{1, 1, 1}));
  EXPECT_EQ(r.binUsed, (std::vector<unsigned char>{1, 1, 0, 1}));
  EXPECT_EQ(r.labelUsed, (std::vector<unsigned char>{1, 1, 0}));
  for (int l = 0; l < 3; ++l)
    for (int k = 0; k < 3; ++k)
      for (int m = 0; m < 4; ++m) {
        const bool computed = k != 2 && m != 2;
        EXPECT_EQ(std::isnan(value(r, l, k, m)), !computed) << l << k << m;
      }
  // Cumulative: A sees B from bin 0 on and C from bin 3 on.
  EXPECT_EQ(observed(r, 0, 0, 0), 1);
  EXPECT_EQ(observed(r, 0, 0, 1), 1);
  EXPECT_EQ(observed(r, 0, 0, 3), 2);
  EXPECT_EQ(observed(r, 2, 0, 1), 1);  // C sees B at distance 4
  EXPECT_EQ(observed(r, 2, 1, 1), 0);
  EXPECT_EQ(observed(r, 2, 1, 3), 1);  // and A at 5
}

TEST(LocalCurves, ZeroExpectationGivesInfinityNaNOrTheRoot) {
  const Pattern p = threePoints();
  struct Case {
    const char* name;
    bool sqrtDifference;
    double label0, label1;  // A's values in bin 0
  };
  const std::vector<Case> cases = {
      // A has one label-0 neighbour and none of its own label.
      {"standardised", false, kInf, kNaN},
      {"square roots", true, 1.0, 0.0},
  };
  for (const Case& c : cases) {
    for (int zero = 0; zero < 2; ++zero) {
      Settings s;
      s.breaks = {0, 2, 6};
      s.sqrtDifference = c.sqrtDifference;
      // Either radius 0 in bin 0 or rate 0 for every label.
      s.radii = {zero == 0 ? 0.0 : 1.0, 1.0};
      s.labelRate = {zero == 1 ? 0.0 : 1.0, zero == 1 ? 0.0 : 1.0, 1.0};
      const LocalCurves r = runOneLabel(p, s);
      EXPECT_TRUE(same(value(r, 0, 0, 0), c.label0)) << c.name << zero;
      EXPECT_TRUE(same(value(r, 0, 1, 0), c.label1)) << c.name << zero;
    }
  }
}

TEST(LocalCurves, WritingIntoABufferMatchesTheRecord) {
  Pattern noMembers;
  noMembers.nLabels = 2;
  noMembers.x = {0, 0.5, 9};
  noMembers.y = {0, 0, 9};
  noMembers.pointWeight = {1, 1, 1};
  noMembers.start = {0, 0, 0, 0};
  struct Case {
    const char* name;
    Pattern pattern;
    std::vector<double> breaks;
    std::vector<double> labelRate;
    bool weightedOnly;
  };
  const std::vector<Case> cases = {
      {"unused bin and label", threePoints(), {0, 2, 4, 4.5, 6}, {}, false},
      // Rate 0: the standardised values of empty sums are 0 / 0.
      {"NaN values", threePoints(), {0, 2, 6}, {0, 0, 0}, false},
      {"unused point, nothing computed", noMembers, {0, 1, 2}, {}, true},
      {"no bins", threePoints(), {0}, {}, false},
  };
  for (const Case& c : cases)
    for (bool weighted : {false, true}) {
      if (c.weightedOnly && !weighted) continue;
      Settings s;
      s.breaks = c.breaks;
      s.labelRate = c.labelRate;
      SCOPED_TRACE(std::string(c.name) + (weighted ? ", weighted" : ""));
      expectWrittenRecord(runInto(c.pattern, s, weighted),
                          weighted ? runWeighted(c.pattern, s)
                                   : runOneLabel(c.pattern, s));
    }
}

// A used-only request without a factor is the record with factor 1 bit for
// bit, and refuses the transforms only complete curves have.
TEST(LocalCurveRequest, UsedOnlyWithoutFactorAndItsTransforms) {
  const Pattern p = threePoints();
  Settings s;
  s.breaks = {0, 2, 4, 4.5, 6};
  s.labelRate = {0.3, 0.7, 1.9};
  for (bool weighted : {false, true})
    for (bool sqrtDifference : {false, true}) {
      s.sqrtDifference = sqrtDifference;
      Settings filled = s;
      fillDefaults(p, filled);
      Written w;
      tarnweave::LocalCurveRequest r = requestFor(p, filled, weighted, w);
      r.areaFactor = nullptr;
      r.transform = sqrtDifference ? tarnweave::CurveTransform::SqrtDifference
                                   : tarnweave::CurveTransform::Standardised;
      w.rec = tarnweave::runLocalCurves(r);
      SCOPED_TRACE(std::string(weighted ? "weighted" : "one label") +
                   (sqrtDifference ? ", roots" : ", standardised"));
      expectWrittenRecord(w, weighted ? runWeighted(p, s)
                                      : runOneLabel(p, s));
    }
  for (tarnweave::CurveTransform t :
       {tarnweave::CurveTransform::LMinusR, tarnweave::CurveTransform::Count}) {
    Settings filled = s;
    fillDefaults(p, filled);
    Written w;
    tarnweave::LocalCurveRequest r = requestFor(p, filled, false, w);
    r.transform = t;
    EXPECT_THROW(tarnweave::runLocalCurves(r), std::invalid_argument);
  }
}

// Complete curves of A, B, C as above and D, isolated at (100, 0): every
// entry has a value, the factor applies even where no pair reached a sum.
TEST(LocalCurvesComplete, ValuesForIsolatedPointsAndEmptyBins) {
  using T = tarnweave::CurveTransform;
  Pattern p = threePoints();
  p.add(100, 0, 0);
  Settings s;
  s.breaks = {0, 2, 4, 4.5, 6};  // bin 2 holds no pair
  s.radii = {1, 2, 3, 4};
  s.labelRate = {0.5, 0.25, 0};  // label 2: nobody's, rate 0
  s.areaFactor.assign(4 * 4, 1.5);
  const double factorA[] = {2, 3, 5, 7};
  for (int m = 0; m < 4; ++m) s.areaFactor[0 + 4 * m] = factorA[m];
  auto expected = [&](int l, int k, int m) {
    return s.radii[m] * s.radii[m] * kPi * s.areaFactor[l + 4 * m] * s.labelRate[k];
  };
  struct Case {
    T transform;
    int point, label, bin;
    double want;
  };
  const double eD = expected(3, 0, 1), eA2 = expected(0, 0, 2);
  const std::vector<Case> cases = {
      {T::Count, 3, 0, 3, 0},   // D: no neighbour
      {T::Count, 0, 0, 2, 1},   // A: B from bin 0, C (5 away) from bin 3
      {T::Count, 0, 0, 3, 2},
      {T::Count, 0, 2, 1, 0},
      {T::SqrtDifference, 3, 0, 1, 0 - std::sqrt(eD)},
      {T::SqrtDifference, 0, 0, 2, 1 - std::sqrt(eA2)},
      {T::SqrtDifference, 0, 2, 0, 0},
      {T::Standardised, 3, 0, 1, (0 - eD) / std::sqrt(eD)},
      {T::Standardised, 0, 0, 2, (1 - eA2) / std::sqrt(eA2)},
      {T::Standardised, 0, 2, 0, kNaN},  // 0 / 0
      {T::LMinusR, 0, 0, 3, std::sqrt(2 / (kPi * 0.5 * 7)) - 4},
      {T::LMinusR, 0, 0, 2, std::sqrt(1 / (kPi * 0.5 * 5)) - 3},
      {T::LMinusR, 3, 1, 0, -1},
      {T::LMinusR, 2, 2, 0, kNaN},
  };
  for (bool weighted : {false, true})
    for (const Case& c : cases) {
      const Written w = runComplete(p, s, weighted, c.transform);
      const double got = w.values[c.point + 4 * (c.label + 3 * c.bin)];
      const double want = std::isnan(c.want) ? payloadNaN() : c.want;
      EXPECT_TRUE(sameBits(got, want))
          << "transform " << static_cast<int>(c.transform) << " point "
          << c.point << " label " << c.label << " bin " << c.bin << ": " << got
          << " vs " << c.want << (weighted ? ", weighted" : "");
      EXPECT_TRUE(w.rec.values.empty());
      // The flags are those of the scan.
      EXPECT_EQ(w.rec.pointUsed, (std::vector<unsigned char>{1, 1, 1, 0}));
      EXPECT_EQ(w.rec.binUsed, (std::vector<unsigned char>{1, 1, 0, 1}));
      EXPECT_EQ(w.rec.labelUsed, (std::vector<unsigned char>{1, 1, 0}));
    }
}

TEST(LocalCurvesComplete, EmptyShapesWriteNothing) {
  for (const std::vector<double>& breaks : {std::vector<double>{0}, std::vector<double>{}}) {
    Settings s;
    s.breaks = breaks;
    const Written w = runComplete(threePoints(), s, false,
                                  tarnweave::CurveTransform::Count);
    EXPECT_TRUE(w.values.empty());
    EXPECT_EQ(w.rec.nBins, binsOf(s));
    EXPECT_EQ(w.rec.pointUsed, std::vector<unsigned char>(3, 0));
  }
}

TEST(LocalCurves, SelfTerms) {
  Pattern single;
  single.nLabels = 2;
  single.add(3, 3, 1, 2.5);
  Settings s;
  s.breaks = {-1, -0.5, 4};  // the self term lands in bin 0 all the same
  s.includeSelf = true;
  LocalCurves r = runOneLabel(single, s);
  EXPECT_EQ(r.pointUsed, std::vector<unsigned char>{1});
  EXPECT_EQ(r.binUsed, (std::vector<unsigned char>{1, 0}));
  EXPECT_EQ(r.labelUsed, (std::vector<unsigned char>{0, 1}));
  EXPECT_EQ(observed(r, 0, 1, 0), 2.5);
  EXPECT_TRUE(std::isnan(value(r, 0, 1, 1)));
  EXPECT_TRUE(std::isnan(value(r, 0, 0, 0)));

  s.includeSelf = false;
  r = runOneLabel(single, s);
  EXPECT_EQ(r.pointUsed, std::vector<unsigned char>{0});
  EXPECT_EQ(r.binUsed, (std::vector<unsigned char>{0, 0}));
  EXPECT_TRUE(std::isnan(value(r, 0, 1, 0)));
}

// ------------------------------------------------------ weighted memberships

TEST(LocalCurvesWeighted, MembershipsSplitWhatANeighbourAdds) {
  // P has labels 0 and 2 with weights 0.25 and 0.75 and point weight 2; Q has
  // no membership; R has label 1 twice. Label 3 is nobody's.
  Pattern p;
  p.nLabels = 4;
  p.x = {0, 1, 0};
  p.y = {0, 0, 1};
  p.pointWeight = {2, 1, 3};
  p.start = {0, 2, 2, 4};
  p.label = {0, 2, 1, 1};
  p.weight = {0.25, 0.75, 0.5, 1};
  Settings s;
  s.breaks = {0, 1.2};
  s.includeSelf = false;
  const LocalCurves r = runWeighted(p, s);
  EXPECT_EQ(r.pointUsed, (std::vector<unsigned char>{1, 1, 1}));
  EXPECT_EQ(r.labelUsed, (std::vector<unsigned char>{1, 1, 1, 0}));
  // Q (point 1) sees P at 1 and R at sqrt(2) > 1.2.
  EXPECT_EQ(observed(r, 1, 0, 0), 0.5);
  EXPECT_EQ(observed(r, 1, 1, 0), 0);
  EXPECT_EQ(observed(r, 1, 2, 0), 1.5);
  // P sees Q (nothing) and R: 0.5 x 3 + 1 x 3.
  EXPECT_EQ(observed(r, 0, 1, 0), 4.5);
  EXPECT_EQ(observed(r, 0, 0, 0), 0);
  EXPECT_TRUE(std::isnan(value(r, 0, 3, 0)));

  s.includeSelf = true;
  const LocalCurves self = runWeighted(p, s);
  EXPECT_EQ(observed(self, 1, 0, 0), 0.5);  // Q adds nothing to itself
  EXPECT_EQ(observed(self, 0, 0, 0), 0.5);
  EXPECT_EQ(observed(self, 0, 2, 0), 1.5);
  EXPECT_EQ(observed(self, 2, 1, 0), 4.5);
}

TEST(LocalCurvesWeighted, PointsWithoutMembershipsStillTakePart) {
  Pattern p;
  p.nLabels = 2;
  p.x = {0, 0.5, 9};
  p.y = {0, 0, 9};
  p.pointWeight = {1, 1, 1};
  p.start = {0, 0, 0, 0};
  Settings s;
  s.breaks = {0, 1, 2};
  const LocalCurves r = runWeighted(p, s);
  EXPECT_EQ(r.pointUsed, (std::vector<unsigned char>{1, 1, 0}));
  EXPECT_EQ(r.binUsed, (std::vector<unsigned char>{1, 0}));
  EXPECT_EQ(r.labelUsed, (std::vector<unsigned char>{0, 0}));
  for (double v : r.values) EXPECT_TRUE(std::isnan(v));

  s.includeSelf = true;
  const LocalCurves self = runWeighted(p, s);
  EXPECT_EQ(self.pointUsed, (std::vector<unsigned char>{1, 1, 1}));
  EXPECT_EQ(self.binUsed, (std::vector<unsigned char>{1, 0}));
}

// --------------------------------------------- pinned extended-precision sums

const double k2m53 = std::ldexp(1.0, -53);
const double k2m64 = std::ldexp(1.0, -64);

// In extended precision 2^-64 + 2^-64 + 1 + 2^-53 is 1 + 2^-53 + 2^-63, which
// rounds up to 1 + 2^-52; any order that adds 1 before the two 2^-64 loses
// them and rounds to 1.
TEST(LocalCurves, SumsFollowTheScanOrderAcrossCells) {
  if (!kX87) GTEST_SKIP() << "needs the 64-bit significand of x87 long double";
  // Cell size 0.5; A is in row 1, column 1. P1 (row 0) and P2 (row 1, column
  // 0) come before A in the point order, P3 (row 1, column 2) and P4 (row 2)
  // after it. Indices run against that order.
  Pattern p;
  p.nLabels = 2;
  p.add(1.0, 1.7, 0, k2m53);  // P4
  p.add(1.6, 1.0, 0, 1.0);    // P3
  p.add(1.0, 1.0, 1);         // A
  p.add(0.4, 1.0, 0, k2m64);  // P2
  p.add(1.0, 0.3, 0, k2m64);  // P1
  Settings s;
  s.breaks = {0, 1};
  for (bool weighted : {false, true}) {
    const LocalCurves r = weighted ? runWeighted(p, s) : runOneLabel(p, s);
    EXPECT_EQ(value(r, 2, 0, 0), std::ldexp(1.0, -52)) << weighted;
  }
}

TEST(LocalCurves, SelfTermComesLast) {
  if (!kX87) GTEST_SKIP() << "needs the 64-bit significand of x87 long double";
  // 2^-64 + 2^-64 + 2^-53 is exact; adding the self term 1 last keeps it.
  Pattern p;
  p.add(0, 0, 0, 1.0);
  p.add(0.1, 0, 0, k2m64);
  p.add(0.2, 0, 0, k2m64);
  p.add(0.3, 0, 0, k2m53);
  Settings s;
  s.breaks = {0, 1};
  s.includeSelf = true;
  EXPECT_EQ(value(runOneLabel(p, s), 0, 0, 0), std::ldexp(1.0, -52));
}

TEST(LocalCurves, RunningTotalIsExtended) {
  if (!kX87) GTEST_SKIP() << "needs the 64-bit significand of x87 long double";
  // Bin sums 1, 2^-53, 2^-53: a double total would stay at 1.
  Pattern p;
  p.add(0, 0, 0);
  p.add(0.5, 0, 0, 1.0);
  p.add(1.5, 0, 0, k2m53);
  p.add(2.5, 0, 0, k2m53);
  Settings s;
  s.breaks = {0, 1, 2, 3};
  const LocalCurves r = runOneLabel(p, s);
  EXPECT_EQ(value(r, 0, 0, 1), 0.0);  // 1 + 2^-53 ties to 1
  EXPECT_EQ(value(r, 0, 0, 2), std::ldexp(1.0, -52));
}

TEST(LocalCurvesWeighted, MembershipsAddInTheirOrder) {
  if (!kX87) GTEST_SKIP() << "needs the 64-bit significand of x87 long double";
  Pattern p;
  p.x = {0, 0.5};
  p.y = {0, 0};
  p.pointWeight = {1, 1};
  p.start = {0, 0, 4};
  p.label = {0, 0, 0, 0};
  p.weight = {k2m64, k2m64, 1.0, k2m53};
  Settings s;
  s.breaks = {0, 1};
  EXPECT_EQ(value(runWeighted(p, s), 0, 0, 0), std::ldexp(1.0, -52));
}

// ------------------------------------------- random patterns against oracles

struct PatternCase {
  const char* name;
  int kind;
  std::vector<double> breaks;
};

// Whole-number and dyadic coordinates, so that many distances (3-4-5
// triangles, duplicates, lattice steps) fall exactly on bin edges.
Pattern makePattern(int kind, uint32_t seed) {
  std::mt19937 rng(seed);
  auto pick = [&rng](uint32_t k) { return static_cast<int>(rng() % k); };
  Pattern p;
  p.nLabels = 3;
  auto add = [&](double px, double py) {
    p.add(px, py, pick(3), 1 + pick(3));
  };
  switch (kind) {
    case 0:  // small box, many duplicates
      for (int i = 0; i < 80; ++i) add(pick(9), pick(9));
      break;
    case 1:  // wide span: the cell follows span / 2048
      for (int c = 0; c < 12; ++c) {
        const double cx = pick(6000), cy = pick(6000);
        for (int i = 0; i < 10; ++i) add(cx + pick(7), cy + pick(7));
      }
      add(0, 0);
      add(6010, 6010);
      break;
    case 2:  // lattice of step 0.75 on the cell edges when rmax is 3
      for (int i = 0; i < 90; ++i) add(0.75 * pick(13), 0.75 * pick(13));
      add(0, 0);
      add(9, 9);
      add(0, 9);
      add(9, 0);
      break;
    case 3:  // all on one spot
      for (int i = 0; i < 12; ++i) add(2.5, -1);
      break;
    case 4:  // one horizontal line
      for (int i = 0; i < 50; ++i) add(pick(40), 7);
      break;
    case 5:  // sparse: most points have no neighbour
      for (int i = 0; i < 40; ++i) add(pick(1000), pick(1000));
      break;
    case 6:  // a far outlier: the cell is span / 2048 = 488, the cluster sits in one
      for (int i = 0; i < 70; ++i) add(0.5 * pick(13), 0.5 * pick(13));
      add(1e6, -3e5);
      break;
    case 7:  // far-apart clusters across cell corners: span 102400, cells of 50
      add(0, 0);
      add(102400, 102400);
      for (const double cx : {50.0 * 700, 50.0 * 1500, 50.0 * 2047, 50.0 * 5})
        for (int i = 0; i < 20; ++i)
          add(cx - 3 + 0.5 * pick(13), 0.0125 * cx - 3 + 0.5 * pick(13));
      break;
    case 8:  // many points per fine cell, three clusters and an outlier
      for (int c = 0; c < 3; ++c)
        for (int i = 0; i < 500; ++i)
          add(40.0 * c + 0.25 * (pick(20) + pick(20)), 0.25 * (pick(20) + pick(20)));
      add(-5e5, 2e5);
      break;
    case 9:  // a far point 1e9 away from a lattice of step 2^-12: cells of 2^19
      for (int i = 0; i < 600; ++i) add(pick(128) / 4096.0, pick(128) / 4096.0);
      add(1e9, 1e9);
      break;
    case 10:  // clusters 2e15 apart, one where the step of the doubles is 1/4
      for (int i = 0; i < 100; ++i) add(0.125 * pick(24), 0.125 * pick(24));
      for (int i = 0; i < 100; ++i) add(1e15 + 0.25 * pick(12), 1e15 - 0.25 * pick(12));
      add(-1e15, 3e14);
      break;
    case 11:  // the extremes of the coordinates' range: 2^-400 steps and 1e150
      for (int i = 0; i < 120; ++i)
        add(std::ldexp(pick(16), -400), std::ldexp(pick(16), -400));
      add(1e150, -1e150);
      break;
  }
  return p;
}

// Random memberships: 0 to 3 per point, dyadic weights, repeated labels.
void randomMemberships(Pattern& p, uint32_t seed) {
  std::mt19937 rng(seed);
  const double weights[] = {0.25, 0.5, 1, 2};
  p.start = {0};
  p.label.clear();
  p.weight.clear();
  for (int i = 0; i < p.n(); ++i) {
    const int count = static_cast<int>(rng() % 4);
    for (int e = 0; e < count; ++e) {
      p.label.push_back(static_cast<int32_t>(rng() % p.nLabels));
      p.weight.push_back(weights[rng() % 4]);
    }
    p.start.push_back(static_cast<int32_t>(p.label.size()));
  }
}

// All pairs, no grid: cumulative weight per point, label and bin, and flags.
struct Direct {
  std::vector<double> observed;
  std::vector<unsigned char> touched;  // per point, label and bin
  std::vector<unsigned char> pointUsed, binUsed, labelUsed;
};

Direct directCount(const Pattern& p, const std::vector<double>& breaks,
                   bool includeSelf) {
  const int n = p.n(), nL = p.nLabels, nB = static_cast<int>(breaks.size()) - 1;
  Direct d;
  std::vector<double> perBin(size_t(n) * nL * nB, 0.0);
  d.touched.assign(perBin.size(), 0);
  d.pointUsed.assign(n, 0);
  d.binUsed.assign(nB, 0);
  d.labelUsed.assign(nL, 0);
  auto give = [&](int to, int from, int bin) {
    for (int e = p.start[from]; e < p.start[from + 1]; ++e) {
      const size_t at = to + size_t(n) * (p.label[e] + size_t(nL) * bin);
      perBin[at] += p.weight[e] * p.pointWeight[from];
      d.touched[at] = 1;
      d.labelUsed[p.label[e]] = 1;
    }
    d.pointUsed[to] = 1;
    d.binUsed[bin] = 1;
  };
  const double rmax = breaks[nB];
  for (int i = 0; i < n; ++i)
    for (int j = i + 1; j < n; ++j) {
      const double dx = p.x[j] - p.x[i], dy = p.y[j] - p.y[i];
      const double d2 = dx * dx + dy * dy;
      if (d2 > rmax * rmax) continue;
      const double dist = std::sqrt(d2);
      int bin = 0;
      while (bin < nB && !(dist <= breaks[bin + 1])) ++bin;
      if (bin == nB) continue;
      give(i, j, bin);
      give(j, i, bin);
    }
  if (includeSelf)
    for (int i = 0; i < n; ++i) give(i, i, 0);
  d.observed = perBin;
  for (int m = 1; m < nB; ++m)
    for (size_t e = 0; e < size_t(n) * nL; ++e)
      d.observed[e + size_t(n) * nL * m] += d.observed[e + size_t(n) * nL * (m - 1)];
  return d;
}

// nBins + 1 breaks from 0 to rmax in equal steps.
std::vector<double> evenBreaks(int nBins, double rmax) {
  std::vector<double> breaks(nBins + 1);
  for (int m = 0; m <= nBins; ++m) breaks[m] = rmax * m / nBins;
  return breaks;
}

class RandomPattern : public ::testing::TestWithParam<PatternCase> {};

TEST_P(RandomPattern, ObservedEqualsADirectAllPairsCount) {
  const PatternCase& c = GetParam();
  for (uint32_t seed = 1; seed <= 3; ++seed) {
    for (bool weighted : {false, true}) {
      Pattern p = makePattern(c.kind, seed);
      if (weighted) randomMemberships(p, seed + 100);
      for (bool includeSelf : {false, true}) {
        Settings s;
        s.breaks = c.breaks;
        s.includeSelf = includeSelf;
        const LocalCurves r = weighted ? runWeighted(p, s) : runOneLabel(p, s);
        const Direct d = directCount(p, c.breaks, includeSelf);
        const std::string what = "seed " + std::to_string(seed) +
                                 (weighted ? " weighted" : "") +
                                 (includeSelf ? " self" : "");
        ASSERT_EQ(r.pointUsed, d.pointUsed) << what;
        ASSERT_EQ(r.binUsed, d.binUsed) << what;
        ASSERT_EQ(r.labelUsed, d.labelUsed) << what;
        const int n = p.n(), nB = binsOf(s);
        for (int l = 0; l < n; ++l)
          for (int k = 0; k < p.nLabels; ++k)
            for (int m = 0; m < nB; ++m) {
              const bool used = d.pointUsed[l] && d.labelUsed[k] && d.binUsed[m];
              const double want =
                  used ? d.observed[l + size_t(n) * (k + size_t(p.nLabels) * m)]
                       : kNaN;
              ASSERT_TRUE(same(observed(r, l, k, m), want))
                  << what << " point " << l << " label " << k << " bin " << m
                  << ": " << observed(r, l, k, m) << " vs " << want;
            }
      }
    }
  }
}

// One membership of weight 1 per point is the one-label form, bit for bit,
// with arbitrary weights, factors, rates and radii.
TEST_P(RandomPattern, OneMembershipOfWeightOneMatchesOneLabel) {
  const PatternCase& c = GetParam();
  std::mt19937 rng(7);
  auto real = [&rng] { return (rng() % 1000000 + 1) / 1048576.0 + 0.1; };
  Pattern p = makePattern(c.kind, 4);
  for (double& w : p.pointWeight) w = real();
  Settings s;
  s.breaks = c.breaks;
  const int nB = binsOf(s);
  for (int m = 0; m < nB; ++m) s.radii.push_back(real());
  for (int k = 0; k < p.nLabels; ++k) s.labelRate.push_back(real());
  for (int e = 0; e < p.n() * nB; ++e) s.areaFactor.push_back(real());
  for (bool sqrtDifference : {false, true})
    for (bool includeSelf : {false, true}) {
      s.sqrtDifference = sqrtDifference;
      s.includeSelf = includeSelf;
      expectSameRecord(runWeighted(p, s), runOneLabel(p, s));
    }
}

void curvesFromSums(const Settings& s, const std::vector<long double>& sum,
                    const std::vector<unsigned char>& touched, LocalCurves& r);

// The pair scan written out literally, pair by pair into dense tables: the
// kernels must give the same bits on patterns whose sums depend on the order
// of their additions.
LocalCurves literalCurves(const Pattern& p, const Settings& s) {
  const int32_t n = p.n(), nL = p.nLabels, nB = binsOf(s);
  LocalCurves r{n, nB, nL, {}, std::vector<unsigned char>(n, 0),
                std::vector<unsigned char>(nB, 0), std::vector<unsigned char>(nL, 0)};
  const size_t total = size_t(n) * nL * nB;
  std::vector<long double> sum(total, 0.0L);
  std::vector<unsigned char> touched(total, 0);
  const double rmax = s.breaks[nB], rmax2 = rmax * rmax;
  double xmin = p.x[0], xmax = p.x[0], ymin = p.y[0], ymax = p.y[0];
  for (int i = 1; i < n; ++i) {
    xmin = std::min(xmin, p.x[i]);
    xmax = std::max(xmax, p.x[i]);
    ymin = std::min(ymin, p.y[i]);
    ymax = std::max(ymax, p.y[i]);
  }
  const double xSpan = xmax - xmin, ySpan = ymax - ymin;
  const double span = ySpan > xSpan ? ySpan : xSpan;
  double cs = std::max(rmax * 0.5, span * 0.00048828125);
  if (cs < 1e-12) cs = 1e-12;
  const double ce = std::ceil(rmax / cs);
  const int reach = ce > 0 ? static_cast<int>(ce) : 1;
  const int gxMax = static_cast<int>(xSpan / cs), gyMax = static_cast<int>(ySpan / cs);
  const int nx = gxMax + 1;
  // Counting sort: cellStart[c] .. cellStart[c + 1] - 1 are the positions of
  // cell c in order, points of a cell by increasing index.
  std::vector<int> cell(n), cellStart(size_t(nx) * (gyMax + 1) + 1, 0), order(n);
  for (int i = 0; i < n; ++i) {
    const int gx = std::min(static_cast<int>((p.x[i] - xmin) / cs), gxMax);
    const int gy = std::min(static_cast<int>((p.y[i] - ymin) / cs), gyMax);
    cell[i] = gy * nx + gx;
    ++cellStart[cell[i] + 1];
  }
  for (size_t c = 1; c < cellStart.size(); ++c) cellStart[c] += cellStart[c - 1];
  std::vector<int> cursor(cellStart.begin(), cellStart.end() - 1);
  for (int i = 0; i < n; ++i) order[cursor[cell[i]]++] = i;
  auto give = [&](int to, int from, int bin) {
    for (int e = p.start[from]; e < p.start[from + 1]; ++e) {
      const size_t at = to + size_t(n) * (p.label[e] + size_t(nL) * bin);
      sum[at] += p.weight[e] * p.pointWeight[from];
      touched[at] = 1;
      r.labelUsed[p.label[e]] = 1;
    }
  };
  for (int gy = 0; gy <= gyMax; ++gy)
    for (int gx = 0; gx <= gxMax; ++gx) {
      const int c = gy * nx + gx;
      for (int a = cellStart[c]; a < cellStart[c + 1]; ++a) {
        const int i = order[a];
        for (int gy2 = gy; gy2 <= std::min(gy + reach, gyMax); ++gy2)
          for (int gx2 = gy2 == gy ? gx : std::max(gx - reach, 0);
               gx2 <= std::min(gx + reach, gxMax); ++gx2) {
            const int c2 = gy2 * nx + gx2;
            for (int b = c2 == c ? a + 1 : cellStart[c2]; b < cellStart[c2 + 1]; ++b) {
              const int j = order[b];
              const double dx = p.x[j] - p.x[i], dy = p.y[j] - p.y[i];
              const double d2 = dx * dx + dy * dy;
              if (d2 > rmax2) continue;
              const double d = std::sqrt(d2);
              int k = 0;
              while (k < nB && !(d <= s.breaks[k + 1])) ++k;
              if (k == nB) continue;
              give(i, j, k);
              r.pointUsed[i] = r.pointUsed[j] = r.binUsed[k] = 1;
              give(j, i, k);
            }
          }
      }
    }
  if (s.includeSelf)
    for (int i = 0; i < n; ++i) {
      give(i, i, 0);
      r.pointUsed[i] = r.binUsed[0] = 1;
    }
  curvesFromSums(s, sum, touched, r);
  return r;
}

// Values of a record whose flags are set, from its sums in the layout of
// the values, as the engine turns sums into curves.
void curvesFromSums(const Settings& s, const std::vector<long double>& sum,
                    const std::vector<unsigned char>& touched, LocalCurves& r) {
  const int32_t n = r.nPoints, nL = r.nLabels, nB = r.nBins;
  const size_t total = size_t(n) * nL * nB;
  r.values.assign(total, kNaN);
  for (int k = 0; k < nL; ++k)
    for (int l = 0; l < n; ++l) {
      if (!r.labelUsed[k] || !r.pointUsed[l]) continue;
      long double running = 0;
      for (int m = 0; m < nB; ++m) {
        if (!r.binUsed[m]) continue;
        const size_t at = l + size_t(n) * (k + size_t(nL) * m);
        running = running + static_cast<long double>(static_cast<double>(sum[at]));
        const double obs = static_cast<double>(running);
        const double f = touched[at] ? s.areaFactor[l + size_t(n) * m] : 1.0;
        const double expected = s.radii[m] * s.radii[m] * kPi * f * s.labelRate[k];
        r.values[at] = s.sqrtDifference
                           ? std::sqrt(obs) - std::sqrt(expected)
                           : (obs - expected) / std::sqrt(expected);
      }
    }
}

TEST_P(RandomPattern, MatchesTheLiteralPairScan) {
  const PatternCase& c = GetParam();
  for (uint32_t seed = 11; seed <= 12; ++seed) {
    std::mt19937 rng(seed);
    // Weights spread over many binades so that the order of additions shows
    // in the low bits.
    auto real = [&rng] { return std::ldexp(1.0 + (rng() % 4096) / 4096.0, -(int)(rng() % 70)); };
    Pattern p = makePattern(c.kind, seed);
    for (double& w : p.pointWeight) w = real();
    Settings s;
    s.breaks = c.breaks;
    const int nB = binsOf(s);
    for (int m = 0; m < nB; ++m) s.radii.push_back(0.5 + m);
    for (int k = 0; k < p.nLabels; ++k) s.labelRate.push_back(real());
    for (int e = 0; e < p.n() * nB; ++e) s.areaFactor.push_back(0.5 + (rng() % 8) / 8.0);
    for (bool weighted : {false, true}) {
      if (weighted) randomMemberships(p, seed + 200);
      for (bool includeSelf : {false, true}) {
        s.includeSelf = includeSelf;
        s.sqrtDifference = includeSelf;
        const LocalCurves want = literalCurves(p, s);
        const LocalCurves got = weighted ? runWeighted(p, s) : runOneLabel(p, s);
        SCOPED_TRACE(std::string(weighted ? "weighted" : "one label") +
                     (includeSelf ? ", self" : ""));
        expectSameRecord(got, want);
      }
    }
  }
}

// Random settings of the kind OneMembershipOfWeightOneMatchesOneLabel uses.
Settings randomSettings(const Pattern& p, const std::vector<double>& breaks,
                        uint32_t seed) {
  std::mt19937 rng(seed);
  auto real = [&rng] { return (rng() % 1000000 + 1) / 1048576.0 + 0.1; };
  Settings s;
  s.breaks = breaks;
  const int nB = binsOf(s);
  for (int m = 0; m < nB; ++m) s.radii.push_back(real());
  for (int k = 0; k < p.nLabels; ++k) s.labelRate.push_back(real());
  for (int e = 0; e < p.n() * nB; ++e) s.areaFactor.push_back(real());
  return s;
}

// The sums rebuilt from the neighbour lists, entry by entry, then the self
// term: the lists hold the kept pairs in the order the engine adds them.
LocalCurves curvesFromLists(const Pattern& p, const Settings& s,
                            const tarnweave::NeighbourLists& lists) {
  const int32_t n = p.n(), nL = p.nLabels, nB = binsOf(s);
  LocalCurves r{n, nB, nL, {}, std::vector<unsigned char>(n, 0),
                std::vector<unsigned char>(nB, 0), std::vector<unsigned char>(nL, 0)};
  std::vector<long double> sum(size_t(n) * nL * nB, 0.0L);
  std::vector<unsigned char> touched(sum.size(), 0);
  auto give = [&](int to, int from, int bin) {
    for (int e = p.start[from]; e < p.start[from + 1]; ++e) {
      const size_t at = to + size_t(n) * (p.label[e] + size_t(nL) * bin);
      sum[at] += p.weight[e] * p.pointWeight[from];
      touched[at] = 1;
      r.labelUsed[p.label[e]] = 1;
    }
    r.pointUsed[to] = r.binUsed[bin] = 1;
  };
  for (int i = 0; i < n; ++i) {
    for (int64_t e = lists.start[i]; e < lists.start[i + 1]; ++e)
      give(i, lists.neighbour[e], lists.bin[e]);
    if (s.includeSelf) give(i, i, 0);
  }
  curvesFromSums(s, sum, touched, r);
  return r;
}

TEST_P(RandomPattern, NeighbourListsRebuildTheSums) {
  const PatternCase& c = GetParam();
  std::mt19937 rng(13);
  auto real = [&rng] { return std::ldexp(1.0 + (rng() % 4096) / 4096.0, -(int)(rng() % 70)); };
  Pattern p = makePattern(c.kind, 13);
  for (double& w : p.pointWeight) w = real();
  Settings s = randomSettings(p, c.breaks, 14);
  const tarnweave::NeighbourLists lists =
      tarnweave::localCurveNeighbours(p.x.data(), p.y.data(), p.n(), c.breaks);
  ASSERT_EQ(lists.start.size(), size_t(p.n()) + 1);
  ASSERT_EQ(lists.neighbour.size(), size_t(lists.start.back()));
  ASSERT_EQ(lists.bin.size(), lists.neighbour.size());
  for (bool weighted : {false, true}) {
    if (weighted) randomMemberships(p, 15);
    for (bool includeSelf : {false, true}) {
      s.includeSelf = includeSelf;
      s.sqrtDifference = !includeSelf;
      SCOPED_TRACE(std::string(weighted ? "weighted" : "one label") +
                   (includeSelf ? ", self" : ""));
      expectSameRecord(curvesFromLists(p, s, lists),
                       weighted ? runWeighted(p, s) : runOneLabel(p, s));
    }
  }
}

TEST_P(RandomPattern, WritingIntoABufferMatchesTheRecord) {
  const PatternCase& c = GetParam();
  Pattern p = makePattern(c.kind, 21);
  Settings s = randomSettings(p, c.breaks, 22);
  for (bool weighted : {false, true}) {
    if (weighted) randomMemberships(p, 23);
    for (bool sqrtDifference : {false, true}) {
      s.sqrtDifference = sqrtDifference;
      s.includeSelf = !sqrtDifference;
      SCOPED_TRACE(std::string(weighted ? "weighted" : "one label") +
                   (sqrtDifference ? ", roots" : ", standardised"));
      expectWrittenRecord(runInto(p, s, weighted),
                          weighted ? runWeighted(p, s) : runOneLabel(p, s));
    }
  }
}

// Written into rows of a larger table (shifted, or in any order), every
// value is the one the plain layout gets, bit for bit, and nothing outside
// the rows is touched: the points of one image land in a cohort's table.
TEST_P(RandomPattern, WritingIntoRowsOfATableMatchesThePlainLayout) {
  const PatternCase& c = GetParam();
  Pattern p = makePattern(c.kind, 24);
  Settings s = randomSettings(p, c.breaks, 25);
  fillDefaults(p, s);
  const size_t n = size_t(p.n());
  const size_t nOut = n + 3;
  std::vector<int32_t> reversed(n);
  for (size_t i = 0; i < n; ++i) reversed[i] = static_cast<int32_t>(nOut - 2 - i);
  for (bool weighted : {false, true})
    for (bool complete : {false, true})
      for (bool shuffled : {false, true}) {
        if (weighted) randomMemberships(p, 26);
        SCOPED_TRACE(std::string(weighted ? "weighted" : "one label") +
                     (complete ? ", complete" : ", used only") +
                     (shuffled ? ", rows reversed" : ", rows shifted by 2"));
        Written plain;
        tarnweave::LocalCurveRequest a = requestFor(p, s, weighted, plain);
        if (complete) a.mode = tarnweave::CurveMode::Complete;
        plain.rec = tarnweave::runLocalCurves(a);
        Written table;
        tarnweave::LocalCurveRequest b = requestFor(p, s, weighted, table);
        if (complete) b.mode = tarnweave::CurveMode::Complete;
        const size_t entries = plain.values.size() / std::max<size_t>(n, 1);
        table.values.assign(nOut * entries, kMarker);
        b.values = shuffled ? table.values.data() : table.values.data() + 2;
        b.valueRows = nOut;
        b.valueRow = shuffled ? reversed.data() : nullptr;
        table.rec = tarnweave::runLocalCurves(b);
        EXPECT_EQ(table.rec.pointUsed, plain.rec.pointUsed);
        for (size_t e = 0; e < entries; ++e)
          for (size_t row = 0; row < nOut; ++row) {
            const double got = table.values[row + nOut * e];
            // Both layouts fill rows 2 .. n + 1.
            if (row < 2 || row > n + 1) {
              ASSERT_TRUE(sameBits(got, kMarker)) << "row " << row << " written";
              continue;
            }
            const size_t i = shuffled ? nOut - 2 - row : row - 2;
            ASSERT_TRUE(sameBits(got, plain.values[i + n * e]))
                << "entry " << e << ", point " << i;
          }
      }
}

TEST_P(RandomPattern, CompleteCountEqualsADirectCount) {
  const PatternCase& c = GetParam();
  for (bool weighted : {false, true}) {
    Pattern p = makePattern(c.kind, 31);
    if (weighted) randomMemberships(p, 32);
    for (bool includeSelf : {false, true}) {
      // The factors must not touch the counts.
      Settings s = randomSettings(p, c.breaks, 33);
      s.includeSelf = includeSelf;
      const Written w =
          runComplete(p, s, weighted, tarnweave::CurveTransform::Count);
      const Direct d = directCount(p, c.breaks, includeSelf);
      ASSERT_EQ(w.values.size(), d.observed.size());
      for (size_t e = 0; e < d.observed.size(); ++e)
        ASSERT_TRUE(sameBits(w.values[e], d.observed[e]))
            << (weighted ? "weighted" : "one label") << (includeSelf ? ", self" : "")
            << ": entry " << e << ": " << w.values[e] << " vs " << d.observed[e];
      EXPECT_EQ(w.rec.pointUsed, d.pointUsed);
      EXPECT_EQ(w.rec.binUsed, d.binUsed);
      EXPECT_EQ(w.rec.labelUsed, d.labelUsed);
    }
  }
}

// Where the record computes a value from a touched sum the factor applies in
// both, so the values agree bit for bit; without a factor they agree
// wherever the record has a value at all.
TEST_P(RandomPattern, CompleteMatchesTheRecordWhereItComputes) {
  const PatternCase& c = GetParam();
  size_t compared = 0;
  for (bool weighted : {false, true}) {
    Pattern p = makePattern(c.kind, 41);
    if (weighted) randomMemberships(p, 42);
    for (bool withFactor : {true, false})
      for (bool sqrtDifference : {false, true}) {
        Settings s = randomSettings(p, c.breaks, 43);
        s.sqrtDifference = sqrtDifference;
        s.includeSelf = sqrtDifference;
        Settings complete = s;
        if (!withFactor) {
          s.areaFactor.assign(s.areaFactor.size(), 1.0);
          complete.areaFactor.clear();
        }
        const LocalCurves want = weighted ? runWeighted(p, s) : runOneLabel(p, s);
        const Written got = runComplete(
            p, complete, weighted,
            sqrtDifference ? tarnweave::CurveTransform::SqrtDifference
                           : tarnweave::CurveTransform::Standardised);
        const Direct d = directCount(p, c.breaks, s.includeSelf);
        for (size_t e = 0; e < want.values.size(); ++e) {
          if (std::isnan(want.values[e]) || (withFactor && !d.touched[e])) continue;
          ++compared;
          ASSERT_TRUE(sameBits(got.values[e], want.values[e]))
              << (weighted ? "weighted" : "one label")
              << (withFactor ? ", factor" : ", no factor") << ": entry " << e
              << ": " << got.values[e] << " vs " << want.values[e];
        }
      }
  }
  EXPECT_GT(compared, 0u);
}

// A run with some labels as columns (column[k] of label k, -1: counted in
// none) against the full run of every label: each column holds the full
// table's values of its label bit for bit, and the flags are the full
// run's. The points of labels counted in none are listed as nobody's
// candidate, so this is also what shows that skipping them loses no pair
// that sets a flag.
void expectColumnsOfTheFullRun(const Pattern& p, const Settings& s, bool weighted,
                               bool complete, const std::vector<int32_t>& column) {
  const size_t n = size_t(p.n());
  const int32_t nBins = std::max(binsOf(s), 0);
  Written full;
  tarnweave::LocalCurveRequest a = requestFor(p, s, weighted, full);
  if (complete) a.mode = tarnweave::CurveMode::Complete;
  full.rec = tarnweave::runLocalCurves(a);
  std::vector<int32_t> labelOf;
  for (int32_t k = 0; k < p.nLabels; ++k)
    if (column[k] >= 0) {
      if (labelOf.size() <= size_t(column[k])) labelOf.resize(column[k] + 1);
      labelOf[column[k]] = k;
    }
  const int32_t nColumns = static_cast<int32_t>(labelOf.size());
  Settings some = s;
  some.labelRate.clear();
  for (int32_t k : labelOf) some.labelRate.push_back(s.labelRate[k]);
  Pattern q = p;
  q.nLabels = nColumns;
  Written part;
  tarnweave::LocalCurveRequest b = requestFor(q, some, weighted, part);
  b.labelColumn = column.data();
  b.nLabelCodes = p.nLabels;
  if (complete) b.mode = tarnweave::CurveMode::Complete;
  part.rec = tarnweave::runLocalCurves(b);
  EXPECT_EQ(part.rec.pointUsed, full.rec.pointUsed);
  EXPECT_EQ(part.rec.binUsed, full.rec.binUsed);
  for (int32_t col = 0; col < nColumns; ++col) {
    EXPECT_EQ(part.rec.labelUsed[col], full.rec.labelUsed[labelOf[col]]);
    for (int32_t m = 0; m < nBins; ++m)
      for (size_t i = 0; i < n; ++i)
        ASSERT_TRUE(sameBits(part.values[i + n * (col + nColumns * m)],
                             full.values[i + n * (labelOf[col] + p.nLabels * m)]))
            << "point " << i << ", column " << col << ", bin " << m;
  }
}

// Weights that are no dyadic fractions, so that the order of the additions
// shows; with and without self terms, in both modes.
TEST_P(RandomPattern, LabelColumnsHoldTheFullValuesOfTheirLabels) {
  const PatternCase& c = GetParam();
  const std::vector<std::vector<int32_t>> maps = {
      {0, -1, 1}, {-1, -1, 0}, {1, -1, 0}, {0, 1, 2}};
  for (bool weighted : {false, true})
    for (bool complete : {false, true})
      for (bool includeSelf : {false, true}) {
        Pattern p = makePattern(c.kind, 51);
        if (weighted) randomMemberships(p, 52);
        std::mt19937 rng(53);
        for (double& w : p.pointWeight) w = 0.1 + (rng() % 1000) / 997.0;
        Settings s = randomSettings(p, c.breaks, 54);
        s.includeSelf = includeSelf;
        s.sqrtDifference = complete != includeSelf;
        fillDefaults(p, s);
        for (const std::vector<int32_t>& column : maps) {
          SCOPED_TRACE(std::string(weighted ? "weighted" : "one label") +
                       (complete ? ", complete" : ", used only") +
                       (includeSelf ? ", self" : ""));
          expectColumnsOfTheFullRun(p, s, weighted, complete, column);
        }
      }
}

// Pairs that no kept sum needs still set the flags: a bin that only a pair
// of two uncounted points reaches (0 and 1 here), and a counted point whose
// only neighbour is uncounted (4); through the grid's cells, and through
// the fine index when a far point widens the cells beyond rmax.
TEST(LocalCurveRequest, PairsOfUncountedPointsStillSetTheFlags) {
  for (bool farPoint : {false, true}) {
    Pattern p;
    p.nLabels = 2;
    p.add(0, 0, 1);
    p.add(0.5, 0, 1);    // bin 0, both uncounted
    p.add(20, 0, 0, 0.3);
    p.add(21.5, 0, 0, 0.7);  // bin 1
    p.add(10, 0, 0);
    p.add(12.5, 0, 1);   // bin 2, one counted
    p.add(40, 0, 1);     // alone
    if (farPoint) p.add(1e6, 0, 1);
    Settings s;
    s.breaks = {0, 1, 2, 3};
    s.radii = {1, 2, 3};
    fillDefaults(p, s);
    for (size_t e = 0; e < s.areaFactor.size(); ++e) s.areaFactor[e] = 0.5 + e % 3 * 0.2;
    for (bool complete : {false, true}) {
      SCOPED_TRACE(std::string(farPoint ? "fine index" : "cells") +
                   (complete ? ", complete" : ", used only"));
      expectColumnsOfTheFullRun(p, s, false, complete, {0, -1});
      const LocalCurves full = runOneLabel(p, s);
      EXPECT_EQ(full.binUsed, std::vector<unsigned char>({1, 1, 1}));
      EXPECT_EQ(full.pointUsed[4], 1);
    }
  }
}

// A budget is spent as the scan goes: its check is called, the values stay
// the same bits, and an exception from the check ends the call (the fronts'
// interrupt).
struct Stop {};

TEST(LocalCurveRequest, BudgetChecksWithoutChangingTheValues) {
  Pattern p = makePattern(8, 5);
  Settings s;
  s.breaks = {0, 0.5, 1, 2};
  fillDefaults(p, s);
  for (bool complete : {false, true}) {
    Written plain, checked;
    tarnweave::LocalCurveRequest a = requestFor(p, s, false, plain);
    tarnweave::LocalCurveRequest b = requestFor(p, s, false, checked);
    if (complete) a.mode = b.mode = tarnweave::CurveMode::Complete;
    int calls = 0;
    tarnweave::WorkBudget budget;
    budget.check = [](void* c) { ++*static_cast<int*>(c); };
    budget.context = &calls;
    budget.every = 1000;
    b.budget = &budget;
    plain.rec = tarnweave::runLocalCurves(a);
    checked.rec = tarnweave::runLocalCurves(b);
    EXPECT_GT(calls, 10);
    ASSERT_EQ(plain.values.size(), checked.values.size());
    for (size_t e = 0; e < plain.values.size(); ++e)
      ASSERT_TRUE(sameBits(plain.values[e], checked.values[e])) << "entry " << e;
    budget.check = [](void*) { throw Stop{}; };
    EXPECT_THROW(tarnweave::runLocalCurves(b), Stop);
  }
  tarnweave::WorkBudget budget;
  budget.check = [](void*) { throw Stop{}; };
  budget.every = 1000;
  EXPECT_THROW(tarnweave::localCurveNeighbours(p.x.data(), p.y.data(), p.n(),
                                               s.breaks, &budget),
               Stop);
}

INSTANTIATE_TEST_SUITE_P(
    Patterns, RandomPattern,
    ::testing::Values(PatternCase{"box", 0, {0, 1, 2, 3, 4, 5}},
                      PatternCase{"wideReach2", 1, {0, 1, 2.5, 5}},
                      PatternCase{"wideReach1", 1, {0, 1, 2}},
                      PatternCase{"latticeOnCellEdges", 2, {0, 0.75, 1.5, 2.25, 3}},
                      PatternCase{"oneSpotRmax0", 3, {0, 0}},
                      PatternCase{"oneSpot", 3, {0, 0, 1}},
                      PatternCase{"line", 4, {0, 2, 3, 4}},
                      PatternCase{"sparse", 5, {0, 0.5, 1}},
                      // Cells wider than rmax: candidates come from the fine index.
                      PatternCase{"farOutlierOneCell", 6, {0, 0.5, 1, 1.5, 2.5}},
                      PatternCase{"farApartClusters", 7, {0, 1, 2.5, 5}},
                      PatternCase{"denseClustersOutlier", 8, {0, 0.5, 1, 2}},
                      // Spreads beyond 2^30 fine cells: the fine index takes bands.
                      PatternCase{"farPoint1e9", 9, {0, 0.0005, 0.001}},
                      PatternCase{"clusters2e15Apart", 10, {0, 0.125, 0.3}},
                      PatternCase{"rangeExtremes", 11,
                                  {0, std::ldexp(1.0, -400), std::ldexp(3.0, -400)}},
                      // 3 labels x 240 bins: the writers' runs hold fewer than 64 points.
                      PatternCase{"manyBins", 0, evenBreaks(240, 6.0)}),
    [](const ::testing::TestParamInfo<PatternCase>& info) {
      return std::string(info.param.name);
    });

}  // namespace
