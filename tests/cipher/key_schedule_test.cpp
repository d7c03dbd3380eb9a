// The key schedule: the extended key, digest, pad and permutation built from a key.

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <numeric>
#include <string>
#include <vector>

#include "cipher/CVoiceCipher.h"
#include "cipher/MsvcRandom.h"
#include "PlainCipher.h"
#include "TestBytes.h"

namespace {

std::vector<uint8_t> Bytes(std::span<const uint8_t> s) { return {s.begin(), s.end()}; }
std::vector<int> Ints(std::span<const int32_t> s) { return {s.begin(), s.end()}; }

TEST(DrawByte, LowByteXorTwiceHighByte) {
  struct Case {
    int32_t draw;
    uint8_t byte;
  };
  for (const Case& c : {Case{0x7FFF, 0x01}, Case{0x0234, 0x30}, Case{0x00FF, 0xFF}, Case{0x0100, 0x02},
                        Case{0x0000, 0x00}, Case{0x4080, 0x00}}) {
    EXPECT_EQ(CVoiceCipher::DrawByte(c.draw), c.byte) << std::hex << c.draw;
  }
}

TEST(SwapPartner, RoundsEachProductToDouble) {
  struct Case {
    int32_t draw, j, n, partner;
  };
  const Case cases[] = {
      // The exact quotient 17969 * 93 / 32767 is 51, but (17969 * C) * 93 rounds below it.
      {17969, 0, 94, 50},
      {17969, 100, 194, 150},
      // Dividing by 32767 instead of multiplying by C would give 11.
      {341, 0, 1058, 10},
      {341, 2942, 4000, 2952},
      // A draw of 32767 reaches the last position, a draw of 0 stays put.
      {32767, 0, 4000, 3999},
      {32767, 1234, 2000, 1999},
      {32767, 0, 33, 32},
      {0, 0, 4000, 0},
      {0, 1999, 4000, 1999},
      // The last position always swaps with itself.
      {32767, 3999, 4000, 3999},
      {12345, 249, 250, 249},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CVoiceCipher::SwapPartner(c.draw, c.j, c.n), c.partner)
        << "draw " << c.draw << " j " << c.j << " n " << c.n;
  }
  // The two first cases really tell the rounded products from exact arithmetic.
  EXPECT_EQ(17969 * 93 / 32767, 51);
  EXPECT_EQ(int(341.0 / 32767.0 * 1057.0), 11);
}

// Keys of every kind, with block lengths around the edges.
struct ScheduleCase {
  std::string key;
  int32_t n;
};

std::vector<ScheduleCase> ScheduleCases() {
  std::vector<ScheduleCase> cases = {
      {"noctule", 2000},          {"granite cup", 1000},    {"abc", 250},
      {"abcd", 501},              {"", 33},                 {"x", 34},
      {"xy", 35},                 {RandomKey(1, 4), 36},    {RandomKey(2, 5), 4000},
      {RandomKey(3, 31), 2001},   {RandomKey(4, 32), 4003}, {RandomKey(5, 33), 37},
      {RandomKey(6, 1023), 999},  {RandomKey(7, 1024), 4000},
      {"\x93\xfa\x96\x7b\x8c\xea\x82\xcc\x8c\xae", 2000},  // CP932 Japanese text
  };
  for (uint32_t seed = 10; seed < 16; ++seed) cases.push_back({RandomKey(seed, 3 + int(seed * 97 % 1022)), int32_t(250 + seed * 313 % 3751)});
  return cases;
}

TEST(KeySchedule, AgreesWithThePlainReading) {
  for (const ScheduleCase& c : ScheduleCases()) {
    SCOPED_TRACE("key length " + std::to_string(c.key.size()) + ", n " + std::to_string(c.n));
    const CVoiceCipher cipher(c.key, c.n);
    const PlainCipher plain(c.key, c.n);
    EXPECT_EQ(cipher.BlockLength(), c.n);
    EXPECT_EQ(Bytes(cipher.ExtendedKey()), plain.extendedKey());
    EXPECT_EQ(Bytes(cipher.Digest()), plain.digest());
    EXPECT_EQ(Bytes(cipher.Pad()), plain.pad());
    EXPECT_EQ(Ints(cipher.Permutation()), plain.permutation());
  }
}

TEST(KeySchedule, SameKeyAndLengthGiveTheSameState) {
  const std::string key = RandomKey(42, 600);
  const CVoiceCipher a(key, 2000), b(key, 2000);
  EXPECT_EQ(Bytes(a.ExtendedKey()), Bytes(b.ExtendedKey()));
  EXPECT_EQ(Bytes(a.Digest()), Bytes(b.Digest()));
  EXPECT_EQ(Bytes(a.Pad()), Bytes(b.Pad()));
  EXPECT_EQ(Ints(a.Permutation()), Ints(b.Permutation()));
  // The extended key and digest do not depend on the block length.
  const CVoiceCipher c(key, 2001);
  EXPECT_EQ(Bytes(a.ExtendedKey()), Bytes(c.ExtendedKey()));
  EXPECT_EQ(Bytes(a.Digest()), Bytes(c.Digest()));
}

