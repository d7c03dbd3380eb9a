// The choice of the local address shown as the window title.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "platform/LocalAddress.h"

namespace {

// Checks the choice of one IPv4 address at three levels. Hand-built address and route lists go
// straight to the picker, a fixed text goes through the route parser, and real interfaces go
// through the whole path. The last level runs shell commands in short-lived network namespaces, so
// the machine's own interfaces and routes stay as they are, and it is skipped where such
// namespaces cannot be made. The tables write addresses as dotted text, converted here to host
// byte order.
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
      {"loopback only", {{A("127.0.0.1"), true, "lo"}}, "127.0.0.1"},
      {"loopback first", {{A("127.0.0.1"), true, "lo"}, {A("192.168.1.20"), false, "eth0"}}, "192.168.1.20"},
      {"host name address on a non-loopback interface",
       {{A("127.0.1.1"), false, "eth0"}, {A("10.0.0.5"), false, "eth1"}}, "10.0.0.5"},
      {"first of several", {{A("10.0.0.5"), false, "eth0"}, {A("192.168.1.20"), false, "eth1"}}, "10.0.0.5"},
      {"loopback flag wins", {{A("10.9.9.9"), true, "lo"}, {A("172.16.0.1"), false, "eth0"}}, "172.16.0.1"},
      {"several loopbacks: the first", {{A("127.0.0.2"), true, "lo"}, {A("127.0.0.1"), true, "lo"}}, "127.0.0.2"},
  };
  for (const Case& c : cases) EXPECT_EQ(PickLocalAddress(c.addresses), c.expected) << c.name;
}

TEST(LocalAddress, PrefersTheInterfaceOfTheDefaultRoute) {
  const std::vector<InterfaceAddress> bridgeFirst = {
      {A("127.0.0.1"), true, "lo"}, {A("172.17.0.1"), false, "docker0"}, {A("10.80.0.5"), false, "eth0"}};
  struct RouteCase {
    const char* name;
    std::vector<InterfaceAddress> addresses;
    std::vector<DefaultRoute> routes;
    const char* expected;
  };
  // Routes are tried from the lowest metric up, and equal metrics in listed order. With wg0 at 10
  // and eth0 at 100, wg0 is tried first, has no address in the list, and eth0 gives 10.80.0.5.
  // When no route leads to a usable address, the choice falls back to list order.
  const RouteCase cases[] = {
      {"bridge listed first, default route via the LAN", bridgeFirst, {{"eth0", 100}}, "10.80.0.5"},
      {"no default route: the first other address", bridgeFirst, {}, "172.17.0.1"},
      {"lowest metric, listed last", bridgeFirst, {{"docker0", 600}, {"eth0", 100}}, "10.80.0.5"},
      {"lowest metric, listed first", bridgeFirst, {{"docker0", 50}, {"eth0", 100}}, "172.17.0.1"},
      {"equal metrics: the one listed first", bridgeFirst, {{"eth0", 0}, {"docker0", 0}}, "10.80.0.5"},
      {"route's interface has no address: the next route", bridgeFirst, {{"wg0", 10}, {"eth0", 100}}, "10.80.0.5"},
      {"no route leads to an address: the first other address", bridgeFirst, {{"ppp0", 0}}, "172.17.0.1"},
      {"default route via loopback is passed over", bridgeFirst, {{"lo", 0}}, "172.17.0.1"},
      {"route's interface with two addresses: its first",
       {{A("172.17.0.1"), false, "docker0"}, {A("10.80.0.5"), false, "eth0"}, {A("10.80.0.6"), false, "eth0"}},
       {{"eth0", 0}},
       "10.80.0.5"},
      {"127/8 on the route's interface is passed over",
       {{A("127.0.1.1"), false, "eth0"}, {A("192.168.1.20"), false, "wlan0"}},
       {{"eth0", 0}},
       "192.168.1.20"},
      {"only loopback, with a default route", {{A("127.0.0.1"), true, "lo"}}, {{"eth0", 0}}, "127.0.0.1"},
      {"no addresses at all", {}, {{"eth0", 0}}, ""},
  };
  for (const RouteCase& c : cases) EXPECT_EQ(PickLocalAddress(c.addresses, c.routes), c.expected) << c.name;
}

