#pragma once
// The ring of a call that waits to be answered, played on the local speaker through
// the call's own playback path: the receiving thread writes it into ReceiveRing in
// place of the caller's blocks. It is never sent.
//
// A 425 Hz tone, one second on and two off, at a quarter of full scale, each burst
// faded in and out over 10 ms so that it does not click.

#include <cstdint>

class RingTone {
 public:
  // For blocks of the stream format of `sampleRate` Hz and `sampleBits` (8: unsigned,
  // 16: signed little-endian) mono samples. The ring starts with a burst.
  RingTone(int32_t sampleRate, int32_t sampleBits);

  // Writes the next `length` bytes of the ring into `block`. No allocation, no lock.
  void Fill(uint8_t* block, int32_t length);

  // Puts the ring back to the start of a burst.
  void Restart() { position_ = 0; }

 private:
  // The sample at `position_` in [-1, 1].
  double Sample() const;

  int32_t rate_;
  int32_t bytesPerSample_;
  int64_t position_ = 0;  // samples into the current period
};
