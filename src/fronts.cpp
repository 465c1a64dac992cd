// R-facing fronts: one function per .Call routine. They check what the
// kernels would otherwise read out of bounds, shift labels between R's
// 1-based and the kernels' 0-based numbering, and shape the R results.
// Failures are thrown; the generated wrappers turn them into R errors.
#define STRICT_R_HEADERS
#define R_NO_REMAP
#include <Rcpp.h>

#include <algorithm>
#include <cmath>
#include <iomanip>
#include <limits>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <xoshiro.h>

#include "concaveman.h"
#include "concaveman_check.h"
#include "tarnweave.h"

namespace {

[[noreturn]] void fail(const std::string& message) {
  throw std::invalid_argument(message);
}

std::string num(R_xlen_t v) { return std::to_string(static_cast<long long>(v)); }

int32_t pointCount(R_xlen_t n) {
  if (n > std::numeric_limits<int32_t>::max())
    fail("'x' has more than 2147483647 values");
  return static_cast<int32_t>(n);
}

void requireAtLeast(R_xlen_t have, R_xlen_t need, const char* name,
                    const char* what) {
  if (have < need)
    fail(std::string("'") + name + "' has " + num(have) + " values, fewer than " +
         what + " (" + num(need) + ")");
}

void requireSameLength(R_xlen_t have, R_xlen_t need, const char* name,
                       const char* other) {
  if (have != need)
    fail(std::string("'") + name + "' must have the same length as '" + other +
         "' (" + num(need) + "), not " + num(have));
}

// Finite coordinates whose ranges are finite too, so a grid over them has
// finite cell indices.
void requireFiniteCoordinates(const double* x, const double* y, R_xlen_t n) {
  if (n == 0) return;
  double xmin = x[0], xmax = x[0], ymin = y[0], ymax = y[0];
  for (R_xlen_t i = 0; i < n; ++i) {
    if (!std::isfinite(x[i]))
      fail("'x' must be finite: element " + num(i + 1) + " is not");
    if (!std::isfinite(y[i]))
      fail("'y' must be finite: element " + num(i + 1) + " is not");
    xmin = std::min(xmin, x[i]);
    xmax = std::max(xmax, x[i]);
    ymin = std::min(ymin, y[i]);
    ymax = std::max(ymax, y[i]);
  }
  if (!std::isfinite(xmax - xmin) || !std::isfinite(ymax - ymin))
    fail("the range of 'x' or 'y' is too wide to be represented");
}

// Squares and sums of squares of differences of values 0 or of magnitude in
// [1e-130, 1e150] neither overflow nor leave the normal range: two such
// values differ by 0 or by at least 2^-52 of 1e-130.
bool inSquareRange(double v) {
  const double a = std::fabs(v);
  return a == 0 || (a >= 1e-130 && a <= 1e150);
}

std::string shown(double v) {
  std::ostringstream out;
  out << std::setprecision(17) << v;
  return out.str();
}

void requireSquareRange(const double* v, R_xlen_t n, const char* name) {
  for (R_xlen_t i = 0; i < n; ++i)
    if (!inSquareRange(v[i]))
      fail(std::string("'") + name +
           "' must be 0 or of magnitude within [1e-130, 1e150] for its squared "
           "distances to be exact enough: element " + num(i + 1) + " is " +
           shown(v[i]));
}

// Checks shared by the local curve fronts, for the arguments the engine
// reads. With factorMayBeEmpty a 0 x 0 areaFactor stands for factor 1.
void checkCurveInputs(const Rcpp::NumericVector& x, const Rcpp::NumericVector& y,
                      int nLabels, const Rcpp::NumericVector& breaks,
                      const Rcpp::NumericVector& radii,
                      const Rcpp::NumericVector& pointWeight,
                      const Rcpp::NumericVector& labelRate,
                      const Rcpp::NumericMatrix& areaFactor,
                      bool factorMayBeEmpty = false) {
  const R_xlen_t n = x.size();
  requireAtLeast(y.size(), n, "y", "the length of 'x'");
  requireAtLeast(pointWeight.size(), n, "pointWeight", "the length of 'x'");
  // An empty breaks vector leaves no extent for the bin dimension.
  if (breaks.size() == 0) fail("'breaks' must hold at least one value");
  const R_xlen_t nBins = breaks.size() - 1;
  requireFiniteCoordinates(x.begin(), y.begin(), n);
  requireSquareRange(x.begin(), n, "x");
  requireSquareRange(y.begin(), n, "y");
  if (n == 0 || nBins == 0 || nLabels < 0) return;
  if (!std::isfinite(breaks[nBins]))
    fail("the last value of 'breaks' must be finite");
  // breaks[0] is never read.
  for (R_xlen_t m = 1; m <= nBins; ++m)
    if (breaks[m] > 0 && !inSquareRange(breaks[m]))
      fail("positive values of 'breaks' must lie within [1e-130, 1e150]: "
           "element " + num(m + 1) + " is " + shown(breaks[m]));
  requireAtLeast(radii.size(), nBins, "radii", "the number of bins");
  requireAtLeast(labelRate.size(), nLabels, "labelRate", "the number of labels");
  if (factorMayBeEmpty && areaFactor.nrow() == 0 && areaFactor.ncol() == 0) return;
  if (areaFactor.nrow() != n)
    fail("'areaFactor' must have one row per point (" + num(n) + "), not " +
         num(areaFactor.nrow()));
  if (areaFactor.ncol() < nBins)
    fail("'areaFactor' has " + num(areaFactor.ncol()) +
         " columns, fewer than the number of bins (" + num(nBins) + ")");
}

void requireLabel(int label, int nLabels, const char* name, R_xlen_t i) {
  if (label == NA_INTEGER)
    fail(std::string("'") + name + "' must not be NA: element " + num(i + 1) +
         " is");
  if (label < 1 || label > nLabels)
    fail(std::string("'") + name + "' must lie in 1.." + std::to_string(nLabels) +
         ": element " + num(i + 1) + " is " + std::to_string(label));
}

Rcpp::LogicalVector flags(const std::vector<unsigned char>& used) {
  Rcpp::LogicalVector out(used.size());
  for (size_t i = 0; i < used.size(); ++i) out[i] = used[i] != 0;
  return out;
}

// The R result of the curves: the kernel writes every element (NA for NaN),
// so skip the zero fill. Refuses impossible tables as the kernels do.
Rcpp::NumericVector curveValues(int32_t n, int nLabels,
                                const Rcpp::NumericVector& breaks) {
  const int32_t nBins = static_cast<int32_t>(breaks.size()) - 1;
  return Rcpp::NumericVector(
      Rcpp::no_init(tarnweave::localCurveEntries(n, nLabels, nBins)));
}

Rcpp::List curvesList(Rcpp::NumericVector value,
                      const tarnweave::LocalCurves& curves) {
  value.attr("dim") =
      Rcpp::IntegerVector::create(curves.nPoints, curves.nLabels, curves.nBins);
  return Rcpp::List::create(Rcpp::Named("value") = value,
                            Rcpp::Named("cell") = flags(curves.pointUsed),
                            Rcpp::Named("bin") = flags(curves.binUsed),
                            Rcpp::Named("type") = flags(curves.labelUsed));
}

// 0-based labels of the one-label fronts, checked.
std::vector<int32_t> pointLabels(const Rcpp::IntegerVector& labels, int32_t n,
                                 int nLabels) {
  requireAtLeast(labels.size(), n, "labels", "the length of 'x'");
  std::vector<int32_t> label0(n);
  for (int32_t i = 0; i < n; ++i) {
    if (nLabels >= 0) requireLabel(labels[i], nLabels, "labels", i);
    label0[i] = labels[i] == NA_INTEGER ? -1 : labels[i] - 1;
  }
  return label0;
}

// 0-based membership labels of the weighted fronts, after checking the
// offsets and the arrays they cover.
std::vector<int32_t> memberLabels(const Rcpp::IntegerVector& memberStart,
                                  const Rcpp::IntegerVector& memberLabel,
                                  const Rcpp::NumericVector& memberWeight,
                                  int32_t n, int nLabels) {
  if (memberStart.size() != static_cast<R_xlen_t>(n) + 1)
    fail("'memberStart' must have length(x) + 1 = " + num(R_xlen_t(n) + 1) +
         " values, not " + num(memberStart.size()));
  if (memberStart[0] != 0) fail("'memberStart' must start at 0");
  for (int32_t i = 0; i < n; ++i)
    if (memberStart[i + 1] == NA_INTEGER || memberStart[i + 1] < memberStart[i])
      fail("'memberStart' must not decrease: element " + num(i + 2) +
           " is smaller than element " + num(i + 1));
  const R_xlen_t used = memberStart[n];
  requireAtLeast(memberLabel.size(), used, "memberLabel",
                 "the last value of 'memberStart'");
  requireAtLeast(memberWeight.size(), used, "memberWeight",
                 "the last value of 'memberStart'");
  std::vector<int32_t> label0(memberLabel.size());
  for (R_xlen_t e = 0; e < memberLabel.size(); ++e) {
    if (e < used && nLabels >= 0)
      requireLabel(memberLabel[e], nLabels, "memberLabel", e);
    label0[e] = memberLabel[e] == NA_INTEGER ? -1 : memberLabel[e] - 1;
  }
  return label0;
}

tarnweave::CurveTransform curveTransform(const std::string& transform) {
  using T = tarnweave::CurveTransform;
  if (transform == "sqrt_difference") return T::SqrtDifference;
  if (transform == "standardised") return T::Standardised;
  if (transform == "L_minus_r") return T::LMinusR;
  if (transform == "count") return T::Count;
  fail("'transform' must be one of \"sqrt_difference\", \"standardised\", "
       "\"L_minus_r\" or \"count\", not \"" + transform + "\"");
}

// The factor of the request front: none for a 0 x 0 matrix.
const double* factorOrNone(const Rcpp::NumericMatrix& areaFactor) {
  if (areaFactor.nrow() == 0 && areaFactor.ncol() == 0) return nullptr;
  return areaFactor.begin();
}

std::vector<double> copy(const Rcpp::NumericVector& v) {
  return std::vector<double>(v.begin(), v.end());
}

void checkInterrupt(void*) { Rcpp::checkUserInterrupt(); }

// A budget that asks R for an interrupt every `every` units of a kernel's
// work; Rcpp's check throws when the user has interrupted, and the generated
// wrapper turns that back into an R interrupt.
tarnweave::WorkBudget interruptBudget(uint64_t every) {
  tarnweave::WorkBudget budget;
  budget.check = checkInterrupt;
  budget.every = every;
  return budget;
}

// A check every 2^21 units of the curve kernels' work (a unit takes 1 to
// 20 ns): every few milliseconds, at most about 0.04 s apart.
tarnweave::WorkBudget curveBudget() { return interruptBudget(uint64_t(1) << 21); }

// The part of a curve request every front fills the same way; values go
// into value with NA for NaN.
tarnweave::LocalCurveRequest curveRequest(
    const Rcpp::NumericVector& x, const Rcpp::NumericVector& y, int32_t n,
    int nLabels, const Rcpp::NumericVector& breaks,
    const Rcpp::NumericVector& radii, const Rcpp::NumericVector& pointWeight,
    const Rcpp::NumericVector& labelRate, const double* areaFactor,
    bool includeSelf, Rcpp::NumericVector& value,
    tarnweave::WorkBudget& budget) {
  tarnweave::LocalCurveRequest r;
  r.x = x.begin();
  r.y = y.begin();
  r.n = n;
  r.nLabels = nLabels;
  r.pointWeight = pointWeight.begin();
  r.breaks = copy(breaks);
  r.radii = copy(radii);
  r.labelRate = copy(labelRate);
  r.areaFactor = areaFactor;
  r.includeSelf = includeSelf;
  r.values = value.begin();
  r.missing = NA_REAL;
  r.budget = &budget;
  return r;
}

tarnweave::CurveMode curveMode(const std::string& mode) {
  if (mode == "used_only") return tarnweave::CurveMode::UsedOnly;
  if (mode == "complete") return tarnweave::CurveMode::Complete;
  fail("'mode' must be \"used_only\" or \"complete\", not \"" + mode + "\"");
}

}  // namespace

