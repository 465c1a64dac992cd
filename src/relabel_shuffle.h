// Random relabellings within strata: each stratum's points take the labels
// of a uniformly random rearrangement of its own points; points outside
// every stratum keep theirs. Any generator of uniform 64-bit words will do;
// the caller seeds it. Plain C++, no R.
#ifndef TARNWEAVE_RELABEL_SHUFFLE_H
#define TARNWEAVE_RELABEL_SHUFFLE_H

#include <cstdint>
#include <stdexcept>
#include <utility>
#include <vector>

namespace tarnweave {

// The points of each stratum, by stratum and then by index: stratum s (1 ..
// nStrata) holds member[start[s - 1] .. start[s] - 1].
struct Strata {
  int32_t n = 0;
  std::vector<int64_t> start;
  std::vector<int32_t> member;
};

// stratum[i] in 0 .. nStrata; 0 keeps point i's label. Throws
// std::invalid_argument for a stratum out of range.
inline Strata groupStrata(const int32_t* stratum, int32_t n, int32_t nStrata) {
  Strata s;
  s.n = n;
  s.start.assign(size_t(nStrata) + 1, 0);
  for (int32_t i = 0; i < n; ++i) {
    if (stratum[i] < 0 || stratum[i] > nStrata)
      throw std::invalid_argument("stratum out of range");
    if (stratum[i] > 0) ++s.start[stratum[i]];
  }
  for (int32_t k = 1; k <= nStrata; ++k) s.start[k] += s.start[k - 1];
  s.member.resize(s.start[nStrata]);
  std::vector<int64_t> cursor(s.start.begin(), s.start.end() - 1);
  for (int32_t i = 0; i < n; ++i)
    if (stratum[i] > 0) s.member[cursor[stratum[i] - 1]++] = i;
  return s;
}

// A uniform draw from 0 .. range - 1 (range >= 1) from the upper 32 bits of
// the generator's words, without bias (Lemire's multiply-and-reject).
template <class Generator>
uint32_t uniformBelow(Generator& gen, uint32_t range) {
  uint64_t m = uint64_t(static_cast<uint32_t>(gen() >> 32)) * range;
  uint32_t low = static_cast<uint32_t>(m);
  if (low < range) {
    const uint32_t floor = static_cast<uint32_t>(-range) % range;
    while (low < floor) {
      m = uint64_t(static_cast<uint32_t>(gen() >> 32)) * range;
      low = static_cast<uint32_t>(m);
    }
  }
  return static_cast<uint32_t>(m >> 32);
}

// One relabelling: perm[i] = the point whose label point i takes. scratch is
// reused between calls.
template <class Generator>
void shuffleStrata(const Strata& s, Generator& gen, int32_t* perm,
                   std::vector<int32_t>& scratch) {
  for (int32_t i = 0; i < s.n; ++i) perm[i] = i;
  const size_t nStrata = s.start.size() - 1;
  for (size_t k = 0; k < nStrata; ++k) {
    const int64_t from = s.start[k];
    const int64_t to = s.start[k + 1];
    const int64_t size = to - from;
    scratch.assign(s.member.begin() + from, s.member.begin() + to);
    // Fisher and Yates, from the last position down.
    for (int64_t t = size - 1; t > 0; --t) {
      const int64_t j = uniformBelow(gen, static_cast<uint32_t>(t + 1));
      std::swap(scratch[t], scratch[j]);
    }
    for (int64_t t = 0; t < size; ++t) perm[s.member[from + t]] = scratch[t];
  }
}

}  // namespace tarnweave

#endif
