#pragma once
// Playout on the device's demand: the voice path's other way of turning received
// blocks into sound. Instead of one ring block per ⅛ s notification, the sound layer
// asks the stage for sound whenever its device needs more (a few milliseconds at a
// time), and the stage plays each block from the moment it has arrived, at a rate of
// its own choosing. The layer calls it on its own thread, under its own lock, so
// Begin and Render never overlap.

#include <cstdint>

#include "sound/SoundBackend.h"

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
};
