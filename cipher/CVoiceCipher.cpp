// Construction of the voice cipher: the key schedule.
//
// The key text becomes four pieces of state: a 1024-byte extended key (plus a zero
// byte), its 32-byte digest, a pad of n - 32 bytes and a permutation of n positions.
// The generator, the byte order of words (little-endian), the arithmetic of the
// permutation and the order of every loop are fixed: a peer builds the same state
// only by doing exactly the same.

#include "cipher/CVoiceCipher.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <utility>

#include "cipher/MsvcRandom.h"
#include "cipher/TransformPasses.h"

#if defined(__FAST_MATH__)
#error "the permutation step needs IEEE double arithmetic, each product rounded on its own"
#endif

namespace {

static_assert(std::endian::native == std::endian::little,
              "the cipher reads words of byte arrays as host words");

// The double nearest to 1/32767.
constexpr double kDrawScale = 1.0 / 32767.0;
static_assert(std::bit_cast<uint64_t>(kDrawScale) == 0x3F00002000400080ull);

uint32_t WordAt(const uint8_t* bytes) {
  uint32_t w;
  std::memcpy(&w, bytes, sizeof w);
  return w;
}

}  // namespace

int32_t CVoiceCipher::SwapPartner(int32_t r, int32_t j, int32_t n) {
  // Two products, each rounded to double on its own, in this order (r * (C * m) or
  // r / 32767 * m give a different partner for some draws). On x86-64 doubles are
  // SSE2 doubles, never x87 extended precision, and no addition follows that could
  // be fused with a product.
  const double t = double(r) * kDrawScale;
  const double u = t * double(n - j - 1);
  return j + int32_t(u);
}

CVoiceCipher::CVoiceCipher(std::string_view keyText, int32_t blockLength_)
    : blockLength(blockLength_) {
  ExtendKey(keyText);
  MakeDigest();
  MakePad();
  MakePermutation();
  PrepareTransform();
}

CVoiceCipher::~CVoiceCipher() = default;

// Extends the key text to 1024 bytes: each extension byte is the DrawByte of the
// first draw after seeding with word(B, 0) (first byte) or word(B, k - 1) (byte
// L + k, k >= 1), B being the extended key as written so far.
//
// Short keys: for a key of 3 bytes or more every byte a seed reads has already been
// written (the key, its terminating zero, or extension bytes). A key of fewer than
// 3 bytes (only a hand-edited file gives one) would make the seeds read bytes not
// yet written; here every such byte reads as zero, including the few beyond the
// 1025 bytes that the last, unused seeds of a 0- or 1-byte key reach. So nothing
// outside the key text is ever read, and the result is fixed by the key alone.
void CVoiceCipher::ExtendKey(std::string_view keyText) {
  // The key is a zero-terminated text of at most 1024 bytes.
  const std::size_t zero = keyText.find('\0');
  if (zero != std::string_view::npos) keyText = keyText.substr(0, zero);
  if (keyText.size() > std::size_t(kExtendedKeyLength)) keyText = keyText.substr(0, kExtendedKeyLength);
  const int32_t keyLength = int32_t(keyText.size());

  // Zero-filled, with 3 spare bytes so a seed near the end reads zeros.
  std::array<uint8_t, kExtendedKeyLength + 1 + 3> b{};
  std::memcpy(b.data(), keyText.data(), keyText.size());  // b[L] stays the terminating zero

  MsvcRandom random;
  workWord = WordAt(&b[0]);
  random.Seed(workWord);
  for (int32_t k = 0; k <= kExtendedKeyLength - 1 - keyLength; ++k) {
    drawnValue = uint32_t(random.Next());
    b[keyLength + k] = DrawByte(int32_t(drawnValue));
    workWord = WordAt(&b[k]);
    random.Seed(workWord);
  }
  b[kExtendedKeyLength] = 0;
  extendedKey.assign(b.begin(), b.begin() + kExtendedKeyLength + 1);
  ClearSecret(b.data(), b.size());  // the stack copy of the key goes
}

// digest[i mod 32] is the XOR of extendedKey[i] over the first 1024 bytes.
void CVoiceCipher::MakeDigest() {
  std::memset(digest, 0, sizeof digest);
  for (int32_t i = 0; i < kExtendedKeyLength; ++i) digest[i % kDigestLength] ^= extendedKey[i];
}

// The seed of group g (0..31): the XOR of the eight little-endian words of
// extendedKey[32g .. 32g + 31], built byte by byte in workWord.
uint32_t CVoiceCipher::GroupSeed(int32_t group) {
  workWord = 0;
  for (int32_t i = 32 * group; i < 32 * group + 32; ++i) workWord ^= uint32_t(extendedKey[i]) << (8 * (i % 4));
  return workWord;
}

// pad[j] is the XOR over the 32 groups of DrawByte of the j-th draw after the
// group's seed.
void CVoiceCipher::MakePad() {
  const int32_t n = blockLength;
  pad.assign(std::size_t(n - kDigestLength), 0);
  MsvcRandom random;
  for (int32_t g = 0; g < 32; ++g) {
    random.Seed(GroupSeed(g));
    for (int32_t j = 0; j < n - kDigestLength; ++j) {
      drawnValue = uint32_t(random.Next());
      pad[j] ^= DrawByte(int32_t(drawnValue));
    }
  }
}

// Starts from the identity; for each group, reseeds with the group's seed and swaps
// position j with SwapPartner of the j-th draw, for j = 0 .. n - 1.
void CVoiceCipher::MakePermutation() {
  const int32_t n = blockLength;
  permutation.resize(std::size_t(n));
  for (int32_t i = 0; i < n; ++i) permutation[i] = i;
  MsvcRandom random;
  for (int32_t g = 0; g < 32; ++g) {
    random.Seed(GroupSeed(g));
    for (int32_t j = 0; j < n; ++j) {
      const int32_t k = SwapPartner(random.Next(), j, n);
      std::swap(permutation[j], permutation[k]);
    }
  }
}

// Turns the state into the forms the transform works with.
void CVoiceCipher::PrepareTransform() {
  const int32_t n = blockLength;
  // Run the byte swaps of the permutation step once on labels: afterwards label i
  // names the position whose byte the swaps carry to position i.
  forwardSource.resize(std::size_t(n));
  for (int32_t i = 0; i < n; ++i) forwardSource[i] = uint32_t(i);
  for (int32_t j = 0; j < n; ++j) std::swap(forwardSource[j], forwardSource[permutation[j]]);
  inverseSource.resize(std::size_t(n));
  for (int32_t i = 0; i < n; ++i) inverseSource[forwardSource[i]] = uint32_t(i);

  const int32_t bodyWords = (n - kDigestLength) / 4;
  padWords.resize(std::size_t(bodyWords));
  for (int32_t i = 0; i < bodyWords; ++i) padWords[i] = WordAt(&pad[4 * i]);
  for (int32_t m = 0; m < kDigestLength / 4; ++m) digestWords[m] = WordAt(&digest[4 * m]);

  scratchBlock.assign(std::size_t(n), 0);
  kernels = cipher_passes::VectorKernels();
  if (kernels == nullptr) kernels = &cipher_passes::portableKernels;
}
