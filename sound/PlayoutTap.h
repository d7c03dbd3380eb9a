#pragma once
// Low-latency playout with its sound kept for the echo canceller: wraps the playout
// stage the device uses and puts everything it renders into the reference tap, with
// the moment it will be heard. A request is answered when the server's queue has
// fallen to its length less a period, so what is rendered now is heard about
// (queue - period) later, plus the device's own delay, which is not known here; the
// canceller's filter covers it. The sound layer calls Render under its own lock, on
// its own thread: the tap's one writer then.

#include <cstdint>

#include "sound/PlayoutStage.h"
#include "sound/ReferenceTap.h"

class PlayoutTap final : public PlayoutStage {
 public:
  // `inner` and `tap` outlive it.
  PlayoutTap(PlayoutStage* inner, ReferenceTap* tap) : inner_(inner), tap_(tap) {}

  void Begin(const SoundSetup& setup, int32_t periodFrames, int32_t queueFrames) override;
  // Renders through the inner stage, then keeps a copy in the tap, in pieces of at most
  // kMaxBlockBytes, each at its position (bytes since Begin) and with the steady-clock
  // time its first frame is heard as the time of its own cursor. No allocation, no lock.
  void Render(uint8_t* out, int32_t frames) override;

  PlayoutStage* Inner() const { return inner_; }
  ReferenceTap* Tap() const { return tap_; }

 private:
  PlayoutStage* const inner_;
  ReferenceTap* const tap_;
  int32_t align_ = 2;
  double nsPerFrame_ = 0;
  int64_t aheadNs_ = 0;  // from rendering to hearing
  int64_t rendered_ = 0; // bytes since Begin
};
