// The points of a relabelling job in strips of cells one rmax wide, so that
// a point's neighbours lie within a few strips of it in memory, and each
// point's neighbour list sorted by bin.
#include <algorithm>
#include <cmath>
#include <numeric>
#include <stdexcept>

#include "relabel_work.h"

namespace tarnweave {
namespace {

// Stable: entries of one bin keep the kernels' order. A count per bin
// places each entry at once; with many more bins than entries, insertion
// into the nearly sorted list (the kernels' order follows the grid) costs
// less.
void sortByBin(int32_t* nb, int32_t* bin, int64_t count, int32_t nBins,
               std::vector<int32_t>& perBin, std::vector<int32_t>& scratch) {
  if (count < 2) return;
  if (nBins <= 4 * count) {
    perBin.assign(size_t(nBins) + 1, 0);
    for (int64_t e = 0; e < count; ++e) ++perBin[bin[e] + 1];
    for (int32_t m = 1; m <= nBins; ++m) perBin[m] += perBin[m - 1];
    scratch.resize(size_t(count));
    for (int64_t e = 0; e < count; ++e) scratch[perBin[bin[e]]++] = nb[e];
    int64_t e = 0;
    for (int32_t m = 0; m < nBins; ++m)
      for (; e < perBin[m]; ++e) {
        nb[e] = scratch[e];
        bin[e] = m;
      }
    return;
  }
  for (int64_t e = 1; e < count; ++e) {
    const int32_t b = bin[e], j = nb[e];
    int64_t to = e;
    while (to > 0 && bin[to - 1] > b) {
      bin[to] = bin[to - 1];
      nb[to] = nb[to - 1];
      --to;
    }
    bin[to] = b;
    nb[to] = j;
  }
}

std::vector<int32_t> stripOrder(const double* x, const double* y, int32_t n,
                                double rmax) {
  std::vector<int32_t> order(n);
  std::iota(order.begin(), order.end(), 0);
  if (n == 0) return order;
  double xmin = x[0], xmax = x[0], ymin = y[0], ymax = y[0];
  for (int32_t i = 1; i < n; ++i) {
    xmin = std::min(xmin, x[i]);
    xmax = std::max(xmax, x[i]);
    ymin = std::min(ymin, y[i]);
    ymax = std::max(ymax, y[i]);
  }
  // At most 2^15 strips and cells a strip: the keys stay small and a far
  // point cannot spread the others over empty cells.
  const double span = std::max(xmax - xmin, ymax - ymin);
  double h = std::max(rmax, span / 32768.0);
  if (!(h > 0)) return order;
  std::vector<int64_t> key(n);
  for (int32_t i = 0; i < n; ++i) {
    const int64_t row = static_cast<int64_t>((y[i] - ymin) / h);
    const int64_t col = static_cast<int64_t>((x[i] - xmin) / h);
    // Strips alternate direction, so the last cell of one strip is next to
    // the first of the next.
    key[i] = row * 65536 + ((row & 1) ? 65535 - col : col);
  }
  std::stable_sort(order.begin(), order.end(),
                   [&](int32_t a, int32_t b) { return key[a] < key[b]; });
  return order;
}

}  // namespace

Arrangement arrangeNeighbours(const RelabelInput& in, int32_t nBins,
                              bool anyOrder,
                              const std::vector<unsigned char>& centre,
                              const std::vector<unsigned char>& listed) {
  const int32_t n = in.n;
  Arrangement at;
  at.orig = stripOrder(in.x, in.y, n, in.breaks.back());
  at.rank.resize(n);
  for (int32_t q = 0; q < n; ++q) at.rank[at.orig[q]] = q;
  // Where sums are of whole counts, their order does not matter: the lists
  // are built on the points in their new order, and come numbered by it.
  const auto flags = [](const std::vector<unsigned char>& f) {
    return f.empty() ? nullptr : f.data();
  };
  NeighbourLists lists;
  if (anyOrder) {
    std::vector<double> x(n), y(n);
    std::vector<unsigned char> centreAt(centre.empty() ? 0 : n),
        listedAt(listed.empty() ? 0 : n);
    for (int32_t q = 0; q < n; ++q) {
      const int32_t i = at.orig[q];
      x[q] = in.x[i];
      y[q] = in.y[i];
      if (!centre.empty()) centreAt[q] = centre[i];
      if (!listed.empty()) listedAt[q] = listed[i];
    }
    lists = localCurveNeighbours(x.data(), y.data(), n, in.breaks, in.budget,
                                 flags(centreAt), flags(listedAt));
  } else {
    lists = localCurveNeighbours(in.x, in.y, n, in.breaks, in.budget,
                                 flags(centre), flags(listed));
  }
  const int64_t self = in.includeSelf ? 1 : 0;
  at.start.resize(static_cast<size_t>(n) + 1);
  at.start[0] = 0;
  for (int32_t q = 0; q < n; ++q) {
    const int32_t i = anyOrder ? q : at.orig[q];
    const int64_t count = lists.start[i + 1] - lists.start[i] + self;
    at.start[q + 1] = at.start[q] + count;
    at.maxDegree = std::max<int32_t>(at.maxDegree, static_cast<int32_t>(count));
  }
  if (anyOrder && !self) {
    at.nb = std::move(lists.neighbour);
    at.bin = std::move(lists.bin);
  } else {
    at.nb.resize(at.start[n]);
    at.bin.resize(at.start[n]);
    for (int32_t q = 0; q < n; ++q) {
      const int32_t i = anyOrder ? q : at.orig[q];
      int64_t to = at.start[q];
      for (int64_t e = lists.start[i]; e < lists.start[i + 1]; ++e, ++to) {
        at.nb[to] = anyOrder ? lists.neighbour[e] : at.rank[lists.neighbour[e]];
        at.bin[to] = lists.bin[e];
      }
      // The self term comes after the pairs, as in the kernels.
      if (self) {
        at.nb[to] = q;
        at.bin[to] = 0;
      }
    }
  }
  std::vector<int32_t> perBin, scratch;
  for (int32_t q = 0; q < n; ++q) {
    const int64_t s = at.start[q], t = at.start[q + 1];
    sortByBin(at.nb.data() + s, at.bin.data() + s, t - s, nBins, perBin, scratch);
    for (int64_t e = s, run = 0; e < t; ++e) {
      run = (e > s && at.bin[e] == at.bin[e - 1]) ? run + 1 : 1;
      at.maxBinDegree = std::max<int32_t>(at.maxBinDegree, static_cast<int32_t>(run));
    }
  }
  return at;
}

}  // namespace tarnweave
