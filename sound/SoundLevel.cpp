#include "sound/SoundLevel.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr double kFullScale = 32768.0;

// A magnitude against full scale in dB, held to the floor.
float Db(double magnitude) {
  if (magnitude <= 0) return kLevelFloorDb;
  return std::max(kLevelFloorDb, float(20.0 * std::log10(magnitude / kFullScale)));
}

int16_t Hundredths(float db) {
  return int16_t(std::lround(std::clamp(db, kLevelFloorDb, 0.0f) * 100.0f));
}

}  // namespace

SoundLevel MeasureLevel(const uint8_t* bytes, int32_t length, int32_t sampleBits) {
  const int32_t width = sampleBits == 8 ? 1 : 2;
  const int32_t n = length > 0 ? length / width : 0;
  if (n == 0) return {};
  int32_t peak = 0;
  double squares = 0;
  for (int32_t i = 0; i < n; ++i) {
    // Both widths on the 16-bit scale: an 8-bit step is 256 of them.
    const int32_t s = width == 1 ? (int32_t(bytes[i]) - 128) * 256
                                 : int32_t(int16_t(uint16_t(bytes[2 * i]) | uint16_t(bytes[2 * i + 1]) << 8));
    const int32_t v = s < 0 ? -s : s;
    peak = std::max(peak, v);
    squares += double(v) * double(v);
  }
  return {Db(peak), Db(std::sqrt(squares / n))};
}

void LevelWindow::Reset(int32_t samples) {
  window_ = std::max<int32_t>(1, samples);
  n_ = 0;
  peak_ = 0;
  squares_ = 0;
}

SoundLevel LevelWindow::Finish() {
  const SoundLevel level{Db(peak_), Db(std::sqrt(squares_ / n_))};
  n_ = 0;
  peak_ = 0;
  squares_ = 0;
  return level;
}

uint64_t LevelFigure::Pack(SoundLevel level, uint32_t count) {
  return uint64_t(count) << 32 | uint64_t(uint16_t(Hundredths(level.peakDb))) << 16 |
         uint64_t(uint16_t(Hundredths(level.rmsDb)));
}

void LevelFigure::Put(SoundLevel level) {
  // One writer: the count read back is its own.
  const uint32_t count = uint32_t(packed_.load(std::memory_order_relaxed) >> 32) + 1;
  packed_.store(Pack(level, count), std::memory_order_relaxed);
}

LevelFigure::Reading LevelFigure::Read() const {
  const uint64_t p = packed_.load(std::memory_order_relaxed);
  Reading r;
  r.count = uint32_t(p >> 32);
  r.level.peakDb = float(int16_t(uint16_t(p >> 16))) / 100.0f;
  r.level.rmsDb = float(int16_t(uint16_t(p))) / 100.0f;
  return r;
}

void LevelFigure::Clear() { packed_.store(kSilent, std::memory_order_relaxed); }
