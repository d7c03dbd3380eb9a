// The receive volume: gain law, label texts and the scaling of received blocks.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "settings/CallMemory.h"
#include "settings/Settings.h"
#include "settings/StreamFormat.h"
#include "sound/ReceiveGain.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes Samples16(const std::vector<int16_t>& samples) {
  Bytes b;
  for (int16_t s : samples) {
    b.push_back(uint8_t(uint16_t(s) & 0xFF));
    b.push_back(uint8_t(uint16_t(s) >> 8));
  }
  return b;
}

int16_t Sample16(const Bytes& b, std::size_t i) {
  return int16_t(uint16_t(b[2 * i]) | uint16_t(b[2 * i + 1]) << 8);
}

int16_t Scaled16(int16_t sample, double gain) {
  Bytes b = Samples16({sample});
  ApplyGain(b.data(), 2, 16, gain);
  return Sample16(b, 0);
}

uint8_t Scaled8(uint8_t sample, double gain) {
  ApplyGain(&sample, 1, 8, gain);
  return sample;
}

TEST(GainLaw, GivesTheExactDoubles) {
  const std::pair<int32_t, double> table[] = {
      {-50, 0.0},     {-25, 0.0625},     {-10, 0.40960000000000013}, {-1, 0.9223681599999999},
      {0, 1.0},       {1, 1.08243216},   {10, 2.0736},               {25, 5.0625},
      {50, 16.0},
  };
  for (const auto& [step, gain] : table) {
    EXPECT_EQ(GainForStep(step), gain) << "step " << step;
  }
  double last = -1.0;
  for (int32_t step = kMinVolumeStep; step <= kMaxVolumeStep; ++step) {
    const double g = GainForStep(step);
    EXPECT_EQ(g == 1.0, step == 0) << "step " << step;
    EXPECT_GT(g, last) << "step " << step;
    last = g;
  }
}

TEST(VolumeLabel, Texts) {
  const std::pair<int32_t, const char*> table[] = {
      {-50, "-50"}, {-12, "-12"}, {-1, "-1"}, {0, "\u00B10"}, {1, "+1"}, {7, "+7"}, {50, "+50"}};
  for (const auto& [step, text] : table) EXPECT_EQ(VolumeLabelText(step), text) << "step " << step;
}

// 16-bit samples: multiplied by the gain itself, clipped to the sample range,
// truncated toward zero.
TEST(ApplyGain, SixteenBitMultipliesClipsAndTruncates) {
  struct Case {
    double gain;
    int16_t in, out;
  };
  const Case cases[] = {
      {16.0, 100, 1600},     {16.0, -5, -80},        {16.0, 2047, 32752},   {16.0, 2048, 32767},
      {16.0, -2048, -32768}, {16.0, -2049, -32768},  {16.0, 32767, 32767},  {16.0, -32768, -32768},
      {16.0, 0, 0},          {0.1, 19, 1},           {0.1, -19, -1},        {0.0, -32768, 0},
      {0.0, 12345, 0},       {0.0625, -15, 0},       {1.08243216, 1000, 1082},
      {2.0736, -10000, -20736},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Scaled16(c.in, c.gain), c.out) << "gain " << c.gain << " sample " << c.in;
  }
}

