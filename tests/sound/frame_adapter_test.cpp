// Cutting blocks into fixed frames: at every rate and width the settings allow, for
// blocks that are and are not a whole number of frames; gaps between blocks.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "settings/StreamFormat.h"
#include "sound/FrameAdapter.h"

namespace {

struct Frame {
  std::vector<uint8_t> bytes;
  int64_t position;
  bool inPlace;  // handed from within the block
};

// Cuts `length` bytes of `stream` from `offset` on, at stream position `position`.
std::vector<Frame> Cut(FrameAdapter& adapter, const std::vector<uint8_t>& stream,
                       std::size_t offset, int32_t length, int64_t position) {
  std::vector<Frame> frames;
  const uint8_t* block = stream.data() + offset;
  adapter.Cut(block, length, position, [&](const uint8_t* frame, int64_t at) {
    const bool inPlace = frame >= block && frame + adapter.FrameBytes() <= block + length;
    frames.push_back({{frame, frame + adapter.FrameBytes()}, at, inPlace});
  });
  return frames;
}

std::vector<uint8_t> Stream(std::size_t n) {
  std::vector<uint8_t> s(n);
  uint32_t x = 12345;
  for (uint8_t& b : s) {
    x = x * 1103515245u + 12345u;
    b = uint8_t(x >> 16);
  }
  return s;
}

// Every rate from 2000 to 16000 Hz at 8 and 16 bits, frames of 10 ms (a block is
// 12.5 of them, never whole) and of 5 ms (whole at many rates): the frames put
// together give back the stream, each at its place, and what is carried after each
// block is the stream's length so far modulo the frame.
TEST(FrameAdapter, BlocksOfEveryRateAndWidthGiveBackTheStream) {
  const int32_t kBlocks = 5;
  int wholeCases = 0;
  int partCases = 0;
  for (int32_t bits : {8, 16}) {
    for (int32_t rate = 2000; rate <= 16000; ++rate) {
      const StreamFormat format = StreamFormatFor(rate, bits);
      const int32_t block = BlockSizeFor(rate, bits);
      const std::vector<uint8_t> stream = Stream(std::size_t(block) * kBlocks);
      for (int32_t ms : {10, 5}) {
        const int32_t frame = FrameBytesFor(format, ms);
        ASSERT_EQ(frame, int32_t(rate * ms / 1000) * (bits / 8));
        FrameAdapter adapter(frame);
        std::vector<Frame> frames;
        for (int32_t b = 0; b < kBlocks; ++b) {
          const int64_t position = int64_t(b) * block;
          for (Frame& f : Cut(adapter, stream, std::size_t(position), block, position))
            frames.push_back(std::move(f));
          if (adapter.Carried() != (b + 1) * int64_t(block) % frame) {
            FAIL() << rate << " Hz " << bits << " bits " << ms << " ms: carried "
                   << adapter.Carried() << " after block " << b;
          }
        }
        (block % frame == 0 ? wholeCases : partCases) += 1;
        const std::size_t expected = std::size_t(block) * kBlocks / std::size_t(frame);
        if (frames.size() != expected) {
          FAIL() << rate << " Hz " << bits << " bits " << ms << " ms: " << frames.size()
                 << " frames";
        }
        for (std::size_t i = 0; i < frames.size(); ++i) {
          const auto begin = stream.begin() + std::ptrdiff_t(i) * frame;
          if (frames[i].position != int64_t(i) * frame ||
              frames[i].bytes != std::vector<uint8_t>(begin, begin + frame)) {
            FAIL() << rate << " Hz " << bits << " bits " << ms << " ms: frame " << i;
          }
        }
      }
    }
  }
  EXPECT_GT(wholeCases, 0);
  EXPECT_GT(partCases, 0);
}

// At 11025 Hz, 16 bits a block is 2756 bytes and a 10 ms frame 220: after each
// block 116, 12, 128, ... bytes wait; the frame that began in the last block comes
// from the adapter's storage, the others from within the block itself.
TEST(FrameAdapter, OnlyTheFrameAcrossTwoBlocksIsCopied) {
  const int32_t block = BlockSizeFor(11025, 16);
  const int32_t frame = FrameBytesFor(StreamFormatFor(11025, 16), 10);
  ASSERT_EQ(block, 2756);
  ASSERT_EQ(frame, 220);
  const std::vector<uint8_t> stream = Stream(std::size_t(block) * 3);
  FrameAdapter adapter(frame);
  std::vector<Frame> first = Cut(adapter, stream, 0, block, 0);
  ASSERT_EQ(first.size(), 12u);
  for (const Frame& f : first) EXPECT_TRUE(f.inPlace);
  EXPECT_EQ(adapter.Carried(), 116);
  std::vector<Frame> second = Cut(adapter, stream, std::size_t(block), block, block);
  ASSERT_EQ(second.size(), 13u);
  EXPECT_FALSE(second[0].inPlace);
  EXPECT_EQ(second[0].position, 12 * frame);
  EXPECT_EQ(second[0].bytes, std::vector<uint8_t>(stream.begin() + 12 * frame,
                                                  stream.begin() + 13 * frame));
  for (std::size_t i = 1; i < second.size(); ++i) EXPECT_TRUE(second[i].inPlace);
  EXPECT_EQ(adapter.Carried(), 12);
  // A block shorter than what the carried frame lacks only adds to it.
  const std::vector<Frame> tiny = Cut(adapter, stream, 2 * std::size_t(block), 100, 2 * block);
  EXPECT_TRUE(tiny.empty());
  EXPECT_EQ(adapter.Carried(), 112);
}

// Gaps: one shorter than a frame (the 4 bytes after block 15 of an 11025 Hz
// buffer) is filled with silence and the grid holds, also when the silence
// completes the carried frame; a longer gap, a block that overlaps the carried
// bytes, or a Reset, give the carry up and start a new grid at the block.
TEST(FrameAdapter, GapsBetweenBlocks) {
  const int32_t frame = 220;
  const std::vector<uint8_t> stream = Stream(4000);
  struct Case {
    const char* name;
    int64_t secondAt;  // position of the second block (the first: 0..2756)
    bool reset;
    int64_t firstFrameAt;  // position of the first frame of the second block
    int32_t silenceBytes;  // silence bytes in that frame, after the carried 116; -1: none carried
  };
  const Case cases[] = {
      {"no gap", 2756, false, 12 * frame, 0},
      {"tail of the buffer", 2760, false, 12 * frame, 4},
      {"gap one short of the frame's end", 2756 + 103, false, 12 * frame, 103},
      {"gap up to the frame's end", 2756 + 104, false, 12 * frame, 104},
      {"gap into the next frame", 2756 + 219, false, 12 * frame, 104},
      {"gap of a frame", 2756 + 220, false, 2756 + 220, -1},
      {"overlap", 2700, false, 2700, -1},
      {"reset", 2756, true, 2756, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FrameAdapter adapter(frame, 0xAA);
    Cut(adapter, stream, 0, 2756, 0);
    ASSERT_EQ(adapter.Carried(), 116);
    if (c.reset) adapter.Reset();
    const std::vector<Frame> frames = Cut(adapter, stream, 2756, 1000, c.secondAt);
    ASSERT_FALSE(frames.empty());
    EXPECT_EQ(frames[0].position, c.firstFrameAt);
    EXPECT_EQ(frames[1].position, c.firstFrameAt + frame);
    std::vector<uint8_t> expected;
    if (c.silenceBytes >= 0) {
      expected.assign(stream.begin() + 12 * frame, stream.begin() + 2756);
      expected.insert(expected.end(), std::size_t(c.silenceBytes), 0xAA);
      expected.insert(expected.end(), stream.begin() + 2756,
                      stream.begin() + 2756 + (frame - 116 - c.silenceBytes));
    } else {
      expected.assign(stream.begin() + 2756, stream.begin() + 2756 + frame);
    }
    EXPECT_EQ(frames[0].bytes, expected);
  }
}

// A frame length outside 1..kMaxFrameBytes cuts nothing.
TEST(FrameAdapter, FrameLengthOutOfRangeCutsNothing) {
  const std::vector<uint8_t> stream = Stream(4000);
  for (int32_t frame : {0, -1, FrameAdapter::kMaxFrameBytes + 1}) {
    FrameAdapter adapter(frame);
    EXPECT_TRUE(Cut(adapter, stream, 0, 4000, 0).empty()) << frame;
    EXPECT_EQ(adapter.Carried(), 0);
  }
  FrameAdapter whole(FrameAdapter::kMaxFrameBytes);
  EXPECT_EQ(Cut(whole, stream, 0, 4000, 0).size(), 1u);
}

}  // namespace
