/*
 * Derives the PCM format from rate and sample width, and the block size from its byte rate.
 */
#include "link/StreamFormat.h"

int32_t blockSize = 0;

StreamFormat StreamFormatFor(int32_t sampleRate, int32_t sampleBits) {
  StreamFormat f;
  f.samplesPerSecond = uint32_t(sampleRate);
  f.bitsPerSample = uint16_t(sampleBits);
  f.blockAlign = uint16_t(sampleBits / 8);
  f.avgBytesPerSecond = uint32_t(f.blockAlign) * f.samplesPerSecond;
  return f;
}

int32_t BlockSizeFor(int32_t sampleRate, int32_t sampleBits) {
  // At 11025 Hz and 8 bits, 22050 bytes divided by 16 give 1378; the remainder is dropped.
  const uint32_t bufferBytes = 2u * StreamFormatFor(sampleRate, sampleBits).avgBytesPerSecond;
  return int32_t(bufferBytes / 16u);
}
