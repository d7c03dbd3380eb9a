/*
 * Carries wake-ups between threads on a nonblocking eventfd, whose counter stays above zero from
 * Notify until Clear, so several notifications before one wait merge into a single wake-up.
 */
#include "link/WakeSignal.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

WakeSignal::WakeSignal() : fd_(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}

WakeSignal::~WakeSignal() {
  if (fd_ >= 0) ::close(fd_);
}

void WakeSignal::Notify() {
  if (fd_ < 0) return;
  const uint64_t one = 1;
  // A full counter (never in practice) already means "notified".
  (void)!::write(fd_, &one, sizeof one);
}

void WakeSignal::Clear() {
  if (fd_ < 0) return;
  uint64_t count;
  (void)!::read(fd_, &count, sizeof count);  // nonblocking: nothing to read is fine
}

void WakeSignal::Wait(int ms, const CancelSignal& cancel) {
  if (fd_ < 0) {
    cancel.Sleep(ms);
    return;
  }
  pollfd p[2] = {{fd_, POLLIN, 0}, {cancel.Fd(), POLLIN, 0}};
  // Cancellation, a timeout or an interrupted poll returns without touching the mark.
  if (::poll(p, cancel.Fd() >= 0 ? 2 : 1, ms) > 0 && (p[0].revents & POLLIN) != 0) Clear();
}
