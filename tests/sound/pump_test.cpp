// The sound device and its two pumps on a simulated sound layer: which block each
// notification fills or copies, full and empty rings, lock failures, time-outs,
// construction failures, and the start and stop of the pump threads.

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "link/BlockRing.h"
#include "link/LinkFlags.h"
#include "link/Note.h"
#include "settings/Settings.h"
#include "settings/StreamFormat.h"
#include "sound/CSoundDevice.h"
#include "sound/SimulatedDeviceTest.h"
#include "sound/SimulatedSound.h"
#include "sound/SoundState.h"

namespace {

template <class Pred>
bool WaitUntil(Pred pred) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  while (!pred()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

bool AllBytes(const std::vector<uint8_t>& bytes, uint8_t value) {
  for (uint8_t b : bytes)
    if (b != value) return false;
  return !bytes.empty();
}

class Pumps : public SimulatedDeviceTest {
 protected:
  CSoundDevice& Make() { return MakeDevice(); }
  // The sending side: takes one block out of SendRing and returns its bytes.
  static std::vector<uint8_t> Send() {
    const uint8_t* slot = SendRing.Slot(sendIndex.load(std::memory_order_relaxed));
    std::vector<uint8_t> bytes(slot, slot + blockSize);
    SendRing.AdvanceRead();
    return bytes;
  }
  SimulatedBuffer& Playback() { return sim_->playback; }
  SimulatedBuffer& Capture() { return sim_->capture; }
};

}  // namespace

// Playback event r fills block (r + 1) % 16 with the next ring block, in ring order
// whatever block it is.
TEST_F(Pumps, PlaybackFillsTheBlockAfterTheNotifiedOne) {
  Make();
  Start();
  struct Case {
    int event;
    int block;
  };
  const Case cases[] = {{0, 1}, {3, 4}, {9, 10}, {14, 15}, {15, 0}, {15, 0}, {7, 8}};
  uint8_t value = 10;
  for (const Case& c : cases) {
    SCOPED_TRACE("event " + std::to_string(c.event));
    Receive(value);
    const int32_t before = playIndex.load();
    ASSERT_TRUE(Playback().Notify(c.event));
    EXPECT_EQ(Playback().LockOffsets().back(), c.block * blockSize);
    EXPECT_TRUE(AllBytes(Playback().Read(c.block * blockSize, blockSize), value));
    EXPECT_EQ(playIndex.load(), (before + 1) % settings.bufferCount);
    EXPECT_TRUE(killedNote.Empty());
    ++value;
  }
  EXPECT_TRUE(ReceiveRing.IsEmpty());
  device_->Stop();
  EXPECT_EQ(Playback().RealTimeouts(), 0);
}

// Capture event r copies block (r + 15) % 16, the block just completed, into the
// slot at captureIndex; exactly blockSize bytes of the slot are written.
TEST_F(Pumps, CaptureCopiesTheBlockJustCompleted) {
  Make();
  Start();
  struct Case {
    int event;
    int block;
  };
  const Case cases[] = {{0, 15}, {1, 0}, {9, 8}, {15, 14}, {0, 15}};
  uint8_t value = 40;
  for (const Case& c : cases) {
    SCOPED_TRACE("event " + std::to_string(c.event));
    Capture().Fill(c.block * blockSize, blockSize, value);
    const int32_t slot = captureIndex.load();
    SendRing.Slot(slot)[blockSize] = 0x5A;  // just past the block
    ASSERT_TRUE(Capture().Notify(c.event));
    EXPECT_EQ(Capture().LockOffsets().back(), c.block * blockSize);
    EXPECT_EQ(captureIndex.load(), (slot + 1) % settings.bufferCount);
    EXPECT_EQ(SendRing.Slot(slot)[blockSize], 0x5A);
    EXPECT_TRUE(AllBytes(Send(), value));
    ++value;
  }
  device_->Stop();
}

// An empty ReceiveRing gives a block of the sample format's silence and the note,
// at every cycle; playIndex stays.
TEST_F(Pumps, EmptyRingPlaysSilenceAndLeavesTheNote) {
  struct Case {
    int32_t bits;
    uint8_t silence;
  };
  for (const Case& c : {Case{16, 0}, Case{8, 128}}) {
    SCOPED_TRACE("bits " + std::to_string(c.bits));
    settings.sampleBits = c.bits;
    ResetShared();
    Make();
    Start();
    for (int event : {4, 5}) {
      Playback().Fill((event + 1) * blockSize, blockSize, 0x33);
      ASSERT_TRUE(Playback().Notify(event));
      EXPECT_TRUE(AllBytes(Playback().Read((event + 1) * blockSize, blockSize), c.silence));
      EXPECT_STREQ(killedNote.Take(), kKilledNoteText);
      EXPECT_EQ(playIndex.load(), 0);
    }
    // A block that arrives is played at the next cycle.
    Receive(0x77);
    ASSERT_TRUE(Playback().Notify(6));
    EXPECT_TRUE(AllBytes(Playback().Read(7 * blockSize, blockSize), 0x77));
    EXPECT_TRUE(killedNote.Empty());
    device_.reset();
  }
}

// While the microphone is muted every captured block still goes into SendRing, as
// the sample format's silence; unmuted, the microphone's own bytes go again. The
// playback side is not touched.
TEST_F(Pumps, MutedMicrophoneSendsTheFormatsSilence) {
  struct Case {
    int32_t bits;
    uint8_t silence;
  };
  for (const Case& c : {Case{16, 0}, Case{8, 128}}) {
    SCOPED_TRACE("bits " + std::to_string(c.bits));
    settings.sampleBits = c.bits;
    ResetShared();
    Make();
    Start();
    struct Step {
      bool muted;
      int event;
    };
    for (const Step& s : {Step{false, 1}, Step{true, 2}, Step{true, 3}, Step{false, 4}}) {
      SCOPED_TRACE(std::string(s.muted ? "muted" : "not muted") + ", event " + std::to_string(s.event));
      microphoneMuted.store(s.muted ? 1 : 0, std::memory_order_release);
      const uint8_t mic = uint8_t(0x40 + s.event);
      Capture().Fill((s.event - 1) * blockSize, blockSize, mic);
      const int32_t slot = captureIndex.load();
      SendRing.Slot(slot)[blockSize] = 0x5A;  // just past the block
      Receive(0x77);
      ASSERT_TRUE(Capture().Notify(s.event));
      EXPECT_EQ(captureIndex.load(), (slot + 1) % settings.bufferCount);
      EXPECT_EQ(SendRing.Slot(slot)[blockSize], 0x5A);
      EXPECT_TRUE(AllBytes(Send(), s.muted ? c.silence : mic));
      // What the far side sends is played as ever.
      ASSERT_TRUE(Playback().Notify(s.event));
      EXPECT_TRUE(AllBytes(Playback().Read((s.event + 1) * blockSize, blockSize), 0x77));
    }
    device_.reset();
  }
}

// While an incoming call waits to be answered (unansweredCaller), the microphone is
// silenced as when muted; once answered, its own bytes go again, and a mute still holds.
TEST_F(Pumps, UnansweredCallSendsTheFormatsSilence) {
  Make();
  Start();
  struct Step {
    uint32_t caller;
    bool muted;
    bool silent;
  };
  int event = 0;
  for (const Step& s : {Step{0x0300000a, false, true}, Step{0, false, false}, Step{0x0300000a, true, true},
                        Step{0, true, true}, Step{0, false, false}}) {
    ++event;
    SCOPED_TRACE("event " + std::to_string(event));
    unansweredCaller.store(s.caller, std::memory_order_release);
    microphoneMuted.store(s.muted ? 1 : 0, std::memory_order_release);
    const uint8_t mic = uint8_t(0x40 + event);
    Capture().Fill((event - 1) * blockSize, blockSize, mic);
    ASSERT_TRUE(Capture().Notify(event));
    EXPECT_TRUE(AllBytes(Send(), s.silent ? 0 : mic));
  }
  unansweredCaller.store(0, std::memory_order_release);
  microphoneMuted.store(0, std::memory_order_release);
  device_.reset();
}

// With N slots in use the capture pump drops blocks while N - 1 wait, without even
// locking the buffer; once the sender takes one, the next block goes in.
TEST_F(Pumps, FullSendRingDropsTheBlockWithoutLocking) {
  settings.bufferCount = 6;
  Make();
  Start();
  for (int event = 1; event <= 5; ++event) {
    Capture().Fill((event - 1) * blockSize, blockSize, uint8_t(event));
    ASSERT_TRUE(Capture().Notify(event));
  }
  ASSERT_TRUE(SendRing.IsFull());
  EXPECT_EQ(SendRing.FillLevel(), 5);
  const std::size_t locks = Capture().LockOffsets().size();
  ASSERT_TRUE(Capture().Notify(6));
  EXPECT_EQ(Capture().LockOffsets().size(), locks);
  EXPECT_EQ(captureIndex.load(), 5);

  EXPECT_TRUE(AllBytes(Send(), 1));
  Capture().Fill(6 * blockSize, blockSize, 7);
  ASSERT_TRUE(Capture().Notify(7));
  EXPECT_EQ(captureIndex.load(), 0);
  for (uint8_t expected : {2, 3, 4, 5, 7}) EXPECT_TRUE(AllBytes(Send(), expected));
  device_->Stop();
}

// A failed lock skips the cycle: nothing written or copied, no index moves; a note
// for an empty ring stays set although nothing was played.
TEST_F(Pumps, LockFailureSkipsTheCycle) {
  Make();
  Start();

  // Playback with a block waiting: the block stays for the next cycle.
  Receive(0x21);
  Playback().Fill(3 * blockSize, blockSize, 0x99);
  Playback().FailLocks(1);
  ASSERT_TRUE(Playback().Notify(2));
  EXPECT_EQ(Playback().LockOffsets().back(), 3 * blockSize);
  EXPECT_TRUE(AllBytes(Playback().Read(3 * blockSize, blockSize), 0x99));
  EXPECT_EQ(playIndex.load(), 0);
  EXPECT_TRUE(killedNote.Empty());
  ASSERT_TRUE(Playback().Notify(3));
  EXPECT_TRUE(AllBytes(Playback().Read(4 * blockSize, blockSize), 0x21));
  EXPECT_EQ(playIndex.load(), 1);

  // Playback with an empty ring.
  Playback().Fill(5 * blockSize, blockSize, 0x99);
  Playback().FailLocks(1);
  ASSERT_TRUE(Playback().Notify(4));
  EXPECT_TRUE(AllBytes(Playback().Read(5 * blockSize, blockSize), 0x99));
  EXPECT_STREQ(killedNote.Take(), kKilledNoteText);

  // Capture: nothing goes into the ring.
  Capture().Fill(0, blockSize, 0x42);
  Capture().FailLocks(1);
  ASSERT_TRUE(Capture().Notify(1));
  EXPECT_EQ(Capture().LockOffsets().back(), 0);
  EXPECT_EQ(captureIndex.load(), 0);
  ASSERT_TRUE(Capture().Notify(1));
  EXPECT_EQ(captureIndex.load(), 1);
  EXPECT_TRUE(AllBytes(Send(), 0x42));
  device_->Stop();
}

// A wait that times out ends that pump at once, although audioRunning is still set;
// the other pump goes on. A wait shorter than the limit does not.
TEST_F(Pumps, TimeOutEndsOnlyThatPump) {
  Make();
  Start();
  Playback().AdvanceClock(999);
  ASSERT_TRUE(Playback().Notify(0));  // still there, and waits anew
  Playback().AdvanceClock(999);
  EXPECT_EQ(device_->RunningPumps(), 2);
  Playback().AdvanceClock(1);
  ASSERT_TRUE(WaitUntil([&] { return device_->RunningPumps() == 1; }));
  EXPECT_EQ(audioRunning.load(), 1);

  Capture().Fill(4 * blockSize, blockSize, 0x64);
  ASSERT_TRUE(Capture().Notify(5));
  EXPECT_TRUE(AllBytes(Send(), 0x64));

  device_->Stop();
  EXPECT_EQ(device_->RunningPumps(), 0);
  EXPECT_EQ(audioRunning.load(), 0);
}

// Stop wakes both waiting pumps at once (the test clock never moves) and joins them;
// a second Stop changes nothing; Start after Stop launches a fresh pair; Start on a
// running device launches no second pair.
TEST_F(Pumps, StartStopStartOnOneDevice) {
  Make();
  Start();
  EXPECT_EQ(audioRunning.load(), 1);
  EXPECT_EQ(device_->RunningPumps(), 2);
  device_->Start();
  EXPECT_EQ(sim_->starts, 1);
  EXPECT_EQ(device_->RunningPumps(), 2);

  EXPECT_EQ(device_->Stop(), 1);
  EXPECT_EQ(device_->RunningPumps(), 0);
  EXPECT_EQ(audioRunning.load(), 0);
  EXPECT_EQ(Playback().RealTimeouts() + Capture().RealTimeouts(), 0);
  EXPECT_EQ(device_->Stop(), 1);
  EXPECT_EQ(sim_->stops, 1);

  EXPECT_EQ(device_->Start(), 1);
  ASSERT_TRUE(Playback().AwaitWaiting());
  ASSERT_TRUE(Capture().AwaitWaiting());
  EXPECT_EQ(sim_->starts, 2);
  EXPECT_EQ(device_->RunningPumps(), 2);
  Receive(0x11);
  ASSERT_TRUE(Playback().Notify(8));
  EXPECT_TRUE(AllBytes(Playback().Read(9 * blockSize, blockSize), 0x11));
  device_->Stop();
  EXPECT_EQ(device_->RunningPumps(), 0);
}

// A pump that ended by a time-out is joined by the next Start, which launches a
// fresh pair once the device was stopped.
TEST_F(Pumps, PumpsEndedByTimeOutAreReplacedAtTheNextStart) {
  Make();
  Start();
  Playback().AdvanceClock(1000);
  Capture().AdvanceClock(1000);
  ASSERT_TRUE(WaitUntil([&] { return device_->RunningPumps() == 0; }));
  device_->Stop();
  device_->Start();
  EXPECT_EQ(device_->RunningPumps(), 2);
  Capture().Fill(2 * blockSize, blockSize, 0x3C);
  ASSERT_TRUE(Capture().Notify(3));
  EXPECT_TRUE(AllBytes(Send(), 0x3C));
}

// The device goes away while it runs: destruction stops it and joins the pumps.
TEST_F(Pumps, DestructionOfARunningDeviceJoinsThePumps) {
  Make();
  Start();
  device_.reset();
  EXPECT_EQ(audioRunning.load(), 0);
}

// Construction stops at the first failed step, leaving exactly that step's message;
// Start and Stop on a failed device start nothing.
TEST_F(Pumps, ConstructionStopsAtTheFirstFailedStep) {
  struct Case {
    SoundStep step;
    const char* message;
  };
  const Case cases[] = {
      {SoundStep::kOpenPlaybackDevice, "DirectSoundCreate error.\r\n"},
      {SoundStep::kSetCooperativeLevel, "SetCooperativeLevel error.\r\n"},
      {SoundStep::kCreatePlaybackBuffer, "CreateSoundBuffer error.\r\n"},
      {SoundStep::kOpenCaptureDevice, "DirectSoundCaptureCreate error.\r\n"},
      {SoundStep::kCreateCaptureBuffer, "CreateCaptureBuffer error.\r\n"},
      {SoundStep::kPlaybackNotify, "DirectSoundNotify error.\n"},
      {SoundStep::kCaptureNotify, "DirectSoundNotify error.\n"},
      {SoundStep::kPlaybackPositions, "SetNotificationPositions error.\r\n"},
      {SoundStep::kCapturePositions, "SetNotificationPositions error.\r\n"},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE("step " + std::to_string(i));
    auto sim = std::make_unique<SimulatedSound>();
    sim->failAt = cases[i].step;
    SimulatedSound* s = sim.get();
    CSoundDevice device(std::move(sim));
    EXPECT_EQ(device.statusText, cases[i].message);
    ASSERT_EQ(s->steps.size(), i + 1);
    for (std::size_t j = 0; j <= i; ++j) EXPECT_EQ(s->steps[j], cases[j].step);
    EXPECT_EQ(blockSize, 2000);
    EXPECT_EQ(device.Start(), 1);
    EXPECT_EQ(s->starts, 0);
    EXPECT_EQ(device.RunningPumps(), 0);
    EXPECT_EQ(audioRunning.load(), 0);
    EXPECT_EQ(device.Stop(), 1);
    EXPECT_EQ(s->stops, 0);
  }
  auto sim = std::make_unique<SimulatedSound>();
  SimulatedSound* s = sim.get();
  CSoundDevice device(std::move(sim));
  EXPECT_EQ(device.statusText, "");
  EXPECT_EQ(s->steps.size(), std::size(cases));
}

// The format, the buffer size, blockSize, the block offsets and the silence byte
// follow the settings.
TEST_F(Pumps, FormatAndBlocksFollowTheSettings) {
  struct Case {
    int32_t rate, bits, bufferBytes, block;
    uint8_t silence;
  };
  const Case cases[] = {
      {8000, 16, 32000, 2000, 0}, {8000, 8, 16000, 1000, 128}, {16000, 16, 64000, 4000, 0},
      {2000, 8, 4000, 250, 128},  {2004, 16, 8016, 501, 0},    {11025, 16, 44100, 2756, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.rate) + " Hz " + std::to_string(c.bits) + " bits");
    settings.sampleRate = c.rate;
    settings.sampleBits = c.bits;
    CSoundDevice& device = Make();
    EXPECT_EQ(blockSize, c.block);
    EXPECT_EQ(sim_->setup.bufferBytes, c.bufferBytes);
    EXPECT_EQ(sim_->setup.blockSize, c.block);
    EXPECT_EQ(sim_->setup.format.samplesPerSecond, uint32_t(c.rate));
    EXPECT_EQ(sim_->setup.format.bitsPerSample, c.bits);
    EXPECT_EQ(sim_->setup.format.blockAlign, c.bits / 8);
    EXPECT_EQ(sim_->setup.format.channels, 1);
    EXPECT_EQ(sim_->setup.silence, c.silence);
    EXPECT_EQ(device.silence, c.silence);
    for (int i = 0; i < kSoundBlocks; ++i) {
      EXPECT_EQ(device.playbackPositions[i], i * c.block);
      EXPECT_EQ(device.capturePositions[i], i * c.block);
    }
    device_.reset();
  }
}
