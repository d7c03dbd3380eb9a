#pragma once
// What the no-allocation tests of the audio path share: a count of the allocations
// each thread makes, and a sound layer whose buffers hand their pumps a fixed number
// of notifications at once and count the pump thread's allocations in between.
//
// The header replaces the program's operator new and delete: include it in exactly
// one source file of a test program.

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <thread>
#include <vector>

#include "settings/StreamFormat.h"
#include "sound/SoundBackend.h"
#include "sound/SoundState.h"

// The set-up a playout stage is begun with in a call at `rate` Hz and `bits` bits:
// two seconds of buffer, blocks of `blockBytes` bytes.
inline SoundSetup PlayoutSetup(int32_t rate, int32_t bits, int32_t blockBytes) {
  SoundSetup setup;
  setup.format = StreamFormatFor(rate, bits);
  setup.bufferBytes = int32_t(2 * setup.format.avgBytesPerSecond);
  setup.blockSize = blockBytes;
  return setup;
}

inline thread_local long threadAllocations = 0;

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// Under a sanitizer every malloc of the program is seen, the C libraries' own (the
// resamplers', the FFT's, the canceller's) as well as operator new's: the sanitizer's
// allocator calls a hook for each. (The sanitizers' runtimes export the function; the
// compiler's headers of this version do not declare it.)
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*malloc_hook)(const volatile void*, std::size_t),
                                                         void (*free_hook)(const volatile void*));
inline void CountMalloc(const volatile void*, std::size_t) { ++threadAllocations; }
inline void IgnoreFree(const volatile void*) {}
[[maybe_unused]] static const bool mallocCounted = __sanitizer_install_malloc_and_free_hooks(CountMalloc, IgnoreFree) > 0;
inline constexpr bool kNewCountsItself = false;
#else
inline constexpr bool kNewCountsItself = true;
#endif

// Counts every allocation of the test program on the thread that makes it.
void* operator new(std::size_t size) {
  if (kNewCountsItself) ++threadAllocations;
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

// What a stub buffer holds: every byte 0x40, or (16-bit) a square wave of 3000, so
// that a stage has sound to work on.
enum class StubFill { kConstant, kTone };

// A buffer that hands its pump `cycles` notifications in a row without waiting, then
// -1, and counts the allocations of the pump's thread in between. A buffer given a
// `leader` hands out each notification only once the leader has handed out as many,
// so the two pumps go in step, while the device runs (a device stopped at once leaves
// nothing to wait for).
class StubBuffer final : public SoundBuffer {
 public:
  StubBuffer(int cycles, const StubBuffer* leader) : cycles_(cycles), leader_(leader) {}
  void Allocate(int32_t bytes, StubFill fill) {
    data_.assign(std::size_t(bytes), fill == StubFill::kConstant ? 0x40 : 0);
    if (fill != StubFill::kTone) return;
    for (std::size_t i = 0; i + 1 < data_.size(); i += 2) {
      const int16_t s = int16_t(3000 * ((i / 2) % 40 < 20 ? 1 : -1));
      std::memcpy(&data_[i], &s, 2);
    }
  }

  int WaitNotification(int) override {
    const int served = served_.load(std::memory_order_relaxed);  // own count
    if (served == 0) before_ = threadAllocations;
    if (served == cycles_) {
      allocations_ = threadAllocations - before_;
      return -1;
    }
    while (leader_ && leader_->served_.load(std::memory_order_acquire) <= served &&
           leader_->served_.load(std::memory_order_acquire) < leader_->cycles_ &&
           audioRunning.load(std::memory_order_acquire) != 0)
      std::this_thread::yield();
    served_.store(served + 1, std::memory_order_release);
    return served % kSoundBlocks;
  }
  uint8_t* Lock(int32_t offset, int32_t length, int32_t* lockedLength) override {
    *lockedLength = length;
    return data_.data() + offset;
  }
  void Unlock(uint8_t*, int32_t) override {}

  // After the pump was joined.
  long Allocations() const { return allocations_; }
  int Served() const { return served_.load(std::memory_order_acquire); }

 private:
  const int cycles_;
  const StubBuffer* const leader_;
  std::vector<uint8_t> data_;
  std::atomic<int> served_{0};
  long before_ = 0;
  long allocations_ = -1;
};

// The sound layer of such buffers: `Cycles` notifications each, the capture buffer
// holding `CaptureFill`.
template <int Cycles, StubFill CaptureFill = StubFill::kConstant>
class StubSoundOf final : public SoundBackend {
 public:
  static constexpr int kCycles = Cycles;
  StubBuffer playback{kCycles, nullptr};
  StubBuffer capture{kCycles, &playback};

  bool Open(SoundStep step, const SoundSetup& s) override {
    if (step == SoundStep::kCreatePlaybackBuffer) playback.Allocate(s.bufferBytes, StubFill::kConstant);
    if (step == SoundStep::kCreateCaptureBuffer) capture.Allocate(s.bufferBytes, CaptureFill);
    return true;
  }
  SoundBuffer* Playback() override { return &playback; }
  SoundBuffer* Capture() override { return &capture; }
  void Start() override {}
  void Stop() override {}
};
