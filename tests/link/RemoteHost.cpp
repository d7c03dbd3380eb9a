// The second host of the link tests: a network namespace joined to the test process's
// private one by a veth pair, made with one netlink request and a few interface ioctls.

#include <fcntl.h>
#include <linux/if_link.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <linux/veth.h>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>

#include <cstring>
#include <mutex>
#include <thread>

#include "PrivateNetwork.h"

namespace testpeer {
namespace {

constexpr const char* kNearName = "fyxnear0";
constexpr const char* kFarName = "fyxfar0";

// A netlink request built in place: header, fixed part, attributes (some nested).
class Request {
 public:
  Request(uint16_t type, uint16_t flags) {
    header()->nlmsg_len = NLMSG_LENGTH(0);
    header()->nlmsg_type = type;
    header()->nlmsg_flags = uint16_t(NLM_F_REQUEST | NLM_F_ACK | flags);
    header()->nlmsg_seq = 1;
  }
  nlmsghdr* header() { return reinterpret_cast<nlmsghdr*>(buffer_); }
  void Put(const void* data, std::size_t size) {
    std::memcpy(Tail(), data, size);
    header()->nlmsg_len = uint32_t(NLMSG_ALIGN(header()->nlmsg_len) + size);
  }
  rtattr* Attribute(uint16_t type, const void* data, std::size_t size) {
    rtattr* a = static_cast<rtattr*>(Tail());
    a->rta_type = type;
    a->rta_len = uint16_t(RTA_LENGTH(size));
    if (size > 0) std::memcpy(RTA_DATA(a), data, size);
    header()->nlmsg_len = uint32_t(NLMSG_ALIGN(header()->nlmsg_len) + RTA_ALIGN(a->rta_len));
    return a;
  }
  rtattr* Begin(uint16_t type) { return Attribute(type, nullptr, 0); }
  void End(rtattr* nest) {
    nest->rta_len = uint16_t(static_cast<char*>(Tail()) - reinterpret_cast<char*>(nest));
  }

 private:
  void* Tail() { return buffer_ + NLMSG_ALIGN(header()->nlmsg_len); }
  alignas(nlmsghdr) char buffer_[1024] = {};
};

// Sends `request` to the kernel's routing socket; empty on success, else the reason.
std::string Send(Request& request) {
  const Fd s(::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE));
  if (!s) return std::string("netlink socket: ") + std::strerror(errno);
  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  if (::sendto(s.get(), request.header(), request.header()->nlmsg_len, 0,
               reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) < 0)
    return std::string("netlink send: ") + std::strerror(errno);
  alignas(nlmsghdr) char reply[4096];
  const ssize_t n = ::recv(s.get(), reply, sizeof reply, 0);
  const auto* h = reinterpret_cast<const nlmsghdr*>(reply);
  if (n < ssize_t(NLMSG_LENGTH(sizeof(nlmsgerr))) || h->nlmsg_type != NLMSG_ERROR)
    return "netlink: no acknowledgement";
  const int error = static_cast<const nlmsgerr*>(NLMSG_DATA(h))->error;
  return error == 0 ? std::string() : std::string("netlink: ") + std::strerror(-error);
}

// Gives the interface `name` of the calling thread's namespace `address`/24 and
// brings it up; empty on success, else the reason.
std::string Configure(const char* name, const char* address) {
  const Fd s(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  ifreq r{};
  std::strncpy(r.ifr_name, name, IFNAMSIZ - 1);
  auto* a = reinterpret_cast<sockaddr_in*>(&r.ifr_addr);
  a->sin_family = AF_INET;
  ::inet_pton(AF_INET, address, &a->sin_addr);
  if (::ioctl(s.get(), SIOCSIFADDR, &r) != 0) return std::string("address: ") + std::strerror(errno);
  auto* m = reinterpret_cast<sockaddr_in*>(&r.ifr_netmask);
  m->sin_family = AF_INET;
  ::inet_pton(AF_INET, "255.255.255.0", &m->sin_addr);
  if (::ioctl(s.get(), SIOCSIFNETMASK, &r) != 0) return std::string("netmask: ") + std::strerror(errno);
  if (::ioctl(s.get(), SIOCGIFFLAGS, &r) != 0) return std::string("flags: ") + std::strerror(errno);
  r.ifr_flags = short(r.ifr_flags | IFF_UP);
  if (::ioctl(s.get(), SIOCSIFFLAGS, &r) != 0) return std::string("up: ") + std::strerror(errno);
  return {};
}

// Runs `f` on a thread of its own inside the namespace `ns`; the calling thread's
// namespace stays as it is.
template <class F>
void InNamespace(int ns, F f) {
  std::thread([&] {
    if (::setns(ns, CLONE_NEWNET) == 0) f();
  }).join();
}

// Makes the remote host; the namespace's descriptor, or -1 with the reason in `why`.
int Make(std::string& why) {
  if (!InPrivateNetwork()) {
    why = "the link tests run without a network namespace of their own (not root?)";
    return -1;
  }
  int ns = -1;
  std::thread([&] {
    if (::unshare(CLONE_NEWNET) == 0) ns = ::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
  }).join();
  if (ns < 0) {
    why = std::string("no namespace for the remote host: ") + std::strerror(errno);
    return -1;
  }
  // One veth pair: kNearName here, kFarName in the remote namespace.
  Request r(RTM_NEWLINK, NLM_F_CREATE | NLM_F_EXCL);
  const ifinfomsg info{};
  r.Put(&info, sizeof info);
  r.Attribute(IFLA_IFNAME, kNearName, std::strlen(kNearName) + 1);
  rtattr* linkInfo = r.Begin(IFLA_LINKINFO);
  r.Attribute(IFLA_INFO_KIND, "veth", 5);
  rtattr* data = r.Begin(IFLA_INFO_DATA);
  rtattr* peer = r.Begin(VETH_INFO_PEER);
  r.Put(&info, sizeof info);
  r.Attribute(IFLA_IFNAME, kFarName, std::strlen(kFarName) + 1);
  const uint32_t nsFd = uint32_t(ns);
  r.Attribute(IFLA_NET_NS_FD, &nsFd, sizeof nsFd);
  r.End(peer);
  r.End(data);
  r.End(linkInfo);
  why = Send(r);
  if (why.empty()) why = Configure(kNearName, RemoteHost::kNearAddress);
  if (why.empty()) InNamespace(ns, [&] { why = Configure(kFarName, RemoteHost::kAddress); });
  if (!why.empty()) {
    ::close(ns);
    return -1;
  }
  return ns;
}

sockaddr_in Address(const char* text, int port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(uint16_t(port));
  ::inet_pton(AF_INET, text, &a.sin_addr);
  return a;
}

}  // namespace

const RemoteHost* RemoteHost::Get(std::string& why) {
  static std::once_flag once;
  static const RemoteHost* host = nullptr;
  static std::string reason;
  std::call_once(once, [] {
    const int ns = Make(reason);
    if (ns >= 0) host = new RemoteHost(ns);
  });
  why = reason;
  return host;
}

Fd RemoteHost::Socket() const {
  int fd = -1;
  InNamespace(ns_, [&] { fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0); });
  return Fd(fd);
}

Fd RemoteHost::ListenOn(int port, int backlog) const {
  return ListenSocket(Socket(), Address(kAddress, port), backlog);
}

Fd RemoteHost::Dial(int port, std::chrono::milliseconds limit) const {
  return ConnectWithin(Socket(), Address(kNearAddress, port), limit);
}

}  // namespace testpeer
