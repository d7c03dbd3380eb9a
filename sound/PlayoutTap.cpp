#include "sound/PlayoutTap.h"

#include <algorithm>
#include <chrono>
#include <cstring>

void PlayoutTap::Begin(const SoundSetup& setup, int32_t periodFrames, int32_t queueFrames) {
  inner_->Begin(setup, periodFrames, queueFrames);
  align_ = std::max<int32_t>(1, setup.format.blockAlign);
  const uint32_t rate = std::max<uint32_t>(1, setup.format.samplesPerSecond);
  nsPerFrame_ = 1e9 / rate;
  queueFrames_ = std::max(queueFrames, 0);
  rendered_ = 0;
  pushedEnd_ = -1;
  tailBytes_ = 0;
  std::memset(silence_, setup.silence, sizeof silence_);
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

namespace {
int64_t SteadyNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}
}  // namespace

void PlayoutTap::PutAt(int64_t position, int64_t heardNs, const uint8_t* bytes, int32_t length) {
  const int32_t piece = kMaxBlockBytes - kMaxBlockBytes % align_;
  for (int32_t at = 0; at < length; at += piece) {
    BlockTime t;
    t.position = position + at;
    t.cursor = t.position;
    t.cursorNs = heardNs + int64_t(double(at / align_) * nsPerFrame_);
    tap_->Put(t, bytes + at, std::min(piece, length - at));
  }
}

PushedSound PlayoutTap::Push(uint8_t* out, int32_t capacityFrames, int32_t aheadFrames, int64_t speakerFrames) {
  const int64_t now = SteadyNs();
  const PushedSound p = inner_->Push(out, capacityFrames, aheadFrames, speakerFrames);
  if (p.soundFrames <= 0) return p;
  // Frames from where the device reads to the push's first frame.
  const int64_t ahead = int64_t(aheadFrames) + p.startFrames;
  const int64_t position = (speakerFrames + ahead) * align_;
  if (pushedEnd_ >= 0 && position > pushedEnd_) {
    // The push came after the tail had begun to play: the tail, then silence, were heard.
    int64_t at = pushedEnd_;
    const int64_t heardAt = now + int64_t(double(ahead - (position - at) / align_) * nsPerFrame_);
    const int32_t tail = int32_t(std::min<int64_t>(tailBytes_, position - at));
    if (tail > 0) PutAt(at, heardAt, tail_, tail);
    at += tail;
    // At most a second of silence; an outage's is not needed to place what follows.
    at = std::max(at, position - int64_t(nsPerFrame_ > 0 ? 1e9 / nsPerFrame_ : 0) * align_);
    while (at < position) {
      const int32_t n = int32_t(std::min<int64_t>(kMaxBlockBytes - kMaxBlockBytes % align_, position - at));
      PutAt(at, now + int64_t(double(ahead - (position - at) / align_) * nsPerFrame_), silence_, n);
      at += n;
    }
  }
  const int32_t soundBytes = p.soundFrames * align_;
  PutAt(position, now + int64_t(double(ahead) * nsPerFrame_), out, soundBytes);
  tailBytes_ = std::min<int32_t>((p.frames - p.soundFrames) * align_, int32_t(sizeof tail_));
  std::memcpy(tail_, out + soundBytes, std::size_t(tailBytes_));
  pushedEnd_ = position + soundBytes;
  return p;
}
