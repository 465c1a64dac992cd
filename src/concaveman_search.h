// Candidate search and edge geometry of the concave hull engine: internal
// to the engine, declared here so the kernel tests can reach them.
#ifndef TARNWEAVE_CONCAVEMAN_SEARCH_H
#define TARNWEAVE_CONCAVEMAN_SEARCH_H

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "concaveman_index.h"

namespace concaveman {

// One heap element: a node still to expand (entry -1) or a point (node null).
struct SearchItem {
  IndexNode* node;
  int32_t entry;
  double dist;
};

// Binary min-heap on dist; ties resolved by the exact push and pop rules.
void heapPush(std::vector<SearchItem>& heap, const SearchItem& item);
SearchItem heapPop(std::vector<SearchItem>& heap);

// Squared distances: point p to segment s0-s1 (point numbers, or
// coordinates), segment s0-s1 to box b, and between two segments given by
// coordinates.
double pointSegmentDist2(const HullContext& ctx, int32_t p, int32_t s0,
                         int32_t s1);
double pointSegmentDist2(double px, double py, double x0, double y0,
                         double x1, double y1);
double segmentBoxDist2(const HullContext& ctx, int32_t s0, int32_t s1,
                       const Box& b);
double segmentSegmentDist2(double x0, double y0, double x1, double y1,
                           double x2, double y2, double x3, double y3);

// Whether ring edge p1-q1 crosses segment a-p, and whether no ring edge does.
bool edgesCross(const HullContext& ctx, int32_t p1, int32_t q1, int32_t a,
                int32_t p);
bool edgeIsClear(const HullContext& ctx, const SegmentIndex& segments,
                 int32_t a, int32_t p, tarnweave::WorkBudget* budget = nullptr);

// A stable sort that spends its units as it goes (a dozen per element for
// the first runs, one per element and merge level), so that a long sort can
// be interrupted: merges of sorted runs, which give the one order a stable
// sort can give.
template <class T, class Less>
void budgetedStableSort(std::vector<T>& v, Less less,
                        tarnweave::WorkBudget* budget);

// Convex hull of the listed point numbers, clockwise with y up.
std::vector<int32_t> convexSeed(const HullContext& ctx,
                                const std::vector<int32_t>& list,
                                tarnweave::WorkBudget* budget = nullptr);

// First point nearer to edge a-b than to pv-a and b-d whose new edges cross
// no ring edge, in ascending distance to a-b; -1 if there is none.
int32_t searchCandidate(const HullContext& ctx, const PointIndex& points,
                        const SegmentIndex& segments, int32_t pv, int32_t a,
                        int32_t b, int32_t d, double maxD2,
                        tarnweave::WorkBudget* budget = nullptr);

// ------------------------------------------------------------ definitions

template <class T, class Less>
void budgetedStableSort(std::vector<T>& v, Less less,
                        tarnweave::WorkBudget* budget) {
  const size_t n = v.size();
  const size_t run = 4096;  // sorted at once: a few tens of microseconds
  for (size_t lo = 0; lo < n; lo += run) {
    const size_t hi = std::min(n, lo + run);
    std::stable_sort(v.begin() + lo, v.begin() + hi, less);
    spendOn(budget, 12 * (hi - lo));
  }
  if (n <= run) return;
  // The shorter of two runs is set aside and merged back into place, so
  // the buffer holds at most half the elements; between equal elements the
  // first run's comes first.
  std::vector<T> aside;
  aside.reserve(n / 2);
  for (size_t width = run; width < n; width *= 2) {
    for (size_t lo = 0; lo + width < n; lo += 2 * width) {
      const size_t mid = lo + width;
      const size_t hi = std::min(n, lo + 2 * width);
      if (mid - lo <= hi - mid) {
        aside.assign(v.begin() + lo, v.begin() + mid);
        size_t a = 0, b = mid, out = lo;
        while (a < aside.size() && b < hi)
          v[out++] = less(v[b], aside[a]) ? v[b++] : aside[a++];
        while (a < aside.size()) v[out++] = aside[a++];
      } else {
        aside.assign(v.begin() + mid, v.begin() + hi);
        size_t a = mid, b = aside.size(), out = hi;
        while (a > lo && b > 0)
          v[--out] = less(aside[b - 1], v[a - 1]) ? v[--a] : aside[--b];
        while (b > 0) v[--out] = aside[--b];
      }
      spendOn(budget, hi - lo);
    }
  }
}

}  // namespace concaveman

#endif
