#pragma once
// Where a block lies on the clock of its looping buffer.
//
// A buffer's cursor moves by the device's own clock through 16 blocks and, when the
// buffer is not a whole number of blocks, the few bytes after the last one. A
// position counts the bytes the cursor has moved through since the lap of the first
// notification of a running period: block k of lap L begins at
// L * bufferBytes + k * blockSize. The pump of a buffer keeps one BlockClock and
// learns from it, at each notification, where the block it fills or copies lies.

#include <chrono>
#include <cstdint>

#include "sound/SoundBackend.h"

struct BlockTime {
  int32_t block = 0;     // the block of the looping buffer (0..15) the pump fills or copies
  int64_t position = 0;  // position of that block's first byte
  int64_t cursor = 0;    // position of the block start whose notification this is
  int64_t cursorNs = 0;  // steady clock (ns) when the pump took that notification
};

class BlockClock {
 public:
  // A buffer of `bufferBytes` whose blocks are `blockBytes` long.
  BlockClock(int32_t bufferBytes, int32_t blockBytes)
      : bufferBytes_(bufferBytes), blockSize_(blockBytes) {}

  // The pump, for notification r (0..15), taken now. The cursor reached the start
  // of block r: a notification whose index is not above the last one begins a new
  // lap (the same index twice is a whole lap). Playback fills the block after r.
  BlockTime Ahead(int r) {
    Reach(r);
    BlockTime t = Now(r);
    t.block = (r + 1) % kSoundBlocks;
    t.position = t.block == 0 ? (laps_ + 1) * bufferBytes_ : t.cursor + blockSize_;
    return t;
  }
  // The same for capture, which copies the block before r, the one just completed.
  BlockTime Behind(int r) {
    Reach(r);
    BlockTime t = Now(r);
    t.block = (r + kSoundBlocks - 1) % kSoundBlocks;
    t.position = r == 0 ? (laps_ - 1) * bufferBytes_ + int64_t(kSoundBlocks - 1) * blockSize_
                        : t.cursor - blockSize_;
    return t;
  }

 private:
  void Reach(int r) {
    if (last_ >= 0 && r <= last_) ++laps_;
    last_ = r;
  }
  BlockTime Now(int r) const {
    BlockTime t;
    t.cursor = laps_ * bufferBytes_ + int64_t(r) * blockSize_;
    t.cursorNs = std::chrono::duration_cast<std::chrono::nanoseconds>(
                     std::chrono::steady_clock::now().time_since_epoch())
                     .count();
    return t;
  }

  int64_t bufferBytes_;
  int64_t blockSize_;
  int64_t laps_ = 0;
  int last_ = -1;  // the last notification; -1 before the first
};
