#include "sound/WebrtcEcho.h"

#ifdef FYX_HAVE_WEBRTC_APM

#include <webrtc/modules/audio_processing/include/audio_processing.h>
#include <webrtc/modules/interface/module_common_types.h>

#include <cstring>

namespace {

class WebrtcEcho final : public EchoCanceller {
 public:
  WebrtcEcho(uint32_t rate, bool noise) : rate_(rate), frame_(int32_t(rate / 100)), noise_(noise) {
    webrtc::Config config;
    // The echo's tail through a room is longer than the default filter's 48 ms at
    // 16 kHz: there the extended filter (128 ms) took it out by 50 dB on the rig
    // against 20 to 27 dB. At 8 kHz the default one (96 ms) did better (61 to 67 dB
    // against 43 to 52) for a third of the time. What the stage's alignment leaves of
    // the devices' delays the canceller finds itself.
    config.Set<webrtc::ExtendedFilter>(new webrtc::ExtendedFilter(rate_ > 8000));
    config.Set<webrtc::DelayAgnostic>(new webrtc::DelayAgnostic(true));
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
  // The extended filter takes an echo that comes less than about 10 ms after its
  // reference for one that came before it, and leaves it in: on a room whose echo
  // came 2 to 6 ms after the reference it took out 31 to 37 dB, 10 ms and more later
  // 45 to 55 dB (the default filter 60 to 65 dB either way). The reference is given
  // so much earlier; a longer way through the room costs it nothing (on the rig's
  // calls, 12 ms earlier still gave 54 to 68 dB against 53 to 64).
  int32_t LeadMs() const override { return rate_ > 8000 ? kExtendedLeadMs : 0; }
  static constexpr int32_t kExtendedLeadMs = 12;

  void Reset() override {
    apm_->Initialize();
    Configure();
  }

  void Process(const int16_t* microphone, const int16_t* played, int16_t* out) override {
    std::memcpy(far_.data_, played, size_t(frame_) * 2);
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
    ok = ok && apm_->high_pass_filter()->Enable(true) == 0;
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
