// The block transform's passes with SSE4.1: bytes are gathered straight into a
// vector register, and Chain / Unchain work on four words at once (SSSE3 byte
// shuffles). Chosen at construction when the processor has SSE4.1; the results are
// the same as the portable passes, bit for bit.

#include "cipher/TransformPasses.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>

namespace cipher_passes {
namespace {

#define FYX_VECTOR __attribute__((target("sse4.1")))

// The 16 bytes src[source[0..15]].
FYX_VECTOR inline __m128i Gather16(const uint8_t* src, const uint32_t* source) {
  __m128i g = _mm_cvtsi32_si128(src[source[0]]);
  g = _mm_insert_epi8(g, src[source[1]], 1);
  g = _mm_insert_epi8(g, src[source[2]], 2);
  g = _mm_insert_epi8(g, src[source[3]], 3);
  g = _mm_insert_epi8(g, src[source[4]], 4);
  g = _mm_insert_epi8(g, src[source[5]], 5);
  g = _mm_insert_epi8(g, src[source[6]], 6);
  g = _mm_insert_epi8(g, src[source[7]], 7);
  g = _mm_insert_epi8(g, src[source[8]], 8);
  g = _mm_insert_epi8(g, src[source[9]], 9);
  g = _mm_insert_epi8(g, src[source[10]], 10);
  g = _mm_insert_epi8(g, src[source[11]], 11);
  g = _mm_insert_epi8(g, src[source[12]], 12);
  g = _mm_insert_epi8(g, src[source[13]], 13);
  g = _mm_insert_epi8(g, src[source[14]], 14);
  g = _mm_insert_epi8(g, src[source[15]], 15);
  return g;
}

// Reverses the bytes of each word.
FYX_VECTOR inline __m128i BswapWords(__m128i v) {
  return _mm_shuffle_epi8(v, _mm_setr_epi8(3, 2, 1, 0, 7, 6, 5, 4, 11, 10, 9, 8, 15, 14, 13, 12));
}

// Chain's XOR into the four words of v, given the vector before (its word 3 is
// the word before v's word 0): bswap of (before word 3, v words 0, 1, 2).
FYX_VECTOR inline __m128i ChainOf(__m128i before, __m128i v) { return BswapWords(_mm_alignr_epi8(v, before, 12)); }

FYX_VECTOR inline __m128i Load16(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
FYX_VECTOR inline void Store16(uint8_t* p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }

FYX_VECTOR void PermuteChainMix(uint8_t* dst, const uint8_t* src, const Layout& l, const Tables& t) {
  const uint32_t fold = PermuteChainMixEnd(dst, src, l, t);
  const uint32_t* const source = t.source;  // locals: the stores below cannot change them
  const uint8_t* const pad = t.pad;
  const int32_t vectors = l.bodyWords / 4;
  if (vectors == 0) return PermuteChainMixBodyWords(dst, src, l, t, fold, 0, 0);
  const __m128i fold4 = _mm_set1_epi32(int32_t(fold));
  // Vector 0: word 0 takes chainStart, and so word 1 the byte-reversed new word 0.
  __m128i before = _mm_xor_si128(Gather16(src, source), _mm_cvtsi32_si128(int32_t(t.chainStart)));
  Store16(dst, _mm_xor_si128(_mm_xor_si128(before, ChainOf(_mm_setzero_si128(), before)),
                             _mm_xor_si128(Load16(pad), fold4)));
  for (int32_t v = 1; v < vectors; ++v) {
    const __m128i g = Gather16(src, source + 16 * v);
    Store16(dst + 16 * v,
            _mm_xor_si128(_mm_xor_si128(g, ChainOf(before, g)), _mm_xor_si128(Load16(pad + 16 * v), fold4)));
    before = g;
  }
  PermuteChainMixBodyWords(dst, src, l, t, fold, 4 * vectors, uint32_t(_mm_extract_epi32(before, 3)));
}

FYX_VECTOR void PermuteOnly(uint8_t* dst, const uint8_t* src, const Layout& l, const uint32_t* source) {
  int32_t p = 0;
  for (; p + 16 <= l.length; p += 16) Store16(dst + p, Gather16(src, source + p));
  for (; p < l.length; ++p) dst[p] = src[source[p]];
}

// Restored word i is q_i ^ restored word i - 2, with q_i = u_i ^ bswap(u_(i-1)) of
// the unmixed words u (Chain's XOR of them). For four words q0..q3 after the
// restored words r-2, r-1: restored = (q0, q1, q2 ^ q0, q3 ^ q1) ^ (r-2, r-1, r-2, r-1).
FYX_VECTOR void UnpermuteUnmixUnchain(uint8_t* dst, const uint8_t* src, const Layout& l, const Tables& t) {
  const uint32_t fold = UnpermuteUnmixEnd(dst, src, l, t);
  const uint32_t* const source = t.source;  // locals: the stores below cannot change them
  const uint8_t* const pad = t.pad;
  const int32_t vectors = l.bodyWords / 4;
  if (vectors == 0) return UnmixUnchainWords(dst, src, l, t, fold, 0, 0);
  const __m128i fold4 = _mm_set1_epi32(int32_t(fold));
  // Vector 0: restored word 0 is u0 ^ chainStart, and restored word 1 takes it in.
  __m128i before = _mm_xor_si128(_mm_xor_si128(Gather16(src, source), Load16(pad)),
                                 _mm_xor_si128(fold4, _mm_cvtsi32_si128(int32_t(t.chainStart))));
  __m128i q = _mm_xor_si128(before, ChainOf(_mm_setzero_si128(), before));
  __m128i restored = _mm_xor_si128(q, _mm_slli_si128(q, 8));
  Store16(dst, restored);
  for (int32_t v = 1; v < vectors; ++v) {
    const __m128i u = _mm_xor_si128(_mm_xor_si128(Gather16(src, source + 16 * v), Load16(pad + 16 * v)), fold4);
    q = _mm_xor_si128(u, ChainOf(before, u));
    restored = _mm_xor_si128(_mm_xor_si128(q, _mm_slli_si128(q, 8)), _mm_shuffle_epi32(restored, 0xEE));
    Store16(dst + 16 * v, restored);
    before = u;
  }
  UnmixUnchainWords(dst, src, l, t, fold, 4 * vectors, uint32_t(_mm_extract_epi32(restored, 3)));
}

#undef FYX_VECTOR

const Kernels vectorKernels = {PermuteChainMix, PermuteOnly, UnpermuteUnmixUnchain};

}  // namespace

const Kernels* VectorKernels() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("sse4.1") ? &vectorKernels : nullptr;
}

}  // namespace cipher_passes

#else

namespace cipher_passes {
const Kernels* VectorKernels() { return nullptr; }
}  // namespace cipher_passes

#endif
