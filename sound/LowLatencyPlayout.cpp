#include "sound/LowLatencyPlayout.h"

#include <speex/speex_resampler.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "link/BlockRing.h"
#include "link/LinkFlags.h"
#include "sound/SoundState.h"

namespace {

// The resampler's ratio is a fraction with this denominator: steps of 15 ppm. The
// library carries its phase over a change of ratio as a product of the old and the
// new denominator in 32 bits, so no denominator may be larger.
constexpr int64_t kSteps = 65535;

SpeexResamplerState* Speex(SpeexResamplerState_* s) { return reinterpret_cast<SpeexResamplerState*>(s); }

// The resampler's ratio: far frames taken per frame played, 1 + stepsAbove / kSteps.
void SetRatio(SpeexResamplerState* s, int64_t stepsAbove, uint32_t rate) {
  speex_resampler_set_rate_frac(s, spx_uint32_t(kSteps + stepsAbove), spx_uint32_t(kSteps), rate, rate);
}

int16_t FromU8(uint8_t b) { return int16_t((int(b) - 128) * 256); }
uint8_t ToU8(int16_t s) { return uint8_t((int(s) >> 8) + 128); }

}  // namespace

LowLatencyPlayout::LowLatencyPlayout() : block_(new int16_t[kMaxBlockFrames]()) {}

LowLatencyPlayout::~LowLatencyPlayout() {
  if (resampler_) speex_resampler_destroy(Speex(resampler_));
}

void LowLatencyPlayout::Begin(const SoundSetup& setup, int32_t periodFrames, int32_t queueFrames) {
  setup_ = setup;
  const uint32_t rate = setup.format.samplesPerSecond;
  align_ = std::max<int32_t>(1, setup.format.blockAlign);
  blockFrames_ = std::min(setup.blockSize / align_, kMaxBlockFrames);
  fadeFrames_ = std::clamp(int32_t(rate) * kFadeMs / 1000, 8, kMaxFade);
  queueFrames_ = std::max(queueFrames, 0);
  const int32_t period = std::max(periodFrames, int32_t(rate / 200));  // at least 5 ms
  JitterMargin::Rules rules;
  rules.floorFrames = period;
  rules.ceilingFrames = blockFrames_ * 2;
  rules.lateCapFrames = blockFrames_ / 2;
  rules.holdFrames = int64_t(rate) * 20;
  rules.shrinkFrames = int64_t(rate) * 40;
  margin_ = JitterMargin(rules);
  drift_.Reset(blockFrames_);

  if (!resampler_ || resamplerRate_ != rate) {
    if (resampler_) speex_resampler_destroy(Speex(resampler_));
    int err = 0;
    resampler_ = reinterpret_cast<SpeexResamplerState_*>(speex_resampler_init(1, rate, rate, kQuality, &err));
    resamplerRate_ = resampler_ ? rate : 0;
    // Sized once for the fastest rate the stage can ask for, so that no later change
    // of the ratio makes the resampler grow its buffers.
    if (resampler_) {
      const double most = (1 + DriftEstimator::kLimit) * (1 + kSteerLimit);
      SetRatio(Speex(resampler_), int64_t(std::ceil((most - 1) * kSteps)), rate);
    }
  }
  if (resampler_) {
    SetRatio(Speex(resampler_), 0, rate);
    speex_resampler_reset_mem(Speex(resampler_));
    speex_resampler_skip_zeros(Speex(resampler_));
  }
  rateSet_ = 0;
  rate_ = 1.0;
  blockPos_ = blockLen_ = 0;
  noted_ = 0;
  mode_ = Mode::kWaiting;
  started_ = false;
  played_ = 0;
  arrived_ = 0;
  lastLateAt_ = 0;
  untimely_ = 0;
  discardedSeen_ = discardedBlocks.load(std::memory_order_acquire);
  starvedAt_ = 0;
  padLeft_ = fadeInLeft_ = fadeOutLeft_ = 0;
  std::memset(history_, 0, sizeof history_);
  historyAt_ = 0;
  leadAverage_ = 0;
  leadKnown_ = false;
  lateBlocks_ = cutBlocks_ = 0;
  pushSpeaker_ = -1;
  spliceNext_ = false;
  Publish();
}

int32_t LowLatencyPlayout::LeadFrames() const { return (blockLen_ - blockPos_) + noted_ * blockFrames_; }

