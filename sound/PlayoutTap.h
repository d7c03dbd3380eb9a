#pragma once
// Low-latency playout with its sound kept for the echo canceller: wraps the playout
// stage the device uses and puts everything it renders into the reference tap, with
// the moment it will be heard. The server asks for what its queue lacks of its full
// length, so the last frame rendered for a request is heard a full queue later, and
// the first a queue less the request (plus the device's own delay, which is not
// known here; the canceller's filter covers it). An answer that comes late finds the
// queue lower: such a time is late, never early, as the clock line wants. The sound
// layer calls Render under its own lock, on its own thread: the tap's one writer then.
//
// Fed on arrival (Push), each push's sound goes into the tap at its place in the
// device's stream (frames the device has taken since Begin, so the place is the
// speaker's clock), heard as far after now as it lies ahead of where the device reads.
// The tail after it is kept back: it is heard only when the next push comes too late
// to overwrite it, and then it goes into the tap before that push, followed by the
// silence the device played until the push's sound begins.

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
  PushedSound Push(uint8_t* out, int32_t capacityFrames, int32_t aheadFrames, int64_t speakerFrames) override;

  PlayoutStage* Inner() const { return inner_; }
  ReferenceTap* Tap() const { return tap_; }

 private:
  PlayoutStage* const inner_;
  ReferenceTap* const tap_;
  int32_t align_ = 2;
  double nsPerFrame_ = 0;
  int32_t queueFrames_ = 0;
  int64_t rendered_ = 0; // bytes since Begin
  // Push: where the sound put last ends (bytes of the stream; -1: none yet), the tail
  // that followed it, and the format's silence.
  void PutAt(int64_t position, int64_t heardNs, const uint8_t* bytes, int32_t length);
  int64_t pushedEnd_ = -1;
  int32_t tailBytes_ = 0;
  uint8_t tail_[256] = {};
  uint8_t silence_[kMaxBlockBytes] = {};
};
