// The settings files the two-host rig writes for each host are read by the program
// exactly as meant: every field in its place and the key as code page 932 bytes.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <unistd.h>

#include "settings/Settings.h"

namespace {

// Runs the rig's settings writer into a fresh file and parses that file as
// LoadSettings does.
Settings WrittenByRig(const std::string& arguments) {
  char dir[] = "/tmp/fyx-rig-settings-XXXXXX";
  if (mkdtemp(dir) == nullptr) ADD_FAILURE() << "no temporary directory";
  const std::string file = std::string(dir) + "/fyx_ini.dat";
  const std::string command = "python3 " FYX_RIG_TOOLS "/fyxrig.py settings " + file + " " + arguments;
  EXPECT_EQ(std::system(command.c_str()), 0) << command;
  std::ifstream in(file, std::ios::binary);
  const std::string image((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::remove(file.c_str());
  rmdir(dir);
  return ParseSettings(reinterpret_cast<const unsigned char*>(image.data()), image.size());
}

TEST(RigSettings, FactoryImageLoadsAsFactorySettings) {
  const Settings s = WrittenByRig("");
  const Settings factory;
  EXPECT_EQ(SerializeSettings(s), SerializeSettings(factory));
}

TEST(RigSettings, EveryFieldLandsInItsPlace) {
  const Settings s = WrittenByRig(
      "bufferCount=16 sampleBits=8 port1=7001 port2=7002 sampleRate=16000 singleCpu=1 "
      "highPriority=1 encryption=0 useDefaultKey=0 autoClear=0 clearThreshold=12 clearDelay=30 "
      "cipherRounds=37 'key=秘密の鍵 たぬき'");
  EXPECT_EQ(s.bufferCount, 16);
  EXPECT_EQ(s.sampleBits, 8);
  EXPECT_EQ(s.port1, 7001);
  EXPECT_EQ(s.port2, 7002);
  EXPECT_EQ(s.sampleRate, 16000);
  EXPECT_EQ(s.singleCpu, 1);
  EXPECT_EQ(s.highPriority, 1);
  EXPECT_EQ(s.encryption, 0);
  EXPECT_EQ(s.useDefaultKey, 0);
  EXPECT_EQ(s.autoClear, 0);
  EXPECT_EQ(s.clearThreshold, 12);
  EXPECT_EQ(s.clearDelay, 30);
  EXPECT_EQ(s.cipherRounds, 37);
  EXPECT_EQ(s.userKey, std::string("\x94\xe9\x96\xa7\x82\xcc\x8c\xae\x20\x82\xbd\x82\xca\x82\xab"));
}

}  // namespace
