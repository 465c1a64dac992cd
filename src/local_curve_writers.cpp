#include "local_curve_writers.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

namespace tarnweave {
namespace curves {
namespace {

constexpr double kPi = 3.141592653589793;

double curveValue(double observed, double rootObserved, double expected,
                  double rootExpected, bool sqrtDifference) {
  if (sqrtDifference) return rootObserved - rootExpected;
  return (observed - expected) / rootExpected;
}

// The caller's stand-in for NaN (R's NA) replaces every NaN written.
inline double orMissing(double v, double missing) { return v == v ? v : missing; }

// Curve values of point i from its complete sums, for every label and bin;
// labels and bins that turn out unused are reset at the end. Computing an
// unused bin leaves the running total as skipping it would: its sums are all
// exactly zero.
//
// Untouched sums are +0, so between touched bins the observed value stays
// put and the factor is 1. The touched bins are found first and computed in
// order; every bin then takes the plain value at the observed value reached
// so far, and the touched bins get theirs. This keeps the mix of touched and
// untouched bins out of the branches.
void writeCurves(const CurveParams& cp, const Sums& sums, int32_t i,
                 CurveScratch& w, ValueTile& tile, double missing) {
  const size_t n = static_cast<size_t>(cp.n);
  const size_t binStride = size_t(tile.width) * cp.nLabels;
  const int32_t nBins = cp.nBins;
  w.observedAfter[0] = 0.0;
  w.rootAfter[0] = 0.0;
  for (int32_t k = 0; k < cp.nLabels; ++k) {
    const size_t row = static_cast<size_t>(k) * nBins;
    const unsigned char* touched = sums.touched.data() + row;
    int32_t nHit = 0;
    for (int32_t m = 0; m < nBins; ++m) {
      w.hit[nHit] = m;
      nHit += touched[m];
    }
    const double rate = cp.labelRate[k];
    long double total = 0.0L;
    for (int32_t t = 0; t < nHit; ++t) {
      const int32_t m = w.hit[t];
      const double s = static_cast<double>(sums.sum[row + m]);
      total = total + static_cast<long double>(s);
      const double observed = static_cast<double>(total);
      const double rootObserved = std::sqrt(observed);
      const double f = cp.areaFactor ? cp.areaFactor[i + n * m] : 1.0;
      double expected = cp.discArea[m] * f;
      expected = expected * rate;
      // A factor of exactly 1 gives the plain expected value, whose root is
      // known (the factor of points far from the window's edges).
      const double rootExpected =
          f == 1.0 ? cp.plainRoot[row + m] : std::sqrt(expected);
      w.observedAfter[t + 1] = observed;
      w.rootAfter[t + 1] = rootObserved;
      w.hitValue[t] = curveValue(observed, rootObserved, expected, rootExpected,
                                 cp.sqrtDifference);
    }
    double* out = tile.point(i) + size_t(tile.width) * k;
    const double* plainExpected = cp.plainExpected.data() + row;
    const double* plainRoot = cp.plainRoot.data() + row;
    int32_t seen = 0;
    for (int32_t m = 0; m < nBins; ++m) {
      seen += touched[m];
      out[binStride * m] = orMissing(
          curveValue(w.observedAfter[seen], w.rootAfter[seen], plainExpected[m],
                     plainRoot[m], cp.sqrtDifference),
          missing);
    }
    for (int32_t t = 0; t < nHit; ++t)
      out[binStride * w.hit[t]] = orMissing(w.hitValue[t], missing);
  }
}

}  // namespace

ValueTile valueTile(int32_t n, int32_t nLabels, int32_t nBins, double* values) {
  const size_t entries = size_t(nLabels) * nBins;
  // Runs of 64 points (8 lines of values each) while the tile stays within
  // 256 KB, never below one line.
  const size_t fit = entries > 0 ? 32768 / entries : 64;
  const int32_t width = static_cast<int32_t>(std::max<size_t>(8, std::min<size_t>(64, fit)));
  return ValueTile{n, width, entries, 0, std::vector<double>(entries * width), values};
}

void ValueTile::flush(int32_t end) {
  const size_t count = static_cast<size_t>(end - first);
  for (size_t e = 0; e < entries; ++e)
    std::copy_n(buf.data() + e * width, count, values + first + size_t(n) * e);
  first = end;
}

UsedOnlyWriter usedOnlyWriter(int32_t n, int32_t nLabels, int32_t nBins,
                              const std::vector<double>& radii,
                              const std::vector<double>& labelRate,
                              const double* areaFactor, bool sqrtDifference,
                              double* values, double missing) {
  return UsedOnlyWriter{curveParams(n, nLabels, nBins, radii, labelRate,
                                    areaFactor, sqrtDifference),
                        CurveScratch(nBins), valueTile(n, nLabels, nBins, values),
                        missing};
}

CurveParams curveParams(int32_t n, int32_t nLabels, int32_t nBins,
                        const std::vector<double>& radii,
                        const std::vector<double>& labelRate,
                        const double* areaFactor, bool sqrtDifference) {
  CurveParams cp{n, nLabels, nBins, areaFactor, labelRate.data(),
                 sqrtDifference, {}, {}, {}};
  cp.discArea.resize(nBins);
  for (int32_t m = 0; m < nBins; ++m) {
    double area = radii[m] * radii[m];
    area = area * kPi;
    cp.discArea[m] = area;
  }
  const size_t entries = static_cast<size_t>(nLabels) * nBins;
  cp.plainExpected.resize(entries);
  cp.plainRoot.resize(entries);
  for (int32_t k = 0; k < nLabels; ++k)
    for (int32_t m = 0; m < nBins; ++m) {
      // Times a factor of exactly 1 the disc area is unchanged.
      const double expected = cp.discArea[m] * labelRate[k];
      cp.plainExpected[static_cast<size_t>(k) * nBins + m] = expected;
      cp.plainRoot[static_cast<size_t>(k) * nBins + m] = std::sqrt(expected);
    }
  return cp;
}

void UsedOnlyWriter::point(int32_t i, const Sums& sums, bool used) {
  if (used) {
    writeCurves(cp, sums, i, scratch, tile, missing);
  } else {
    for (size_t e = 0; e < tile.entries; ++e)
      tile.point(i)[size_t(tile.width) * e] = missing;
  }
  tile.done(i);
}

void UsedOnlyWriter::finish(const LocalCurves& rec) {
  const size_t n = static_cast<size_t>(cp.n);
  for (int32_t m = 0; m < cp.nBins; ++m) {
    double* bin = tile.values + n * cp.nLabels * m;
    if (!rec.binUsed[m]) {
      std::fill_n(bin, n * cp.nLabels, missing);
      continue;
    }
    for (int32_t k = 0; k < cp.nLabels; ++k)
      if (!rec.labelUsed[k]) std::fill_n(bin + n * k, n, missing);
  }
}

void CompleteWriter::point(int32_t i, const Sums& sums, bool) {
  const size_t nn = static_cast<size_t>(n);
  const size_t binStride = size_t(tile.width) * nLabels;
  if (areaFactor)
    for (int32_t m = 0; m < nBins; ++m) f[m] = areaFactor[i + nn * m];
  double* obs = observed.data();
  int32_t* hit = this->hit.data();
  double* after = this->after.data();
  double* rootAfter = this->rootAfter.data();
  double* obsRoot = this->observedRoot.data();
  for (int32_t k = 0; k < nLabels; ++k) {
    const size_t row = static_cast<size_t>(k) * nBins;
    // Untouched sums are +0 and leave the running total as it is, so only
    // the touched bins are added (found first, without branches).
    const unsigned char* touched = sums.touched.data() + row;
    int32_t nHit = 0;
    for (int32_t m = 0; m < nBins; ++m) {
      hit[nHit] = m;
      nHit += touched[m];
    }
    long double total = 0.0L;
    after[0] = 0.0;
    for (int32_t t = 0; t < nHit; ++t) {
      const double s = static_cast<double>(sums.sum[row + hit[t]]);
      total = total + static_cast<long double>(s);
      after[t + 1] = static_cast<double>(total);
    }
    int32_t seen = 0;
    for (int32_t m = 0; m < nBins; ++m) {
      seen += touched[m];
      obs[m] = after[seen];
    }
    // Observed values change only at touched bins: one root for each.
    if (transform == CurveTransform::SqrtDifference) {
      for (int32_t t = 0; t <= nHit; ++t) rootAfter[t] = std::sqrt(after[t]);
      seen = 0;
      for (int32_t m = 0; m < nBins; ++m) {
        seen += touched[m];
        obsRoot[m] = rootAfter[seen];
      }
    }
    double* out = tile.point(i) + size_t(tile.width) * k;
    const double rate = labelRate[k];
    const double* root = plainRoot.data() + static_cast<size_t>(k) * nBins;
    switch (transform) {
      case CurveTransform::Count:
        for (int32_t m = 0; m < nBins; ++m)
          out[binStride * m] = orMissing(obs[m], missing);
        break;
      case CurveTransform::SqrtDifference:
        for (int32_t m = 0; m < nBins; ++m) {
          double expected = discArea[m] * f[m];
          expected = expected * rate;
          const double rootExpected = f[m] == 1.0 ? root[m] : std::sqrt(expected);
          out[binStride * m] = orMissing(obsRoot[m] - rootExpected, missing);
        }
        break;
      case CurveTransform::Standardised:
        for (int32_t m = 0; m < nBins; ++m) {
          double expected = discArea[m] * f[m];
          expected = expected * rate;
          const double rootExpected = f[m] == 1.0 ? root[m] : std::sqrt(expected);
          out[binStride * m] =
              orMissing((obs[m] - expected) / rootExpected, missing);
        }
        break;
      case CurveTransform::LMinusR:
        for (int32_t m = 0; m < nBins; ++m) {
          const double scale = piRate[k] * f[m];
          out[binStride * m] =
              orMissing(std::sqrt(obs[m] / scale) - radii[m], missing);
        }
        break;
    }
  }
  tile.done(i);
}

CompleteWriter completeWriter(int32_t n, int32_t nLabels, int32_t nBins,
                              const std::vector<double>& radii,
                              const std::vector<double>& labelRate,
                              const double* areaFactor,
                              CurveTransform transform, double* values,
                              double missing) {
  CompleteWriter w{n,  nLabels, nBins, areaFactor, radii.data(), labelRate.data(),
                   transform, {}, {}, {}, {}, {}, {}, {}, {}, {},
                   valueTile(n, nLabels, nBins, values), missing};
  w.discArea.resize(nBins);
  for (int32_t m = 0; m < nBins; ++m) {
    double area = radii[m] * radii[m];
    area = area * kPi;
    w.discArea[m] = area;
  }
  w.plainRoot.resize(static_cast<size_t>(nLabels) * nBins);
  for (int32_t k = 0; k < nLabels; ++k)
    for (int32_t m = 0; m < nBins; ++m)
      // Times a factor of exactly 1 the disc area is unchanged.
      w.plainRoot[static_cast<size_t>(k) * nBins + m] =
          std::sqrt(w.discArea[m] * labelRate[k]);
  w.piRate.resize(nLabels);
  for (int32_t k = 0; k < nLabels; ++k) w.piRate[k] = kPi * labelRate[k];
  w.f.assign(nBins, 1.0);
  w.observed.resize(nBins);
  w.hit.resize(nBins);
  w.after.resize(nBins + 1);
  w.rootAfter.resize(nBins + 1);
  w.observedRoot.resize(nBins);
  return w;
}

}  // namespace curves
}  // namespace tarnweave
