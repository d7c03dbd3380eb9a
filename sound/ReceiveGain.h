#pragma once
// Receive volume: the slider's label and the scaling of received blocks.

#include <cstdint>
#include <string>

#include "settings/VolumeStep.h"

// The volume label: "-12" for negative steps, "+7" for positive ones, "±0" for 0 (UTF-8).
std::string VolumeLabelText(int32_t step);

// Scales the first blockSize bytes of `block` in place by receiveGain, read once.
// A gain of exactly 1.0 leaves the block untouched. 16-bit samples are multiplied,
// truncated toward zero and clipped to -32768..32767; 8-bit samples are scaled
// around their midpoint 128 and clipped to 0..255. No allocation.
void ApplyReceiveGain(uint8_t* block);

// The same on an explicit block, sample width and gain (for tests and benchmarks).
void ApplyGain(uint8_t* block, int32_t length, int32_t sampleBits, double gain);
