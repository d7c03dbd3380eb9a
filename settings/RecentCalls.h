#pragma once
// The recent calls: the last addresses called or answered, newest first, kept in the
// extended settings file as one comma-separated line of dotted-decimal IPv4 addresses
// ([calls] recent=10.0.0.2,10.0.0.7).

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// How many addresses the list keeps.
inline constexpr std::size_t kRecentCallsKept = 10;

struct RecentCalls {
  // Packed a.b.c.d (a in bits 31..24), newest first: none 0, none twice, at most
  // kRecentCallsKept.
  std::vector<uint32_t> addresses;

  // Puts `packed` first, taking it out of its old place and letting the oldest go
  // beyond kRecentCallsKept. 0.0.0.0 (a blank address field) is not kept. Returns
  // whether the list changed.
  bool Add(uint32_t packed);

  // The line as the file keeps it: "a.b.c.d,a.b.c.d,...", "" when empty.
  std::string Text() const;

  bool operator==(const RecentCalls&) const = default;
};

// Reads a line of the file's form into `calls`. Blanks around an entry are dropped.
// Entries that are not dotted-decimal IPv4 text (inet_pton's form), 0.0.0.0, repeats
// and those beyond kRecentCallsKept are left out. Returns false when anything was left
// out (the value counts as damaged), true for a line FYX could have written.
bool ParseRecentCalls(std::string_view text, RecentCalls& calls);

// "a.b.c.d" of a packed address.
std::string AddressText(uint32_t packed);
