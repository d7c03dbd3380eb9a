// The block transform's passes in plain C++, two body words at a time.
//
// Pair m holds W_(2m) in its low half and W_(2m+1) in its high half. What Chain
// XORs into pair m is then (W_(2m-1), W_(2m)) with the bytes of each half reversed.

#include "cipher/TransformPasses.h"

namespace cipher_passes {
namespace {

uint64_t LoadPair(const uint8_t* p) {
  uint64_t w;
  std::memcpy(&w, p, sizeof w);
  return w;
}

void StorePair(uint8_t* p, uint64_t w) { std::memcpy(p, &w, sizeof w); }

// The pair with the bytes of each half reversed.
uint64_t BswapHalves(uint64_t pair) {
  const uint64_t r = __builtin_bswap64(pair);
  return r << 32 | r >> 32;
}

// Chain's XOR into pair m, from pairs m - 1 and m as they were before Chain.
uint64_t ChainOfPair(uint64_t before, uint64_t pair) { return BswapHalves(before >> 32 | pair << 32); }

// The little-endian 64-bit value made of src[source[0..7]].
uint64_t GatherPair(const uint8_t* src, const uint32_t* source) {
  return uint64_t(GatherWord(src, source + 4)) << 32 | GatherWord(src, source);
}

void PermuteChainMix(uint8_t* dst, const uint8_t* src, const Layout& l, const Tables& t) {
  const uint32_t fold = PermuteChainMixEnd(dst, src, l, t);
  const uint32_t* const source = t.source;  // locals: the stores below cannot change them
  const uint8_t* const pad = t.pad;
  const int32_t pairs = l.bodyWords / 2;
  if (pairs == 0) return PermuteChainMixBodyWords(dst, src, l, t, fold, 0, 0);
  const uint64_t fold2 = uint64_t(fold) << 32 | fold;
  // Pair 0: word 0 takes chainStart, word 1 the byte-reversed new word 0.
  uint64_t before = GatherPair(src, source) ^ t.chainStart;
  StorePair(dst, before ^ ChainOfPair(0, before) ^ LoadPair(pad) ^ fold2);
  for (int32_t m = 1; m < pairs; ++m) {
    const uint64_t g = GatherPair(src, source + 8 * m);
    StorePair(dst + 8 * m, g ^ ChainOfPair(before, g) ^ LoadPair(pad + 8 * m) ^ fold2);
    before = g;
  }
  PermuteChainMixBodyWords(dst, src, l, t, fold, 2 * pairs, uint32_t(before >> 32));
}

void PermuteOnly(uint8_t* dst, const uint8_t* src, const Layout& l, const uint32_t* source) {
  int32_t p = 0;
  for (; p + 8 <= l.length; p += 8) StorePair(dst + p, GatherPair(src, source + p));
  for (; p < l.length; ++p) dst[p] = src[source[p]];
}

// Unchain runs upwards on restored words. Since bswap(bswap(w)) = w, restored word i
// is u_i ^ bswap(u_(i-1)) ^ restored word i - 2, u being the unmixed words: on
// pairs, restored pair m is Chain's XOR of the unmixed pairs ^ restored pair m - 1,
// a single XOR from one pair to the next.
void UnpermuteUnmixUnchain(uint8_t* dst, const uint8_t* src, const Layout& l, const Tables& t) {
  const uint32_t fold = UnpermuteUnmixEnd(dst, src, l, t);
  const uint32_t* const source = t.source;  // locals: the stores below cannot change them
  const uint8_t* const pad = t.pad;
  const int32_t pairs = l.bodyWords / 2;
  if (pairs == 0) return UnmixUnchainWords(dst, src, l, t, fold, 0, 0);
  const uint64_t fold2 = uint64_t(fold) << 32 | fold;
  uint64_t before = GatherPair(src, source) ^ LoadPair(pad) ^ fold2;  // unmixed pair m - 1
  uint64_t restored = before ^ t.chainStart;
  restored ^= ChainOfPair(0, restored);
  StorePair(dst, restored);
  for (int32_t m = 1; m < pairs; ++m) {
    const uint64_t u = GatherPair(src, source + 8 * m) ^ LoadPair(pad + 8 * m) ^ fold2;
    restored ^= u ^ ChainOfPair(before, u);
    StorePair(dst + 8 * m, restored);
    before = u;
  }
  UnmixUnchainWords(dst, src, l, t, fold, 2 * pairs, uint32_t(restored >> 32));
}

}  // namespace

const Kernels portableKernels = {PermuteChainMix, PermuteOnly, UnpermuteUnmixUnchain};

}  // namespace cipher_passes
