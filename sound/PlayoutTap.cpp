#include "sound/PlayoutTap.h"

#include <algorithm>
#include <chrono>

void PlayoutTap::Begin(const SoundSetup& setup, int32_t periodFrames, int32_t queueFrames) {
  inner_->Begin(setup, periodFrames, queueFrames);
  align_ = std::max<int32_t>(1, setup.format.blockAlign);
  const uint32_t rate = std::max<uint32_t>(1, setup.format.samplesPerSecond);
  nsPerFrame_ = 1e9 / rate;
  queueFrames_ = std::max(queueFrames, 0);
  rendered_ = 0;
}

void PlayoutTap::Render(uint8_t* out, int32_t frames) {
  const int64_t now = std::chrono::duration_cast<std::chrono::nanoseconds>(
                          std::chrono::steady_clock::now().time_since_epoch())
                          .count();
  inner_->Render(out, frames);
  const int64_t aheadNs = int64_t(double(std::max(queueFrames_ - frames, 0)) * nsPerFrame_);
  const int32_t bytes = frames * align_;
  const int32_t piece = kMaxBlockBytes - kMaxBlockBytes % align_;
  for (int32_t at = 0; at < bytes; at += piece) {
    BlockTime t;
    t.position = rendered_ + at;
    t.cursor = t.position;
    t.cursorNs = now + aheadNs + int64_t(double(at / align_) * nsPerFrame_);
    tap_->Put(t, out + at, std::min(piece, bytes - at));
  }
  rendered_ += bytes;
}
