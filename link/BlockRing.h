#pragma once
// A ring of audio blocks with one producer thread and one consumer thread.
//
// 16 slots of 16000 bytes, of which settings.bufferCount (N, read afresh at each
// use) are in use. The producer owns writeIndex, the consumer owns readIndex; each
// index is stored with release order after its slot is finished and loaded with
// acquire order before the other side touches a slot. No operation allocates,
// blocks or takes a lock.

#include <atomic>
#include <cstdint>
#include <memory>

class WakeSignal;

inline constexpr int kRingSlots = 16;
inline constexpr int kSlotBytes = 16000;
inline constexpr int kRingBytes = kRingSlots * kSlotBytes;

class BlockRing {
 public:
  // Zeroed storage, both indices 0. `writeWake`, when given, is notified after every
  // AdvanceWrite, for a consumer that waits instead of polling; it must outlive the ring.
  explicit BlockRing(WakeSignal* writeWake = nullptr);
  BlockRing(const BlockRing&) = delete;
  BlockRing& operator=(const BlockRing&) = delete;

  // Consumer: true when no block waits (readIndex == clamp(writeIndex)).
  bool IsEmpty() const;
  // Producer: true when N - 1 blocks wait (writeIndex is one slot behind clamp(readIndex)).
  bool IsFull() const;
  // Producer, after filling Slot(writeIndex) completely: index + 1, then 0 once it reached N.
  // Two stores, so the consumer may see the transient value N.
  void AdvanceWrite();
  // Consumer, after draining Slot(readIndex) completely; same two stores.
  void AdvanceRead();
  // Blocks waiting, 0..N-1, from raw reads of both indices. Any thread.
  int FillLevel() const;
  // Start of slot i (0..15): storage + i * 16000.
  uint8_t* Slot(int i) { return storage_.get() + std::size_t(i) * kSlotBytes; }
  const uint8_t* Slot(int i) const { return storage_.get() + std::size_t(i) * kSlotBytes; }

  // Zeroes the storage and both indices. Only while no producer or consumer runs.
  void Reset();

  std::atomic<int32_t> writeIndex{0};
  std::atomic<int32_t> readIndex{0};

 private:
  std::unique_ptr<uint8_t[]> storage_;
  WakeSignal* const writeWake_;
};

// The two rings of the program and their index names.
// SendRing: CaptureThreadProc (captureIndex) -> SendThreadProc (sendIndex).
// ReceiveRing: ReceiveThreadProc (receiveIndex) -> PlaybackThreadProc (playIndex).
extern BlockRing SendRing;
extern BlockRing ReceiveRing;
// Notified whenever a block is added to SendRing: the sending thread waits on it.
extern WakeSignal sendRingWake;
inline std::atomic<int32_t>& captureIndex = SendRing.writeIndex;
inline std::atomic<int32_t>& sendIndex = SendRing.readIndex;
inline std::atomic<int32_t>& receiveIndex = ReceiveRing.writeIndex;
inline std::atomic<int32_t>& playIndex = ReceiveRing.readIndex;
