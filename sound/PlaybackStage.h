#pragma once
// What the playback pump writes into the device: the one place where a received
// block becomes sound. The pump asks its stage once per notification, for the block
// one ahead of the cursor; the classic stage plays ReceiveRing's next block or
// silence. A stage with a strategy of its own (when to play what arrived, at which
// rate) takes the classic one's place.

#include <cstdint>

#include "sound/BlockClock.h"
#include "sound/SoundBackend.h"

class PlaybackStage {
 public:
  virtual ~PlaybackStage() = default;

  // The playback pump, when it starts, before its first wait: a new running period
  // begins in `setup` (the device's stream format, block size and silence); block
  // positions start afresh. The stage must not allocate from here on.
  virtual void Begin(const SoundSetup& setup) = 0;

  // The playback pump, once per notification, before it locks the block: the block
  // at `time` is to be written next. Whatever the stage decides here holds although
  // the lock may fail (then Fill is not called for this block).
  virtual void Prepare(const BlockTime& time) = 0;

  // The playback pump, after a successful lock of the block Prepare was told of:
  // writes all `length` bytes of `region` (length at most blockSize), which are heard
  // from the block's position on. No allocation, no lock, no wait.
  virtual void Fill(uint8_t* region, int32_t length) = 0;
};
