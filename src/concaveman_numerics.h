// Script-compatible numerics and the exact orientation predicate of the
// concave hull engine.
//
// Every expression here is one IEEE-754 double operation per step, in the
// bracketing written: the hull must match a script implementation to the bit,
// so nothing may be reassociated or contracted (build with -ffp-contract=off).
#ifndef TARNWEAVE_CONCAVEMAN_NUMERICS_H
#define TARNWEAVE_CONCAVEMAN_NUMERICS_H

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace concaveman {
namespace detail {

inline uint64_t bits_of(double x) {
  uint64_t b;
  std::memcpy(&b, &x, sizeof b);
  return b;
}

inline double double_of(uint64_t b) {
  double x;
  std::memcpy(&x, &b, sizeof x);
  return x;
}

// Upper and lower 32-bit words of the binary64 encoding.
inline uint32_t high_word(double x) {
  return static_cast<uint32_t>(bits_of(x) >> 32);
}

inline uint32_t low_word(double x) {
  return static_cast<uint32_t>(bits_of(x));
}

inline double from_words(uint32_t high, uint32_t low) {
  return double_of((static_cast<uint64_t>(high) << 32) | low);
}

// e^x and ln x exactly as the script runtime computes them, bit for bit.
inline double js_exp(double x) {
  const double o_threshold = double_of(0x40862E42FEFA39EFull);
  const double u_threshold = double_of(0xC0874910D52D3051ull);
  const double ln2HI[2] = {double_of(0x3FE62E42FEE00000ull),
                           double_of(0xBFE62E42FEE00000ull)};
  const double ln2LO[2] = {double_of(0x3DEA39EF35793C76ull),
                           double_of(0xBDEA39EF35793C76ull)};
  const double halF[2] = {0.5, -0.5};
  const double invln2 = double_of(0x3FF71547652B82FEull);
  const double P1 = double_of(0x3FC555555555553Eull);
  const double P2 = double_of(0xBF66C16C16BEBD93ull);
  const double P3 = double_of(0x3F11566AAF25DE2Cull);
  const double P4 = double_of(0xBEBBBD41C5D26BF1ull);
  const double P5 = double_of(0x3E66376972BEA4D0ull);
  const double E = double_of(0x4005BF0A8B145769ull);
  const double huge = double_of(0x7E37E43C8800759Cull);
  const double twom1000 = double_of(0x0170000000000000ull);
  const double two1023 = double_of(0x7FE0000000000000ull);

  double hi = 0.0;
  double lo = 0.0;
  int32_t k = 0;

  const uint32_t xhigh = high_word(x);
  const uint32_t s = xhigh >> 31;
  const uint32_t hx = xhigh & 0x7FFFFFFFu;

  if (hx >= 0x40862E42u) {
    if (hx >= 0x7FF00000u) {
      if (((xhigh & 0xFFFFFu) | low_word(x)) != 0) return x + x;
      return s == 0 ? x : 0.0;
    }
    if (x > o_threshold) return huge * huge;
    if (x < u_threshold) return twom1000 * twom1000;
  }

  if (hx > 0x3FD62E42u) {
    if (hx < 0x3FF0A2B2u) {
      // The script returns E itself here, one ulp away from the polynomial.
      if (x == 1.0) return E;
      hi = x - ln2HI[s];
      lo = ln2LO[s];
      k = 1 - static_cast<int32_t>(s) - static_cast<int32_t>(s);
    } else {
      const double kd = invln2 * x + halF[s];
      k = static_cast<int32_t>(kd);
      const double t = static_cast<double>(k);
      hi = x - t * ln2HI[0];
      lo = t * ln2LO[0];
    }
    x = hi - lo;
  } else if (hx < 0x3E300000u) {
    if (huge + x > 1.0) return 1.0 + x;
  } else {
    k = 0;
  }

  const double r = x;
  const double t = r * r;
  const double c = r - t * (P1 + t * (P2 + t * (P3 + t * (P4 + t * P5))));
  if (k == 0) return 1.0 - ((r * c) / (c - 2.0) - r);
  const double y = 1.0 - ((lo - (r * c) / (2.0 - c)) - hi);
  if (k >= -1021) {
    if (k == 1024) return (y * 2.0) * two1023;
    const double twopk =
        from_words(static_cast<uint32_t>(0x3FF00000 + k * 0x100000), 0);
    return y * twopk;
  }
  const double twopk =
      from_words(static_cast<uint32_t>(0x3FF00000 + (k + 1000) * 0x100000), 0);
  return (y * twopk) * twom1000;
}

inline double js_log(double x) {
  const double ln2_hi = double_of(0x3FE62E42FEE00000ull);
  const double ln2_lo = double_of(0x3DEA39EF35793C76ull);
  const double two54 = double_of(0x4350000000000000ull);
  const double third = double_of(0x3FD5555555555555ull);
  const double Lg1 = double_of(0x3FE5555555555593ull);
  const double Lg2 = double_of(0x3FD999999997FA04ull);
  const double Lg3 = double_of(0x3FD2492494229359ull);
  const double Lg4 = double_of(0x3FCC71C51D8E78AFull);
  const double Lg5 = double_of(0x3FC7466496CB03DEull);
  const double Lg6 = double_of(0x3FC39A09D078C69Full);
  const double Lg7 = double_of(0x3FC2F112DF3E5244ull);

  int32_t hx = static_cast<int32_t>(high_word(x));
  const uint32_t lx = low_word(x);
  int32_t k = 0;

  if (hx < 0x00100000) {
    if (((static_cast<uint32_t>(hx) & 0x7FFFFFFFu) | lx) == 0)
      return -HUGE_VAL;
    // One fixed quiet NaN for every argument with the sign bit set.
    if (hx < 0) return double_of(0x7FF8000000000000ull);
    k -= 54;
    x *= two54;
    hx = static_cast<int32_t>(high_word(x));
  }
  if (hx >= 0x7FF00000) return x + x;
  k += (hx >> 20) - 1023;
  hx &= 0x000FFFFF;
  const int32_t i = (hx + 0x95F64) & 0x100000;
  // Normalise x (or x/2) into [sqrt(2)/2, sqrt(2)); the low word stays.
  x = from_words(static_cast<uint32_t>(hx | (i ^ 0x3FF00000)), low_word(x));
  k += i >> 20;
  const double f = x - 1.0;

  if ((0x000FFFFF & (2 + hx)) < 3) {
    if (f == 0.0) {
      if (k == 0) return 0.0;
      const double dk = static_cast<double>(k);
      return dk * ln2_hi + dk * ln2_lo;
    }
    const double R = (f * f) * (0.5 - third * f);
    if (k == 0) return f - R;
    const double dk = static_cast<double>(k);
    return dk * ln2_hi - ((R - dk * ln2_lo) - f);
  }

  const double s = f / (2.0 + f);
  const double dk = static_cast<double>(k);
  const double z = s * s;
  const double w = z * z;
  const int32_t j = (hx - 0x6147A) | (0x6B851 - hx);
  const double t1 = w * (Lg2 + w * (Lg4 + w * Lg6));
  const double t2 = z * (Lg1 + w * (Lg3 + w * (Lg5 + w * Lg7)));
  const double R = t2 + t1;
  if (j > 0) {
    const double hfsq = (0.5 * f) * f;
    if (k == 0) return f - (hfsq - s * (hfsq + R));
    return dk * ln2_hi - ((hfsq - (s * (hfsq + R) + dk * ln2_lo)) - f);
  }
  if (k == 0) return f - s * (f - R);
  return dk * ln2_hi - ((s * (f - R) - dk * ln2_lo) - f);
}

// x as a JSON writer printing at most 4 decimals writes it, read back.
inline double json4(double x) {
  const double a = std::fabs(x);
  if (a < 2147483647.0 && a > 1e-05) {
    const double v = a;
    int32_t whole = static_cast<int32_t>(v);
    const double frac = v - static_cast<double>(whole);
    const double q = frac * 10000.0;
    unsigned d = static_cast<unsigned>(q);
    const double rem = q - static_cast<double>(d);
    // Ties go to the even last digit, judged on the rounded product.
    if (rem > 0.5 || (rem == 0.5 && (d & 1u) != 0)) {
      d = d + 1;
      if (d > 9999) {
        d = 0;
        whole = whole + 1;
      }
    }
    // The writer's text "w.dddd" (trailing zeros dropped, "-" for x < 0)
    // names the rational (w * 10000 + d) / 10000. Numerator and denominator
    // are exact doubles (below 2^53), so one correctly rounded division
    // reads the text back exactly as strtod would, without printing it.
    const double numerator = static_cast<double>(whole) * 10000.0 + d;
    const double magnitude = numerator / 10000.0;
    return x < 0 ? -magnitude : magnitude;
  } else {
    // fmax/fmin drop a NaN operand: p = 5 for 0 and NaN, 17 for infinities.
    const double p =
        std::ceil(std::fmin(std::fmax(std::log10(a), 1.0) + 4.0, 17.0));
    char text[64];
    std::snprintf(text, sizeof text, "%.*g", static_cast<int>(p), x);
    return std::strtod(text, nullptr);
  }
}

// The double nearest to v rounded to 15 significant digits ("%.15g").
inline double round15(double v) {
  char text[64];
  std::snprintf(text, sizeof text, "%.15g", v);
  return std::strtod(text, nullptr);
}

// Exact product p*q = head + tail (Dekker, Veltkamp split).
inline void two_product(double p, double q, double& head, double& tail) {
  const double splitter = 134217729.0;  // 2^27 + 1
  head = p * q;
  const double mp = splitter * p;
  const double p_hi = mp - (mp - p);
  const double p_lo = p - p_hi;
  const double mq = splitter * q;
  const double q_hi = mq - (mq - q);
  const double q_lo = q - q_hi;
  tail = p_lo * q_lo - (((head - p_hi * q_hi) - p_lo * q_hi) - p_hi * q_lo);
}

// Adds q to the expansion e[0..length) (least significant first), keeping
// every error term, zeros included, so the length grows by exactly one.
inline void grow_expansion(double* e, int& length, double q) {
  for (int i = 0; i < length; ++i) {
    const double s = q + e[i];
    const double bvirt = s - q;
    const double avirt = s - bvirt;
    const double error = (q - avirt) + (e[i] - bvirt);
    e[i] = error;
    q = s;
  }
  e[length] = q;
  length = length + 1;
}

// Sign of (ay - cy)(bx - cx) - (ax - cx)(by - cy), exact: +1 clockwise
// (c right of a->b with y up), -1 counter-clockwise, 0 collinear.
inline int orient3_sign(double ax, double ay, double bx, double by, double cx,
                        double cy) {
  const double left = (ay - cy) * (bx - cx);
  const double right = (ax - cx) * (by - cy);
  const double det = left - right;
  const int sign = det > 0 ? 1 : (det < 0 ? -1 : 0);

  double detsum;
  if (left > 0) {
    if (right <= 0) return sign;
    detsum = left + right;
  } else if (left < 0) {
    if (right >= 0) return sign;
    detsum = -(left + right);
  } else {
    return sign;
  }
  // (3 + 16 eps) eps, eps = 2^-53: the proven error bound of the filter.
  const double bound = detsum * double_of(0x3CB8000000000004ull);
  if (det >= bound || det <= -bound) return sign;

  // Nearly collinear: sum the six exact products, order fixed.
  const double p[6] = {ay, -ay, -cy, ax, cx, -ax};
  const double q[6] = {bx, cx, bx, cy, by, by};
  double expansion[12];
  int length = 0;
  for (int i = 0; i < 6; ++i) {
    double head, tail;
    two_product(p[i], q[i], head, tail);
    grow_expansion(expansion, length, tail);
    grow_expansion(expansion, length, head);
  }
  for (int i = length - 1; i >= 0; --i) {
    if (expansion[i] > 0) return 1;
    if (expansion[i] < 0) return -1;
  }
  // Also reached when the exact value lies below the subnormal range.
  return 0;
}

}  // namespace detail
}  // namespace concaveman

#endif
