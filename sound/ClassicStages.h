#pragma once
// The stages the voice path has always had, and the default of every sound device:
// blocks go between the rings and the device unchanged, one ring block per
// notification.

#include "sound/CaptureStage.h"
#include "sound/PlaybackStage.h"

// The consumer of ReceiveRing (playIndex). Prepare finds whether a block waits and,
// when none does, sets killedNote; Fill then writes the block at playIndex and
// advances it, or writes silence.
class ClassicPlayback final : public PlaybackStage {
 public:
  void Begin(const SoundSetup& setup) override { silence_ = setup.silence; }
  void Prepare(const BlockTime& time) override;
  void Fill(uint8_t* region, int32_t length) override;

 private:
  uint8_t silence_ = 0;
  bool empty_ = true;  // the ring held nothing at the last Prepare
};

// The producer of SendRing (captureIndex). Wants is false while the ring is full;
// Take copies the block into the slot at captureIndex and advances it. While the
// microphone is silenced (muted, or a call not answered yet: MicrophoneSilenced), Take
// puts the format's silence there in its place: the blocks keep flowing, so the far
// side's receive time limit holds. The level of each block put there goes to
// sentSoundLevel.
class ClassicCapture final : public CaptureStage {
 public:
  void Begin(const SoundSetup& setup) override {
    silence_ = setup.silence;
    bits_ = setup.format.bitsPerSample;
  }
  bool Wants(const BlockTime& time) override;
  void Take(const uint8_t* region, int32_t length, const BlockTime& time) override;

 private:
  uint8_t silence_ = 0;
  int32_t bits_ = 16;
};
