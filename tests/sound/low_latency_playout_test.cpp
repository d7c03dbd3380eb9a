// Low-latency playout on simulated time: a far side sends ⅛ s blocks of a steady tone
// by a clock of its own, the network delays each by some amount, and a device asks
// for 10 ms of sound at a time. What it plays shows the margin, the concealment of a
// late block, the drift correction and the cut after an outage. Fed on arrival
// (`push`), the device instead takes 1 ms at a time from a stream into which each
// arrival's push is written where the playout says, as the sound layer does.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "link/BlockRing.h"
#include "link/LinkFlags.h"
#include "settings/Settings.h"
#include "settings/StreamFormat.h"
#include "sound/LowLatencyPlayout.h"
#include "sound/SoundState.h"

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kToneHz = 440;
constexpr double kAmplitude = 8000;

class Simulation {
 public:
  // `ppm`: how much faster the far clock runs; `delayMs(k)`: the network's delay of
  // block k (arrivals keep their order, as on one TCP connection).
  Simulation(int32_t rate, int32_t bits, double ppm, std::function<double(int)> delayMs, int32_t ring = 6)
      : rate_(rate), bits_(bits), ppm_(ppm), delayMs_(std::move(delayMs)) {
    settings = Settings{};
    settings.sampleRate = rate;
    settings.sampleBits = bits;
    settings.bufferCount = ring;
    SetBlockSizeFromSettings();
    ReceiveRing.Reset();
    setup_.format = StreamFormatFor(rate, bits);
    setup_.bufferBytes = int32_t(2 * setup_.format.avgBytesPerSecond);
    setup_.blockSize = blockSize;
    setup_.silence = bits == 8 ? 128 : 0;
    blockFrames_ = blockSize / (bits / 8);
    period_ = rate / 100;
    playout.Begin(setup_, period_, 0);
  }
  ~Simulation() { ReceiveRing.Reset(); }

  // Plays `seconds` more; every second the playout delay is noted.
  void Run(double seconds) {
    const int64_t until = now_ + int64_t(seconds * rate_);
    if (push) {
      RunPushed(until);
      return;
    }
    std::vector<uint8_t> out(std::size_t(period_) * std::size_t(bits_ / 8));
    while (now_ < until) {
      while (ArrivalOf(next_) <= now_) Send();
      playout.Render(out.data(), period_);
      for (int32_t i = 0; i < period_; ++i)
        heard.push_back(bits_ == 8 ? int16_t((out[std::size_t(i)] - 128) * 256)
                                   : int16_t(out[2 * std::size_t(i)] | out[2 * std::size_t(i) + 1] << 8));
      now_ += period_;
      if (now_ % rate_ < period_) delays.push_back(playout.DelayMs());
    }
  }

  // The largest step between neighbouring samples from `fromSeconds` on, against the
  // tone's own largest step.
  double WorstStep(double fromSeconds) const {
    double worst = 0;
    for (std::size_t i = std::size_t(fromSeconds * rate_) + 1; i < heard.size(); ++i)
      worst = std::max(worst, std::abs(double(heard[i]) - heard[i - 1]));
    return worst / (kAmplitude * 2 * kPi * kToneHz / rate_);
  }
  // Stretches of 2 ms or more of silence from `fromSeconds` on, and the longest (ms).
  std::pair<int, double> Gaps(double fromSeconds) const {
    int gaps = 0;
    std::size_t run = 0, longest = 0;
    const std::size_t least = std::size_t(rate_ / 500);
    for (std::size_t i = std::size_t(fromSeconds * rate_); i < heard.size(); ++i) {
      if (std::abs(heard[i]) <= 256) {
        ++run;
        continue;
      }
      if (run >= least) ++gaps;
      longest = std::max(longest, run);
      run = 0;
    }
    return {gaps, 1000.0 * double(longest) / rate_};
  }
  // How far the delay strayed, over 5 s averages, from where it stood over the 5 s
  // from `settledSecond`.
  double DelayDrift(int settledSecond) const {
    const auto mean = [this](std::size_t from) {
      double sum = 0;
      for (std::size_t s = from; s < from + 5; ++s) sum += delays[s];
      return sum / 5;
    };
    const double settled = mean(std::size_t(settledSecond));
    double most = 0;
    for (std::size_t s = std::size_t(settledSecond); s + 5 <= delays.size(); ++s)
      most = std::max(most, std::abs(mean(s) - settled));
    return most;
  }

