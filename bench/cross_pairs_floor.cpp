// What pooling the pairs per label pair directly would cost: the floor of
// cross_curves() for a kernel that never forms per-point counts. Each
// unordered pair within the largest radius is found once on a grid of cells
// as wide as that radius and added to a labels x labels x bins table for
// both of its points; with boundary distances, a centre only counts at the
// radii it is at least that far from the boundary (a difference along the
// bins, summed at the end). Used by bench/cross_curves.R only.
#include <Rcpp.h>
#include <algorithm>
#include <cmath>
#include <vector>

// [[Rcpp::export]]
Rcpp::NumericVector crossPairsFloor(Rcpp::NumericVector x, Rcpp::NumericVector y,
                                    Rcpp::IntegerVector labels, int nLabels,
                                    Rcpp::NumericVector radii,
                                    Rcpp::NumericVector boundary) {
  const int n = x.size();
  const int nBins = radii.size();
  const double rmax = radii[nBins - 1];
  const bool border = boundary.size() == n;
  // Bins each centre counts in: all, or those with radius <= its distance.
  std::vector<int> reach(n, nBins);
  if (border)
    for (int i = 0; i < n; ++i)
      reach[i] = std::upper_bound(radii.begin(), radii.end(), boundary[i]) -
                 radii.begin();
  const double x0 = *std::min_element(x.begin(), x.end());
  const double y0 = *std::min_element(y.begin(), y.end());
  const double x1 = *std::max_element(x.begin(), x.end());
  const double y1 = *std::max_element(y.begin(), y.end());
  const double cell = std::max(rmax, std::max(x1 - x0, y1 - y0) / 4096);
  const int nx = static_cast<int>((x1 - x0) / cell) + 1;
  const int ny = static_cast<int>((y1 - y0) / cell) + 1;
  std::vector<int> cellOf(n), start(static_cast<size_t>(nx) * ny + 1, 0);
  for (int i = 0; i < n; ++i) {
    const int cx = std::min(nx - 1, static_cast<int>((x[i] - x0) / cell));
    const int cy = std::min(ny - 1, static_cast<int>((y[i] - y0) / cell));
    cellOf[i] = cy * nx + cx;
    ++start[cellOf[i] + 1];
  }
  for (size_t c = 1; c < start.size(); ++c) start[c] += start[c - 1];
  std::vector<int> order(n), cursor(start.begin(), start.end() - 1);
  for (int i = 0; i < n; ++i) order[cursor[cellOf[i]]++] = i;
  std::vector<double> sx(n), sy(n);
  std::vector<int> sl(n), sr(n);
  for (int p = 0; p < n; ++p) {
    sx[p] = x[order[p]];
    sy[p] = y[order[p]];
    sl[p] = labels[order[p]];
    sr[p] = reach[order[p]];
  }
  const int L = nLabels;
  std::vector<double> table(static_cast<size_t>(L) * L * (nBins + 1), 0.0);
  const double r2 = rmax * rmax;
  for (int cy = 0; cy < ny; ++cy)
    for (int cx = 0; cx < nx; ++cx) {
      const int c = cy * nx + cx;
      for (int p = start[c]; p < start[c + 1]; ++p)
        for (int dy = 0; dy <= 1; ++dy)
          for (int dx = dy ? -1 : 0; dx <= 1; ++dx) {
            const int ox = cx + dx, oy = cy + dy;
            if (ox < 0 || ox >= nx || oy >= ny) continue;
            const int o = oy * nx + ox;
            for (int q = (o == c ? p + 1 : start[o]); q < start[o + 1]; ++q) {
              const double ex = sx[q] - sx[p], ey = sy[q] - sy[p];
              const double d2 = ex * ex + ey * ey;
              if (d2 > r2) continue;
              const double d = std::sqrt(d2);
              const int bin = std::lower_bound(radii.begin(), radii.end(), d) -
                              radii.begin();
              const size_t ab = sl[p] + static_cast<size_t>(L) * sl[q];
              const size_t ba = sl[q] + static_cast<size_t>(L) * sl[p];
              const size_t step = static_cast<size_t>(L) * L;
              if (bin < sr[p]) {
                table[ab + step * bin] += 1;
                table[ab + step * sr[p]] -= 1;
              }
              if (bin < sr[q]) {
                table[ba + step * bin] += 1;
                table[ba + step * sr[q]] -= 1;
              }
            }
          }
    }
  Rcpp::NumericVector out(static_cast<R_xlen_t>(L) * L * nBins);
  for (int ab = 0; ab < L * L; ++ab) {
    double run = 0;
    for (int m = 0; m < nBins; ++m) {
      run += table[ab + static_cast<size_t>(L) * L * m];
      out[ab + static_cast<R_xlen_t>(L) * L * m] = run;
    }
  }
  return out;
}
