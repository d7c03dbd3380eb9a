// The level figure of the microphone meter: the level of blocks in both sample widths,
// windows over sound in pieces, the figure one thread puts and another reads, the
// level of what the classic capture stage puts into SendRing (silence while muted),
// and the test sound.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <numbers>
#include <string>
#include <thread>
#include <vector>

#include "link/BlockRing.h"
#include "sound/SimulatedDeviceTest.h"
#include "sound/SoundLevel.h"
#include "sound/SoundState.h"
#include "sound/TestSound.h"

namespace {

// `n` samples of `f(i)` (in -1..1 of full scale) in the stream format.
template <class F>
std::vector<uint8_t> Block(int32_t bits, int32_t n, F f) {
  std::vector<uint8_t> out;
  for (int32_t i = 0; i < n; ++i) {
    const double v = f(i);
    if (bits == 8) {
      out.push_back(uint8_t(std::clamp(128 + std::lround(v * 128), 0L, 255L)));
    } else {
      const auto s = uint16_t(int16_t(std::clamp(std::lround(v * 32768), -32768L, 32767L)));
      out.push_back(uint8_t(s & 0xff));
      out.push_back(uint8_t(s >> 8));
    }
  }
  return out;
}

double Sine(int32_t i) { return 0.5 * std::sin(2 * std::numbers::pi * 440.0 * i / 8000.0); }

}  // namespace

