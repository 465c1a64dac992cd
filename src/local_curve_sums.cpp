/*
 * Prepares the inputs of a scan: coordinates, weights and labels are copied into the position
 * order of an index, and points with no label inside the table are flagged so that the index can
 * leave them out.
 */
#include "local_curve_sums.h"

#include <algorithm>
#include <utility>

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

// Two passes: the first turns membership counts into ranges of share, the second fills them.
// Counts 2, 0, 3 give first/last pairs 0/2, 2/2, 2/5.
MembershipsByPosition byPosition(const Memberships& src, const double* x,
                                 const double* y,
                                 const std::vector<int32_t>& order) {
  MembershipsByPosition out;
  out.item.resize(order.size());
  // Offsets are 32-bit like memberStart, so the copy fits them too.
  int32_t count = 0;
  for (size_t q = 0; q < order.size(); ++q) {
    const int32_t i = order[q];
    // Falling offsets count as no memberships, matching the fill loop, which does not run for
    // them.
    const int32_t own = std::max(src.start[i + 1] - src.start[i], 0);
    out.item[q] = {x[i], y[i], count, count + own};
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

namespace {

// A negative label wraps to a large unsigned value, so one comparison rejects both ends. Sums::add
// applies the same test, which keeps flags and sums in agreement.
bool inTable(int32_t label, int32_t nLabels) {
  return static_cast<uint32_t>(label) < static_cast<uint32_t>(nLabels);
}

// An empty result tells the scan that no filter, and no second index, is needed.
std::vector<unsigned char> emptyWhenAll(std::vector<unsigned char> adds) {
  for (unsigned char a : adds)
    if (!a) return adds;
  return {};
}

}  // namespace

std::vector<unsigned char> pointsThatAdd(const OneLabel& src, int32_t n,
                                         int32_t nLabels) {
  std::vector<unsigned char> adds(std::max(n, 0));
  for (int32_t i = 0; i < n; ++i) adds[i] = inTable(src.labels[i], nLabels);
  return emptyWhenAll(std::move(adds));
}

std::vector<unsigned char> pointsThatAdd(const Memberships& src, int32_t n,
                                         int32_t nLabels) {
  std::vector<unsigned char> adds(std::max(n, 0));
  // One label inside the table is enough, so the inner loop stops there.
  for (int32_t i = 0; i < n; ++i)
    for (int32_t e = src.start[i]; e < src.start[i + 1] && !adds[i]; ++e)
      adds[i] = inTable(src.label[e], nLabels);
  return emptyWhenAll(std::move(adds));
}

}  // namespace curves
}  // namespace tarnweave
