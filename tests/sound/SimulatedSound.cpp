#include "sound/SimulatedSound.h"

#include <algorithm>
#include <chrono>

namespace {
constexpr auto kTestLimit = std::chrono::seconds(2);
constexpr auto kSafetyLimit = std::chrono::seconds(5);
}  // namespace

void SimulatedBuffer::Allocate(int32_t bytes, uint8_t silence) {
  std::lock_guard lock(mutex_);
  data_.assign(std::size_t(bytes), silence);
  blockSize_ = bytes / kSoundBlocks;
}

bool SimulatedBuffer::Notify(int r) {
  std::unique_lock lock(mutex_);
  const int before = waitsEntered_;
  queue_.push_back(r);
  changed_.notify_all();
  return changed_.wait_for(lock, kTestLimit, [&] {
    return waitsEntered_ > before && waiting_ && queue_.empty();
  });
}

bool SimulatedBuffer::AwaitWaiting() {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, kTestLimit, [&] { return waiting_ && queue_.empty(); });
}

void SimulatedBuffer::AdvanceClock(int ms) {
  std::lock_guard lock(mutex_);
  now_ += ms;
  changed_.notify_all();
}

void SimulatedBuffer::FailLocks(int n) {
  std::lock_guard lock(mutex_);
  failLocks_ = n;
}

std::vector<int32_t> SimulatedBuffer::LockOffsets() {
  std::lock_guard lock(mutex_);
  return lockOffsets_;
}

void SimulatedBuffer::Fill(int32_t offset, int32_t length, uint8_t value) {
  std::lock_guard lock(mutex_);
  std::fill(data_.begin() + offset, data_.begin() + offset + length, value);
}

std::vector<uint8_t> SimulatedBuffer::Read(int32_t offset, int32_t length) {
  std::lock_guard lock(mutex_);
  return {data_.begin() + offset, data_.begin() + offset + length};
}

int SimulatedBuffer::RealTimeouts() {
  std::lock_guard lock(mutex_);
  return realTimeouts_;
}

void SimulatedBuffer::Start() {
  std::lock_guard lock(mutex_);
  stopped_ = false;
  queue_.clear();
}

void SimulatedBuffer::Stop() {
  std::lock_guard lock(mutex_);
  stopped_ = true;
  changed_.notify_all();
}

int SimulatedBuffer::WaitNotification(int timeoutMs) {
  std::unique_lock lock(mutex_);
  const int64_t deadline = now_ + timeoutMs;
  ++waitsEntered_;
  waiting_ = true;
  changed_.notify_all();
  const bool woke = changed_.wait_for(lock, kSafetyLimit, [&] {
    return stopped_ || !queue_.empty() || now_ >= deadline;
  });
  waiting_ = false;
  changed_.notify_all();
  if (!woke) {
    ++realTimeouts_;
    return -1;
  }
  if (stopped_ || queue_.empty()) return -1;
  const int r = queue_.front();
  queue_.erase(queue_.begin());
  return r;
}

uint8_t* SimulatedBuffer::Lock(int32_t offset, int32_t length, int32_t* lockedLength) {
  std::lock_guard lock(mutex_);
  lockOffsets_.push_back(offset);
  *lockedLength = 0;
  if (failLocks_ > 0) {
    --failLocks_;
    return nullptr;
  }
  if (offset < 0 || length <= 0 || std::size_t(offset) + std::size_t(length) > data_.size())
    return nullptr;
  *lockedLength = length;
  return data_.data() + offset;
}

void SimulatedBuffer::Unlock(uint8_t*, int32_t) {}

bool SimulatedSound::Open(SoundStep step, const SoundSetup& s) {
  steps.push_back(step);
  setup = s;
  if (failAt && *failAt == step) return false;
  if (step == SoundStep::kCreatePlaybackBuffer) playback.Allocate(s.bufferBytes, s.silence);
  if (step == SoundStep::kCreateCaptureBuffer) capture.Allocate(s.bufferBytes, s.silence);
  return true;
}

void SimulatedSound::Start() {
  ++starts;
  playback.Start();
  capture.Start();
}

void SimulatedSound::Stop() {
  ++stops;
  playback.Stop();
  capture.Stop();
}
