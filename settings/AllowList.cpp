/*
 * Converts between comma-separated text and IPv4 addresses, kept as s_addr holds them, so no bytes
 * are swapped here. ParseAllowList cuts items off the front of its view and drops repeats through
 * OnAllowList. AllowListText builds on NetworkAddressText, and ParseAllowList can read its output
 * back.
 */
#include "settings/AllowList.h"

#include <arpa/inet.h>

#include <algorithm>

namespace {

std::string_view Trimmed(std::string_view s) {
  const auto blank = [](char c) { return c == ' ' || c == '\t'; };
  while (!s.empty() && blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && blank(s.back())) s.remove_suffix(1);
  return s;
}

}  // namespace

std::optional<std::vector<uint32_t>> ParseAllowList(std::string_view text) {
  std::vector<uint32_t> addresses;
  if (Trimmed(text).empty()) return addresses;
  for (;;) {
    const std::size_t comma = text.find(',');
    // Copied because inet_pton needs a terminating null, which a view lacks.
    const std::string item(Trimmed(text.substr(0, comma)));
    in_addr a{};
    // inet_pton takes only the four-field dotted form ("10.1" and "0x0a.0.0.1" are not).
    if (item.empty() || item.size() > 15 || inet_pton(AF_INET, item.c_str(), &a) != 1) return std::nullopt;
    if (!OnAllowList(addresses, a.s_addr)) addresses.push_back(a.s_addr);
    if (comma == std::string_view::npos) break;
    text.remove_prefix(comma + 1);
  }
  return addresses;
}

std::string NetworkAddressText(uint32_t address) {
  in_addr a{};
  a.s_addr = address;
  char text[INET_ADDRSTRLEN] = {};
  inet_ntop(AF_INET, &a, text, sizeof text);
  return text;
}

std::string AllowListText(const std::vector<uint32_t>& addresses) {
  std::string text;
  for (const uint32_t a : addresses) {
    if (!text.empty()) text += ", ";
    text += NetworkAddressText(a);
  }
  return text;
}

bool OnAllowList(const std::vector<uint32_t>& addresses, uint32_t address) {
  return std::find(addresses.begin(), addresses.end(), address) != addresses.end();
}