namespace {

std::string nonFinite(double v) {
  if (R_IsNA(v)) return "NA";
  if (std::isnan(v)) return "NaN";
  return v > 0 ? "Inf" : "-Inf";
}

// A vertex the clipping could not place would spread NaN or a whole
// half-plane over every disc that reaches its edges.
void requireFiniteVertices(const tarnweave::Window& rings) {
  for (size_t i = 0; i < rings.size(); ++i) {
    for (size_t j = 0; j < rings[i].size(); ++j) {
      const tarnweave::Pt v = rings[i][j];
      const char* bad = !std::isfinite(v.x) ? "x" : !std::isfinite(v.y) ? "y" : nullptr;
      if (bad)
        fail("window ring " + num(i + 1) + ", vertex " + num(j + 1) + ": '" + bad +
             "' must be finite, not " + nonFinite(bad[0] == 'x' ? v.x : v.y));
    }
  }
}

// Disc areas multiply differences of coordinates, vertices and radii: in
// the square range no product overflows or leaves the normal range.
// Non-finite points are answered NA instead.
void requireDiscRange(const double* v, R_xlen_t n, const char* name) {
  for (R_xlen_t i = 0; i < n; ++i)
    if (std::isfinite(v[i]) && !inSquareRange(v[i]))
      fail(std::string("'") + name +
           "' must be 0 or of magnitude within [1e-130, 1e150]: element " +
           num(i + 1) + " is " + shown(v[i]));
}

void requireDiscRange(const tarnweave::Window& rings) {
  for (size_t i = 0; i < rings.size(); ++i)
    for (size_t j = 0; j < rings[i].size(); ++j) {
      const tarnweave::Pt v = rings[i][j];
      if (!inSquareRange(v.x) || !inSquareRange(v.y))
        fail("window ring " + num(i + 1) + ", vertex " + num(j + 1) +
             ": coordinates must be 0 or of magnitude within [1e-130, 1e150]");
    }
}

// Units of a window kernel's work between interrupt checks, each about
// 0.01 to 0.03 s of work (measured at the costliest units: clipping steps,
// edge clips of the shares, tree nodes of the boundary distances).
constexpr uint64_t kDiscAreaUnits = 10000000;
constexpr uint64_t kWindowShareUnits = 2000000;
constexpr uint64_t kWindowPointUnits = 1000000;

}  // namespace

// [[Rcpp::export]]
Rcpp::NumericVector discWindowArea(Rcpp::NumericVector x, Rcpp::NumericVector y,
                                   double r, int nSegments, Rcpp::List window) {
  const R_xlen_t n = x.size();
  Rcpp::NumericVector out(n);
  tarnweave::Window rings(window.size());
  for (R_xlen_t i = 0; i < window.size(); ++i) {
    Rcpp::List ring(window[i]);  // as.list() for anything that is not a list
    Rcpp::NumericVector rx = ring["x"];
    Rcpp::NumericVector ry = ring["y"];
    if (ry.size() < rx.size()) {
      // Report the first missing index as the indexing warning would, then
      // stop rather than invent the coordinate.
      Rcpp::Function warning("warning");
      warning("subscript out of bounds (index " + num(ry.size()) +
                  " >= vector size " + num(ry.size()) + ")",
              Rcpp::Named("call.") = false);
      fail("window ring " + num(i + 1) + ": 'y' has " + num(ry.size()) +
           " values, fewer than 'x' (" + num(rx.size()) + ")");
    }
    tarnweave::Ring& pts = rings[i];
    pts.reserve(rx.size());
    for (R_xlen_t j = 0; j < rx.size(); ++j) pts.push_back({rx[j], ry[j]});
  }
  requireSameLength(y.size(), n, "y", "x");
  if (!(r >= 0) || !std::isfinite(r))
    fail("'r' must be a finite, non-negative number");
  if (nSegments == 0) fail("'nSegments' must be at least 1");
  tarnweave::DiscAreaJob job = tarnweave::startDiscAreas(r, nSegments, rings);
  requireFiniteVertices(rings);
  if (!inSquareRange(r))
    fail("'r' must be 0 or within [1e-130, 1e150], not " + shown(r));
  requireDiscRange(x.begin(), n, "x");
  requireDiscRange(y.begin(), n, "y");
  requireDiscRange(rings);
  tarnweave::WorkBudget budget = interruptBudget(kDiscAreaUnits);
  tarnweave::continueDiscAreas(job, x.begin(), y.begin(), static_cast<uint64_t>(n),
                               out.begin(), &budget);
  for (R_xlen_t i = 0; i < n; ++i)
    if (!std::isfinite(x[i]) || !std::isfinite(y[i])) out[i] = NA_REAL;
  return out;
}

// [[Rcpp::export]]
Rcpp::List localCurvesR(Rcpp::NumericVector x, Rcpp::NumericVector y,
                        Rcpp::IntegerVector labels, int nLabels,
                        Rcpp::NumericVector breaks, Rcpp::NumericVector radii,
                        Rcpp::NumericVector pointWeight,
                        Rcpp::NumericVector labelRate,
                        Rcpp::NumericMatrix areaFactor, bool sqrtDifference,
                        bool includeSelf) {
  const int32_t n = pointCount(x.size());
  checkCurveInputs(x, y, nLabels, breaks, radii, pointWeight, labelRate,
                   areaFactor);
  const std::vector<int32_t> label0 = pointLabels(labels, n, nLabels);
  Rcpp::NumericVector value = curveValues(n, nLabels, breaks);
  tarnweave::WorkBudget budget = curveBudget();
  tarnweave::LocalCurveRequest r =
      curveRequest(x, y, n, nLabels, breaks, radii, pointWeight, labelRate,
                   areaFactor.begin(), includeSelf, value, budget);
  r.labels = label0.data();
  r.transform = sqrtDifference ? tarnweave::CurveTransform::SqrtDifference
                               : tarnweave::CurveTransform::Standardised;
  return curvesList(value, tarnweave::runLocalCurves(r));
}

