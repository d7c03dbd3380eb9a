#include "sound/SpeexEcho.h"

#include <speex/speex_echo.h>
#include <speex/speex_preprocess.h>

#include <cstdlib>

namespace {

class SpeexEcho final : public EchoCanceller {
 public:
  SpeexEcho(uint32_t rate, int32_t frame, int32_t tail, bool noise)
      : rate_(rate), frame_(frame), tail_(tail), noise_(noise) {
    echo_ = speex_echo_state_init(frame_, tail_);
    pre_ = speex_preprocess_state_init(frame_, int(rate_));
    if (!echo_ || !pre_) return;
    Configure();
  }
  ~SpeexEcho() override {
    if (pre_) speex_preprocess_state_destroy(pre_);
    if (echo_) speex_echo_state_destroy(echo_);
  }
  SpeexEcho(const SpeexEcho&) = delete;
  SpeexEcho& operator=(const SpeexEcho&) = delete;

  bool Ok() const { return echo_ && pre_; }
  uint32_t Rate() const override { return rate_; }
  int32_t FrameSamples() const override { return frame_; }

  void Reset() override {
    speex_echo_state_reset(echo_);
    // The preprocessor has no reset of its own; its noise and echo estimates settle
    // within a fraction of a second, and it holds no sound of the last call beyond
    // its overlap, which the next frames replace.
  }

  void Process(const int16_t* microphone, const int16_t* played, int16_t* out) override {
    speex_echo_cancellation(echo_, microphone, played, out);
    speex_preprocess_run(pre_, out);
  }

 private:
  void Configure() {
    int r = int(rate_);
    speex_echo_ctl(echo_, SPEEX_ECHO_SET_SAMPLING_RATE, &r);
    speex_preprocess_ctl(pre_, SPEEX_PREPROCESS_SET_ECHO_STATE, echo_);
    // The preprocessor suppresses the residual echo only as part of its denoiser;
    // without noise suppression the noise's floor is 0 dB, so it leaves noise alone.
    int on = 1, off = 0;
    speex_preprocess_ctl(pre_, SPEEX_PREPROCESS_SET_DENOISE, &on);
    int noiseDb = noise_ ? -15 : 0;
    speex_preprocess_ctl(pre_, SPEEX_PREPROCESS_SET_NOISE_SUPPRESS, &noiseDb);
    speex_preprocess_ctl(pre_, SPEEX_PREPROCESS_SET_AGC, &off);
    speex_preprocess_ctl(pre_, SPEEX_PREPROCESS_SET_DEREVERB, &off);
  }

  uint32_t rate_;
  int32_t frame_;
  int32_t tail_;
  bool noise_;
  SpeexEchoState* echo_ = nullptr;
  SpeexPreprocessState* pre_ = nullptr;
};

}  // namespace

int32_t SpeexEchoFrame(uint32_t rate, int32_t blockFrames) {
  const int32_t want = int32_t(rate / 100);  // 10 ms
  const int32_t least = int32_t(rate * 8 / 1000), most = int32_t(rate * 16 / 1000);
  int32_t best = 0;
  for (int32_t f = least; f <= most; ++f) {
    if (f <= 0 || blockFrames % f != 0) continue;
    if (best == 0 || std::abs(f - want) < std::abs(best - want)) best = f;
  }
  return best > 0 ? best : (want > 0 ? want : 1);
}

std::unique_ptr<EchoCanceller> MakeSpeexEcho(const EchoConfig& config) {
  if (config.rate == 0 || config.blockFrames <= 0) return nullptr;
  const int32_t frame = SpeexEchoFrame(config.rate, config.blockFrames);
  const int32_t tail = int32_t(int64_t(config.rate) * config.tailMs / 1000);
  auto echo = std::make_unique<SpeexEcho>(config.rate, frame, tail < frame ? frame : tail,
                                          config.noiseSuppression);
  if (!echo->Ok()) return nullptr;
  return echo;
}
