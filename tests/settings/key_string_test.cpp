// The key's text: a string that lives in memory core dumps leave out, on its way
// from the file to the ciphers and back.

#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "cipher/SecretMemory.h"
#include "settings/DumpFlags.h"
#include "settings/KeyString.h"
#include "settings/Settings.h"
#include "settings/TempDir.h"

namespace {

// Each case pairs a key with the bytes it must hold, and all go through the same checks. The last
// one passes 1025 letters plus "tail" and expects the first 1024, so overlong text is cut, not
// refused.
TEST(KeyString, ReadsLikeTheBytesItWasGiven) {
  // The explicit length 5 keeps the zero inside the string; without it the constructor would stop
  // there and give "ab".
  const std::string withZero("ab\0cd", 5);
  struct Case {
    KeyString key;
    std::string bytes;
  };
  const Case cases[] = {
      {KeyString(), ""},
      {KeyString("granite cup"), "granite cup"},
      {KeyString(std::string("\x82\xA0\x82\xA2")), "\x82\xA0\x82\xA2"},
      {KeyString(withZero), withZero},
      {KeyString(std::string(1024, 'k')), std::string(1024, 'k')},
      {KeyString(std::string(1025, 'k') + "tail"), std::string(1024, 'k')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes.size());
    EXPECT_EQ(c.key.view(), c.bytes);
    EXPECT_EQ(c.key.size(), c.bytes.size());
    EXPECT_EQ(c.key.empty(), c.bytes.empty());
    // A terminator must stand right behind the text, even when the text has a zero of its own: for
    // "ab\0cd" it is at index 5, not 2.
    EXPECT_EQ(c.key.c_str()[c.key.size()], '\0');
    EXPECT_TRUE(c.key == c.bytes);
    EXPECT_FALSE(c.key == c.bytes + "x");
  }
}

TEST(KeyString, CopiesAndMovesKeepTheirOwnText) {
  KeyString a = "first key";
  KeyString b = a;
  a = "a longer second key";
  EXPECT_EQ(b.view(), "first key");
  a = "short";  // the longer text's tail must not show behind the shorter one
  // Read through c_str() on purpose, as view() is bounded by the size and would hide a missing
  // terminator. Leftovers would give "shortger second key".
  EXPECT_EQ(std::string(a.c_str()), "short");

  KeyString moved = std::move(b);
  EXPECT_EQ(moved.view(), "first key");
  EXPECT_TRUE(b.empty());  // moved-from is empty
  b = std::move(moved);
  EXPECT_EQ(b.view(), "first key");

  b = b;  // assigning to itself keeps the text
  EXPECT_EQ(b.view(), "first key");
  // The source points into b's own buffer, so the assignment must cope with overlap. Index 6 of
  // "first key" starts "key".
  b = b.view().substr(6);  // a part of itself
  EXPECT_EQ(b.view(), "key");
  b = "";
  EXPECT_TRUE(b.empty());

  std::string plain = "bytes";
  plain = b = "assigned";
  EXPECT_EQ(plain, "assigned");
}

TEST(KeyString, TextLivesOnPagesLeftOutOfCoreDumps) {
  const KeyString key = "a key that must not be dumped";
  // The range is the whole buffer with its terminator, not just the bytes this text fills.
  EXPECT_TRUE(LeftOutOfCoreDumps(key.c_str(), KeyString::kCapacity + 1));
  const KeyString copy = key;
  EXPECT_TRUE(LeftOutOfCoreDumps(copy.c_str(), KeyString::kCapacity + 1));
  EXPECT_TRUE(LeftOutOfCoreDumps(settings.userKey.c_str(), settings.userKey.size()));
  EXPECT_TRUE(LeftOutOfCoreDumps(defaultCommonKey.c_str(), defaultCommonKey.size()));
  // The check itself tells dumped memory from the rest.
  const std::string ordinary(8192, 'o');
  EXPECT_FALSE(LeftOutOfCoreDumps(ordinary.data(), ordinary.size()));
}

// Writes `head` and then the key to `name` without a copy of the key outside secret
// memory.
void WriteWithKey(const char* name, const std::string& head, const UndumpedKey& key, const char* tail = "") {
  const int fd = ::open(name, O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::write(fd, head.data(), head.size()), ssize_t(head.size()));
  // Written straight from the key's own memory; a buffered stream could keep a copy in ordinary
  // memory and spoil the counts.
  ASSERT_EQ(::write(fd, key.view().data(), key.view().size()), ssize_t(key.view().size()));
  ASSERT_EQ(::write(fd, tail, std::strlen(tail)), ssize_t(std::strlen(tail)));
  ::close(fd);
}

class KeyInMemory : public ::testing::Test {
 protected:
  void TearDown() override {
    settings = Settings{};
    defaultCommonKey = "noctule";
  }
  TempCwd cwd_;
  UndumpedKey key_;
};

TEST_F(KeyInMemory, TheScanFindsACopyInOrdinaryMemory) {
  EXPECT_EQ(CountInDumpableMemory(key_.view()), 0u);
  const std::string copy(key_.view());
  // The control for the other test: its zero counts mean something only because the scan does find
  // one ordinary copy.
  EXPECT_EQ(CountInDumpableMemory(key_.view()), 1u);
  EXPECT_EQ(copy, key_.view());
}

TEST_F(KeyInMemory, LoadingAndSavingLeaveNoCopyWhereADumpWouldFindIt) {
  std::string head;
  // Thirteen 4-byte fields make 52 bytes, and the key starts right behind them.
  for (uint32_t v : {6u, 16u, 9090u, 9091u, 8000u, 0u, 0u, 1u, 0u, 1u, 3u, 6u, 8u}) head += Le32(v);
  WriteWithKey(kSettingsFileName, head, key_);
  LoadSettings();
  // Must hold before counting: a load that failed would also leave no copy.
  ASSERT_EQ(settings.userKey.view(), key_.view());
  EXPECT_EQ(CountInDumpableMemory(key_.view()), 0u) << "after loading the settings";

  ASSERT_TRUE(SaveSettings(settings));
  EXPECT_EQ(CountInDumpableMemory(key_.view()), 0u) << "after saving them";

  WriteWithKey("common-key", "", key_, "\n");
  LoadDefaultCommonKey("common-key");
  ASSERT_EQ(defaultCommonKey.view(), key_.view());
  EXPECT_EQ(CountInDumpableMemory(key_.view()), 0u) << "after loading the common key";
}

}  // namespace
