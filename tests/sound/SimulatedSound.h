#pragma once
// A sound layer for tests whose notifications, lock results and clock the test
// drives by hand, so the pumps' rules can be checked step by step.
//
// Each buffer hands the pump one queued notification per wait. Notify() returns
// only when the pump has dealt with it and waits again, so after it the test may
// look at the buffer and the rings as the pump left them. The clock is virtual: a
// wait times out only when AdvanceClock() moves the clock past its limit (a real
// safety limit of a few seconds ends a wait that nobody drives, and is counted).

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <vector>

#include "sound/SoundBackend.h"

class SimulatedBuffer final : public SoundBuffer {
 public:
  void Allocate(int32_t bytes, uint8_t silence);

  // Test side. Queues notification r and waits (up to 2 s real time) until the pump
  // has handled it and waits for the next one. False when it did not come back (it
  // ended, or the buffer is stopped).
  bool Notify(int r);
  // Waits (up to 2 s real time) until the pump waits with nothing queued.
  bool AwaitWaiting();
  // Moves the clock by ms (for every wait of this buffer).
  void AdvanceClock(int ms);
  // The next n locks fail.
  void FailLocks(int n);
  // Offsets of every lock asked for, in order (failed ones too).
  std::vector<int32_t> LockOffsets();
  // Sets / reads `length` bytes at `offset` of the buffer. Only while the pump waits.
  void Fill(int32_t offset, int32_t length, uint8_t value);
  std::vector<uint8_t> Read(int32_t offset, int32_t length);
  // Waits that ended by the real safety limit (should stay 0).
  int RealTimeouts();

  // The backend's side.
  void Start();
  void Stop();

  // SoundBuffer
  int WaitNotification(int timeoutMs) override;
  uint8_t* Lock(int32_t offset, int32_t length, int32_t* lockedLength) override;
  void Unlock(uint8_t* region, int32_t lockedLength) override;

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<uint8_t> data_;
  std::vector<int> queue_;
  std::vector<int32_t> lockOffsets_;
  int64_t now_ = 0;       // virtual milliseconds
  int waitsEntered_ = 0;  // how often the pump began a wait
  bool waiting_ = false;
  bool stopped_ = true;
  int failLocks_ = 0;
  int realTimeouts_ = 0;
  int32_t blockSize_ = 0;
};

class SimulatedSound final : public SoundBackend {
 public:
  // Test side: the step that fails, the steps taken and the setup they were given.
  std::optional<SoundStep> failAt;
  std::vector<SoundStep> steps;
  SoundSetup setup;
  int starts = 0;
  int stops = 0;
  SimulatedBuffer playback;
  SimulatedBuffer capture;

  bool Open(SoundStep step, const SoundSetup& s) override;
  SoundBuffer* Playback() override { return &playback; }
  SoundBuffer* Capture() override { return &capture; }
  void Start() override;
  void Stop() override;
};