// [[Rcpp::export]]
Rcpp::List localCurvesWeightedR(
    Rcpp::NumericVector x, Rcpp::NumericVector y, Rcpp::IntegerVector memberStart,
    Rcpp::IntegerVector memberLabel, Rcpp::NumericVector memberWeight,
    int nLabels, Rcpp::NumericVector breaks, Rcpp::NumericVector radii,
    Rcpp::NumericVector pointWeight, Rcpp::NumericVector labelRate,
    Rcpp::NumericMatrix areaFactor, bool sqrtDifference, bool includeSelf) {
  const int32_t n = pointCount(x.size());
  checkCurveInputs(x, y, nLabels, breaks, radii, pointWeight, labelRate,
                   areaFactor);
  const std::vector<int32_t> label0 =
      memberLabels(memberStart, memberLabel, memberWeight, n, nLabels);
  Rcpp::NumericVector value = curveValues(n, nLabels, breaks);
  tarnweave::WorkBudget budget = curveBudget();
  tarnweave::LocalCurveRequest r =
      curveRequest(x, y, n, nLabels, breaks, radii, pointWeight, labelRate,
                   areaFactor.begin(), includeSelf, value, budget);
  r.memberStart = memberStart.begin();
  r.memberLabel = label0.data();
  r.memberWeight = memberWeight.begin();
  r.transform = sqrtDifference ? tarnweave::CurveTransform::SqrtDifference
                               : tarnweave::CurveTransform::Standardised;
  return curvesList(value, tarnweave::runLocalCurves(r));
}

namespace {

// Query coordinates may be NA or infinite (answered without distances); the
// finite ones must keep squared distances to the points in range.
void requireQuerySquareRange(const double* v, R_xlen_t n, const char* name) {
  for (R_xlen_t i = 0; i < n; ++i)
    if (std::isfinite(v[i]) && !inSquareRange(v[i]))
      fail(std::string("'") + name +
           "' must be NA, infinite, 0 or of magnitude within [1e-130, 1e150] "
           "for its squared distances to be exact enough: element " +
           num(i + 1) + " is " + shown(v[i]));
}

// A check after 2^18 nodes and leaves visited (or points indexed): under
// 0.05 s of work even when every visit misses the cache.
tarnweave::WorkBudget nearestBudget() { return interruptBudget(uint64_t(1) << 18); }

// The checks of nearestLabelsR on everything but the labels.
int32_t checkNearestInputs(const Rcpp::NumericVector& x, const Rcpp::NumericVector& y,
                           const Rcpp::IntegerVector& labels,
                           const Rcpp::NumericVector& qx,
                           const Rcpp::NumericVector& qy) {
  const int32_t n = pointCount(x.size());
  requireSameLength(y.size(), n, "y", "x");
  requireAtLeast(labels.size(), n, "labels", "the length of 'x'");
  requireSameLength(qy.size(), qx.size(), "qy", "qx");
  if (qx.size() > std::numeric_limits<int32_t>::max())
    fail("'qx' has more than 2147483647 values");
  requireFiniteCoordinates(x.begin(), y.begin(), n);
  requireSquareRange(x.begin(), n, "x");
  requireSquareRange(y.begin(), n, "y");
  requireQuerySquareRange(qx.begin(), qx.size(), "qx");
  requireQuerySquareRange(qy.begin(), qy.size(), "qy");
  return n;
}

}  // namespace

// [[Rcpp::export]]
Rcpp::IntegerVector nearestLabelsR(Rcpp::NumericVector x, Rcpp::NumericVector y,
                                   Rcpp::IntegerVector labels,
                                   Rcpp::NumericVector qx,
                                   Rcpp::NumericVector qy) {
  const int32_t n = checkNearestInputs(x, y, labels, qx, qy);
  std::vector<int32_t> label0(n);
  for (int32_t i = 0; i < n; ++i) {
    if (labels[i] == NA_INTEGER)
      fail("'labels' must not be NA: element " + num(i + 1) + " is");
    if (labels[i] < 1)
      fail("'labels' must be at least 1: element " + num(i + 1) + " is " +
           std::to_string(labels[i]));
    label0[i] = labels[i] - 1;
  }
  tarnweave::WorkBudget budget = nearestBudget();
  const std::vector<int32_t> chosen =
      tarnweave::nearestLabels(x.begin(), y.begin(), label0.data(), n,
                               qx.begin(), qy.begin(),
                               static_cast<int32_t>(qx.size()), &budget);
  Rcpp::IntegerVector out(chosen.size());
  for (size_t j = 0; j < chosen.size(); ++j)
    out[j] = chosen[j] < 0 ? NA_INTEGER : chosen[j] + 1;
  return out;
}

namespace {

// An interrupt check every 2^19 units of hull work: at most about 30 ms.
tarnweave::WorkBudget hullBudget() { return interruptBudget(uint64_t(1) << 19); }

}  // namespace

// [[Rcpp::export]]
Rcpp::NumericMatrix concaveHullR(Rcpp::NumericVector x, Rcpp::NumericVector y,
                                 double concavityRatio, double minEdgeLength) {
  tarnweave::WorkBudget budget = hullBudget();
  const auto ring = concaveman::concaveman_r(copy(x), copy(y), concavityRatio,
                                             minEdgeLength, &budget);
  const int k = static_cast<int>(ring.size());
  Rcpp::NumericMatrix out(k, 2);
  for (int i = 0; i < k; ++i) {
    out[i] = ring[i][0];
    out[k + i] = ring[i][1];
  }
  return out;
}

namespace {

void checkCurveMode(tarnweave::CurveMode how, tarnweave::CurveTransform compare,
                    const std::string& transform) {
  if (how == tarnweave::CurveMode::UsedOnly &&
      compare != tarnweave::CurveTransform::SqrtDifference &&
      compare != tarnweave::CurveTransform::Standardised)
    fail("'transform' \"" + transform + "\" needs mode \"complete\"");
}

// The labels of a request, checked: codes (an integer vector) or membership
// rows (a list of 'start', 'label' and 'weight').
struct CurveLabels {
  bool members = false;
  Rcpp::IntegerVector memberStart;
  Rcpp::NumericVector memberWeight;
  std::vector<int32_t> label0;

  void into(tarnweave::LocalCurveRequest& r) const {
    if (members) {
      r.memberStart = memberStart.begin();
      r.memberLabel = label0.data();
      r.memberWeight = memberWeight.begin();
    } else {
      r.labels = label0.data();
    }
  }
};

CurveLabels curveLabels(SEXP labels, int32_t n, int nLabels) {
  CurveLabels lab;
  lab.members = TYPEOF(labels) == VECSXP;
  if (!lab.members) {
    lab.label0 = pointLabels(Rcpp::IntegerVector(labels), n, nLabels);
    return lab;
  }
  Rcpp::List rows(labels);
  if (!(rows.containsElementNamed("start") && rows.containsElementNamed("label") &&
        rows.containsElementNamed("weight")))
    fail("'labels' as memberships must be a list of 'start', 'label' and 'weight'");
  lab.memberStart = rows["start"];
  lab.memberWeight = rows["weight"];
  lab.label0 = memberLabels(lab.memberStart, rows["label"], lab.memberWeight, n,
                            nLabels);
  return lab;
}

// The checked arguments of a local curves front: its point count, mode,
// transform and labels, which the request then points into.
struct CurveCall {
  int32_t n;
  tarnweave::CurveMode how;
  tarnweave::CurveTransform compare;
  CurveLabels lab;
  std::vector<int32_t> column;  // empty: every label its own column

  void into(tarnweave::LocalCurveRequest& r) const {
    lab.into(r);
    r.mode = how;
    r.transform = compare;
    if (!column.empty()) {
      r.labelColumn = column.data();
      r.nLabelCodes = static_cast<int32_t>(column.size());
    }
  }
};

// 0-based columns of the label codes from 1-based ones, 0 for a label that
// counts in no column; an empty vector keeps one column per label.
std::vector<int32_t> labelColumns(const Rcpp::IntegerVector& labelColumn,
                                  int nLabels) {
  std::vector<int32_t> column(labelColumn.size());
  for (R_xlen_t k = 0; k < labelColumn.size(); ++k) {
    const int c = labelColumn[k];
    if (c == NA_INTEGER || c < 0 || c > nLabels)
      fail("'labelColumn' must lie in 0.." + std::to_string(nLabels) +
           ": element " + num(k + 1) + " is " +
           (c == NA_INTEGER ? std::string("NA") : std::to_string(c)));
    column[k] = c - 1;
  }
  return column;
}

CurveCall curveCall(const Rcpp::NumericVector& x, const Rcpp::NumericVector& y,
                    SEXP labels, int nLabels, const Rcpp::NumericVector& breaks,
                    const Rcpp::NumericVector& radii,
                    const Rcpp::NumericVector& pointWeight,
                    const Rcpp::NumericVector& labelRate,
                    const Rcpp::NumericMatrix& areaFactor, const std::string& mode,
                    const std::string& transform,
                    const Rcpp::IntegerVector& labelColumn) {
  CurveCall call;
  call.n = pointCount(x.size());
  checkCurveInputs(x, y, nLabels, breaks, radii, pointWeight, labelRate,
                   areaFactor, true);
  call.how = curveMode(mode);
  call.compare = curveTransform(transform);
  checkCurveMode(call.how, call.compare, transform);
  call.column = labelColumns(labelColumn, nLabels);
  const int codes = labelColumn.size() ? static_cast<int>(labelColumn.size()) : nLabels;
  call.lab = curveLabels(labels, call.n, codes);
  return call;
}

}  // namespace

