#pragma once
// The level of sound for a meter, in dB relative to full scale (dBFS): the peak and
// the RMS of a run of mono PCM samples, and a figure that one thread publishes and
// any other reads without a lock.

#include <atomic>
#include <cstdint>

// Silence, and anything quieter: the bottom of every level.
inline constexpr float kLevelFloorDb = -90.0f;

struct SoundLevel {
  float peakDb = kLevelFloorDb;  // the largest sample's magnitude
  float rmsDb = kLevelFloorDb;   // the root of the mean square
};

// The level of the `length` bytes at `bytes`, samples `sampleBits` wide as the stream
// format has them: 8 bits unsigned (128 is silence), 16 bits signed little-endian. Full
// scale is 0 dB: the sample -32768 (8 bits: 0), so a full-scale square wave's RMS is
// 0 dB and a full-scale sine's about -3 dB. A trailing part of a sample is left out; no
// samples, or only silence, is kLevelFloorDb. Any thread; no allocation.
SoundLevel MeasureLevel(const uint8_t* bytes, int32_t length, int32_t sampleBits);

// Sums samples into the level of a window of fixed length, for sound that comes in
// pieces of any size. One thread at a time.
class LevelWindow {
 public:
  // Windows of `samples` samples (at least 1) from now on; what was summed is dropped.
  void Reset(int32_t samples);
  // Adds `count` 16-bit samples; calls done(SoundLevel) for every window they complete,
  // in order. No allocation.
  template <class Done>
  void Add(const int16_t* s, int32_t count, Done done) {
    for (int32_t i = 0; i < count; ++i) {
      const int32_t v = s[i] < 0 ? -int32_t(s[i]) : int32_t(s[i]);
      if (v > peak_) peak_ = v;
      squares_ += double(v) * double(v);
      if (++n_ == window_) done(Finish());
    }
  }

 private:
  SoundLevel Finish();
  int32_t window_ = 1;
  int32_t n_ = 0;
  int32_t peak_ = 0;
  double squares_ = 0;
};

// The latest level of a stream, put by one thread, read by any.
class LevelFigure {
 public:
  struct Reading {
    SoundLevel level;
    uint32_t count = 0;  // levels put since the last Clear: a reader sees it move
  };
  // The one writing thread: `level` is the latest. Lock-free; no allocation.
  void Put(SoundLevel level);
  // Any thread: the latest level put (peak and RMS of the same put) and the count.
  Reading Read() const;
  // Back to silence with a count of 0. While no other thread puts.
  void Clear();

 private:
  // The count in the upper 32 bits, then the peak and the RMS in hundredths of a dB,
  // 16 bits each: one word, so a reader never mixes two puts. Stored and loaded with
  // relaxed order: nothing else is published through it.
  static constexpr uint16_t kFloorWord = uint16_t(int16_t(kLevelFloorDb * 100));
  static constexpr uint64_t kSilent = uint64_t(kFloorWord) << 16 | kFloorWord;
  std::atomic<uint64_t> packed_{kSilent};
  static uint64_t Pack(SoundLevel level, uint32_t count);
};
