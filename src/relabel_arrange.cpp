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

// Stable: entries of one bin keep the kernels' order. Lists are a few
// dozen entries, nearly sorted already (the kernels' order follows the
// grid), where insertion beats a general sort.
void sortByBin(int32_t* nb, int32_t* bin, int64_t count,
               std::vector<std::pair<int32_t, int32_t>>& scratch) {
  if (count < 2) return;
  if (count > 64) {
    scratch.resize(count);
    for (int64_t e = 0; e < count; ++e) scratch[e] = {bin[e], nb[e]};
    std::stable_sort(scratch.begin(), scratch.end(),
                     [](const std::pair<int32_t, int32_t>& a,
                        const std::pair<int32_t, int32_t>& b) { return a.first < b.first; });
    for (int64_t e = 0; e < count; ++e) {
      bin[e] = scratch[e].first;
      nb[e] = scratch[e].second;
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

Arrangement arrangeNeighbours(const RelabelInput& in, int32_t nBins) {
  const int32_t n = in.n;
  const NeighbourLists& lists = *in.neighbours;
  if (lists.start.size() != static_cast<size_t>(n) + 1)
    throw std::invalid_argument("neighbour lists do not fit the points");
  Arrangement at;
  at.orig = stripOrder(in.x, in.y, n, in.rmax);
  at.rank.resize(n);
  for (int32_t q = 0; q < n; ++q) at.rank[at.orig[q]] = q;

  const int64_t self = in.includeSelf ? 1 : 0;
  at.start.resize(static_cast<size_t>(n) + 1);
  at.start[0] = 0;
  for (int32_t q = 0; q < n; ++q) {
    const int32_t i = at.orig[q];
    const int64_t count = lists.start[i + 1] - lists.start[i] + self;
    at.start[q + 1] = at.start[q] + count;
    at.maxDegree = std::max<int32_t>(at.maxDegree, static_cast<int32_t>(count));
  }
  at.nb.resize(at.start[n]);
  at.bin.resize(at.start[n]);
  std::vector<std::pair<int32_t, int32_t>> scratch;
  for (int32_t q = 0; q < n; ++q) {
    const int32_t i = at.orig[q];
    int64_t to = at.start[q];
    for (int64_t e = lists.start[i]; e < lists.start[i + 1]; ++e, ++to) {
      const int32_t b = lists.bin[e];
      if (b < 0 || b >= nBins)
        throw std::invalid_argument("neighbour lists hold a bin out of range");
      at.nb[to] = at.rank[lists.neighbour[e]];
      at.bin[to] = b;
    }
    if (self) {
      at.nb[to] = q;
      at.bin[to] = 0;
    }
    sortByBin(at.nb.data() + at.start[q], at.bin.data() + at.start[q],
              at.start[q + 1] - at.start[q], scratch);
    for (int64_t e = at.start[q], run = 0; e < at.start[q + 1]; ++e) {
      run = (e > at.start[q] && at.bin[e] == at.bin[e - 1]) ? run + 1 : 1;
      at.maxBinDegree = std::max<int32_t>(at.maxBinDegree, static_cast<int32_t>(run));
    }
  }
  return at;
}

}  // namespace tarnweave
