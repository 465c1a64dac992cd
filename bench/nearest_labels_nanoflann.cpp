// Peer for bench/nearest_labels.R: 1-nearest-neighbour search with a
// nanoflann kd-tree over the same points. Reports the time of the index
// build plus the queries only, leaving out R's argument handling.
#include <Rcpp.h>
#include <nanoflann.hpp>

#include <chrono>

namespace {

struct Cloud {
  const double* x;
  const double* y;
  size_t n;
  size_t kdtree_get_point_count() const { return n; }
  double kdtree_get_pt(size_t i, size_t dim) const { return dim == 0 ? x[i] : y[i]; }
  template <class Box>
  bool kdtree_get_bbox(Box&) const { return false; }
};

using Tree = nanoflann::KDTreeSingleIndexAdaptor<
    nanoflann::L2_Simple_Adaptor<double, Cloud>, Cloud, 2, uint32_t>;

}  // namespace

// [[Rcpp::export]]
Rcpp::List nanoflannNearest(Rcpp::NumericVector x, Rcpp::NumericVector y,
                            Rcpp::NumericVector qx, Rcpp::NumericVector qy) {
  const Cloud cloud{x.begin(), y.begin(), static_cast<size_t>(x.size())};
  const size_t m = qx.size();
  Rcpp::IntegerVector nearest(m);
  const auto start = std::chrono::steady_clock::now();
  Tree tree(2, cloud, nanoflann::KDTreeSingleIndexAdaptorParams(10));
  for (size_t j = 0; j < m; ++j) {
    const double q[2] = {qx[j], qy[j]};
    uint32_t index = 0;
    double distance = 0;
    nanoflann::KNNResultSet<double, uint32_t> result(1);
    result.init(&index, &distance);
    tree.findNeighbors(result, q, nanoflann::SearchParams());
    nearest[j] = static_cast<int>(index) + 1;
  }
  const auto stop = std::chrono::steady_clock::now();
  return Rcpp::List::create(
      Rcpp::Named("nearest") = nearest,
      Rcpp::Named("seconds") = std::chrono::duration<double>(stop - start).count());
}
