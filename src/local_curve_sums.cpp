/*
 * Gathers what each point adds into the order it is given, one item per position. Memberships vary
 * in number, so a first pass lays out their ranges and a second fills them.
 */
#include "local_curve_sums.h"

#include <algorithm>

namespace tarnweave {
namespace curves {

OneLabelByPosition byPosition(const OneLabel& src, const double* x,
                              const double* y,
                              const std::vector<int32_t>& order) {
  OneLabelByPosition out;
  out.item.resize(order.size());
  for (size_t q = 0; q < order.size(); ++q) {
    const int32_t i = order[q];
    out.item[q] = {x[i], y[i], src.pointWeight[i], src.labels[i]};
  }
  return out;
}

MembershipsByPosition byPosition(const Memberships& src, const double* x,
                                 const double* y,
                                 const std::vector<int32_t>& order) {
  MembershipsByPosition out;
  out.item.resize(order.size());
  // Offsets are 32-bit like memberStart, so the copy fits them too.
  int32_t count = 0;
  for (size_t q = 0; q < order.size(); ++q) {
    const int32_t i = order[q];
    // Decreasing offsets count as no memberships, which agrees with the fill loop below: it then
    // runs zero times.
    const int32_t own = std::max(src.start[i + 1] - src.start[i], 0);
    out.item[q] = {x[i], y[i], count, count + own};
    // Points with 2, 0 and 3 memberships get the ranges [0, 2), [2, 2) and [2, 5), and share gets
    // 5 entries.
    count += own;
  }
  out.share.resize(count);
  for (size_t q = 0; q < order.size(); ++q) {
    const int32_t i = order[q];
    int32_t to = out.item[q].first;
    for (int32_t e = src.start[i]; e < src.start[i + 1]; ++e, ++to)
      out.share[to] = {src.weight[e] * src.pointWeight[i], src.label[e]};
  }
  return out;
}

}  // namespace curves
}  // namespace tarnweave
