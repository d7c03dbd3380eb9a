#pragma once
// A wake-up from one thread to another that waits for it, without a lock.
//
// Notify marks the signal; a waiting (or the next) Wait returns and clears it, so a
// notification made between a waiter's check and its wait is never lost.

#include "link/CancelSignal.h"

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

  // For a wait that polls the signal next to other descriptors: readable while the
  // signal is marked (-1 when unusable). The waiting thread clears the mark with Clear
  // once it has seen it readable.
  int Fd() const { return fd_; }
  // Clears the mark without waiting. The waiting thread only.
  void Clear();

 private:
  int fd_ = -1;
};
