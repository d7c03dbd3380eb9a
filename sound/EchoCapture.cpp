#include "sound/EchoCapture.h"

#include <speex/speex_resampler.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numeric>

#include "link/BlockRing.h"
#include "sound/SoundState.h"

namespace {

// A block resampled to at most 16000 Hz from at least 2000 Hz, with some room.
constexpr int32_t kMaxCancelBlock = 16000 / 8 * 4 + 64;
constexpr int32_t kMaxFrame = FrameAdapter::kMaxFrameBytes / 4;  // pairs of samples

SpeexResamplerState* Speex(SpeexResamplerState_* s) { return reinterpret_cast<SpeexResamplerState*>(s); }

void Destroy(SpeexResamplerState_*& s) {
  if (s) speex_resampler_destroy(Speex(s));
  s = nullptr;
}

// From `from` Hz to `to` Hz, taking `inBlock` samples to exactly `outBlock`: a call's
// block to one of the canceller's and back, so that every block gives the canceller
// the same count (the canceller's rate lies a fraction of a sample per block off its
// nominal one, which the canceller does not notice: both of its streams share it).
SpeexResamplerState_* MakeResampler(uint32_t from, uint32_t to, int32_t inBlock, int32_t outBlock, int quality) {
  int err = 0;
  return reinterpret_cast<SpeexResamplerState_*>(
      speex_resampler_init_frac(1, spx_uint32_t(inBlock), spx_uint32_t(outBlock), from, to, quality, &err));
}

// Resamples all n samples of `in` into `out` (room for `room`); how many came out.
int32_t Resample(SpeexResamplerState_* s, const int16_t* in, int32_t n, int16_t* out, int32_t room) {
  spx_uint32_t inLen = spx_uint32_t(n), outLen = spx_uint32_t(room);
  speex_resampler_process_int(Speex(s), 0, in, &inLen, out, &outLen);
  return int32_t(outLen);
}

int64_t FloorDiv(int64_t a, int64_t b) { return a >= 0 ? a / b : -((-a + b - 1) / b); }

}  // namespace

EchoCapture::EchoCapture()
    : played_(new int16_t[kReferenceSamples]()),
      microphone_(new int16_t[kMaxBlockFrames]()),
      reference_(new int16_t[kMaxBlockFrames]()),
      microphoneC_(new int16_t[kMaxCancelBlock]()),
      referenceC_(new int16_t[kMaxCancelBlock]()),
      pairs_(new int16_t[2 * kMaxCancelBlock]()),
      cleanC_(new int16_t[kMaxCancelBlock + kMaxFrame]()),
      clean_(new int16_t[kMaxCancelBlock + kMaxFrame]()),
      nearFrame_(new int16_t[kMaxFrame]()),
      farFrame_(new int16_t[kMaxFrame]()),
      outFrame_(new int16_t[kMaxFrame]()),
      out_(new int16_t[kOutSamples]()) {}

EchoCapture::~EchoCapture() {
  Destroy(toCanceller_);
  Destroy(playedToCanceller_);
  Destroy(fromCanceller_);
}

bool EchoCapture::Prepare(const EchoConfig& config, ReferenceTap* tap, int64_t shiftNs) {
  tap_ = tap;
  shiftNs_ = shiftNs;
  const bool same = made_ && canceller_ && config.library == config_.library && config.rate == config_.rate &&
                    config.blockFrames == config_.blockFrames &&
                    config.noiseSuppression == config_.noiseSuppression && config.tailMs == config_.tailMs;
  if (same) {
    canceller_->Reset();
    return true;
  }
  made_ = true;
  config_ = config;
  if (config.blockFrames <= 0 || config.blockFrames > kMaxBlockFrames) return Adopt(nullptr, config.rate, 0);
  return Adopt(MakeEchoCanceller(config), config.rate, config.blockFrames);
}

bool EchoCapture::Prepare(std::unique_ptr<EchoCanceller> canceller, uint32_t rate, ReferenceTap* tap,
                          int64_t shiftNs) {
  tap_ = tap;
  shiftNs_ = shiftNs;
  made_ = false;  // not made from a config
  return Adopt(std::move(canceller), rate, BlockSizeFor(int32_t(rate), 8));
}

