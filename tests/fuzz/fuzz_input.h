// Byte reader shared by the fuzz targets: turns libFuzzer's bytes into
// bounded sizes and coordinates. Reading past the end yields zeros, so every
// input decodes to something and short inputs stay cheap.
#ifndef TARNWEAVE_FUZZ_INPUT_H
#define TARNWEAVE_FUZZ_INPUT_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>

struct FuzzInput {
  const uint8_t* data;
  size_t size;
  size_t at = 0;

  uint8_t u8() { return at < size ? data[at++] : 0; }
  uint16_t u16() {
    const uint8_t low = u8();  // two statements: operand order is unspecified
    return static_cast<uint16_t>(low | (u8() << 8));
  }
  uint64_t u64() {
    uint64_t v = 0;
    for (int b = 0; b < 8; ++b) v |= uint64_t(u8()) << (8 * b);
    return v;
  }
  bool flag() { return u8() & 1; }
  // 0 .. count - 1.
  int32_t below(int32_t count) { return count > 0 ? u16() % count : 0; }
  // Any bit pattern: NaN, infinities, subnormals, signed zeros.
  double raw() {
    const uint64_t bits = u64();
    double v;
    std::memcpy(&v, &bits, sizeof v);
    return v;
  }
  // Multiples of 1/4 in [-32, 31.75]: squares, products and their sums stay
  // exact in double, so a brute-force check can compare bits.
  double grid() { return static_cast<int8_t>(u8()) / 4.0; }
};

// What the R fronts admit as a coordinate or radius: 0 or a magnitude in
// [1e-130, 1e150], where no product of differences overflows or underflows.
inline bool inFrontRange(double v) {
  const double a = v < 0 ? -v : v;
  return a == 0 || (a >= 1e-130 && a <= 1e150);
}

// Reports a broken invariant and stops, so libFuzzer records the input.
#define FUZZ_CHECK(cond)                                                  \
  do {                                                                    \
    if (!(cond)) {                                                        \
      std::fprintf(stderr, "%s:%d: invariant failed: %s\n", __FILE__,     \
                   __LINE__, #cond);                                      \
      __builtin_trap();                                                   \
    }                                                                     \
  } while (0)

#endif