int32_t LowLatencyPlayout::DelayMs() const {
  const uint32_t rate = std::max<uint32_t>(setup_.format.samplesPerSecond, 1);
  const double frames = (leadKnown_ ? leadAverage_ : 0) + padLeft_ + queueFrames_;
  return int32_t(std::lround(frames * 1000.0 / rate));
}

void LowLatencyPlayout::Publish() {
  playoutFigures.delayMs.store(DelayMs(), std::memory_order_relaxed);
  playoutFigures.lateBlocks.store(lateBlocks_, std::memory_order_relaxed);
}

void LowLatencyPlayout::NoteArrivals() {
  if (ReceiveRing.IsEmpty()) return;  // the acquire also makes the discard count current
  const int32_t fresh = ReceiveRing.FillLevel() - noted_;
  if (fresh <= 0) return;
  // Blocks the receiving thread threw away (a clear, a full ring) leave a hole in the
  // far side's numbering and in the sound, which is no lateness of the link.
  const int32_t discarded = discardedBlocks.load(std::memory_order_acquire);
  const int32_t thrown = discarded - discardedSeen_;
  discardedSeen_ = discarded;
  arrived_ += std::max(thrown, 0);
  for (int32_t i = 0; i < fresh; ++i) {
    const int64_t block = arrived_++;
    const int32_t lead = LeadFrames();
    // A block that finds more than half a block beyond the margin waiting came in a
    // burst, and the first after an outage came late by the outage: neither tells of
    // the far clock.
    bool timely = lead <= margin_.Frames() + blockFrames_ / 2;
    if (mode_ == Mode::kWaiting) {
      fadeInLeft_ = fadeFrames_;
      mode_ = Mode::kPlaying;
      const int64_t lacked = played_ - starvedAt_;
      // A gap of more than two blocks is an outage of the link (what arrives next is
      // a burst, which may even overflow the ring), not jitter a margin could cover.
      const bool outage = started_ && lacked > 2 * int64_t(blockFrames_);
      if (!started_) {
        // The first block of the call: a margin ahead of it from the start.
        started_ = true;
        padLeft_ = margin_.Frames();
      } else if (thrown > 0 && i == 0 && !outage) {
        // The hole of a block thrown away (a clear): the delay stays as it was.
        padLeft_ = 0;
      } else {
        // Late. The margin grows by what the block lacked, but only for a block late
        // by jitter: after an outage a larger margin would not have helped, and it
        // gains only its headroom; soon after another late block (a link slower than
        // the far side's clock for a while) it does not grow at all.
        const bool again = lateBlocks_ > 0 && played_ - lastLateAt_ < 2 * int64_t(setup_.format.samplesPerSecond);
        const int32_t grew = again ? 0 : margin_.Late(outage ? 0 : int32_t(lacked));
        // Of the growth, what the late block did not already add by coming late.
        padLeft_ = std::max<int32_t>(0, grew - int32_t(std::min<int64_t>(lacked, grew)));
        ++lateBlocks_;
        lastLateAt_ = played_;
        // A late block lies off the far clock's line by its lateness; after an outage
        // the line starts afresh.
        timely = false;
        if (outage) drift_.Restart();
      }
      leadKnown_ = false;
    } else {
      int32_t low = lead;
      // More than a block beyond the margin: a burst (after an outage) that would
      // keep the call late for long; the oldest sound is cut.
      const int32_t most = margin_.Frames() + blockFrames_;
      if (low > most) {
        while (low > most && (blockPos_ < blockLen_ || noted_ > 0)) {
          if (blockPos_ < blockLen_) {
            low -= blockLen_ - blockPos_;
            blockPos_ = blockLen_;
          } else {
            // Own index: FillLevel showed the block; the acquire makes it ours.
            if (ReceiveRing.IsEmpty()) break;
            ReceiveRing.AdvanceRead();
            --noted_;
            low -= blockFrames_;
          }
          ++cutBlocks_;
        }
        // (A fade out still under way already ends in silence.)
        if (fadeOutLeft_ == 0) FadeOut();
        fadeInLeft_ = fadeFrames_;
        Splice();
        leadKnown_ = false;
        // What came before a burst (a link slower than the far side's clock, an
        // outage) says nothing of the far clock either.
        drift_.Restart();
      }
      if (!leadKnown_) {
        leadAverage_ = low;
        leadKnown_ = true;
      } else {
        leadAverage_ += (low - leadAverage_) / 4;
      }
    }
    // A fit that has seen nothing timely for half a window no longer describes the
    // link (its lead stays beyond the margin): it starts afresh from here.
    untimely_ = timely ? 0 : untimely_ + 1;
    if (untimely_ >= DriftEstimator::kWindow / 2) {
      drift_.Restart();
      untimely_ = 0;
      timely = true;
    }
    if (timely) drift_.Arrival(block, played_);
    ++noted_;
  }
  Steer();
  Publish();
}

