// The private key: derived from the key text as the voice cipher reads it, the same
// on every machine, and refused for no text.

#include <gtest/gtest.h>

#include <string>

#include "PrivateCall.h"
#include "TestBytes.h"
#include "cipher/PrivateKey.h"

namespace {

std::string Hex(std::span<const uint8_t> bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (uint8_t b : bytes) out += {digits[b >> 4], digits[b & 15]};
  return out;
}

// The key of one text at the program's own cost: a peer built later, or on another
// machine, must derive exactly this from the same text.
TEST(PrivateKey, TheProgramsCostGivesTheSameKeyEverywhere) {
  const PrivateKeyResult made = PrivateKey::Derive("granite cup");
  ASSERT_EQ(made.status, PrivateKeyStatus::kReady);
  EXPECT_EQ(Hex(made.key->Bytes()), "eb08ac51907155a35b49d347a10e56262829ace9e6d05158353a58fbbd6f524a");
  EXPECT_GT(made.took.count(), 0);
  std::printf("derivation at the program's cost: %.3f s\n", double(made.took.count()) / 1e6);
}

TEST(PrivateKey, TheTextIsReadAsTheVoiceCipherReadsIt) {
  const std::string cp932 = RandomKey(4, 1024);  // double-byte characters among the bytes
  struct Case {
    const char* what;
    std::string a, b;
    bool same;
  };
  const Case cases[] = {
      {"one byte apart", "granite cup", "granite cuq", false},
      {"one a prefix of the other", "granite cup", "granite cu", false},
      {"up to the first zero byte", std::string("granite cup\0tail", 16), "granite cup", true},
      {"at most 1024 bytes", cp932 + "more", cp932, true},
      {"byte 1024 counts", cp932, cp932.substr(0, 1023) + char(cp932[1023] ^ 1), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto a = CheapKey(c.a), b = CheapKey(c.b);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->Bytes()[0] == b->Bytes()[0] && std::equal(a->Bytes().begin(), a->Bytes().end(), b->Bytes().begin()),
              c.same);
  }
}

TEST(PrivateKey, NoTextOrAnImpossibleCostGivesNoKey) {
  for (std::string_view text : {std::string_view(), std::string_view("\0abc", 4)}) {
    const PrivateKeyResult made = PrivateKey::Derive(text, kCheapCost);
    EXPECT_EQ(made.status, PrivateKeyStatus::kEmptyKey);
    EXPECT_EQ(made.key, nullptr);
  }
  const PrivateKeyResult made = PrivateKey::Derive("granite cup", PasswordCost{1, 1024});  // below Argon2id's least
  EXPECT_EQ(made.status, PrivateKeyStatus::kNoMemory);
  EXPECT_EQ(made.key, nullptr);
}

TEST(PrivateKeyDeathTest, TheKeyCannotBeWrittenOnceDerived) {
  const auto key = CheapKey("granite cup");
  uint8_t* const bytes = const_cast<uint8_t*>(key->Bytes().data());
  EXPECT_DEATH(bytes[0] ^= 1, "");
}

}  // namespace
