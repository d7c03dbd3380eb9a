#include "sound/ArrivalWake.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <thread>

ArrivalWake arrivalWake;

// Nudge announces itself before it reads the descriptor, Listen(-1) withdraws the
// descriptor before it looks for nudges under way: with sequentially consistent order
// on both sides, either the nudge sees -1 or Listen sees the nudge and waits for it.
void ArrivalWake::Listen(int fd) {
  fd_.store(fd, std::memory_order_seq_cst);
  if (fd >= 0) return;
  while (nudging_.load(std::memory_order_seq_cst) != 0) std::this_thread::yield();
}

void ArrivalWake::Nudge() {
  nudging_.fetch_add(1, std::memory_order_seq_cst);
  const int fd = fd_.load(std::memory_order_seq_cst);
  // Full (2^64 - 2 nudges unread) cannot happen; a failed write leaves the block for
  // the next nudge.
  if (fd >= 0) (void)eventfd_write(fd, 1);
  nudging_.fetch_sub(1, std::memory_order_release);
}

uint64_t ArrivalWake::Take(int fd) {
  eventfd_t n = 0;
  return eventfd_read(fd, &n) == 0 ? uint64_t(n) : 0;
}