void LowLatencyPlayout::Steer() {
  const double rate = std::max<uint32_t>(setup_.format.samplesPerSecond, 1);
  double steer = 0;
  if (leadKnown_) steer = std::clamp((leadAverage_ - margin_.Frames()) / (rate * kSteerSeconds), -kSteerLimit, kSteerLimit);
  rate_ = drift_.Ratio() * (1 + steer);
  const int64_t steps = std::llround((rate_ - 1) * kSteps);
  if (resampler_ && steps != rateSet_) {
    SetRatio(Speex(resampler_), steps, resamplerRate_);
    rateSet_ = steps;
  }
}

bool LowLatencyPlayout::TakeBlock() {
  if (noted_ <= 0 || ReceiveRing.IsEmpty()) return false;
  // Own index: the acquire in IsEmpty() made the receiver's block visible.
  const uint8_t* slot = ReceiveRing.Slot(playIndex.load(std::memory_order_relaxed));
  if (align_ == 1) {
    for (int32_t i = 0; i < blockFrames_; ++i) block_[std::size_t(i)] = FromU8(slot[i]);
  } else {
    std::memcpy(block_.get(), slot, std::size_t(blockFrames_) * 2);
  }
  ReceiveRing.AdvanceRead();
  --noted_;
  blockPos_ = 0;
  blockLen_ = blockFrames_;
  return true;
}

void LowLatencyPlayout::FadeOut() {
  // The tail played last, backwards: it begins with the very sample that was heard
  // last, so the turn makes no step, and fades to nothing.
  for (int32_t i = 0; i < fadeFrames_; ++i) {
    const int32_t at = (historyAt_ - 1 - i + 2 * fadeFrames_) % fadeFrames_;
    const double gain = double(fadeFrames_ - i) / fadeFrames_;
    fadeOut_[i] = int16_t(std::lround(history_[at] * gain));
  }
  fadeOutLeft_ = fadeFrames_;
}

void LowLatencyPlayout::Splice() {
  // The resampler still holds the few milliseconds of what was cut that it has not
  // played yet; they would follow the fade in, against the sound after the cut.
  if (!resampler_) return;
  speex_resampler_reset_mem(Speex(resampler_));
  speex_resampler_skip_zeros(Speex(resampler_));
}

void LowLatencyPlayout::Remember(const int16_t* s, int32_t n) {
  for (int32_t i = std::max(0, n - fadeFrames_); i < n; ++i) {
    history_[historyAt_] = s[i];
    historyAt_ = (historyAt_ + 1) % fadeFrames_;
  }
}

void LowLatencyPlayout::Produce(int16_t* dst, int32_t n) {
  int32_t k = 0;
  while (k < n) {
    if (fadeOutLeft_ > 0) {
      const int32_t m = std::min(fadeOutLeft_, n - k);
      std::memcpy(dst + k, fadeOut_ + (fadeFrames_ - fadeOutLeft_), std::size_t(m) * 2);
      fadeOutLeft_ -= m;
      Remember(dst + k, m);
      k += m;
      continue;
    }
    if (padLeft_ > 0 || mode_ == Mode::kWaiting) {
      const int32_t m = padLeft_ > 0 ? std::min(padLeft_, n - k) : n - k;
      std::memset(dst + k, 0, std::size_t(m) * 2);
      if (padLeft_ > 0) padLeft_ -= m;
      Remember(dst + k, m);
      k += m;
      continue;
    }
    if (blockPos_ >= blockLen_ && !TakeBlock()) {
      // The sound ran out before the next block came: it is late.
      mode_ = Mode::kWaiting;
      starvedAt_ = played_ + k;
      killedNote.Set(kKilledNoteText);
      FadeOut();
      continue;
    }
    spx_uint32_t in = spx_uint32_t(blockLen_ - blockPos_);
    spx_uint32_t out = spx_uint32_t(n - k);
    if (resampler_) {
      speex_resampler_process_int(Speex(resampler_), 0, block_.get() + blockPos_, &in, dst + k, &out);
    } else {
      in = out = std::min(in, out);
      std::memcpy(dst + k, block_.get() + blockPos_, std::size_t(out) * 2);
    }
    blockPos_ += int32_t(in);
    if (out == 0 && in == 0) blockPos_ = blockLen_;  // nothing more to be had from this block
    for (spx_uint32_t i = 0; i < out && fadeInLeft_ > 0; ++i, --fadeInLeft_) {
      const double gain = double(fadeFrames_ - fadeInLeft_) / fadeFrames_;
      dst[k + int32_t(i)] = int16_t(std::lround(dst[k + int32_t(i)] * gain));
    }
    Remember(dst + k, int32_t(out));
    k += int32_t(out);
  }
}

