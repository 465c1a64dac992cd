// Facts beside the concave hull: distinct points before and after the JSON
// rounding, and the points the ring leaves outside.
#include "concaveman_check.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <vector>

#include "concaveman_numerics.h"
#include "concaveman_search.h"

namespace concaveman {

namespace {

// ----------------------------------------------------------- distinct points

// Bits of a coordinate with -0 taken as +0, so that equal values have equal
// keys (coordinates are not NaN).
uint64_t keyBits(double v) {
  v = v + 0.0;
  uint64_t b;
  std::memcpy(&b, &v, sizeof b);
  return b;
}

uint32_t pairHash(double x, double y) {
  uint64_t h = keyBits(x) * 0x9E3779B97F4A7C15ull ^
               (keyBits(y) + 0x632BE59BD9B4E019ull) * 0xC2B2AE3D27D4EB4Full;
  h ^= h >> 29;
  h *= 0xBF58476D1CE4E5B9ull;
  h ^= h >> 32;
  return static_cast<uint32_t>(h);
}

}  // namespace

// The rounded pairs are hashed and scattered into buckets of about 256 by
// the top bits of their hash, then each bucket is counted with a table
// small enough for the first-level cache: a single hash table over all
// points would miss the cache at nearly every step. A point whose rounded
// pair is taken by a point with a different original is a "merged" one;
// the distinct originals are the rounded classes plus the distinct merged
// originals (merged points of different classes differ in the original).
void countDistinct(const double* x, const double* y, const double* xr,
                   const double* yr, size_t n, int64_t* distinct,
                   int64_t* distinctRounded, tarnweave::WorkBudget* budget) {
  int bucketBits = 0;
  while (bucketBits < 24 && (size_t(256) << bucketBits) < n) ++bucketBits;
  const size_t buckets = size_t(1) << bucketBits;
  auto bucketOf = [bucketBits](uint32_t h) -> size_t {
    return bucketBits == 0 ? 0 : h >> (32 - bucketBits);
  };

  std::vector<uint32_t> hash(n);
  std::vector<size_t> start(buckets + 1, 0);
  for (size_t i = 0; i < n; ++i) {
    hash[i] = pairHash(xr[i], yr[i]);
    ++start[bucketOf(hash[i])];
    if ((i & 4095) == 4095) spendOn(budget, 2 * 4096);
  }
  size_t sum = 0;
  for (size_t b = 0; b < buckets; ++b) {
    const size_t c = start[b];
    start[b] = sum;
    sum += c;
  }
  start[buckets] = sum;

  // Hash beside point number, so a bucket is read without visiting points.
  std::vector<uint64_t> items(n);
  {
    std::vector<size_t> next(start.begin(), start.end() - 1);
    for (size_t i = 0; i < n; ++i) {
      const uint32_t h = hash[i];
      items[next[bucketOf(h)]++] = (uint64_t(h) << 32) | uint64_t(i);
      if ((i & 4095) == 4095) spendOn(budget, 2 * 4096);
    }
  }
  std::vector<uint32_t>().swap(hash);

  const uint64_t empty = ~uint64_t(0);  // point numbers stay below 2^32 - 1
  std::vector<uint64_t> table;
  std::vector<uint32_t> merged;
  int64_t classes = 0;
  for (size_t b = 0; b < buckets; ++b) {
    const size_t m = start[b + 1] - start[b];
    if (m == 0) continue;
    size_t cap = 16;
    while (cap < 2 * m) cap <<= 1;
    table.assign(cap, empty);
    const size_t mask = cap - 1;
    for (size_t q = start[b]; q < start[b + 1]; ++q) {
      const uint64_t item = items[q];
      const uint32_t h = static_cast<uint32_t>(item >> 32);
      const size_t i = static_cast<uint32_t>(item);
      for (size_t slot = h & mask;; slot = (slot + 1) & mask) {
        const uint64_t held = table[slot];
        if (held == empty) {
          table[slot] = item;
          ++classes;
          break;
        }
        const size_t j = static_cast<uint32_t>(held);
        if ((held >> 32) == h && xr[j] == xr[i] && yr[j] == yr[i]) {
          if (!(x[j] == x[i] && y[j] == y[i]))
            merged.push_back(static_cast<uint32_t>(i));
          break;
        }
      }
    }
    spendOn(budget, 4 * m);
  }

  std::sort(merged.begin(), merged.end(), [x, y](uint32_t a, uint32_t b) {
    return x[a] < x[b] || (x[a] == x[b] && y[a] < y[b]);
  });
  int64_t mergedOriginals = 0;
  for (size_t q = 0; q < merged.size(); ++q) {
    if (q == 0 || !(x[merged[q]] == x[merged[q - 1]] &&
                    y[merged[q]] == y[merged[q - 1]]))
      ++mergedOriginals;
  }
  spendOn(budget, 20 * merged.size());
  *distinctRounded = classes;
  *distinct = classes + mergedOriginals;
}

namespace {

// ------------------------------------------------------------ outside points

// A ring edge with its ends ordered by y (lo the lower), and its x range.
struct RowEdge {
  double loX, loY, hiX, hiY;
  double minX, maxX;
};

// Horizontal bands over the ring's y range, each listing the edges whose y
// range meets it. rowOf() is monotone, so an edge meeting a y value is
// listed in that value's band: listing by the bands of its two ends is
// exact, whatever the rounding of the scale.
struct RingRows {
  int32_t count = 1;
  double minY = 0;
  double scale = 0;
  std::vector<size_t> start;     // edges of band r: edges[start[r] .. start[r + 1])
  std::vector<RowEdge> edges;
  // Per band, the x intervals its edges cover, merged and ascending, and
  // the inside (1) or outside (0) of the gap before each interval and after
  // the last (-1 until a point in it was tested).
  std::vector<size_t> spanStart;
  std::vector<double> spanMin, spanMax;
  std::vector<size_t> gapStart;
  std::vector<int8_t> gapInside;

