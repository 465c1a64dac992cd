// Script-compatible numerics and the exact orientation predicate of the
// concave hull engine.
#ifndef TARNWEAVE_CONCAVEMAN_NUMERICS_H
#define TARNWEAVE_CONCAVEMAN_NUMERICS_H

namespace concaveman {
namespace detail {

// e^x and ln x by the classic fdlibm algorithms, bit for bit.
inline double js_exp(double x);
inline double js_log(double x);

// x as a JSON writer printing at most 4 decimals writes it, read back.
inline double json4(double x);

// The double nearest to v rounded to 15 significant digits ("%.15g").
inline double round15(double v);

// Sign of (ay - cy)(bx - cx) - (ax - cx)(by - cy), exact: +1 clockwise
// (c right of a->b with y up), -1 counter-clockwise, 0 collinear.
inline int orient3_sign(double ax, double ay, double bx, double by, double cx,
                 double cy);

}  // namespace detail
}  // namespace concaveman

#endif