// The local curves that no older routine gives: labels as codes (an integer
// vector) or as membership rows (a list of 'start', 'label' and 'weight' as
// for localCurvesWeightedR), mode "used_only" or "complete", any transform
// of the complete mode, and a 0 x 0 areaFactor for factor 1 everywhere.
// labelColumn: empty, or per label code its 1-based column of the nLabels
// (0: counted in none, the points only centres).
// [[Rcpp::export]]
Rcpp::List localCurvesRequestR(Rcpp::NumericVector x, Rcpp::NumericVector y,
                               SEXP labels, int nLabels,
                               Rcpp::NumericVector breaks,
                               Rcpp::NumericVector radii,
                               Rcpp::NumericVector pointWeight,
                               Rcpp::NumericVector labelRate,
                               Rcpp::NumericMatrix areaFactor, std::string mode,
                               std::string transform, bool includeSelf,
                               Rcpp::IntegerVector labelColumn = Rcpp::IntegerVector::create()) {
  const CurveCall call = curveCall(x, y, labels, nLabels, breaks, radii, pointWeight,
                                   labelRate, areaFactor, mode, transform,
                                   labelColumn);
  const int32_t n = call.n;
  Rcpp::NumericVector value = curveValues(n, nLabels, breaks);
  tarnweave::WorkBudget budget = curveBudget();
  tarnweave::LocalCurveRequest r =
      curveRequest(x, y, n, nLabels, breaks, radii, pointWeight, labelRate,
                   factorOrNone(areaFactor), includeSelf, value, budget);
  call.into(r);
  return curvesList(value, tarnweave::runLocalCurves(r));
}

namespace {

// The rings of a window list, each with finite vertices.
tarnweave::Window shareWindow(const Rcpp::List& window) {
  tarnweave::Window rings(window.size());
  for (R_xlen_t i = 0; i < window.size(); ++i) {
    Rcpp::List ring(window[i]);
    Rcpp::NumericVector rx = ring["x"];
    Rcpp::NumericVector ry = ring["y"];
    if (ry.size() != rx.size())
      fail("window ring " + num(i + 1) + ": 'y' has " + num(ry.size()) +
           " values, 'x' " + num(rx.size()));
    tarnweave::Ring& pts = rings[i];
    pts.reserve(rx.size());
    for (R_xlen_t j = 0; j < rx.size(); ++j) {
      if (!std::isfinite(rx[j]) || !std::isfinite(ry[j]))
        fail("window ring " + num(i + 1) + ": vertex " + num(j + 1) +
             " is not finite");
      pts.push_back({rx[j], ry[j]});
    }
  }
  return rings;
}

}  // namespace

// [[Rcpp::export]]
Rcpp::NumericMatrix discWindowShareR(Rcpp::NumericVector x, Rcpp::NumericVector y,
                                     Rcpp::NumericVector radii, int nSegments,
                                     Rcpp::List window) {
  const R_xlen_t n = x.size();
  requireSameLength(y.size(), n, "y", "x");
  for (R_xlen_t k = 0; k < radii.size(); ++k)
    if (!std::isfinite(radii[k]) || radii[k] < 0)
      fail("'radii' must hold finite, non-negative numbers: element " +
           num(k + 1) + " is not");
  for (R_xlen_t k = 0; k < radii.size(); ++k)
    if (radii[k] != 0 && !(radii[k] >= 1e-130 && radii[k] <= 1e150))
      fail("'radii' must be 0 or within [1e-130, 1e150]: element " + num(k + 1) +
           " is " + shown(radii[k]));
  if (nSegments < 3 || nSegments > 65536)
    fail("'nSegments' must be from 3 to 65536, not " + std::to_string(nSegments));
  const tarnweave::Window rings = shareWindow(window);
  requireDiscRange(x.begin(), n, "x");
  requireDiscRange(y.begin(), n, "y");
  requireDiscRange(rings);
  Rcpp::NumericMatrix out(Rcpp::no_init(n, radii.size()));
  tarnweave::WindowShareJob job = tarnweave::startWindowShare(
      radii.begin(), static_cast<std::size_t>(radii.size()), nSegments, rings);
  tarnweave::WorkBudget budget = interruptBudget(kWindowShareUnits);
  tarnweave::continueWindowShare(job, x.begin(), y.begin(), static_cast<uint64_t>(n),
                                 out.begin(), static_cast<uint64_t>(n), &budget);
  for (R_xlen_t i = 0; i < n; ++i)
    if (!std::isfinite(x[i]) || !std::isfinite(y[i]))
      for (R_xlen_t k = 0; k < radii.size(); ++k) out[i + n * k] = NA_REAL;
  return out;
}

namespace {

SEXP countOrNA(int64_t count) {
  return Rcpp::wrap(count < 0 ? NA_INTEGER : static_cast<int>(count));
}

}  // namespace

// The hull of concaveHullR with what the caller reports beside it: the
// largest movement of the rounding, the extent, whether some coordinate
// kept 5 significant digits, the distinct points before and after the
// rounding (NA when nothing moved), and the points outside the ring: how
// many, the largest distance and that point (1-based; NA when none).
// [[Rcpp::export]]
Rcpp::List concaveHullCheckedR(Rcpp::NumericVector x, Rcpp::NumericVector y,
                               double concavityRatio, double minEdgeLength) {
  // The engine's own length check, before any coordinate is read.
  if (x.size() != y.size())
    fail("concave_hull: x and y differ in length");
  tarnweave::WorkBudget budget = hullBudget();
  const concaveman::CheckedHull hull = concaveman::concave_hull_checked(
      x.begin(), y.begin(), static_cast<size_t>(x.size()), concavityRatio,
      minEdgeLength, &budget);
  const int k = static_cast<int>(hull.ring.size());
  Rcpp::NumericMatrix ring(Rcpp::no_init(k, 2));
  for (int i = 0; i < k; ++i) {
    ring[i] = hull.ring[i][0];
    ring[k + i] = hull.ring[i][1];
  }
  const concaveman::OutsideFacts& out = hull.outside;
  const bool none = out.farthestPoint < 0;
  return Rcpp::List::create(
      Rcpp::Named("ring") = ring,
      Rcpp::Named("moved") = hull.rounding.moved,
      Rcpp::Named("extent") = hull.rounding.extent,
      Rcpp::Named("tiny") = hull.rounding.tiny,
      Rcpp::Named("distinct") = countOrNA(hull.rounding.distinct),
      Rcpp::Named("distinct_rounded") = countOrNA(hull.rounding.distinctRounded),
      Rcpp::Named("outside") = countOrNA(out.count),
      Rcpp::Named("outside_distance") = none ? NA_REAL : out.farthest,
      Rcpp::Named("outside_point") = countOrNA(none ? -1 : out.farthestPoint + 1));
}

namespace {

// The double table a cohort's values are written into, in place: it must
// be a double vector already (a coerced copy would take the writes) of
// whole rows of nCols values. Returns its number of rows.
size_t tableRows(SEXP table, R_xlen_t nCols) {
  if (TYPEOF(table) != REALSXP) fail("'table' must be a double vector");
  if (nCols < 1) fail("'nCols' must be at least 1");
  if (Rf_xlength(table) % nCols != 0)
    fail("'table' must hold whole rows of " + num(nCols) + " values");
  return static_cast<size_t>(Rf_xlength(table) / nCols);
}

// 0-based rows of a block, each within the table and none twice: a block
// never writes outside the table or over its own values.
std::vector<int32_t> blockRows(const Rcpp::IntegerVector& rows, size_t nOut) {
  std::vector<unsigned char> seen(nOut, 0);
  std::vector<int32_t> at(rows.size());
  for (R_xlen_t i = 0; i < rows.size(); ++i) {
    const int r = rows[i];
    if (r == NA_INTEGER || r < 1 || static_cast<size_t>(r) > nOut)
      fail("'rows' must lie in 1.." + num(static_cast<R_xlen_t>(nOut)) +
           ": element " + num(i + 1) + " does not");
    if (seen[r - 1]++) fail("row " + num(r) + " comes twice in 'rows'");
    at[i] = r - 1;
  }
  return at;
}

R_xlen_t tableSize(const Rcpp::IntegerVector& dims) {
  R_xlen_t size = 1;
  for (R_xlen_t d = 0; d < dims.size(); ++d) {
    if (dims[d] == NA_INTEGER || dims[d] < 0)
      fail("'dims' must be whole numbers, none negative");
    if (dims[d] > 0 && size > R_XLEN_T_MAX / dims[d]) fail("the table is too large");
    size *= dims[d];
  }
  return size;
}

}  // namespace

