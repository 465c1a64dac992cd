// Kernels of tarnWeave: plain C++, no R. Every function reads caller-owned
// arrays and checks nothing beyond what its comment says; the R fronts
// establish the preconditions.
#ifndef TARNWEAVE_H
#define TARNWEAVE_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace tarnweave {

// ---------------------------------------------------------------- local curves

// Result of both local curve kernels. values holds nPoints x nLabels x nBins
// curve values, element l + n * (k + nLabels * m) for point l, label k, bin m,
// NaN where nothing was computed (empty when the computation was skipped).
struct LocalCurves {
  int32_t nPoints;
  int32_t nBins;   // breaks.size() - 1, so -1 for empty breaks
  int32_t nLabels;
  std::vector<double> values;
  std::vector<unsigned char> pointUsed;  // n entries, 0/1
  std::vector<unsigned char> binUsed;    // max(nBins, 0) entries
  std::vector<unsigned char> labelUsed;  // nLabels entries
};

// Per-point, per-label, per-bin neighbourhood curves of a labelled pattern.
// Preconditions: x, y, labels, pointWeight hold n values; labels in
// 0 .. nLabels-1; coordinates and breaks.back() finite; radii holds at least
// nBins and labelRate at least nLabels values; areaFactor holds n x nBins
// values, column-major. breaks[0] is never read.
// Throws std::length_error for negative n or nLabels or an impossible table.
LocalCurves localCurves(const double* x, const double* y, const int32_t* labels,
                        int32_t n, int32_t nLabels,
                        const std::vector<double>& breaks,
                        const std::vector<double>& radii,
                        const double* pointWeight,
                        const std::vector<double>& labelRate,
                        const double* areaFactor, bool sqrtDifference,
                        bool includeSelf);

// The same curves for weighted label memberships: the memberships of point i
// are positions memberStart[i] .. memberStart[i+1]-1 of memberLabel and
// memberWeight. Preconditions as localCurves, plus: memberStart holds n + 1
// non-decreasing offsets within the membership arrays, memberLabel in
// 0 .. nLabels-1 at every position those offsets cover.
LocalCurves localCurvesWeighted(const double* x, const double* y,
                                const int32_t* memberStart,
                                const int32_t* memberLabel,
                                const double* memberWeight, int32_t n,
                                int32_t nLabels,
                                const std::vector<double>& breaks,
                                const std::vector<double>& radii,
                                const double* pointWeight,
                                const std::vector<double>& labelRate,
                                const double* areaFactor, bool sqrtDifference,
                                bool includeSelf);

// Number of curve values for n points, nLabels labels and nBins bins (0 when
// n is 0 or nBins below 1). Throws std::length_error, as the kernels above
// do, for negative n or nLabels or a table too large to index.
size_t localCurveEntries(int32_t n, int32_t nLabels, int32_t nBins);

// localCurves and localCurvesWeighted writing the values straight into
// values, which holds localCurveEntries(n, nLabels, breaks.size() - 1)
// entries in the same layout, with missing in place of every NaN. The
// returned record's values stay empty.
LocalCurves localCurvesInto(const double* x, const double* y,
                            const int32_t* labels, int32_t n, int32_t nLabels,
                            const std::vector<double>& breaks,
                            const std::vector<double>& radii,
                            const double* pointWeight,
                            const std::vector<double>& labelRate,
                            const double* areaFactor, bool sqrtDifference,
                            bool includeSelf, double* values, double missing);
LocalCurves localCurvesWeightedInto(
    const double* x, const double* y, const int32_t* memberStart,
    const int32_t* memberLabel, const double* memberWeight, int32_t n,
    int32_t nLabels, const std::vector<double>& breaks,
    const std::vector<double>& radii, const double* pointWeight,
    const std::vector<double>& labelRate, const double* areaFactor,
    bool sqrtDifference, bool includeSelf, double* values, double missing);

// Value of a complete curve entry from its observed cumulative weight o, for
// point l, label k, bin m, with f = areaFactor[l + n * m] (1 without a
// factor), r = radii[m], e = ((r * r) * pi) * f * labelRate[k] evaluated left
// to right, and pi = 3.141592653589793:
//   SqrtDifference  sqrt(o) - sqrt(e)
//   Standardised    (o - e) / sqrt(e)
//   LMinusR         sqrt(o / ((pi * labelRate[k]) * f)) - r
//   Count           o
enum class CurveTransform : int32_t { SqrtDifference, Standardised, LMinusR, Count };

// Complete curves: the same scan and sums as localCurves and
// localCurvesWeighted, but every point, label and bin gets its value,
// the factor applies to every entry and a point nothing reaches has observed
// 0 everywhere. areaFactor may be null (factor 1 everywhere). Values go
// straight into values as for localCurvesInto (missing for every NaN); the
// record's flags are those of the scan, its values stay empty.
LocalCurves localCurvesComplete(const double* x, const double* y,
                                const int32_t* labels, int32_t n,
                                int32_t nLabels,
                                const std::vector<double>& breaks,
                                const std::vector<double>& radii,
                                const double* pointWeight,
                                const std::vector<double>& labelRate,
                                const double* areaFactor,
                                CurveTransform transform, bool includeSelf,
                                double* values, double missing);
