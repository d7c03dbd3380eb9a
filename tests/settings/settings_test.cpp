#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>
#include <filesystem>
#include <vector>

#include "link/CipherBlock.h"
#include "settings/Settings.h"
#include "settings/TempDir.h"

namespace {

// Thirteen fields in file order, every one different from its factory value.
const std::vector<int32_t> kStored = {4, 8, 7000, 7001, 11025, 1, 1, 0, 0, 0, 5, 9, 37};

std::string Image(const std::vector<int32_t>& fields, const std::string& key) {
  std::string s;
  for (int32_t f : fields) s += Le32(uint32_t(f));
  return s + key;
}

std::vector<int32_t> Fields(const Settings& s) {
  return {s.bufferCount, s.sampleBits, s.port1, s.port2, s.sampleRate, s.singleCpu, s.highPriority,
          s.encryption, s.useDefaultKey, s.autoClear, s.clearThreshold, s.clearDelay, s.cipherRounds};
}

Settings Parse(const std::string& image) {
  return ParseSettings(reinterpret_cast<const unsigned char*>(image.data()), image.size());
}

// The fields with a range, by file position, with their ends.
struct FieldRange {
  int field;
  int32_t low, high;
};
const FieldRange kRanges[] = {
    {0, 3, 16}, {2, 1, 65535}, {3, 1, 65535}, {4, 2000, 16000}, {5, 0, 1},  {6, 0, 1},
    {7, 0, 1},  {8, 0, 1},     {9, 0, 1},     {10, 2, 12},      {11, 5, 30},
};

class SettingsFile : public ::testing::Test {
 protected:
  void SetUp() override { settings = Settings{}; }
  void TearDown() override { settings = Settings{}; }
  TempCwd cwd_;
};

}  // namespace

TEST(Settings, FactoryValues) {
  Settings s;
  EXPECT_EQ(Fields(s), (std::vector<int32_t>{6, 16, 9090, 9091, 8000, 0, 0, 1, 1, 1, 3, 6, 8}));
  EXPECT_EQ(s.userKey, "granite cup");
}

// Every file length from empty to a full 1024-byte key: whole fields are taken, a
// field cut short and every later one keep their factory values, and a key of
// fewer than 4 bytes becomes the factory key.
TEST(Settings, EveryFileLength) {
  const std::string key(1024, 'k');
  const std::string full = Image(kStored, key);
  const std::vector<int32_t> factory = Fields(Settings{});
  for (std::size_t len = 0; len <= full.size(); ++len) {
    SCOPED_TRACE("length " + std::to_string(len));
    const Settings s = Parse(full.substr(0, len));
    std::vector<int32_t> want = factory;
    for (std::size_t i = 0; i < 13 && (i + 1) * 4 <= len; ++i) want[i] = kStored[i];
    EXPECT_EQ(Fields(s), want);
    const std::size_t keyBytes = len > 52 ? len - 52 : 0;
    EXPECT_EQ(s.userKey, keyBytes < 4 ? std::string("granite cup") : key.substr(0, keyBytes));
  }
}

TEST(Settings, BytesPastTheLongestKeyAreIgnored) {
  const Settings s = Parse(Image(kStored, std::string(1024, 'a') + "tail"));
  EXPECT_EQ(s.userKey, std::string(1024, 'a'));
}

TEST(Settings, ZeroByteEndsTheKey) {
  EXPECT_EQ(Parse(Image(kStored, std::string("abcd\0efgh", 9))).userKey, "abcd");
}