// A double array of the given dimensions whose values are not set: the
// cohort functions write every one of them, so a fill would only cost a
// pass over the memory.
// [[Rcpp::export]]
Rcpp::NumericVector pointTableR(Rcpp::IntegerVector dims) {
  Rcpp::NumericVector out(Rcpp::no_init(tableSize(dims)));
  out.attr("dim") = dims;
  return out;
}

// Writes an image's block of length(rows) x nCols values into rows 'rows'
// of the table, in place.
// [[Rcpp::export]]
void putPointBlockR(SEXP table, Rcpp::NumericVector block, Rcpp::IntegerVector rows,
                    int nCols) {
  const size_t nOut = tableRows(table, nCols);
  const std::vector<int32_t> at = blockRows(rows, nOut);
  if (block.size() != rows.size() * static_cast<R_xlen_t>(nCols))
    fail("'block' must hold " + num(rows.size() * static_cast<R_xlen_t>(nCols)) +
         " values, not " + num(block.size()));
  tarnweave::scatterRows(block.begin(), at.size(), at.data(), nOut,
                         static_cast<size_t>(nCols), REAL(table));
}

// The local curves of one image, as localCurvesRequestR computes them,
// written straight into rows 'rows' of a cohort's table of
// nOut x nLabels x nBins values, in place; returns the flags. labelColumn
// as for localCurvesRequestR.
// [[Rcpp::export]]
Rcpp::List localCurvesIntoR(SEXP table, Rcpp::IntegerVector rows,
                            Rcpp::NumericVector x, Rcpp::NumericVector y,
                            SEXP labels, int nLabels, Rcpp::NumericVector breaks,
                            Rcpp::NumericVector radii,
                            Rcpp::NumericVector pointWeight,
                            Rcpp::NumericVector labelRate,
                            Rcpp::NumericMatrix areaFactor, std::string mode,
                            std::string transform, bool includeSelf,
                            Rcpp::IntegerVector labelColumn = Rcpp::IntegerVector::create()) {
  const CurveCall call = curveCall(x, y, labels, nLabels, breaks, radii, pointWeight,
                                   labelRate, areaFactor, mode, transform,
                                   labelColumn);
  const int32_t n = call.n;
  requireSameLength(rows.size(), n, "rows", "x");
  const int32_t nBins = static_cast<int32_t>(breaks.size()) - 1;
  const size_t entries = tarnweave::localCurveEntries(1, nLabels, nBins);
  if (TYPEOF(table) != REALSXP) fail("'table' must be a double vector");
  // Without bins or labels there is no entry to write, and no row to check.
  const size_t nOut = entries ? tableRows(table, static_cast<R_xlen_t>(entries)) : 0;
  const std::vector<int32_t> at = entries ? blockRows(rows, nOut) : std::vector<int32_t>();
  const bool runs = tarnweave::consecutiveRows(at.data(), at.size());
  tarnweave::WorkBudget budget = curveBudget();
  Rcpp::NumericVector none;
  tarnweave::LocalCurveRequest r =
      curveRequest(x, y, n, nLabels, breaks, radii, pointWeight, labelRate,
                   factorOrNone(areaFactor), includeSelf, none, budget);
  // Consecutive rows are the plain layout shifted: runs of values copy
  // straight into the table's columns.
  double* base = entries && n ? REAL(table) : nullptr;
  r.values = base && runs ? base + at[0] : base;
  r.valueRows = nOut;
  r.valueRow = runs ? nullptr : at.data();
  call.into(r);
  const tarnweave::LocalCurves curves = tarnweave::runLocalCurves(r);
  return Rcpp::List::create(Rcpp::Named("cell") = flags(curves.pointUsed),
                            Rcpp::Named("bin") = flags(curves.binUsed),
                            Rcpp::Named("type") = flags(curves.labelUsed));
}

// The nearest labels with the point they come from: "label" holds labels[i]
// of the chosen point i, with the attributes "levels" and "class" of labels
// (so a factor stays one), NA where there is none; with details, "distance"
// holds the square root of the squared distance compared in the search and
// "index" the 1-based i. Labels may be any integers but NA; a tie goes to
// the smallest label, then to the smallest index.
// [[Rcpp::export]]
Rcpp::List nearestPointsR(Rcpp::NumericVector x, Rcpp::NumericVector y,
                          Rcpp::IntegerVector labels, Rcpp::NumericVector qx,
                          Rcpp::NumericVector qy, bool details) {
  const int32_t n = checkNearestInputs(x, y, labels, qx, qy);
  for (int32_t i = 0; i < n; ++i)
    if (labels[i] == NA_INTEGER)
      fail("'labels' must not be NA: element " + num(i + 1) + " is");
  const int32_t m = static_cast<int32_t>(qx.size());
  // The chosen indices go into the label vector and are replaced in place.
  Rcpp::IntegerVector label(Rcpp::no_init(m));
  Rcpp::NumericVector distance(Rcpp::no_init(details ? m : 0));
  tarnweave::WorkBudget budget = nearestBudget();
  tarnweave::nearestPoints(x.begin(), y.begin(), labels.begin(), n, qx.begin(),
                           qy.begin(), m, label.begin(),
                           details ? distance.begin() : nullptr, &budget);
  Rcpp::IntegerVector index(Rcpp::no_init(details ? m : 0));
  for (int32_t j = 0; j < m; ++j) {
    const int32_t i = label[j];
    if (details) {
      index[j] = i < 0 ? NA_INTEGER : i + 1;
      distance[j] = i < 0 ? NA_REAL : std::sqrt(distance[j]);
    }
    label[j] = i < 0 ? NA_INTEGER : labels[i];
  }
  for (const char* name : {"levels", "class"})
    if (labels.hasAttribute(name)) label.attr(name) = labels.attr(name);
  if (!details) return Rcpp::List::create(Rcpp::Named("label") = label);
  return Rcpp::List::create(Rcpp::Named("label") = label,
                            Rcpp::Named("distance") = distance,
                            Rcpp::Named("index") = index);
}

// [[Rcpp::export]]
Rcpp::List windowPointsR(Rcpp::NumericVector x, Rcpp::NumericVector y,
                         Rcpp::List window, Rcpp::LogicalVector distance) {
  const R_xlen_t n = x.size();
  requireSameLength(y.size(), n, "y", "x");
  if (distance.size() != 1 || distance[0] == NA_LOGICAL)
    fail("'distance' must be TRUE or FALSE");
  const tarnweave::Window rings = shareWindow(window);
  requireDiscRange(x.begin(), n, "x");
  requireDiscRange(y.begin(), n, "y");
  requireDiscRange(rings);
  Rcpp::LogicalVector inside(Rcpp::no_init(n));
  Rcpp::NumericVector dist = distance[0] ? Rcpp::NumericVector(Rcpp::no_init(n))
                                         : Rcpp::NumericVector(0);
  tarnweave::WorkBudget budget = interruptBudget(kWindowPointUnits);
  // LogicalVector holds ints, which the kernel writes as 1, 0 or -1.
  tarnweave::windowPoints(x.begin(), y.begin(), static_cast<uint64_t>(n), rings,
                          inside.begin(), distance[0] ? dist.begin() : nullptr,
                          &budget);
  for (R_xlen_t i = 0; i < n; ++i) {
    if (inside[i] < 0) {
      inside[i] = NA_LOGICAL;
      if (distance[0]) dist[i] = NA_REAL;
    }
  }
  return Rcpp::List::create(
      Rcpp::Named("inside") = inside,
      Rcpp::Named("distance") = distance[0] ? Rcpp::RObject(dist) : Rcpp::RObject());
}

namespace {

// The generator of one block of relabellings: seeded from R's generator
// (two 32-bit halves), then moved to the block's own stretch of the
// sequence, 2^192 draws apart per image and 2^128 per block within an
// image, so that no two blocks share a draw whatever runs where.
dqrng::xoshiro256plus blockGenerator(const Rcpp::NumericVector& seed,
                                     double image, double block) {
  if (seed.size() != 2) fail("'seed' must hold two numbers");
  for (int k = 0; k < 2; ++k)
    if (!(seed[k] >= 0 && seed[k] < 4294967296.0) || seed[k] != std::floor(seed[k]))
      fail("'seed' must hold whole numbers in [0, 2^32)");
  for (double v : {image, block})
    if (!(v >= 0 && v < 1e9) || v != std::floor(v))
      fail("'image' and 'block' must be whole numbers from 0");
  const uint64_t s = (static_cast<uint64_t>(seed[0]) << 32) | static_cast<uint64_t>(seed[1]);
  dqrng::xoshiro256plus gen(s);
  gen.long_jump(static_cast<uint64_t>(image));
  gen.jump(static_cast<uint64_t>(block));
  return gen;
}

}  // namespace

