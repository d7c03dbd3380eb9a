/*
 * Runs IPv4 TCP on non-blocking descriptors, so that waits can be cut short by the cancel signal
 * and, in most cases, by a time limit. Transfers try the system call first and sleep in WaitFor
 * only when the kernel has nothing to give or take; WaitFor polls the socket together with the
 * cancel descriptor. Their deadline is fixed once on entry, so interruptions and partial transfers
 * share one limit. WaitForEnd is the counterpart for an idle connection: it watches for the end
 * and for wake signals, and leaves arriving data alone.
 */
#include "link/CTimedSocket.h"

#include <arpa/inet.h>
#include <linux/sockios.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

namespace {

using Clock = std::chrono::steady_clock;

// Milliseconds from now until `end`, rounded up; 0 once it has passed.
int MsUntil(Clock::time_point end) {
  // Rounding up keeps a wait from ending early: with 0.4 ms left this gives 1, where truncation
  // would give 0 and count as time run out.
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(end - Clock::now()).count();
  return left > 0 ? int(left) : 0;
}

Clock::time_point After(int ms) { return Clock::now() + std::chrono::milliseconds(ms); }

// Errors of accept that concern only the one connection that was being accepted.
bool IsPassingAcceptError(int e) {
  switch (e) {
    case ECONNABORTED: case EPROTO: case ENETDOWN: case ENOPROTOOPT: case EHOSTDOWN:
    case ENONET: case EHOSTUNREACH: case EOPNOTSUPP: case ENETUNREACH: case EPERM:
      return true;
    default:
      return false;
  }
}

// What tells that a connection has ended, in poll's terms: the far end's close (or
// the shutdown of its sending half), a reset, an error, a descriptor gone.
constexpr short kEndEvents = POLLRDHUP | POLLHUP | POLLERR | POLLNVAL;

// Options are best effort: a closed socket or a refusal by the kernel is passed over silently.
void SetIntOption(int fd, int level, int name, int value) {
  if (fd >= 0) ::setsockopt(fd, level, name, &value, sizeof value);
}

}  // namespace

CTimedSocket::CTimedSocket(const TimeLimits& limits, const CancelSignal& cancel)
    : limits_(limits), cancel_(cancel) {}

CTimedSocket::~CTimedSocket() { Close(); }

void CTimedSocket::Close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