// Silence is the floor in both widths (8 bits: 128); full scale is 0 dB; a half-scale
// sine has its peak at -6 dB and its RMS at -9 dB; one full-scale sample among
// silence reads 0 dB peak and its share of the RMS; an odd byte of a 16-bit block is
// not a sample; an empty block is silence.
TEST(MeasureLevel, BlocksOfBothWidths) {
  struct Case {
    const char* what;
    int32_t bits;
    std::vector<uint8_t> bytes;
    float peakDb, rmsDb, tolerance;
  };
  const float floor = kLevelFloorDb;
  const Case cases[] = {
      {"16-bit silence", 16, std::vector<uint8_t>(2000, 0), floor, floor, 0},
      {"8-bit silence", 8, std::vector<uint8_t>(1000, 128), floor, floor, 0},
      {"8-bit zero bytes (full scale)", 8, std::vector<uint8_t>(1000, 0), 0, 0, 0.01f},
      {"16-bit full-scale square", 16, Block(16, 1000, [](int32_t i) { return i % 2 ? 1.0 : -1.0; }), 0, 0,
       0.01f},
      {"8-bit full-scale square", 8, Block(8, 1000, [](int32_t i) { return i % 2 ? 1.0 : -1.0; }), 0, 0, 0.05f},
      {"16-bit half-scale sine", 16, Block(16, 8000, Sine), -6.02f, -9.03f, 0.02f},
      {"8-bit half-scale sine", 8, Block(8, 8000, Sine), -6.02f, -9.03f, 0.1f},
      {"16-bit one full-scale sample in 100", 16, Block(16, 100, [](int32_t i) { return i == 37 ? -1.0 : 0.0; }),
       0, -20, 0.01f},
      {"16-bit odd trailing byte", 16, {0x00, 0x40, 0xff}, -6.02f, -6.02f, 0.01f},
      {"empty", 16, {}, floor, floor, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const SoundLevel level = MeasureLevel(c.bytes.data(), int32_t(c.bytes.size()), c.bits);
    EXPECT_NEAR(level.peakDb, c.peakDb, c.tolerance);
    EXPECT_NEAR(level.rmsDb, c.rmsDb, c.tolerance);
  }
  // Very quiet sound stops at the floor, never below it.
  const std::vector<uint8_t> one = {0x01, 0x00};
  EXPECT_NEAR(MeasureLevel(one.data(), 2, 16).peakDb, -90.0f, 0.01f);
}

// Sound in pieces of any size gives one level per window, the same as measuring each
// window whole; what is left over waits for the next piece, and Reset drops it.
TEST(LevelWindowTest, PiecesGiveTheLevelsOfWholeWindows) {
  std::vector<int16_t> sound(4000);
  for (std::size_t i = 0; i < sound.size(); ++i)
    sound[i] = int16_t(std::lround(32767 * (0.1 + 0.2 * double(i / 800)) * std::sin(0.3 * double(i))));
  std::vector<SoundLevel> whole;
  for (std::size_t w = 0; w < 5; ++w)
    whole.push_back(MeasureLevel(reinterpret_cast<const uint8_t*>(sound.data() + 800 * w), 1600, 16));

  LevelWindow window;
  window.Reset(800);
  std::vector<SoundLevel> got;
  const int32_t pieces[] = {1, 799, 333, 1000, 7, 1660};  // 3800: four windows and 200 over
  int32_t at = 0;
  for (int32_t n : pieces) {
    window.Add(sound.data() + at, n, [&](SoundLevel l) { got.push_back(l); });
    at += n;
  }
  ASSERT_EQ(got.size(), 4u);
  for (std::size_t w = 0; w < got.size(); ++w) {
    SCOPED_TRACE("window " + std::to_string(w));
    EXPECT_NEAR(got[w].peakDb, whole[w].peakDb, 0.001);
    EXPECT_NEAR(got[w].rmsDb, whole[w].rmsDb, 0.001);
  }
  window.Reset(800);  // the 200 over are dropped
  window.Add(sound.data() + at, 200, [&](SoundLevel l) { got.push_back(l); });
  EXPECT_EQ(got.size(), 4u);
}

// What is put is read back to a hundredth of a dB with the count of puts, held to
// the scale; Clear is silence and a count of 0.
TEST(LevelFigureTest, ReadsWhatWasPut) {
  LevelFigure figure;
  EXPECT_EQ(figure.Read().count, 0u);
  EXPECT_EQ(figure.Read().level.peakDb, kLevelFloorDb);
  figure.Put({-3.456f, -12.344f});
  LevelFigure::Reading r = figure.Read();
  EXPECT_EQ(r.count, 1u);
  EXPECT_NEAR(r.level.peakDb, -3.46f, 1e-4);
  EXPECT_NEAR(r.level.rmsDb, -12.34f, 1e-4);
  figure.Put({3.0f, -200.0f});  // out of the scale
  r = figure.Read();
  EXPECT_EQ(r.count, 2u);
  EXPECT_EQ(r.level.peakDb, 0.0f);
  EXPECT_EQ(r.level.rmsDb, kLevelFloorDb);
  figure.Clear();
  r = figure.Read();
  EXPECT_EQ(r.count, 0u);
  EXPECT_EQ(r.level.peakDb, kLevelFloorDb);
  EXPECT_EQ(r.level.rmsDb, kLevelFloorDb);
}

// A reader on another thread never sees the peak of one put with the RMS of another,
// and sees the count only grow.
TEST(LevelFigureTest, AReaderNeverMixesTwoPuts) {
  LevelFigure figure;
  std::atomic<bool> done{false};
  std::thread writer([&] {
    for (int i = 0; i < 200000; ++i) {
      const float peak = -float(i % 7000) / 100.0f;
      figure.Put({peak, peak - 10.0f});
    }
    done.store(true, std::memory_order_release);
  });
  uint32_t last = 0;
  long mixed = 0, backwards = 0, reads = 0;
  while (!done.load(std::memory_order_acquire)) {
    const LevelFigure::Reading r = figure.Read();
    ++reads;
    if (r.count > 0 && std::abs(r.level.rmsDb - (r.level.peakDb - 10.0f)) > 0.005f) ++mixed;
    if (r.count < last) ++backwards;
    last = r.count;
  }
  writer.join();
  EXPECT_EQ(mixed, 0);
  EXPECT_EQ(backwards, 0);
  EXPECT_EQ(figure.Read().count, 200000u);
  EXPECT_GT(reads, 0);
}

// The test sound: two tones of 0.4 s with a short gap, the higher first, each at
// -12 dBFS at its peak, beginning and ending at silence (faded, so it does not click):
// no step between samples larger than the tone itself makes.
TEST(TestSoundTest, TwoFadedTonesAtMinusTwelveDb) {
  for (uint32_t rate : {8000u, 48000u}) {
    SCOPED_TRACE(std::to_string(rate) + " Hz");
    const std::vector<int16_t> s = MakeTestSound(rate);
    const auto tone = std::size_t(kTestToneSeconds * rate), gap = std::size_t(kTestGapSeconds * rate);
    ASSERT_EQ(s.size(), 2 * tone + gap);
    const SoundLevel level = MeasureLevel(reinterpret_cast<const uint8_t*>(s.data()), int32_t(2 * s.size()), 16);
    EXPECT_NEAR(level.peakDb, kTestPeakDb, 0.1);
    EXPECT_LT(std::abs(s.front()), 10);
    EXPECT_LT(std::abs(s.back()), 10);
    EXPECT_TRUE(std::all_of(s.begin() + long(tone), s.begin() + long(tone + gap), [](int16_t v) { return v == 0; }));
    // Each tone's pitch, from its rising zero crossings.
    const auto pitch = [&](std::size_t from, std::size_t n) {
      int crossings = 0;
      for (std::size_t i = from + 1; i < from + n; ++i) crossings += s[i - 1] < 0 && s[i] >= 0;
      return double(crossings) / (double(n) / rate);
    };
    EXPECT_NEAR(pitch(0, tone), kTestFirstToneHz, 5);
    EXPECT_NEAR(pitch(tone + gap, tone), kTestSecondToneHz, 5);
    const double amplitude = 32767 * std::pow(10.0, kTestPeakDb / 20);
    const double largestStep = amplitude * 2 * std::numbers::pi * kTestFirstToneHz / rate * 1.05;
    for (std::size_t i = 1; i < s.size(); ++i) ASSERT_LE(std::abs(s[i] - s[i - 1]), largestStep) << "at " << i;
  }
}

namespace {

class SentLevel : public SimulatedDeviceTest {};

}  // namespace

// What the classic capture stage puts into SendRing, block by block, is the level
// the meter shows during a call: the microphone's, in both widths, and silence while
// muted; a new call starts from silence, and a block dropped for a full ring leaves
// the figure as it was.
TEST_F(SentLevel, IsThatOfEachBlockPutIntoSendRing) {
  struct Case {
    int32_t bits;
    uint8_t fill;  // every byte of the captured block
    bool muted;
    float db;      // peak and RMS
  };
  const Case cases[] = {
      {16, 0x40, false, -5.99f},  // samples of 0x4040 = 16448
      {16, 0x40, true, kLevelFloorDb},
      {16, 0x00, false, kLevelFloorDb},
      {8, 0x00, false, 0.0f},  // -128: full scale
      {8, 0xa0, false, -12.04f},
      {8, 0xa0, true, kLevelFloorDb},
      {8, 0x80, false, kLevelFloorDb},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.bits) + " bits, fill " + std::to_string(c.fill) + (c.muted ? ", muted" : ""));
    settings.sampleBits = c.bits;
    ResetShared();
    sentSoundLevel.Put({-1, -1});  // left from an earlier call
    MakeDevice();
    Start();
    EXPECT_EQ(sentSoundLevel.Read().count, 0u) << "cleared by the start";
    microphoneMuted.store(c.muted ? 1 : 0, std::memory_order_release);
    sim_->capture.Fill(3 * blockSize, blockSize, c.fill);
    ASSERT_TRUE(sim_->capture.Notify(4));
    const LevelFigure::Reading r = sentSoundLevel.Read();
    EXPECT_EQ(r.count, 1u);
    EXPECT_NEAR(r.level.peakDb, c.db, 0.01);
    EXPECT_NEAR(r.level.rmsDb, c.db, 0.01);
    device_->Stop();
  }
  // A full ring: the block is dropped and the figure stays.
  settings.sampleBits = 16;
  settings.bufferCount = 3;
  ResetShared();
  MakeDevice();
  Start();
  sim_->capture.Fill(0, 16 * blockSize, 0x40);
  for (int r = 1; r <= 3; ++r) ASSERT_TRUE(sim_->capture.Notify(r));
  EXPECT_TRUE(SendRing.IsFull());
  EXPECT_EQ(sentSoundLevel.Read().count, 2u);
  device_->Stop();
}
