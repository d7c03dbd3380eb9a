// The pumps and their stages run on the audio path: from their first wait on, they
// must not allocate, with the classic stages (the level of what is sent included) and with a stage that reads the
// reference tap and cuts blocks into frames; nor does low-latency playout once begun.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <thread>
#include <vector>

#include "link/BlockRing.h"
#include "settings/ExtSettings.h"
#include "settings/Settings.h"
#include "settings/StreamFormat.h"
#include "sound/CSoundDevice.h"
#include "sound/FrameAdapter.h"
#include "sound/LowLatencyPlayout.h"
#include "sound/SoundState.h"
#include "sound/StubSound.h"

namespace {

using StubSound = StubSoundOf<200>;

// A capture stage as an echo canceller would be: 10 ms frames of the microphone and
// of what was played from the tap, then the block into SendRing as the classic
// stage does. `allocate`: one that breaks the rule, to show the count sees it.
class FramingCapture final : public CaptureStage {
 public:
  FramingCapture(ReferenceTap* tap, bool allocate) : tap_(tap), allocate_(allocate) {}
  void Begin(const SoundSetup& setup) override {
    const int32_t frame = FrameBytesFor(setup.format, 10);
    microphone_ = FrameAdapter(frame, setup.silence);
    played_ = FrameAdapter(frame, setup.silence);
  }
  bool Wants(const BlockTime&) override { return true; }
  void Take(const uint8_t* region, int32_t length, const BlockTime& time) override {
    microphone_.Cut(region, length, time.position, [&](const uint8_t*, int64_t) { ++frames; });
    while (const PlayedBlock* p = tap_->Oldest()) {
      played_.Cut(p->bytes, p->length, p->time.position,
                  [&](const uint8_t*, int64_t) { ++referenceFrames; });
      tap_->Release();
    }
    if (allocate_) {
      // Through a volatile pointer, so that the compiler may not leave the pair out.
      allocated = new int(length);
      delete allocated;
    }
    if (SendRing.IsFull()) return;
    std::memcpy(SendRing.Slot(captureIndex.load(std::memory_order_relaxed)), region,
                std::size_t(length));
    SendRing.AdvanceWrite();
  }
  long frames = 0;
  long referenceFrames = 0;
  int* volatile allocated = nullptr;

