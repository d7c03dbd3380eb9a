#include "settings/Cp932.h"

#include <iconv.h>

#include <cerrno>

namespace {

// One strict iconv pass (no //TRANSLIT, no //IGNORE): any unconvertible input fails.
std::optional<std::string> Convert(const char* to, const char* from, std::string_view in) {
  iconv_t cd = iconv_open(to, from);
  if (cd == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
  std::string out(in.size() * 4 + 16, '\0');
  char* src = const_cast<char*>(in.data());
  std::size_t srcLeft = in.size();
  char* dst = out.data();
  std::size_t dstLeft = out.size();
  bool ok = iconv(cd, &src, &srcLeft, &dst, &dstLeft) != std::size_t(-1) &&
            iconv(cd, nullptr, nullptr, &dst, &dstLeft) != std::size_t(-1);
  iconv_close(cd);
  if (!ok || srcLeft != 0) return std::nullopt;
  out.resize(out.size() - dstLeft);
  return out;
}

}  // namespace

std::optional<std::string> Utf8ToCp932(std::string_view utf8) {
  // The C library's iconv drops the tag characters U+E0000..U+E007F (UTF-8
  // F3 A0 80 xx and F3 A0 81 xx) without a word; CP932 has none of them.
  if (utf8.find("\xF3\xA0\x80") != std::string_view::npos || utf8.find("\xF3\xA0\x81") != std::string_view::npos)
    return std::nullopt;
  return Convert("CP932", "UTF-8", utf8);
}

std::optional<std::string> Cp932ToUtf8(std::string_view cp932) { return Convert("UTF-8", "CP932", cp932); }
