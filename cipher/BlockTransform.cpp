// The voice cipher's block transform.
//
// An encipher round is Chain, MixTail, Permute on the n-byte block X (notation in
// TransformPasses.h):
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

#include <cstring>
#include <utility>

#include "cipher/CVoiceCipher.h"
#include "cipher/TransformPasses.h"

using namespace cipher_passes;

namespace {

// Chain and MixTail in place on x: the first half of the first encipher round.
void ChainMixInPlace(uint8_t* x, const Layout& l, const Tables& t) {
  // Downwards, so each word still reads the old value of the word before it.
  for (int32_t i = l.words - 1; i >= 2; --i) StoreWord(x + 4 * i, LoadWord(x + 4 * i) ^ Bswap(LoadWord(x + 4 * i - 4)));
  const uint32_t w0 = LoadWord(x) ^ t.chainStart;
  StoreWord(x + 4, LoadWord(x + 4) ^ Bswap(w0));
  StoreWord(x, w0);
  const uint32_t fold = MixTailBytes(x, l, t.digestWords);
  for (int32_t i = 0; i < l.bodyWords; ++i) StoreWord(x + 4 * i, LoadWord(x + 4 * i) ^ t.padWords[i] ^ fold);
}

}  // namespace

int CVoiceCipher::Encipher(uint8_t* block, int32_t rounds) {
  if (rounds <= 0) return 0;
  const Layout l(blockLength);
  const Tables t{forwardSource.data(), padWords.data(), pad.data(), digestWords, chainStart};
  uint8_t* cur = block;
  uint8_t* other = scratchBlock.data();
  ChainMixInPlace(cur, l, t);
  for (int32_t r = 1; r < rounds; ++r) {
    kernels->permuteChainMix(other, cur, l, t);
    std::swap(cur, other);
  }
  kernels->permuteOnly(other, cur, l, t.source);
  if (other != block) std::memcpy(block, other, std::size_t(blockLength));
  return 0;
}

int CVoiceCipher::Decipher(uint8_t* block, int32_t rounds) {
  if (rounds <= 0) return 0;
  const Layout l(blockLength);
  const Tables t{inverseSource.data(), padWords.data(), pad.data(), digestWords, chainStart};
  uint8_t* cur = block;
  uint8_t* other = scratchBlock.data();
  for (int32_t r = 0; r < rounds; ++r) {
    kernels->unpermuteUnmixUnchain(other, cur, l, t);
    std::swap(cur, other);
  }
  if (cur != block) std::memcpy(block, cur, std::size_t(blockLength));
  return 0;
}

void CVoiceCipher::UsePortableKernels() { kernels = &portableKernels; }

bool CVoiceCipher::UsesVectorKernels() const { return kernels != &portableKernels; }
