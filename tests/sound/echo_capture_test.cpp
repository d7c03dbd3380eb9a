// The built-in echo canceller's stage on synthetic calls: where the two streams lie
// on the steady clock (ClockLine), the frames a block is cut into and what the
// stage holds back, the reference it gives the canceller (the played sample heard
// as each sample was captured), and both libraries taking out an echo when the
// reference is aligned and failing to when it lies after the echo.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "link/BlockRing.h"
#include "settings/Settings.h"
#include "settings/StreamFormat.h"
#include "sound/ClockLine.h"
#include "sound/EchoCanceller.h"
#include "sound/EchoCapture.h"
#include "sound/PlayoutTap.h"
#include "sound/ReferenceTap.h"
#include "sound/SoundState.h"

namespace {

constexpr int64_t kMs = 1'000'000;
constexpr int64_t kSecond = 1000 * kMs;

// -- ClockLine

// How late a pump is told that a position was reached: the server hands sound over a
// fragment at a time, so a block's end comes when the fragment that holds it is
// complete (up to 40 ms later; 125 ms being 3 fragments and 5 ms, the lateness goes
// round every 8 blocks), and the thread wakes up to half a millisecond after that.
class Lateness {
 public:
  explicit Lateness(uint32_t seed) : random_(seed) {}
  int64_t Next(int64_t positionNs) {
    const int64_t fragment = 40 * kMs;
    return (fragment - positionNs % fragment) % fragment + wake_(random_);
  }

