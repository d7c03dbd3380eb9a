// The block transform: Encipher / Decipher against the plain reading, round trips,
// round counts, and independence of blocks.

#include <gtest/gtest.h>

#include <climits>
#include <memory>
#include <string>
#include <vector>

#include "cipher/CVoiceCipher.h"
#include "PlainCipher.h"
#include "TestBytes.h"

namespace {

std::vector<uint8_t> Enciphered(CVoiceCipher& cipher, std::vector<uint8_t> block, int32_t rounds) {
  EXPECT_EQ(cipher.Encipher(block.data(), rounds), 0);
  return block;
}

std::vector<uint8_t> Deciphered(CVoiceCipher& cipher, std::vector<uint8_t> block, int32_t rounds) {
  EXPECT_EQ(cipher.Decipher(block.data(), rounds), 0);
  return block;
}

// Block lengths with every remainder modulo 4, and every small count of body words
// (0 to 6), from the smallest allowed up.
std::vector<int32_t> Lengths() {
  std::vector<int32_t> lengths;
  for (int32_t n = 33; n <= 57; ++n) lengths.push_back(n);
  for (int32_t n : {63, 64, 65, 250, 251, 501, 1000, 2000, 2001, 2002, 2003, 4000, 4003}) lengths.push_back(n);
  return lengths;
}

// The transform has two sets of kernels (plain C++, and SSE4.1 where the processor
// has it); every transform test runs on both.
enum class Kernels { kBest, kPortable };

class BlockTransform : public ::testing::TestWithParam<Kernels> {
 protected:
  // A cipher on the kernels under test. Skips the test when they are not available.
  std::unique_ptr<CVoiceCipher> Make(std::string_view key, int32_t n) {
    auto cipher = std::make_unique<CVoiceCipher>(key, n);
    if (GetParam() == Kernels::kPortable) cipher->UsePortableKernels();
    return cipher;
  }
  void SetUp() override {
    if (GetParam() == Kernels::kBest && !CVoiceCipher("x", 33).UsesVectorKernels()) {
      GTEST_SKIP() << "this processor has no SSE4.1: the best kernels are the portable ones";
    }
  }
};

INSTANTIATE_TEST_SUITE_P(Kernels, BlockTransform, ::testing::Values(Kernels::kBest, Kernels::kPortable),
                         [](const ::testing::TestParamInfo<Kernels>& p) { return p.param == Kernels::kBest ? "Vector" : "Portable"; });

TEST(PlainSteps, ChainCarriesByteReversedWords) {
  std::vector<uint8_t> block(40, 0);
  for (int i = 0; i < 12; ++i) block[i] = uint8_t(i + 1);
  PlainCipher("granite cup", 40).Chain(block);
  // Word 2 (09 0A 0B 0C) XOR the reversed bytes of word 1 (08 07 06 05).
  EXPECT_EQ(block[8], 0x01);
  EXPECT_EQ(block[9], 0x0D);
  EXPECT_EQ(block[10], 0x0D);
  EXPECT_EQ(block[11], 0x09);
}

TEST(PlainSteps, EachStepLeavesItsBytesAloneAndIsUndone) {
  // n = 250: bytes 248, 249 are outside the chaining; 216, 217 lie between the body
  // words and the tail.
  const PlainCipher plain("noctule", 250);
  const std::vector<uint8_t> x = RandomBytes(5, 250);
  std::vector<uint8_t> y = x;
  plain.Chain(y);
  EXPECT_EQ(y[248], x[248]);
  EXPECT_EQ(y[249], x[249]);
  EXPECT_NE(y[247], x[247]);
  std::vector<uint8_t> z = y;
  plain.MixTail(z);
  EXPECT_EQ(z[216], y[216]);
  EXPECT_EQ(z[217], y[217]);
  std::vector<uint8_t> back = z;
  plain.UnmixTail(back);
  EXPECT_EQ(back, y);
  plain.Unchain(back);
  EXPECT_EQ(back, x);
  std::vector<uint8_t> p = x;
  plain.Permute(p);
  plain.Unpermute(p);
  EXPECT_EQ(p, x);
}

TEST_P(BlockTransform, AgreesWithThePlainReading) {
  struct Case {
    std::string key;
    std::vector<int32_t> rounds;
  };
  const Case keys[] = {{"noctule", {1, 2}}, {RandomKey(21, 3), {3}}, {RandomKey(22, 700), {1, 8}}};
  uint32_t seed = 100;
  for (const Case& k : keys) {
    for (int32_t n : Lengths()) {
      const auto cipher = Make(k.key, n);
      const PlainCipher plain(k.key, n);
      for (int32_t rounds : k.rounds) {
        SCOPED_TRACE("key length " + std::to_string(k.key.size()) + ", n " + std::to_string(n) + ", rounds " +
                     std::to_string(rounds));
        const std::vector<uint8_t> x = RandomBytes(++seed, n);
        std::vector<uint8_t> expected = x;
        plain.Encipher(expected, rounds);
        EXPECT_EQ(Enciphered(*cipher, x, rounds), expected);
        // Deciphering is checked on its own, not only as the inverse.
        expected = x;
        plain.Decipher(expected, rounds);
        EXPECT_EQ(Deciphered(*cipher, x, rounds), expected);
      }
    }
  }
}

TEST_P(BlockTransform, KnownAnswers) {
  // Fingerprints of ciphertexts of the plaintext RandomBytes(seed, n), as the plain
  // implementation computes them. Both implementations must keep giving them.
  struct Case {
    std::string key;
    int32_t n;
    int32_t rounds;
    uint32_t seed;
    uint64_t fingerprint;
  };
  const Case cases[] = {
      {"noctule", 2000, 2, 1, 0xb1daaaf193ad5874ull},
      {"granite cup", 2000, 8, 2, 0x0338ce809db94bcbull},
      {"\x93\xfa\x96\x7b\x8c\xea", 4000, 128, 3, 0xa4497f3c22f4b859ull},
      {"abc", 501, 3, 4, 0x71bd903869f666c5ull},
      {RandomKey(77, 1024), 250, 1, 5, 0x80ce63a662517003ull},
      {RandomKey(78, 40), 4003, 16, 6, 0x29cfa726abf2362dull},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("n " + std::to_string(c.n) + ", rounds " + std::to_string(c.rounds));
    const std::vector<uint8_t> x = RandomBytes(c.seed, c.n);
    std::vector<uint8_t> expected = x;
    PlainCipher(c.key, c.n).Encipher(expected, c.rounds);
    EXPECT_EQ(Fingerprint(expected), c.fingerprint);
    const auto cipher = Make(c.key, c.n);
    EXPECT_EQ(Enciphered(*cipher, x, c.rounds), expected);
    EXPECT_EQ(Deciphered(*cipher, expected, c.rounds), x);
  }
}

TEST_P(BlockTransform, DecipherUndoesEncipher) {
  // Both ends keep the chaining start at zero; only then is this true.
  for (int32_t n : Lengths()) {
    const auto sender = Make(RandomKey(uint32_t(n), 11), n);
    const auto receiver = Make(RandomKey(uint32_t(n), 11), n);
    EXPECT_EQ(sender->ChainStart(), 0u);
    EXPECT_EQ(receiver->ChainStart(), 0u);
    for (int32_t rounds : {1, 2, 3, 7, 8, 128}) {
      const std::vector<uint8_t> x = RandomBytes(uint32_t(n * 1000 + rounds), n);
      const std::vector<uint8_t> wire = Enciphered(*sender, x, rounds);
      EXPECT_NE(wire, x) << "n " << n << " rounds " << rounds;
      EXPECT_EQ(Deciphered(*receiver, wire, rounds), x) << "n " << n << " rounds " << rounds;
    }
  }
}

TEST_P(BlockTransform, NoRoundsLeavesTheBlockUnchanged) {
  const auto cipher = Make("noctule", 2001);
  const std::vector<uint8_t> x = RandomBytes(9, 2001);
  for (int32_t rounds : {0, -1, -128, INT_MIN}) {
    EXPECT_EQ(Enciphered(*cipher, x, rounds), x) << rounds;
    EXPECT_EQ(Deciphered(*cipher, x, rounds), x) << rounds;
  }
}

TEST_P(BlockTransform, EveryBlockStandsAlone) {
  // No state passes from one block to the next: equal blocks give equal ciphertext,
  // and a block the receiver never deciphers does not disturb the ones after it.
  const auto sender = Make("granite cup", 501), receiver = Make("granite cup", 501);
  const std::vector<uint8_t> a = RandomBytes(1, 501), b = RandomBytes(2, 501);
  const std::vector<uint8_t> wireA = Enciphered(*sender, a, 8);
  const std::vector<uint8_t> wireB = Enciphered(*sender, b, 8);
  EXPECT_EQ(Enciphered(*sender, a, 8), wireA);
  EXPECT_NE(wireA, wireB);
  EXPECT_EQ(Deciphered(*receiver, wireB, 8), b);  // wireA lost on the way
  EXPECT_EQ(Deciphered(*receiver, wireA, 8), a);
}

TEST_P(BlockTransform, DifferentKeysDoNotUnderstandEachOther) {
  const auto sender = Make("granite cup", 2000), stranger = Make("granite cuq", 2000);
  const std::vector<uint8_t> x = RandomBytes(3, 2000);
  EXPECT_NE(Deciphered(*stranger, Enciphered(*sender, x, 8), 8), x);
}

}  // namespace
