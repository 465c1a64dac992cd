// The hull engine's script-compatible numerics: exp and log against
// reference results of the script runtime, and the JSON and 15-digit input
// rounding.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

#include "concaveman_numerics.h"

namespace {

using concaveman::detail::bits_of;
using concaveman::detail::double_of;
using concaveman::detail::js_exp;
using concaveman::detail::js_log;
using concaveman::detail::json4;
using concaveman::detail::round15;

// The one NaN pattern with a clear sign bit and only the top mantissa bit set. The log tests
// compare against it bit for bit, where isnan alone would accept other payloads.
const uint64_t kQuietNaN = 0x7FF8000000000000ull;
const double kInf = std::numeric_limits<double>::infinity();
const double kNaN = std::numeric_limits<double>::quiet_NaN();

std::string hex(uint64_t b) {
  // Needs 19 characters: "0x", 16 digits and the terminator.
  char text[24];
  std::snprintf(text, sizeof text, "0x%016llX",
                static_cast<unsigned long long>(b));
  return text;
}

// Same bits, except that any NaN matches any NaN.
bool sameResult(double got, uint64_t want) {
  // The NaN test looks at the expected value, so a NaN where a number is wanted still fails on its
  // bits below. Comparing bits also tells 0 from -0, which == would not.
  if (std::isnan(double_of(want))) return std::isnan(got);
  return bits_of(got) == want;
}

// ---- Reference vectors (written by tools/make-exp-log-vectors.js) ----

// The generator's input stream and predictor, step for step as in the
// script: the stored residuals are relative to these exact bits.
struct SplitMix64 {
  uint64_t state;
  // Relies on unsigned arithmetic wrapping modulo 2^64.
  uint64_t next() {
    state += 0x9E3779B97F4A7C15ull;
    uint64_t z = state;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
};

// Builds the exponent field directly, so j must lie in -1022..1023: j = 0 gives the field 1023,
// which is 1.0, while j = 1024 would give infinity and j = -1023 zero.
double powerOfTwo(int j) {
  return double_of(static_cast<uint64_t>(j + 1023) << 52);
}

const double kInvLn2 = 1.4426950408889634;
// ln 2 in two parts. The high part is 22713 / 2^15, only 15 significant bits, so its product with
// an exponent of up to 11 bits is exact and the low part supplies the rest.
const double kLn2Hi = 0.693145751953125;
const double kLn2Lo = 1.4286068203094172321e-06;

// Need not be accurate, only repeatable: the file stores the distance from these bits to the
// expected ones. Reordering an operation, or fusing a multiply and an add, can change the last
// bits and make correct results look wrong.
uint64_t predictExp(double x) {
  if (x != x) return kQuietNaN;
  // These cutoffs lie slightly outside the true overflow and underflow points. They keep k within
  // -1075..1024, the range the scaling below can handle.
  if (x > 709.8) return bits_of(kInf);
  if (x < -745.2) return 0;
  // Splits x into k ln 2 + r with k the nearest whole number, so |r| stays near or below 0.35. For
  // x = 1, 1.44 + 0.5 floors to k = 1 and r is about 0.307.
  const double k = std::floor(x * kInvLn2 + 0.5);
  const double r = (x - k * kLn2Hi) - k * kLn2Lo;
  double p = 1.0;
  // Taylor series of exp(r) to degree 14, evaluated from the innermost term outwards.
  for (int n = 14; n >= 1; n--) p = 1.0 + (r / n) * p;
  const int ki = static_cast<int>(k);
  double y;
  // k = 1024 has no finite power of two, so one factor 2 moves into p. Below -1022 the scaling
  // takes two steps, for example 2^-475 and then 2^-600 for k = -1075, so that only the last
  // product rounds to a subnormal.
  if (ki > 1023)
    y = (p * 2.0) * powerOfTwo(ki - 1);
  else if (ki < -1022)
    y = (p * powerOfTwo(ki + 600)) * powerOfTwo(-600);
  else
    y = p * powerOfTwo(ki);
  return bits_of(y);
}

uint64_t predictLog(double x) {
  // -0 is not less than 0, so it passes this line and gives -infinity on the next.
  if (x != x || x < 0) return kQuietNaN;
  if (x == 0) return bits_of(-kInf);
  if (x == kInf) return bits_of(kInf);
  int e = 0;
  // A subnormal has exponent field 0 and no implicit leading bit, so the split below would misread
  // it. Multiplying by 2^54 is exact and makes it normal; e = -54 takes the factor back out.
  if (x < 2.2250738585072014e-308) {
    x = x * 18014398509481984.0;
    e = -54;
  }
  const uint64_t b = bits_of(x);
  // x is positive here, so the shift leaves the exponent field without a sign bit.
  e = e + static_cast<int>(b >> 52) - 1023;
  double m = double_of((b & 0xFFFFFFFFFFFFFull) | (1023ull << 52));
  // Keeps m between about 0.707 and 1.414, so that the series converges quickly: x = 1.5 becomes m
  // = 0.75 with e = 1.
  if (m > 1.4142135623730951) {
    m = m * 0.5;
    e = e + 1;
  }
  const double f = m - 1.0;
  const double s = f / (2.0 + f);
  const double z = s * s;
  // log(m) = 2s (1 + z/3 + z^2/5 + ...) with s = f / (2 + f), cut off after the 1/21 term and
  // summed from that end.
  double t = 1.0 / 21.0;
  for (int n = 19; n >= 1; n -= 2) t = 1.0 / n + z * t;
  const double logm = (s + s) * t;
  const double de = static_cast<double>(e);
  // The two small parts are added first, so that they are not rounded away one at a time against
  // the large one.
  return bits_of(de * kLn2Hi + (de * kLn2Lo + logm));
}

struct Reader {
  std::string bytes;
  size_t at = 0;
  // Stays false after the first failed read. Failed reads return 0, so callers must check this
  // before relying on a value.
  bool ok = true;
  uint64_t fixed(int width) {
    if (at + width > bytes.size()) {
      ok = false;
      return 0;
    }
    uint64_t v = 0;
    // Little-endian: starting from the last byte, 01 00 00 00 gives 1.
    for (int i = width - 1; i >= 0; --i)
      v = (v << 8) | static_cast<unsigned char>(bytes[at + i]);
    at += width;
    return v;
  }
  // Seven bits per byte, lowest group first, with the high bit set while more follow: AC 02 is 44
  // + (2 << 7) = 300. Ten bytes cover 64 bits; running out of data or a tenth byte that still asks
  // for more is a failure.
  uint64_t varint() {
    uint64_t v = 0;
    for (int shift = 0; shift < 70; shift += 7) {
      if (at >= bytes.size()) break;
      const unsigned char c = static_cast<unsigned char>(bytes[at++]);
      v |= static_cast<uint64_t>(c & 0x7F) << shift;
      if ((c & 0x80) == 0) return v;
    }
    ok = false;
    return 0;
  }
};

TEST(ExpLogReference, MatchesScriptRuntimeBitForBit) {
  const std::string file = std::string(TARNWEAVE_TEST_DATA) +
                           "/exp_log_vectors.bin";
  std::ifstream in(file, std::ios::binary);
  ASSERT_TRUE(in) << "cannot open " << file;
  Reader r;
  r.bytes.assign(std::istreambuf_iterator<char>(in),
                 std::istreambuf_iterator<char>());
  ASSERT_EQ(r.bytes.compare(0, 8, "TWEXPLOG"), 0);
  r.at = 8;
  ASSERT_EQ(r.fixed(4), 1u);
  const uint64_t nClasses = r.fixed(4);

  int64_t checked = 0;
  int reported = 0;
  for (uint64_t c = 0; c < nClasses && r.ok; ++c) {
    const int fn = static_cast<int>(r.fixed(1));
    const size_t nameLength = r.fixed(1);
    const std::string name = r.bytes.substr(r.at, nameLength);
    r.at += nameLength;
    const int kind = static_cast<int>(r.fixed(1));
    const uint32_t count = static_cast<uint32_t>(r.fixed(4));
    std::vector<uint64_t> inputs(count);
    // Kind 0 stores a seed and ranges from which the inputs are regenerated; any other kind stores
    // each input as 8 bytes.
    if (kind == 0) {
      SplitMix64 gen{r.fixed(8)};
      const int sign = static_cast<int>(r.fixed(1));
      const uint64_t eLow = r.fixed(4), eHigh = r.fixed(4);
      const uint64_t mLow = r.fixed(8), mHigh = r.fixed(8);
      for (uint32_t i = 0; i < count; ++i) {
        // Both ranges include their upper end. The exponent must be drawn before the mantissa, as
        // each draw advances the generator.
        const uint64_t e = eLow + gen.next() % (eHigh - eLow + 1);
        const uint64_t m = mLow + gen.next() % (mHigh - mLow + 1);
        // Drawn even when the sign is fixed, so every input consumes three values and the stream
        // keeps its step.
        const uint64_t draw = gen.next();
        const uint64_t s = sign == 0 ? 0 : (sign == 1 ? 1 : draw >> 63);
        inputs[i] = (s << 63) | (e << 52) | m;
      }
    } else {
      for (auto& b : inputs) b = r.fixed(8);
    }
    const uint64_t streamEnd = r.fixed(4) + r.at;
    for (uint32_t i = 0; i < count && r.ok; ++i) {
      const double x = double_of(inputs[i]);
      const uint64_t z = r.varint();
      // Undoes the zigzag coding: z = 0, 1, 2, 3 give 0, -1, 1, -2. Negative residuals are held
      // modulo 2^64, and the addition below wraps to the right bits.
      const uint64_t delta = (z >> 1) ^ (0 - (z & 1));
      const uint64_t want = (fn == 0 ? predictExp(x) : predictLog(x)) + delta;
      const double got = fn == 0 ? js_exp(x) : js_log(x);
      bool ok = sameResult(got, want);
      // Arguments with the sign bit set (but not -0) give one fixed NaN.
      if (fn == 1 && (inputs[i] >> 63) != 0 && x != 0)
        ok = ok && bits_of(got) == kQuietNaN;
      // Every mismatch is counted, but only the first 20 are printed.
      if (!ok && reported++ < 20)
        ADD_FAILURE() << (fn == 0 ? "js_exp(" : "js_log(") << hex(inputs[i])
                      << ") = " << hex(bits_of(got)) << ", expected "
                      << hex(want) << " [" << name << ", input " << i << "]";
      ++checked;
    }
    ASSERT_TRUE(r.ok) << "truncated data in class " << name;
    ASSERT_EQ(r.at, streamEnd) << "residual stream length in class " << name;
  }
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.at, r.bytes.size());
  EXPECT_EQ(reported, 0) << reported << " mismatches in " << checked;
  // Without this floor, a file with few or no classes would pass with almost nothing compared.
  EXPECT_GE(checked, 1000000) << "reference file looks incomplete";
}

// ---- Worked values ----

struct Worked {
  const char* name;
  double (*fn)(double);
  double x;
  uint64_t want;
};

// Found by GoogleTest through the argument's type; it makes a failure show the case's name instead
// of the struct's raw bytes.
void PrintTo(const Worked& c, std::ostream* os) { *os << c.name; }

class WorkedValues : public ::testing::TestWithParam<Worked> {};

TEST_P(WorkedValues, ExactBits) {
  const Worked& c = GetParam();
  EXPECT_TRUE(sameResult(c.fn(c.x), c.want))
      << c.name << ": got " << hex(bits_of(c.fn(c.x))) << ", expected "
      << hex(c.want);
}

INSTANTIATE_TEST_SUITE_P(
    ExpLog, WorkedValues,
    ::testing::Values(
        Worked{"exp(1) is E itself", js_exp, 1.0, 0x4005BF0A8B145769ull},
        Worked{"exp(0)", js_exp, 0.0, 0x3FF0000000000000ull},
        Worked{"exp(-0)", js_exp, -0.0, 0x3FF0000000000000ull},
        Worked{"exp(+inf)", js_exp, kInf, 0x7FF0000000000000ull},
        Worked{"exp(-inf)", js_exp, -kInf, 0},
        Worked{"exp(NaN)", js_exp, kNaN, kQuietNaN},
        Worked{"exp just above overflow", js_exp,
               double_of(0x40862E42FEFA39F0ull), 0x7FF0000000000000ull},
        Worked{"exp at overflow threshold", js_exp,
               double_of(0x40862E42FEFA39EFull), 0x7FEFFFFFFFFFFF2Aull},
        Worked{"exp just below underflow", js_exp,
               double_of(0xC0874910D52D3052ull), 0},
        Worked{"exp at underflow threshold", js_exp,
               double_of(0xC0874910D52D3051ull), 1},
        Worked{"exp subnormal result", js_exp, -740.0, 0x0000000000000055ull},
        Worked{"log(1)", js_log, 1.0, 0},
        Worked{"log(+0)", js_log, 0.0, 0xFFF0000000000000ull},
        Worked{"log(-0)", js_log, -0.0, 0xFFF0000000000000ull},
        Worked{"log(-1)", js_log, -1.0, kQuietNaN},
        Worked{"log(-inf)", js_log, -kInf, kQuietNaN},
        Worked{"log(+inf)", js_log, kInf, 0x7FF0000000000000ull},
        Worked{"log(NaN)", js_log, kNaN, kQuietNaN},
        Worked{"log(2)", js_log, 2.0, 0x3FE62E42FEFA39EFull},
        Worked{"log(smallest subnormal)", js_log, double_of(1),
               0xC0874385446D71C3ull}),
    [](const ::testing::TestParamInfo<Worked>& info) {
      // The descriptive names contain spaces and brackets, which GoogleTest does not allow in test
      // names, so the index is used.
      return "case" + std::to_string(info.index);
    });

TEST(JsLog, NegativeArgumentsGiveOneFixedNaN) {
  for (uint64_t b : {0xBFF0000000000000ull, 0xFFF0000000000000ull,
                     0xFFF8000000000000ull, 0x8000000000000001ull,
                     0xFFEFFFFFFFFFFFFFull}) {
    // Compares bits directly because sameResult would accept any NaN. The inputs include a NaN
    // with its sign bit set and the negative number closest to zero.
    EXPECT_EQ(bits_of(js_log(double_of(b))), kQuietNaN) << hex(b);
  }
}

// ---- JSON rounding to at most 4 decimals ----

struct Json4Case {
  const char* why;
  double x;
  double want;
};

void PrintTo(const Json4Case& c, std::ostream* os) { *os << c.why; }

class Json4 : public ::testing::TestWithParam<Json4Case> {};

TEST_P(Json4, ReadsBackAsTheWrittenText) {
  const Json4Case& c = GetParam();
  const double got = json4(c.x);
  // NaN is matched as a class; everything else goes by bits, so the cases expecting -0 fail on a
  // result of +0.
  if (std::isnan(c.want))
    EXPECT_TRUE(std::isnan(got)) << c.why;
  else
    EXPECT_EQ(bits_of(got), bits_of(c.want))
        << c.why << ": json4(" << c.x << ") = " << got;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Json4,
    ::testing::Values(
        Json4Case{"trailing zeros dropped", 2.5, 2.5},
        Json4Case{"whole number", 7.0, 7.0},
        Json4Case{"four decimals, rounded up", 1.23456, 1.2346},
        Json4Case{"four decimals, rounded down", 3.14159265, 3.1416},
        Json4Case{"negative", -3.14159265, -3.1416},
        // 0.00125 lies just above the decimal tie, but its product with
        // 10000 rounds to 12.5 exactly: even digit stays.
        Json4Case{"tie on even digit stays", 0.00125, 0.0012},
        Json4Case{"tie on odd digit goes up", 0.00135, 0.0014},
        Json4Case{"tie 1234.5 stays", 0.12345, 0.1234},
        Json4Case{"product just below the tie", 1.00125, 1.0012},
        Json4Case{"product just above the tie", 2.00125, 2.0013},
        Json4Case{"tie on 9999 carries", 0.99995, 1.0},
        Json4Case{"carry to the largest whole part", 2147483646.99996,
                  2147483647.0},
        Json4Case{"tiny negative is -0", -0.00004, -0.0},
        Json4Case{"tie on zero is -0", -0.00005, -0.0},
        Json4Case{"above 1e-05 rounds to 0", 1.2345678e-05, 0.0},
        Json4Case{"1e-05 keeps 5 digits", 1e-05, 1e-05},
        Json4Case{"small keeps 5 digits", 9.87654321e-06, 9.8765e-06},
        Json4Case{"very small", -1.234567e-300, -1.2346e-300},
        Json4Case{"at the whole-part limit", 2147483647.123456,
                  2147483647.1235},
        Json4Case{"3e9", 3e9, 3e9},
        Json4Case{"11 whole digits, 4 decimals", 12345678901.234567,
                  12345678901.2346},
        Json4Case{"capped at 17 digits", 1.2345678901234567e20,
                  1.2345678901234567e20},
        Json4Case{"max double", 1.7976931348623157e308,
                  1.7976931348623157e308},
        Json4Case{"zero", 0.0, 0.0},
        Json4Case{"negative zero", -0.0, -0.0},
        Json4Case{"NaN", kNaN, kNaN},
        Json4Case{"+inf", kInf, kInf},
        Json4Case{"-inf", -kInf, -kInf}),
    [](const ::testing::TestParamInfo<Json4Case>& info) {
      return "case" + std::to_string(info.index);
    });

TEST(Round15, KeepsFifteenSignificantDigits) {
  // The sum is 0.30000000000000004 as a double; at 15 digits the tail disappears and the result
  // must be the double nearest 0.3.
  EXPECT_EQ(round15(0.1 + 0.2), 0.3);
  EXPECT_EQ(round15(1.0 / 3.0), 0.333333333333333);
  EXPECT_EQ(round15(123456789012345678.0), 123456789012346000.0);
  // Bits again, since -0.0 == 0.0 would hide a lost sign.
  EXPECT_EQ(bits_of(round15(-0.0)), bits_of(-0.0));
  EXPECT_EQ(round15(kInf), kInf);
  EXPECT_TRUE(std::isnan(round15(kNaN)));
}

}  // namespace
