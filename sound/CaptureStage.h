#pragma once
// What goes from the microphone into SendRing: the one place where a captured block
// becomes a block for the link. The capture pump hands its stage every completed
// block with the block's place on the capture clock; the classic stage copies it
// into the ring, or drops it when the ring is full. A stage that works on the sound
// itself (an echo canceller, fed with what was played from a ReferenceTap) takes
// the classic one's place.

#include <cstdint>

#include "sound/BlockClock.h"
#include "sound/SoundBackend.h"

class CaptureStage {
 public:
  virtual ~CaptureStage() = default;

  // The capture pump, when it starts, before its first wait; as PlaybackStage::Begin.
  virtual void Begin(const SoundSetup& setup) = 0;

  // The capture pump, once per notification, before it locks the block at `time`:
  // whether the stage takes it. False drops the block without a lock.
  virtual bool Wants(const BlockTime& time) = 0;

  // The capture pump, after a successful lock of a block Wants took: the `length`
  // bytes of `region` (at most blockSize) were recorded from `time.position` on. The
  // region is the device's; it is valid only during the call. No allocation, no
  // lock, no wait.
  virtual void Take(const uint8_t* region, int32_t length, const BlockTime& time) = 0;
};
