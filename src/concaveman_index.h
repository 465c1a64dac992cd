// R-tree of the concave hull engine over point numbers (PointIndex) or
// edge record numbers (SegmentIndex), with the ring records they read.
// Tree shapes and entry orders decide the hull, so every comparison and
// tie-break here is part of the contract.
#ifndef TARNWEAVE_CONCAVEMAN_INDEX_H
#define TARNWEAVE_CONCAVEMAN_INDEX_H

#include <cstdint>
#include <deque>
#include <limits>
#include <vector>

namespace concaveman {

struct Box {
  double minX;
  double minY;
  double maxX;
  double maxY;
};

// Minimum / maximum in which -0.0 / +0.0 wins between equal values.
inline double scriptMin(double a, double b);
inline double scriptMax(double a, double b);

// One ring vertex and the edge leaving it towards the vertex of next.
struct EdgeRecord {
  int32_t p;
  int32_t prev;
  int32_t next;
  double minX;
  double minY;
  double maxX;
  double maxY;
};

struct HullContext {
  const std::vector<double>* x;
  const std::vector<double>* y;
  std::vector<EdgeRecord> records;
};

// Appends a record for point p after record `after` (a new ring of one when
// after < 0) and returns its number.
inline int32_t linkRecord(HullContext& ctx, int32_t p, int32_t after);

struct IndexNode {
  std::vector<IndexNode*> children;
  std::vector<int32_t> entries;
  int32_t height = 1;
  bool leaf = true;
  Box box = {std::numeric_limits<double>::infinity(),
             std::numeric_limits<double>::infinity(),
             -std::numeric_limits<double>::infinity(),
             -std::numeric_limits<double>::infinity()};
};

inline Box emptyBox();
inline void growBox(Box& b, const Box& e);
inline double boxArea(const Box& b);
inline double boxMargin(const Box& b);

// Entry kinds: a point number (box and keys from the coordinates) or an
// edge record number (box and keys from the record's stored box).
struct PointEntries;
struct SegmentEntries;

template <class Entries>
struct SpatialIndex {
  HullContext* context;  // read at every use: records may grow meanwhile
  int32_t maxEntries;
  int32_t minEntries;
  IndexNode* root;              // never null
  std::deque<IndexNode> nodes;  // owns every node ever made; nodes never move

  SpatialIndex(HullContext* context, int32_t maxEntries, int32_t minEntries);
  SpatialIndex(const SpatialIndex&) = delete;
  SpatialIndex& operator=(const SpatialIndex&) = delete;

  Box entryBox(int32_t e) const;
  double keyX(int32_t e) const;
  double keyY(int32_t e) const;
  void load(std::vector<int32_t>& list);  // reorders list in place
  void insert(int32_t entry);
  void remove(int32_t entry);
};

using PointIndex = SpatialIndex<PointEntries>;
using SegmentIndex = SpatialIndex<SegmentEntries>;

}  // namespace concaveman

#endif
