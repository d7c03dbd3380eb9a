#pragma once
// The test sound of the microphone test: two short sine tones, a higher one and then
// a lower one, each faded in and out so that neither clicks, at a level that is clearly
// heard but not loud.

#include <cstdint>
#include <vector>

inline constexpr double kTestToneSeconds = 0.4;      // each tone
inline constexpr double kTestGapSeconds = 0.05;      // silence between the two
inline constexpr double kTestFadeSeconds = 0.03;     // fade in and fade out of each tone
inline constexpr double kTestFirstToneHz = 880.0;    // A5
inline constexpr double kTestSecondToneHz = 659.25;  // E5
inline constexpr double kTestPeakDb = -12.0;         // each tone's peak, dBFS

// The test sound as mono 16-bit samples at `rate` Hz (at least 1000): the first
// tone, the gap, the second tone. User-interface thread (it allocates).
std::vector<int16_t> MakeTestSound(uint32_t rate);
