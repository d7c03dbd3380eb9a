#pragma once
// How far ahead of the far side's blocks low-latency playout keeps the loudspeaker:
// the margin a block may come late by and still be heard on time. It starts small,
// grows at once by what a late block lacked, and shrinks slowly back towards its
// floor while blocks come on time, so that about one block in a thousand comes late.
// All amounts are frames of the stream format; time is counted in frames played.

#include <cstdint>

class JitterMargin {
 public:
  struct Rules {
    int32_t floorFrames = 0;    // never less (about one device period); also the start
    int32_t ceilingFrames = 0;  // never more
    int32_t lateCapFrames = 0;  // the most one late block adds (a longer gap is an
                                // outage of the link, not jitter a margin could cover)
    int64_t holdFrames = 0;     // calm after a late block before the margin shrinks
    int64_t shrinkFrames = 0;   // the shrink's time constant (e-folding, above the floor)
  };

  explicit JitterMargin(const Rules& rules) : rules_(rules) { Reset(); }

  // At the start of a call: the floor, no late block yet.
  void Reset();

  // A block came `lateFrames` (> 0) after the sound before it had run out. The margin
  // grows at once by that (at most lateCapFrames) and by a floor's worth of headroom,
  // up to the ceiling, and the calm starts afresh. Returns how much it grew.
  int32_t Late(int32_t lateFrames);

  // `frames` of playing passed (with no late block among them): once the calm has
  // lasted holdFrames, the margin moves towards the floor with shrinkFrames as its
  // time constant.
  void Pass(int64_t frames);

  int32_t Frames() const { return int32_t(margin_ + 0.5); }

 private:
  Rules rules_;
  double margin_ = 0;
  int64_t calm_ = 0;  // frames played since the last late block
};
