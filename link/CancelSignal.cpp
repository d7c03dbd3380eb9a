#include "link/CancelSignal.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <thread>

CancelSignal::CancelSignal() : fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

CancelSignal::~CancelSignal() {
  if (fd_ >= 0) ::close(fd_);
}

void CancelSignal::Raise() {
  raised_.store(1, std::memory_order_release);
  if (fd_ >= 0) {
    const uint64_t one = 1;
    // The counter is never read, so it stays readable; a full counter is just as readable.
    [[maybe_unused]] ssize_t r = ::write(fd_, &one, sizeof one);
  }
}

bool CancelSignal::Sleep(int ms) const {
  using Clock = std::chrono::steady_clock;
  const auto end = Clock::now() + std::chrono::milliseconds(ms);
  while (!IsRaised()) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(end - Clock::now()).count();
    if (left <= 0) break;
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, int(left)) < 0 && errno != EINTR) {
      std::this_thread::sleep_for(std::chrono::milliseconds(left));  // poll unusable: plain sleep
    }
  }
  return IsRaised();
}
