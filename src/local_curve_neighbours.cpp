/*
 * Collects each centre's neighbours and their bins as compressed rows, in one pass over the
 * points. An index of the listed points supplies the candidates, and each pair the search accepts
 * is appended to two parallel arrays. Storing the end offset after each point closes its row.
 */
#include "local_curve_neighbours.h"

#include <stdexcept>

#include "local_curve_index.h"

namespace tarnweave {

NeighbourLists localCurveNeighbours(const double* x, const double* y,
                                    int32_t n,
                                    const std::vector<double>& breaks,
                                    WorkBudget* budget,
                                    const unsigned char* centre,
                                    const unsigned char* listed) {
  // Must precede the cast below, where n = -1 would wrap to a size of 0 rather than fail.
  if (n < 0) throw std::length_error("cannot create std::vector larger than max_size()");
  NeighbourLists out;
  out.start.assign(static_cast<size_t>(n) + 1, 0);
  if (n == 0 || breaks.size() < 2) return out;
  // Points not listed are no one's candidates; those listed keep their order.
  const curves::PairIndex pi = curves::buildPairIndex(
      x, y, n, breaks, budget,
      listed ? curves::PointSet{listed, 1} : curves::PointSet{});
  const std::vector<curves::Coordinates> byCell =
      curves::coordinatesOf(x, y, pi.grid.order);
  const std::vector<curves::Coordinates> byFine =
      pi.fine ? curves::coordinatesOf(x, y, pi.fineIndex.order)
              : std::vector<curves::Coordinates>{};
  std::vector<curves::Neighbour> near;
  const std::vector<int32_t>& order = pi.grid.order;
  for (int32_t i = 0; i < n; ++i) {
    const size_t before = out.neighbour.size();
    const int64_t examined = centre && !centre[i] ? 0 : curves::forEachNeighbourOf(
        pi, byCell.data(), byFine.data(), i, x[i], y[i], near,
        [&](int32_t pos, int32_t, int32_t k) {
          // The search reports positions in the grid's order; order turns them back into point
          // indexes.
          out.neighbour.push_back(order[pos]);
          out.bin.push_back(k);
        });
    // Also runs for skipped centres, whose row is then empty: rows of 2, 0 and 3 entries give
    // offsets 0, 2, 2, 5.
    out.start[i + 1] = static_cast<int64_t>(out.neighbour.size());
    if (budget) budget->spend(static_cast<uint64_t>(examined) +
                              (out.neighbour.size() - before));
  }
  return out;
}

}  // namespace tarnweave
