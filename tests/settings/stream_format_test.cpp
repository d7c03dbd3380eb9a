// The stream format and the block size, and that loading the settings sets the
// block size the rest of the program reads.

#include <gtest/gtest.h>

#include <string>

#include "settings/Settings.h"
#include "settings/StreamFormat.h"
#include "settings/TempDir.h"

TEST(StreamFormat, BlockSizes) {
  struct Case {
    int32_t rate, bits, avg, block;
  };
  const Case cases[] = {
      {8000, 16, 16000, 2000}, {8000, 8, 8000, 1000}, {16000, 16, 32000, 4000},
      {2000, 8, 2000, 250},    {2004, 16, 4008, 501}, {11025, 8, 11025, 1378},
  };
  for (const Case& c : cases) {
    const StreamFormat f = StreamFormatFor(c.rate, c.bits);
    EXPECT_EQ(f.formatTag, 1);
    EXPECT_EQ(f.channels, 1);
    EXPECT_EQ(f.blockAlign, c.bits / 8);
    EXPECT_EQ(f.avgBytesPerSecond, uint32_t(c.avg));
    EXPECT_EQ(BlockSizeFor(c.rate, c.bits), c.block) << c.rate << " Hz " << c.bits << " bit";
  }
}

// LoadSettings leaves blockSize at the block size of the settings it put in force:
// those of the file after repair, or the factory ones without a file.
TEST(StreamFormat, LoadingTheSettingsSetsTheBlockSize) {
  struct Case {
    const char* what;
    bool file;
    int32_t bits, rate;
    int32_t block;
  };
  const Case cases[] = {
      {"no file", false, 0, 0, 2000},
      {"16000 Hz 16 bit", true, 16, 16000, 4000},
      {"2000 Hz 8 bit", true, 8, 2000, 250},
      {"2004 Hz 16 bit", true, 16, 2004, 501},
      {"a rate out of range is repaired first", true, 8, 1999, 1000},
      {"a width out of range is repaired first", true, 12, 16000, 4000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempCwd cwd;
    if (c.file) {
      // bufferCount, sampleBits, port1, port2, sampleRate: the rest keeps its factory value.
      TempCwd::Write(kSettingsFileName, Le32(6) + Le32(uint32_t(c.bits)) + Le32(9090) + Le32(9091) +
                                            Le32(uint32_t(c.rate)));
    }
    settings = Settings{};
    blockSize = -1;
    LoadSettings();
    EXPECT_EQ(blockSize, c.block);
    EXPECT_EQ(blockSize, BlockSizeFor(settings.sampleRate, settings.sampleBits));
  }
  settings = Settings{};
  SetBlockSizeFromSettings();
}
