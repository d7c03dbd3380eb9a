#pragma once
// Cuts a stream of blocks into frames of a fixed length, for a stage that works on
// frames (an echo canceller takes 10 ms at a time) while the pumps move 125 ms
// blocks. A block is seldom a whole number of frames (at 11025 Hz a block is 1378
// samples, a 10 ms frame 110), so the bytes after the last whole frame of a block
// are carried over and begin the first frame of the next.
//
// Frames lie on one grid of the buffer's clock: frame i begins at the position of
// the first block after a Reset plus i * frameBytes. A block that begins less than a
// frame after the last one ended (the few bytes after the last block of a buffer
// that is not a whole number of blocks) has the gap filled with silence, so the grid
// holds; after a longer gap, or a block that begins before the last one ended, the
// carried bytes are given up and the grid starts afresh at the block. No
// allocation; one thread at a time.

#include <cstdint>
#include <cstring>

#include "settings/StreamFormat.h"

class FrameAdapter {
 public:
  // The longest frame: one block of the largest format the settings allow.
  static constexpr int32_t kMaxFrameBytes = 4000;

  // Frames of `frameBytes` bytes (1..kMaxFrameBytes; outside that range no frame is
  // ever cut), gaps filled with `silence`. Nothing carried.
  explicit FrameAdapter(int32_t frameBytes, uint8_t silence = 0)
      : frameBytes_(frameBytes), silence_(silence) {}

  // Drops the carried bytes; the next block begins the grid.
  void Reset() {
    carried_ = 0;
    started_ = false;
  }

  // Cuts the `length` bytes at `block`, which begin at stream position `position`,
  // and calls onFrame(const uint8_t* frame, int64_t framePosition) for every frame
  // completed, in order. A frame wholly within the block is handed in place, one
  // that began in an earlier block from the adapter's own storage; either is valid
  // only during its call. Bytes after the last whole frame are carried to the next
  // call.
  template <class OnFrame>
  void Cut(const uint8_t* block, int32_t length, int64_t position, OnFrame&& onFrame) {
    if (frameBytes_ <= 0 || frameBytes_ > kMaxFrameBytes || length <= 0) return;
    Join(position, onFrame);
    int32_t at = 0;
    if (carried_ > 0) {
      const int32_t need = frameBytes_ - carried_;
      const int32_t take = need < length ? need : length;
      std::memcpy(carry_ + carried_, block, std::size_t(take));
      carried_ += take;
      at = take;
      if (carried_ < frameBytes_) {
        next_ = position + at;
        return;
      }
      onFrame(static_cast<const uint8_t*>(carry_), gridStart_);
      gridStart_ += frameBytes_;
      carried_ = 0;
    }
    for (; length - at >= frameBytes_; at += frameBytes_) {
      onFrame(block + at, gridStart_);
      gridStart_ += frameBytes_;
    }
    carried_ = length - at;
    std::memcpy(carry_, block + at, std::size_t(carried_));
    next_ = position + length;
  }

  int32_t FrameBytes() const { return frameBytes_; }
  // Bytes waiting for the next block to complete their frame.
  int32_t Carried() const { return carried_; }

 private:
  // Fits a block that begins at `position` onto the grid (see above); a frame the
  // silence completes goes to onFrame.
  template <class OnFrame>
  void Join(int64_t position, OnFrame& onFrame) {
    if (started_ && position >= next_ && position - next_ < frameBytes_) {
      int32_t gap = int32_t(position - next_);
      while (gap > 0) {
        const int32_t n = gap < frameBytes_ - carried_ ? gap : frameBytes_ - carried_;
        std::memset(carry_ + carried_, silence_, std::size_t(n));
        carried_ += n;
        gap -= n;
        if (carried_ == frameBytes_) {
          onFrame(static_cast<const uint8_t*>(carry_), gridStart_);
          gridStart_ += frameBytes_;
          carried_ = 0;
        }
      }
      return;
    }
    carried_ = 0;
    gridStart_ = position;
    started_ = true;
  }

  int32_t frameBytes_;
  uint8_t silence_;
  bool started_ = false;
  int32_t carried_ = 0;
  int64_t next_ = 0;       // where the carried bytes end
  int64_t gridStart_ = 0;  // position of the frame being completed
  uint8_t carry_[kMaxFrameBytes] = {};
};

// Bytes of a frame of `ms` milliseconds in `format`: whole samples only, rounded
// down (10 ms at 11025 Hz is 110 samples).
constexpr int32_t FrameBytesFor(const StreamFormat& format, int32_t ms) {
  return int32_t(format.samplesPerSecond * uint32_t(ms) / 1000u) * int32_t(format.blockAlign);
}
