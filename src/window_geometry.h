// Window geometry kernels: points, window rings, disc areas and shares,
// the convex hull and the distance to the boundary. Plain C++, no R; the
// R fronts establish the preconditions.
#ifndef TARNWEAVE_WINDOW_GEOMETRY_H
#define TARNWEAVE_WINDOW_GEOMETRY_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "work_budget.h"

namespace tarnweave {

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
// points are batched. window must outlive the job. Working memory is
// O(window vertices + nSegments) whatever the points. budget, when given,
// is spent a unit per vertex tested against a line (a nanosecond or two
// each): a point costs about nSegments^2 / 2 plus the window's vertices
// when clipped; on a single convex ring, the ring's vertices, plus, where
// more than one edge comes nearer than r, a few units per such edge and two
// per disc vertex that may lie outside its line.
struct DiscAreaWork;
struct DiscAreaJob {
  std::shared_ptr<DiscAreaWork> work;
};
DiscAreaJob startDiscAreas(double r, int32_t nSegments, const Window& window);
void continueDiscAreas(DiscAreaJob& job, const double* x, const double* y,
                       uint64_t n, double* out, WorkBudget* budget = nullptr);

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
// overflow or underflow and give NaN. budget, when given, is spent about a
// unit per 10 ns: one per window edge and grid cell looked at, 4 per edge
// near a point and 16 per near edge clipped at a radius.
void discWindowShare(const double* x, const double* y, uint64_t n,
                     const double* radii, std::size_t nRadii, int32_t nSegments,
                     const Window& window, double* out,
                     WorkBudget* budget = nullptr);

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
                         uint64_t n, double* out, uint64_t stride,
                         WorkBudget* budget = nullptr);

// out[i] = winding number of the window around point i by the crossing rule
// of the shares: the signed count of edges that cross the ray from the point
// towards +x, a vertex at the point's height counting as above it and a
// crossing exactly at the point not counting. A point exactly on an edge or
// vertex thus gets the winding number of the points just to its right, and,
// on a horizontal edge, of those just below it (up to the rounding of the
// crossing on slanted edges). 0 for a point with a NaN or infinite
// coordinate. A point costs the edges in its horizontal band, a few for
// most outlines; a window whose long edges overlap in height (a comb) puts
// many in every band. Preconditions: x, y and out hold n values; window
// vertices finite and within 1e150. budget: a unit per edge looked at.
void windingNumbers(const double* x, const double* y, uint64_t n,
                    const Window& window, int32_t* out,
                    WorkBudget* budget = nullptr);

// Each point against the window. inside[i] = 1 when the winding number of
// windingNumbers is positive (inside an outer ring and not in a hole, where
// the shares count the window), 0 when it is 0 or negative, -1 for a point
// with a NaN or infinite coordinate. When distance is not null, distance[i]
// = distanceToBoundary's value for point i, bit for bit (+inf when the
// window has no vertex), or NaN for a point with a NaN or infinite
// coordinate. The distances come from a tree of boxes over the edges, in
// about log(edges) steps per point (more where many edges are about as
// near, as at the centre of a circle); a window with a vertex beyond 1e150
// or not finite, and a point beyond 1e150, are measured edge by edge.
// Memory O(n + edges). Preconditions: x, y, inside (and distance) hold n
// values; for inside, window vertices finite and within 1e150. budget: a
// unit per edge looked at, 4 per tree node, and a few per point.
void windowPoints(const double* x, const double* y, uint64_t n,
                  const Window& window, int32_t* inside, double* distance,
                  WorkBudget* budget = nullptr);

}  // namespace tarnweave

#endif
