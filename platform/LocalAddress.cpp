#include "platform/LocalAddress.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

namespace {

bool IsLoopback(const InterfaceAddress& a) { return a.loopback || (a.address >> 24) == 127; }

std::string Dotted(uint32_t address) {
  char text[INET_ADDRSTRLEN] = {};
  in_addr in{};
  in.s_addr = htonl(address);
  inet_ntop(AF_INET, &in, text, sizeof text);
  return text;
}

}  // namespace

std::string PickLocalAddress(const std::vector<InterfaceAddress>& addresses) {
  for (const InterfaceAddress& a : addresses) {
    if (!IsLoopback(a)) return Dotted(a.address);
  }
  if (!addresses.empty()) return Dotted(addresses.front().address);
  return "";
}

std::string LocalAddressText() {
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return "";
  std::vector<InterfaceAddress> addresses;
  for (const ifaddrs* i = list; i != nullptr; i = i->ifa_next) {
    if (i->ifa_addr == nullptr || i->ifa_addr->sa_family != AF_INET) continue;
    if ((i->ifa_flags & IFF_UP) == 0) continue;
    const auto* in = reinterpret_cast<const sockaddr_in*>(i->ifa_addr);
    addresses.push_back({ntohl(in->sin_addr.s_addr), (i->ifa_flags & IFF_LOOPBACK) != 0});
  }
  freeifaddrs(list);
  return PickLocalAddress(addresses);
}