// What the kernel writes: a heading, tab-separated fields, blanks padding each line.
TEST(LocalAddress, ReadsTheDefaultRoutesOfTheRouteListing) {
  const char* listing =
      "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT           \n"
      "*\t00000000\t00000000\t0201\t0\t0\t10\t00000000\t0\t0\t0                  \n"  // unreachable default
      "br1\t00000000\t00000000\t0001\t0\t0\t50\t00000000\t0\t0\t0                 \n"
      "lan0\t00000000\t0100500A\t0003\t0\t0\t100\t00000000\t0\t0\t0               \n"
      "lan0\t0000500A\t00000000\t0001\t0\t0\t0\t00FFFFFF\t0\t0\t0                 \n"  // 10.80.0.0/24
      "tun0\t00000000\t00000000\t0001\t0\t0\t0\t00000080\t0\t0\t0                 \n"  // 0.0.0.0/1
      "old0\t00000000\t0100500A\t0002\t0\t0\t5\t00000000\t0\t0\t0                 \n"  // not up
      "big0\t00000000\t00000000\t0001\t0\t0\t-2\t00000000\t0\t0\t0                \n"  // metric 2^32-2
      "bad0\t00000000\t00000000\t00x1\t0\t0\t0\t00000000\t0\t0\t0                 \n"
      "short0\t00000000\t00000000\t0001\t0\t0\t0\n"
      "\n"
      "last0 00000000 00000000 0001 0 0 7 00000000 0 0 0";  // blanks, no line end
  // The result keeps the order of the listing; ranking by metric is left to the picker. Sorted by
  // metric, last0 with 7 would come first instead of last.
  const std::vector<DefaultRoute> routes = ParseDefaultRoutes(listing);
  // Stops the test here on a wrong count, because the checks below index up to routes[3].
  ASSERT_EQ(routes.size(), 4u);
  EXPECT_EQ(routes[0].interface, "br1");
  EXPECT_EQ(routes[0].metric, 50u);
  EXPECT_EQ(routes[1].interface, "lan0");
  EXPECT_EQ(routes[1].metric, 100u);
  EXPECT_EQ(routes[2].interface, "big0");
  // The listing prints the metric as a signed number. Read back as unsigned 32 bits, -2 is
  // 4294967294, a very poor route; taken as negative it would beat the others.
  EXPECT_EQ(routes[2].metric, 4294967294u);
  EXPECT_EQ(routes[3].interface, "last0");
  EXPECT_EQ(routes[3].metric, 7u);
}

TEST(LocalAddress, ReadsTheHostsInterfaces) {
  const std::string text = LocalAddressText();
  in_addr parsed{};
  // An empty text is a valid answer on a host with nothing up, so it skips the test instead of
  // failing it.
  if (text.empty()) GTEST_SKIP() << "no IPv4 interface is up here (a fresh network namespace?)";
  EXPECT_EQ(inet_pton(AF_INET, text.c_str(), &parsed), 1) << text;
}

