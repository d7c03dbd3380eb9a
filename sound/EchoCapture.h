#pragma once
// The capture stage with the built-in echo canceller: every captured block goes
// through the canceller, frame by frame, with what the loudspeaker played at the
// moment it was captured as the reference, and then into SendRing as the classic
// stage would put it (dropped while the ring is full, silence while the microphone
// is silenced: muted, or a call not answered yet), its level to sentSoundLevel.
//
// Alignment. Both streams are placed on the steady clock: the capture stream by
// the times of its notifications (ClockLine), the played one by the times the
// reference tap gives with each block (the playback pump's notifications, or the
// moment low-latency playout's sound is heard). A captured sample's time, moved by
// the shift the device gives (what is known of the delays between a notification and
// the sound in the air), is the time of the played sample that was heard with it.
// What is not known (the devices' own delays) makes the reference come a little
// early, never late; the canceller's filter is long enough to cover it. The played
// sample found so is fractional, and the reference is read between samples, running
// on from block to block: where the two lines drift apart (two devices' clocks a
// few hundred ppm apart), the reference follows without a step. Until both lines have
// settled (the first 1.5 s of a call) the reference is silence.
//
// Holding still. A move of the reference by a millisecond or less makes the canceller
// lose most of what it learnt (above 8000 Hz a fraction of one does), and the lines
// do move by so much now and then although the sound does not (a new lowest
// observation on one of them; on the rig the two lines of one server's devices
// followed their common drift against the steady clock at different moments, the
// reference moving by up to 1.3 ms in a call at 16000 Hz and by 1 to 3.6 ms at 8000 Hz
// under load, each move costing 40 to 60 dB for a second or two). So the offset
// between the played and the captured sample is held, and taken anew only when the
// lines place it more than kHoldMs off: two devices whose clocks drift apart move it a step of kHoldMs
// now and then, well within what the canceller is given ahead of the echo. A canceller that
// wants its reference ahead of the echo (EchoCanceller::LeadMs) is given it so much
// earlier.
//
// Frames. The block (and its reference), at the canceller's rate (resampled when that
// is not the call's, a block to exactly one of the canceller's blocks of 125 ms), is
// cut into the canceller's frames by a FrameAdapter; what the frames give back is sent
// a block at a time. The stage holds back the part of a frame a block does not
// complete (none when blocks are whole numbers of frames) and the resamplers' own
// delay, if any: DelayFrames(), at most 10 ms (kMostDelayMs), for which the
// resamplers of the lowest rates are of a lower quality.
//
// Prepare makes everything on the user-interface thread; from Begin on nothing
// allocates, takes a lock or waits.

#include <cstdint>
#include <memory>

#include "sound/CaptureStage.h"
#include "sound/ClockLine.h"
#include "sound/EchoCanceller.h"
#include "sound/FrameAdapter.h"
#include "sound/ReferenceTap.h"

struct SpeexResamplerState_;

class EchoCapture final : public CaptureStage {
 public:
  static constexpr int32_t kReferenceSamples = 1 << 15;  // 2 s at 16 kHz: the played sound kept
  static constexpr int32_t kMaxBlockFrames = 16000 / 8;  // the largest block of the settings
  // The resamplers' best quality (libspeexdsp's 0..10; 3 holds 2.2 ms each way at
  // 11025 Hz, 4 held 2.9), and what the stage may hold back with them.
  static constexpr int kResampleQuality = 3;
  static constexpr int32_t kMostDelayMs = 10;
  // The reference holds still while the lines place it within this much of where it
  // was put (see Holding still).
  static constexpr int32_t kHoldMs = 2;

  EchoCapture();
  ~EchoCapture() override;
  EchoCapture(const EchoCapture&) = delete;
  EchoCapture& operator=(const EchoCapture&) = delete;

  // User-interface thread, while no pump runs: the next running period cancels the
  // echo as `config` says, reading what was played from `tap` (which outlives the
  // period), with `shiftNs` added to a captured sample's time to find the played
  // sample heard with it. The canceller is made anew when its format changed, else only
  // reset. Returns false when it cannot be had (the library is not built, or refused);
  // the stage must not be used then.
  bool Prepare(const EchoConfig& config, ReferenceTap* tap, int64_t shiftNs);
  // The same with a canceller of the caller's for a call at `rate` (tests give one
  // whose workings they know).
  bool Prepare(std::unique_ptr<EchoCanceller> canceller, uint32_t rate, ReferenceTap* tap,
               int64_t shiftNs);

  void Begin(const SoundSetup& setup) override;
  // Every block is wanted, also while SendRing is full, so that the canceller follows
  // the room without a gap. Notes the notification's time on the capture clock.
  bool Wants(const BlockTime& time) override;
  void Take(const uint8_t* region, int32_t length, const BlockTime& time) override;

