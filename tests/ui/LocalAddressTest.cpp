// The choice of the local address shown as the window title.

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include "platform/LocalAddress.h"

namespace {

uint32_t A(const char* dotted) {
  in_addr in{};
  inet_pton(AF_INET, dotted, &in);
  return ntohl(in.s_addr);
}

struct Case {
  const char* name;
  std::vector<InterfaceAddress> addresses;
  const char* expected;
};

TEST(LocalAddress, PicksTheFirstAddressOthersCanCall) {
  const Case cases[] = {
      {"none", {}, ""},
      {"loopback only", {{A("127.0.0.1"), true}}, "127.0.0.1"},
      {"loopback first", {{A("127.0.0.1"), true}, {A("192.168.1.20"), false}}, "192.168.1.20"},
      {"host name address on a non-loopback interface",
       {{A("127.0.1.1"), false}, {A("10.0.0.5"), false}}, "10.0.0.5"},
      {"first of several", {{A("10.0.0.5"), false}, {A("192.168.1.20"), false}}, "10.0.0.5"},
      {"loopback flag wins", {{A("10.9.9.9"), true}, {A("172.16.0.1"), false}}, "172.16.0.1"},
      {"several loopbacks: the first", {{A("127.0.0.2"), true}, {A("127.0.0.1"), true}}, "127.0.0.2"},
  };
  // EXPECT_EQ carries on after a mismatch, so one run reports every failing row by its name.
  for (const Case& c : cases) EXPECT_EQ(PickLocalAddress(c.addresses), c.expected) << c.name;
}

TEST(LocalAddress, ReadsTheHostsInterfaces) {
  const std::string text = LocalAddressText();
  in_addr parsed{};
  if (text.empty()) GTEST_SKIP() << "no IPv4 interface is up here (a fresh network namespace?)";
  EXPECT_EQ(inet_pton(AF_INET, text.c_str(), &parsed), 1) << text;
}

}  // namespace
