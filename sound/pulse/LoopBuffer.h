#pragma once
// An emulated looping sound buffer: our own array of two seconds of audio in 16
// blocks, whose cursor the sound server moves as it plays or records.
//
// The server's thread calls Play (playback: hands out the bytes at the cursor) or
// Record (capture: stores the bytes at the cursor); each time the cursor reaches the
// start of block i, i is queued for the pump. For playback the server holds what it
// was handed for a while before it is heard, so there a block start counts as
// reached that much later (SetNotifyLag): the pump then learns of a block when it is
// heard, as with a device's own play position. The pump locks one block at a time.
// Every block has an owner word: free, the pump's, or the server's for the moment
// of one copy; the word is taken with an acquire exchange and given back with a
// release store, so the pump and the server never touch one block at once, and what
// one side wrote is complete before the other reads it. No lock and no allocation
// after Create().

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "sound/pulse/NotificationQueue.h"
#include "sound/SoundBackend.h"

class LoopBuffer final : public SoundBuffer {
 public:
  LoopBuffer() = default;

  // Allocates `bytes` of storage (bytes > 0), every byte `silence`; cursor at 0,
  // stopped. Returns false when the storage cannot be had. Once, before anything else.
  bool Create(int32_t bytes, uint8_t silence);
  // Makes the notification queue. Returns false when the system refuses it.
  bool OpenNotification() { return queue_.Open(); }
  // Places the 16 block starts at i * block. Returns false unless the buffer exists
  // and 0 < 16 * block <= its size. Bytes after the last block belong to no block.
  bool SetPositions(int32_t block);
  // Playback: the server keeps about `bytes` handed out but not yet heard, so a
  // block start counts as reached only once the cursor is that far past it, which is
  // when it is heard. Counted from each Start (the server's queue begins empty): the
  // first `bytes` after it reach nothing. 0 (the default, and for capture): at once.
  // Only while stopped.
  void SetNotifyLag(int32_t bytes) { notifyLag_ = bytes > 0 ? bytes : 0; }
  int32_t NotifyLag() const { return notifyLag_; }

  // The server side (one thread at a time, never together with Start/Stop/Clear).
  // Playback: fills `out` with the next bytes from the cursor on (wrapping at the
  // end), leaves silence in their place, moves the cursor past them and queues every
  // block start it reached (see SetNotifyLag). Returns how many: n, or fewer when
  // the cursor comes to the start of a block whose predecessor's start was reached
  // in this same call, because the pump fills a block only once that is queued; the
  // rest is for a later call. A block the pump holds at that moment gives silence
  // instead. While stopped: n bytes of silence, and nothing moves.
  std::size_t Play(uint8_t* out, std::size_t n);
  // Capture: stores n bytes from `in` (null: n bytes of silence, for a gap in the
  // recording) at the cursor on, moves it and queues like Play. A block the pump
  // holds at that moment loses those bytes. While stopped: nothing happens.
  void Record(const uint8_t* in, std::size_t n);
  // How many more bytes Play or Record must move the cursor before the next block
  // start is queued (at least 1; with no positions set, the whole buffer). For a
  // server side that hands bytes over only when they reach a block start.
  int32_t UntilNotify() const;

  // Control: Start makes the cursor follow Play/Record again with nothing pending;
  // Stop halts it and makes the pump's waits return -1. Not together with Play/Record;
  // Start also not while a pump waits.
  void Start();
  void Stop();
  bool Running() const { return running_.load(std::memory_order_acquire) != 0; }
  // Sets every byte to silence. Only while no pump and no server call runs.
  void Clear();

  // The server side, from the server's own calls after a Start (not from filling the
  // buffer at the start): the device is going. Only the first call counts.
  void MarkGoing() {
    if (goingSince_.load(std::memory_order_relaxed) == 0 && Running())
      goingSince_.store(NowNs(), std::memory_order_release);
  }

  // SoundBuffer: the pump's side. A wait that times out before the device got going
  // (MarkGoing) goes on for up to kStartGraceMs, and then until timeoutMs after it
  // started: a server may take most of two seconds to set a device going (a null
  // device left in its longest period while nobody used it renders next when that
  // period is over), and a pump that ended then would leave the call without sound.
  // Once the device is going, waits are as asked.
  int WaitNotification(int timeoutMs) override;
  static constexpr int kStartGraceMs = 2000;
  uint8_t* Lock(int32_t offset, int32_t length, int32_t* lockedLength) override;
  void Unlock(uint8_t* region, int32_t lockedLength) override;

  // For checks and tests (server side or while stopped).
  int32_t Cursor() const { return cursor_; }
  int32_t Bytes() const { return bytes_; }
  int32_t PendingNotifications() const { return queue_.Pending(); }

 private:
  enum Owner : uint8_t { kFree = 0, kPump = 1, kServer = 2 };
  static int64_t NowNs();
  // Length of the stretch from `pos` to the next block boundary or the end.
  int32_t StretchAt(int32_t pos) const;
  // Moves the cursor by len within the stretch, and the notification cursor after it.
  // Returns the block starts reached, one bit per block.
  uint32_t Step(int32_t len);
  // Moves the notification cursor by len, queueing every block start it reaches;
  // returns them, one bit per block.
  uint32_t AdvanceNotify(int32_t len);
  // The server's side of a block's owner word (block -1: the bytes after the last
  // block). Take fails while the pump holds the block.
  bool TakeForServer(int32_t block);
  void GiveBack(int32_t block);

  std::unique_ptr<uint8_t[]> data_;
  int32_t bytes_ = 0;
  int32_t blockSize_ = 0;
  int32_t blockedBytes_ = 0;  // 16 * blockSize: the bytes that belong to blocks
  uint8_t silence_ = 0;
  int32_t cursor_ = 0;        // server side only
  int32_t notifyLag_ = 0;
  int32_t notifyCursor_ = 0;  // server side only: where block starts count as reached,
                              // at most notifyLag_ behind cursor_
  std::atomic<int32_t> running_{0};
  std::atomic<uint8_t> owner_[kSoundBlocks] = {};
  static_assert(kSoundBlocks <= 32, "block starts are kept as bits of a uint32_t");
  int32_t lockedBlock_ = -1;  // pump side only
  // When MarkGoing first came since the last Start (steady clock, ns); 0: not yet.
  std::atomic<int64_t> goingSince_{0};
  NotificationQueue queue_;
};