bool EchoCapture::Adopt(std::unique_ptr<EchoCanceller> canceller, uint32_t rate, int32_t blockFrames) {
  canceller_ = std::move(canceller);
  Destroy(toCanceller_);
  Destroy(playedToCanceller_);
  Destroy(fromCanceller_);
  if (!canceller_ || rate == 0 || canceller_->FrameSamples() <= 0 || canceller_->FrameSamples() > kMaxFrame) {
    canceller_.reset();
    return false;
  }
  rate_ = rate;
  leadNs_ = int64_t(canceller_->LeadMs()) * 1'000'000;
  holdSamples_ = double(rate) * kHoldMs / 1000;
  cancelRate_ = canceller_->Rate();
  frame_ = canceller_->FrameSamples();
  resampledBlock_ = blockFrames;
  cancelBlock_ = int32_t(cancelRate_ / 8);
  if (cancelRate_ != rate_) {
    if (blockFrames <= 0 || cancelBlock_ <= 0) {
      canceller_.reset();
      return false;
    }
    // The best quality whose filters, with what the frames leave, hold back no more
    // than kMostDelayMs (at 11025 Hz quality 3; the lowest rates, whose filters are
    // longest in time, take less).
    for (int quality = kResampleQuality; quality >= 0; --quality) {
      Destroy(toCanceller_);
      Destroy(playedToCanceller_);
      Destroy(fromCanceller_);
      toCanceller_ = MakeResampler(rate_, cancelRate_, blockFrames, cancelBlock_, quality);
      playedToCanceller_ = MakeResampler(rate_, cancelRate_, blockFrames, cancelBlock_, quality);
      fromCanceller_ = MakeResampler(cancelRate_, rate_, cancelBlock_, blockFrames, quality);
      if (!toCanceller_ || !playedToCanceller_ || !fromCanceller_) break;
      quality_ = quality;
      if (ResampledHold(blockFrames) + ResamplersDelay() <= int32_t(int64_t(rate_) * kMostDelayMs / 1000)) break;
    }
    if (!toCanceller_ || !playedToCanceller_ || !fromCanceller_) {
      canceller_.reset();
      return false;
    }
  }
  return true;
}

void EchoCapture::Begin(const SoundSetup& setup) {
  align_ = std::max<int32_t>(1, setup.format.blockAlign);
  silence_ = setup.silence;
  const double bytesPerSecond = double(setup.format.avgBytesPerSecond);
  captureLine_.Reset(bytesPerSecond);
  playedLine_.Reset(bytesPerSecond);
  playedStart_ = 0;
  playedEnd_ = -1;
  adapter_ = FrameAdapter(canceller_ ? frame_ * 4 : 0, 0);
  mapped_ = false;
  held_ = false;
  moves_ = 0;
  streamBytes_ = 0;
  frames_ = 0;
  shortBlocks_ = 0;
  missedReference_ = 0;
  cleanCLength_ = 0;
  const int32_t block = setup.blockSize / align_;
  // What a block leaves of a frame is sent with the next one: enough held back that
  // every block can be sent whole. At the canceller's own rate that is the most a
  // number of blocks leaves over; through the resamplers, which make every block one
  // of the canceller's, the same back at the call's rate (a whole frame and their
  // rounding for a block they were not made for).
  int32_t hold = 0;
  if (!canceller_) {
    hold = 0;
  } else if (cancelRate_ == rate_) {
    const int32_t step = std::gcd(block, frame_);
    hold = block % frame_ == 0 ? 0 : frame_ - step;
  } else {
    hold = block == resampledBlock_ ? ResampledHold(block)
                                    : int32_t(std::ceil(double(frame_) * rate_ / cancelRate_)) + 4;
    // Their filters' delay stays in the sound (the leading zeros are kept), so what
    // comes out matches what went in, count for count.
    for (SpeexResamplerState_* s : {toCanceller_, playedToCanceller_, fromCanceller_})
      speex_resampler_reset_mem(Speex(s));
  }
  hold = std::min(hold, kOutSamples - kMaxCancelBlock);
  std::memset(out_.get(), 0, sizeof(int16_t) * std::size_t(hold));
  outRead_ = 0;
  outLevel_ = hold;
  delayFrames_ = hold;
  if (canceller_ && cancelRate_ != rate_) delayFrames_ += ResamplersDelay();
}

int32_t EchoCapture::ResampledHold(int32_t block) const {
  // Every block becomes cancelBlock_ samples: what those leave of a frame, back at the
  // call's rate, and a sample or two of the way back's rounding.
  const int32_t left = cancelBlock_ % frame_ == 0 ? 0 : frame_ - std::gcd(cancelBlock_, frame_);
  return int32_t(std::ceil(double(left) * block / cancelBlock_)) + 2;
}

