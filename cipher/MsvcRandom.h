#pragma once
// The pseudo-random generator of the voice cipher's key schedule.
//
// It reproduces the srand/rand sequence of the Windows C runtime (msvcrt), so that
// peers build the same cipher state from the same key:
//   seed:  state = s
//   draw:  state = state * 214013 + 2531011 (mod 2^32); result = (state >> 16) & 0x7FFF
// Each object has its own state: never the C library's global rand, never shared
// between threads.

#include <cstdint>

class MsvcRandom {
 public:
  // Starts the sequence of seed 1, as the C runtime does before any srand.
  MsvcRandom() = default;
  explicit MsvcRandom(uint32_t seed) : state_(seed) {}

  // Restarts the sequence from `seed`, like srand(seed).
  void Seed(uint32_t seed) { state_ = seed; }

  // The next draw, 0 to 32767, like rand().
  int32_t Next() {
    state_ = state_ * 214013u + 2531011u;
    return int32_t((state_ >> 16) & 0x7FFFu);
  }

 private:
  uint32_t state_ = 1;
};