  LowLatencyPlayout playout;
  bool push = false;        // fed on arrival
  std::vector<int16_t> heard;
  std::vector<int> delays;  // one a second
  int dropped = 0;          // blocks that found the ring full
  int throwAway = -1;       // a block the receiving thread throws away (a clear)

 private:
  // Local frames at which block k has arrived: it is complete on the far clock at
  // (k + 1) blocks, then delayed.
  int64_t ArrivalOf(int k) {
    while (int(arrivals_.size()) <= k) {
      const int j = int(arrivals_.size());
      const double made = (j + 1) * double(blockFrames_) / (1 + ppm_ * 1e-6);
      int64_t at = int64_t(made + delayMs_(j) * rate_ / 1000);
      if (!arrivals_.empty()) at = std::max(at, arrivals_.back());
      arrivals_.push_back(at);
    }
    return arrivals_[std::size_t(k)];
  }
  // The device takes 1 ms at a time from the stream; each step with an arrival
  // pushes first. The stream holds what was written, silence elsewhere; what is
  // written where the device has already been is lost.
  void RunPushed(int64_t until) {
    const int32_t step = std::max(rate_ / 1000, 1);
    std::vector<uint8_t> out(std::size_t(LowLatencyPlayout::PushCapacity(blockFrames_)) * std::size_t(bits_ / 8));
    while (now_ < until) {
      bool arrived = false;
      while (ArrivalOf(next_) <= now_) arrived = Send() || arrived;
      if (arrived) PushNow(out);
      for (int32_t i = 0; i < step; ++i) heard.push_back(At(now_ + i));
      now_ += step;
      if (now_ % rate_ < step) delays.push_back(playout.DelayMs());
    }
  }
  void PushNow(std::vector<uint8_t>& out) {
    const int32_t capacity = int32_t(out.size()) / (bits_ / 8);
    const PushedSound p = playout.Push(out.data(), capacity, int32_t(soundEnd_ - now_), now_);
    ASSERT_LE(p.frames, capacity);
    ASSERT_LE(p.soundFrames, p.frames);
    if (p.frames <= 0) return;
    ASSERT_GE(p.startFrames, 0);
    const int64_t start = soundEnd_ + p.startFrames;
    for (int32_t i = 0; i < p.frames; ++i) {
      const std::size_t k = std::size_t(i);
      Put(start + i, bits_ == 8 ? int16_t((out[k] - 128) * 256) : int16_t(out[2 * k] | out[2 * k + 1] << 8));
    }
    soundEnd_ = start + p.soundFrames;
  }
  void Put(int64_t at, int16_t sample) {
    if (at < now_) return;
    if (stream_.size() <= std::size_t(at)) stream_.resize(std::size_t(at) + std::size_t(rate_), 0);
    stream_[std::size_t(at)] = sample;
  }
  int16_t At(int64_t at) const { return std::size_t(at) < stream_.size() ? stream_[std::size_t(at)] : 0; }

