// The built-in echo canceller on the audio path: chosen by the extended settings, its
// stage runs in the capture pump and allocates nothing from the pump's first wait on,
// with either library and at rates it must resample for; low-latency playout's tap
// allocates nothing either. With the canceller off, or a path with a capture stage of
// its own, the capture path is as before.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "link/BlockRing.h"
#include "settings/ExtSettings.h"
#include "settings/Settings.h"
#include "settings/StreamFormat.h"
#include "sound/CSoundDevice.h"
#include "sound/ClassicStages.h"
#include "sound/EchoCanceller.h"
#include "sound/EchoCapture.h"
#include "sound/LowLatencyPlayout.h"
#include "sound/PlayoutTap.h"
#include "sound/SoundState.h"
#include "sound/StubSound.h"

namespace {

// The capture buffer holds a tone, so the canceller has sound to work on.
using StubSound = StubSoundOf<120, StubFill::kTone>;

class EchoOnTheAudioPath : public ::testing::Test {
 protected:
  void SetUp() override { Reset(); }
  void TearDown() override {
    unsetenv("FYX_ECHO_LIBRARY");
    extSettings = ExtSettings{};
    Reset();
  }
  static void Reset() {
    settings = Settings{};
    SetBlockSizeFromSettings();
    SendRing.Reset();
    ReceiveRing.Reset();
    killedNote.Take();
  }
  // Runs both pumps through their cycles, draining SendRing as the sender would.
  static void Run(CSoundDevice& device, StubSound& sound) {
    ASSERT_EQ(device.statusText, "");
    device.Start();
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (device.RunningPumps() > 0 && std::chrono::steady_clock::now() < end) {
      while (!SendRing.IsEmpty()) SendRing.AdvanceRead();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    device.Stop();
    ASSERT_EQ(sound.playback.Served(), StubSound::kCycles);
    ASSERT_EQ(sound.capture.Served(), StubSound::kCycles);
  }
};

struct Case {
  EchoLibrary library;
  int32_t rate;
  int32_t bits;
  bool noise;
};

TEST_F(EchoOnTheAudioPath, TheCancellingStageAllocatesNothingOnceBegun) {
  const Case cases[] = {
      {EchoLibrary::kSpeex, 8000, 16, false},  {EchoLibrary::kSpeex, 16000, 8, true},
      {EchoLibrary::kSpeex, 11025, 16, false}, {EchoLibrary::kWebrtc, 8000, 16, false},
      {EchoLibrary::kWebrtc, 16000, 16, true}, {EchoLibrary::kWebrtc, 11025, 8, false},
  };
  std::string missing;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(EchoLibraryName(c.library)) + " " + std::to_string(c.rate) + " Hz " +
                 std::to_string(c.bits) + " bits" + (c.noise ? ", noise suppression" : ""));
    if (!EchoLibraryBuilt(c.library)) {
      missing = EchoLibraryName(c.library);
      continue;
    }
    Reset();
    settings.sampleRate = c.rate;
    settings.sampleBits = c.bits;
    SetBlockSizeFromSettings();
    extSettings.echoMode = EchoMode::kBuiltin;
    extSettings.noiseSuppression = c.noise;
    setenv("FYX_ECHO_LIBRARY", EchoLibraryName(c.library), 1);
    auto owned = std::make_unique<StubSound>();
    StubSound& sound = *owned;
    CSoundDevice device(std::move(owned));
    Run(device, sound);
    EXPECT_TRUE(device.CancelsEcho());
    ASSERT_NE(device.EchoStage(), nullptr);
    EXPECT_EQ(device.EchoStage()->Canceller() != nullptr, true);
    EXPECT_GT(device.EchoStage()->Frames(), 0);
    EXPECT_GT(sentSoundLevel.Read().count, 0u);  // the level of what it sent was measured
    EXPECT_EQ(sound.playback.Allocations(), 0);
    EXPECT_EQ(sound.capture.Allocations(), 0);
  }
  if (!missing.empty()) GTEST_SKIP() << missing << "'s library is not part of this build: its cases were left out";
}

