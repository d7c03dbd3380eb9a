#pragma once
// The audio stream format and the block size: both follow from the sample rate and
// width of the settings, and rings, link, cipher and sound all use them.

#include <cstdint>

struct StreamFormat {
  uint16_t formatTag = 1;  // linear PCM
  uint16_t channels = 1;
  uint32_t samplesPerSecond = 0;
  uint32_t avgBytesPerSecond = 0;
  uint16_t blockAlign = 0;  // bytes per sample frame
  uint16_t bitsPerSample = 0;
};

// The format for a sample rate and width: blockAlign = bits / 8, avg = blockAlign * rate.
constexpr StreamFormat StreamFormatFor(int32_t sampleRate, int32_t sampleBits) {
  StreamFormat f;
  f.samplesPerSecond = uint32_t(sampleRate);
  f.bitsPerSample = uint16_t(sampleBits);
  f.blockAlign = uint16_t(sampleBits / 8);
  f.avgBytesPerSecond = uint32_t(f.blockAlign) * f.samplesPerSecond;
  return f;
}

// (2 * avgBytesPerSecond) / 16 in unsigned arithmetic: the size of one of the 16
// blocks of a two-second buffer. Not rounded to whole sample frames.
constexpr int32_t BlockSizeFor(int32_t sampleRate, int32_t sampleBits) {
  return int32_t(2u * StreamFormatFor(sampleRate, sampleBits).avgBytesPerSecond / 16u);
}

// Bytes per block: one eighth of a second of mono PCM, BlockSizeFor the settings in
// force. Holds the factory settings' value from the start; LoadSettings sets it
// from the settings it loads, before any device, cipher or link is built, and it
// stays constant afterwards.
extern int32_t blockSize;

// Sets blockSize from the sample rate and width of `settings`. LoadSettings calls
// it; so does a test that changes those settings by hand. Only while no thread
// that uses blockSize runs.
void SetBlockSizeFromSettings();
