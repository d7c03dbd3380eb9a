#include <gtest/gtest.h>

#include <cstring>
#include <thread>

#include "link/BlockRing.h"
#include "settings/Settings.h"

namespace {

class Ring : public ::testing::Test {
 protected:
  void SetUp() override { settings = Settings{}; }
  void TearDown() override { settings = Settings{}; }
  static void Set(BlockRing& ring, int32_t write, int32_t read) {
    ring.writeIndex.store(write);
    ring.readIndex.store(read);
  }
  BlockRing ring_;
};

}  // namespace

TEST_F(Ring, StartsEmptyForEveryCount) {
  for (int32_t n = 3; n <= 16; ++n) {
    settings.bufferCount = n;
    EXPECT_TRUE(ring_.IsEmpty());
    EXPECT_FALSE(ring_.IsFull());
    EXPECT_EQ(ring_.FillLevel(), 0);
  }
}

// The states of the index rules, including the transient value N that one side
// may see between the two stores of the other side's advance.
TEST_F(Ring, IndexRules) {
  struct Case {
    int32_t n, write, read;
    bool empty, full;
    int level;
  };
  const Case cases[] = {
      {6, 2, 3, false, true, 5},    // one slot behind the reader: full
      {6, 5, 0, false, true, 5},    // reader at 0: the slot behind wraps to N - 1
      {6, 0, 0, true, false, 0},
      {6, 4, 1, false, false, 3},
      {6, 1, 4, false, false, 3},   // wraps around
      {6, 6, 5, true, false, 1},    // writer mid-advance from 5: still seen as 5, so empty
      {6, 4, 6, false, true, 4},    // reader mid-advance from 5: p = N - 2 = 4, so full
      {3, 2, 0, false, true, 2},
      {16, 15, 0, false, true, 15},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "n " << c.n << " write " << c.write << " read " << c.read);
    settings.bufferCount = c.n;
    Set(ring_, c.write, c.read);
    EXPECT_EQ(ring_.IsEmpty(), c.empty);
    EXPECT_EQ(ring_.IsFull(), c.full);
    EXPECT_EQ(ring_.FillLevel(), c.level);
  }
}

TEST_F(Ring, HoldsAtMostNMinusOneBlocks) {
  for (int32_t n : {3, 6, 16}) {
    settings.bufferCount = n;
    ring_.Reset();
    int filled = 0;
    while (!ring_.IsFull()) {
      ring_.AdvanceWrite();
      ++filled;
    }
    EXPECT_EQ(filled, n - 1);
    EXPECT_EQ(ring_.FillLevel(), n - 1);
    int drained = 0;
    while (!ring_.IsEmpty()) {
      ring_.AdvanceRead();
      ++drained;
    }
    EXPECT_EQ(drained, n - 1);
  }
}

TEST_F(Ring, AdvanceWrapsToZero) {
  settings.bufferCount = 4;
  Set(ring_, 3, 1);
  ring_.AdvanceWrite();
  EXPECT_EQ(ring_.writeIndex.load(), 0);
  Set(ring_, 0, 3);
  ring_.AdvanceRead();
  EXPECT_EQ(ring_.readIndex.load(), 0);
}

TEST_F(Ring, SlotsAreSixteenThousandBytesApartAndResetClears) {
  EXPECT_EQ(ring_.Slot(1) - ring_.Slot(0), 16000);
  EXPECT_EQ(ring_.Slot(15) - ring_.Slot(0), 15 * 16000);
  std::memset(ring_.Slot(15), 0xAB, 16000);
  Set(ring_, 3, 1);
  ring_.Reset();
  EXPECT_EQ(ring_.writeIndex.load(), 0);
  EXPECT_EQ(ring_.readIndex.load(), 0);
  for (int i = 0; i < 16000; ++i) ASSERT_EQ(ring_.Slot(15)[i], 0);
}

// One producer and one consumer on their own threads: every block arrives whole
// and in order. Under ThreadSanitizer this also checks the index publication.
TEST_F(Ring, ProducerAndConsumerThreads) {
  settings.bufferCount = 4;
  constexpr int kBlocks = 20000;
  constexpr int kBytes = 4000;
  std::thread producer([&] {
    for (int b = 0; b < kBlocks;) {
      if (ring_.IsFull()) {
        std::this_thread::yield();
        continue;
      }
      uint8_t* slot = ring_.Slot(ring_.writeIndex.load(std::memory_order_relaxed));
      std::memset(slot, b & 0xFF, kBytes);
      std::memcpy(slot, &b, sizeof b);
      ring_.AdvanceWrite();
      ++b;
    }
  });
  int bad = 0;
  for (int b = 0; b < kBlocks;) {
    if (ring_.IsEmpty()) {
      std::this_thread::yield();
      continue;
    }
    const uint8_t* slot = ring_.Slot(ring_.readIndex.load(std::memory_order_relaxed));
    int got;
    std::memcpy(&got, slot, sizeof got);
    if (got != b || slot[kBytes - 1] != (b & 0xFF)) ++bad;
    ring_.AdvanceRead();
    ++b;
  }
  producer.join();
  EXPECT_EQ(bad, 0);
  EXPECT_TRUE(ring_.IsEmpty());
}
