// The key schedule's generator: the C runtime's srand/rand sequence, per object.

#include <gtest/gtest.h>

#include <vector>

#include "cipher/MsvcRandom.h"

namespace {

std::vector<int32_t> Draws(MsvcRandom& random, int count) {
  std::vector<int32_t> out;
  for (int i = 0; i < count; ++i) out.push_back(random.Next());
  return out;
}

TEST(MsvcRandom, SeedOneGivesTheRuntimeSequence) {
  const std::vector<int32_t> expected = {41, 18467, 6334, 26500, 19169};
  MsvcRandom seeded(1);
  EXPECT_EQ(Draws(seeded, 5), expected);
  MsvcRandom unseeded;  // like rand() before any srand
  EXPECT_EQ(Draws(unseeded, 5), expected);
}

TEST(MsvcRandom, FollowsTheRecurrenceForAnySeed) {
  // state = state * 214013 + 2531011 mod 2^32; draw = bits 16..30 of the state.
  for (uint32_t seed : {0u, 1u, 0x7FFFu, 0x12345678u, 0x80000000u, 0xFFFFFFFFu}) {
    MsvcRandom random(seed);
    uint64_t state = seed;
    for (int i = 0; i < 1000; ++i) {
      state = (state * 214013 + 2531011) % (uint64_t(1) << 32);
      const int32_t draw = random.Next();
      ASSERT_EQ(draw, int32_t(state / 65536 % 32768)) << "seed " << seed << " draw " << i;
    }
  }
}

TEST(MsvcRandom, SeedRestartsTheSequenceAndObjectsAreIndependent) {
  MsvcRandom a(0xCAFE), b(0xCAFE);
  const auto first = Draws(a, 10);
  MsvcRandom other(7);
  Draws(other, 100);  // another object's draws do not disturb a or b
  EXPECT_EQ(Draws(b, 10), first);
  a.Seed(0xCAFE);
  EXPECT_EQ(Draws(a, 10), first);
}

}  // namespace