  // For checks and figures, from the capture pump's thread or while it does not run.
  // Samples at the call's rate the stage holds back.
  int32_t DelayFrames() const { return delayFrames_; }
  // Frames the canceller has taken since Begin.
  int64_t Frames() const { return frames_; }
  // Blocks sent with a gap of silence since Begin (none in a steady call).
  int32_t ShortBlocks() const { return shortBlocks_; }
  // Times the held reference was moved since Begin.
  int32_t ReferenceMoves() const { return moves_; }
  // Reference samples the capture asked for that were not (or no longer) kept: read as
  // silence.
  int64_t MissedReference() const { return missedReference_; }
  const EchoCanceller* Canceller() const { return canceller_.get(); }
  // The resamplers' quality, when there are any.
  int ResampleQuality() const { return quality_; }

 private:
  // `blockFrames`: the call's block, which the resamplers turn into one of the
  // canceller's (its rate / 8).
  bool Adopt(std::unique_ptr<EchoCanceller> canceller, uint32_t rate, int32_t blockFrames);
  // Samples at the call's rate held back for frames with resampled blocks of `block`.
  int32_t ResampledHold(int32_t block) const;
  // The resamplers' own delay there and back, at the call's rate.
  int32_t ResamplersDelay() const;
  void DrainTap();
  void KeepPlayed(int64_t sample, const uint8_t* bytes, int32_t length);
  int16_t PlayedAt(int64_t sample);
  // The played sound at a fractional sample number, between its two neighbours.
  float PlayedBetween(double sample);
  void OnFrame(const uint8_t* frame);
  void PushOut(const int16_t* s, int32_t n);
  void Send(int32_t n);

  EchoConfig config_{};
  bool made_ = false;
  std::unique_ptr<EchoCanceller> canceller_;
  ReferenceTap* tap_ = nullptr;
  int64_t shiftNs_ = 0;
  int64_t leadNs_ = 0;  // what the canceller wants ahead of the echo (LeadMs)
  uint32_t rate_ = 0;        // the call's
  uint32_t cancelRate_ = 0;  // the canceller's
  int32_t frame_ = 0;        // the canceller's frame, at its rate
  int32_t resampledBlock_ = 0;  // the call's block the resamplers were made for
  int32_t cancelBlock_ = 0;     // what they make of it
  int quality_ = kResampleQuality;
  SpeexResamplerState_* toCanceller_ = nullptr;  // the microphone
  SpeexResamplerState_* playedToCanceller_ = nullptr;
  SpeexResamplerState_* fromCanceller_ = nullptr;

  // From Begin on: the capture pump's.
  int32_t align_ = 2;
  uint8_t silence_ = 0;
  int32_t delayFrames_ = 0;
  ClockLine captureLine_;
  ClockLine playedLine_;
  FrameAdapter adapter_{0};
  // The played sample (fractional) heard with the next captured sample, carried from
  // block to block so that the reference runs on without a step; valid while the
  // capture position is nextCapture_.
  bool mapped_ = false;
  double mapNext_ = 0;
  // The played sample heard with a captured one, less that one, held (see kHoldMs).
  double holdSamples_ = 0;
  bool held_ = false;
  double heldOffset_ = 0;
  int32_t moves_ = 0;
  int64_t nextCapture_ = 0;
  int64_t streamBytes_ = 0;  // interleaved bytes cut since Begin
  int64_t frames_ = 0;
  int32_t shortBlocks_ = 0;
  int64_t missedReference_ = 0;
  // What was played, by sample number on the playback stream; valid from
  // playedStart_ to playedEnd_ (playedEnd_ < 0: nothing yet).
  std::unique_ptr<int16_t[]> played_;
  int64_t playedStart_ = 0;
  int64_t playedEnd_ = -1;
  // One block at the call's rate and at the canceller's.
  std::unique_ptr<int16_t[]> microphone_;
  std::unique_ptr<int16_t[]> reference_;
  std::unique_ptr<int16_t[]> microphoneC_;
  std::unique_ptr<int16_t[]> referenceC_;
  std::unique_ptr<int16_t[]> pairs_;       // microphone and reference interleaved
  std::unique_ptr<int16_t[]> cleanC_;      // the canceller's output for one block
  int32_t cleanCLength_ = 0;
  std::unique_ptr<int16_t[]> clean_;       // the same at the call's rate
  std::unique_ptr<int16_t[]> nearFrame_;
  std::unique_ptr<int16_t[]> farFrame_;
  std::unique_ptr<int16_t[]> outFrame_;
  // What is ready to be sent, a ring.
  static constexpr int32_t kOutSamples = 8192;
  std::unique_ptr<int16_t[]> out_;
  int32_t outRead_ = 0;
  int32_t outLevel_ = 0;
};