  // Whether the block was put into the ring (and the playout woken).
  bool Send() {
    bool published = false;
    if (next_ == throwAway) {
      discardedBlocks.fetch_add(1, std::memory_order_release);
    } else if (ReceiveRing.IsFull()) {
      // As the receiving thread does with a block that finds the ring full.
      discardedBlocks.fetch_add(1, std::memory_order_release);
      ++dropped;
    } else {
      uint8_t* slot = ReceiveRing.Slot(receiveIndex.load(std::memory_order_relaxed));
      for (int32_t i = 0; i < blockFrames_; ++i) {
        const double n = double(next_) * blockFrames_ + i;
        const auto s = int16_t(std::lround(kAmplitude * std::sin(2 * kPi * kToneHz * n / rate_)));
        if (bits_ == 8) {
          slot[i] = uint8_t((s >> 8) + 128);
        } else {
          slot[2 * i] = uint8_t(uint16_t(s) & 0xFF);
          slot[2 * i + 1] = uint8_t(uint16_t(s) >> 8);
        }
      }
      ReceiveRing.AdvanceWrite();
      published = true;
    }
    ++next_;
    return published;
  }

  int32_t rate_, bits_;
  double ppm_;
  std::function<double(int)> delayMs_;
  SoundSetup setup_;
  int32_t blockFrames_ = 0, period_ = 0;
  int64_t now_ = 0;
  int next_ = 0;
  std::vector<int64_t> arrivals_;
  std::vector<int16_t> stream_;  // fed on arrival: the device's stream
  int64_t soundEnd_ = 0;  // where the last push's sound ends (its tail after it)
};

// Uniform jitter of up to `ms` on top of 2 ms of transit.
std::function<double(int)> Jitter(double ms, unsigned seed = 5) {
  auto random = std::make_shared<std::mt19937>(seed);
  return [random, ms](int) { return 2 + std::uniform_real_distribution<double>(0, ms)(*random); };
}

TEST(LowLatencyPlayout, KeepsTheDelaySteadyAndTheSoundWholeAcrossClocksAndJitter) {
  struct Case {
    const char* what;
    int32_t rate, bits;
    double ppm, jitterMs;
    int maxLate;       // blocks over the 5 minutes (the first few seconds find the margin)
    int maxDelayMs;    // the delay where it settles
  } cases[] = {
      {"same clocks, no jitter", 8000, 16, 0, 0, 0, 25},
      {"far clock 1 % fast", 8000, 16, 10000, 3, 3, 40},
      {"far clock 1 % slow", 8000, 16, -10000, 3, 3, 40},
      {"100 ppm, 10 ms jitter, 16 kHz", 16000, 16, 100, 10, 4, 50},
      {"8-bit, 1 % fast, 5 ms jitter", 11025, 8, 10000, 5, 4, 45},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Simulation sim(c.rate, c.bits, c.ppm, Jitter(c.jitterMs));
    sim.Run(300);
    EXPECT_LE(sim.playout.LateBlocks(), c.maxLate);
    EXPECT_EQ(sim.playout.CutBlocks(), 0);
    EXPECT_EQ(sim.dropped, 0);
    EXPECT_EQ(sim.Gaps(10).first, 0) << "longest " << sim.Gaps(10).second << " ms";
    EXPECT_LE(sim.DelayDrift(10), 20);
    EXPECT_LE(sim.delays.back(), c.maxDelayMs);
    EXPECT_LT(sim.WorstStep(1), 1.3);
    EXPECT_NEAR((sim.playout.Drift() - 1) * 1e6, c.ppm, 150);
  }
}

TEST(LowLatencyPlayout, ALateBlockIsConcealedByAShortFadeNotAnEighthOfASecondOfSilence) {
  // Block 160 (20 s in) is held back 70 ms on the link; the ones after it follow on.
  Simulation sim(8000, 16, 0, [](int k) { return k == 160 ? 72.0 : 2.0; });
  sim.Run(19);
  const int32_t before = sim.playout.MarginFrames();
  sim.Run(3);
  EXPECT_EQ(sim.playout.LateBlocks(), 1);
  const auto [gaps, longest] = sim.Gaps(18);
  EXPECT_EQ(gaps, 1);
  EXPECT_LT(longest, 90);  // about what the block lacked, and a margin's worth
  EXPECT_GT(longest, 40);
  EXPECT_LT(sim.WorstStep(18), 1.3) << "a click at the gap";
  EXPECT_GT(sim.playout.MarginFrames(), before);
  // Minutes of calm bring the margin back down.
  sim.Run(240);
  EXPECT_EQ(sim.playout.LateBlocks(), 1);
  EXPECT_LE(sim.playout.MarginFrames(), before + 8);
}

