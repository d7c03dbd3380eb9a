/*
 * Checks the 16-byte call-memory file: a 4-byte address, an 8-byte gain and a 4-byte step, low
 * bytes first. A load returns the address but puts gain and step into the globals receiveGain and
 * volumeStep, so the fixture resets both around each test.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "settings/CallMemory.h"
#include "settings/TempDir.h"
#include "sound/ReceiveGain.h"

namespace {

// Low word first: 1.0 has the bits 0x3FF0000000000000, giving six zero bytes, then F0 3F.
std::string DoubleBytes(double d) {
  uint64_t bits;
  std::memcpy(&bits, &d, sizeof bits);
  return Le32(uint32_t(bits)) + Le32(uint32_t(bits >> 32));
}

class CallMemoryFile : public ::testing::Test {
 protected:
  void SetUp() override { Reset(); }
  void TearDown() override { Reset(); }
  static void Reset() {
    receiveGain = 1.0;
    volumeStep = 0;
  }
  TempCwd cwd_;
};

}  // namespace

TEST_F(CallMemoryFile, SaveWritesSixteenBytes) {
  ASSERT_TRUE(SaveCallMemory(0xC0A80114));  // 192.168.1.20
  const std::string bytes = TempCwd::Read(kCallMemoryFileName);
  EXPECT_EQ(bytes, std::string("\x14\x01\xa8\xc0", 4) + DoubleBytes(1.0) + std::string(4, '\0'));
}

TEST_F(CallMemoryFile, RoundTrip) {
  volumeStep = -10;
  receiveGain = GainForStep(-10);
  ASSERT_TRUE(SaveCallMemory(0x0A000001));
  // Back to 1.0 and 0, so the values checked below can only come from the file.
  Reset();
  const CallMemory m = LoadCallMemory();
  EXPECT_TRUE(m.found);
  EXPECT_EQ(m.address, 0x0A000001u);
  EXPECT_EQ(volumeStep, -10);
  EXPECT_EQ(receiveGain.load(), 0.40960000000000013);
}

TEST_F(CallMemoryFile, MissingFile) {
  // Not the default 0, so a load that reset the step would show.
  volumeStep = 7;
  const CallMemory m = LoadCallMemory();
  EXPECT_FALSE(m.found);
  EXPECT_EQ(volumeStep, 7);
}

// A short file sets what it holds whole; the rest keeps its value.
TEST_F(CallMemoryFile, ShortFiles) {
  struct Case {
    std::string bytes;
    uint32_t address;
    double gain;
    int32_t step;
  };
  // Even an empty file counts as found, with address 0. Five of the gain's eight bytes are not
  // enough: that 9-byte file sets the address and leaves the gain at 1.0.
  const Case cases[] = {
      {"", 0, 1.0, 0},
      {"\x01\x02", 0, 1.0, 0},
      {"\x04\x03\x02\x01", 0x01020304, 1.0, 0},
      {"\x04\x03\x02\x01" + DoubleBytes(2.0736).substr(0, 5), 0x01020304, 1.0, 0},
      {"\x04\x03\x02\x01" + DoubleBytes(2.0736), 0x01020304, 2.0736, 0},
      {"\x04\x03\x02\x01" + DoubleBytes(2.0736) + Le32(10), 0x01020304, 2.0736, 10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("length " + std::to_string(c.bytes.size()));
    Reset();
    TempCwd::Write(kCallMemoryFileName, c.bytes);
    const CallMemory m = LoadCallMemory();
    EXPECT_TRUE(m.found);
    EXPECT_EQ(m.address, c.address);
    EXPECT_EQ(receiveGain.load(), c.gain);
    EXPECT_EQ(volumeStep, c.step);
  }
}

// A damaged file must not put a position off the slider or an unusable gain into
// the receive path.
TEST_F(CallMemoryFile, DamagedVolumeIsRepaired) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    double storedGain;
    int32_t storedStep;
    double gain;
    int32_t step;
  };
  // An unusable gain leaves a good step alone, but a step out of range discards a good gain too:
  // 2.0736 with step 99 ends as 1.0 and 0. Step 50 is accepted, -51 is not.
  const Case cases[] = {
      {nan, 10, GainForStep(10), 10},
      {-1.0, -25, 0.0625, -25},
      {1e300, 50, 16.0, 50},
      {2.0736, 99, 1.0, 0},
      {2.0736, -51, 1.0, 0},
      {16.0, 50, 16.0, 50},
  };
  for (const Case& c : cases) {
    // No reset between cases: the third leaves 16.0 and 50, so the fourth passes only if the load
    // itself writes 1.0 and 0.
    TempCwd::Write(kCallMemoryFileName, Le32(0) + DoubleBytes(c.storedGain) + Le32(uint32_t(c.storedStep)));
    LoadCallMemory();
    EXPECT_EQ(receiveGain.load(), c.gain);
    EXPECT_EQ(volumeStep, c.step);
  }
}