// [[Rcpp::export]]
Rcpp::List relabelBlockR(Rcpp::NumericVector x, Rcpp::NumericVector y,
                         Rcpp::IntegerVector labels,
                         Rcpp::IntegerVector memberStart,
                         Rcpp::IntegerVector memberLabel,
                         Rcpp::NumericVector memberWeight, int nLabels,
                         Rcpp::NumericVector breaks, Rcpp::NumericVector radii,
                         Rcpp::NumericVector pointWeight,
                         Rcpp::NumericMatrix intensity,
                         Rcpp::NumericVector labelRate, bool ratesFromTotals,
                         double area, Rcpp::IntegerVector factorRow,
                         Rcpp::NumericMatrix factorValue, std::string transform,
                         bool includeSelf, Rcpp::IntegerVector stratum,
                         int nPerm, Rcpp::NumericVector seed, double image,
                         double block, bool perPoint, bool keepPermutations,
                         Rcpp::LogicalVector pairWanted = Rcpp::LogicalVector::create()) {
  const int32_t n = pointCount(x.size());
  requireSameLength(y.size(), n, "y", "x");
  requireFiniteCoordinates(x.begin(), y.begin(), n);
  requireSquareRange(x.begin(), n, "x");
  requireSquareRange(y.begin(), n, "y");
  if (nLabels < 0 || nLabels > 65536) fail("'nLabels' must be from 0 to 65536");
  if (breaks.size() < 2) fail("'breaks' must hold at least two values");
  const R_xlen_t nBins = breaks.size() - 1;
  if (!std::isfinite(breaks[nBins])) fail("the last value of 'breaks' must be finite");
  for (R_xlen_t m = 1; m <= nBins; ++m)
    if (breaks[m] > 0 && !inSquareRange(breaks[m]))
      fail("positive values of 'breaks' must lie within [1e-130, 1e150]: "
           "element " + num(m + 1) + " is " + shown(breaks[m]));
  requireSameLength(radii.size(), nBins, "radii", "breaks[-1]");
  requireSameLength(labelRate.size(), nLabels, "labelRate", "nLabels");
  if (pointWeight.size() != 0) requireSameLength(pointWeight.size(), n, "pointWeight", "x");
  const bool inhomogeneous = intensity.nrow() != 0 || intensity.ncol() != 0;
  if (inhomogeneous && (intensity.nrow() != n || intensity.ncol() != nLabels))
    fail("'intensity' must be a 0 x 0 matrix or have one row per point and one "
         "column per label");
  if (ratesFromTotals && !(area > 0 && std::isfinite(area)))
    fail("'area' must be a finite, positive number");
  requireSameLength(stratum.size(), n, "stratum", "x");
  if (nPerm < 0) fail("'nPerm' must not be negative");
  if (perPoint && nPerm > 255) fail("'nPerm' must be at most 255 with perPoint");
  if (factorValue.nrow() != factorRow.size() ||
      (factorRow.size() > 0 && factorValue.ncol() != nBins))
    fail("'factorValue' must have one row per 'factorRow' and one column per bin");

  tarnweave::RelabelInput in;
  in.n = n;
  in.nLabels = nLabels;
  in.x = x.begin();
  in.y = y.begin();
  in.breaks.assign(breaks.begin(), breaks.end());
  std::vector<int32_t> codes, label0, rows;
  const bool members = labels.size() == 0 && memberStart.size() != 0;
  if (members) {
    label0 = memberLabels(memberStart, memberLabel, memberWeight, n, nLabels);
    in.memberStart = memberStart.begin();
    in.memberLabel = label0.data();
    in.memberWeight = memberWeight.begin();
  } else {
    codes = pointLabels(labels, n, nLabels);
    // Without points the vector may hold no storage, and a null code array
    // would mean memberships to the kernel.
    static const int32_t noCode = 0;
    in.codes = codes.empty() ? &noCode : codes.data();
  }
  in.pointWeight = pointWeight.size() ? pointWeight.begin() : nullptr;
  in.intensity = inhomogeneous ? intensity.begin() : nullptr;
  in.radii.assign(radii.begin(), radii.end());
  in.labelRate.assign(labelRate.begin(), labelRate.end());
  in.ratesFromTotals = ratesFromTotals;
  in.area = area;
  rows.reserve(factorRow.size());
  for (R_xlen_t r = 0; r < factorRow.size(); ++r) {
    if (factorRow[r] == NA_INTEGER || factorRow[r] < 1 || factorRow[r] > n)
      fail("'factorRow' must hold point indices in 1..length(x)");
    rows.push_back(factorRow[r] - 1);
  }
  in.nFactorRows = static_cast<int32_t>(rows.size());
  in.factorRow = rows.data();
  in.factorValue = factorValue.begin();
  in.transform = curveTransform(transform);
  in.includeSelf = includeSelf;
  in.perPoint = perPoint;
  // Empty: every pair; else the nLabels x nLabels flags of the pairs wanted
  // (own label by row), for one label per point.
  std::vector<unsigned char> wanted;
  if (pairWanted.size() != 0) {
    if (members) fail("'pairWanted' needs one label per point, not memberships");
    if (pairWanted.size() != R_xlen_t(nLabels) * nLabels)
      fail("'pairWanted' must be empty or hold nLabels x nLabels flags");
    wanted.resize(pairWanted.size());
    for (R_xlen_t e = 0; e < pairWanted.size(); ++e) {
      if (pairWanted[e] == NA_LOGICAL) fail("'pairWanted' must not hold NA");
      wanted[e] = pairWanted[e] != 0;
    }
    in.pairWanted = wanted.data();
    in.stratum = stratum.begin();
  }

  int32_t nStrata = 0;
  for (R_xlen_t i = 0; i < n; ++i) {
    if (stratum[i] == NA_INTEGER || stratum[i] < 0)
      fail("'stratum' must hold 0 (keep the label) or stratum numbers from 1");
    nStrata = std::max(nStrata, stratum[i]);
  }
  const tarnweave::Strata strata = tarnweave::groupStrata(stratum.begin(), n, nStrata);
  dqrng::xoshiro256plus gen = blockGenerator(seed, image, block);

  tarnweave::WorkBudget budget = curveBudget();
  in.budget = &budget;
  tarnweave::RelabelJob job = tarnweave::startRelabel(in);
  const int32_t nStat = tarnweave::relabelStatistics(job);

  Rcpp::NumericVector observed(nStat);
  tarnweave::relabelObserved(job, observed.begin());
  // With pairWanted only the wanted pairs' statistics are returned, a
  // column each, in the order of the statistics.
  std::vector<int32_t> statColumn;
  const int32_t nOwn = tarnweave::relabelOwnLabels(job);
  for (int32_t e = 0; e < nStat; ++e) {
    const int32_t a = e % nOwn, b = (e / nOwn) % nLabels;
    if (wanted.empty() || wanted[a + size_t(nLabels) * b]) statColumn.push_back(e);
  }
  Rcpp::NumericMatrix stats(nPerm, static_cast<int32_t>(statColumn.size()));
  Rcpp::RObject columns;  // NULL: every statistic
  if (!wanted.empty()) {
    Rcpp::IntegerVector one(statColumn.begin(), statColumn.end());
    columns = Rcpp::IntegerVector(one + 1);
  }
  Rcpp::IntegerMatrix kept(keepPermutations ? n : 0, keepPermutations ? nPerm : 0);
  // Relabellings a chunk at a time, each permutation drawn just before the
  // kernel takes it in.
  const int32_t chunk = tarnweave::relabelChunkSize(job);
  std::vector<int32_t> perm(n);
  std::vector<double> out(size_t(chunk) * nStat);
  std::vector<int32_t> scratch;
  for (int32_t k0 = 0; k0 < nPerm; k0 += chunk) {
    const int32_t K = std::min(chunk, nPerm - k0);
    for (int32_t k = 0; k < K; ++k) {
      tarnweave::shuffleStrata(strata, gen, perm.data(), scratch);
      tarnweave::relabelTake(job, k, perm.data());
      if (keepPermutations)
        for (int32_t i = 0; i < n; ++i) kept[i + size_t(n) * (k0 + k)] = perm[i] + 1;
    }
    tarnweave::relabelRun(job, K, out.data(), K, &budget);
    for (size_t c = 0; c < statColumn.size(); ++c)
      for (int32_t k = 0; k < K; ++k)
        stats[(k0 + k) + size_t(nPerm) * c] = out[k + size_t(K) * statColumn[c]];
  }

  for (double& v : observed) if (std::isnan(v)) v = NA_REAL;
  for (double& v : stats) if (std::isnan(v)) v = NA_REAL;
  Rcpp::RawVector ge(0), le(0), undefined(0);
  // With pairWanted, per-point columns for the pairs' neighbour labels alone.
  const std::vector<int32_t> pointLabels = tarnweave::relabelPointLabels(job);
  if (perPoint) {
    const size_t cells = size_t(n) * pointLabels.size() * nBins;
    ge = Rcpp::RawVector(Rcpp::no_init(cells));
    le = Rcpp::RawVector(Rcpp::no_init(cells));
    tarnweave::relabelPointCountBytes(job, ge.begin(), le.begin());
    undefined = Rcpp::RawVector(Rcpp::no_init(cells));
    tarnweave::relabelPointUndefined(job, undefined.begin());
  }
  return Rcpp::List::create(
      Rcpp::Named("observed") = observed, Rcpp::Named("null") = stats,
      Rcpp::Named("columns") = columns,
      Rcpp::Named("ge") = ge, Rcpp::Named("le") = le,
      Rcpp::Named("undefined") = undefined,
      Rcpp::Named("permutations") = kept,
      Rcpp::Named("fast") = tarnweave::relabelIsFast(job),
      Rcpp::Named("fast_point") = tarnweave::relabelPointIsFast(job),
      Rcpp::Named("point_labels") = Rcpp::IntegerVector(pointLabels.begin(), pointLabels.end()) + 1);
}

