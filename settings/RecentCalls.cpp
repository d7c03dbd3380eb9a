#include "settings/RecentCalls.h"

#include <arpa/inet.h>

#include <algorithm>

bool RecentCalls::Add(uint32_t packed) {
  if (packed == 0) return false;
  if (!addresses.empty() && addresses.front() == packed) return false;
  const auto old = std::find(addresses.begin(), addresses.end(), packed);
  if (old != addresses.end()) addresses.erase(old);
  addresses.insert(addresses.begin(), packed);
  if (addresses.size() > kRecentCallsKept) addresses.resize(kRecentCallsKept);
  return true;
}

std::string RecentCalls::Text() const {
  std::string text;
  for (const uint32_t a : addresses) {
    if (!text.empty()) text += ',';
    text += AddressText(a);
  }
  return text;
}

bool ParseRecentCalls(std::string_view text, RecentCalls& calls) {
  calls.addresses.clear();
  const auto trimmed = [](std::string_view t) {
    while (!t.empty() && (t.front() == ' ' || t.front() == '\t')) t.remove_prefix(1);
    while (!t.empty() && (t.back() == ' ' || t.back() == '\t')) t.remove_suffix(1);
    return t;
  };
  if (trimmed(text).empty()) return true;
  bool whole = true;
  for (;;) {
    const std::size_t comma = text.find(',');
    const std::string entry(trimmed(text.substr(0, comma)));
    in_addr a{};
    const uint32_t packed = ::inet_pton(AF_INET, entry.c_str(), &a) == 1 ? ntohl(a.s_addr) : 0;
    if (packed == 0 || calls.addresses.size() >= kRecentCallsKept ||
        std::find(calls.addresses.begin(), calls.addresses.end(), packed) != calls.addresses.end()) {
      whole = false;
    } else {
      calls.addresses.push_back(packed);
    }
    if (comma == std::string_view::npos) return whole;
    text.remove_prefix(comma + 1);
  }
}

std::string AddressText(uint32_t packed) {
  return std::to_string(packed >> 24) + '.' + std::to_string((packed >> 16) & 0xFF) + '.' +
         std::to_string((packed >> 8) & 0xFF) + '.' + std::to_string(packed & 0xFF);
}