 private:
  ReferenceTap* const tap_;
  const bool allocate_;
  FrameAdapter microphone_{0};
  FrameAdapter played_{0};
};

class NoAllocation : public ::testing::Test {
 protected:
  void SetUp() override {
    settings = Settings{};
    settings.sampleRate = 11025;
    settings.bufferCount = 6;
    SetBlockSizeFromSettings();
    SendRing.Reset();
    ReceiveRing.Reset();
    for (int i = 0; i < 3; ++i) ReceiveRing.AdvanceWrite();  // some blocks to play
  }
  void TearDown() override {
    settings = Settings{};
    SetBlockSizeFromSettings();
    SendRing.Reset();
    ReceiveRing.Reset();
    killedNote.Take();
  }
  // Runs both pumps through their cycles and returns once both have ended.
  static void Run(CSoundDevice& device, StubSound& sound) {
    ASSERT_EQ(device.statusText, "");
    device.Start();
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (device.RunningPumps() > 0 && std::chrono::steady_clock::now() < end)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    device.Stop();
    ASSERT_EQ(sound.playback.Served(), StubSound::kCycles);
    ASSERT_EQ(sound.capture.Served(), StubSound::kCycles);
  }
};

TEST_F(NoAllocation, ClassicStagesAllocateNothing) {
  auto owned = std::make_unique<StubSound>();
  StubSound& sound = *owned;
  CSoundDevice device(std::move(owned));
  Run(device, sound);
  EXPECT_EQ(sound.playback.Allocations(), 0);
  EXPECT_EQ(sound.capture.Allocations(), 0);
  EXPECT_TRUE(SendRing.IsFull());  // the capture pump did fill it
  EXPECT_EQ(sentSoundLevel.Read().count, 5u);  // and measured each block it put there
  EXPECT_TRUE(ReceiveRing.IsEmpty());
}

TEST_F(NoAllocation, TapAndFramesAllocateNothing) {
  for (bool allocate : {false, true}) {
    SCOPED_TRACE(allocate ? "a stage that allocates" : "as it should be");
    SendRing.Reset();
    auto owned = std::make_unique<StubSound>();
    StubSound& sound = *owned;
    VoicePath path;
    path.reference = std::make_unique<ReferenceTap>();
    auto capture = std::make_unique<FramingCapture>(path.reference.get(), allocate);
    FramingCapture& stage = *capture;
    path.capture = std::move(capture);
    CSoundDevice device(std::move(owned), std::move(path));
    Run(device, sound);
    EXPECT_EQ(sound.playback.Allocations(), 0);
    if (allocate) {
      EXPECT_EQ(sound.capture.Allocations(), StubSound::kCycles);
    } else {
      EXPECT_EQ(sound.capture.Allocations(), 0);
    }
    // 200 blocks of 2756 bytes and, as silence, the 4 bytes after block 15 of each of
    // the 13 laps begun: 2505 frames of 220 from the microphone.
    EXPECT_EQ(stage.frames, (StubSound::kCycles * 2756L + 13 * 4) / 220);
    EXPECT_GT(stage.referenceFrames, 0);
  }
}

// Every way through low-latency playout, rendered on this thread: the first block,
// blocks on time from a fast far clock (the resampler's ratio changes), a late one,
// and a burst that is cut. (The resampler's own buffers come from the C library:
// Begin sizes them for the fastest ratio, so no change of ratio grows them.)
TEST_F(NoAllocation, LowLatencyPlayoutAllocatesNothingOnceBegun) {
  settings.bufferCount = 16;
  ReceiveRing.Reset();
  LowLatencyPlayout playout;
  const SoundSetup setup = PlayoutSetup(settings.sampleRate, settings.sampleBits, blockSize);
  playout.Begin(setup, 110, 330);
  std::vector<uint8_t> out(110 * 2);
  const long before = threadAllocations;
  int64_t now = 0;
  int sent = 0;
  const auto give = [&] {
    ReceiveRing.AdvanceWrite();
    ++sent;
  };
  for (int period = 0; period < 4000; ++period, now += 110) {
    // 1 % fast, block 150 30 ms late, blocks 250 to 259 held for a burst.
    const int64_t due = int64_t((sent + 1) * 1378 / 1.01) + (sent == 150 ? 330 : 0);
    if ((sent < 250 || sent >= 260 || now > int64_t(260 * 1378 / 1.01)) && now >= due) give();
    if (sent >= 250 && sent < 260 && now > int64_t(260 * 1378 / 1.01))
      while (sent < 260) give();
    playout.Render(out.data(), 110);
  }
  EXPECT_EQ(threadAllocations - before, 0);
  EXPECT_GE(playout.LateBlocks(), 1);
  EXPECT_GE(playout.CutBlocks(), 1);
  EXPECT_NE(playout.Rate(), 1.0);
}

// The same ways through the playout fed on arrival: one push for each step with an
// arrival, its sound placed as the sound layer places it.
TEST_F(NoAllocation, LowLatencyPlayoutFedOnArrivalAllocatesNothingOnceBegun) {
  settings.bufferCount = 16;
  ReceiveRing.Reset();
  LowLatencyPlayout playout;
  const SoundSetup setup = PlayoutSetup(settings.sampleRate, settings.sampleBits, blockSize);
  playout.Begin(setup, 110, 0);
  const int32_t capacity = LowLatencyPlayout::PushCapacity(blockSize / setup.format.blockAlign);
  std::vector<uint8_t> out(std::size_t(capacity) * setup.format.blockAlign);
  const long before = threadAllocations;
  int64_t now = 0, soundEnd = 0;
  int sent = 0;
  bool arrived = false;
  const auto give = [&] {
    ReceiveRing.AdvanceWrite();
    ++sent;
    arrived = true;
  };
  for (int period = 0; period < 4000; ++period, now += 110) {
    const int64_t due = int64_t((sent + 1) * 1378 / 1.01) + (sent == 150 ? 330 : 0);
    if ((sent < 250 || sent >= 260 || now > int64_t(260 * 1378 / 1.01)) && now >= due) give();
    if (sent >= 250 && sent < 260 && now > int64_t(260 * 1378 / 1.01))
      while (sent < 260) give();
    if (!arrived) continue;
    arrived = false;
    const PushedSound p = playout.Push(out.data(), capacity, int32_t(soundEnd - now), now);
    if (p.frames > 0) soundEnd += p.startFrames + p.soundFrames;
  }
  EXPECT_EQ(threadAllocations - before, 0);
  EXPECT_GE(playout.LateBlocks(), 1);
  EXPECT_GE(playout.CutBlocks(), 1);
  EXPECT_NE(playout.Rate(), 1.0);
}

// A sound layer that cannot feed its device on demand keeps the playback pump, also
// with low-latency playback chosen.
TEST_F(NoAllocation, ALayerWithoutPlayoutKeepsThePlaybackPump) {
  extSettings.lowLatency = true;
  auto owned = std::make_unique<StubSound>();
  StubSound& sound = *owned;
  CSoundDevice device(std::move(owned));
  Run(device, sound);
  extSettings.lowLatency = false;
  EXPECT_FALSE(device.PlaysOnArrival());
  EXPECT_EQ(playoutFigures.active.load(), 0);
  EXPECT_EQ(sound.playback.Allocations(), 0);
}

}  // namespace