// Returns poll's events for the socket, 0 when the time is up, or -1 on cancellation or a failed
// poll; a negative ms waits without limit. A positive result may be only POLLERR or POLLHUP, so
// callers must still try the operation or check the bits.
int CTimedSocket::WaitFor(short events, int ms) {
  const auto end = After(ms < 0 ? 0 : ms);
  for (;;) {
    if (cancel_.IsRaised()) return -1;
    pollfd p[2] = {{fd_, events, 0}, {cancel_.Fd(), POLLIN, 0}};
    const int r = ::poll(p, 2, ms < 0 ? -1 : MsUntil(end));
    if (r < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    // Asked before the socket's events, so cancellation wins when both come at once.
    if (cancel_.IsRaised()) return -1;
    if (p[0].revents != 0) return p[0].revents;
    // A wake that brought neither an event nor a cancellation goes round again for the time left.
    if (r == 0 || (ms >= 0 && MsUntil(end) == 0)) return 0;
  }
}

bool CTimedSocket::Listen(int port) {
  Close();
  if (port < 0 || port > 65535) return false;
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd_ < 0) return false;
  // Lets the port be bound again while connections of an earlier listener still linger in
  // TIME_WAIT.
  SetIntOption(fd_, SOL_SOCKET, SO_REUSEADDR, 1);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(uint16_t(port));
  a.sin_addr.s_addr = htonl(INADDR_ANY);
  if (::bind(fd_, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0 || ::listen(fd_, 5) != 0) {
    Close();
    return false;
  }
  return true;
}

bool CTimedSocket::Accept(CTimedSocket& target) {
  if (cancel_.IsRaised()) return false;
  const auto end = After(limits_.acceptMs);
  for (;;) {
    if (fd_ < 0) break;
    // Linux does not pass the listener's non-blocking mode on to accepted sockets, so it is asked
    // for again here.
    const int c = ::accept4(fd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (c >= 0) {
      // The old connection in target is dropped only now; a failed Accept leaves it as it was.
      target.Close();
      target.fd_ = c;
      return true;
    }
    const int e = errno;
    if (e == EINTR) continue;
    // A caller lost in the queue says nothing against the listener, so it is treated like an empty
    // queue. Other errors, such as EMFILE, leave the loop for the paced return below.
    if (e != EAGAIN && e != EWOULDBLOCK && !IsPassingAcceptError(e)) break;
    const int left = MsUntil(end);
    if (left == 0 || WaitFor(POLLIN, left) <= 0) return false;
  }
  cancel_.Sleep(MsUntil(end));  // no usable listener: pace the caller's retries
  return false;
}

bool CTimedSocket::WaitForCaller(const CancelSignal& wake) {
  if (fd_ < 0 || cancel_.IsRaised() || wake.IsRaised()) return false;
  // poll skips a negative descriptor, so a signal without one could not end an endless wait. The
  // limit then makes this return false now and again, and the caller can look at its flags.
  const int limit = (cancel_.Fd() >= 0 && wake.Fd() >= 0) ? -1 : limits_.acceptMs;
  for (;;) {
    pollfd p[3] = {{fd_, POLLIN, 0}, {cancel_.Fd(), POLLIN, 0}, {wake.Fd(), POLLIN, 0}};
    const int r = ::poll(p, 3, limit);
    if (r < 0 && errno == EINTR) continue;
    // Any event on the listener (a caller, or an error for Accept to meet) counts.
    return r > 0 && p[0].revents != 0 && !cancel_.IsRaised() && !wake.IsRaised();
  }
}

bool CTimedSocket::Connect(const char* address, int port) {
  Close();
  error_ = ECANCELED;
  if (cancel_.IsRaised()) return false;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(uint16_t(port));
  // error_ is set ahead to the reason for the next early return: cancelled above, a bad port or
  // address here.
  error_ = EINVAL;
  if (port < 0 || port > 65535 || ::inet_pton(AF_INET, address, &a.sin_addr) != 1) return false;
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd_ < 0) return Failed(errno);
  if (::connect(fd_, reinterpret_cast<const sockaddr*>(&a), sizeof a) == 0) return Succeeded();
  // A connect interrupted by a signal goes on in the background just like EINPROGRESS, so both go
  // to the wait below.
  if (errno != EINPROGRESS && errno != EINTR) {
    // Saved first, because Close may change errno.
    const int e = errno;
    Close();
    return Failed(e);
  }
  // The connection completes (or fails) in the background; wait for it, cancellably.
  int error = 0;
  socklen_t size = sizeof error;
  // There is no limit of our own; the kernel gives up an unanswered attempt itself. POLLOUT is
  // reported for a failed attempt too, so SO_ERROR decides.
  const int ready = WaitFor(POLLOUT, -1);
  if (ready <= 0 || ::getsockopt(fd_, SOL_SOCKET, SO_ERROR, &error, &size) != 0 || error != 0) {
    Close();
    return Failed(ready <= 0 ? ECANCELED : error != 0 ? error : EIO);
  }
  return Succeeded();
}

bool CTimedSocket::FarEndIs(const char* address) const {
  in_addr a{};
  const uint32_t far = PeerAddress();
  return far != 0 && address != nullptr && ::inet_pton(AF_INET, address, &a) == 1 &&
         a.s_addr == far;
}

// True means that the connection has ended or cannot be watched; false means cancelled, woken or
// out of time. Only wakeFd sets woken, so a wake through alsoWakeFd looks like a timeout.
bool CTimedSocket::WaitForEnd(int wakeFd, int alsoWakeFd, int ms, bool& woken) {
  woken = false;
  if (fd_ < 0) return true;
  const auto end = After(ms < 0 ? 0 : ms);
  for (;;) {
    if (cancel_.IsRaised()) return false;
    // POLLIN is left out on purpose: bytes from the far end must not wake us.
    pollfd p[4] = {{fd_, POLLRDHUP, 0},
                   {cancel_.Fd(), POLLIN, 0},
                   {wakeFd, POLLIN, 0},
                   {alsoWakeFd, POLLIN, 0}};
    const int r = ::poll(p, 4, ms < 0 ? -1 : MsUntil(end));
    if (r < 0) {
      if (errno == EINTR) continue;
      return true;  // no way to watch the connection: give it up rather than spin
    }
    // Looked at before the wake descriptors, so an end that comes together with a wake is still
    // reported, with woken left false. poll reports POLLHUP, POLLERR and POLLNVAL without being
    // asked.
    if ((p[0].revents & kEndEvents) != 0) return true;
    woken = (p[2].revents & POLLIN) != 0;
    if (woken || (p[3].revents & POLLIN) != 0 || cancel_.IsRaised()) return false;
    if (r == 0 || (ms >= 0 && MsUntil(end) == 0)) return false;
  }
}

bool CTimedSocket::WaitForHangUp(const CancelSignal& wake, const CancelSignal* alsoWake) {
  if (fd_ < 0) return true;
  if (cancel_.IsRaised() || wake.IsRaised() || (alsoWake != nullptr && alsoWake->IsRaised()))
    return false;
  // As in WaitForCaller, a signal without a descriptor calls for a limited wait, so false can also
  // mean that nothing has happened yet.
  const bool usable =
      cancel_.Fd() >= 0 && wake.Fd() >= 0 && (alsoWake == nullptr || alsoWake->Fd() >= 0);
  bool woken = false;
  return WaitForEnd(wake.Fd(), alsoWake != nullptr ? alsoWake->Fd() : -1,
                    usable ? -1 : limits_.acceptMs, woken);
}

bool CTimedSocket::WaitForWakeOrHangUp(WakeSignal& wake, int ms) {
  bool woken = false;
  const bool ended = WaitForEnd(wake.Fd(), -1, ms < 0 ? 0 : ms, woken);
  // Cleared only when its wake was seen, so one that coincides with the connection's end stays
  // pending.
  if (woken) wake.Clear();
  return ended;
}

uint32_t CTimedSocket::PeerAddress() const {
  sockaddr_in a{};
  socklen_t size = sizeof a;
  if (fd_ < 0 || ::getpeername(fd_, reinterpret_cast<sockaddr*>(&a), &size) != 0 ||
      a.sin_family != AF_INET)
    return 0;
  return a.sin_addr.s_addr;
}

// Returns whatever has arrived, up to length bytes, 0 once the far end has closed, or -1. It
// leaves error_ untouched, unlike ReceiveWithin, which tells a timeout from a cancellation there.
int CTimedSocket::Receive(void* buffer, int length) {
  if (fd_ < 0 || length <= 0 || cancel_.IsRaised()) return -1;
  const auto end = After(limits_.transferMs);
  for (;;) {
    const ssize_t r = ::recv(fd_, buffer, std::size_t(length), MSG_DONTWAIT);
    if (r >= 0) return int(r);
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return -1;
    const int left = MsUntil(end);
    if (left == 0 || WaitFor(POLLIN, left) <= 0) return -1;
  }
}

int CTimedSocket::ReceiveWithin(void* buffer, int length, int ms) {
  error_ = ECANCELED;
  if (fd_ < 0 || length <= 0 || cancel_.IsRaised()) return -1;
  error_ = 0;
  const auto end = After(ms);
  for (;;) {
    const ssize_t r = ::recv(fd_, buffer, std::size_t(length), MSG_DONTWAIT);
    if (r >= 0) return int(r);
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return Failed(errno), -1;
    const int left = MsUntil(end);
    if (left == 0) return Failed(ETIMEDOUT), -1;
    if (const int w = WaitFor(POLLIN, left); w <= 0) return Failed(w == 0 ? ETIMEDOUT : ECANCELED), -1;
  }
}

int CTimedSocket::ReceiveAll(void* buffer, int length) {
  error_ = ECANCELED;
  if (fd_ < 0 || length <= 0 || cancel_.IsRaised()) return -1;
  error_ = 0;
  const auto end = After(limits_.transferMs);  // one limit for the whole length
  char* p = static_cast<char*>(buffer);
  int got = 0;
  while (got < length) {
    const ssize_t r = ::recv(fd_, p + got, std::size_t(length - got), MSG_DONTWAIT);
    if (r > 0) {
      got += int(r);
      continue;
    }
    // A close part-way also gives 0: if 100 of 160 bytes came first, they are in the buffer but
    // their number is not reported.
    if (r == 0) return 0;
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return TransferFailed(errno);
    const int left = MsUntil(end);
    if (left == 0) return TransferFailed(ETIMEDOUT);
    if (const int w = WaitFor(POLLIN, left); w <= 0) return TransferFailed(w == 0 ? ETIMEDOUT : ECANCELED);
  }
  return length;
}

int CTimedSocket::Send(const void* data, int length) {
  error_ = ECANCELED;
  // Reset even for a call refused below, so a count from an earlier Send is not taken for this
  // one.
  sent_ = 0;
  if (fd_ < 0 || length < 0 || cancel_.IsRaised()) return -1;
  error_ = 0;
  const auto end = After(limits_.transferMs);
  const char* p = static_cast<const char*>(data);
  while (sent_ < length) {
    // MSG_NOSIGNAL turns a write to a closed connection into EPIPE; the default SIGPIPE would end
    // the process.
    const ssize_t r = ::send(fd_, p + sent_, std::size_t(length - sent_), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (r > 0) {
      sent_ += int(r);
      continue;
    }
    if (r < 0 && errno == EINTR) continue;
    if (r < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return TransferFailed(errno);
    const int left = MsUntil(end);
    if (left == 0) return TransferFailed(ETIMEDOUT);
    if (const int w = WaitFor(POLLOUT, left); w <= 0) return TransferFailed(w == 0 ? ETIMEDOUT : ECANCELED);
  }
  return length;
}

// Never waits and does not look at the cancel signal, so it still works after cancellation. A full
// send buffer is a failure here (EAGAIN), and part of the data may already be queued: after 300 of
// 500 bytes the stream stops mid-message.
int CTimedSocket::SendAtOnce(const void* data, int length) {
  if (fd_ < 0 || length < 0) return TransferFailed(EBADF);
  const char* p = static_cast<const char*>(data);
  int sent = 0;
  while (sent < length) {
    const ssize_t r = ::send(fd_, p + sent, std::size_t(length - sent), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (r > 0) {
      sent += int(r);
      continue;
    }
    if (r < 0 && errno == EINTR) continue;
    return TransferFailed(r < 0 ? errno : EPIPE);
  }
  error_ = 0;
  return length;
}

int CTimedSocket::WaitWritable() {
  if (fd_ < 0) return -1;
  const int r = WaitFor(POLLOUT, limits_.writableMs);
  if (r <= 0) return r;
  // Checked first, since poll can report POLLOUT along with an error.
  if (r & (POLLERR | POLLNVAL)) return -1;
  return (r & POLLOUT) ? 1 : -1;
}

// The bytes stay queued for the next receive. 0 means that the far end has closed; -1 covers both
// an error and nothing there yet.
int CTimedSocket::Peek(void* buffer, int length) {
  if (fd_ < 0 || length <= 0) return -1;
  ssize_t r;
  do {
    r = ::recv(fd_, buffer, std::size_t(length), MSG_PEEK | MSG_DONTWAIT);
  } while (r < 0 && errno == EINTR);
  return r < 0 ? -1 : int(r);
}

void CTimedSocket::SetNoDelay() { SetIntOption(fd_, IPPROTO_TCP, TCP_NODELAY, 1); }

void CTimedSocket::SetSendBuffer(int bytes) { SetIntOption(fd_, SOL_SOCKET, SO_SNDBUF, bytes); }

void CTimedSocket::SetReceiveBuffer(int bytes) { SetIntOption(fd_, SOL_SOCKET, SO_RCVBUF, bytes); }

// Holds back POLLOUT, and with it the waits in Send and WaitWritable, while this much data is
// still unsent in the kernel.
void CTimedSocket::SetUnsentLimit(int bytes) {
  SetIntOption(fd_, IPPROTO_TCP, TCP_NOTSENT_LOWAT, bytes);
}

// Counts bytes not yet sent at all, without those sent and awaiting acknowledgement; -1 keeps a
// failed query apart from an empty queue.
int CTimedSocket::UnsentBytes() const {
  int bytes = 0;
  if (fd_ < 0 || ::ioctl(fd_, SIOCOUTQNSD, &bytes) != 0) return -1;
  return bytes;
}
