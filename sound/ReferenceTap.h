#pragma once
// What was played and when: a copy of every block the playback pump wrote into the
// device (or of every piece low-latency playout rendered, see PlayoutTap), with its
// place on the playback clock, for a capture stage that needs the played signal as
// its reference (an echo canceller).
//
// One writer (the playback pump, or the sound layer's thread) and one reader (the
// capture pump). The writer fills
// the entry at its index and publishes it with a release store; the reader loads
// that index with acquire order before it reads an entry, and gives entries back with
// a release store of its own index, which the writer loads with acquire order before
// it reuses one. So neither side ever touches an entry the other may be using.
// Storage is allocated once, at construction; no operation allocates, blocks or takes
// a lock.

#include <atomic>
#include <cstdint>
#include <memory>

#include "sound/BlockClock.h"

// The largest block the settings allow: 16000 Hz, 16 bits.
inline constexpr int32_t kMaxBlockBytes = 4000;

struct PlayedBlock {
  BlockTime time;      // where it lies on the playback clock; heard from time.position on
  int32_t length = 0;  // bytes in `bytes`
  uint8_t bytes[kMaxBlockBytes];
};

class ReferenceTap {
 public:
  // Two seconds of the playback pump's blocks, more than the reader lets wait between
  // two of its blocks; and room for low-latency playout's short pieces (10 ms each)
  // over more than two of the capture pump's blocks.
  static constexpr int kEntries = 64;

  ReferenceTap();
  ReferenceTap(const ReferenceTap&) = delete;
  ReferenceTap& operator=(const ReferenceTap&) = delete;

  // Empties the tap and its count of dropped blocks. Only while neither pump runs (the
  // sound device does it at each start).
  void Reset();

  // The playback pump, after it wrote `length` bytes (at most kMaxBlockBytes) of the
  // block at `time`: keeps a copy. Returns false, keeping nothing and counting the
  // block as dropped, when kEntries - 1 blocks still wait for the reader, or when
  // the block is too long.
  bool Put(const BlockTime& time, const uint8_t* bytes, int32_t length);

  // The reader: the oldest block it has not released, or null when none waits. The
  // entry stays valid and unchanged until Release.
  const PlayedBlock* Oldest() const;
  // The reader: gives the oldest block back. Only after Oldest returned one.
  void Release();

  // Blocks Put could not keep since the last Reset. Any thread.
  int32_t Dropped() const { return dropped_.load(std::memory_order_acquire); }

 private:
  std::unique_ptr<PlayedBlock[]> entries_;
  std::atomic<int32_t> writeIndex_{0};  // next entry to fill; the writer's
  std::atomic<int32_t> readIndex_{0};   // oldest entry not released; the reader's
  std::atomic<int32_t> dropped_{0};
};