LocalCurves localCurvesWeightedComplete(
    const double* x, const double* y, const int32_t* memberStart,
    const int32_t* memberLabel, const double* memberWeight, int32_t n,
    int32_t nLabels, const std::vector<double>& breaks,
    const std::vector<double>& radii, const double* pointWeight,
    const std::vector<double>& labelRate, const double* areaFactor,
    CurveTransform transform, bool includeSelf, double* values,
    double missing);

// ------------------------------------------------------------ window geometry

struct Pt {
  double x;
  double y;
};

// A polygon boundary, closed implicitly (last vertex joins the first).
// Counter-clockwise rings count positive, clockwise rings (holes) negative.
using Ring = std::vector<Pt>;
using Window = std::vector<Ring>;

// Signed area of the ring [first, last), trapezoid form; 0 for an empty range.
double ringArea(const Pt* first, const Pt* last);

// out = the part of in on the left of, or on, the directed line a -> b.
// out must not be the same vector as in.
void clipHalfPlane(const Ring& in, Ring& out, Pt a, Pt b);

// out[i] = area of window inside the regular nSegments-gon of radius r around
// point i (NaN for a point with a NaN or infinite coordinate). Rings with
// holes, several rings and rings that are not convex are clipped; the area
// is the sum of the signed areas left, so it counts a region as often as the
// window winds around it, and is clamped at 0. Preconditions: x, y and out
// hold n values. Coordinates, vertices and r beyond 1e150 in magnitude can
// overflow the products of differences and give NaN.
// Throws std::length_error for a negative nSegments.
void discAreas(const double* x, const double* y, uint64_t n, double r,
               int32_t nSegments, const Window& window, double* out);

// The same areas, a batch of points at a time: startDiscAreas checks
// nSegments as discAreas does and allocates nothing; each continueDiscAreas
// fills out[0 .. n) for its n points, building the disc and window tables at
// the first point that needs them. A point's area does not depend on how the
// points are batched. window must outlive the job.
struct DiscAreaWork;
struct DiscAreaJob {
  std::shared_ptr<DiscAreaWork> work;
};
DiscAreaJob startDiscAreas(double r, int32_t nSegments, const Window& window);
void continueDiscAreas(DiscAreaJob& job, const double* x, const double* y,
                       uint64_t n, double* out);

// Convex hull, counter-clockwise from the smallest point in x-then-y order,
// not closed; collinear and repeated points dropped.
std::vector<Pt> convexHull(const double* x, const double* y, uint64_t n);

// out[i] = distance from point i to the nearest edge of any ring of window
// (+inf when there is none). x, y and out hold n values.
void distanceToBoundary(const double* x, const double* y, uint64_t n,
                        const Window& window, double* out);

// Share of each point's disc polygon inside the window, for several radii:
// out[i + n * k] = A(i, radii[k]) / A0(radii[k]), where A is the area that
// discAreas' clipping path gives (the window's winding number integrated
// over the regular nSegments-gon of radius r around point i, the total
// clamped at 0) and A0 the polygon's own area. Agrees with that quotient to
// about 1e-12, plus 1e-14 * (largest coordinate) / r for radii tiny next to
// the coordinates. A point whose polygon no window edge comes near gets
// exactly 0, or its winding number inside. NaN for a point with a non-finite
// coordinate and for a radius without a polygon (0, negative, NaN or
// infinite, or nSegments < 3). Preconditions: x, y hold n values, radii
// nRadii, out n * nRadii; window vertices finite. Coordinates and vertices
// beyond 1e150 in magnitude, and positive radii outside [1e-130, 1e150], can
// overflow or underflow and give NaN.
void discWindowShare(const double* x, const double* y, uint64_t n,
                     const double* radii, std::size_t nRadii, int32_t nSegments,
                     const Window& window, double* out);

// The same shares a batch of points at a time: startWindowShare indexes the
// window's edges once; each continueWindowShare fills out[i + stride * k]
// for its n points. A point's shares do not depend on the batching. window
// need not outlive the start.
struct WindowShareWork;
struct WindowShareJob {
  std::shared_ptr<WindowShareWork> work;
};
WindowShareJob startWindowShare(const double* radii, std::size_t nRadii,
                                int32_t nSegments, const Window& window);
void continueWindowShare(WindowShareJob& job, const double* x, const double* y,
                         uint64_t n, double* out, uint64_t stride);

// ------------------------------------------------------------- nearest labels

// For each query j, the 0-based label of the nearest data point, the most
// frequent label among exact ties (smallest on equal counts), -1 if none.
// Distances are fl(fl(dx*dx) + fl(dy*dy)) with dx = x[i] - qx, dy = y[i] - qy;
// a NaN distance never counts, so a NaN query gets -1. Memory follows n, m
// and the number of distinct labels, not their values. Preconditions:
// dataX, dataY, labels hold n values, labels >= 0; queryX, queryY hold m
// values.
std::vector<int32_t> nearestLabels(const double* dataX, const double* dataY,
                                   const int32_t* labels, int32_t n,
                                   const double* queryX, const double* queryY,
                                   int32_t m);

}  // namespace tarnweave

#endif