// Values a damaged file may hold: each bad value falls back to its factory value,
// the good ones around it stay.
TEST(Settings, OutOfRangeValuesFallBack) {
  struct Case {
    int field;
    int32_t stored;
    int32_t loaded;
  };
  const Case cases[] = {
      {0, 2, 6},        {0, 17, 6},         {0, 16, 16},       {0, 3, 3},       {1, 12, 16},
      {1, 0, 16},       {1, 8, 8},          {2, 0, 9090},      {2, 65536, 9090}, {2, -1, 9090},
      {3, 70000, 9091}, {3, 1, 1},          {4, 1999, 8000},   {4, 16001, 8000}, {4, 2000, 2000},
      {5, 2, 0},        {6, -1, 0},         {7, 5, 1},         {8, 2, 1},       {9, 7, 1},
      {10, 1, 3},       {10, 13, 3},        {11, 4, 6},        {11, 31, 6},     {12, 200, 8},
      {12, -1, 8},      {12, 128, 128},     {12, 0, 0},        {12, 129, 8},    {12, 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("field " + std::to_string(c.field) + " stored " + std::to_string(c.stored));
    std::vector<int32_t> fields = kStored;
    fields[std::size_t(c.field)] = c.stored;
    std::vector<int32_t> want = kStored;
    want[std::size_t(c.field)] = c.loaded;
    EXPECT_EQ(Fields(Parse(Image(fields, "good key"))), want);
  }
}

// Every ranged field at both ends of its range and one past each: the ends are
// kept, one past either end falls back to the factory value. (The settings dialog
// refuses the same values.) cipherRounds keeps a stored 0 and repairs above 128.
TEST(Settings, RangeEdges) {
  const std::vector<int32_t> factory = Fields(Settings{});
  for (const FieldRange& r : kRanges) {
    const struct {
      int32_t stored;
      bool kept;
    } edges[] = {{r.low - 1, false}, {r.low, true}, {r.high, true}, {r.high + 1, false}};
    for (const auto& e : edges) {
      SCOPED_TRACE("field " + std::to_string(r.field) + " stored " + std::to_string(e.stored));
      std::vector<int32_t> fields = factory;
      fields[std::size_t(r.field)] = e.stored;
      const int32_t loaded = Fields(Parse(Image(fields, "good key")))[std::size_t(r.field)];
      EXPECT_EQ(loaded, e.kept ? e.stored : factory[std::size_t(r.field)]);
    }
  }
  for (const auto& [stored, loaded] : {std::pair{0, 0}, {1, 1}, {128, 128}, {129, 8}}) {
    SCOPED_TRACE("cipherRounds stored " + std::to_string(stored));
    std::vector<int32_t> fields = factory;
    fields[12] = stored;
    EXPECT_EQ(Parse(Image(fields, "good key")).cipherRounds, loaded);
  }
}

TEST_F(SettingsFile, MissingFileKeepsFactoryValues) {
  settings.bufferCount = 99;  // proves LoadSettings leaves the record alone
  LoadSettings();
  EXPECT_EQ(settings.bufferCount, 99);
}

TEST_F(SettingsFile, LoadReadsTheFile) {
  TempCwd::Write(kSettingsFileName, Image(kStored, "\x8c\xae\x81\x7d"));  // CP932 bytes
  LoadSettings();
  EXPECT_EQ(Fields(settings), kStored);
  EXPECT_EQ(settings.userKey, "\x8c\xae\x81\x7d");
}

TEST_F(SettingsFile, SaveWritesTheTableByteForByte) {
  Settings values;
  values.bufferCount = 4, values.sampleBits = 8, values.port1 = 7000, values.port2 = 7001;
  values.sampleRate = 11025, values.singleCpu = 1, values.highPriority = 1, values.encryption = 0;
  values.useDefaultKey = 0, values.autoClear = 0, values.clearThreshold = 5, values.clearDelay = 9;
  values.cipherRounds = 37, values.userKey = "key!";
  ASSERT_TRUE(SaveSettings(values));
  EXPECT_EQ(TempCwd::Read(kSettingsFileName), Image(kStored, "key!"));
  EXPECT_EQ(settings.bufferCount, 6) << "saving must not change the values in force";
}

TEST_F(SettingsFile, SavedFileIsOwnerOnly) {
  TempCwd::Write(kSettingsFileName, "old");
  ::chmod(kSettingsFileName, 0644);
  ASSERT_TRUE(SaveSettings(Settings{}));
  struct stat st{};
  ASSERT_EQ(::stat(kSettingsFileName, &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(SettingsFile, RoundTripWithTheLongestKey) {
  Settings values;
  values.userKey = std::string(1024, '\x82');
  ASSERT_TRUE(SaveSettings(values));
  EXPECT_EQ(TempCwd::Read(kSettingsFileName).size(), 52u + 1024u);
  LoadSettings();
  EXPECT_EQ(settings.userKey, values.userKey);
}

TEST_F(SettingsFile, ShortKeysComeBackAsTheFactoryKey) {
  for (const char* key : {"", "a", "ab", "abc"}) {
    Settings values;
    values.userKey = key;
    ASSERT_TRUE(SaveSettings(values));
    LoadSettings();
    EXPECT_EQ(settings.userKey, "granite cup") << "key '" << key << "'";
  }
  Settings values;
  values.userKey = "\x8c\xae\x8c\xae";  // two double-byte characters: 4 bytes
  ASSERT_TRUE(SaveSettings(values));
  LoadSettings();
  EXPECT_EQ(settings.userKey, values.userKey);
}

// A save that cannot be completed says so and leaves what was saved before: the new
// file outgrows what may be written (as on a full disk), or a directory stands where
// the file should be. No half-written file is left behind.
TEST_F(SettingsFile, AFailedSaveKeepsWhatWasSavedBefore) {
  Settings old;
  old.port1 = 9200, old.userKey = "old-secret-key";
  Settings bigger;
  bigger.userKey = std::string(1000, 'k');
  const std::string oldImage = SerializeSettings(old);

  {
    ASSERT_TRUE(SaveSettings(old));
    struct rlimit was {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &was), 0);
    const auto oldSignal = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = was;
    small.rlim_cur = 512;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    const bool saved = SaveSettings(bigger);
    ::setrlimit(RLIMIT_FSIZE, &was);
    std::signal(SIGXFSZ, oldSignal);
    EXPECT_FALSE(saved) << "a file cut short by the size limit";
    EXPECT_EQ(TempCwd::Read(kSettingsFileName), oldImage);
    EXPECT_FALSE(std::filesystem::exists(std::string(kSettingsFileName) + ".new"));
  }
  {
    std::filesystem::remove(kSettingsFileName);
    std::filesystem::create_directory(kSettingsFileName);
    EXPECT_FALSE(SaveSettings(bigger)) << "a directory in the file's place";
    EXPECT_TRUE(std::filesystem::is_directory(kSettingsFileName));
    EXPECT_FALSE(std::filesystem::exists(std::string(kSettingsFileName) + ".new"));
  }
}

// A settings file that is a link to another file stays a link: its target gets the
// new settings. Whatever was left under the temporary name is not written through.
TEST_F(SettingsFile, SaveReplacesTheTargetOfALinkAndNothingElse) {
  std::filesystem::create_directory("kept");
  TempCwd::Write("kept/settings.dat", "old");
  std::filesystem::create_symlink("kept/settings.dat", kSettingsFileName);
  TempCwd::Write("victim", "untouched");
  std::filesystem::create_symlink("../victim", "kept/settings.dat.new");

  Settings values;
  values.userKey = "new key";
  ASSERT_TRUE(SaveSettings(values));
  EXPECT_TRUE(std::filesystem::is_symlink(kSettingsFileName));
  EXPECT_EQ(TempCwd::Read("kept/settings.dat"), SerializeSettings(values));
  EXPECT_EQ(TempCwd::Read("victim"), "untouched");
  EXPECT_FALSE(std::filesystem::exists("kept/settings.dat.new"));
}

TEST_F(SettingsFile, DefaultCommonKeyComesFromTheInstalledFile) {
  const KeyString saved = defaultCommonKey;
  LoadDefaultCommonKey("no-such-file");
  EXPECT_EQ(defaultCommonKey, "noctule");
  TempCwd::Write("empty", "");
  LoadDefaultCommonKey("empty");
  EXPECT_EQ(defaultCommonKey, "noctule");
  TempCwd::Write("key", "site secret\n");
  LoadDefaultCommonKey("key");
  EXPECT_EQ(defaultCommonKey, "site secret");

  settings.useDefaultKey = 1;
  EXPECT_EQ(EffectiveKeyText(), "site secret");
  EXPECT_EQ(EffectiveRounds(), 2);
  settings.useDefaultKey = 0;
  settings.cipherRounds = 37;
  EXPECT_EQ(EffectiveKeyText(), settings.userKey);
  EXPECT_EQ(EffectiveRounds(), 37);
  defaultCommonKey = saved;
}