void LowLatencyPlayout::Render(uint8_t* out, int32_t frames) {
  NoteArrivals();
  if (mode_ == Mode::kWaiting) killedNote.Set(kKilledNoteText);
  int32_t done = 0;
  while (done < frames) {
    const int32_t n = std::min(frames - done, kChunk);
    Produce(chunk_, n);
    uint8_t* to = out + std::size_t(done) * std::size_t(align_);
    if (align_ == 1) {
      for (int32_t i = 0; i < n; ++i) to[i] = ToU8(chunk_[i]);
    } else {
      std::memcpy(to, chunk_, std::size_t(n) * 2);
    }
    played_ += n;
    done += n;
  }
  margin_.Pass(frames);
}

int32_t LowLatencyPlayout::PushBlock(uint8_t* out, int32_t room, bool fadeIn) {
  int32_t done = 0;
  int32_t faded = fadeIn ? 0 : fadeFrames_;
  while (done < room && blockPos_ < blockLen_) {
    const int32_t n = std::min(room - done, kChunk);
    spx_uint32_t in = spx_uint32_t(blockLen_ - blockPos_);
    spx_uint32_t got = spx_uint32_t(n);
    if (resampler_) {
      speex_resampler_process_int(Speex(resampler_), 0, block_.get() + blockPos_, &in, chunk_, &got);
    } else {
      in = got = std::min(in, got);
      std::memcpy(chunk_, block_.get() + blockPos_, std::size_t(got) * 2);
    }
    blockPos_ += int32_t(in);
    if (got == 0 && in == 0) break;
    for (spx_uint32_t i = 0; i < got && faded < fadeFrames_; ++i, ++faded)
      chunk_[i] = int16_t(std::lround(chunk_[i] * (double(faded) / fadeFrames_)));
    Remember(chunk_, int32_t(got));
    uint8_t* to = out + std::size_t(done) * std::size_t(align_);
    if (align_ == 1) {
      for (spx_uint32_t i = 0; i < got; ++i) to[i] = ToU8(chunk_[i]);
    } else {
      std::memcpy(to, chunk_, std::size_t(got) * 2);
    }
    done += int32_t(got);
  }
  blockPos_ = blockLen_;
  return done;
}

