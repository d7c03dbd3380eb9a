#pragma once
// The local IPv4 address shown as the call window's title: the address to give to
// the other side.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// One IPv4 address of an interface that is up, in host byte order.
struct InterfaceAddress {
  uint32_t address = 0;
  bool loopback = false;   // the interface is a loopback one
  std::string interface;   // the interface's name, without an address label's ":…"
};

// An IPv4 default route of the main routing table that sends packets out: the
// interface it leaves by and its metric (lower is preferred).
struct DefaultRoute {
  std::string interface;
  uint32_t metric = 0;
};

// One line of the kernel's IPv4 route listing (/proc/net/route): the default route
// it holds when it is one (destination and mask 0, up, not a reject route such as
// "unreachable default"); nothing for other routes, the heading and lines that do
// not read as a route.
std::optional<DefaultRoute> ParseDefaultRoute(std::string_view line);

// ParseDefaultRoute over each line of a whole listing, in the order listed.
std::vector<DefaultRoute> ParseDefaultRoutes(std::string_view listing);

// The dotted text of the address to give: the first non-loopback address of the
// interface of the default route with the lowest metric (ties: the one listed
// first; a route whose interface has no such address gives way to the next); when
// no default route leads to one, the first address that is neither on a loopback
// interface nor in 127.0.0.0/8; the first loopback one when there is no other; ""
// when the list is empty.
std::string PickLocalAddress(const std::vector<InterfaceAddress>& addresses,
                             const std::vector<DefaultRoute>& defaultRoutes = {});

// The IPv4 addresses of the interfaces that are up, in the order getifaddrs lists
// them (by interface). Empty when they cannot be read. Does not block.
std::vector<InterfaceAddress> UpAddresses();

// The IPv4 default routes of the calling thread's network namespace, read from the
// kernel's route listing, in the order listed. Empty when there is none or the
// listing cannot be read (no /proc). Does not block.
std::vector<DefaultRoute> DefaultRoutes();

// PickLocalAddress over UpAddresses and DefaultRoutes. "" when no address can be
// read. Does not block.
std::string LocalAddressText();
