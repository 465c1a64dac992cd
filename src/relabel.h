// Random relabelling of one image's local curves. Positions, weights, edge
// factors and the kept pairs with their bins stay as they are; only the
// labels move. The neighbour lists are built once, and every relabelling
// reads them again with other labels. Plain C++, no R.
#ifndef TARNWEAVE_RELABEL_H
#define TARNWEAVE_RELABEL_H

#include <cstdint>
#include <memory>
#include <vector>

#include "local_curves.h"
#include "local_curve_neighbours.h"
#include "work_budget.h"

namespace tarnweave {

// One image. Arrays are indexed by the image's points in input order and
// must outlive the start only where marked.
struct RelabelInput {
  int32_t n = 0;
  int32_t nLabels = 0;
  const double* x = nullptr;  // coordinates
  const double* y = nullptr;
  // Bin edges: the pairs and bins are those the local curve kernels keep
  // for x, y and breaks (localCurveNeighbours()).
  std::vector<double> breaks;
  // One 0-based label per point (not null, also without points), or (codes
  // null) memberships in compressed rows as localCurvesWeighted takes them.
  const int32_t* codes = nullptr;
  const int32_t* memberStart = nullptr;
  const int32_t* memberLabel = nullptr;
  const double* memberWeight = nullptr;
  const double* pointWeight = nullptr;  // null: 1 for every point
  // Each label's intensity at each point, intensity[i + n * b] (null:
  // none). It belongs to the location: under a relabelling, neighbour i
  // adds its weight over the intensity at i of the label it takes there
  // (memberships: each membership over its label's intensity at i, times
  // the weight), as the local curve kernels add what R folds for them.
  // Must be positive and finite wherever a relabelling can give point i
  // label b; other entries are never read. The rates are given then.
  const double* intensity = nullptr;
  std::vector<double> radii;            // one per bin
  // The rates of the given labels. With ratesFromTotals each relabelling
  // has its own: its label totals (counts, or sums of weights in input
  // order, in extended precision) divided by area, as R forms them.
  std::vector<double> labelRate;
  bool ratesFromTotals = false;
  double area = 1;
  // The factor of point factorRow[r] and bin m is factorValue[r +
  // nFactorRows * m]; every other point has factor 1 in every bin.
  int32_t nFactorRows = 0;
  const int32_t* factorRow = nullptr;
  const double* factorValue = nullptr;
  CurveTransform transform = CurveTransform::SqrtDifference;
  bool includeSelf = false;
  bool perPoint = false;
  // The label pairs wanted (null: every pair; one label per point only):
  // pairWanted[a + nLabels * b] nonzero where own label a and neighbour
  // label b are. Only their statistics are computed, NaN for the others,
  // and per point only the labels b paired with the point's own label; what
  // is computed equals the run over every pair bit for bit, as only sums of
  // other pairs are left out.
  const unsigned char* pairWanted = nullptr;
  // With pairWanted, each point's stratum (null: one stratum of every
  // point). Precondition: the relabellings move labels only among the
  // points of a stratum, and a point of stratum 0 keeps its label. A point
  // whose stratum carries no own label of a wanted pair is searched for no
  // neighbours, and one whose stratum carries no neighbour label of one is
  // nobody's neighbour.
  const int32_t* stratum = nullptr;
  // Spent while the neighbour lists are built, as localCurveNeighbours()
  // spends it.
  WorkBudget* budget = nullptr;
};

// The statistic of own label a, neighbour label b and bin m is the mean,
// over the points of label a (all points for memberships: one own label),
// of their values towards b at m, NaN values left out, as summary() of the
// local curves forms it. Entry a + nOwn * (b + nLabels * m).
//
// Two ways to it, chosen at the start, with the same result up to rounding:
// - fast, for one label per point without weights or intensity (so the
//   rates do not move and the sums are whole counts) where the transform
//   is a count, a square-root difference, or a standardised or L - r value
//   whose factor is the same everywhere: the
//   cumulative observed values are whole counts, and their sums over the
//   points of a label are formed from each neighbour's step (exactly, in
//   units of 2^-52 for the roots), without a point's full table of values;
// - dense, everything else: each point's values exactly as the local
//   curve kernels compute them, bit for bit, then their means.
// Per point (perPoint), both count for every point, label and bin how many
// relabellings give a value at least as large as the observed one, and how
// many at most as large (NaN values count in neither). The fast way
// compares the whole counts where the value is strictly increasing in them
// (whole counts below 2^20 and expected values below 2^40, each positive
// unless the transform is a count); elsewhere a per-point job takes the
// dense way, which compares values.
struct RelabelWork;
struct RelabelJob {
  std::shared_ptr<RelabelWork> work;
};

// Builds the work of an image and its observed statistic. The input's
// arrays need not outlive the call. Preconditions: as localCurves for the
// coordinates and breaks (finite, at least two edges); labels in 0 ..
// nLabels - 1; factorRow within 0 .. n - 1; strata from 0. Throws
// std::length_error for tables too large to index, std::invalid_argument
// for pairWanted with memberships.
RelabelJob startRelabel(const RelabelInput& in);

int32_t relabelOwnLabels(const RelabelJob& job);  // nOwn
int32_t relabelStatistics(const RelabelJob& job); // nOwn * nLabels * nBins
bool relabelIsFast(const RelabelJob& job);
bool relabelPointIsFast(const RelabelJob& job);

// The observed statistic, relabelStatistics() values.
void relabelObserved(const RelabelJob& job, double* out);

// Statistics of nPerm relabellings: column k of the n x nPerm matrix perm
// holds, for every point i, the 0-based point whose label (or membership
// row) point i takes. Row k of the nPerm x relabelStatistics() matrix out
// receives relabelling k's statistic. Preconditions: every column a
// permutation of 0 .. n - 1. Spends one unit of budget per neighbour entry
// and relabelling (a nanosecond or two each).
void continueRelabel(RelabelJob& job, const int32_t* perm, int32_t nPerm,
                     double* out, WorkBudget* budget = nullptr);

// Relabellings one chunk at a time: relabelTake() takes relabelling perm
// (for every point i, the 0-based point whose label or membership row i
// takes: a permutation of 0 .. n - 1) into slot 0 .. relabelChunkSize() -
// 1; relabelRun() computes the statistics of slots 0 .. nSlots - 1 into rows
// 0 .. nSlots - 1 of out (leading dimension ld, relabelStatistics()
// columns). Throws std::out_of_range for a slot beyond the chunk.
int32_t relabelChunkSize(const RelabelJob& job);
void relabelTake(RelabelJob& job, int32_t slot, const int32_t* perm);
void relabelRun(RelabelJob& job, int32_t nSlots, double* out, int64_t ld,
                WorkBudget* budget = nullptr);

// Relabellings counted so far.
int64_t relabelCount(const RelabelJob& job);

// The labels the per-point counts have columns for, increasing: every
// label, or with pairWanted the neighbour labels of wanted pairs.
std::vector<int32_t> relabelPointLabels(const RelabelJob& job);

// Per-point counts (perPoint), for point i, column c (label
// relabelPointLabels()[c]) and bin m at i + n * (c + nColumns * m):
// relabellings whose value is at least (ge) and at most (le) the observed
// one; 0 where point i's label and the column's are no wanted pair.
// Precondition: relabelCount() <= 65535.
void relabelPointCounts(const RelabelJob& job, uint16_t* ge, uint16_t* le);
// The same counts a byte each. Precondition: relabelCount() <= 255.
void relabelPointCountBytes(const RelabelJob& job, unsigned char* ge,
                            unsigned char* le);

// Per point, column and bin, 1 where the observed value is NaN (no
// per-point p-value there), in the layout of relabelPointCounts.
void relabelPointUndefined(const RelabelJob& job, unsigned char* out);

}  // namespace tarnweave

#endif
