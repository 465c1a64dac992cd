// The working state of a relabelling job, shared by its source files.
// Internal to the relabelling kernel.
#ifndef TARNWEAVE_RELABEL_WORK_H
#define TARNWEAVE_RELABEL_WORK_H

#include <cstdint>
#include <vector>

#include "relabel.h"

namespace tarnweave {

constexpr double kRelabelPi = 3.141592653589793;

// The points in an order that keeps neighbours close in memory, and each
// point's neighbours sorted by bin. Unless any order will do, the entries
// of a bin keep the order in which the local curve kernels add them, so
// that a sum of weights per label and bin receives its additions in the
// kernels' order; the self term comes last in bin 0, as in the kernels.
struct Arrangement {
  std::vector<int32_t> orig;   // orig[q]: input index of the q-th point
  std::vector<int32_t> rank;   // rank[i]: position of input point i
  std::vector<int64_t> start;  // n + 1 offsets, by position
  std::vector<int32_t> nb;     // neighbour's position
  std::vector<int32_t> bin;
  int32_t maxDegree = 0;       // entries of the longest list
  int32_t maxBinDegree = 0;    // most entries of one bin in one list
};

// The kernels' neighbour lists of the input's points, arranged. With
// anyOrder (sums of whole counts) the entries of a bin may come in any
// order. centre and listed (by input index; empty: every point) as
// localCurveNeighbours() takes them.
Arrangement arrangeNeighbours(const RelabelInput& in, int32_t nBins,
                              bool anyOrder,
                              const std::vector<unsigned char>& centre = {},
                              const std::vector<unsigned char>& listed = {});

struct RelabelWork {
  int32_t n = 0;
  int32_t nLabels = 0;
  int32_t nBins = 0;
  int32_t nOwn = 0;
  bool members = false;
  bool fast = false;
  bool fastPoint = false;
  bool perPoint = false;
  bool ratesFromTotals = false;
  CurveTransform transform = CurveTransform::SqrtDifference;
  Arrangement at;

  // Labels and weights in input order.
  std::vector<int32_t> codes;
  std::vector<uint16_t> observedLabel;  // by position
  std::vector<int32_t> memberStart, memberLabel;
  std::vector<double> memberWeight;
  std::vector<double> pointWeight;  // empty: 1 everywhere
  std::vector<double> intensity;    // by position: [q][b]; empty: none

  std::vector<double> radii;
  std::vector<double> discArea;   // (r * r) * pi, as the kernels form it
  std::vector<double> labelRate;  // of the given labels
  double area = 1;

  // Factors by position: row factorOf[q] of factor (nBins values each), or
  // -1 for factor 1 everywhere. With constantFactor every point has the
  // factor factorBin[m] in bin m.
  std::vector<int32_t> factorOf;
  std::vector<double> factor;
  bool constantFactor = true;
  std::vector<double> factorBin;

  // The wanted pairs, want[a * nLabels + b], and whether a is the own
  // label of one; empty: every pair.
  std::vector<unsigned char> want, ownWanted;

  std::vector<int64_t> ownCount;  // points per own label
  std::vector<double> observed;   // the observed statistic
  int64_t seen = 0;               // relabellings counted

  // Per point (perPoint), by position: [q][c][m] for the column c of label
  // b, pointColumn[b] (-1: none) of nPointColumns.
  int32_t nPointColumns = 0;
  std::vector<int32_t> pointColumn;
  std::vector<uint16_t> ge, le;
  std::vector<unsigned char> undefined;
  std::vector<double> observedValue;  // dense: the observed values

  // Fast: steps of the root of a whole count, sqrt(c + 1) - sqrt(c), in
  // units of 2^-52 split into 26-bit halves; the root of the expected value
  // at the common factor per label and bin; the points whose factor is not
  // 1 everywhere, with the roots of their disc areas times factor.
  std::vector<int64_t> stepHigh, stepLow, stepUnits;
  std::vector<double> plainRoot;  // [b][m]
  std::vector<double> rateRoot;   // sqrt(rate) per label
  std::vector<int32_t> edgePoint;  // positions
  std::vector<double> edgeRoot;    // [edge point][m]: sqrt(discArea * f)

  // The relabellings taken in, up to chunk of them: labels by relabelling,
  // then position (one byte each for at most 256 labels), the input index
  // of the point whose labels each position takes (memberships) and each
  // relabelling's rates (dense).
  int32_t chunk = 0;
  std::vector<uint8_t> label8;
  std::vector<uint16_t> label16;
  std::vector<int32_t> source;
  std::vector<double> chunkRate;
};

inline int32_t chunkLabel(const RelabelWork& w, int32_t k, int32_t q) {
  const size_t at = size_t(k) * w.n + q;
  return w.nLabels <= 256 ? w.label8[at] : w.label16[at];
}

// Statistics of the K relabellings taken in (rows of out, leading dimension
// ld). With count, the per-point counts take them in; with observedPass
// (dense) the one relabelling taken in gives the observed values.
void fastChunk(RelabelWork& w, int32_t K, double* out, int64_t ld, bool count,
               WorkBudget* budget);
void denseChunk(RelabelWork& w, int32_t K, double* out, int64_t ld, bool count,
                bool observedPass, WorkBudget* budget);

// Label of position q under relabelling k of the chunk.
inline int32_t chunkLabel(const RelabelWork& w, int32_t k, int32_t q);

}  // namespace tarnweave

#endif
