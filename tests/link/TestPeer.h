#pragma once
// The far end of a call for tests: plain POSIX sockets on loopback that speak the
// wire format (blocks of blockSize bytes, back to back), written apart from the
// link's own socket adapter so that the tests do not trust what they test.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <thread>
#include <utility>
#include <vector>

namespace testpeer {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using Bytes = std::vector<uint8_t>;

// An owned file descriptor.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  Fd& operator=(Fd&& o) noexcept {
    Reset();
    fd_ = std::exchange(o.fd_, -1);
    return *this;
  }
  ~Fd() { Reset(); }
  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  void Reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

inline sockaddr_in Loopback(int port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(uint16_t(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return a;
}

// A port nobody holds right now on any local address.
inline int FreePort() {
  Fd s(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_ANY);
  if (::bind(s.get(), reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return -1;
  socklen_t size = sizeof a;
  ::getsockname(s.get(), reinterpret_cast<sockaddr*>(&a), &size);
  return ntohs(a.sin_port);
}

// Connects the nonblocking socket `s` to `a`, waiting up to `limit`. Invalid Fd when
// refused or not made in time; errno tells which.
inline Fd ConnectWithin(Fd s, const sockaddr_in& a, std::chrono::milliseconds limit) {
  if (::connect(s.get(), reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0) {
    if (errno != EINPROGRESS) return Fd();
    pollfd p{s.get(), POLLOUT, 0};
    if (::poll(&p, 1, int(limit.count())) != 1) {
      errno = ETIMEDOUT;
      return Fd();
    }
    int error = 0;
    socklen_t size = sizeof error;
    ::getsockopt(s.get(), SOL_SOCKET, SO_ERROR, &error, &size);
    if (error != 0) {
      errno = error;
      return Fd();
    }
  }
  return s;
}

// One dial to 127.0.0.1:port, waiting up to `limit`. `receiveBuffer` > 0 is set
// before the dial (a small one keeps the peer's window small). `from` (a loopback
// address such as "127.0.0.2") makes the dial come from another local "host".
// Invalid Fd when refused or not made in time; errno tells which.
inline Fd Dial(int port, std::chrono::milliseconds limit = 2000ms, int receiveBuffer = 0,
               const char* from = nullptr) {
  Fd s(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (receiveBuffer > 0) {
    ::setsockopt(s.get(), SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
  }
  if (from != nullptr) {
    sockaddr_in source{};
    source.sin_family = AF_INET;
    if (::inet_pton(AF_INET, from, &source.sin_addr) != 1 ||
        ::bind(s.get(), reinterpret_cast<const sockaddr*>(&source), sizeof source) != 0)
      return Fd();
  }
  return ConnectWithin(std::move(s), Loopback(port), limit);
}

// One dial to `address` (dotted-decimal IPv4) at `port`, waiting up to `limit`.
inline Fd DialTo(const char* address, int port, std::chrono::milliseconds limit = 2000ms) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(uint16_t(port));
  if (::inet_pton(AF_INET, address, &a.sin_addr) != 1) return Fd();
  return ConnectWithin(Fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0)), a, limit);
}

// Dials until the link's listener is up (it opens it a moment after StartLink).
inline Fd DialWhenListening(int port, std::chrono::milliseconds limit = 3000ms,
                            int receiveBuffer = 0, const char* from = nullptr) {
  const auto end = Clock::now() + limit;
  while (Clock::now() < end) {
    Fd s = Dial(port, 2000ms, receiveBuffer, from);
    if (s) return s;
    std::this_thread::sleep_for(5ms);
  }
  return Fd();
}

// Makes the socket `s` listen on `a` with SO_REUSEADDR. Invalid Fd when it cannot.
inline Fd ListenSocket(Fd s, const sockaddr_in& a, int backlog) {
  const int one = 1;
  ::setsockopt(s.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  if (::bind(s.get(), reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0 ||
      ::listen(s.get(), backlog) != 0) {
    return Fd();
  }
  return s;
}

// A listener on 127.0.0.1:port. While it listens, a listener on every address
// (the link's) cannot bind the same port.
inline Fd ListenOn(int port, int backlog = 5) {
  return ListenSocket(Fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0)),
                      Loopback(port), backlog);
}

// A socket bound to 127.0.0.1:port without listening (and without SO_REUSEADDR): a
// dial there is refused, and nobody else can bind the port on every address.
inline Fd BindOnly(int port) {
  Fd s(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  const sockaddr_in a = Loopback(port);
  if (::bind(s.get(), reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0) return Fd();
  return s;
}

// True when `fd` becomes readable (or ends) within `limit`.
inline bool Readable(int fd, std::chrono::milliseconds limit) {
  pollfd p{fd, POLLIN, 0};
  return ::poll(&p, 1, int(limit.count())) == 1;
}

inline Fd AcceptWithin(const Fd& listener, std::chrono::milliseconds limit = 3000ms) {
  if (!Readable(listener.get(), limit)) return Fd();
  return Fd(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
}

// Writes all of `data` within `limit`.
inline bool SendAll(const Fd& s, const uint8_t* data, std::size_t size,
                    std::chrono::milliseconds limit = 3000ms) {
  const auto end = Clock::now() + limit;
  std::size_t sent = 0;
  while (sent < size) {
    const ssize_t r = ::send(s.get(), data + sent, size - sent, MSG_NOSIGNAL);
    if (r > 0) {
      sent += std::size_t(r);
      continue;
    }
    if (r < 0 && errno != EAGAIN && errno != EINTR) return false;
    if (Clock::now() >= end) return false;
    pollfd p{s.get(), POLLOUT, 0};
    ::poll(&p, 1, 10);
  }
  return true;
}
inline bool SendAll(const Fd& s, const Bytes& data) { return SendAll(s, data.data(), data.size()); }

// Reads exactly `size` bytes within `limit`; empty when the stream ended or stalled.
inline Bytes ReceiveExactly(const Fd& s, std::size_t size, std::chrono::milliseconds limit = 3000ms) {
  const auto end = Clock::now() + limit;
  Bytes out(size);
  std::size_t got = 0;
  while (got < size) {
    const ssize_t r = ::recv(s.get(), out.data() + got, size - got, 0);
    if (r > 0) {
      got += std::size_t(r);
      continue;
    }
    if (r == 0 || (errno != EAGAIN && errno != EINTR)) return {};
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
    if (left <= 0ms || !Readable(s.get(), left)) return {};
  }
  return out;
}

// Reads until the stream ends (end of file or reset) within `limit`: the bytes that
// came before the end, or -1 when it did not end in time.
inline long BytesBeforeEnd(const Fd& s, std::chrono::milliseconds limit = 3000ms) {
  const auto end = Clock::now() + limit;
  long total = 0;
  uint8_t sink[65536];
  for (;;) {
    const ssize_t r = ::recv(s.get(), sink, sizeof sink, 0);
    if (r == 0 || (r < 0 && errno != EAGAIN && errno != EINTR)) return total;
    if (r > 0) total += long(r);
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
    if (left <= 0ms) return -1;
    if (r < 0) Readable(s.get(), left);
  }
}

// True when the stream ends (end of file or reset) within `limit`; bytes still in
// flight before the end are read and dropped.
inline bool SeesEnd(const Fd& s, std::chrono::milliseconds limit = 3000ms) {
  return BytesBeforeEnd(s, limit) >= 0;
}

// A distinct block for each number: its number in the first four bytes, then bytes
// of a generator seeded by it.
inline Bytes MakeBlock(uint32_t number, std::size_t size) {
  Bytes b(size);
  uint32_t x = number * 2654435761u + 12345u;
  for (std::size_t i = 0; i < size; ++i) {
    x = x * 1103515245u + 12345u;
    b[i] = uint8_t(x >> 16);
  }
  for (std::size_t i = 0; i < 4 && i < size; ++i) b[i] = uint8_t(number >> (8 * i));
  return b;
}
inline uint32_t BlockNumber(const uint8_t* b) {
  return uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
}

}  // namespace testpeer
