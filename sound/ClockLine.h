#pragma once
// Where a stream's positions lie on the steady clock, learnt from the times its pump
// was told of given positions. Such a time comes at or after the moment its position
// was reached, never before: the server hands sound over in fragments and requests,
// and a thread wakes late. So each observation, taken back to the stream's start at
// the nominal rate, bounds the line from above, and the lowest of them is the line.
//
// A stream's start is not like the rest: the server fills its queue and the device
// gets going, and a low-latency playback stream's first pieces were found to be heard
// 24 ms later than the times they gave. So the line the first kWarmupNs give is only
// provisional: after it the line starts afresh from what follows, and it is settled
// (Settled) kSettleNs later, having seen a whole round of the pattern below.
//
// The line holds still, and moves smoothly when it must: an adaptive filter fed with
// a reference that wanders or jumps against the microphone would forget what it
// learnt of the room. In the first kSettleNs it takes every new low at once; after
// that it stays where it is while the lowest observation of the last kWindowNs lies
// within kSlackNs of it (the jitter of those lows), and otherwise moves towards that
// low, to kSlackNs from it, by at most kSlewPerSecond of the time passed. So a
// device's clock that drifts against the steady one (a few hundred ppm between two
// devices is common, and even two null devices of one server differ) is followed
// continuously, kSlackNs behind. Where the observations come in a pattern (blocks of
// 125 ms told of at the end of fragments of 40 ms: the pattern goes round every
// 5 ms), the lowest may itself lie up to one step of the pattern late. No allocation;
// one thread.

#include <algorithm>
#include <cstddef>
#include <cstdint>

class ClockLine {
 public:
  static constexpr int kBuckets = 8;
  static constexpr int64_t kBucketNs = 1'000'000'000;  // the window: 8 buckets of 1 s
  static constexpr int64_t kWindowNs = kBuckets * kBucketNs;
  static constexpr int64_t kWarmupNs = 500'000'000;
  static constexpr int64_t kSettleNs = 1'000'000'000;
  static constexpr int64_t kSlackNs = 1'500'000;
  static constexpr double kSlewPerSecond = 0.002;  // 2 ms per second

  // A stream of `unitsPerSecond` positions per second (bytes per second, say).
  // Nothing known.
  void Reset(double unitsPerSecond) {
    rate_ = unitsPerSecond > 0 ? unitsPerSecond : 1;
    known_ = false;
    warm_ = false;
    for (Bucket& b : buckets_) b = Bucket{};
  }

  // `position` was reached at or before `ns` (steady clock).
  void Observe(int64_t position, int64_t ns) {
    const int64_t offset = ns - int64_t(double(position) * 1e9 / rate_);
    if (known_ && !warm_ && ns - since_ >= kWarmupNs) {
      // The warm-up is over: what it gave is forgotten.
      warm_ = true;
      known_ = false;
      for (Bucket& k : buckets_) k = Bucket{};
    }
    const int64_t id = ns / kBucketNs;
    Bucket& b = buckets_[std::size_t(((id % kBuckets) + kBuckets) % kBuckets)];
    if (b.id != id || !b.used) {
      b.id = id;
      b.used = true;
      b.low = offset;
    } else if (offset < b.low) {
      b.low = offset;
    }
    if (!known_) {
      known_ = true;
      since_ = last_ = ns;
      offset_ = double(offset);
      return;
    }
    const int64_t passed = ns > last_ ? ns - last_ : 0;
    if (ns > last_) last_ = ns;
    if (ns - since_ < kSettleNs) {
      offset_ = std::min(offset_, double(offset));
      return;
    }
    int64_t low = offset;
    for (const Bucket& k : buckets_)
      if (k.used && id - k.id < kBuckets && k.low < low) low = k.low;
    const double excess = double(low) - offset_;
    const double most = double(passed) * kSlewPerSecond;
    if (excess > double(kSlackNs)) offset_ += std::min(excess - double(kSlackNs), most);
    if (excess < -double(kSlackNs)) offset_ -= std::min(-excess - double(kSlackNs), most);
  }

  bool Known() const { return known_; }
  // Past the warm-up and the settling: from here on the line moves only as above.
  bool Settled() const { return known_ && warm_ && last_ - since_ >= kSettleNs; }
  // The steady-clock ns at which `position` was reached. Only when Known().
  int64_t TimeOf(double position) const { return int64_t(offset_) + int64_t(position * 1e9 / rate_); }
  // The position reached at `ns`. Only when Known().
  double PositionAt(int64_t ns) const { return (double(ns) - offset_) * rate_ / 1e9; }

 private:
  struct Bucket {
    int64_t id = 0;
    int64_t low = 0;
    bool used = false;
  };
  double rate_ = 1;
  bool known_ = false;
  bool warm_ = false;  // the warm-up is over
  int64_t since_ = 0;  // the first observation
  int64_t last_ = 0;
  double offset_ = 0;  // the line: ns at position 0
  Bucket buckets_[kBuckets];
};
