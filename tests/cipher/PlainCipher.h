#pragma once
// A deliberately plain second implementation of the voice cipher, for the tests.
//
// It follows the written rules step by step, byte by byte: its own generator, words
// assembled from bytes with arithmetic, the literal swap loop of the permutation,
// and separate Chain / MixTail / Permute steps. It is slow and shares no code with
// cipher/, so agreement between the two checks the fast transform (which gathers
// and fuses steps) against the plain reading of the rules.

#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

class PlainCipher {
 public:
  // Same key rules as CVoiceCipher: the text ends at its first zero byte and at 1024
  // bytes; bytes not yet written read as zero (only keys under 3 bytes notice).
  PlainCipher(std::string_view key, int n) : n_(n) {
    int len = 0;
    while (len < int(key.size()) && len < 1024 && key[len] != '\0') ++len;
    b_.assign(1025 + 3, 0);
    for (int i = 0; i < len; ++i) b_[i] = uint8_t(key[i]);
    b_[len] = 0;

    // Extend the key.
    Srand(Word(b_, 0));
    for (int k = 0; k <= 1023 - len; ++k) {
      int r = Rand();
      b_[len + k] = DrawByte(r);
      Srand(Word(b_, k));
    }
    b_[1024] = 0;
    b_.resize(1025);

    // Digest.
    digest_.assign(32, 0);
    for (int i = 0; i < 1024; ++i) digest_[i % 32] ^= b_[i];

    // Group seeds: XOR of the eight words of each group of 32 bytes.
    for (int g = 0; g < 32; ++g) {
      uint32_t s = 0;
      for (int m = 0; m < 8; ++m) s ^= Word(b_, 32 * g + 4 * m);
      seeds_.push_back(s);
    }

    // Pad.
    pad_.assign(n - 32, 0);
    for (int g = 0; g < 32; ++g) {
      Srand(seeds_[g]);
      for (int j = 0; j <= n - 33; ++j) pad_[j] ^= DrawByte(Rand());
    }

    // Permutation.
    const double c = 1.0 / 32767.0;
    for (int i = 0; i < n; ++i) perm_.push_back(i);
    for (int g = 0; g < 32; ++g) {
      Srand(seeds_[g]);
      for (int j = 0; j <= n - 1; ++j) {
        int r = Rand();
        volatile double t = r * c;  // volatile: each product is rounded to double on its own
        volatile double u = t * double(n - j - 1);
        int k = j + int(u);
        std::swap(perm_[j], perm_[k]);
      }
    }
  }

  static uint8_t DrawByte(int r) { return uint8_t((((r >> 8) << 1) ^ r) & 0xFF); }

  static uint32_t Word(const std::vector<uint8_t>& x, int i) {
    return uint32_t(x[i]) + 256u * x[i + 1] + 65536u * x[i + 2] + 16777216u * x[i + 3];
  }
  static void SetWord(std::vector<uint8_t>& x, int i, uint32_t w) {
    x[i] = uint8_t(w % 256);
    x[i + 1] = uint8_t(w / 256 % 256);
    x[i + 2] = uint8_t(w / 65536 % 256);
    x[i + 3] = uint8_t(w / 16777216);
  }
  static uint32_t Bswap(uint32_t w) {
    return (w & 0xFF) << 24 | (w >> 8 & 0xFF) << 16 | (w >> 16 & 0xFF) << 8 | (w >> 24);
  }

  // The steps, each on the whole block (x.size() == n).
  void Chain(std::vector<uint8_t>& x) const {
    uint32_t a = Word(x, 0) ^ chainStart_;
    SetWord(x, 0, a);
    uint32_t carry = a;
    for (int i = 1; i <= n_ / 4 - 1; ++i) {
      uint32_t t = Word(x, 4 * i);
      SetWord(x, 4 * i, t ^ Bswap(carry));
      carry = t;
    }
  }
  void Unchain(std::vector<uint8_t>& x) const {
    SetWord(x, 0, Word(x, 0) ^ chainStart_);
    for (int i = 1; i <= n_ / 4 - 1; ++i) SetWord(x, 4 * i, Word(x, 4 * i) ^ Bswap(Word(x, 4 * (i - 1))));
  }
  void MixTail(std::vector<uint8_t>& x) const {
    uint8_t f[4] = {0, 0, 0, 0};
    for (int i = 0; i < 32; ++i) {
      x[n_ - 32 + i] ^= digest_[i];
      f[i % 4] ^= x[n_ - 32 + i];
    }
    MixBody(x, f);
  }
  void UnmixTail(std::vector<uint8_t>& x) const {
    uint8_t f[4] = {0, 0, 0, 0};
    for (int i = 0; i < 32; ++i) {
      f[i % 4] ^= x[n_ - 32 + i];
      x[n_ - 32 + i] ^= digest_[i];
    }
    MixBody(x, f);
  }
  void Permute(std::vector<uint8_t>& x) const {
    for (int j = 0; j <= n_ - 1; ++j) std::swap(x[j], x[perm_[j]]);
  }
  void Unpermute(std::vector<uint8_t>& x) const {
    for (int j = n_ - 1; j >= 0; --j) std::swap(x[j], x[perm_[j]]);
  }

  void Encipher(std::vector<uint8_t>& x, int rounds) const {
    for (int r = 0; r < rounds; ++r) {
      Chain(x);
      MixTail(x);
      Permute(x);
    }
  }
  void Decipher(std::vector<uint8_t>& x, int rounds) const {
    for (int r = 0; r < rounds; ++r) {
      Unpermute(x);
      UnmixTail(x);
      Unchain(x);
    }
  }

  const std::vector<uint8_t>& extendedKey() const { return b_; }
  const std::vector<uint8_t>& digest() const { return digest_; }
  const std::vector<uint8_t>& pad() const { return pad_; }
  const std::vector<int>& permutation() const { return perm_; }

 private:
  void Srand(uint32_t s) { state_ = s; }
  int Rand() {
    state_ = state_ * 214013u + 2531011u;
    return int((state_ >> 16) & 0x7FFF);
  }
  void MixBody(std::vector<uint8_t>& x, const uint8_t f[4]) const {
    uint32_t fw = f[0] + 256u * f[1] + 65536u * f[2] + 16777216u * f[3];
    for (int i = 0; i <= (n_ - 32) / 4 - 1; ++i) SetWord(x, 4 * i, Word(x, 4 * i) ^ Word(pad_, 4 * i) ^ fw);
  }

  int n_;
  uint32_t state_ = 1;
  uint32_t chainStart_ = 0;
  std::vector<uint8_t> b_;
  std::vector<uint8_t> digest_;
  std::vector<uint32_t> seeds_;
  std::vector<uint8_t> pad_;
  std::vector<int> perm_;
};