// 8-bit samples: the distance from the midpoint 128 is scaled by the gain itself and
// truncated toward zero, the result clipped to 0..255, so silence stays silence.
TEST(ApplyGain, EightBitScalesAroundTheMidpoint) {
  struct Case {
    double gain;
    uint8_t in, out;
  };
  const Case cases[] = {
      {2.0, 128, 128},    {2.0, 100, 72},     {2.0, 200, 255},    {2.0, 130, 132},
      {2.0, 64, 0},       {2.0, 0, 0},        {2.0, 255, 255},    {16.0, 129, 144},
      {16.0, 127, 112},   {16.0, 136, 255},   {16.0, 120, 0},     {0.0625, 0, 120},
      {0.0625, 255, 135}, {0.0625, 120, 128}, {0.0625, 136, 128}, {0.0, 0, 128},
      {0.0, 255, 128},    {1.08243216, 228, 236}, {1.08243216, 28, 20},
      {1.08243216, 255, 255}, {1.08243216, 0, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(int(Scaled8(c.in, c.gain)), int(c.out)) << "gain " << c.gain << " byte " << int(c.in);
  }
}

// A slider step acts alike on both sample widths: an 8-bit sample moves from the
// midpoint by the same factor as a 16-bit sample of the same size moves from zero.
TEST(ApplyGain, BothWidthsFollowTheSameFactor) {
  for (const int32_t step : {-50, -25, -1, 1, 10, 25, 50}) {
    const double g = GainForStep(step);
    for (int d = -128; d <= 127; ++d) {
      const int expected16 = Scaled16(int16_t(d), g);
      const int clipped = expected16 > 127 ? 127 : expected16 < -128 ? -128 : expected16;
      EXPECT_EQ(int(Scaled8(uint8_t(128 + d), g)) - 128, clipped) << "step " << step << " d " << d;
    }
  }
}

// Gains from a damaged call-memory file: no undefined conversion, a NaN silences.
TEST(ApplyGain, NonFiniteGains) {
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  EXPECT_EQ(Scaled16(5, inf), 32767);
  EXPECT_EQ(Scaled16(-5, inf), -32768);
  EXPECT_EQ(Scaled16(0, inf), 0);
  EXPECT_EQ(Scaled16(1234, nan), 0);
  EXPECT_EQ(int(Scaled8(200, inf)), 255);
  EXPECT_EQ(int(Scaled8(128, inf)), 128);
  EXPECT_EQ(int(Scaled8(17, nan)), 128);
}

class ReceiveGain : public ::testing::Test {
 protected:
  void TearDown() override {
    settings = Settings{};
    receiveGain.store(1.0, std::memory_order_release);
    blockSize = 0;
  }
};

// ApplyReceiveGain works on blockSize bytes of the stream's sample width with the
// gain of the moment: an odd block leaves its last byte, bytes past the block are
// never touched, and a gain of exactly 1.0 changes nothing.
TEST_F(ReceiveGain, ScalesOneBlockInPlace) {
  struct Case {
    int32_t rate, bits;
    double gain;
  };
  const Case cases[] = {
      {2004, 16, 2.0},  // 501 bytes: 250 samples and one byte left over
      {8000, 16, 0.0625},
      {2000, 8, 5.0625},
      {16000, 16, 1.0},
      {8000, 8, 1.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.rate << " Hz, " << c.bits << " bits, gain " << c.gain);
    settings.sampleRate = c.rate;
    settings.sampleBits = c.bits;
    blockSize = BlockSizeFor(c.rate, c.bits);
    receiveGain.store(c.gain, std::memory_order_release);

    Bytes slot(std::size_t(blockSize) + 16);
    for (std::size_t i = 0; i < slot.size(); ++i) slot[i] = uint8_t(i * 37 + 11);
    const Bytes before = slot;
    ApplyReceiveGain(slot.data());

    Bytes expected = before;
    ApplyGain(expected.data(), blockSize, c.bits, c.gain);
    EXPECT_EQ(slot, expected);
    EXPECT_TRUE(std::equal(slot.begin() + blockSize, slot.end(), before.begin() + blockSize));
    if (c.bits == 16 && blockSize % 2 == 1) {
      EXPECT_EQ(slot[std::size_t(blockSize) - 1], before[std::size_t(blockSize) - 1]);
      EXPECT_EQ(Sample16(slot, 0), Scaled16(Sample16(before, 0), c.gain));
    }
    if (c.gain == 1.0) {
      EXPECT_EQ(slot, before);
    } else {
      EXPECT_NE(slot, before);
    }
  }
}

}  // namespace