TEST(LowLatencyPlayout, ABlockThrownAwayByAClearLeavesAHoleButNoLateBlock) {
  for (bool push : {false, true}) {
    SCOPED_TRACE(push ? "fed on arrival" : "fed on request");
    Simulation sim(8000, 16, 0, Jitter(2));
    sim.push = push;
    sim.throwAway = 160;
    sim.Run(19);
    const int32_t margin = sim.playout.MarginFrames();
    const int delay = sim.delays.back();
    sim.Run(4);
    EXPECT_EQ(sim.playout.LateBlocks(), 0);
    EXPECT_EQ(sim.playout.MarginFrames(), margin);
    const auto [gaps, longest] = sim.Gaps(18);
    EXPECT_EQ(gaps, 1);
    EXPECT_NEAR(longest, 125, 15);
    EXPECT_LT(sim.WorstStep(18), 1.3);
    EXPECT_NEAR(sim.delays.back(), delay, 5);
  }
}

TEST(LowLatencyPlayout, AfterAnOutageTheBurstIsCutAndTheDelayComesBackDown) {
  // An outage from 20 s on; then what the far side kept comes at once. 1.5 s of blocks
  // fit in a ring of 16 slots; of 3 s in the factory ring of 6, most finds the ring
  // full and is thrown away.
  struct Case {
    int32_t ring;
    int blocks;
  };
  const Case cases[] = {{16, 12}, {6, 24}};
  for (int run = 0; run < 4; ++run) {
    const bool push = run >= 2;
    const Case c = cases[run % 2];
    SCOPED_TRACE(std::string(push ? "fed on arrival" : "fed on request") + ", ring of " + std::to_string(c.ring));
    auto base = Jitter(3, 9);
    const int end = 160 + c.blocks;
    Simulation out(8000, 16, 0, [base, end](int k) { return k >= 160 && k < end ? (end - k) * 125.0 : base(k); },
                   c.ring);
    out.push = push;
    out.Run(19);
    const int settled = out.delays.back();
    const int32_t margin = out.playout.MarginFrames();
    out.Run(5);
    EXPECT_GT(out.playout.CutBlocks(), 0);
    if (!push) {
      EXPECT_EQ(out.dropped > 0, c.ring == 6);
    }
    EXPECT_EQ(out.playout.LateBlocks(), 1);
    EXPECT_LE(out.playout.MarginFrames(), margin + 80) << "an outage is no jitter";
    out.Run(55);  // within a minute of the calm link
    EXPECT_LE(std::abs(out.delays.back() - settled), 25);
    EXPECT_NEAR((out.playout.Drift() - 1) * 1e6, 0, 300);
    EXPECT_LT(out.WorstStep(push ? 20 : 1), 1.3);
  }
}

TEST(LowLatencyPlayout, AfterASlowSpellOfTheLinkTheMarginHasNotClimbedAndTheDelayComesBack) {
  // From 20 s on, for 10 s, the link carries blocks at 72 % of the call's pace (each
  // one 35 ms later than the last); then what waited at the far side comes at once.
  Simulation sim(8000, 16, 0, [](int k) {
    if (k < 160) return 2.0;
    if (k < 240) return 2.0 + (k - 160) * 35.0;
    return std::max(2.0, 2.0 + 80 * 35.0 - (k - 240) * 125.0);
  });
  sim.Run(19);
  const int settled = sim.delays.back();
  const int32_t margin = sim.playout.MarginFrames();
  sim.Run(11);
  EXPECT_GT(sim.playout.LateBlocks(), 10);
  // One block's lateness and its headroom at most, not one for each late block.
  EXPECT_LE(sim.playout.MarginFrames(), margin + 500 + 80);
  sim.Run(60);  // within a minute of the link being fast again
  EXPECT_LE(std::abs(sim.delays.back() - settled), 20);
  EXPECT_LT(sim.WorstStep(1), 1.3);
}

