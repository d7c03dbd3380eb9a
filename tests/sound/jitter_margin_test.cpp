// The rules of low-latency playout's margin and its estimate of the far clock.

#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "sound/DriftEstimator.h"
#include "sound/JitterMargin.h"

namespace {

constexpr int32_t kRate = 8000;

JitterMargin::Rules Rules() {
  JitterMargin::Rules r;
  r.floorFrames = 80;        // 10 ms
  r.ceilingFrames = 2000;    // 250 ms
  r.lateCapFrames = 500;     // 62.5 ms
  r.holdFrames = 20 * kRate;
  r.shrinkFrames = 40 * kRate;
  return r;
}

TEST(JitterMargin, StartsAtItsFloorAndGrowsAtOnceByWhatALateBlockLacked) {
  struct Case {
    const char* what;
    int32_t late;
    int32_t grows;  // lacked (capped) + a floor of headroom
  } cases[] = {
      {"a little late", 40, 40 + 80},
      {"later than the cap: an outage, not jitter", 20000, 500 + 80},
      {"not late at all counts as a floor of headroom", 0, 80},
  };
  for (const Case& c : cases) {
    JitterMargin m(Rules());
    EXPECT_EQ(m.Frames(), 80) << c.what;
    EXPECT_EQ(m.Late(c.late), c.grows) << c.what;
    EXPECT_EQ(m.Frames(), 80 + c.grows) << c.what;
  }
}

TEST(JitterMargin, NeverGrowsPastItsCeiling) {
  JitterMargin m(Rules());
  for (int i = 0; i < 10; ++i) m.Late(500);
  EXPECT_EQ(m.Frames(), 2000);
}

TEST(JitterMargin, HoldsAfterALateBlockThenShrinksSlowlyTowardsTheFloor) {
  JitterMargin m(Rules());
  m.Late(420);  // 80 + 420 + 80 = 580: 500 above the floor
  ASSERT_EQ(m.Frames(), 580);
  // Calm for the hold: no change, in however many steps it comes.
  for (int i = 0; i < 200; ++i) m.Pass(Rules().holdFrames / 200);
  EXPECT_EQ(m.Frames(), 580);
  // One time constant past the hold: 1/e of the excess left.
  for (int i = 0; i < 400; ++i) m.Pass(Rules().shrinkFrames / 400);
  EXPECT_NEAR(m.Frames(), 80 + 500 / std::exp(1.0), 2);
  // Minutes later it is back at the floor, not below.
  m.Pass(int64_t(kRate) * 600);
  EXPECT_EQ(m.Frames(), 80);
}

TEST(JitterMargin, ALateBlockStartsTheCalmAfresh) {
  JitterMargin m(Rules());
  m.Late(100);
  m.Pass(Rules().holdFrames - 10);
  m.Late(10);  // late again just before the hold ended
  const int32_t after = m.Frames();
  m.Pass(Rules().holdFrames - 10);
  EXPECT_EQ(m.Frames(), after);
  m.Reset();
  EXPECT_EQ(m.Frames(), 80);
}

// Arrivals of ⅛ s blocks from a far clock `ppm` fast, each delayed by up to `jitterMs`
// (uniform, and now and then a spike of three times that), seen by the local clock.
struct Arrivals {
  double ppm;
  double jitterMs;
  unsigned seed;
  std::mt19937 random{seed};
  int k = 0;
  int64_t Next() {
    const double block = 1000.0 / (1 + ppm * 1e-6);  // local frames per far block
    std::uniform_real_distribution<double> jitter(0, jitterMs * kRate / 1000);
    double late = jitter(random);
    if (k % 97 == 0) late *= 3;
    return int64_t(k++ * block + late);
  }
};

TEST(DriftEstimator, FindsTheFarClockThroughTheJitter) {
  struct Case {
    double ppm;
    double jitterMs;
    int seconds;
    double within;  // ppm
  } cases[] = {
      {0, 0, 5, 1},         {10000, 0, 5, 10},     {-10000, 0, 5, 10},
      {10000, 10, 24, 60},  {-10000, 20, 24, 120}, {100, 10, 24, 60},
      {100, 30, 24, 150},   {-250, 5, 24, 40},
  };
  for (const Case& c : cases) {
    DriftEstimator d;
    d.Reset(1000);
    Arrivals a{c.ppm, c.jitterMs, 11};
    for (int i = 0; i < c.seconds * 8; ++i) d.Arrival(i, a.Next());
    ASSERT_TRUE(d.Measured());
    EXPECT_NEAR((d.Ratio() - 1) * 1e6, c.ppm, c.within) << c.ppm << " ppm, " << c.jitterMs << " ms jitter";
  }
}

TEST(DriftEstimator, SaysNothingBeforeItHasSeenEnoughAndKeepsItsLastFigureOverAnOutage) {
  DriftEstimator d;
  d.Reset(1000);
  Arrivals a{5000, 5, 3};
  int k = 0;
  for (; k < DriftEstimator::kEnough - 1; ++k) d.Arrival(k, a.Next());
  EXPECT_FALSE(d.Measured());
  EXPECT_EQ(d.Ratio(), 1.0);
  for (; k < 200; ++k) d.Arrival(k, a.Next());
  const double before = d.Ratio();
  EXPECT_NEAR((before - 1) * 1e6, 5000, 200);
  // An outage: the last figure holds until enough blocks came again; blocks left out
  // (a burst) leave no hole in the fit.
  d.Restart();
  for (int i = 0; i < 40; ++i) a.Next();
  k += 40;
  for (int i = 0; i < DriftEstimator::kEnough - 1; ++i, ++k) d.Arrival(k, a.Next() + 5 * kRate);
  EXPECT_EQ(d.Ratio(), before);
  for (int i = 0; i < 80; ++i, ++k) {
    const int64_t at = a.Next() + 5 * kRate;
    if (i % 2 == 0) d.Arrival(k, at);  // every other block left out
  }
  EXPECT_NEAR((d.Ratio() - 1) * 1e6, 5000, 300);
}

TEST(DriftEstimator, KeepsItsFigureWithinBounds) {
  DriftEstimator d;
  d.Reset(1000);
  for (int i = 0; i < 64; ++i) d.Arrival(i, int64_t(i) * 500);  // twice as fast: no sound card
  EXPECT_DOUBLE_EQ(d.Ratio(), 1 + DriftEstimator::kLimit);
}

}  // namespace
