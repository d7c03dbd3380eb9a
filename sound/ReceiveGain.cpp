#include "sound/ReceiveGain.h"

#include <cstdio>

#include "settings/CallMemory.h"
#include "settings/Settings.h"
#include "settings/StreamFormat.h"

std::string VolumeLabelText(int32_t step) {
  if (step == 0) return "\u00B10";
  char text[16];
  std::snprintf(text, sizeof text, step < 0 ? "%d" : "+%d", int(step));
  return text;
}

void ApplyGain(uint8_t* block, int32_t length, int32_t sampleBits, double gain) {
  if (gain == 1.0) return;
  if (sampleBits == 8) {
    // Unsigned samples: scale the distance from the midpoint, so silence stays silence.
    for (int32_t i = 0; i < length; ++i) {
      double v = (double(block[i]) - 128.0) * gain;
      if (v > 127.0) {
        v = 127.0;
      } else if (v < -128.0) {
        v = -128.0;
      } else if (v != v) {
        v = 0.0;  // a gain read from a damaged file (NaN, or infinity times 0): silence
      }
      block[i] = uint8_t(128 + int(v));
    }
  } else if (sampleBits == 16) {
    for (int32_t i = 0; i + 1 < length; i += 2) {
      const int16_t sample = int16_t(uint16_t(block[i]) | uint16_t(block[i + 1]) << 8);
      double v = double(sample) * gain;
      if (v > 32767.0) {
        v = 32767.0;
      } else if (v < -32768.0) {
        v = -32768.0;
      } else if (v != v) {
        v = 0.0;
      }
      const uint16_t out = uint16_t(int16_t(v));
      block[i] = uint8_t(out & 0xFF);
      block[i + 1] = uint8_t(out >> 8);
    }
  }
}

void ApplyReceiveGain(uint8_t* block) {
  ApplyGain(block, blockSize, settings.sampleBits, receiveGain.load(std::memory_order_acquire));
}
