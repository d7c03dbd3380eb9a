// The echo's lag behind its reference (EchoLag) on synthetic calls: a room of a direct
// path and a decaying tail (as the rig's) some milliseconds after the reference, with
// voiced or noisy far speech, noise and the near end's speech in the microphone. The
// lag must be found soon, never more than a millisecond late (the canceller is given
// its reference a few ms ahead of it, and one late is fatal) and at most a few early; without an echo of the
// reference it must stay unknown rather than guess.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "sound/EchoLag.h"

namespace {

// Far speech: syllables of 150 to 350 ms with pauses, voiced ones a pulse train whose
// pitch glides between 100 and 180 Hz (a plain correlation of such sound peaks at the
// pitch period too), or noise.
std::vector<float> Speech(int32_t rate, double seconds, uint32_t seed, bool voiced) {
  std::mt19937 random(seed);
  std::uniform_real_distribution<double> uniform(0, 1);
  std::normal_distribution<float> noise(0, 1);
  std::vector<float> s(std::size_t(rate * seconds), 0.0f);
  std::size_t n = 0;
  double phase = 0, resonance[2] = {0, 0};
  while (n < s.size()) {
    const auto length = std::size_t(rate * (0.15 + 0.2 * uniform(random)));
    const double pitch0 = 100 + 80 * uniform(random), pitch1 = 100 + 80 * uniform(random);
    const double level = voiced ? 1500 + 2000 * uniform(random) : 3000 + 5000 * uniform(random);
    for (std::size_t i = 0; i < length && n < s.size(); ++i, ++n) {
      const double t = double(i) / double(length);
      const double envelope = std::sin(M_PI * t);
      double x;
      if (voiced) {
        phase += (pitch0 + (pitch1 - pitch0) * t) / rate;
        x = 0;
        if (phase >= 1) {
          phase -= 1;
          x = 8;
        }
        // A formant near 700 Hz.
        const double w = 2 * M_PI * 700 / rate, r = 0.97;
        const double y = x + 2 * r * std::cos(w) * resonance[0] - r * r * resonance[1];
        resonance[1] = resonance[0];
        resonance[0] = y;
        x = y * 0.15;
      } else {
        x = noise(random);
      }
      s[n] = float(level * envelope * x);
    }
    n += std::size_t(rate * (0.05 + 0.2 * uniform(random)));
  }
  return s;
}

// A room as the rig's: a direct path and exponentially decaying noise over `ms`,
// 60 dB down at its end, of unit energy; `reflection` adds one 3 ms after the direct path, twice as
// strong.
std::vector<float> Room(int32_t rate, double ms, bool reflection) {
  std::mt19937 random(1);
  std::normal_distribution<float> noise(0, 1);
  const double tau = ms / 1000 / std::log(1000.0);
  std::vector<float> h(std::size_t(rate * ms / 1000));
  for (std::size_t i = 0; i < h.size(); ++i)
    h[i] = i == 0 ? 1.0f : 0.5f * noise(random) * float(std::exp(-(double(i) / rate) / tau));
  if (reflection) h[std::size_t(rate * 3 / 1000)] = 2.0f;
  double energy = 0;  // unit energy, as the rig's
  for (const float v : h) energy += double(v) * v;
  for (float& v : h) v = float(v / std::sqrt(energy));
  return h;
}

struct Call {
  int32_t rate = 16000;
  double lagMs = 55;
  bool voiced = true;
  bool echo = true;        // false: the microphone hears nothing of the reference
  bool reflection = false;
  double noiseDb = -100;   // white noise in the microphone against the echo
  bool doubleTalk = false; // the near end talks throughout, nearDb against the echo
  double nearDb = 0;
  double seconds = 4;
};

struct Result {
  int32_t lag = -1;        // at the end
  double knownAfter = -1;  // seconds of the call until Lag() >= 0
  std::vector<int32_t> lags;  // every change of Lag()
};

Result RunCall(const Call& c, EchoLag& lag) {
  const auto far = Speech(c.rate, c.seconds, 7, c.voiced);
  const auto nearEnd = Speech(c.rate, c.seconds, 99, !c.voiced);
  const auto h = Room(c.rate, 150, c.reflection);
  const auto delay = std::size_t(std::lround(c.lagMs * c.rate / 1000));
  std::vector<float> mic(far.size(), 0.0f);
  double echoEnergy = 0;
  if (c.echo) {
    for (std::size_t n = 0; n < far.size(); ++n) {
      double acc = 0;
      for (std::size_t d = 0; d < h.size() && d + delay <= n; ++d) acc += h[d] * far[n - delay - d];
      mic[n] = float(acc * 0.5);
      echoEnergy += double(mic[n]) * mic[n];
    }
  } else {
    for (const float v : far) echoEnergy += double(v) * v * 0.25;
  }
  const double echoRms = std::sqrt(echoEnergy / double(far.size()));
  std::mt19937 random(3);
  std::normal_distribution<float> noise(0, float(echoRms * std::pow(10, c.noiseDb / 20)));
  double nearEnergy = 0;
  for (const float v : nearEnd) nearEnergy += double(v) * v;
  const float nearGain =
      float(echoRms * std::pow(10, c.nearDb / 20) / std::sqrt(nearEnergy / double(nearEnd.size())));
  for (std::size_t n = 0; n < mic.size(); ++n) {
    mic[n] += noise(random);
    if (c.doubleTalk || !c.echo) mic[n] += nearGain * nearEnd[n];
  }
  float loudest = 0;
  for (const float v : far) loudest = std::max(loudest, std::fabs(v));
  EXPECT_LT(loudest, 32000) << "the far end's sound fits 16 bits";
  EXPECT_GT(loudest, 5000);
  Result r;
  const int32_t frame = c.rate / 100;
  std::vector<int16_t> m(static_cast<std::size_t>(frame)), p(static_cast<std::size_t>(frame));
  for (std::size_t at = 0; at + std::size_t(frame) <= far.size(); at += std::size_t(frame)) {
    for (int32_t i = 0; i < frame; ++i) {
      m[std::size_t(i)] = int16_t(std::lround(std::fmax(-32768.0f, std::fmin(32767.0f, mic[at + std::size_t(i)]))));
      p[std::size_t(i)] = int16_t(std::lround(std::fmax(-32768.0f, std::fmin(32767.0f, far[at + std::size_t(i)]))));
    }
    lag.Add(m.data(), p.data(), frame);
    if (lag.Lag() >= 0 && r.knownAfter < 0) r.knownAfter = double(at + std::size_t(frame)) / c.rate;
    if (lag.Lag() >= 0 && (r.lags.empty() || r.lags.back() != lag.Lag())) r.lags.push_back(lag.Lag());
  }
  r.lag = lag.Lag();
  return r;
}

TEST(EchoLag, FindsTheDirectPathSoonAndNeverLate) {
  struct Case {
    const char* name;
    Call call;
    double within;  // seconds
  };
  const auto make = [](auto change) {
    Call c;
    change(c);
    return c;
  };
  const Case cases[] = {
      {"16000 Hz, 55 ms, voiced", make([](Call&) {}), 1.5},
      {"16000 Hz, 86 ms, voiced", make([](Call& c) { c.lagMs = 86.3; }), 1.5},
      {"16000 Hz, 3 ms, voiced", make([](Call& c) { c.lagMs = 3; }), 1.5},
      {"16000 Hz, 0 ms, noise", make([](Call& c) { c.lagMs = 0; c.voiced = false; }), 1.5},
      {"16000 Hz, 230 ms, noise", make([](Call& c) { c.lagMs = 230; c.voiced = false; }), 2.0},
      {"8000 Hz, 53 ms, voiced", make([](Call& c) { c.rate = 8000; c.lagMs = 53; }), 1.5},
      {"noise in the microphone 10 dB below the echo", make([](Call& c) { c.noiseDb = -10; }), 2.0},
      {"the near end talking throughout, 6 dB below the echo",
       make([](Call& c) { c.doubleTalk = true; c.nearDb = -6; c.lagMs = 70; }), 3.0},
      {"a reflection stronger than the direct path", make([](Call& c) { c.reflection = true; }), 1.5},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    EchoLag lag(uint32_t(k.call.rate));
    ASSERT_TRUE(lag.Ok());
    const Result r = RunCall(k.call, lag);
    const double truth = k.call.lagMs * k.call.rate / 1000;
    const double ms = k.call.rate / 1000.0;
    ASSERT_GE(r.lag, 0) << "not found; last peak ratio " << lag.LastPeakRatio();
    EXPECT_LE(r.knownAfter, k.within);
    // Every value it gave (the first one too) lay within a millisecond after the
    // direct path and 4 ms before it.
    for (const int32_t v : r.lags) {
      EXPECT_LE(double(v), truth + ms) << "samples";
      EXPECT_GE(double(v), truth - 4 * ms) << "samples";
    }
  }
}

TEST(EchoLag, WithoutAnEchoOfTheReferenceItStaysUnknown) {
  struct Case {
    const char* name;
    Call call;
  };
  Call silent;
  silent.echo = false;
  Case cases[] = {{"the near end alone in the microphone", silent}, {"noise alone", silent}};
  cases[1].call.voiced = false;
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    EchoLag lag(16000);
    const Result r = RunCall(k.call, lag);
    EXPECT_EQ(r.lag, -1);
    EXPECT_GT(lag.Evaluations(), 10);  // it did look
  }
  // A silent reference is not even looked at.
  EchoLag lag(16000);
  std::vector<int16_t> mic(160, 2000), none(160, 0);
  for (int i = 0; i < 300; ++i) lag.Add(mic.data(), none.data(), 160);
  EXPECT_EQ(lag.Evaluations(), 0);
  EXPECT_EQ(lag.Lag(), -1);
}

// The echo's lag moves (another device, a stream restarted): within a few seconds the
// new one replaces the old, and Reset forgets it.
TEST(EchoLag, FollowsAMovedEchoAndResetForgetsIt) {
  EchoLag lag(16000);
  Call first;
  first.seconds = 3;
  ASSERT_GE(RunCall(first, lag).lag, 0);
  Call moved = first;
  moved.lagMs = 75;
  moved.seconds = 8;
  const Result r = RunCall(moved, lag);
  EXPECT_LE(r.lag, 76 * 16);
  EXPECT_GE(r.lag, 71 * 16);
  lag.Reset();
  EXPECT_EQ(lag.Lag(), -1);
  EXPECT_EQ(lag.Evaluations(), 0);
}

}  // namespace
