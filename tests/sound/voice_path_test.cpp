// The stages of the voice path on a simulated sound layer: where the pumps say each
// block lies on its buffer's clock, stages given to the device in place of the
// classic ones, and the reference tap's copy of what was played and where.

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "link/BlockRing.h"
#include "settings/Settings.h"
#include "settings/StreamFormat.h"
#include "sound/BlockClock.h"
#include "sound/CSoundDevice.h"
#include "sound/SimulatedDeviceTest.h"
#include "sound/SimulatedSound.h"
#include "sound/SoundState.h"

namespace {

// The notifications a pump takes in a row, and the block and position it is told of.
struct Step {
  int event;
  int block;
  int64_t position;
};

// 11025 Hz, 16 bits: a buffer of 44100 bytes, blocks of 2756, 4 bytes after block 15.
constexpr int32_t kBuffer = 44100;
constexpr int32_t kBlock = 2756;

// Notification r: playback fills the block after r, capture copies the one before;
// an index not above the last one begins a lap (the same one twice: a whole lap).
TEST(BlockClock, PositionsCountTheBytesTheCursorMovedThrough) {
  const Step ahead[] = {
      {3, 4, 4 * kBlock},  {14, 15, 15 * kBlock}, {15, 0, kBuffer},
      {0, 1, kBuffer + kBlock}, {0, 1, 2 * kBuffer + kBlock}, {2, 3, 2 * kBuffer + 3 * kBlock},
  };
  BlockClock playback(kBuffer, kBlock);
  for (const Step& s : ahead) {
    SCOPED_TRACE("playback event " + std::to_string(s.event));
    const BlockTime t = playback.Ahead(s.event);
    EXPECT_EQ(t.block, s.block);
    EXPECT_EQ(t.position, s.position);
  }
  const Step behind[] = {
      {0, 15, 15 * kBlock - kBuffer}, {1, 0, 0}, {15, 14, 14 * kBlock},
      {0, 15, 15 * kBlock},           {1, 0, kBuffer}, {1, 0, 2 * kBuffer},
  };
  BlockClock capture(kBuffer, kBlock);
  int64_t lastNs = 0;
  for (const Step& s : behind) {
    SCOPED_TRACE("capture event " + std::to_string(s.event));
    const BlockTime t = capture.Behind(s.event);
    EXPECT_EQ(t.block, s.block);
    EXPECT_EQ(t.position, s.position);
    EXPECT_GE(t.cursorNs, lastNs);
    lastNs = t.cursorNs;
  }
}

// Stages that keep what the pumps told them, in storage made beforehand.
struct Seen {
  int begins = 0;
  int32_t silence = -1;
  std::vector<BlockTime> prepared;  // playback: Prepare; capture: Wants
  std::vector<BlockTime> taken;     // capture: Take
  std::vector<uint8_t> firstBytes;  // capture: the first byte of each block taken
};

class RecordingPlayback final : public PlaybackStage {
 public:
  explicit RecordingPlayback(Seen& seen) : seen_(seen) {}
  void Begin(const SoundSetup& setup) override {
    ++seen_.begins;
    seen_.silence = setup.silence;
  }
  void Prepare(const BlockTime& time) override {
    seen_.prepared.push_back(time);
    value_ = uint8_t(time.block + 1);
  }
  void Fill(uint8_t* region, int32_t length) override {
    std::memset(region, value_, std::size_t(length));
  }

 private:
  Seen& seen_;
  uint8_t value_ = 0;
};

class RecordingCapture final : public CaptureStage {
 public:
  explicit RecordingCapture(Seen& seen) : seen_(seen) {}
  void Begin(const SoundSetup&) override { ++seen_.begins; }
  bool Wants(const BlockTime& time) override {
    seen_.prepared.push_back(time);
    return time.block % 2 == 0;  // takes the even blocks only
  }
  void Take(const uint8_t* region, int32_t, const BlockTime& time) override {
    seen_.taken.push_back(time);
    seen_.firstBytes.push_back(region[0]);
  }

