#include "sound/ArrivalWake.h"

#include <sys/eventfd.h>
#include <unistd.h>

ArrivalWake arrivalWake;

void ArrivalWake::Nudge() {
  const int fd = fd_.load(std::memory_order_acquire);
  if (fd < 0) return;
  // Full (2^64 - 2 nudges unread) cannot happen; a failed write leaves the block for
  // the next nudge.
  (void)eventfd_write(fd, 1);
}

uint64_t ArrivalWake::Take(int fd) {
  eventfd_t n = 0;
  return eventfd_read(fd, &n) == 0 ? uint64_t(n) : 0;
}
