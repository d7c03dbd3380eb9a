#include "platform/LocalAddress.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <net/route.h>
#include <netinet/in.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <fstream>

namespace {

bool IsLoopback(const InterfaceAddress& a) { return a.loopback || (a.address >> 24) == 127; }

std::string Dotted(uint32_t address) {
  char text[INET_ADDRSTRLEN] = {};
  in_addr in{};
  in.s_addr = htonl(address);
  inet_ntop(AF_INET, &in, text, sizeof text);
  return text;
}

// A whole token read as a number in `base`; false when any of it is not.
template <typename T>
bool ReadNumber(std::string_view token, int base, T& value) {
  const char* end = token.data() + token.size();
  const auto [last, error] = std::from_chars(token.data(), end, value, base);
  return error == std::errc() && last == end && !token.empty();
}

}  // namespace

std::optional<DefaultRoute> ParseDefaultRoute(std::string_view line) {
  // Iface Destination Gateway Flags RefCnt Use Metric Mask MTU Window IRTT, split by
  // blanks and tabs; only the first eight matter.
  std::array<std::string_view, 8> fields;
  size_t count = 0;
  size_t at = 0;
  while (count < fields.size()) {
    at = line.find_first_not_of(" \t\r\n", at);
    if (at == std::string_view::npos) break;
    const size_t end = std::min(line.find_first_of(" \t\r\n", at), line.size());
    fields[count++] = line.substr(at, end - at);
    at = end;
  }
  if (count < fields.size()) return std::nullopt;
  uint32_t destination = 0;
  uint32_t flags = 0;
  uint32_t mask = 0;
  int64_t metric = 0;  // the kernel writes it as a signed number
  if (!ReadNumber(fields[1], 16, destination) || !ReadNumber(fields[3], 16, flags) ||
      !ReadNumber(fields[6], 10, metric) || !ReadNumber(fields[7], 16, mask)) {
    return std::nullopt;
  }
  if (destination != 0 || mask != 0 || (flags & RTF_UP) == 0 || (flags & RTF_REJECT) != 0) return std::nullopt;
  if (metric < INT32_MIN || metric > UINT32_MAX) return std::nullopt;
  return DefaultRoute{std::string(fields[0]), static_cast<uint32_t>(metric)};
}

std::vector<DefaultRoute> ParseDefaultRoutes(std::string_view listing) {
  std::vector<DefaultRoute> routes;
  while (!listing.empty()) {
    const size_t end = std::min(listing.find('\n'), listing.size());
    if (std::optional<DefaultRoute> route = ParseDefaultRoute(listing.substr(0, end))) routes.push_back(*route);
    listing.remove_prefix(std::min(end + 1, listing.size()));
  }
  return routes;
}

std::string PickLocalAddress(const std::vector<InterfaceAddress>& addresses,
                             const std::vector<DefaultRoute>& defaultRoutes) {
  std::vector<const DefaultRoute*> byMetric;
  for (const DefaultRoute& route : defaultRoutes) byMetric.push_back(&route);
  std::stable_sort(byMetric.begin(), byMetric.end(),
                   [](const DefaultRoute* a, const DefaultRoute* b) { return a->metric < b->metric; });
  for (const DefaultRoute* route : byMetric) {
    for (const InterfaceAddress& a : addresses) {
      if (!IsLoopback(a) && !a.interface.empty() && a.interface == route->interface) return Dotted(a.address);
    }
  }
  for (const InterfaceAddress& a : addresses) {
    if (!IsLoopback(a)) return Dotted(a.address);
  }
  if (!addresses.empty()) return Dotted(addresses.front().address);
  return "";
}

std::vector<InterfaceAddress> UpAddresses() {
  std::vector<InterfaceAddress> addresses;
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return addresses;
  for (const ifaddrs* i = list; i != nullptr; i = i->ifa_next) {
    if (i->ifa_addr == nullptr || i->ifa_addr->sa_family != AF_INET) continue;
    if ((i->ifa_flags & IFF_UP) == 0) continue;
    const auto* in = reinterpret_cast<const sockaddr_in*>(i->ifa_addr);
    // An address with a label ("eth0:1") is named after its label; the interface's
    // own name, which the route listing uses, is the part before the colon (names
    // of interfaces cannot hold one).
    std::string name = i->ifa_name != nullptr ? i->ifa_name : "";
    name.erase(std::min(name.find(':'), name.size()));
    addresses.push_back({ntohl(in->sin_addr.s_addr), (i->ifa_flags & IFF_LOOPBACK) != 0, std::move(name)});
  }
  freeifaddrs(list);
  return addresses;
}

std::vector<DefaultRoute> DefaultRoutes() {
  // The thread's own listing first: getifaddrs asks the kernel from this thread
  // too, and a thread may have a network namespace of its own. /proc/net is the
  // process's (its first thread's), for kernels without thread-self.
  std::ifstream listing("/proc/thread-self/net/route");
  if (!listing.is_open()) listing.open("/proc/net/route");
  std::vector<DefaultRoute> routes;
  std::string line;
  while (std::getline(listing, line)) {
    if (std::optional<DefaultRoute> route = ParseDefaultRoute(line)) routes.push_back(*route);
  }
  return routes;
}

std::string LocalAddressText() { return PickLocalAddress(UpAddresses(), DefaultRoutes()); }
