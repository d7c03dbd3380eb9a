#include "sound/WebrtcEcho.h"

#ifdef FYX_HAVE_WEBRTC_APM

#include <webrtc/modules/audio_processing/include/audio_processing.h>
#include <webrtc/modules/interface/module_common_types.h>

#include <algorithm>
#include <cstring>

#include "sound/EchoLag.h"

namespace {

class WebrtcEcho final : public EchoCanceller {
 public:
  WebrtcEcho(uint32_t rate, bool noise) : rate_(rate), frame_(int32_t(rate / 100)), noise_(noise) {
    webrtc::Config config;
    // At 8 kHz the default filter reaches 96 ms, which covers what the stage's
    // alignment leaves of the devices' delays and the room; the canceller's own
    // estimate follows what is left.
    // At 16 kHz the default filter reaches 48 ms: the lag of the echo behind the
    // reference (53 to 86 ms on the rig) is found by EchoLag and taken out of the
    // reference first. The extended filter (128 ms) would reach it without, for twice
    // the instructions; the canceller's own delay estimate is not needed then.
    config.Set<webrtc::ExtendedFilter>(new webrtc::ExtendedFilter(false));
    config.Set<webrtc::DelayAgnostic>(new webrtc::DelayAgnostic(rate_ <= 8000));
    if (rate_ > 8000) {
      lag_ = std::make_unique<EchoLag>(rate_);
      if (!lag_->Ok()) return;
      late_.reset(new int16_t[kLateSamples]());
    }
    apm_.reset(webrtc::AudioProcessing::Create(config));
    if (apm_) ok_ = Configure();
    for (webrtc::AudioFrame* f : {&near_, &far_}) {
      f->sample_rate_hz_ = int(rate_);
      f->num_channels_ = 1;
      f->samples_per_channel_ = size_t(frame_);
      std::memset(f->data_, 0, sizeof f->data_);
    }
    // The first frames of a format the library was not made for make it set itself up
    // anew, which allocates: one frame of silence each way does it here, and Reset
    // keeps the format.
    // (The reverse stream is taken only at the rate the forward one was set up for.)
    if (ok_) {
      ok_ = apm_->set_stream_delay_ms(0) == 0 && apm_->ProcessStream(&near_) == 0 &&
            apm_->ProcessReverseStream(&far_) == 0 && apm_->Initialize() == 0;
    }
  }

  bool Ok() const { return ok_; }
  uint32_t Rate() const override { return rate_; }
  int32_t FrameSamples() const override { return frame_; }
  // Where the lag is found, the reference is given so much earlier than the lines
  // say: a sound card whose record delay is longer than its playback delay still
  // gives an echo after its reference, which the lag estimate can see.
  int32_t LeadMs() const override { return rate_ > 8000 ? kLeadMs : 0; }
  static constexpr int32_t kLeadMs = 12;
  // The reference, once the lag is known, is taken out of it but for this much: it
  // comes that much before the echo's direct path, well within the filter's 48 ms
  // (in a simulation of the rig's room the canceller took out 43 to 62 dB with its
  // reference 2 to 30 ms early, 58 to 62 dB 5 to 10 ms early, 47 to 48 dB exactly on
  // the direct path, 28 dB 3 ms late).
  static constexpr int32_t kEarlyMs = 8;
  // The delay line's room: the longest lag EchoLag looks for and a frame.
  static constexpr int32_t kLateSamples = 8192;

  void Reset() override {
    apm_->Initialize();
    Configure();
    if (lag_) {
      lag_->Reset();
      std::fill_n(late_.get(), kLateSamples, int16_t(0));
      written_ = 0;
      taken_ = 0;
    }
  }

  void Process(const int16_t* microphone, const int16_t* played, int16_t* out) override {
    if (lag_) {
      lag_->Add(microphone, played, frame_);
      if (lag_->Lag() >= 0) taken_ = std::max(0, lag_->Lag() - int32_t(rate_) * kEarlyMs / 1000);
      // The reference taken_ samples later than it came, through the delay line.
      constexpr int64_t mask = kLateSamples - 1;
      for (int32_t i = 0; i < frame_; ++i) late_[std::size_t((written_ + i) & mask)] = played[i];
      for (int32_t i = 0; i < frame_; ++i) {
        const int64_t k = written_ + i - taken_;
        far_.data_[i] = k >= 0 ? late_[std::size_t(k & mask)] : int16_t(0);
      }
      written_ += frame_;
    } else {
      std::memcpy(far_.data_, played, size_t(frame_) * 2);
    }
    far_.samples_per_channel_ = size_t(frame_);
    apm_->ProcessReverseStream(&far_);
    std::memcpy(near_.data_, microphone, size_t(frame_) * 2);
    near_.samples_per_channel_ = size_t(frame_);
    // The reference comes aligned with the microphone: what is left is the way
    // through the room, which the canceller's own estimate follows.
    apm_->set_stream_delay_ms(0);
    apm_->ProcessStream(&near_);
    std::memcpy(out, near_.data_, size_t(frame_) * 2);
  }

 private:
  bool Configure() {
    webrtc::EchoCancellation* aec = apm_->echo_cancellation();
    bool ok = aec->enable_drift_compensation(false) == 0 &&
              aec->set_suppression_level(webrtc::EchoCancellation::kModerateSuppression) == 0 &&
              aec->Enable(true) == 0;
    // The high-pass filter as before at 8 kHz; at 16 kHz it is left out, for 2.6 % of
    // the instructions.
    ok = ok && apm_->high_pass_filter()->Enable(rate_ <= 8000) == 0;
    if (noise_) {
      ok = ok && apm_->noise_suppression()->set_level(webrtc::NoiseSuppression::kModerate) == 0 &&
           apm_->noise_suppression()->Enable(true) == 0;
    }
    return ok;
  }

  uint32_t rate_;
  int32_t frame_;
  bool noise_;
  bool ok_ = false;
  std::unique_ptr<webrtc::AudioProcessing> apm_;
  // Only where the lag is found (16 kHz).
  std::unique_ptr<EchoLag> lag_;
  std::unique_ptr<int16_t[]> late_;  // the reference's recent past, a ring
  int64_t written_ = 0;
  int32_t taken_ = 0;
  webrtc::AudioFrame near_;
  webrtc::AudioFrame far_;
};

}  // namespace

std::unique_ptr<EchoCanceller> MakeWebrtcEcho(const EchoConfig& config) {
  const uint32_t rate = config.rate <= 8000 ? 8000 : 16000;
  auto echo = std::make_unique<WebrtcEcho>(rate, config.noiseSuppression);
  if (!echo->Ok()) return nullptr;
  return echo;
}

bool WebrtcEchoBuilt() { return true; }

#else

std::unique_ptr<EchoCanceller> MakeWebrtcEcho(const EchoConfig&) { return nullptr; }
bool WebrtcEchoBuilt() { return false; }

#endif
