#include "sound/TestSound.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace {

// Appends `seconds` of a sine at `hz`, raised-cosine fades at both ends.
void AppendTone(std::vector<int16_t>& out, uint32_t rate, double hz, double seconds, double amplitude) {
  const auto n = std::size_t(std::lround(seconds * rate));
  const double fade = kTestFadeSeconds * rate;
  for (std::size_t i = 0; i < n; ++i) {
    const double edge = std::min(double(i), double(n - 1 - i));
    const double gain = edge >= fade ? 1.0 : 0.5 - 0.5 * std::cos(std::numbers::pi * edge / fade);
    const double v = amplitude * gain * std::sin(2 * std::numbers::pi * hz * double(i) / rate);
    out.push_back(int16_t(std::lround(v * 32767.0)));
  }
}

}  // namespace

std::vector<int16_t> MakeTestSound(uint32_t rate) {
  if (rate < 1000) rate = 1000;
  const double amplitude = std::pow(10.0, kTestPeakDb / 20.0);
  std::vector<int16_t> out;
  out.reserve(std::size_t((2 * kTestToneSeconds + kTestGapSeconds) * rate) + 2);
  AppendTone(out, rate, kTestFirstToneHz, kTestToneSeconds, amplitude);
  out.insert(out.end(), std::size_t(std::lround(kTestGapSeconds * rate)), int16_t(0));
  AppendTone(out, rate, kTestSecondToneHz, kTestToneSeconds, amplitude);
  return out;
}
