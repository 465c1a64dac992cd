// Candidate search and edge geometry of the concave hull engine: internal
// to the engine, declared here so the kernel tests can reach them.
#ifndef TARNWEAVE_CONCAVEMAN_SEARCH_H
#define TARNWEAVE_CONCAVEMAN_SEARCH_H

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

// Squared distances: point p to segment s0-s1 (point numbers), segment
// s0-s1 to box b, and between two segments given by coordinates.
double pointSegmentDist2(const HullContext& ctx, int32_t p, int32_t s0,
                         int32_t s1);
double segmentBoxDist2(const HullContext& ctx, int32_t s0, int32_t s1,
                       const Box& b);
double segmentSegmentDist2(double x0, double y0, double x1, double y1,
                           double x2, double y2, double x3, double y3);

// Whether ring edge p1-q1 crosses segment a-p, and whether no ring edge does.
bool edgesCross(const HullContext& ctx, int32_t p1, int32_t q1, int32_t a,
                int32_t p);
bool edgeIsClear(const HullContext& ctx, const SegmentIndex& segments,
                 int32_t a, int32_t p);

// Convex hull of the listed point numbers, clockwise with y up.
std::vector<int32_t> convexSeed(const HullContext& ctx,
                                const std::vector<int32_t>& list);

// First point nearer to edge a-b than to pv-a and b-d whose new edges cross
// no ring edge, in ascending distance to a-b; -1 if there is none.
int32_t searchCandidate(const HullContext& ctx, const PointIndex& points,
                        const SegmentIndex& segments, int32_t pv, int32_t a,
                        int32_t b, int32_t d, double maxD2);

}  // namespace concaveman

#endif
