#include "sound/pulse/LoopBuffer.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <new>

bool LoopBuffer::Create(int32_t bytes, uint8_t silence) {
  if (bytes <= 0 || data_) return false;
  data_.reset(new (std::nothrow) uint8_t[std::size_t(bytes)]);
  if (!data_) return false;
  bytes_ = bytes;
  silence_ = silence;
  std::memset(data_.get(), silence_, std::size_t(bytes_));
  return true;
}

bool LoopBuffer::SetPositions(int32_t block) {
  if (!data_ || block <= 0 || int64_t(block) * kSoundBlocks > bytes_) return false;
  blockSize_ = block;
  blockedBytes_ = block * kSoundBlocks;
  return true;
}

int32_t LoopBuffer::StretchAt(int32_t pos) const {
  if (pos >= blockedBytes_) return bytes_ - pos;
  return (pos / blockSize_ + 1) * blockSize_ - pos;
}

uint32_t LoopBuffer::Step(int32_t len) {
  cursor_ += len;
  if (cursor_ >= bytes_) cursor_ = 0;
  // The notification cursor keeps at most notifyLag_ behind; what the cursor gains
  // beyond that moves it on.
  const int32_t behind = (cursor_ - notifyCursor_ + bytes_) % bytes_;
  return behind > notifyLag_ ? AdvanceNotify(behind - notifyLag_) : 0;
}

int32_t LoopBuffer::UntilNotify() const {
  if (blockSize_ == 0 || bytes_ == 0) return bytes_ > 0 ? bytes_ : 1;
  // The notification cursor keeps notifyLag_ behind the cursor (less while the lag
  // builds up after a Start): it reaches its next block start once the cursor has
  // gone on by the rest of that stretch plus what the lag still holds back.
  const int32_t behind = (cursor_ - notifyCursor_ + bytes_) % bytes_;
  return std::max(1, StretchAt(notifyCursor_) + notifyLag_ - behind);
}

uint32_t LoopBuffer::AdvanceNotify(int32_t len) {
  uint32_t reached = 0;
  while (len > 0) {
    const int32_t step = std::min(len, StretchAt(notifyCursor_));
    notifyCursor_ += step;
    if (notifyCursor_ >= bytes_) notifyCursor_ = 0;
    if (notifyCursor_ < blockedBytes_ && notifyCursor_ % blockSize_ == 0) {
      const int32_t block = notifyCursor_ / blockSize_;
      reached |= 1u << block;
      queue_.Post(block);
    }
    len -= step;
  }
  return reached;
}

bool LoopBuffer::TakeForServer(int32_t block) {
  if (block < 0) return true;  // the bytes after the last block are nobody's
  uint8_t expected = kFree;
  // Acquire: what the pump wrote before giving the block back is complete.
  return owner_[block].compare_exchange_strong(expected, kServer, std::memory_order_acquire,
                                               std::memory_order_relaxed);
}

void LoopBuffer::GiveBack(int32_t block) {
  // Release: what the server recorded is complete before the pump can lock it.
  if (block >= 0) owner_[block].store(kFree, std::memory_order_release);
}

std::size_t LoopBuffer::Play(uint8_t* out, std::size_t n) {
  if (!Running() || blockSize_ == 0) {
    std::memset(out, silence_, n);
    return n;
  }
  const std::size_t asked = n;
  uint32_t reached = 0;  // the block starts reached in this call
  while (n > 0) {
    const int32_t block = cursor_ < blockedBytes_ ? cursor_ / blockSize_ : -1;
    // The pump fills a block when the start of the one before it is reached; if that
    // happened just now, in this call, it has not had the chance yet.
    if (block >= 0 && cursor_ % blockSize_ == 0 &&
        (reached & (1u << ((block + kSoundBlocks - 1) % kSoundBlocks))) != 0)
      break;
    const int32_t len = int32_t(std::min<std::size_t>(n, std::size_t(StretchAt(cursor_))));
    if (TakeForServer(block)) {
      // What was handed out leaves silence behind: a block that the pump does not
      // fill again before the cursor comes round (it is late, or it has ended) plays
      // as silence, not as the sound of two seconds before.
      std::memcpy(out, data_.get() + cursor_, std::size_t(len));
      std::memset(data_.get() + cursor_, silence_, std::size_t(len));
      GiveBack(block);
    } else {
      std::memset(out, silence_, std::size_t(len));  // the pump is writing it just now
    }
    out += len;
    n -= std::size_t(len);
    reached |= Step(len);
  }
  return asked - n;
}

