#pragma once
// The local IPv4 address shown as the call window's title.

#include <cstdint>
#include <string>
#include <vector>

// One IPv4 address of an interface that is up, in host byte order.
struct InterfaceAddress {
  uint32_t address = 0;
  bool loopback = false;  // the interface is a loopback one
};

// The dotted text of the first address that is neither on a loopback interface
// nor in 127.0.0.0/8; the first loopback one when there is no other; "" when the
// list is empty.
std::string PickLocalAddress(const std::vector<InterfaceAddress>& addresses);

// The IPv4 addresses of the interfaces that are up, in the order getifaddrs lists
// them, then PickLocalAddress. "" when they cannot be read. Does not block.
std::string LocalAddressText();
