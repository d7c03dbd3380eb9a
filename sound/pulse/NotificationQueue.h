#pragma once
// The wake-ups of one looping sound buffer: a queue of block indices from the
// sound server's thread to the buffer's pump, with a bounded wait.
//
// One producer (the thread that moves the cursor) and one consumer (the pump). The
// producer publishes each index with a release store of the tail and rings an
// eventfd; the consumer waits on the eventfd with poll() and takes indices in order.
// No lock and no allocation after Open().

#include <atomic>
#include <cstdint>

class NotificationQueue {
 public:
  NotificationQueue() = default;
  ~NotificationQueue();
  NotificationQueue(const NotificationQueue&) = delete;
  NotificationQueue& operator=(const NotificationQueue&) = delete;

  // Makes the eventfd. Returns false when the system refuses one. Call once, before
  // any other operation.
  bool Open();
  bool IsOpen() const { return fd_ >= 0; }

  // Producer: queues `index`. Never blocks. When kCapacity indices already wait (the
  // pump is hopelessly behind) the new one is dropped.
  void Post(int32_t index);

  // Consumer: the oldest queued index, waiting at most timeoutMs (0: do not wait).
  // Returns -1 on time-out, when the queue was never opened, and after Wake().
  int32_t Wait(int timeoutMs);

  // Any thread: the consumer's Wait in progress and every later one return -1 at
  // once, until Reset().
  void Wake();

  // Drops every queued index and undoes Wake(). Only while neither Post nor Wait runs.
  void Reset();

  // Indices queued and not yet taken (from raw reads; for tests and checks).
  int32_t Pending() const;

  static constexpr uint32_t kCapacity = 64;

 private:
  void Ring();

  int fd_ = -1;
  std::atomic<uint32_t> head_{0};  // next to take; written by the consumer
  std::atomic<uint32_t> tail_{0};  // next free; written by the producer
  std::atomic<int32_t> woken_{0};
  int32_t slots_[kCapacity] = {};
};