void LoopBuffer::Record(const uint8_t* in, std::size_t n) {
  if (!Running() || blockSize_ == 0) return;
  while (n > 0) {
    const int32_t len = int32_t(std::min<std::size_t>(n, std::size_t(StretchAt(cursor_))));
    const int32_t block = cursor_ < blockedBytes_ ? cursor_ / blockSize_ : -1;
    if (TakeForServer(block)) {  // else the pump is reading it just now: these bytes are lost
      if (in)
        std::memcpy(data_.get() + cursor_, in, std::size_t(len));
      else
        std::memset(data_.get() + cursor_, silence_, std::size_t(len));
      GiveBack(block);
    }
    if (in) in += len;
    n -= std::size_t(len);
    Step(len);
  }
}

void LoopBuffer::Start() {
  queue_.Reset();
  goingSince_.store(0, std::memory_order_relaxed);
  notifyCursor_ = cursor_;
  running_.store(1, std::memory_order_release);
}

void LoopBuffer::Stop() {
  running_.store(0, std::memory_order_release);
  queue_.Wake();
}

void LoopBuffer::Clear() {
  if (data_) std::memset(data_.get(), silence_, std::size_t(bytes_));
}

int64_t LoopBuffer::NowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

int LoopBuffer::WaitNotification(int timeoutMs) {
  const int64_t began = NowNs();
  int r = queue_.Wait(timeoutMs);
  if (r >= 0 || timeoutMs <= 0 || !Running()) return r;
  int64_t since = goingSince_.load(std::memory_order_acquire);
  if (since != 0 && since <= began) return r;  // it was going all along: a real time-out
  if (since == 0) {
    r = queue_.Wait(kStartGraceMs);
    if (r >= 0 || !Running()) return r;
    since = goingSince_.load(std::memory_order_acquire);
    if (since == 0) return r;  // it never got going
  }
  // It got going during the wait: give it the whole time from then on.
  const int64_t leftMs = (since + int64_t(timeoutMs) * 1000000 - NowNs()) / 1000000;
  return leftMs > 0 ? queue_.Wait(int(leftMs)) : r;
}

uint8_t* LoopBuffer::Lock(int32_t offset, int32_t length, int32_t* lockedLength) {
  *lockedLength = 0;
  if (blockSize_ == 0 || lockedBlock_ >= 0 || offset < 0 || offset >= blockedBytes_ ||
      offset % blockSize_ != 0 || length <= 0 || length > blockSize_)
    return nullptr;
  const int32_t block = offset / blockSize_;
  uint8_t expected = kFree;
  // Acquire: what the server recorded into the block is complete before it is read.
  if (!owner_[block].compare_exchange_strong(expected, kPump, std::memory_order_acquire,
                                             std::memory_order_relaxed))
    return nullptr;
  lockedBlock_ = block;
  *lockedLength = length;
  return data_.get() + offset;
}

void LoopBuffer::Unlock(uint8_t* region, int32_t lockedLength) {
  (void)lockedLength;
  if (lockedBlock_ < 0 || region != data_.get() + std::size_t(lockedBlock_) * blockSize_) return;
  // Release: the pump's writes are complete before the server plays the block.
  owner_[lockedBlock_].store(kFree, std::memory_order_release);
  lockedBlock_ = -1;
}
