// The cipher's key-derived state stays out of core dumps, and building it leaves no
// copy of the key where a dump would find it. (That the state itself is unchanged
// is what the key schedule and transform tests check.)

#include <gtest/gtest.h>

#include <memory>
#include <string_view>

#include "cipher/CVoiceCipher.h"
#include "settings/DumpFlags.h"

namespace {

// Builds the cipher below 64 KiB of stack, deeper than the memory scan's own calls
// reach, so that a copy of the key left on the stack stays there to be found.
[[gnu::noinline]] std::unique_ptr<CVoiceCipher> BuildDeepDown(std::string_view key, int32_t n) {
  volatile char depth[64 * 1024];
  depth[0] = 0;
  auto cipher = std::make_unique<CVoiceCipher>(key, n);
  depth[sizeof depth - 1] = depth[0];
  return cipher;
}

TEST(KeyStateMemory, StateOfACipherMadeWithNewIsLeftOutOfCoreDumps) {
  for (int32_t n : {33, 2000, 4000}) {
    SCOPED_TRACE(n);
    const auto cipher = std::make_unique<CVoiceCipher>("granite cup", n);
    EXPECT_TRUE(LeftOutOfCoreDumps(cipher.get(), sizeof(CVoiceCipher))) << "the object: digest and scratch";
    EXPECT_TRUE(LeftOutOfCoreDumps(cipher->Digest().data(), cipher->Digest().size()));
    EXPECT_TRUE(LeftOutOfCoreDumps(cipher->ExtendedKey().data(), cipher->ExtendedKey().size()));
    EXPECT_TRUE(LeftOutOfCoreDumps(cipher->Pad().data(), cipher->Pad().size_bytes()));
    EXPECT_TRUE(LeftOutOfCoreDumps(cipher->Permutation().data(), cipher->Permutation().size_bytes()));
  }
}

TEST(KeyStateMemory, BuildingAndUsingTheCipherLeavesNoCopyOfTheKey) {
  const UndumpedKey key;
  ASSERT_EQ(CountInDumpableMemory(key.view()), 0u);
  {
    const auto cipher = BuildDeepDown(key.view(), 4000);
    ASSERT_EQ(std::string_view(reinterpret_cast<const char*>(cipher->ExtendedKey().data()), key.view().size()),
              key.view());
    uint8_t block[4000] = {};
    cipher->Encipher(block, 8);
    cipher->Decipher(block, 8);
    EXPECT_EQ(CountInDumpableMemory(key.view()), 0u) << "while the cipher lives";
    // Nor the pad, which is the key stream of every block.
    const std::string_view pad(reinterpret_cast<const char*>(cipher->Pad().data()), 64);
    EXPECT_EQ(CountInDumpableMemory(pad), 0u);
  }
  EXPECT_EQ(CountInDumpableMemory(key.view()), 0u) << "once it is gone";
}

}  // namespace
