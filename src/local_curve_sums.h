// What the local curves sum per point, and what each neighbour adds to
// those sums (one label, or weighted memberships). Internal to the local
// curve kernels: plain C++, no R.
#ifndef TARNWEAVE_LOCAL_CURVE_SUMS_H
#define TARNWEAVE_LOCAL_CURVE_SUMS_H

#include <cstddef>
#include <cstdint>
#include <vector>

namespace tarnweave {
namespace curves {

// The sums of the point being built, nLabels x nBins entries, label-major so
// that one label's bins are adjacent for the cumulative totals.
struct Sums {
  int32_t nLabels;
  int32_t nBins;
  std::vector<long double> sum;
  std::vector<unsigned char> touched;
  unsigned char* labelUsed;

  // A label outside the table adds nothing rather than write past it.
  void add(int32_t label, int32_t bin, double w) {
    if (static_cast<uint32_t>(label) >= static_cast<uint32_t>(nLabels)) return;
    const size_t e = static_cast<size_t>(label) * nBins + bin;
    sum[e] += static_cast<long double>(w);
    touched[e] = 1;
    labelUsed[label] = 1;
  }
};

// What a neighbour adds, with its coordinates, stored by position in the
// point order so that the candidates of adjacent cells sit together in
// memory. Called with the point's own position and bin 0 it is the self term.
struct OneLabel {
  const int32_t* labels;
  const double* pointWeight;
};

struct OneLabelByPosition {
  struct Item {
    double x;
    double y;
    double weight;
    int32_t label;
  };
  std::vector<Item> item;
  void operator()(Sums& sums, int32_t q, int32_t bin) const {
    sums.add(item[q].label, bin, item[q].weight);
  }
  int32_t additions(int32_t) const { return 1; }
};

OneLabelByPosition byPosition(const OneLabel& src, const double* x,
                              const double* y,
                              const std::vector<int32_t>& order);

struct Memberships {
  const int32_t* start;
  const int32_t* label;
  const double* weight;
  const double* pointWeight;
};

struct MembershipsByPosition {
  struct Item {
    double x;
    double y;
    int32_t first;  // memberships first .. last - 1 of share
    int32_t last;
  };
  struct Share {
    double weight;  // memberWeight x pointWeight, the product a pair forms
    int32_t label;
  };
  std::vector<Item> item;
  std::vector<Share> share;
  void operator()(Sums& sums, int32_t q, int32_t bin) const {
    for (int32_t e = item[q].first; e < item[q].last; ++e)
      sums.add(share[e].label, bin, share[e].weight);
  }
  // At least one: a neighbour without memberships still costs its visit.
  int32_t additions(int32_t q) const { return 1 + (item[q].last - item[q].first); }
};

MembershipsByPosition byPosition(const Memberships& src, const double* x,
                                 const double* y,
                                 const std::vector<int32_t>& order);

// 1 for the points that add to some sum (a label, or a membership's label,
// within the nLabels of the table), 0 for the others; empty when every
// point adds.
std::vector<unsigned char> pointsThatAdd(const OneLabel& src, int32_t n,
                                         int32_t nLabels);
std::vector<unsigned char> pointsThatAdd(const Memberships& src, int32_t n,
                                         int32_t nLabels);

}  // namespace curves
}  // namespace tarnweave

#endif
