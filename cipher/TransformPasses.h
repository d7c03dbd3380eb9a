#pragma once
// Pieces of the voice cipher's block transform shared by its two sets of kernels
// (portable, and SSE4.1 where the processor has it). Internal to cipher/.
//
// Notation: the n-byte block X has N4 = n / 4 whole words W_i = word(X, 4i)
// (little-endian), NB = (n - 32) / 4 body words, and the tail X[n - 32 .. n - 1].
//
// Each pass reads one buffer and writes the other (never the same one). The gather
// tables say, for each byte position p of the result, which byte of the source it
// takes: after Permute position p holds the byte from forward[p]; after Unpermute
// it holds the byte from inverse[p].

#include <cstdint>
#include <cstring>

#include "cipher/CVoiceCipher.h"

namespace cipher_passes {

// The sizes of the block's parts.
struct Layout {
  explicit Layout(int32_t n)
      : length(n), words(n / 4), bodyWords((n - CVoiceCipher::kDigestLength) / 4), tail(n - CVoiceCipher::kDigestLength) {}
  int32_t length;
  int32_t words;      // N4: the words the chaining works on
  int32_t bodyWords;  // NB: the words the pad is XORed into
  int32_t tail;       // first byte of the tail
};

// The key-dependent state a pass reads.
struct Tables {
  const uint32_t* source;       // the gather table of the direction at hand
  const uint32_t* padWords;     // word(pad, 4i), i < NB
  const uint8_t* pad;           // the pad bytes (at least 4 * NB of them)
  const uint32_t* digestWords;  // word(digest, 4m), m < 8
  uint32_t chainStart;
};

inline uint32_t LoadWord(const uint8_t* p) {
  uint32_t w;
  std::memcpy(&w, p, sizeof w);
  return w;
}

inline void StoreWord(uint8_t* p, uint32_t w) { std::memcpy(p, &w, sizeof w); }

inline uint32_t Bswap(uint32_t w) { return __builtin_bswap32(w); }

// The little-endian word made of src[source[0..3]].
inline uint32_t GatherWord(const uint8_t* src, const uint32_t* source) {
  return uint32_t(src[source[0]]) | uint32_t(src[source[1]]) << 8 | uint32_t(src[source[2]]) << 16 |
         uint32_t(src[source[3]]) << 24;
}

// MixTail's tail half on x: XORs the digest into the tail; returns the fold word F of
// the mixed tail.
inline uint32_t MixTailBytes(uint8_t* x, const Layout& l, const uint32_t* digestWords) {
  uint32_t fold = 0;
  for (int32_t m = 0; m < CVoiceCipher::kDigestLength / 4; ++m) {
    const uint32_t w = LoadWord(x + l.tail + 4 * m) ^ digestWords[m];
    StoreWord(x + l.tail + 4 * m, w);
    fold ^= w;
  }
  return fold;
}

// UnmixTail's tail half on x: returns the fold word F of the still mixed tail and
// XORs the digest out of it.
inline uint32_t UnmixTailBytes(uint8_t* x, const Layout& l, const uint32_t* digestWords) {
  uint32_t fold = 0;
  for (int32_t m = 0; m < CVoiceCipher::kDigestLength / 4; ++m) {
    const uint32_t w = LoadWord(x + l.tail + 4 * m);
    fold ^= w;
    StoreWord(x + l.tail + 4 * m, w ^ digestWords[m]);
  }
  return fold;
}

// The first part of an encipher pass: dst gets, from Permute of src, the words from
// the last body word on chained and the bytes after the last whole word, then the
// tail is mixed. Returns F, which the body words need. Writes no body word except
// word 0 when there are no body words.
inline uint32_t PermuteChainMixEnd(uint8_t* dst, const uint8_t* src, const Layout& l, const Tables& t) {
  int32_t i = l.bodyWords;
  uint32_t carry;  // the gathered word before word i (the new word 0 for i = 1)
  if (i == 0) {
    carry = GatherWord(src, t.source) ^ t.chainStart;
    StoreWord(dst, carry);
    i = 1;
  } else {
    carry = GatherWord(src, t.source + 4 * (i - 1));
    if (i == 1) carry ^= t.chainStart;
  }
  for (; i < l.words; ++i) {
    const uint32_t g = GatherWord(src, t.source + 4 * i);
    StoreWord(dst + 4 * i, g ^ Bswap(carry));
    carry = g;
  }
  for (int32_t p = 4 * l.words; p < l.length; ++p) dst[p] = src[t.source[p]];
  return MixTailBytes(dst, l, t.digestWords);
}

// Body words first .. NB - 1 of an encipher pass, word by word; `carry` is the
// gathered word first - 1 (unused for first = 0).
inline void PermuteChainMixBodyWords(uint8_t* dst, const uint8_t* src, const Layout& l, const Tables& t,
                                     uint32_t fold, int32_t first, uint32_t carry) {
  for (int32_t i = first; i < l.bodyWords; ++i) {
    uint32_t g = GatherWord(src, t.source + 4 * i);
    if (i == 0) {
      g ^= t.chainStart;
      StoreWord(dst, g ^ t.padWords[0] ^ fold);
    } else {
      StoreWord(dst + 4 * i, g ^ Bswap(carry) ^ t.padWords[i] ^ fold);
    }
    carry = g;
  }
}

// The first part of a decipher pass: dst gets, from Unpermute of src, the bytes
// after the body words, and the tail is unmixed. Returns F.
inline uint32_t UnpermuteUnmixEnd(uint8_t* dst, const uint8_t* src, const Layout& l, const Tables& t) {
  for (int32_t p = 4 * l.bodyWords; p < l.length; ++p) dst[p] = src[t.source[p]];
  return UnmixTailBytes(dst, l, t.digestWords);
}

// Words first .. N4 - 1 of a decipher pass, word by word: body words are gathered
// and unmixed, the later ones are already in dst; all are unchained.
// `restoredBefore` is restored word first - 1 (unused for first = 0).
inline void UnmixUnchainWords(uint8_t* dst, const uint8_t* src, const Layout& l, const Tables& t, uint32_t fold,
                              int32_t first, uint32_t restoredBefore) {
  for (int32_t i = first; i < l.words; ++i) {
    const uint32_t u =
        i < l.bodyWords ? GatherWord(src, t.source + 4 * i) ^ t.padWords[i] ^ fold : LoadWord(dst + 4 * i);
    const uint32_t restored = i == 0 ? u ^ t.chainStart : u ^ Bswap(restoredBefore);
    StoreWord(dst + 4 * i, restored);
    restoredBefore = restored;
  }
}

// One set of passes. Each writes all n bytes of dst from src.
struct Kernels {
  // dst := Chain and MixTail of (Permute of src), with the forward table: the end of
  // one encipher round and the start of the next.
  void (*permuteChainMix)(uint8_t* dst, const uint8_t* src, const Layout& l, const Tables& t);
  // dst := Permute of src, with the forward table: the end of the last encipher round.
  void (*permuteOnly)(uint8_t* dst, const uint8_t* src, const Layout& l, const uint32_t* source);
  // dst := Unchain of UnmixTail of (Unpermute of src), with the inverse table: one
  // whole decipher round.
  void (*unpermuteUnmixUnchain)(uint8_t* dst, const uint8_t* src, const Layout& l, const Tables& t);
};

// Plain C++ on 64-bit words; works everywhere.
extern const Kernels portableKernels;

// SSE4.1 kernels when this processor has SSE4.1 (and so SSSE3), else nullptr.
const Kernels* VectorKernels();

}  // namespace cipher_passes
