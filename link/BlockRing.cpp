#include "link/BlockRing.h"

#include <cstring>

#include "link/WakeSignal.h"
#include "settings/Settings.h"

WakeSignal sendRingWake;
BlockRing SendRing(&sendRingWake);  // its consumer waits for blocks instead of polling
BlockRing ReceiveRing;

namespace {

// An index as the other side sees it: the transient N of an advance still names
// the slot the index named before it.
int32_t Clamp(int32_t index, int32_t n) { return index < n ? index : n - 1; }

void Advance(std::atomic<int32_t>& index, int32_t n) {
  const int32_t next = index.load(std::memory_order_relaxed) + 1;  // own index
  index.store(next, std::memory_order_release);
  if (next >= n) index.store(0, std::memory_order_release);
}

}  // namespace

BlockRing::BlockRing(WakeSignal* writeWake)
    : storage_(new uint8_t[kRingBytes]()), writeWake_(writeWake) {}

bool BlockRing::IsEmpty() const {
  const int32_t n = settings.bufferCount;
  const int32_t w = writeIndex.load(std::memory_order_acquire);
  return readIndex.load(std::memory_order_relaxed) == Clamp(w, n);
}

bool BlockRing::IsFull() const {
  const int32_t n = settings.bufferCount;
  int32_t p = Clamp(readIndex.load(std::memory_order_acquire), n) - 1;
  if (p < 0) p = n - 1;
  return writeIndex.load(std::memory_order_relaxed) == p;
}

void BlockRing::AdvanceWrite() {
  Advance(writeIndex, settings.bufferCount);
  if (writeWake_ != nullptr) writeWake_->Notify();
}

void BlockRing::AdvanceRead() { Advance(readIndex, settings.bufferCount); }

int BlockRing::FillLevel() const {
  const int32_t n = settings.bufferCount;
  const int32_t w = writeIndex.load(std::memory_order_acquire);
  const int32_t r = readIndex.load(std::memory_order_acquire);
  return w - r + (r > w ? n : 0);
}

void BlockRing::Reset() {
  std::memset(storage_.get(), 0, kRingBytes);
  writeIndex.store(0, std::memory_order_release);
  readIndex.store(0, std::memory_order_release);
}
