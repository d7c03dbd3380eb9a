#include "sound/pulse/NotificationQueue.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

NotificationQueue::~NotificationQueue() {
  if (fd_ >= 0) ::close(fd_);
}

bool NotificationQueue::Open() {
  fd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  return fd_ >= 0;
}

void NotificationQueue::Ring() {
  const uint64_t one = 1;
  // Can only fail when the counter is about to overflow, and then it is rung anyway.
  [[maybe_unused]] const ssize_t n = ::write(fd_, &one, sizeof one);
}

void NotificationQueue::Post(int32_t index) {
  if (fd_ < 0) return;
  const uint32_t tail = tail_.load(std::memory_order_relaxed);  // own index
  // Acquire: the consumer has finished reading the slot it gave back.
  if (tail - head_.load(std::memory_order_acquire) >= kCapacity) return;
  slots_[tail % kCapacity] = index;
  // Release: the slot is written before the consumer can see it queued.
  tail_.store(tail + 1, std::memory_order_release);
  Ring();
}

int32_t NotificationQueue::Wait(int timeoutMs) {
  if (fd_ < 0) return -1;
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    // Acquire: pairs with the release in Wake().
    if (woken_.load(std::memory_order_acquire) != 0) return -1;
    const uint32_t head = head_.load(std::memory_order_relaxed);  // own index
    // Acquire: the producer's slot write is visible before it is read.
    if (tail_.load(std::memory_order_acquire) != head) {
      const int32_t index = slots_[head % kCapacity];
      // Release: the slot is read before the producer may reuse it.
      head_.store(head + 1, std::memory_order_release);
      return index;
    }
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return -1;
    pollfd p{fd_, POLLIN, 0};
    const int ready = ::poll(&p, 1, int(left.count()));
    if (ready < 0 && errno != EINTR) return -1;
    if (ready > 0) {
      uint64_t count = 0;  // clears the doorbell; the queue itself says what came
      [[maybe_unused]] const ssize_t n = ::read(fd_, &count, sizeof count);
    }
  }
}

void NotificationQueue::Wake() {
  if (fd_ < 0) return;
  woken_.store(1, std::memory_order_release);
  Ring();
}

void NotificationQueue::Reset() {
  head_.store(tail_.load(std::memory_order_acquire), std::memory_order_release);
  woken_.store(0, std::memory_order_release);
  if (fd_ >= 0) {
    uint64_t count = 0;
    [[maybe_unused]] const ssize_t n = ::read(fd_, &count, sizeof count);
  }
}

int32_t NotificationQueue::Pending() const {
  return int32_t(tail_.load(std::memory_order_acquire) - head_.load(std::memory_order_acquire));
}
