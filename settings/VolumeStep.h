#pragma once
// The receive volume's slider positions and the gain each one stands for, as the
// call-memory file keeps them.

#include <cstdint>

inline constexpr int32_t kMinVolumeStep = -50;
inline constexpr int32_t kMaxVolumeStep = 50;

// The gain law: x = (step + 50) * 0.02, gain = ((x*x)*x)*x in double precision.
// Only step 0 gives exactly 1.0.
double GainForStep(int32_t step);
