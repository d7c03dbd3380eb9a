#include <gtest/gtest.h>

#include "settings/Cp932.h"

TEST(Cp932, KnownCharacters) {
  struct Case {
    const char* utf8;
    std::string cp932;
  };
  const Case cases[] = {
      {"granite cup", "granite cup"},
      {"鍵", "\x8c\xae"},
      {"±", "\x81\x7d"},
      {"ｿｹｯﾄ", "\xbf\xb9\xaf\xc4"},     // half-width katakana: one byte each
      {"　", "\x81\x40"},               // ideographic space
      {"～", "\x81\x60"},               // full-width tilde, as Windows maps it
      {"", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Utf8ToCp932(c.utf8), c.cp932) << c.utf8;
    EXPECT_EQ(Cp932ToUtf8(c.cp932), std::string(c.utf8)) << c.utf8;
  }
}

TEST(Cp932, UnconvertibleTextIsRefused) {
  EXPECT_EQ(Utf8ToCp932("key 😀"), std::nullopt);       // no such character in CP932
  EXPECT_EQ(Utf8ToCp932("\xff\xfe"), std::nullopt);     // not UTF-8
  EXPECT_EQ(Cp932ToUtf8("\x81"), std::nullopt);         // a lead byte alone
  // Tag characters, which the C library would silently leave out of the bytes.
  EXPECT_EQ(Utf8ToCp932("\xF3\xA0\x80\x81"), std::nullopt);      // U+E0001 alone
  EXPECT_EQ(Utf8ToCp932("key\xF3\xA0\x81\xBF"), std::nullopt);   // U+E007F after a key
  EXPECT_EQ(Utf8ToCp932("\xF3\xA0\x80\x80" "abc"), std::nullopt);   // U+E0000 before one
}
