#include "sound/ReferenceTap.h"

#include <cstring>

ReferenceTap::ReferenceTap() : entries_(new PlayedBlock[kEntries]()) {}

void ReferenceTap::Reset() {
  writeIndex_.store(0, std::memory_order_release);
  readIndex_.store(0, std::memory_order_release);
  dropped_.store(0, std::memory_order_release);
}

bool ReferenceTap::Put(const BlockTime& time, const uint8_t* bytes, int32_t length) {
  const int32_t w = writeIndex_.load(std::memory_order_relaxed);  // own index
  const int32_t next = (w + 1) % kEntries;
  // Acquire: the reader is done with the entry it released before we reuse it.
  if (length < 0 || length > kMaxBlockBytes ||
      next == readIndex_.load(std::memory_order_acquire)) {
    dropped_.fetch_add(1, std::memory_order_acq_rel);
    return false;
  }
  PlayedBlock& e = entries_[std::size_t(w)];
  e.time = time;
  e.length = length;
  std::memcpy(e.bytes, bytes, std::size_t(length));
  // Release: the entry is complete before the reader sees it.
  writeIndex_.store(next, std::memory_order_release);
  return true;
}

const PlayedBlock* ReferenceTap::Oldest() const {
  const int32_t r = readIndex_.load(std::memory_order_relaxed);  // own index
  // Acquire: the writer's copy into the entry is visible.
  if (r == writeIndex_.load(std::memory_order_acquire)) return nullptr;
  return &entries_[std::size_t(r)];
}

void ReferenceTap::Release() {
  const int32_t r = readIndex_.load(std::memory_order_relaxed);  // own index
  // Release: done with the entry before the writer may reuse it.
  readIndex_.store((r + 1) % kEntries, std::memory_order_release);
}
