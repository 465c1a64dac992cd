// Timing harness only: exposes the convex hull kernel to R so that
// bench/convex_hull.R can time it beside grDevices::chull().
#define STRICT_R_HEADERS
#define R_NO_REMAP
#include <Rcpp.h>

#include "window_geometry.cpp"

// [[Rcpp::export]]
Rcpp::NumericMatrix convex_hull_kernel(Rcpp::NumericVector x, Rcpp::NumericVector y) {
  const std::vector<tarnweave::Pt> hull =
      tarnweave::convexHull(x.begin(), y.begin(), static_cast<uint64_t>(x.size()));
  const int k = static_cast<int>(hull.size());
  Rcpp::NumericMatrix out(k, 2);
  for (int i = 0; i < k; ++i) {
    out(i, 0) = hull[i].x;
    out(i, 1) = hull[i].y;
  }
  return out;
}
