#pragma once
// The audio stream format and the block size shared by rings, link, cipher and sound.

#include <cstdint>

// Bytes per block: one eighth of a second of mono PCM. Set once by the sound
// device's construction, before any link or pump thread uses it; constant afterwards.
extern int32_t blockSize;

struct StreamFormat {
  uint16_t formatTag = 1;  // linear PCM
  uint16_t channels = 1;
  uint32_t samplesPerSecond = 0;
  uint32_t avgBytesPerSecond = 0;
  uint16_t blockAlign = 0;  // bytes per sample frame
  uint16_t bitsPerSample = 0;
};

// The format for a sample rate and width: blockAlign = bits / 8, avg = blockAlign * rate.
StreamFormat StreamFormatFor(int32_t sampleRate, int32_t sampleBits);

// (2 * avgBytesPerSecond) / 16 in unsigned arithmetic: the size of one of the 16
// blocks of a two-second buffer. Not rounded to whole sample frames.
int32_t BlockSizeFor(int32_t sampleRate, int32_t sampleBits);