  int32_t rowOf(double v) const {
    if (count == 1) return 0;
    // Truncation is the floor here, and needs no call.
    const double t = (v - minY) * scale;
    if (!(t >= 0)) return 0;
    if (t >= count - 1) return count - 1;
    return static_cast<int32_t>(t);
  }
};

RingRows ringRows(const HullRing& ring, double minY, double maxY) {
  RingRows rows;
  const size_t k = ring.size() - 1;
  std::vector<RowEdge> edges(k);
  double extentSum = 0;  // sum of the edges' y ranges
  for (size_t e = 0; e < k; ++e) {
    const auto& a = ring[e];
    const auto& b = ring[e + 1];
    const bool up = a[1] <= b[1];
    const auto& lo = up ? a : b;
    const auto& hi = up ? b : a;
    edges[e] = RowEdge{lo[0], lo[1], hi[0], hi[1], std::min(a[0], b[0]),
                       std::max(a[0], b[0])};
    extentSum += hi[1] - lo[1];
  }
  // About one band per edge, but no more than keep the listings within
  // five per edge: a band lists the edges that cross it, about
  // extentSum / span of them, and those within it.
  const double span = maxY - minY;
  double bands = static_cast<double>(k);
  if (span > 0 && extentSum / span * bands > 4.0 * k)
    bands = 4.0 * k / (extentSum / span);
  bands = std::floor(std::min(bands, 16777216.0));
  const double scale = bands / span;
  if (bands >= 2 && span > 0 && std::isfinite(scale) && scale > 0) {
    rows.count = static_cast<int32_t>(bands);
    rows.minY = minY;
    rows.scale = scale;
  }

  const size_t R = static_cast<size_t>(rows.count);
  rows.start.assign(R + 1, 0);
  for (const RowEdge& e : edges) {
    const int32_t last = rows.rowOf(e.hiY);
    for (int32_t r = rows.rowOf(e.loY); r <= last; ++r) ++rows.start[r + 1];
  }
  for (size_t r = 0; r < R; ++r) rows.start[r + 1] += rows.start[r];
  rows.edges.resize(rows.start[R]);
  {
    std::vector<size_t> next(rows.start.begin(), rows.start.end() - 1);
    for (const RowEdge& e : edges) {
      const int32_t last = rows.rowOf(e.hiY);
      for (int32_t r = rows.rowOf(e.loY); r <= last; ++r) rows.edges[next[r]++] = e;
    }
  }

  rows.spanStart.assign(R + 1, 0);
  rows.gapStart.assign(R + 1, 0);
  for (size_t r = 0; r < R; ++r) {
    auto first = rows.edges.begin() + static_cast<std::ptrdiff_t>(rows.start[r]);
    auto last = rows.edges.begin() + static_cast<std::ptrdiff_t>(rows.start[r + 1]);
    std::sort(first, last, [](const RowEdge& u, const RowEdge& v) {
      return u.minX < v.minX;
    });
    for (auto e = first; e != last; ++e) {
      if (rows.spanMax.size() > rows.spanStart[r] && e->minX <= rows.spanMax.back()) {
        rows.spanMax.back() = std::max(rows.spanMax.back(), e->maxX);
      } else {
        rows.spanMin.push_back(e->minX);
        rows.spanMax.push_back(e->maxX);
      }
    }
    rows.spanStart[r + 1] = rows.spanMin.size();
    rows.gapStart[r + 1] = rows.gapStart[r] + (rows.spanStart[r + 1] - rows.spanStart[r]) + 1;
  }
  rows.gapInside.assign(rows.gapStart[R], -1);
  return rows;
}

enum class Place { Outside, Boundary, Inside };

// Exact even-odd test against the edges of one band. An edge counts when
// it crosses the ray from p towards +x, with its lower end included and its
// upper end not, so a vertex at p's height counts once.
Place placeInBand(const RingRows& rows, int32_t r, double px, double py) {
  bool odd = false;
  for (size_t q = rows.start[r]; q < rows.start[r + 1]; ++q) {
    const RowEdge& e = rows.edges[q];
    if (py < e.loY || py > e.hiY || px > e.maxX) continue;
    if (py == e.hiY) {
      // The upper end (or a horizontal edge): p can only lie on it.
      if (px >= e.minX &&
          detail::orient3_sign(e.loX, e.loY, e.hiX, e.hiY, px, py) == 0)
        return Place::Boundary;
      continue;
    }
    if (px < e.minX) {
      odd = !odd;
      continue;
    }
    // -1: p lies left of the upward edge, so the edge crosses right of p.
    const int side = detail::orient3_sign(e.loX, e.loY, e.hiX, e.hiY, px, py);
    if (side == 0) return Place::Boundary;
    if (side == -1) odd = !odd;
  }
  return odd ? Place::Inside : Place::Outside;
}

// Two points of one band within one gap between the band's x intervals are
// joined inside the gap and the band, where no edge reaches: they lie on
// the same side, and the first one tested tells it for the others.
bool isOutside(RingRows& rows, double px, double py) {
  const int32_t r = rows.rowOf(py);
  const size_t first = rows.spanStart[r];
  const size_t last = rows.spanStart[r + 1];
  // The first interval that ends at or right of px. A band holds a few
  // intervals, mostly: counting them beats a search whose every branch
  // is a guess.
  size_t at = first;
  if (last - first <= 16) {
    for (size_t q = first; q < last; ++q) at += rows.spanMax[q] < px;
  } else {
    at = static_cast<size_t>(
        std::lower_bound(rows.spanMax.begin() + static_cast<std::ptrdiff_t>(first),
                         rows.spanMax.begin() + static_cast<std::ptrdiff_t>(last), px) -
        rows.spanMax.begin());
  }
  if (at < last && rows.spanMin[at] <= px)
    return placeInBand(rows, r, px, py) == Place::Outside;
  int8_t& inside = rows.gapInside[rows.gapStart[r] + (at - first)];
  if (inside < 0) {
    // A gap holds no edge, so no point of it lies on the ring.
    const Place place = placeInBand(rows, r, px, py);
    if (place == Place::Boundary) return false;
    inside = place == Place::Inside;
  }
  return inside == 0;
}

// The hull's own point-to-segment distance, on the edge's ends.
double segmentDist2(double px, double py, const RowEdge& e) {
  return pointSegmentDist2(px, py, e.loX, e.loY, e.hiX, e.hiY);
}

double bandDist2(const RingRows& rows, int32_t band, double px, double py,
                 tarnweave::WorkBudget* budget) {
  double best = std::numeric_limits<double>::infinity();
  for (size_t q = rows.start[band]; q < rows.start[band + 1]; ++q)
    best = std::min(best, segmentDist2(px, py, rows.edges[q]));
  spendOn(budget, 1 + rows.start[band + 1] - rows.start[band]);
  return best;
}

// Squared distance to the nearest edge, widening the bands looked at until
// the next ones lie farther than the nearest edge found.
double nearestEdgeDist2(const RingRows& rows, double px, double py,
                        tarnweave::WorkBudget* budget) {
  const int32_t r = rows.rowOf(py);
  double best = std::numeric_limits<double>::infinity();
  for (int32_t d = 0;; ++d) {
    const bool up = r + d < rows.count;
    const bool down = d > 0 && r - d >= 0;
    if (!up && !down) break;
    if (d > 0) {
      // Edges not yet seen lie wholly beyond the band edges below; a
      // relative slack covers the rounding of those edges.
      double gap = std::numeric_limits<double>::infinity();
      if (up) gap = std::min(gap, rows.minY + (r + d) / rows.scale - py);
      if (down) gap = std::min(gap, py - (rows.minY + (r - d + 1) / rows.scale));
      gap = gap * (1 - 1e-9);
      if (gap > 0 && gap * gap > best) break;
    }
    if (up) best = std::min(best, bandDist2(rows, r + d, px, py, budget));
    if (down) best = std::min(best, bandDist2(rows, r - d, px, py, budget));
  }
  return best;
}

}  // namespace

OutsideFacts pointsOutside(const std::vector<double>& x,
                           const std::vector<double>& y, const HullRing& ring,
                           tarnweave::WorkBudget* budget) {
  OutsideFacts facts{0, 0.0, -1};
  if (ring.size() < 2) return facts;
  double minX = ring[0][0], maxX = ring[0][0];
  double minY = ring[0][1], maxY = ring[0][1];
  for (const auto& v : ring) {
    minX = std::min(minX, v[0]);
    maxX = std::max(maxX, v[0]);
    minY = std::min(minY, v[1]);
    maxY = std::max(maxY, v[1]);
  }
  RingRows rows = ringRows(ring, minY, maxY);
  spendOn(budget, 8 * rows.edges.size());

  std::vector<uint32_t> outside;
  const size_t n = x.size();
  for (size_t i = 0; i < n; ++i) {
    const double px = x[i], py = y[i];
    const bool beyond = px < minX || px > maxX || py < minY || py > maxY;
    if (beyond || isOutside(rows, px, py))
      outside.push_back(static_cast<uint32_t>(i));
    if ((i & 1023) == 1023) spendOn(budget, 8 * 1024);
  }

  double farthest2 = -1;
  for (uint32_t i : outside) {
    const double d2 = nearestEdgeDist2(rows, x[i], y[i], budget);
    if (d2 > farthest2) {
      farthest2 = d2;
      facts.farthestPoint = i;
    }
  }
  facts.count = static_cast<int64_t>(outside.size());
  if (facts.farthestPoint >= 0) facts.farthest = std::sqrt(farthest2);
  return facts;
}

CheckedHull concave_hull_checked(const double* x, const double* y, size_t n,
                                 double concavityRatio, double minEdgeLength,
                                 tarnweave::WorkBudget* budget) {
  std::vector<double> xr, yr;
  const RoundingSpan span = jsonRounded(x, y, n, xr, yr, budget);
  CheckedHull out;
  out.ring = concave_hull(xr, yr, detail::round15(concavityRatio),
                          detail::round15(minEdgeLength), budget);
  out.rounding = RoundingFacts{
      span.moved, std::max(span.xMax - span.xMin, span.yMax - span.yMin),
      span.tiny, -1, -1};
  if (span.moved > 0)
    countDistinct(x, y, xr.data(), yr.data(), n, &out.rounding.distinct,
                  &out.rounding.distinctRounded, budget);
  out.outside = pointsOutside(xr, yr, out.ring, budget);
  return out;
}

}  // namespace concaveman