namespace {

const Rbyte* blockBytes(SEXP block, R_xlen_t count, const char* name, R_xlen_t k) {
  if (TYPEOF(block) != RAWSXP || Rf_xlength(block) != count)
    fail(std::string("'") + name + "' block " + num(k + 1) + " must hold " +
         num(count) + " bytes");
  return RAW(block);
}

}  // namespace

// [[Rcpp::export]]
Rcpp::List relabelPointPValuesR(Rcpp::List atLeast, Rcpp::List atMost,
                                Rcpp::RawVector undefined, int nsim,
                                std::string alternative) {
  const R_xlen_t cells = undefined.size();
  if (atLeast.size() != atMost.size()) fail("'atLeast' and 'atMost' must have as many blocks");
  if (nsim < 1) fail("'nsim' must be at least 1");
  const int side = alternative == "greater" ? 1 : alternative == "less" ? -1 :
                   alternative == "two.sided" ? 0 : 2;
  if (side == 2) fail("'alternative' must be \"two.sided\", \"greater\" or \"less\"");
  std::vector<const Rbyte*> ge(atLeast.size()), le(atMost.size());
  for (R_xlen_t k = 0; k < atLeast.size(); ++k) {
    ge[k] = blockBytes(atLeast[k], cells, "atLeast", k);
    le[k] = blockBytes(atMost[k], cells, "atMost", k);
  }
  Rcpp::NumericVector p(Rcpp::no_init(cells));
  Rcpp::IntegerVector sign(Rcpp::no_init(cells));
  const double total = static_cast<double>(nsim) + 1;
  for (R_xlen_t e = 0; e < cells; ++e) {
    if (undefined[e]) {
      p[e] = NA_REAL;
      sign[e] = NA_INTEGER;
      continue;
    }
    int64_t g = 0, l = 0;
    for (size_t k = 0; k < ge.size(); ++k) {
      g += ge[k][e];
      l += le[k][e];
    }
    const double pg = (1 + g) / total, pl = (1 + l) / total;
    p[e] = side > 0 ? pg : side < 0 ? pl : std::min(1.0, 2 * std::min(pg, pl));
    sign[e] = l > g ? 1 : l < g ? -1 : 0;
  }
  return Rcpp::List::create(Rcpp::Named("p") = p, Rcpp::Named("side") = sign);
}

namespace {

// Whether elements i and i + 1 differ. Strings are told apart by their
// cached CHARSXP: the same string in two encodings counts as a change,
// which the caller's check for ids in two runs then catches.
bool differs(SEXP v, R_xlen_t i) {
  switch (TYPEOF(v)) {
    case INTSXP:
    case LGLSXP:
      return INTEGER(v)[i] != INTEGER(v)[i + 1];
    case REALSXP:
      return REAL(v)[i] != REAL(v)[i + 1];
    case STRSXP:
      return STRING_ELT(v, i) != STRING_ELT(v, i + 1);
    default:
      fail("'image' must be a vector of numbers, strings or a factor");
  }
}

}  // namespace

// The 1-based first element of each run of equal consecutive values of
// 'image' (a factor, numbers or strings without NA): where a cohort's
// images follow each other, each run is one image.
// [[Rcpp::export]]
Rcpp::IntegerVector imageRunsR(SEXP image) {
  const R_xlen_t n = Rf_xlength(image);
  if (n > std::numeric_limits<int32_t>::max()) fail("'image' is too long");
  std::vector<int32_t> starts;
  if (n > 0) starts.push_back(1);
  for (R_xlen_t i = 0; i + 1 < n; ++i)
    if (differs(image, i)) starts.push_back(static_cast<int32_t>(i + 2));
  return Rcpp::IntegerVector(starts.begin(), starts.end());
}

// The pooled cross sums of cross_curves(): entries (label, centre weight,
// neighbour weight) one per point when memberStart is empty, else in
// compressed rows; reach empty (every centre in every bin) or, per point,
// the number of bins it is a centre in. Returns the labels x labels x bins
// sums, centre's label first. pairWanted: empty, or the nLabels x nLabels
// flags of the pairs wanted (the others are then left incomplete).
// imageStart: empty (one image), or the 0-based first point of each image
// and n last; points pair only within their image, and the sums are then
// labels x labels x bins x images, each image's those of a call on its
// points alone.
// [[Rcpp::export]]
Rcpp::NumericVector crossPairsR(Rcpp::NumericVector x, Rcpp::NumericVector y,
                                Rcpp::IntegerVector memberStart,
                                Rcpp::IntegerVector memberLabel,
                                Rcpp::NumericVector centreWeight,
                                Rcpp::NumericVector neighbourWeight,
                                int nLabels, Rcpp::NumericVector breaks,
                                Rcpp::IntegerVector reach,
                                Rcpp::LogicalVector pairWanted = Rcpp::LogicalVector::create(),
                                Rcpp::IntegerVector imageStart = Rcpp::IntegerVector::create()) {
  const int32_t n = pointCount(x.size());
  requireSameLength(y.size(), n, "y", "x");
  requireFiniteCoordinates(x.begin(), y.begin(), n);
  requireSquareRange(x.begin(), n, "x");
  requireSquareRange(y.begin(), n, "y");
  if (nLabels < 1 || nLabels > 65536) fail("'nLabels' must be from 1 to 65536");
  if (breaks.size() < 2) fail("'breaks' must hold at least two values");
  const R_xlen_t nBins = breaks.size() - 1;
  if (!std::isfinite(breaks[nBins])) fail("the last value of 'breaks' must be finite");
  for (R_xlen_t m = 1; m <= nBins; ++m) {
    if (std::isnan(breaks[m]) || (m > 1 && breaks[m] < breaks[m - 1]))
      fail("'breaks' must not decrease after its first value: element " +
           num(m + 1) + " is " + shown(breaks[m]));
    if (breaks[m] > 0 && !inSquareRange(breaks[m]))
      fail("positive values of 'breaks' must lie within [1e-130, 1e150]: "
           "element " + num(m + 1) + " is " + shown(breaks[m]));
  }
  const bool members = memberStart.size() != 0;
  // Weights first, so that a short one is named (the offsets are checked
  // with the labels).
  const R_xlen_t entries =
      !members ? n : memberStart.size() == R_xlen_t(n) + 1 ? memberStart[n] : 0;
  requireAtLeast(centreWeight.size(), entries, "centreWeight", "the number of entries");
  requireAtLeast(neighbourWeight.size(), entries, "neighbourWeight",
                 "the number of entries");
  std::vector<int32_t> label0 =
      members ? memberLabels(memberStart, memberLabel, centreWeight, n, nLabels)
              : pointLabels(memberLabel, n, nLabels);
  for (R_xlen_t e = 0; e < entries; ++e)
    if (!std::isfinite(centreWeight[e]) || !std::isfinite(neighbourWeight[e]))
      fail("'centreWeight' and 'neighbourWeight' must be finite: entry " +
           num(e + 1) + " is not");
  if (reach.size() != 0) {
    requireSameLength(reach.size(), n, "reach", "x");
    for (R_xlen_t i = 0; i < n; ++i)
      if (reach[i] == NA_INTEGER || reach[i] < 0 || reach[i] > nBins)
        fail("'reach' must hold numbers of bins from 0 to " + num(nBins) +
             ": element " + num(i + 1) + " is not");
  }

  std::vector<unsigned char> wanted;
  if (pairWanted.size() != 0) {
    requireSameLength(pairWanted.size(), R_xlen_t(nLabels) * nLabels, "pairWanted",
                      "nLabels^2");
    wanted.resize(pairWanted.size());
    for (R_xlen_t e = 0; e < pairWanted.size(); ++e) {
      if (pairWanted[e] == NA_LOGICAL) fail("'pairWanted' must not be NA");
      wanted[e] = pairWanted[e] != 0;
    }
  }

  const bool images = imageStart.size() != 0;
  if (images) {
    if (imageStart.size() < 2 || imageStart[0] != 0 ||
        imageStart[imageStart.size() - 1] != n)
      fail("'imageStart' must run from 0 to length(x)");
    for (R_xlen_t k = 1; k < imageStart.size(); ++k)
      if (imageStart[k] == NA_INTEGER || imageStart[k] < imageStart[k - 1])
        fail("'imageStart' must not decrease: element " + num(k + 1) +
             " is smaller than element " + num(k));
  }
  const R_xlen_t nImages = images ? imageStart.size() - 1 : 1;
  const size_t cells = size_t(nLabels) * nLabels * size_t(nBins);
  if (double(cells) * double(nImages) > double(R_XLEN_T_MAX))
    fail("the sums of every image would not fit in one R vector");
  Rcpp::NumericVector out(Rcpp::no_init(R_xlen_t(cells * nImages)));
  tarnweave::WorkBudget budget = curveBudget();
  std::vector<int32_t> rebased;
  for (R_xlen_t k = 0; k < nImages; ++k) {
    const int32_t from = images ? imageStart[k] : 0;
    const int32_t to = images ? imageStart[k + 1] : n;
    // An image's entries as a call on its points alone would see them.
    const int32_t first = members ? memberStart[from] : from;
    if (members) {
      rebased.assign(memberStart.begin() + from, memberStart.begin() + to + 1);
      for (int32_t& v : rebased) v -= first;
    }
    tarnweave::CrossPairInput in;
    in.x = x.begin() + from;
    in.y = y.begin() + from;
    in.n = to - from;
    in.nLabels = nLabels;
    in.memberStart = members ? rebased.data() : nullptr;
    in.memberLabel = label0.data() + first;
    in.centreWeight = centreWeight.begin() + first;
    in.neighbourWeight = neighbourWeight.begin() + first;
    in.breaks = copy(breaks);
    in.reach = reach.size() != 0 ? reach.begin() + from : nullptr;
    in.pairWanted = wanted.empty() ? nullptr : wanted.data();
    in.budget = &budget;
    const std::vector<double> sums = tarnweave::crossPairSums(in);
    std::copy(sums.begin(), sums.end(), out.begin() + R_xlen_t(cells * k));
  }
  if (images) {
    out.attr("dim") = Rcpp::IntegerVector::create(
        nLabels, nLabels, static_cast<int>(nBins), static_cast<int>(nImages));
  } else {
    out.attr("dim") = Rcpp::IntegerVector::create(nLabels, nLabels,
                                                  static_cast<int>(nBins));
  }
  return out;
}