// The choice holds per call: off or the server's, the classic stage and no tap again;
// a path with a capture stage of its own keeps it whatever the settings say.
TEST_F(EchoOnTheAudioPath, EachCallTakesTheStageTheSettingsSay) {
  auto owned = std::make_unique<StubSound>();
  StubSound& sound = *owned;
  CSoundDevice device(std::move(owned));
  extSettings.echoMode = EchoMode::kBuiltin;
  Run(device, sound);
  EXPECT_TRUE(device.CancelsEcho());
  EXPECT_EQ(device.captureStage, static_cast<const CaptureStage*>(device.EchoStage()));
  EXPECT_NE(device.reference, nullptr);
  for (EchoMode mode : {EchoMode::kOff, EchoMode::kServer}) {
    extSettings.echoMode = mode;
    device.Start();  // the stub's pumps end at once now
    device.Stop();
    EXPECT_FALSE(device.CancelsEcho());
    EXPECT_EQ(device.reference, nullptr);
    EXPECT_NE(dynamic_cast<ClassicCapture*>(device.captureStage), nullptr);
  }
  VoicePath path;
  path.capture = std::make_unique<ClassicCapture>();
  const CaptureStage* own = path.capture.get();
  CSoundDevice mine(std::make_unique<StubSound>(), std::move(path));
  extSettings.echoMode = EchoMode::kBuiltin;
  mine.Start();
  mine.Stop();
  EXPECT_FALSE(mine.CancelsEcho());
  EXPECT_EQ(mine.captureStage, own);
}

// Low-latency playout with the canceller on: what it renders goes into the tap, and
// neither allocates once begun.
TEST_F(EchoOnTheAudioPath, LowLatencyPlayoutsTapAllocatesNothing) {
  settings.bufferCount = 16;
  ReceiveRing.Reset();
  LowLatencyPlayout playout;
  ReferenceTap tap;
  PlayoutTap tapped(&playout, &tap);
  const SoundSetup setup = PlayoutSetup(settings.sampleRate, settings.sampleBits, blockSize);
  tapped.Begin(setup, 80, 160);
  std::vector<uint8_t> out(4000 * 2);
  const long before = threadAllocations;
  int kept = 0;
  for (int period = 0; period < 2000; ++period) {
    if (period % 12 == 0) ReceiveRing.AdvanceWrite();
    tapped.Render(out.data(), period % 50 == 0 ? 4000 : 80);
    while (tap.Oldest()) {
      tap.Release();
      ++kept;
    }
  }
  EXPECT_EQ(threadAllocations - before, 0);
  EXPECT_GT(kept, 2000);
  EXPECT_EQ(tap.Dropped(), 0);
}

// The same fed on arrival: a push for each block, one of them late (the tail and the
// silence after it go into the tap too).
TEST_F(EchoOnTheAudioPath, LowLatencyPlayoutsTapAllocatesNothingFedOnArrival) {
  settings.bufferCount = 16;
  ReceiveRing.Reset();
  LowLatencyPlayout playout;
  ReferenceTap tap;
  PlayoutTap tapped(&playout, &tap);
  const SoundSetup setup = PlayoutSetup(settings.sampleRate, settings.sampleBits, blockSize);
  tapped.Begin(setup, 80, 0);
  const int32_t block = blockSize / setup.format.blockAlign;
  const int32_t capacity = LowLatencyPlayout::PushCapacity(block);
  std::vector<uint8_t> out(std::size_t(capacity) * setup.format.blockAlign);
  const long before = threadAllocations;
  int kept = 0;
  int64_t soundEnd = 0;
  for (int k = 0; k < 200; ++k) {
    const int64_t now = int64_t(k + 1) * block + (k == 100 ? block / 2 : 0);
    ReceiveRing.AdvanceWrite();
    const PushedSound p = tapped.Push(out.data(), capacity, int32_t(soundEnd - now), now);
    soundEnd += p.startFrames + p.soundFrames;
    while (tap.Oldest()) {
      tap.Release();
      ++kept;
    }
  }
  EXPECT_EQ(threadAllocations - before, 0);
  EXPECT_GE(kept, 200);
  EXPECT_EQ(playout.LateBlocks(), 1);
  EXPECT_EQ(tap.Dropped(), 0);
}

}  // namespace
