#pragma once
// The voice cipher: key schedule and block transform.
//
// One object per link thread (the transform writes scratch state in the object).
// Every step of the key schedule and of the transform is part of the wire format:
// two peers understand each other only when they build identical state from the
// same key text and block length.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "cipher/SecretMemory.h"

namespace cipher_passes {
struct Kernels;
}

class CVoiceCipher {
 public:
  static constexpr int32_t kExtendedKeyLength = 1024;  // plus one zero byte
  static constexpr int32_t kDigestLength = 32;          // also the length of a block's tail
  static constexpr int32_t kMinBlockLength = kDigestLength + 1;

  // Builds the cipher state from the key bytes (code page 932) and the block length
  // n (the caller guarantees n >= kMinBlockLength). The key text ends at its first zero byte, if
  // it holds one, and at most its first 1024 bytes are used. Keys of fewer than 3
  // bytes get a fixed, safe rule (see ExtendKey in the .cpp). Never fails; allocates
  // all the memory the transform will need.
  CVoiceCipher(std::string_view keyText, int32_t blockLength);
  virtual ~CVoiceCipher();
  CVoiceCipher(const CVoiceCipher&) = delete;
  CVoiceCipher& operator=(const CVoiceCipher&) = delete;

  // Everything the key schedule derives from the key stays out of core dumps: the
  // arrays always, the digest and scratch words of an object made with new.
  static void* operator new(std::size_t size) { return AllocateSecret(size); }
  static void operator delete(void* p, std::size_t size) noexcept { FreeSecret(p, size); }

  // In place on n bytes; rounds <= 0 leaves the block unchanged. Returns 0. No allocation.
  // The caller guarantees `block` holds n bytes and that no other thread uses this object.
  int Encipher(uint8_t* block, int32_t rounds);
  int Decipher(uint8_t* block, int32_t rounds);

  // The key schedule's byte of a draw r: the low byte of r XOR twice its high byte,
  // truncated to 8 bits.
  static constexpr uint8_t DrawByte(int32_t r) {
    return uint8_t((((uint32_t(r) >> 8) << 1) ^ uint32_t(r)) & 0xFFu);
  }

  // The partner position of swap j of the permutation step, for a draw r (0..32767)
  // in a block of n bytes: j + trunc((r * C) * (n - j - 1)), both products rounded
  // to double, C the double nearest 1/32767. Lies in j .. n - 1.
  static int32_t SwapPartner(int32_t r, int32_t j, int32_t n);

  // Read-only views of the state, for checks.
  int32_t BlockLength() const { return blockLength; }
  std::span<const uint8_t> ExtendedKey() const { return extendedKey; }  // 1025 bytes
  std::span<const uint8_t, kDigestLength> Digest() const { return std::span(digest); }
  std::span<const uint8_t> Pad() const { return pad; }                  // n - 32 bytes
  std::span<const int32_t> Permutation() const { return permutation; }  // n positions
  uint32_t ChainStart() const { return chainStart; }

  // The transform runs on SSE4.1 kernels where the processor has them. Both kinds
  // give the same results; this switches an object to the plain kernels (for checks).
  void UsePortableKernels();
  bool UsesVectorKernels() const;

 private:
  void ExtendKey(std::string_view keyText);
  void MakeDigest();
  uint32_t GroupSeed(int32_t group);
  void MakePad();
  void MakePermutation();
  void PrepareTransform();

  // Scratch of the key schedule: a generator seed or a group seed. (The transform
  // keeps its carried and fold words in locals.)
  uint32_t workWord = 0;
  // Scratch: the low 16 bits hold the last draw of the key extension and pad steps.
  uint32_t drawnValue = 0;
  template <class T>
  using SecretArray = std::vector<T, SecretAllocator<T>>;

  int32_t blockLength;
  SecretArray<uint8_t> pad;            // n - 32 bytes of key stream for a block's body
  SecretArray<int32_t> permutation;    // swap partners: a permutation of 0 .. n - 1
  SecretArray<uint8_t> extendedKey;    // the key extended to 1024 bytes, then a zero byte
  uint8_t digest[kDigestLength] = {};  // XOR fold of the extended key, for a block's tail
  // The start value of the chaining step. It must be 0 at both ends: with any other
  // value deciphering does not undo enciphering (word 0 and, through the carried
  // words, every later word would come back changed). So it is 0, always.
  static constexpr uint32_t kChainStart = 0;
  uint32_t chainStart = kChainStart;

  // Derived once at construction so the transform works on whole words and never
  // allocates. The swap sequence of the permutation is fixed by the key, so each
  // direction of it becomes one gather: after the swaps, byte i holds the byte that
  // stood at forwardSource[i]; undoing them, byte i takes inverseSource[i].
  SecretArray<uint32_t> forwardSource;
  SecretArray<uint32_t> inverseSource;
  SecretArray<uint32_t> padWords;     // word(pad, 4i) for the body words
  uint32_t digestWords[kDigestLength / 4] = {};
  SecretArray<uint8_t> scratchBlock;  // the other half of the transform's ping-pong
  const cipher_passes::Kernels* kernels = nullptr;
};

