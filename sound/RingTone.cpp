#include "sound/RingTone.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace {

constexpr double kToneHz = 425.0;
constexpr double kLevel = 0.25;
constexpr double kOnSeconds = 1.0;
constexpr double kPeriodSeconds = 3.0;
constexpr double kFadeSeconds = 0.010;

}  // namespace

RingTone::RingTone(int32_t sampleRate, int32_t sampleBits)
    : rate_(std::max<int32_t>(sampleRate, 1)), bytesPerSample_(sampleBits == 8 ? 1 : 2) {}

double RingTone::Sample() const {
  const double t = double(position_) / rate_;
  if (t >= kOnSeconds) return 0.0;
  const double fade = std::min({1.0, t / kFadeSeconds, (kOnSeconds - t) / kFadeSeconds});
  return kLevel * fade * std::sin(2.0 * std::numbers::pi * kToneHz * t);
}

void RingTone::Fill(uint8_t* block, int32_t length) {
  const int64_t period = int64_t(kPeriodSeconds * rate_);
  for (int32_t i = 0; i + bytesPerSample_ <= length; i += bytesPerSample_) {
    const double s = Sample();
    if (bytesPerSample_ == 1) {
      block[i] = uint8_t(std::lround(128.0 + 127.0 * s));
    } else {
      const auto v = int16_t(std::lround(32767.0 * s));
      block[i] = uint8_t(uint16_t(v) & 0xff);
      block[i + 1] = uint8_t(uint16_t(v) >> 8);
    }
    if (++position_ >= period) position_ = 0;
  }
}