 private:
  std::mt19937 random_;
  std::uniform_int_distribution<int64_t> wake_{0, kMs / 2};
};

// Observations 125 ms apart, each late as above, of a device whose clock runs `ppm`
// off the steady one: the line follows the earliest of them and so the truth. At the
// steady clock's pace the pattern's earliest come on time and the line is never
// early. A drifting device's pattern wanders, so that its earliest may come up to a
// step (5 ms) late, and the line follows it the slack behind; a slow device is
// followed late, by what it drifts in a window and the slack, so the line may then
// also lie early.
TEST(ClockLine, FollowsTheEarliestObservationsAndTheDrift) {
  struct Case {
    const char* name;
    double ppm;
    int64_t leastNs, mostNs;  // the line against the truth
  };
  const Case cases[] = {{"the steady clock's pace", 0, -100'000, kMs / 2},
                        {"a device 300 ppm slow", -300, -4500'000, 5500'000},
                        {"a device 300 ppm fast", 300, -100'000, 7 * kMs}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Lateness late(7);
    const double bytesPerSecond = 16000;
    ClockLine line;
    line.Reset(bytesPerSecond);
    const int64_t start = 5 * kSecond;
    const auto truth = [&](int64_t position) {
      return start + int64_t(double(position) / bytesPerSecond / (1 + c.ppm * 1e-6) * 1e9);
    };
    int64_t position = 0;
    for (int i = 0; i < 480; ++i, position += 2000) {
      const int64_t at = truth(position);
      line.Observe(position, at + late.Next(at - start));
      if (i < 32) continue;  // settling
      const int64_t error = line.TimeOf(double(position)) - at;
      ASSERT_GE(error, c.leastNs) << "observation " << i;
      ASSERT_LE(error, c.mostNs) << "observation " << i;
    }
    ASSERT_TRUE(line.Known());
    EXPECT_NEAR(line.PositionAt(line.TimeOf(double(position))), double(position), 0.01);
  }
}

// Once settled, jitter does not move the line at all (a reference that wandered by a
// sample would undo the canceller's learning). A line that moved by more than the
// slack is followed to the slack's distance, at most at the slew rate, in steps too
// small to hear: one that moved earlier at once, one that moved later once a whole
// window saw nothing near the old one.
TEST(ClockLine, HoldsStillUnderJitterAndFollowsAMovedLine) {
  ClockLine line;
  line.Reset(1000);  // a position a millisecond
  Lateness late(3);
  int64_t ns = kSecond, position = 0;
  int64_t biggestStep = 0;
  const auto off = [&] { return line.TimeOf(double(position)) - ns; };
  const auto step = [&](int64_t shift) {
    const int64_t before = off();
    line.Observe(position, ns + shift + late.Next(ns - kSecond));
    ns += 125 * kMs;
    position += 125;
    biggestStep = std::max(biggestStep, std::abs(off() - before));
  };
  while (ns < 4 * kSecond) step(0);
  const int64_t settled = off();
  EXPECT_GE(settled, 0);
  EXPECT_LE(settled, kMs / 2);
  while (ns < 40 * kSecond) step(0);
  EXPECT_EQ(off(), settled) << "not a nanosecond";

  const int64_t earlier = ns;
  biggestStep = 0;
  while (ns < earlier + 2 * kSecond) step(-10 * kMs);
  EXPECT_LE(off(), settled - 3 * kMs);
  EXPECT_GE(off(), settled - 5 * kMs) << "at most the slew rate";
  while (ns < earlier + 15 * kSecond) step(-10 * kMs);
  EXPECT_NEAR(double(off()), -10.0 * kMs + double(ClockLine::kSlackNs), 0.6 * kMs);
  EXPECT_LE(biggestStep, 350'000) << "a third of a millisecond at a time at most";

  const int64_t later = ns;
  const int64_t before = off();
  while (ns < later + ClockLine::kWindowNs - 2 * kSecond) step(0);
  EXPECT_EQ(off(), before) << "still within the window";
  while (ns < later + 30 * kSecond) step(0);
  EXPECT_NEAR(double(off()), -double(ClockLine::kSlackNs), 0.6 * kMs);
}

// What a stream's first half second tells is provisional: observations 24 ms early
// in it (as a low-latency stream's first pieces) give the line for that time and are
// forgotten after it; a second later the line has settled.
TEST(ClockLine, ForgetsItsStartAndThenSettles) {
  ClockLine line;
  line.Reset(1000);
  int64_t ns = kSecond, position = 0;
  for (; ns < kSecond + ClockLine::kWarmupNs; ns += 10 * kMs, position += 10) line.Observe(position, ns - 24 * kMs);
  EXPECT_TRUE(line.Known());
  EXPECT_FALSE(line.Settled());
  EXPECT_EQ(line.TimeOf(double(position)), ns - 24 * kMs);
  for (; ns < 2 * kSecond + ClockLine::kWarmupNs + 20 * kMs; ns += 10 * kMs, position += 10) line.Observe(position, ns);
  EXPECT_TRUE(line.Settled());
  for (; ns < 6 * kSecond; ns += 10 * kMs, position += 10) line.Observe(position, ns);
  EXPECT_EQ(line.TimeOf(double(position)), ns);
}

// -- The stage on a simulated call

// A canceller whose workings are known: gives back the microphone, or the reference.
class KnownCanceller final : public EchoCanceller {
 public:
  enum class Gives { kMicrophone, kReference };
  KnownCanceller(uint32_t rate, int32_t frame, Gives gives) : rate_(rate), frame_(frame), gives_(gives) {}
  uint32_t Rate() const override { return rate_; }
  int32_t FrameSamples() const override { return frame_; }
  void Reset() override {}
  void Process(const int16_t* microphone, const int16_t* played, int16_t* out) override {
    std::memcpy(out, gives_ == Gives::kMicrophone ? microphone : played, std::size_t(frame_) * 2);
  }

 private:
  uint32_t rate_;
  int32_t frame_;
  Gives gives_;
};

SoundSetup SetupFor(int32_t rate, int32_t bits) {
  SoundSetup s;
  s.format = StreamFormatFor(rate, bits);
  s.bufferBytes = int32_t(2 * s.format.avgBytesPerSecond);
  s.blockSize = BlockSizeFor(rate, bits);
  s.silence = bits == 8 ? 128 : 0;
  return s;
}

// Two sound clocks and a room. The playback stream's sample j is heard at
// playStart + j / rate; the capture stream's sample i is captured at
// captureStart + i / rate, and holds what the room made of the played sound heard
// then, plus the near end's own sound. The playback pump puts each block into the tap
// a block before it is heard, when it is told of the one before as late as Lateness
// says, and gives it a time `tapLateNs` later still; the capture pump is told of each
// block's end as late as Lateness says.
struct SimulatedCall {
  int32_t rate = 8000;
  int32_t bits = 16;
  int64_t tapLateNs = 0;
  // From this moment of the playback (ns after its start) on, the tap's times come
  // tapEarlierNs earlier (a lower observation than any before: the line moves).
  int64_t tapEarlierFromNs = -1;
  int64_t tapEarlierNs = 0;
  std::vector<float> room{1.0f};  // the impulse response, from the moment of hearing
  std::function<float(int64_t)> played = [](int64_t) { return 0.0f; };
  std::function<float(int64_t)> nearEnd = [](int64_t) { return 0.0f; };

  // What went in and came out, sample by sample at the call's rate.
  std::vector<float> echo;     // the room's part of the microphone
  std::vector<float> heard;    // the played sample heard as each was captured
  std::vector<int16_t> sent;   // what the stage put into SendRing

  void Run(EchoCapture& stage, int blocks) {
    const SoundSetup setup = SetupFor(rate, bits);
    const int32_t align = bits / 8;
    const int32_t block = setup.blockSize / align;
    const int64_t playStart = 2 * kSecond;
    const int64_t captureStart = playStart + 300 * kMs + 37'000;  // not on a sample
    const auto sampleNs = [&](int64_t n) { return int64_t(double(n) * 1e9 / rate); };
    Lateness captureLate(11), playedLate(13);
    std::vector<std::pair<std::size_t, float>> taps;  // the room's, but its zeros
    for (std::size_t d = 0; d < room.size(); ++d)
      if (room[d] != 0) taps.emplace_back(d, room[d]);
    stage.Begin(setup);
    int64_t nextPlayed = 1;  // the pump fills block b when block b - 1 is reached
    int64_t nextPlayedNs = playStart + playedLate.Next(0) + tapLateNs;
    std::vector<uint8_t> bytes(std::size_t(setup.blockSize));
    for (int k = 0; k < blocks; ++k) {
      BlockTime t;
      t.block = k % kSoundBlocks;
      t.position = int64_t(k) * setup.blockSize;
      t.cursor = t.position + setup.blockSize;
      t.cursorNs = captureStart + sampleNs(int64_t(k + 1) * block) +
                   captureLate.Next(sampleNs(int64_t(k + 1) * block));
      while (nextPlayedNs - tapLateNs <= t.cursorNs) {
        BlockTime p;
        p.position = nextPlayed * setup.blockSize;
        p.cursor = p.position - setup.blockSize;
        p.cursorNs = nextPlayedNs;
        for (int32_t i = 0; i < block; ++i) Put(bytes, i, played(nextPlayed * block + i));
        ASSERT_TRUE(tap.Put(p, bytes.data(), setup.blockSize));
        ++nextPlayed;
        const int64_t reached = sampleNs((nextPlayed - 1) * block);
        const int64_t earlier = tapEarlierFromNs >= 0 && reached >= tapEarlierFromNs ? tapEarlierNs : 0;
        nextPlayedNs = playStart + reached + playedLate.Next(reached) + tapLateNs - earlier;
      }
      for (int32_t i = 0; i < block; ++i) {
        const int64_t n = int64_t(k) * block + i;
        // The played sample heard when sample n was captured.
        const int64_t j = int64_t(std::floor(double(captureStart + sampleNs(n) - playStart) * rate / 1e9));
        float e = 0;
        for (const auto& [d, h] : taps)
          if (j - int64_t(d) >= 0) e += h * played(j - int64_t(d));
        echo.push_back(e);
        heard.push_back(played(j));
        Put(bytes, i, e + nearEnd(n));
      }
      ASSERT_TRUE(stage.Wants(t));
      stage.Take(bytes.data(), setup.blockSize, t);
      while (!SendRing.IsEmpty()) {
        const uint8_t* slot = SendRing.Slot(sendIndex.load(std::memory_order_relaxed));
        for (int32_t i = 0; i < block; ++i)
          sent.push_back(align == 1 ? int16_t((int(slot[i]) - 128) * 256)
                                    : int16_t(uint16_t(slot[2 * i]) | uint16_t(slot[2 * i + 1]) << 8));
        SendRing.AdvanceRead();
      }
    }
  }

  ReferenceTap tap;

 private:
  void Put(std::vector<uint8_t>& bytes, int32_t i, float v) const {
    const int32_t s = std::clamp(int32_t(std::lround(v)), -32768, 32767);
    if (bits == 8) {
      bytes[std::size_t(i)] = uint8_t((s >> 8) + 128);
    } else {
      bytes[2 * std::size_t(i)] = uint8_t(s & 0xff);
      bytes[2 * std::size_t(i) + 1] = uint8_t((s >> 8) & 0xff);
    }
  }
};

class EchoStage : public ::testing::Test {
 protected:
  void SetUp() override {
    settings = Settings{};
    SendRing.Reset();
    microphoneMuted.store(0, std::memory_order_release);
  }
  void TearDown() override {
    settings = Settings{};
    SetBlockSizeFromSettings();
    SendRing.Reset();
    microphoneMuted.store(0, std::memory_order_release);
  }
};

// Sound below a quarter of the lowest rate in the table, so that resampling keeps it.
float Tones(int64_t n, int32_t rate) {
  const double t = double(n) / rate;
  return float(6000 * std::sin(2 * M_PI * 180 * t) + 4000 * std::sin(2 * M_PI * 430 * t + 1));
}

struct FrameCase {
  int32_t rate;
  int32_t bits;
  uint32_t cancelRate;
  int32_t frame;
};

// With a canceller that gives back the microphone, what is sent is the microphone
// delayed by what the stage says it holds: at the canceller's own rate exactly, and
// held back only when blocks are not whole numbers of frames; through the
// resamplers the same sound at the same delay (theirs on top). Never more than 10 ms;
// never a short block.
TEST_F(EchoStage, FramesGiveBackTheMicrophoneDelayedByWhatTheStageHolds) {
  const FrameCase cases[] = {
      {8000, 16, 8000, 100},  {8000, 16, 8000, 80},   {8000, 8, 8000, 100},
      {16000, 16, 16000, 200}, {16000, 8, 16000, 160}, {11025, 16, 11025, 106},
      {11025, 16, 16000, 160}, {2000, 8, 8000, 80},   {12345, 16, 16000, 160},
      {5000, 16, 8000, 80},    {15999, 16, 16000, 160},
  };
  for (const FrameCase& c : cases) {
    SCOPED_TRACE(std::to_string(c.rate) + " Hz " + std::to_string(c.bits) + " bits, frames of " +
                 std::to_string(c.frame) + " at " + std::to_string(c.cancelRate));
    SendRing.Reset();
    EchoCapture stage;
    SimulatedCall call;
    call.rate = c.rate;
    call.bits = c.bits;
    call.nearEnd = [&](int64_t n) { return Tones(n, c.rate); };
    ASSERT_TRUE(stage.Prepare(
        std::make_unique<KnownCanceller>(c.cancelRate, c.frame, KnownCanceller::Gives::kMicrophone),
        uint32_t(c.rate), &call.tap, 0));
    call.Run(stage, 24);
    const int32_t hold = stage.DelayFrames();
    EXPECT_LE(hold, c.rate / 100) << "no more than 10 ms, also through the resamplers";
    EXPECT_EQ(stage.ShortBlocks(), 0);
    const int32_t block = BlockSizeFor(c.rate, c.bits) / (c.bits / 8);
    if (int32_t(c.cancelRate) == c.rate && block % c.frame == 0) {
      EXPECT_EQ(hold, 0);
    }
    ASSERT_EQ(call.sent.size(), std::size_t(24 * block));
    const double step = c.bits == 8 ? 256 : 1;  // what the width keeps of a sample
    double worst = 0;
    for (std::size_t i = std::size_t(hold) + std::size_t(c.rate / 4); i < call.sent.size(); ++i) {
      const double want = std::round(Tones(int64_t(i) - hold, c.rate) / step) * step;
      worst = std::max(worst, std::abs(call.sent[i] - want));
    }
    if (int32_t(c.cancelRate) == c.rate) {
      EXPECT_LE(worst, step) << "exact but for the width";
    } else {
      // Their filters, and up to half a sample of their delay, which DelayFrames rounds
      // (at 430 Hz that alone is 440 of the sound of 10000).
      EXPECT_LE(worst, 600 + step) << "against a sound of 10000, resampled at quality " << stage.ResampleQuality();
    }
  }
}

// With a canceller that gives back its reference, what is sent is the played
// sound heard as each sample was captured (to within half a millisecond, all the
// clock lines' error), whatever the jitter of both pumps' notifications, once the shift
// the stage is given makes good what the tap's times leave out.
TEST_F(EchoStage, TheReferenceIsWhatWasHeardAsEachSampleWasCaptured) {
  for (int64_t late : {int64_t(0), 150 * kMs}) {
    SCOPED_TRACE("tap's times late by " + std::to_string(late / kMs) + " ms");
    SendRing.Reset();
    EchoCapture stage;
    SimulatedCall call;
    call.tapLateNs = late;
    call.played = [](int64_t j) { return float(j % 20000 - 10000); };
    ASSERT_TRUE(stage.Prepare(std::make_unique<KnownCanceller>(8000, 100, KnownCanceller::Gives::kReference),
                              8000, &call.tap, late));
    call.Run(stage, 40);
    EXPECT_EQ(stage.DelayFrames(), 0);
    int checked = 0;
    // From 2 s on, when both lines have settled.
    ASSERT_EQ(call.sent[8000], 0) << "no reference before they have";
    for (std::size_t i = 16000; i < call.sent.size(); ++i) {
      if (std::abs(call.heard[i]) > 9990) continue;  // the ramp's turn
      ASSERT_NEAR(call.sent[i], call.heard[i], 4) << "sample " << i;
      ++checked;
    }
    EXPECT_GT(checked, 20000);
  }
}

// The lines move a little now and then although the sound does not (here the tap's
// times come 2.8 ms earlier from 4 s on: the playback line follows, 1.3 ms beyond its
// slack). The reference holds still through that, at either of the canceller's rates,
// and takes a larger move (6 ms) in steps.
// The played sound is a ramp, so the reference's value less the one heard is its
// offset in samples.
TEST_F(EchoStage, TheReferenceHoldsStillThroughSmallMovesOfTheLines) {
  struct Case {
    int32_t rate;
    int64_t earlierNs;
    bool follows;
  };
  const Case cases[] = {{16000, 2800'000, false}, {16000, 6 * kMs, true},
                        {8000, 2800'000, false},  {8000, 6 * kMs, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.rate) + " Hz, the tap's times " + std::to_string(c.earlierNs / 1000) +
                 " us earlier");
    SendRing.Reset();
    EchoCapture stage;
    SimulatedCall call;
    call.rate = c.rate;
    call.tapEarlierFromNs = 4 * kSecond;
    call.tapEarlierNs = c.earlierNs;
    call.played = [](int64_t j) { return float(j % 20000 - 10000); };
    ASSERT_TRUE(stage.Prepare(
        std::make_unique<KnownCanceller>(uint32_t(c.rate), c.rate / 100, KnownCanceller::Gives::kReference),
        uint32_t(c.rate), &call.tap, 0));
    call.Run(stage, 8 * 8);
    const auto hold = std::size_t(stage.DelayFrames());
    const auto offset = [&](double from, double to) {
      std::vector<float> d;
      for (auto i = std::size_t(from * c.rate); i < std::size_t(to * c.rate) && i + hold < call.sent.size(); ++i)
        if (std::abs(call.heard[i]) < 9000) d.push_back(float(call.sent[i + hold]) - call.heard[i]);
      std::nth_element(d.begin(), d.begin() + std::ptrdiff_t(d.size() / 2), d.end());
      return d.empty() ? 0.0f : d[d.size() / 2];
    };
    const float before = offset(2.5, 3.5), after = offset(6.5, 7.8);
    const float lineMoved = float(double(c.earlierNs - ClockLine::kSlackNs) * c.rate / 1e9);
    if (c.follows) {
      EXPECT_GT(std::abs(after - before), 0.9f * std::min(lineMoved, float(c.rate * 2 / 1000)));
    } else {
      EXPECT_NEAR(after, before, 0.5f);
      EXPECT_EQ(stage.ReferenceMoves(), 0);
    }
    if (c.follows) {
      EXPECT_GE(stage.ReferenceMoves(), 1);
    }
  }
}

// Speech-like far sound: noise in syllables of 200 ms with pauses of 100 ms.
float Syllables(int64_t n, int32_t rate, uint32_t seed) {
  const int64_t period = rate * 3 / 10;
  if (n % period >= rate / 5) return 0;
  uint32_t x = uint32_t(n) * 2654435761u + seed;
  x ^= x >> 13;
  x *= 0x5bd1e995u;
  x ^= x >> 15;
  return float(int32_t(x % 16001) - 8000) * 0.8f;
}

double Energy(const std::vector<float>& v, std::size_t from, std::size_t to) {
  double e = 0;
  for (std::size_t i = from; i < to && i < v.size(); ++i) e += double(v[i]) * v[i];
  return e;
}

// A room of a direct path 2 ms after hearing and a short decaying tail, the
// tap's times 150 ms late. Told so, both libraries take the echo out by 20 dB and
// more within a few seconds. Told nothing, the reference the stage takes was heard
// 150 ms before the sound that makes the echo: no canceller can take out what it has
// not been given yet. Speex then takes out next to nothing; WebRTC's suppressor still
// damps what it takes for echo, but much less. Then the near end talks alone and
// comes through.
// At 16000 Hz (and at 11025, resampled there and back) WebRTC's takes the echo
// out though it comes a mere 2 ms after the reference, given its reference earlier.
TEST_F(EchoStage, BothLibrariesCancelTheEchoOnlyWhenTheReferenceIsAligned) {
  std::string missing;
  const std::pair<EchoLibrary, int32_t> cases[] = {
      {EchoLibrary::kSpeex, 8000}, {EchoLibrary::kWebrtc, 8000}, {EchoLibrary::kWebrtc, 11025},
      {EchoLibrary::kWebrtc, 16000}};
  for (const auto& c : cases) {
    const EchoLibrary library = c.first;
    const int32_t rate = c.second;
    if (!EchoLibraryBuilt(library)) {
      missing = EchoLibraryName(library);
      continue;
    }
    double erle[2] = {0, 0};  // aligned, told nothing
    for (int told = 0; told < 2; ++told) {
      SCOPED_TRACE(std::string(EchoLibraryName(library)) + " at " + std::to_string(rate) + " Hz" +
                   (told == 0 ? ", aligned" : ", told nothing"));
      SendRing.Reset();
      EchoCapture stage;
      SimulatedCall call;
      call.rate = rate;
      call.tapLateNs = 150 * kMs;
      call.room.assign(16 * 8, 0.0f);  // 16 ms
      call.room[16] = 0.5f;
      for (std::size_t d = 17; d < call.room.size(); ++d)
        call.room[d] = 0.2f * float(std::exp(-double(d) / 30)) * (d % 2 ? 1 : -1);
      const int64_t farEnds = 6 * rate;
      call.played = [&](int64_t j) { return j < farEnds ? Syllables(j, rate, 1) : 0.0f; };
      call.nearEnd = [&](int64_t n) { return n >= farEnds + rate ? Syllables(n, rate, 99) * 0.5f : 0.0f; };
      EchoConfig config;
      config.library = library;
      config.rate = rate;
      config.blockFrames = rate / 8;
      ASSERT_TRUE(stage.Prepare(config, &call.tap, told == 0 ? call.tapLateNs : 0));
      call.Run(stage, 8 * 8 + 4);
      std::vector<float> sent(call.sent.begin(), call.sent.end());
      const std::size_t hold = std::size_t(stage.DelayFrames());
      // The echo from 4 s on, against what was sent of it.
      const double echo = Energy(call.echo, 4 * rate, std::size_t(farEnds));
      const double left = Energy(sent, 4 * rate + hold, std::size_t(farEnds) + hold);
      erle[told] = 10 * std::log10(echo / std::max(left, 1.0));
      std::vector<float> nearEnd;
      for (std::size_t n = 0; n < call.echo.size(); ++n) nearEnd.push_back(call.nearEnd(int64_t(n)));
      const std::size_t from = std::size_t(farEnds + rate + rate / 2), to = std::size_t(farEnds + 2 * rate);
      const double kept = 10 * std::log10(Energy(sent, from + hold, to + hold) / Energy(nearEnd, from, to));
      EXPECT_GT(kept, -3) << "the near end alone";
      EXPECT_LT(kept, 1);
    }
    SCOPED_TRACE(std::string(EchoLibraryName(library)) + " at " + std::to_string(rate) + " Hz");
    EXPECT_GE(erle[0], 20) << "ERLE aligned";
    EXPECT_LE(erle[1], erle[0] - 6) << "ERLE told nothing";
    if (library == EchoLibrary::kSpeex) {
      EXPECT_LT(erle[1], 3) << "ERLE told nothing";
    }
  }
  if (!missing.empty()) GTEST_SKIP() << missing << "'s library is not part of this build: its cases were left out";
}

// At 16000 Hz WebRTC's canceller works with its default filter, which reaches 48 ms:
// an echo whose direct path comes 40 to 150 ms after the reference (the rig's room
// behind devices the lines leave out) is taken out only because the stage's
// canceller finds the lag and takes it out of the reference first. A room of 30 ms
// after the direct path; the echo from 3 s on, against what was sent of it.
TEST_F(EchoStage, AtSixteenKilohertzWebrtcsTakesOutAnEchoFarBehindItsReference) {
  if (!EchoLibraryBuilt(EchoLibrary::kWebrtc)) GTEST_SKIP() << "WebRTC's library is not part of this build";
  for (const int32_t lagMs : {40, 86, 150}) {
    SCOPED_TRACE("direct path " + std::to_string(lagMs) + " ms after the reference");
    SendRing.Reset();
    const int32_t rate = 16000;
    EchoCapture stage;
    SimulatedCall call;
    call.rate = rate;
    const auto at = std::size_t(lagMs * rate / 1000);
    call.room.assign(at + std::size_t(30 * rate / 1000), 0.0f);
    std::mt19937 random(5);
    std::normal_distribution<float> noise(0, 1);
    call.room[at] = 0.4f;
    for (std::size_t d = at + 1; d < call.room.size(); ++d)
      call.room[d] = 0.1f * noise(random) * float(std::exp(-double(d - at) / (0.006 * rate)));
    const int64_t farEnds = 7 * rate;
    call.played = [&](int64_t j) { return j < farEnds ? Syllables(j, rate, 1) : 0.0f; };
    EchoConfig config;
    config.library = EchoLibrary::kWebrtc;
    config.rate = rate;
    config.blockFrames = rate / 8;
    ASSERT_TRUE(stage.Prepare(config, &call.tap, 0));
    call.Run(stage, 7 * 8);
    std::vector<float> sent(call.sent.begin(), call.sent.end());
    const std::size_t hold = std::size_t(stage.DelayFrames());
    const double echo = Energy(call.echo, 3 * rate, std::size_t(farEnds));
    const double left = Energy(sent, 3 * rate + hold, std::size_t(farEnds) + hold);
    EXPECT_GE(10 * std::log10(echo / std::max(left, 1.0)), 25) << "ERLE";
  }
}

// While the microphone is muted the stage sends silence of the sample width, a
// block each time as before; while SendRing is full it sends nothing but goes on
// cancelling.
TEST_F(EchoStage, MutedItSendsSilenceAndAFullRingDropsTheBlock) {
  for (int32_t bits : {8, 16}) {
    SCOPED_TRACE(std::to_string(bits) + " bits");
    SendRing.Reset();
    EchoCapture stage;
    SimulatedCall call;
    call.bits = bits;
    call.nearEnd = [](int64_t n) { return Tones(n, 8000); };
    ASSERT_TRUE(stage.Prepare(std::make_unique<KnownCanceller>(8000, 100, KnownCanceller::Gives::kMicrophone),
                              8000, &call.tap, 0));
    microphoneMuted.store(1, std::memory_order_release);
    call.Run(stage, 4);
    microphoneMuted.store(0, std::memory_order_release);
    ASSERT_EQ(call.sent.size(), 4u * 1000);
    EXPECT_TRUE(std::all_of(call.sent.begin(), call.sent.end(), [](int16_t s) { return s == 0; }));
  }
  SendRing.Reset();
  settings.bufferCount = 3;
  EchoCapture stage;
  ReferenceTap tap;
  ASSERT_TRUE(stage.Prepare(std::make_unique<KnownCanceller>(8000, 100, KnownCanceller::Gives::kMicrophone),
                            8000, &tap, 0));
  const SoundSetup setup = SetupFor(8000, 16);
  stage.Begin(setup);
  std::vector<uint8_t> block(std::size_t(setup.blockSize), 0x11);
  for (int k = 0; k < 4; ++k) {
    BlockTime t;
    t.position = int64_t(k) * setup.blockSize;
    t.cursor = t.position + setup.blockSize;
    t.cursorNs = (k + 1) * 125 * kMs;
    ASSERT_TRUE(stage.Wants(t)) << "wanted also with the ring full";
    stage.Take(block.data(), setup.blockSize, t);
  }
  EXPECT_EQ(SendRing.FillLevel(), 2);
  EXPECT_EQ(stage.Frames(), 40);
}

// A stage whose canceller could not be had passes the blocks on as they are, and the
// format's silence while muted.
TEST_F(EchoStage, WithoutACancellerBlocksPassAsTheyAreAndSilenceWhileMuted) {
  for (int32_t bits : {8, 16}) {
    for (bool muted : {false, true}) {
      SCOPED_TRACE(std::to_string(bits) + " bits" + (muted ? ", muted" : ""));
      SendRing.Reset();
      EchoCapture stage;
      const SoundSetup setup = SetupFor(8000, bits);
      stage.Begin(setup);
      const std::vector<uint8_t> block(std::size_t(setup.blockSize), 0x11);
      BlockTime t;
      t.cursor = setup.blockSize;
      t.cursorNs = 125 * kMs;
      const int32_t slot = captureIndex.load();
      microphoneMuted.store(muted ? 1 : 0, std::memory_order_release);
      stage.Take(block.data(), setup.blockSize, t);
      microphoneMuted.store(0, std::memory_order_release);
      ASSERT_EQ(SendRing.FillLevel(), 1);
      const uint8_t* sent = SendRing.Slot(slot);
      const uint8_t want = muted ? setup.silence : 0x11;
      EXPECT_TRUE(std::all_of(sent, sent + setup.blockSize, [want](uint8_t b) { return b == want; }));
    }
  }
}

// The meter's figure during a call is the level of what the stage sent, after the
// canceller: the last block sent, in both widths; silence when the canceller took
// everything out (a canceller that gives the silent reference) although the
// microphone had sound, and while muted.
TEST_F(EchoStage, TheSentLevelIsThatOfWhatWasSent) {
  struct Case {
    int32_t bits;
    KnownCanceller::Gives gives;
    bool muted;
  };
  const Case cases[] = {{16, KnownCanceller::Gives::kMicrophone, false},
                        {8, KnownCanceller::Gives::kMicrophone, false},
                        {16, KnownCanceller::Gives::kReference, false},
                        {16, KnownCanceller::Gives::kMicrophone, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.bits) + " bits" + (c.gives == KnownCanceller::Gives::kReference ? ", taken out" : "") +
                 (c.muted ? ", muted" : ""));
    SendRing.Reset();
    sentSoundLevel.Clear();
    EchoCapture stage;
    SimulatedCall call;
    call.bits = c.bits;
    call.nearEnd = [](int64_t n) { return Tones(n, 8000); };
    ASSERT_TRUE(stage.Prepare(std::make_unique<KnownCanceller>(8000, 100, c.gives), 8000, &call.tap, 0));
    microphoneMuted.store(c.muted ? 1 : 0, std::memory_order_release);
    call.Run(stage, 4);
    microphoneMuted.store(0, std::memory_order_release);
    ASSERT_EQ(call.sent.size(), 4u * 1000);
    const LevelFigure::Reading r = sentSoundLevel.Read();
    EXPECT_EQ(r.count, 4u);
    // The last block sent, on the 16-bit scale (8-bit samples were widened).
    std::vector<uint8_t> last;
    for (std::size_t i = call.sent.size() - 1000; i < call.sent.size(); ++i) {
      last.push_back(uint8_t(uint16_t(call.sent[i]) & 0xff));
      last.push_back(uint8_t(uint16_t(call.sent[i]) >> 8));
    }
    const SoundLevel expected = MeasureLevel(last.data(), int32_t(last.size()), 16);
    EXPECT_NEAR(r.level.peakDb, expected.peakDb, 0.01);
    EXPECT_NEAR(r.level.rmsDb, expected.rmsDb, 0.01);
    if (c.gives == KnownCanceller::Gives::kMicrophone && !c.muted) {
      EXPECT_GT(r.level.rmsDb, -20.0f);  // the tones, about -13 dB
    } else {
      EXPECT_EQ(r.level.rmsDb, kLevelFloorDb);
    }
  }
}

// Low-latency playout's tap: every frame rendered goes into the tap in order, in
// pieces no longer than a tap entry, each with the moment it will be heard: when it
// was rendered plus the server's queue less what was asked for (the request fills
// the queue up).
TEST(PlayoutTapTest, KeepsWhatWasRenderedWithTheMomentItIsHeard) {
  class Counting final : public PlayoutStage {
   public:
    void Begin(const SoundSetup&, int32_t, int32_t) override {}
    void Render(uint8_t* out, int32_t frames) override {
      for (int32_t i = 0; i < frames; ++i, ++n) {
        const int16_t s = int16_t(n % 30000);
        std::memcpy(out + 2 * i, &s, 2);
      }
    }
    int64_t n = 0;
  } inner;
  ReferenceTap tap;
  PlayoutTap playout(&inner, &tap);
  const SoundSetup setup = SetupFor(16000, 16);
  playout.Begin(setup, 160, 480);  // a queue of 30 ms
  std::vector<uint8_t> out(2 * 3000);
  const auto now = [] {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
  };
  int64_t expected = 0;
  for (int32_t frames : {160, 160, 3000, 7}) {
    const int64_t before = now();
    playout.Render(out.data(), frames);
    const int64_t after = now();
    const int64_t ahead = int64_t(std::max(480 - frames, 0)) * kSecond / 16000;
    int64_t at = 0;
    while (const PlayedBlock* p = tap.Oldest()) {
      EXPECT_LE(p->length, kMaxBlockBytes);
      EXPECT_EQ(p->time.position, expected * 2);
      EXPECT_EQ(p->time.cursor, p->time.position);
      const int64_t offset = int64_t(double(at) * 1e9 / 16000);
      EXPECT_GE(p->time.cursorNs, before + ahead + offset);
      EXPECT_LE(p->time.cursorNs, after + ahead + offset + 1);
      for (int32_t i = 0; i < p->length / 2; ++i) {
        int16_t s;
        std::memcpy(&s, p->bytes + 2 * i, 2);
        ASSERT_EQ(s, int16_t((expected + i) % 30000));
      }
      expected += p->length / 2;
      at += p->length / 2;
      tap.Release();
    }
    EXPECT_EQ(at, frames);
  }
}

// Fed on arrival, each push's sound goes into the tap at its place in the stream, heard
// as far after now as it lies ahead of where the device reads; its tail is kept back,
// and goes in (then the silence the device played) only when the next push comes
// after the device has passed the end of the sound.
TEST(PlayoutTapTest, FedOnArrivalKeepsWhatIsHeardAtItsPlaceInTheStream) {
  constexpr int32_t kTail = 32;
  class Scripted final : public PlayoutStage {
   public:
    void Begin(const SoundSetup&, int32_t, int32_t) override {}
    void Render(uint8_t*, int32_t) override {}
    PushedSound Push(uint8_t* out, int32_t, int32_t, int64_t) override {
      for (int32_t i = 0; i < next.soundFrames; ++i, ++n) {
        const int16_t s = int16_t(1 + n % 30000);
        std::memcpy(out + 2 * i, &s, 2);
      }
      for (int32_t i = 0; i < kTail; ++i) {
        const int16_t s = int16_t(-1 - i);
        std::memcpy(out + 2 * (next.soundFrames + i), &s, 2);
      }
      next.frames = next.soundFrames + kTail;
      return next;
    }
    PushedSound next;
    int64_t n = 0;
  } inner;
  ReferenceTap tap;
  PlayoutTap playout(&inner, &tap);
  playout.Begin(SetupFor(16000, 16), 160, 0);
  std::vector<uint8_t> out(2 * 8000);
  const auto now = [] {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
  };
  struct Case {
    const char* what;
    int64_t speaker;   // frames the device has taken
    int32_t ahead;     // of the sound pushed so far, still to take (negative: beyond its end)
    int32_t start;     // the push's place after that sound's end
    int32_t sound;
    int32_t tail;      // of the last push's tail, heard before this push (then silence)
    int32_t silence;
  } cases[] = {
      {"the first push, a margin ahead", 100, -100, 260, 2000, 0, 0},
      {"on time: over the tail", 2100, 160, 0, 2000, 0, 0},
      {"late, the tail and silence heard before it", 4260 + 50, -50, 50 + 80, 2000, kTail, 50 + 80 - kTail},
      {"late while the tail plays", 6390 + 10, -10, kTail + 80, 2000, kTail, 80},
  };
  int64_t expected = -1;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    inner.next = {};
    inner.next.soundFrames = c.sound;
    inner.next.startFrames = c.start;
    const int64_t before = now();
    playout.Push(out.data(), 8000, c.ahead, c.speaker);
    const int64_t after = now();
    const int64_t place = c.speaker + c.ahead + c.start;  // frames of the stream
    const int64_t heard = int64_t(c.ahead + c.start) * kSecond / 16000;
    int32_t tail = 0, silence = 0, sound = 0;
    int64_t at = expected >= 0 ? expected : place;
    while (const PlayedBlock* p = tap.Oldest()) {
      EXPECT_EQ(p->time.position, at * 2) << "one after the other";
      const int64_t offset = (at - place) * kSecond / 16000;
      EXPECT_GE(p->time.cursorNs, before + heard + offset - 1);
      EXPECT_LE(p->time.cursorNs, after + heard + offset + 1);
      for (int32_t i = 0; i < p->length / 2; ++i) {
        int16_t s;
        std::memcpy(&s, p->bytes + 2 * i, 2);
        if (s < 0) {
          ASSERT_EQ(s, -1 - tail) << "the tail as it was written";
          ASSERT_EQ(silence + sound, 0);
          ++tail;
        } else if (s == 0) {
          ASSERT_EQ(sound, 0);
          ++silence;
        } else {
          ++sound;
        }
      }
      at += p->length / 2;
      tap.Release();
    }
    EXPECT_EQ(tail, c.tail);
    EXPECT_EQ(silence, c.silence);
    EXPECT_EQ(sound, c.sound);
    EXPECT_EQ(at, place + c.sound);
    expected = at;
  }
}

}  // namespace
