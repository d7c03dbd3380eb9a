// The recent calls: what a call does to the list (newest first, no repeats, ten at
// most, no blank address) and its line in the file.

#include <gtest/gtest.h>

#include "settings/RecentCalls.h"

namespace {

constexpr uint32_t Ip(uint32_t a, uint32_t b, uint32_t c, uint32_t d) { return a << 24 | b << 16 | c << 8 | d; }

TEST(RecentCalls, NewestFirstWithoutRepeatsKeepingTen) {
  struct Case {
    const char* what;
    std::vector<uint32_t> before;
    uint32_t added;
    std::vector<uint32_t> after;
    bool changed;
  };
  std::vector<uint32_t> ten;
  for (uint32_t i = 10; i >= 1; --i) ten.push_back(Ip(10, 0, 0, i));  // 10.0.0.10 newest
  std::vector<uint32_t> tenAfter{Ip(10, 0, 0, 99)};
  tenAfter.insert(tenAfter.end(), ten.begin(), ten.end() - 1);
  std::vector<uint32_t> oldestAgain{Ip(10, 0, 0, 1)};
  oldestAgain.insert(oldestAgain.end(), ten.begin(), ten.end() - 1);
  const Case cases[] = {
      {"into an empty list", {}, Ip(10, 0, 0, 2), {Ip(10, 0, 0, 2)}, true},
      {"a new one goes first", {Ip(10, 0, 0, 2)}, Ip(10, 0, 0, 3), {Ip(10, 0, 0, 3), Ip(10, 0, 0, 2)}, true},
      {"the newest again: no change", {Ip(10, 0, 0, 3), Ip(10, 0, 0, 2)}, Ip(10, 0, 0, 3),
       {Ip(10, 0, 0, 3), Ip(10, 0, 0, 2)}, false},
      {"an older one moves up, not twice",
       {Ip(10, 0, 0, 3), Ip(10, 0, 0, 2), Ip(10, 0, 0, 1)}, Ip(10, 0, 0, 1),
       {Ip(10, 0, 0, 1), Ip(10, 0, 0, 3), Ip(10, 0, 0, 2)}, true},
      {"an eleventh lets the oldest go", ten, Ip(10, 0, 0, 99), tenAfter, true},
      {"the oldest of ten called again", ten, Ip(10, 0, 0, 1), oldestAgain, true},
      {"a blank address field (0.0.0.0) is not kept", {Ip(10, 0, 0, 2)}, 0, {Ip(10, 0, 0, 2)}, false},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    RecentCalls calls{k.before};
    EXPECT_EQ(calls.Add(k.added), k.changed);
    EXPECT_EQ(calls.addresses, k.after);
    EXPECT_LE(calls.addresses.size(), kRecentCallsKept);
  }
}

// The line FYX writes reads back as the same list; a damaged one keeps its valid
// addresses in their order.
TEST(RecentCalls, LineReadsBack) {
  RecentCalls calls;
  for (uint32_t i = 1; i <= 12; ++i) calls.Add(Ip(192, 168, 1, i));
  ASSERT_EQ(calls.addresses.size(), kRecentCallsKept);
  // Two addresses of 12 characters with their commas take 26, and the 27th begins the third.
  EXPECT_EQ(calls.Text().substr(0, 27), "192.168.1.12,192.168.1.11,1");
  RecentCalls read;
  EXPECT_TRUE(ParseRecentCalls(calls.Text(), read));
  EXPECT_EQ(read, calls);
  // The list still holds ten addresses here, so parsing must replace the old content, not add to
  // it.
  EXPECT_TRUE(ParseRecentCalls("", read));
  EXPECT_TRUE(read.addresses.empty());
  EXPECT_TRUE(ParseRecentCalls("  ", read));
  EXPECT_TRUE(read.addresses.empty());
  EXPECT_FALSE(ParseRecentCalls("10.0.0.1 ,x, 255.255.255.255,10.0.0.1", read));
  EXPECT_EQ(read.addresses, (std::vector<uint32_t>{Ip(10, 0, 0, 1), Ip(255, 255, 255, 255)}));
  // Parts of one, two and three digits, all different, would show a wrong byte order or padding.
  EXPECT_EQ(AddressText(Ip(1, 22, 233, 0)), "1.22.233.0");
}

}  // namespace
