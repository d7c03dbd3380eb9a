// Gives each test process a network namespace of its own when it may make one, so
// the link tests never meet another program's sockets. Without the right to do so
// the tests still run in the shared namespace, on free ports picked at run time.

#include "PrivateNetwork.h"

#include <gtest/gtest.h>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

namespace {

bool inPrivateNetwork = false;

bool BringLoopbackUp() {
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  ifreq ifr{};
  std::strncpy(ifr.ifr_name, "lo", IFNAMSIZ - 1);
  bool ok = ::ioctl(fd, SIOCGIFFLAGS, &ifr) == 0;
  if (ok) {
    ifr.ifr_flags = short(ifr.ifr_flags | IFF_UP | IFF_RUNNING);
    ok = ::ioctl(fd, SIOCSIFFLAGS, &ifr) == 0;
  }
  ::close(fd);
  return ok;
}

class PrivateNetwork : public ::testing::Environment {
 public:
  void SetUp() override {
    // Threads started from here on (all link threads) inherit the namespace.
    if (::geteuid() == 0 && ::unshare(CLONE_NEWNET) == 0 && BringLoopbackUp()) {
      inPrivateNetwork = true;
      return;
    }
    std::fprintf(stderr, "note: no private network namespace; using free ports on the shared one\n");
  }
};

[[maybe_unused]] ::testing::Environment* const privateNetwork =
    ::testing::AddGlobalTestEnvironment(new PrivateNetwork);

}  // namespace

bool testpeer::InPrivateNetwork() { return inPrivateNetwork; }
