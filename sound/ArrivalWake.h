#pragma once
// The receiving thread's word to a playout that feeds the sound server on arrival:
// after each block it publishes in ReceiveRing, it nudges the sound layer's thread
// once, through an eventfd that layer watches. No lock, no allocation, one system call
// while a playout listens, none otherwise (the classic playback never listens).

#include <atomic>
#include <cstdint>

class ArrivalWake {
 public:
  // The sound layer, when its playout starts listening: `fd` an eventfd (non-blocking)
  // it watches. -1 stops the nudges, and returns only once no nudge can still reach
  // the descriptor listened to before (a nudge under way is waited for: one write), so
  // the layer may close it then without a nudge landing in whatever file is next given
  // that number.
  void Listen(int fd);

  // The receiving thread, after ReceiveRing.AdvanceWrite(): wakes the listener, if any.
  // A nudge still unread when the next comes adds to it; the listener reads them all
  // at once. Never blocks.
  void Nudge();

  // The listener, on its thread: takes the nudges counted so far (0: none).
  static uint64_t Take(int fd);

 private:
  std::atomic<int> fd_{-1};
  std::atomic<int32_t> nudging_{0};  // nudges between their reading of fd_ and their write
};

extern ArrivalWake arrivalWake;
