#pragma once
// The link tests' own network namespace (PrivateNetwork.cpp) and a second host joined
// to it (RemoteHost.cpp).

#include <string>

#include "TestPeer.h"

namespace testpeer {

// True when the test process runs in a network namespace of its own (root only).
bool InPrivateNetwork();

// A second host for the link tests: a network namespace of its own, joined to the
// test process's private one by a veth pair. A test peer there can listen on the
// call's own ports at an address of its own while the link listens on every local
// address, so the link can dial it. Made once per process, and only inside the
// private namespace, so that nothing is added to the machine's own network.
class RemoteHost {
 public:
  // The remote host, made at the first call; nullptr when it cannot be made, with
  // the reason in `why`.
  static const RemoteHost* Get(std::string& why);

  static constexpr const char* kAddress = "10.88.0.2";      // the remote host's address
  static constexpr const char* kNearAddress = "10.88.0.1";  // the test process's end

  // A TCP socket (nonblocking, close-on-exec) of the remote host.
  Fd Socket() const;
  // A listener on kAddress:port.
  Fd ListenOn(int port, int backlog = 5) const;
  // A dial from the remote host to kNearAddress:port within `limit`.
  Fd Dial(int port, std::chrono::milliseconds limit = 2000ms) const;

 private:
  explicit RemoteHost(int ns) : ns_(ns) {}
  int ns_;  // the remote namespace, kept open for the whole run
};

}  // namespace testpeer
