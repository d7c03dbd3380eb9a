#pragma once
// The allow list's text: IPv4 addresses in dotted-decimal form, separated by commas,
// as fyx_ext.ini holds it ([calls] allow=) and the extended settings dialog shows it.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Reads `text`: dotted-decimal IPv4 addresses (four decimal fields 0-255, no leading
// zeros, as inet_pton takes them) separated by commas, blanks around each allowed.
// Blank text is the empty list. An address given twice is kept once, where it first
// stands. Returns the addresses in network byte order, or nullopt when any item is not
// such an address (an empty item between two commas included).
std::optional<std::vector<uint32_t>> ParseAllowList(std::string_view text);

// The list as text: the addresses in their order, joined by ", ". "" for none.
std::string AllowListText(const std::vector<uint32_t>& addresses);

// One address (network byte order, as sockets give it) in dotted-decimal form.
std::string NetworkAddressText(uint32_t address);

// Whether `address` (network byte order) is on `addresses`.
bool OnAllowList(const std::vector<uint32_t>& addresses, uint32_t address);
