// The step from a point to the nearest point of a segment, as the distance
// to the boundary takes it; every search for that distance must evaluate
// this same expression to give the same bits.
#ifndef TARNWEAVE_SEGMENT_DISTANCE_H
#define TARNWEAVE_SEGMENT_DISTANCE_H

#include "window_geometry.h"

namespace tarnweave {

// p minus its nearest point on segment a -> b; the distance is the hypot of
// the result. A NaN or non-positive projection, and a segment of no length,
// measure from a.
inline Pt offsetFromSegment(Pt p, Pt a, Pt b) {
  double dx = b.x - a.x;
  double dy = b.y - a.y;
  const double len2 = dx * dx + dy * dy;
  const double px = p.x - a.x;
  const double py = p.y - a.y;
  if (len2 > 0) {
    const double t = (dx * px + dy * py) / len2;
    if (!(t > 0)) {
      dx *= 0;
      dy *= 0;
    } else if (t < 1) {
      dx *= t;
      dy *= t;
    }
  } else {
    dx *= 0;
    dy *= 0;
  }
  return {px - dx, py - dy};
}

}  // namespace tarnweave

#endif