int32_t EchoCapture::ResamplersDelay() const {
  return int32_t(std::lround(double(speex_resampler_get_output_latency(Speex(toCanceller_))) * rate_ /
                             cancelRate_)) +
         speex_resampler_get_output_latency(Speex(fromCanceller_));
}

bool EchoCapture::Wants(const BlockTime& time) {
  captureLine_.Observe(time.cursor, time.cursorNs);
  return true;
}

void EchoCapture::DrainTap() {
  if (!tap_) return;
  while (const PlayedBlock* p = tap_->Oldest()) {
    playedLine_.Observe(p->time.cursor, p->time.cursorNs);
    KeepPlayed(FloorDiv(p->time.position, align_), p->bytes, p->length);
    tap_->Release();
  }
}

void EchoCapture::KeepPlayed(int64_t sample, const uint8_t* bytes, int32_t length) {
  const int32_t n = length / align_;
  if (n <= 0) return;
  if (playedEnd_ < 0) playedStart_ = playedEnd_ = sample;
  constexpr int64_t mask = kReferenceSamples - 1;
  // A gap (the bytes after the last block of the looping buffer) was silence.
  for (int64_t i = std::max(playedEnd_, sample - kReferenceSamples); i < sample; ++i) played_[std::size_t(i & mask)] = 0;
  for (int32_t i = 0; i < n; ++i) {
    const int16_t s = align_ == 1 ? int16_t((int(bytes[i]) - 128) * 256)
                                  : int16_t(uint16_t(bytes[2 * i]) | uint16_t(bytes[2 * i + 1]) << 8);
    played_[std::size_t((sample + i) & mask)] = s;
  }
  playedEnd_ = std::max(playedEnd_, sample + n);
  playedStart_ = std::max(playedStart_, playedEnd_ - kReferenceSamples);
}

float EchoCapture::PlayedBetween(double sample) {
  const double whole = std::floor(sample);
  const float part = float(sample - whole);
  const int64_t k = int64_t(whole);
  const int16_t a = PlayedAt(k);
  return part == 0.0f ? float(a) : float(a) + part * float(PlayedAt(k + 1) - a);
}

int16_t EchoCapture::PlayedAt(int64_t sample) {
  if (playedEnd_ < 0 || sample < playedStart_ || sample >= playedEnd_) {
    ++missedReference_;
    return 0;
  }
  return played_[std::size_t(sample & (kReferenceSamples - 1))];
}

