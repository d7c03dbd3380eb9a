#pragma once
// Low-latency playout: each block of ReceiveRing is played from the moment it has
// arrived, whenever the device asks for sound, instead of at the next ⅛ s
// notification. The stage is ReceiveRing's consumer (playIndex) while it runs.
//
// - Margin: the loudspeaker is kept just far enough ahead of the far side's blocks
//   for their jitter (JitterMargin). The measure is the lead, the received sound not
//   yet played, taken just before each block arrives. The first block of a call waits
//   a margin's worth of silence before it is played.
// - Late blocks: when the sound runs out before the next block is there, the last
//   few milliseconds are played once more backwards while fading out, then silence
//   until the block comes; it fades in. The margin grows by what the block lacked and
//   a little more; that much silence more is played before it.
// - Drift: the far side's clock against the speaker's (DriftEstimator), and the lead
//   steered towards the margin, set the rate at which the received sound is resampled
//   (libspeexdsp, within 1 % of that ratio for the steering). A lead a whole block
//   above the margin (a burst after an outage) is cut at once, faded the same way.
// - A block the receiving thread threw away (a clear, a full ring) leaves a faded
//   hole of its length, as in the classic playback, and counts as no late block.
// The figures go to playoutFigures; a late block or silence for want of one sets
// killedNote. Render allocates nothing and takes no lock.
//
// Fed on arrival (Push), the same rules hold with the margin kept in the device's
// stream: each block is resampled and written when it arrives, right after the sound
// before it, with a fading tail (the last few milliseconds played backwards) that the
// next block overwrites. The lead is what the device has still to play when a block
// arrives; a block that finds it played out (the tail, then silence) is late and goes
// a margin's growth after where the device is now, fading in; of a burst that would
// put the lead more than a block beyond the margin, only the newest blocks that stay
// within it are written (none while that much waits), the rest cut, and what is
// written next fades in after the tail. The speaker's clock for the drift is the
// device's own count of frames taken.

#include <cstdint>
#include <memory>

#include "sound/DriftEstimator.h"
#include "sound/JitterMargin.h"
#include "sound/PlayoutStage.h"

struct SpeexResamplerState_;

class LowLatencyPlayout final : public PlayoutStage {
 public:
  // The resampler's quality (0..10): 1, the sound server's own default for every
  // stream it resamples. At a ratio this close to 1:1 a longer filter changes
  // nothing one hears, but costs the sound thread more than twice the work per frame,
  // eight times per change of ratio, and holds 3 ms more of each block back (at 8000 Hz).
  static constexpr int kQuality = 1;
  static constexpr double kSteerLimit = 0.01;    // the most the steering changes the rate
  static constexpr double kSteerSeconds = 3.0;   // a lead off the margin is made good in about this
  static constexpr int kFadeMs = 4;              // fades around a gap or a cut

  LowLatencyPlayout();
  ~LowLatencyPlayout() override;
  LowLatencyPlayout(const LowLatencyPlayout&) = delete;
  LowLatencyPlayout& operator=(const LowLatencyPlayout&) = delete;

  // Starts a call afresh: no block yet, the margin at its floor (one device period),
  // the rate 1:1. Makes the resampler for the format's rate.
  void Begin(const SoundSetup& setup, int32_t periodFrames, int32_t queueFrames) override;
  void Render(uint8_t* out, int32_t frames) override;
  PushedSound Push(uint8_t* out, int32_t capacityFrames, int32_t aheadFrames, int64_t speakerFrames) override;

  // How far beyond where the device reads a late block is written (at least), so
  // that it is not written where the device has already taken its sound.
  static constexpr int kPushSafetyMs = 5;
  // Room a push may need, in frames, for a block of `blockFrames`: the few blocks of a
  // burst that are kept, resampled at the fastest rate, and the tail.
  static int32_t PushCapacity(int32_t blockFrames) { return 5 * blockFrames + blockFrames / 8 + kMaxFade; }

  // For checks, from the thread that renders (or while none does).
  int32_t MarginFrames() const { return margin_.Frames(); }
  int32_t LeadFrames() const;   // received, not yet played (noted blocks only)
  double Rate() const { return rate_; }  // far frames taken per frame played
  double Drift() const { return drift_.Ratio(); }
  int32_t LateBlocks() const { return lateBlocks_; }
  int32_t CutBlocks() const { return cutBlocks_; }
  int32_t DelayMs() const;

 private:
  enum class Mode { kWaiting, kPlaying };
  static constexpr int kChunk = 512;     // frames resampled at a time
  static constexpr int kMaxFade = 64;    // kFadeMs at the highest rate of the settings
  static constexpr int kMaxBlockFrames = 16000;

  void NoteArrivals();
  void Steer();
  bool TakeBlock();
  void FadeOut();  // the reversed, fading tail of what was played, then what follows
  void Splice();   // what is played next does not follow on from what was played
  void Produce(int16_t* dst, int32_t n);
  void Remember(const int16_t* s, int32_t n);
  void Publish();
  // Push: resamples the block just taken into `out` (as 16-bit samples or bytes),
  // at most `room` frames; returns the frames written.
  int32_t PushBlock(uint8_t* out, int32_t room, bool fadeIn);

  SpeexResamplerState_* resampler_ = nullptr;
  uint32_t resamplerRate_ = 0;
  SoundSetup setup_{};
  int32_t align_ = 2;
  int32_t blockFrames_ = 0;
  int32_t fadeFrames_ = 8;
  int32_t queueFrames_ = 0;
  JitterMargin margin_{JitterMargin::Rules{}};
  DriftEstimator drift_;

  std::unique_ptr<int16_t[]> block_;  // the block being played, as 16-bit samples
  int32_t blockPos_ = 0;
  int32_t blockLen_ = 0;
  int32_t noted_ = 0;       // blocks in the ring whose arrival was noted, not yet taken
  Mode mode_ = Mode::kWaiting;
  bool started_ = false;    // the first block of the call has come
  int64_t played_ = 0;      // frames rendered since Begin: the speaker's clock
  int64_t arrived_ = 0;     // blocks noted since Begin, and those thrown away
  int32_t discardedSeen_ = 0;  // discardedBlocks when last looked at
  int64_t starvedAt_ = 0;   // when the sound last ran out
  int64_t lastLateAt_ = 0;  // when the last late block came
  int32_t untimely_ = 0;    // arrivals in a row left out of the drift fit
  int32_t padLeft_ = 0;     // silence to play before the next sound
  int32_t fadeInLeft_ = 0;
  int32_t fadeOutLeft_ = 0;
  int16_t fadeOut_[kMaxFade] = {};
  int16_t history_[kMaxFade] = {};  // the last fadeFrames_ samples played, a ring
  int32_t historyAt_ = 0;
  double leadAverage_ = 0;  // the lead before an arrival, smoothed over a few blocks
  bool leadKnown_ = false;
  double rate_ = 1.0;
  int64_t rateSet_ = 0;     // the resampler's ratio in steps above 1
  int32_t lateBlocks_ = 0;
  int32_t cutBlocks_ = 0;
  int16_t chunk_[kChunk] = {};
  int64_t pushSpeaker_ = -1;  // the device's clock at the last push
  bool spliceNext_ = false;   // blocks were cut: the next push fades in after the tail
};
