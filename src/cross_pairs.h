// The pooled sums behind the cross K functions, straight from the pairs:
// for every label a of a centre, label b of a neighbour and bin, the weight
// of b within the bin's outer edge of the centres of a, summed over those
// centres, without a count per point. Plain C++, no R.
#ifndef TARNWEAVE_CROSS_PAIRS_H
#define TARNWEAVE_CROSS_PAIRS_H

#include <cstdint>
#include <vector>

#include "work_budget.h"

namespace tarnweave {

// A point carries entries (label, centre weight, neighbour weight): one per
// point (entry i of point i) when memberStart is null, else entries
// memberStart[i] .. memberStart[i + 1] - 1.
struct CrossPairInput {
  const double* x = nullptr;  // n coordinates each, finite
  const double* y = nullptr;
  int32_t n = 0;
  int32_t nLabels = 0;
  const int32_t* memberStart = nullptr;    // null, or n + 1 offsets from 0
  const int32_t* memberLabel = nullptr;    // 0-based, in 0 .. nLabels - 1
  const double* centreWeight = nullptr;    // u[i, a]: the entry as a centre
  const double* neighbourWeight = nullptr; // what the entry adds to a count
  std::vector<double> breaks;  // nBins + 1 edges, breaks[1..] not decreasing
  const int32_t* reach = nullptr;  // null, or per point 0 .. nBins
  // Null, or L x L flags (a + L * b) of the label pairs wanted. With one
  // entry per point, only pairs of points whose labels form a wanted pair
  // (either way round) are searched: each group of a label is indexed on
  // its own, and two groups meet only when a pair of theirs is wanted.
  // Sums of pairs not wanted are then left incomplete. With memberships the
  // flags are not read.
  const unsigned char* pairWanted = nullptr;
  WorkBudget* budget = nullptr;
};

// sums[a + L * (b + L * m)] (L = nLabels, m < nBins = breaks.size() - 1) is
// the sum, over the entries (i, a) with m < reach[i] (every m without
// reach), of centreWeight times the neighbourWeight of the entries (j, b)
// of the points j != i whose distance sqrt(dx * dx + dy * dy) is at most
// breaks[m + 1]. Distances and their bins are those of the local curves:
// the squared distance in double, the pair dropped beyond breaks[nBins]
// squared, breaks[0] never read. Each unordered pair is found once and
// counted for both points. Products are in double; they are summed in
// double a few thousand at a time and those sums in long double, so the
// sums match a per-point summation to about 1e-12 relative, not bit for
// bit (exactly for whole numbers below 2^53), and so do the wanted sums of a
// call with pairWanted and those of a call without.
// Preconditions: as commented in CrossPairInput, coordinates and their
// differences small enough that squared distances stay finite; the tables
// L * L * (nBins + 1) long doubles and n records must fit (std::length_error
// otherwise). Spends one unit per candidate pair examined and per product
// added (a few nanoseconds each), and n log2 n for a sort.
std::vector<double> crossPairSums(const CrossPairInput& in);

}  // namespace tarnweave

#endif