 private:
  Seen& seen_;
};

class VoicePathTest : public SimulatedDeviceTest {
 protected:
  void Make(int32_t rate, int32_t bits, VoicePath path) {
    settings.sampleRate = rate;
    settings.sampleBits = bits;
    MakeDevice(std::move(path));
    ASSERT_EQ(device_->statusText, "");
  }
};

// Stages given to the device take the classic ones' place: the rings stay as they
// are, each stage is begun once per running period with the device's setup, and is
// told of every block with its place on the clock (the 4 bytes after block 15 of an
// 11025 Hz buffer counted); a capture block the stage does not want is not locked.
TEST_F(VoicePathTest, GivenStagesSeeEveryBlockWithItsPosition) {
  Seen played;
  Seen captured;
  VoicePath path;
  path.playback = std::make_unique<RecordingPlayback>(played);
  path.capture = std::make_unique<RecordingCapture>(captured);
  Make(11025, 16, std::move(path));
  ASSERT_EQ(blockSize, kBlock);
  ASSERT_EQ(device_->setup.bufferBytes, kBuffer);
  Start();
  EXPECT_EQ(played.begins, 1);
  EXPECT_EQ(captured.begins, 1);
  EXPECT_EQ(played.silence, 0);

  Receive(0x44);
  const Step playSteps[] = {{14, 15, 15 * kBlock}, {15, 0, kBuffer}, {0, 1, kBuffer + kBlock}};
  for (const Step& s : playSteps) {
    SCOPED_TRACE("playback event " + std::to_string(s.event));
    ASSERT_TRUE(sim_->playback.Notify(s.event));
    ASSERT_FALSE(played.prepared.empty());
    EXPECT_EQ(played.prepared.back().block, s.block);
    EXPECT_EQ(played.prepared.back().position, s.position);
    EXPECT_EQ(sim_->playback.Read(s.block * kBlock, kBlock),
              std::vector<uint8_t>(kBlock, uint8_t(s.block + 1)));
  }
  EXPECT_EQ(playIndex.load(), 0);  // the ring's block is not the stage's business
  EXPECT_TRUE(killedNote.Empty());

  for (int block = 0; block < kSoundBlocks; ++block)
    sim_->capture.Fill(block * kBlock, kBlock, uint8_t(0x80 + block));
  const Step captureSteps[] = {{15, 14, 14 * kBlock}, {0, 15, 15 * kBlock}, {1, 0, kBuffer}};
  for (const Step& s : captureSteps) {
    SCOPED_TRACE("capture event " + std::to_string(s.event));
    ASSERT_TRUE(sim_->capture.Notify(s.event));
    EXPECT_EQ(captured.prepared.back().block, s.block);
    EXPECT_EQ(captured.prepared.back().position, s.position);
  }
  ASSERT_EQ(captured.taken.size(), 2u);  // blocks 14 and 0; 15 was never locked
  EXPECT_EQ(captured.taken[0].position, 14 * kBlock);
  EXPECT_EQ(captured.taken[1].position, kBuffer);
  EXPECT_EQ(captured.firstBytes, (std::vector<uint8_t>{0x80 + 14, 0x80}));
  EXPECT_EQ(sim_->capture.LockOffsets(), (std::vector<int32_t>{14 * kBlock, 0}));
  EXPECT_TRUE(SendRing.IsEmpty());

  // A new running period begins the stages again, and positions start afresh.
  device_->Stop();
  Start();
  EXPECT_EQ(played.begins, 2);
  EXPECT_EQ(captured.begins, 2);
  ASSERT_TRUE(sim_->playback.Notify(15));
  EXPECT_EQ(played.prepared.back().position, kBuffer);
  ASSERT_TRUE(sim_->playback.Notify(2));
  EXPECT_EQ(played.prepared.back().position, kBuffer + 3 * kBlock);
  device_->Stop();
}

// The tap holds what the playback pump wrote, in order, each at the position it is
// heard from: ring blocks, silence for an empty ring (128 at 8 bits), across the end
// of the buffer; a block whose lock failed was not written and is not there. A start
// empties the tap.
TEST_F(VoicePathTest, ReferenceTapHoldsThePlayedBlocksAtTheirPositions) {
  struct Case {
    int32_t rate, bits;
    uint8_t silence;
  };
  for (const Case& c : {Case{8000, 16, 0}, Case{11025, 8, 128}, Case{2004, 16, 0}}) {
    SCOPED_TRACE(std::to_string(c.rate) + " Hz " + std::to_string(c.bits) + " bits");
    ResetShared();
    VoicePath path;
    path.reference = std::make_unique<ReferenceTap>();
    Make(c.rate, c.bits, std::move(path));
    ReferenceTap& tap = *device_->reference;
    const int64_t buffer = device_->setup.bufferBytes;
    const int64_t block = blockSize;
    Start();

    struct Played {
      int event;
      bool received;  // a ring block waits (else silence)
      bool lockFails;
      int64_t position;
      uint8_t value;
    };
    const Played steps[] = {
        {13, true, false, 14 * block, 0x31},  {14, false, false, 15 * block, c.silence},
        {15, true, false, buffer, 0x32},      {0, true, true, buffer + block, 0},
        {1, true, false, buffer + 2 * block, 0x33},
    };
    for (const Played& s : steps) {
      if (s.received) Receive(s.value ? s.value : 0x7E);
      if (s.lockFails) sim_->playback.FailLocks(1);
      ASSERT_TRUE(sim_->playback.Notify(s.event));
    }
    // The block of the failed lock stayed in the ring and went out at event 1.
    for (const Played& s : steps) {
      if (s.lockFails) continue;
      SCOPED_TRACE("event " + std::to_string(s.event));
      const PlayedBlock* p = tap.Oldest();
      ASSERT_NE(p, nullptr);
      EXPECT_EQ(p->time.position, s.position);
      EXPECT_EQ(p->time.block, (s.event + 1) % kSoundBlocks);
      ASSERT_EQ(p->length, blockSize);
      const uint8_t expected = s.event == 1 ? 0x7E : s.value;
      EXPECT_EQ(std::vector<uint8_t>(p->bytes, p->bytes + p->length),
                std::vector<uint8_t>(std::size_t(blockSize), expected));
      EXPECT_EQ(sim_->playback.Read(int32_t(s.position % buffer), blockSize),
                std::vector<uint8_t>(p->bytes, p->bytes + p->length));
      tap.Release();
    }
    EXPECT_EQ(tap.Oldest(), nullptr);
    EXPECT_EQ(tap.Dropped(), 0);

    ASSERT_TRUE(sim_->playback.Notify(5));
    device_->Stop();
    Start();
    EXPECT_EQ(tap.Oldest(), nullptr);
    ASSERT_TRUE(sim_->playback.Notify(5));
    ASSERT_NE(tap.Oldest(), nullptr);
    EXPECT_EQ(tap.Oldest()->time.position, 6 * block);
    device_.reset();
  }
}

// A reader that falls behind loses the newest blocks, counted, never the ones it
// holds; once it releases one, the next block is kept again.
TEST(ReferenceTapTest, AFullTapDropsTheNewBlockAndCountsIt) {
  ReferenceTap tap;
  uint8_t bytes[kMaxBlockBytes];
  BlockTime t;
  for (int i = 0; i < ReferenceTap::kEntries - 1; ++i) {
    std::memset(bytes, i, sizeof bytes);
    t.position = i;
    EXPECT_TRUE(tap.Put(t, bytes, 100));
  }
  t.position = 99;
  EXPECT_FALSE(tap.Put(t, bytes, 100));
  EXPECT_FALSE(tap.Put(t, bytes, kMaxBlockBytes + 1));
  EXPECT_EQ(tap.Dropped(), 2);
  ASSERT_NE(tap.Oldest(), nullptr);
  EXPECT_EQ(tap.Oldest()->time.position, 0);
  EXPECT_EQ(tap.Oldest()->bytes[99], 0);
  tap.Release();
  t.position = 100;
  EXPECT_TRUE(tap.Put(t, bytes, kMaxBlockBytes));
  for (int i = 1; i < ReferenceTap::kEntries - 1; ++i) {
    ASSERT_NE(tap.Oldest(), nullptr);
    EXPECT_EQ(tap.Oldest()->time.position, i);
    EXPECT_EQ(tap.Oldest()->bytes[0], i);
    tap.Release();
  }
  ASSERT_NE(tap.Oldest(), nullptr);
  EXPECT_EQ(tap.Oldest()->time.position, 100);
  EXPECT_EQ(tap.Oldest()->length, kMaxBlockBytes);
  tap.Release();
  EXPECT_EQ(tap.Oldest(), nullptr);
  tap.Reset();
  EXPECT_EQ(tap.Dropped(), 0);
}

}  // namespace
