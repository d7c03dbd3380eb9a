#pragma once
// A one-way signal that ends every wait polling on it, from any thread.
//
// Once raised it stays raised. Blocking waits poll Fd() next to their own file
// descriptor, so raising the signal makes them return at once. No lock.

#include <atomic>
#include <cstdint>

class CancelSignal {
 public:
  CancelSignal();  // not raised; when the kernel refuses an eventfd, waits only run to their limits
  ~CancelSignal();
  CancelSignal(const CancelSignal&) = delete;
  CancelSignal& operator=(const CancelSignal&) = delete;

  // Any thread, any number of times. Wakes every present and future wait.
  void Raise();
  // Any thread: true once Raise has been called.
  bool IsRaised() const { return raised_.load(std::memory_order_acquire) != 0; }
  // A descriptor that is readable once the signal is raised (-1 when none could be made).
  int Fd() const { return fd_; }
  // Sleeps up to `ms` milliseconds, less when the signal is raised. Returns IsRaised().
  bool Sleep(int ms) const;

 private:
  int fd_ = -1;
  std::atomic<int32_t> raised_{0};
};