TEST(KeySchedule, PermutationHoldsEveryPositionOnce) {
  for (int32_t n : {33, 34, 35, 36, 250, 251, 501, 1000, 2000, 4000, 4003}) {
    const CVoiceCipher cipher("granite cup", n);
    std::vector<int> sorted = Ints(cipher.Permutation());
    ASSERT_EQ(int(sorted.size()), n);
    std::sort(sorted.begin(), sorted.end());
    std::vector<int> identity(std::size_t(n), 0);
    std::iota(identity.begin(), identity.end(), 0);
    EXPECT_EQ(sorted, identity) << "n " << n;
    EXPECT_EQ(int(cipher.Pad().size()), n - 32);
  }
}

TEST(KeySchedule, ExtensionStartsFromTheKeyAndItsFirstWord) {
  // From 4 bytes on, the first two extension bytes come from the same seed.
  for (int length : {4, 5, 11, 100, 1000, 1022}) {
    const std::string key = RandomKey(uint32_t(length), length);
    const CVoiceCipher cipher(key, 250);
    const auto b = cipher.ExtendedKey();
    ASSERT_EQ(b.size(), 1025u);
    EXPECT_TRUE(std::equal(key.begin(), key.end(), b.begin(), [](char k, uint8_t x) { return uint8_t(k) == x; }));
    EXPECT_EQ(b[length], b[length + 1]) << "length " << length;
    const uint32_t firstWord = uint32_t(uint8_t(key[0])) | uint32_t(uint8_t(key[1])) << 8 |
                               uint32_t(uint8_t(key[2])) << 16 | uint32_t(uint8_t(key[3])) << 24;
    EXPECT_EQ(b[length], CVoiceCipher::DrawByte(MsvcRandom(firstWord).Next()));
    EXPECT_EQ(b[1024], 0);
  }
  // With 3 bytes the first seed takes in the terminating zero, which byte 3 then replaces.
  const CVoiceCipher three("abc", 250);
  EXPECT_EQ(three.ExtendedKey()[3], CVoiceCipher::DrawByte(MsvcRandom(0x00636261u).Next()));
}

TEST(KeySchedule, KeyOf1024BytesIsUsedUnchanged) {
  const std::string key = RandomKey(99, 1024);
  const CVoiceCipher cipher(key, 2000);
  const auto b = cipher.ExtendedKey();
  ASSERT_EQ(b.size(), 1025u);
  EXPECT_TRUE(std::equal(key.begin(), key.end(), b.begin(), [](char k, uint8_t x) { return uint8_t(k) == x; }));
  EXPECT_EQ(b[1024], 0);
  // Longer input is cut to its first 1024 bytes, a zero byte ends the text.
  const CVoiceCipher longer(key + "more bytes", 2000);
  EXPECT_EQ(Bytes(longer.ExtendedKey()), Bytes(b));
  const CVoiceCipher cut(std::string_view("granite\0cup", 11), 2000);
  const CVoiceCipher plain("granite", 2000);
  EXPECT_EQ(Bytes(cut.ExtendedKey()), Bytes(plain.ExtendedKey()));
  EXPECT_EQ(Ints(cut.Permutation()), Ints(plain.Permutation()));
}

TEST(KeySchedule, ShortKeysReadNothingBeyondTheKey) {
  // The key bytes sit in an allocation of exactly their length, so a read past
  // them is caught by AddressSanitizer. Unwritten bytes count as zero.
  struct Case {
    std::string key;
    uint32_t firstSeed;
  };
  for (const Case& c : {Case{"", 0u}, Case{"\x81", 0x81u}, Case{"\x82\xa0", 0xA082u}}) {
    const std::size_t length = c.key.size();
    std::unique_ptr<char[]> exact(new char[length == 0 ? 1 : length]);
    std::copy(c.key.begin(), c.key.end(), exact.get());
    const CVoiceCipher cipher(std::string_view(exact.get(), length), 250);
    const auto b = cipher.ExtendedKey();
    EXPECT_EQ(b[length], CVoiceCipher::DrawByte(MsvcRandom(c.firstSeed).Next())) << "length " << length;
    EXPECT_EQ(b[1024], 0);
    // Deterministic: the same short key always gives the same state.
    const CVoiceCipher again(c.key, 250);
    EXPECT_EQ(Bytes(again.ExtendedKey()), Bytes(b));
    EXPECT_EQ(Ints(again.Permutation()), Ints(cipher.Permutation()));
  }
}

}  // namespace
