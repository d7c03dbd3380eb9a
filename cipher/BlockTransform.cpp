// The voice cipher's block transform.
//
// An encipher round is Chain, MixTail, Permute on the n-byte block X, with words
// W_i = word(X, 4i) (little-endian), N4 = n / 4 whole words, NB = (n - 32) / 4 body
// words and the tail X[n - 32 .. n - 1]:
//   Chain:    W_0 ^= chainStart; then W_i ^= bswap(W_(i-1) as it was before the
//             step, or the new W_0 for i = 1), i = 1 .. N4 - 1.
//   MixTail:  tail byte i ^= digest[i]; F = XOR of the eight (new) tail words;
//             W_i ^= word(pad, 4i) ^ F for the body words.
//   Permute:  for j = 0 .. n - 1 swap X[j] and X[permutation[j]].
// A decipher round undoes them in reverse: Unpermute (the swaps in reverse order),
// UnmixTail (F from the still mixed tail, then the digest out, then the body),
// Unchain (W_0 ^= chainStart; W_i ^= bswap(restored W_(i-1))).
//
// For speed each round is one pass over the block from one buffer into the other:
// the swap sequence is fixed by the key, so it is a gather (built at construction),
// and the word steps of the neighbouring round are done on the words as they are
// gathered. Enciphering fuses round r's Permute with round r + 1's Chain and
// MixTail; deciphering fuses a round's Unpermute, UnmixTail and Unchain. Nothing is
// allocated here; the other buffer belongs to the object.

#include <bit>
#include <cstring>
#include <utility>

#include "cipher/CVoiceCipher.h"