TEST(LowLatencyPlayout, PlaysSilenceUntilTheFirstBlockAndNotesIt) {
  Simulation sim(8000, 8, 0, [](int k) { return k == 0 ? 1000.0 : 2.0; });
  killedNote.Take();
  sim.Run(0.5);
  EXPECT_STREQ(killedNote.Take(), kKilledNoteText);
  for (int16_t s : sim.heard) ASSERT_EQ(s, 0);  // 8-bit silence is 128: heard as 0
  sim.Run(2);
  EXPECT_EQ(sim.playout.LateBlocks(), 0);
  EXPECT_EQ(sim.Gaps(1.2).first, 0);
}

TEST(LowLatencyPlayoutPushed, KeepsTheDelaySteadyAndTheSoundWholeAcrossClocksAndJitter) {
  struct Case {
    const char* what;
    int32_t rate, bits;
    double ppm, jitterMs;
    int maxLate;
    int maxDelayMs;
  } cases[] = {
      {"same clocks, no jitter", 8000, 16, 0, 0, 0, 20},
      {"far clock 1 % fast", 8000, 16, 10000, 3, 3, 35},
      {"far clock 1 % slow", 8000, 16, -10000, 3, 3, 35},
      {"100 ppm, 10 ms jitter, 16 kHz", 16000, 16, 100, 10, 4, 45},
      {"8-bit, 1 % fast, 5 ms jitter", 11025, 8, 10000, 5, 4, 40},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Simulation sim(c.rate, c.bits, c.ppm, Jitter(c.jitterMs));
    sim.push = true;
    sim.Run(300);
    EXPECT_LE(sim.playout.LateBlocks(), c.maxLate);
    EXPECT_EQ(sim.playout.CutBlocks(), 0);
    EXPECT_EQ(sim.Gaps(10).first, 0) << "longest " << sim.Gaps(10).second << " ms";
    EXPECT_LE(sim.DelayDrift(10), 20);
    EXPECT_LE(sim.delays.back(), c.maxDelayMs);
    EXPECT_LT(sim.WorstStep(1), 1.3);
    EXPECT_NEAR((sim.playout.Drift() - 1) * 1e6, c.ppm, 150);
  }
}

TEST(LowLatencyPlayoutPushed, ALateBlockFadesOutAndBackInWithoutAClick) {
  // Block 160 (20 s in) is held back on the link; the ones after it follow on. The
  // tail written after each block fades out what was heard; the late block fades in.
  struct Case {
    const char* what;
    double heldMs;
    int gaps;            // silences of 2 ms or more
    double least, most;  // the longest of them (ms)
  } cases[] = {
      {"by 70 ms: a fade out, silence, a fade in", 72, 1, 40, 90},
      {"by 30 ms", 32, 1, 10, 45},
      {"by a whole block", 127, 1, 100, 160},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Simulation sim(8000, 16, 0, [&c](int k) { return k == 160 ? c.heldMs : 2.0; });
    sim.push = true;
    sim.Run(19);
    const int32_t before = sim.playout.MarginFrames();
    sim.Run(3);
    EXPECT_EQ(sim.playout.LateBlocks(), 1);
    const auto [gaps, longest] = sim.Gaps(18);
    EXPECT_EQ(gaps, c.gaps);
    EXPECT_GE(longest, c.least);
    EXPECT_LE(longest, c.most);
    EXPECT_LT(sim.WorstStep(18), 1.3) << "a click at the gap";
    EXPECT_GT(sim.playout.MarginFrames(), before);
    sim.Run(240);
    EXPECT_EQ(sim.playout.LateBlocks(), 1);
    EXPECT_LE(sim.playout.MarginFrames(), before + 8);
  }
}

}  // namespace
