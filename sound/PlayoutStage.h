#pragma once
// Playout on the device's demand: the voice path's other way of turning received
// blocks into sound. Instead of one ring block per ⅛ s notification, the sound layer
// asks the stage for sound whenever its device needs more (a few milliseconds at a
// time), and the stage plays each block from the moment it has arrived, at a rate of
// its own choosing. The layer calls it on its own thread, under its own lock, so
// Begin, Render and Push never overlap.
//
// A layer that feeds its device on arrival calls Push instead of Render: once for
// each wake-up by the receiving thread (ArrivalWake), it writes what the stage hands
// it into the device's stream at the place the stage says, and the device asks for
// nothing in between.

#include <cstdint>

#include "sound/SoundBackend.h"

// Where a push's sound goes in the device's stream, in frames of the stream format.
struct PushedSound {
  int32_t frames = 0;       // written to `out`: the sound, then what follows it
  int32_t soundFrames = 0;  // of which the sound; the rest (a fading tail) is played
                            // only if the next push comes too late to overwrite it
  int32_t startFrames = 0;  // the first frame's place (0 or more), counted from the
                            // end of the sound of the push before (or from the
                            // stream's start for the first): 0 overwrites that
                            // push's tail
};

class PlayoutStage {
 public:
  virtual ~PlayoutStage() = default;

  // The sound layer, when a running period begins and before it asks for sound:
  // `setup` is the device's (stream format, block size, silence), `periodFrames` how
  // much the device asks for at a time and `queueFrames` how much the layer keeps
  // queued ahead of the ear, both in frames of the stream format (estimates). May
  // allocate; Render must not.
  virtual void Begin(const SoundSetup& setup, int32_t periodFrames, int32_t queueFrames) = 0;

  // The sound layer, whenever its device needs sound: writes `frames` whole frames to
  // `out` (frames * blockAlign bytes). No allocation, no lock, no wait.
  virtual void Render(uint8_t* out, int32_t frames) = 0;

  // The sound layer, when the receiving thread has woken it: writes into `out` (room
  // for `capacityFrames`) the sound of the blocks that arrived, resampled, and says
  // where it goes. `aheadFrames`: how much of the sound pushed so far the device has
  // still to take (negative: it has taken that much beyond its end, of the tail and
  // then silence); `speakerFrames`: what the device has taken since Begin, its clock.
  // Nothing to write: frames 0. No allocation, no lock, no wait. A stage that can
  // only be asked for sound writes nothing.
  virtual PushedSound Push(uint8_t* out, int32_t capacityFrames, int32_t aheadFrames, int64_t speakerFrames) {
    (void)out, (void)capacityFrames, (void)aheadFrames, (void)speakerFrames;
    return {};
  }
};