namespace {

// The first nRows rows of each of the nCols columns of a double or integer
// table (whose rows beyond them are left out), checked.
struct TableRun {
  const void* data;
  size_t elementSize, stride, rows, cols;
};

TableRun tableRun(SEXP table, double nRows, double nCols) {
  if (TYPEOF(table) != REALSXP && TYPEOF(table) != INTSXP)
    fail("'table' must be a double or integer vector");
  if (!(nRows >= 0 && nCols >= 0 && nRows == std::floor(nRows) &&
        nCols == std::floor(nCols) && nRows * nCols <= 9007199254740992.0))
    fail("'nRows' and 'nCols' must be whole numbers from 0");
  const R_xlen_t length = Rf_xlength(table);
  TableRun run;
  run.rows = static_cast<size_t>(nRows);
  run.cols = static_cast<size_t>(nCols);
  run.stride = run.rows;
  if (run.cols) {
    if (static_cast<size_t>(length) % run.cols != 0)
      fail("the length of 'table' must be a multiple of 'nCols' (" +
           num(static_cast<R_xlen_t>(run.cols)) + ")");
    run.stride = static_cast<size_t>(length) / run.cols;
    if (run.stride < run.rows)
      fail("'table' has " + num(static_cast<R_xlen_t>(run.stride)) +
           " rows, fewer than 'nRows' (" + num(static_cast<R_xlen_t>(run.rows)) + ")");
  } else if (run.rows && length) {
    fail("'table' holds values, but 'nCols' is 0");
  }
  const bool real = TYPEOF(table) == REALSXP;
  run.elementSize = real ? sizeof(double) : sizeof(int);
  run.data = real ? static_cast<const void*>(REAL(table))
                  : static_cast<const void*>(INTEGER(table));
  return run;
}

uint64_t byteOffset(double offset) {
  if (!(offset >= 0 && offset <= 9007199254740992.0 && offset == std::floor(offset)))
    fail("'offset' must be a whole number of bytes from 0");
  return static_cast<uint64_t>(offset);
}

std::string writeOutcome(tarnweave::BlockWrite w, const std::string& path) {
  switch (w) {
    case tarnweave::BlockWrite::ok:
      return "ok";
    case tarnweave::BlockWrite::unsupported:
      return "unsupported";
    case tarnweave::BlockWrite::openFailed:
      fail("cannot open " + path + " to write");
    case tarnweave::BlockWrite::noMemory:
      fail("no memory for a write buffer");
    case tarnweave::BlockWrite::writeFailed:
      break;
  }
  fail("cannot write " + path + " (is the disk full?)");
}

tarnweave::BlockWriter& blockWriter(SEXP writer) {
  if (TYPEOF(writer) != EXTPTRSXP || !R_ExternalPtrAddr(writer))
    fail("'writer' must be a block writer of this session");
  return *static_cast<tarnweave::BlockWriter*>(R_ExternalPtrAddr(writer));
}

}  // namespace

// Writes the table's run (see tableRun) one column after the other at byte
// 'offset' of the existing file 'path': the data region of a contiguous
// dataset there. Returns "ok", or "unsupported" where this system has no
// positioned writes; other failures are errors.
// [[Rcpp::export]]
std::string writeBlockAtR(std::string path, double offset, SEXP table, double nRows,
                          double nCols, bool direct) {
  const uint64_t at = byteOffset(offset);
  const TableRun run = tableRun(table, nRows, nCols);
  return writeOutcome(tarnweave::writeBlockAt(path.c_str(), at, run.data, run.elementSize,
                                              run.stride, run.rows, run.cols, direct),
                      path);
}

// A writer whose writes go on while R computes; its memory, kept from one
// block to the next, goes when R lets the pointer go (after its write).
// [[Rcpp::export]]
SEXP blockWriterR() {
  return Rcpp::XPtr<tarnweave::BlockWriter>(new tarnweave::BlockWriter(), true);
}

// Starts writing as writeBlockAtR does; the table may be written over on
// return. The outcome so far: "ok", "unsupported", or an error.
// [[Rcpp::export]]
std::string blockWriteStartR(SEXP writer, std::string path, double offset, SEXP table,
                             double nRows, double nCols) {
  tarnweave::BlockWriter& w = blockWriter(writer);
  const uint64_t at = byteOffset(offset);
  const TableRun run = tableRun(table, nRows, nCols);
  if (w.busy()) fail("the writer's last write has not been finished");
  return writeOutcome(w.start(path.c_str(), at, run.data, run.elementSize, run.stride,
                              run.rows, run.cols),
                      path);
}

// Waits for the writer's last write, whatever its outcome, and gives back
// its memory.
// [[Rcpp::export]]
void blockWriterFreeR(SEXP writer) {
  blockWriter(writer).release();
}

// Waits for the writer's last write: "ok", or an error naming 'path'.
// [[Rcpp::export]]
std::string blockWriteFinishR(SEXP writer, std::string path) {
  return writeOutcome(blockWriter(writer).finish(), path);
}

// 'n' bytes at byte 'offset' of 'path', or NULL when they cannot be read.
// [[Rcpp::export]]
SEXP readBytesAtR(std::string path, double offset, int n) {
  const uint64_t at = byteOffset(offset);
  if (n < 0 || n > (1 << 20)) fail("'n' must lie in 0..1048576");
  Rcpp::RawVector out(n);
  if (!tarnweave::readBytesAt(path.c_str(), at, RAW(out), static_cast<size_t>(n)))
    return R_NilValue;
  return out;
}

// A new file of 'bytes' bytes for a block to be written into; FALSE when
// 'path' exists or the file cannot be made.
// [[Rcpp::export]]
bool createBlockFileR(std::string path, double bytes) {
  return tarnweave::createBlockFile(path.c_str(), byteOffset(bytes));
}

// Reads a block of length(rows) x nCols values, its columns one after the
// other at byte 'offset' of 'path', into rows 'rows' of the table, in
// place: what putPointBlockR does with a block in memory.
// [[Rcpp::export]]
void readPointBlockR(SEXP table, std::string path, double offset,
                     Rcpp::IntegerVector rows, int nCols) {
  const uint64_t at = byteOffset(offset);
  if (at % sizeof(double) != 0) fail("'offset' must be a multiple of 8 bytes");
  const size_t nOut = tableRows(table, nCols);
  const std::vector<int32_t> to = blockRows(rows, nOut);
  const bool runs = tarnweave::consecutiveRows(to.data(), to.size());
  const tarnweave::BlockWrite got = tarnweave::readBlockInto(
      path.c_str(), at, REAL(table), sizeof(double), nOut, runs ? nullptr : to.data(),
      runs && !to.empty() ? static_cast<size_t>(to[0]) : 0, to.size(),
      static_cast<size_t>(nCols));
  if (got == tarnweave::BlockWrite::openFailed) fail("cannot open " + path + " to read");
  if (got == tarnweave::BlockWrite::noMemory) fail("no memory for a read buffer");
  if (got != tarnweave::BlockWrite::ok) fail("cannot read " + path + ": it is shorter than its block");
}