namespace {

uint32_t LoadWord(const uint8_t* p) {
  uint32_t w;
  std::memcpy(&w, p, sizeof w);
  return w;
}

void StoreWord(uint8_t* p, uint32_t w) { std::memcpy(p, &w, sizeof w); }

uint32_t Bswap(uint32_t w) { return __builtin_bswap32(w); }

// The little-endian word made of src[source[0..3]].
uint32_t GatherWord(const uint8_t* src, const uint32_t* source) {
  return uint32_t(src[source[0]]) | uint32_t(src[source[1]]) << 8 | uint32_t(src[source[2]]) << 16 |
         uint32_t(src[source[3]]) << 24;
}

// The sizes of the block's parts.
struct Layout {
  explicit Layout(int32_t n)
      : length(n), words(n / 4), bodyWords((n - CVoiceCipher::kDigestLength) / 4), tail(n - CVoiceCipher::kDigestLength) {}
  int32_t length;
  int32_t words;      // N4: the words the chaining works on
  int32_t bodyWords;  // NB: the words the pad is XORed into
  int32_t tail;       // first byte of the tail
};

// MixTail's tail half on `x`: XORs the digest into the tail and returns the fold word
// of the mixed tail.
uint32_t MixTailBytes(uint8_t* x, const Layout& l, const uint32_t* digestWords) {
  uint32_t fold = 0;
  for (int32_t m = 0; m < CVoiceCipher::kDigestLength / 4; ++m) {
    const uint32_t w = LoadWord(x + l.tail + 4 * m) ^ digestWords[m];
    StoreWord(x + l.tail + 4 * m, w);
    fold ^= w;
  }
  return fold;
}

// UnmixTail's tail half on `x`: returns the fold word of the still mixed tail and
// XORs the digest out of it.
uint32_t UnmixTailBytes(uint8_t* x, const Layout& l, const uint32_t* digestWords) {
  uint32_t fold = 0;
  for (int32_t m = 0; m < CVoiceCipher::kDigestLength / 4; ++m) {
    const uint32_t w = LoadWord(x + l.tail + 4 * m);
    fold ^= w;
    StoreWord(x + l.tail + 4 * m, w ^ digestWords[m]);
  }
  return fold;
}

// Chain and MixTail in place on x: the first half of the first encipher round.
void ChainMixInPlace(uint8_t* x, const Layout& l, uint32_t chainStart, const uint32_t* padWords,
                     const uint32_t* digestWords) {
  // Downwards, so each word still reads the old value of the word before it.
  for (int32_t i = l.words - 1; i >= 2; --i) StoreWord(x + 4 * i, LoadWord(x + 4 * i) ^ Bswap(LoadWord(x + 4 * i - 4)));
  const uint32_t w0 = LoadWord(x) ^ chainStart;
  StoreWord(x + 4, LoadWord(x + 4) ^ Bswap(w0));
  StoreWord(x, w0);
  const uint32_t fold = MixTailBytes(x, l, digestWords);
  for (int32_t i = 0; i < l.bodyWords; ++i) StoreWord(x + 4 * i, LoadWord(x + 4 * i) ^ padWords[i] ^ fold);
}

// dst := Chain and MixTail of (Permute of src): the end of one encipher round and
// the start of the next.
void PermuteChainMix(uint8_t* dst, const uint8_t* src, const Layout& l, const uint32_t* source,
                     uint32_t chainStart, const uint32_t* padWords, const uint32_t* digestWords) {
  // First the words from the last body word on, and the bytes after the last whole
  // word, so that the tail is known before the body is written.
  int32_t i = l.bodyWords;
  uint32_t carry;  // the gathered word before word i (the new word 0 for i = 1)
  if (i == 0) {
    carry = GatherWord(src, source) ^ chainStart;
    StoreWord(dst, carry);
    i = 1;
  } else {
    carry = GatherWord(src, source + 4 * (i - 1));
    if (i == 1) carry ^= chainStart;
  }
  for (; i < l.words; ++i) {
    const uint32_t g = GatherWord(src, source + 4 * i);
    StoreWord(dst + 4 * i, g ^ Bswap(carry));
    carry = g;
  }
  for (int32_t p = 4 * l.words; p < l.length; ++p) dst[p] = src[source[p]];
  const uint32_t fold = MixTailBytes(dst, l, digestWords);

  // Then the body words, chained and mixed as they are gathered.
  if (l.bodyWords == 0) return;
  carry = GatherWord(src, source) ^ chainStart;
  StoreWord(dst, carry ^ padWords[0] ^ fold);
  for (i = 1; i < l.bodyWords; ++i) {
    const uint32_t g = GatherWord(src, source + 4 * i);
    StoreWord(dst + 4 * i, g ^ Bswap(carry) ^ padWords[i] ^ fold);
    carry = g;
  }
}

// dst := Permute of src: the end of the last encipher round.
void PermuteOnly(uint8_t* dst, const uint8_t* src, const Layout& l, const uint32_t* source) {
  int32_t i = 0;
  for (; i < l.words; ++i) StoreWord(dst + 4 * i, GatherWord(src, source + 4 * i));
  for (int32_t p = 4 * l.words; p < l.length; ++p) dst[p] = src[source[p]];
}

// dst := Unchain of UnmixTail of (Unpermute of src): one whole decipher round.
void UnpermuteUnmixUnchain(uint8_t* dst, const uint8_t* src, const Layout& l, const uint32_t* source,
                           uint32_t chainStart, const uint32_t* padWords, const uint32_t* digestWords) {
  // The bytes after the body words first: the tail gives the fold word.
  for (int32_t p = 4 * l.bodyWords; p < l.length; ++p) dst[p] = src[source[p]];
  const uint32_t fold = UnmixTailBytes(dst, l, digestWords);

  // Unchain runs upwards on restored words. Since bswap(bswap(w)) = w, restored word
  // i is q_i ^ restored word i - 2, with q_i = w_i ^ bswap(w_(i-1)) of the unmixed
  // words: two short dependency chains instead of one long one.
  auto unmixed = [&](int32_t k) -> uint32_t {
    return k < l.bodyWords ? GatherWord(src, source + 4 * k) ^ padWords[k] ^ fold : LoadWord(dst + 4 * k);
  };
  uint32_t before = unmixed(0);                // unmixed word i - 1
  uint32_t restored2 = before ^ chainStart;    // restored word i - 2 (word 0 to start)
  StoreWord(dst, restored2);
  uint32_t w1 = unmixed(1);
  uint32_t restored1 = w1 ^ Bswap(restored2);  // restored word i - 1
  StoreWord(dst + 4, restored1);
  before = w1;
  for (int32_t i = 2; i < l.words; ++i) {
    const uint32_t w = unmixed(i);
    const uint32_t restored = w ^ Bswap(before) ^ restored2;
    StoreWord(dst + 4 * i, restored);
    before = w;
    restored2 = restored1;
    restored1 = restored;
  }
}

}  // namespace

int CVoiceCipher::Encipher(uint8_t* block, int32_t rounds) {
  if (rounds <= 0) return 0;
  const Layout l(blockLength);
  uint8_t* cur = block;
  uint8_t* other = scratchBlock.data();
  ChainMixInPlace(cur, l, chainStart, padWords.data(), digestWords);
  for (int32_t r = 1; r < rounds; ++r) {
    PermuteChainMix(other, cur, l, forwardSource.data(), chainStart, padWords.data(), digestWords);
    std::swap(cur, other);
  }
  PermuteOnly(other, cur, l, forwardSource.data());
  if (other != block) std::memcpy(block, other, std::size_t(blockLength));
  return 0;
}

int CVoiceCipher::Decipher(uint8_t* block, int32_t rounds) {
  if (rounds <= 0) return 0;
  const Layout l(blockLength);
  uint8_t* cur = block;
  uint8_t* other = scratchBlock.data();
  for (int32_t r = 0; r < rounds; ++r) {
    UnpermuteUnmixUnchain(other, cur, l, inverseSource.data(), chainStart, padWords.data(), digestWords);
    std::swap(cur, other);
  }
  if (cur != block) std::memcpy(block, cur, std::size_t(blockLength));
  return 0;
}