// Runs `command` through the shell; true when it ended with status 0.
bool Shell(const std::string& command) {
  const int status = std::system(command.c_str());
  // The status is -1 when no child process could be started, and the exit code means something
  // only after a normal exit, so the order of these checks matters.
  return status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Runs `body` on a thread of its own in a new, empty network namespace, which goes
// with the thread; commands it runs through Shell inherit the namespace. Returns
// why the namespace could not be made, or "" once `body` has run.
template <typename Body>
std::string InOwnNetwork(Body body) {
  std::string failure;
  std::thread thread([&] {
    // Detaches only the calling thread from the host's network; the other threads of the test
    // process stay where they were.
    if (::unshare(CLONE_NEWNET) != 0) {
      failure = std::string("cannot make a network namespace (needs root): ") + std::strerror(errno);
      return;
    }
    body();
  });
  // The thread uses failure and body by reference, so it must end before this function returns.
  // The join also makes its write to failure visible here.
  thread.join();
  return failure;
}

// Two pairs of virtual Ethernet interfaces, all up: br0/br1 made first (listed
// first, as a container bridge often is), then lan0/lan1.
const std::vector<std::string> kTwoNetworks = {
    "ip link set lo up",
    "ip link add br0 type veth peer name br1",
    "ip link add lan0 type veth peer name lan1",
    "ip link set br0 up",
    "ip link set br1 up",
    "ip link set lan0 up",
    "ip link set lan1 up",
};

std::vector<std::string> TwoNetworksAnd(std::vector<std::string> more) {
  std::vector<std::string> commands = kTwoNetworks;
  commands.insert(commands.end(), more.begin(), more.end());
  return commands;
}

TEST(LocalAddress, ChoosesInANetworkNamespaceOfItsOwn) {
  if (!Shell("command -v ip >/dev/null")) GTEST_SKIP() << "the ip command (iproute2) is missing";
  bool veth = false;
  // A trial run tells the two obstacles apart: a failure text means no namespace could be made,
  // while veth left false means the namespace worked but the interface pair did not.
  const std::string failure = InOwnNetwork([&] { veth = Shell("ip link add t0 type veth peer name t1"); });
  if (!failure.empty()) GTEST_SKIP() << failure;
  if (!veth) GTEST_SKIP() << "this kernel cannot make veth interfaces";

  struct NetworkCase {
    const char* name;
    std::vector<std::string> commands;
    const char* expected;
    const char* firstOtherAddress;  // what the first non-loopback address is; null: not checked
  };
  // In the unreachable case, metrics 10 and 50 both rank ahead of 100, yet the first leads nowhere
  // and br1 has no address, so lan0 wins. In the label case the address is labelled lan0:1 while
  // the route names lan0, and the two must still match.
  const NetworkCase cases[] = {
      {"bridge listed first, default route via the LAN",
       TwoNetworksAnd({"ip addr add 172.17.0.1/16 dev br0", "ip addr add 10.80.0.5/24 dev lan0",
                       "ip route add default via 10.80.0.1 dev lan0"}),
       "10.80.0.5", "172.17.0.1"},
      {"no default route: the first non-loopback address",
       TwoNetworksAnd({"ip addr add 172.17.0.1/16 dev br0", "ip addr add 10.80.0.5/24 dev lan0"}), "172.17.0.1",
       "172.17.0.1"},
      {"the lower metric wins",
       TwoNetworksAnd({"ip addr add 172.17.0.1/16 dev br0", "ip addr add 10.80.0.5/24 dev lan0",
                       "ip route add default via 172.17.0.254 dev br0 metric 200",
                       "ip route add default via 10.80.0.1 dev lan0 metric 100"}),
       "10.80.0.5", nullptr},
      {"the lower metric wins, on the bridge",
       TwoNetworksAnd({"ip addr add 172.17.0.1/16 dev br0", "ip addr add 10.80.0.5/24 dev lan0",
                       "ip route add default via 172.17.0.254 dev br0 metric 50",
                       "ip route add default via 10.80.0.1 dev lan0 metric 100"}),
       "172.17.0.1", nullptr},
      {"an unreachable default and one via an interface without an address are passed over",
       TwoNetworksAnd({"ip addr add 172.17.0.1/16 dev br0", "ip addr add 10.80.0.5/24 dev lan0",
                       "ip route add unreachable default metric 10", "ip route add default dev br1 metric 50",
                       "ip route add default via 10.80.0.1 dev lan0 metric 100"}),
       "10.80.0.5", "172.17.0.1"},
      {"an address with a label",
       TwoNetworksAnd({"ip addr add 172.17.0.1/16 dev br0", "ip addr add 10.80.0.5/24 dev lan0 label lan0:1",
                       "ip route add default via 10.80.0.1 dev lan0"}),
       "10.80.0.5", "172.17.0.1"},
      {"an interface that is down is skipped",
       TwoNetworksAnd({"ip addr add 172.17.0.1/16 dev br0", "ip addr add 10.80.0.5/24 dev lan0",
                       "ip link set br0 down"}),
       "10.80.0.5", nullptr},
      {"loopback only", {"ip link set lo up"}, "127.0.0.1", nullptr},
      {"nothing up", {}, "", nullptr},
  };
  for (const NetworkCase& c : cases) {
    SCOPED_TRACE(c.name);
    // A placeholder that no case expects. An empty start value would let the "nothing up" case
    // pass even if the body stopped early.
    std::string chosen = "(not run)";
    std::string firstOther;
    const std::string made = InOwnNetwork([&] {
      // A failed ASSERT leaves only this lambda, and chosen then keeps its placeholder. Scoped
      // traces belong to the thread that set them, so the case name is not attached here and the
      // message carries the command.
      for (const std::string& command : c.commands) ASSERT_TRUE(Shell(command)) << command;
      chosen = LocalAddressText();
      // Picks from the same interfaces without routes, inside the namespace, to show what list
      // order alone would give.
      firstOther = PickLocalAddress(UpAddresses());
    });
    // The trial above already made a namespace, so failing to make one now is an error, not a
    // reason to skip.
    ASSERT_EQ(made, "");
    EXPECT_EQ(chosen, c.expected);
    // The fixture shows the fault: without the route, another address would be taken.
    if (c.firstOtherAddress != nullptr) {
      EXPECT_EQ(firstOther, c.firstOtherAddress);
    }
  }
}

}  // namespace