PushedSound LowLatencyPlayout::Push(uint8_t* out, int32_t capacityFrames, int32_t aheadFrames, int64_t speakerFrames) {
  PushedSound pushed;
  if (pushSpeaker_ >= 0 && speakerFrames > pushSpeaker_) margin_.Pass(speakerFrames - pushSpeaker_);
  pushSpeaker_ = std::max(pushSpeaker_, speakerFrames);
  if (ReceiveRing.IsEmpty()) return pushed;  // the acquire also makes the discard count current
  int32_t fresh = ReceiveRing.FillLevel();
  const int32_t discarded = discardedBlocks.load(std::memory_order_acquire);
  const int32_t thrown = discarded - discardedSeen_;
  discardedSeen_ = discarded;
  arrived_ += std::max(thrown, 0);

  const int32_t rate = int32_t(std::max<uint32_t>(setup_.format.samplesPerSecond, 1));
  const int32_t lead = aheadFrames;
  const int32_t margin = margin_.Frames();
  const int32_t safety = rate * kPushSafetyMs / 1000;
  const int64_t lacked = -int64_t(lead);
  int32_t start = 0;
  bool fadeIn = false;
  bool timely = false;
  if (!started_) {
    // The first block of the call: a margin ahead of the device from the start.
    started_ = true;
    start = int32_t(std::max<int64_t>(lacked, 0)) + margin;
    fadeIn = true;
    leadKnown_ = false;
  } else if (thrown > 0 && lacked + safety <= int64_t(thrown) * blockFrames_) {
    // The hole of the blocks thrown away (a clear, a full ring) where they would have
    // been played: the tail fades out, the block fades in, the delay stays as it was.
    start = thrown * blockFrames_;
    fadeIn = true;
  } else if (lead <= 0) {
    // Late: the device has played the tail and perhaps silence. As in Render: the
    // margin grows by what the block lacked (not after an outage, not again so soon),
    // and the block goes that growth (less what its lateness added) after where the
    // device is now, or after the tail if it is still playing it.
    const bool outage = lacked > 2 * int64_t(blockFrames_);
    const bool again = lateBlocks_ > 0 && speakerFrames - lastLateAt_ < 2 * int64_t(rate);
    const int32_t grew = again ? 0 : margin_.Late(outage ? 0 : int32_t(lacked));
    const int32_t pad = std::max<int32_t>(0, grew - int32_t(std::min<int64_t>(lacked, grew)));
    start = int32_t(std::max<int64_t>(fadeFrames_, lacked + safety)) + pad;
    fadeIn = true;
    ++lateBlocks_;
    lastLateAt_ = speakerFrames;
    killedNote.Set(kKilledNoteText);
    leadKnown_ = false;
    if (outage) drift_.Restart();
  } else {
    timely = lead <= margin + blockFrames_ / 2 && thrown <= 0;
    if (spliceNext_ || thrown > 0) {
      // What follows does not go on from what waits (blocks were cut or thrown away):
      // after the tail, fading in.
      start = fadeFrames_;
      fadeIn = true;
    }
    if (!leadKnown_) {
      leadAverage_ = lead;
      leadKnown_ = true;
    } else {
      leadAverage_ += (lead - leadAverage_) / 4;
    }
  }
  spliceNext_ = false;
  // More than a block beyond the margin (a burst after an outage) would keep the call
  // late for long: of the blocks that came, only the newest that stay within a block of
  // the margin are written, the rest cut; with the sound already waiting that far
  // ahead, none, and the next push fades in after the tail.
  const int64_t first = int64_t(lead) + start;
  int32_t keep = fresh;
  while (keep > 0 && first + int64_t(keep - 1) * blockFrames_ > margin + blockFrames_) --keep;
  if (keep < fresh) {
    for (int32_t i = keep; i < fresh; ++i) {
      if (ReceiveRing.IsEmpty()) break;
      ReceiveRing.AdvanceRead();
      ++arrived_;
      ++cutBlocks_;
    }
    leadKnown_ = false;
    timely = false;
    drift_.Restart();
    fresh = keep;
    if (keep == 0) {
      spliceNext_ = true;
      Publish();
      return pushed;
    }
    if (!fadeIn) {
      start = fadeFrames_;
      fadeIn = true;
    }
    Splice();
  }
  // A fit that has seen nothing timely for half a window no longer describes the link.
  untimely_ = timely ? 0 : untimely_ + 1;
  if (untimely_ >= DriftEstimator::kWindow / 2) {
    drift_.Restart();
    untimely_ = 0;
    timely = true;
  }
  if (timely) drift_.Arrival(arrived_, speakerFrames);
  Steer();

  noted_ = fresh;
  int32_t at = 0;
  const int32_t room = capacityFrames - fadeFrames_;
  for (int32_t i = 0; i < fresh && at < room; ++i) {
    ++arrived_;
    if (!TakeBlock()) break;
    at += PushBlock(out + std::size_t(at) * std::size_t(align_), room - at, fadeIn && i == 0);
  }
  noted_ = 0;
  if (at == 0) return pushed;
  // The tail: what was written last, backwards, fading out; the next block overwrites it.
  FadeOut();
  uint8_t* to = out + std::size_t(at) * std::size_t(align_);
  for (int32_t i = 0; i < fadeFrames_; ++i) {
    if (align_ == 1) {
      to[i] = ToU8(fadeOut_[i]);
    } else {
      std::memcpy(to + 2 * i, &fadeOut_[i], 2);
    }
  }
  fadeOutLeft_ = 0;
  pushed.frames = at + fadeFrames_;
  pushed.soundFrames = at;
  pushed.startFrames = start;
  Publish();
  return pushed;
}
