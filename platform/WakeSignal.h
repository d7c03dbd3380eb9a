#pragma once
// A wake-up from one thread to another that waits for it, without a lock.
//
// Notify marks the signal; a waiting (or the next) Wait returns and clears it, so a
// notification made between a waiter's check and its wait is never lost.

#include "platform/CancelSignal.h"

class WakeSignal {
 public:
  WakeSignal();  // when the kernel refuses an eventfd, Wait only sleeps its limit
  ~WakeSignal();
  WakeSignal(const WakeSignal&) = delete;
  WakeSignal& operator=(const WakeSignal&) = delete;

  // Any thread; never blocks.
  void Notify();

  // Waits until notified, `cancel` is raised, or `ms` have passed; clears the mark.
  // One waiting thread at a time.
  void Wait(int ms, const CancelSignal& cancel);

  // False when no eventfd could be made (waits then only sleep).
  bool Usable() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};