void EchoCapture::Take(const uint8_t* region, int32_t length, const BlockTime& time) {
  DrainTap();
  const int32_t n = std::min(length / align_, kMaxBlockFrames);
  if (!canceller_) {  // used although Prepare failed: the block as it is
    if (SendRing.IsFull()) return;
    uint8_t* const slot = SendRing.Slot(captureIndex.load(std::memory_order_relaxed));
    if (MicrophoneSilenced())  // muted, or a call not answered yet
      std::memset(slot, silence_, std::size_t(length));
    else
      std::memcpy(slot, region, std::size_t(length));
    sentSoundLevel.Put(MeasureLevel(slot, length, align_ * 8));
    SendRing.AdvanceWrite();
    return;
  }
  int16_t* mic = microphone_.get();
  if (align_ == 1) {
    for (int32_t i = 0; i < n; ++i) mic[i] = int16_t((int(region[i]) - 128) * 256);
  } else {
    std::memcpy(mic, region, std::size_t(n) * 2);
  }
  // The played sample heard when the block's first sample was captured.
  int16_t* ref = reference_.get();
  // Until both lines have settled the reference is silence: one that jumps about while
  // they settle would leave the canceller with a room it then takes seconds to forget.
  if (captureLine_.Settled() && playedLine_.Settled()) {
    const int64_t heard = captureLine_.TimeOf(double(time.position)) + shiftNs_ + leadNs_;
    double target = playedLine_.PositionAt(heard) / align_;
    // The played sample heard with this block's first, as the lines place it, is
    // taken only when it lies more than holdSamples_ off the one held (a drift
    // between the devices); the lines' own small moves leave the reference still.
    const double captured = double(FloorDiv(time.position, align_));
    const double offset = target - captured;
    if (!held_ || std::abs(offset - heldOffset_) > holdSamples_) {
      if (held_) ++moves_;
      heldOffset_ = offset;
      held_ = true;
    }
    target = captured + heldOffset_;
    // Where the last block left off, unless blocks were lost or the lines moved far.
    if (!mapped_ || time.position != nextCapture_ || std::abs(target - mapNext_) > n) mapNext_ = target;
    // From there to where this block's end belongs, evenly.
    const double step = 1.0 + (target - mapNext_) / n;
    for (int32_t i = 0; i < n; ++i) {
      const float v = PlayedBetween(mapNext_ + i * step);
      ref[i] = int16_t(std::lround(std::clamp(v, -32768.0f, 32767.0f)));
    }
    mapNext_ = target + n;
    nextCapture_ = time.position + length;
    mapped_ = true;
  } else {
    std::memset(ref, 0, std::size_t(n) * 2);
    missedReference_ += n;
  }

  const int16_t* micC = mic;
  const int16_t* refC = ref;
  int32_t m = n;
  if (cancelRate_ != rate_) {
    m = Resample(toCanceller_, mic, n, microphoneC_.get(), kMaxCancelBlock);
    const int32_t r = Resample(playedToCanceller_, ref, n, referenceC_.get(), kMaxCancelBlock);
    m = std::min(m, r);  // the same resampling of the same count: the same length
    micC = microphoneC_.get();
    refC = referenceC_.get();
  }
  int16_t* pairs = pairs_.get();
  for (int32_t i = 0; i < m; ++i) {
    pairs[2 * i] = micC[i];
    pairs[2 * i + 1] = refC[i];
  }
  cleanCLength_ = 0;
  adapter_.Cut(reinterpret_cast<const uint8_t*>(pairs), m * 4, streamBytes_,
               [this](const uint8_t* frame, int64_t) { OnFrame(frame); });
  streamBytes_ += int64_t(m) * 4;
  if (cancelRate_ != rate_) {
    const int32_t back = Resample(fromCanceller_, cleanC_.get(), cleanCLength_, clean_.get(),
                                  kMaxCancelBlock + kMaxFrame);
    PushOut(clean_.get(), back);
  } else {
    PushOut(cleanC_.get(), cleanCLength_);
  }
  Send(n);
}

void EchoCapture::OnFrame(const uint8_t* frame) {
  int16_t pair[2];
  for (int32_t i = 0; i < frame_; ++i) {
    std::memcpy(pair, frame + 4 * i, 4);
    nearFrame_[std::size_t(i)] = pair[0];
    farFrame_[std::size_t(i)] = pair[1];
  }
  canceller_->Process(nearFrame_.get(), farFrame_.get(), outFrame_.get());
  ++frames_;
  if (cleanCLength_ + frame_ <= kMaxCancelBlock + kMaxFrame) {
    std::memcpy(cleanC_.get() + cleanCLength_, outFrame_.get(), std::size_t(frame_) * 2);
    cleanCLength_ += frame_;
  }
}

void EchoCapture::PushOut(const int16_t* s, int32_t n) {
  for (int32_t i = 0; i < n && outLevel_ < kOutSamples; ++i) {
    out_[std::size_t((outRead_ + outLevel_) % kOutSamples)] = s[i];
    ++outLevel_;
  }
}

void EchoCapture::Send(int32_t n) {
  const bool muted = MicrophoneSilenced();
  const bool full = SendRing.IsFull();
  const int32_t have = std::min(n, outLevel_);
  if (have < n) ++shortBlocks_;
  uint8_t* slot = nullptr;
  // Own index: the acquire in IsFull() keeps the sender off this slot until advanced.
  if (!full) slot = SendRing.Slot(captureIndex.load(std::memory_order_relaxed));
  for (int32_t i = 0; i < n; ++i) {
    const int16_t s = i < have ? out_[std::size_t((outRead_ + i) % kOutSamples)] : 0;
    if (!slot) continue;
    if (align_ == 1) {
      slot[i] = muted ? silence_ : uint8_t((int(s) >> 8) + 128);
    } else {
      const int16_t v = muted ? int16_t(0) : s;
      std::memcpy(slot + 2 * i, &v, 2);
    }
  }
  outRead_ = (outRead_ + have) % kOutSamples;
  outLevel_ -= have;
  if (!slot) return;
  sentSoundLevel.Put(muted ? SoundLevel{} : MeasureLevel(slot, n * align_, align_ * 8));
  SendRing.AdvanceWrite();
}
