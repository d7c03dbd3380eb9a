// The microphone test's own streams on a real PulseAudio server (a private daemon
// with a null speaker and a virtual microphone): the level probe sees the level of a
// tone fed into the microphone, silence without one, and fails on a missing device, a
// missing or silent server and a server that goes away; the test sound is heard on the
// speaker, also beside a running call, and never reaches what is sent.

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "link/BlockRing.h"
#include "settings/Settings.h"
#include "settings/StreamFormat.h"
#include "sound/CSoundDevice.h"
#include "sound/PulseServer.h"
#include "sound/SoundState.h"
#include "sound/TestSound.h"
#include "sound/pulse/LevelProbe.h"
#include "sound/pulse/PulseSound.h"
#include "sound/pulse/TestSoundPlayer.h"

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;
using State = SideStream::State;

// Waits for `n` more levels of the probe after the current one and returns the last.
LevelFigure::Reading NextLevels(const LevelProbe& probe, uint32_t n) {
  const uint32_t from = probe.Level().count;
  WaitUntil([&] { return probe.Level().count >= from + n; }, milliseconds(10000));
  return probe.Level();
}

// A unix socket that takes connections and never answers, as a hung server.
class SilentServer {
 public:
  SilentServer() {
    char dir[] = "/tmp/fyx-silent.XXXXXX";
    if (!::mkdtemp(dir)) return;
    dir_ = dir;
    path_ = dir_ + "/native";
    fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path_.c_str(), sizeof address.sun_path - 1);
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(fd_, 4) != 0)
      path_.clear();
  }
  ~SilentServer() {
    if (fd_ >= 0) ::close(fd_);
    if (!path_.empty()) ::unlink(path_.c_str());
    if (!dir_.empty()) ::rmdir(dir_.c_str());
  }
  std::string Address() const { return path_.empty() ? std::string() : "unix:" + path_; }

 private:
  std::string dir_, path_;
  int fd_ = -1;
};

class MicTestStreams : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!server_.Start({}, false)) GTEST_SKIP() << "no sound server for this test: " << server_.Error();
  }
  PulseServer server_;
};

}  // namespace

// The probe's level is the microphone's: a half-scale tone reads -6 dB peak and -9 dB
// RMS; without it, silence; no more levels after Close.
TEST_F(MicTestStreams, TheProbeSeesTheMicrophonesLevel) {
  LevelProbe probe(server_.Address());
  EXPECT_EQ(probe.GetState(), State::kClosed);
  ASSERT_TRUE(probe.Open(""));
  ASSERT_TRUE(WaitUntil([&] { return probe.GetState() != State::kOpening; }, milliseconds(5000)));
  ASSERT_EQ(probe.GetState(), State::kRunning);
  LevelFigure::Reading r = NextLevels(probe, 4);
  EXPECT_EQ(r.level.rmsDb, kLevelFloorDb) << "no tone yet";
  {
    ToneFeeder tone(server_.Address(), 440);
    ASSERT_TRUE(tone.Running());
    // The tone reaches the probe within a moment; then it holds.
    EXPECT_TRUE(WaitUntil([&] { return probe.Level().level.rmsDb > -20; }, milliseconds(5000)));
    r = NextLevels(probe, 10);
    EXPECT_NEAR(r.level.rmsDb, -9.03, 1.0);
    EXPECT_NEAR(r.level.peakDb, -6.02, 1.0);
  }
  probe.Close();
  EXPECT_EQ(probe.GetState(), State::kClosed);
  const uint32_t count = probe.Level().count;
  std::this_thread::sleep_for(milliseconds(3 * LevelProbe::kWindowMs));
  EXPECT_EQ(probe.Level().count, count);
}

// A named source is the one recorded (the speaker's monitor, where the tone is not);
// a source the server does not have fails; opening again on a good one works.
TEST_F(MicTestStreams, TheProbeRecordsTheChosenSource) {
  ToneFeeder tone(server_.Address(), 440);
  LevelProbe probe(server_.Address());
  probe.Open("fyx_speaker.monitor");
  ASSERT_TRUE(WaitUntil([&] { return probe.GetState() != State::kOpening; }, milliseconds(5000)));
  ASSERT_EQ(probe.GetState(), State::kRunning);
  EXPECT_EQ(NextLevels(probe, 6).level.rmsDb, kLevelFloorDb);

  probe.Open("no_such_source");
  EXPECT_TRUE(WaitUntil([&] { return probe.GetState() == State::kFailed; }, milliseconds(5000)));
  EXPECT_EQ(probe.Level().count, 0u);

  probe.Open("fyx_mic");
  ASSERT_TRUE(WaitUntil([&] { return probe.GetState() == State::kRunning; }, milliseconds(5000)));
  EXPECT_TRUE(WaitUntil([&] { return probe.Level().level.rmsDb > -20; }, milliseconds(5000)));
}

// The server going away while the probe records leaves it failed, not hanging.
TEST_F(MicTestStreams, TheProbeFailsWhenTheServerGoes) {
  LevelProbe probe(server_.Address());
  probe.Open("");
  ASSERT_TRUE(WaitUntil([&] { return probe.GetState() == State::kRunning; }, milliseconds(5000)));
  server_.Kill();
  EXPECT_TRUE(WaitUntil([&] { return probe.GetState() == State::kFailed; }, milliseconds(5000)));
  probe.Close();
}

// The test sound comes out of the chosen speaker (the default one, or by name): both
// tones at -12 dBFS, and the player says when it has played out. A sink the server
// does not have fails.
TEST_F(MicTestStreams, TheTestSoundIsHeardOnTheSpeaker) {
  for (const char* device : {"", "fyx_speaker", "no_such_sink"}) {
    SCOPED_TRACE(std::string("device '") + device + "'");
    const bool exists = std::string(device) != "no_such_sink";
    SourceRecorder speaker(server_.Address(), "fyx_speaker.monitor", 48000);
    ASSERT_TRUE(speaker.Ok());
    TestSoundPlayer player(server_.Address());
    ASSERT_TRUE(player.Play(device));
    if (!exists) {
      EXPECT_TRUE(WaitUntil([&] { return player.GetState() == State::kFailed; }, milliseconds(5000)));
      continue;
    }
    ASSERT_TRUE(WaitUntil([&] { return player.GetState() != State::kOpening; }, milliseconds(5000)));
    EXPECT_TRUE(WaitUntil([&] { return player.GetState() == State::kFinished; }, milliseconds(5000)));
    const std::vector<double> heard = speaker.Read(1.5);  // recorded meanwhile
    ASSERT_FALSE(heard.empty());
    // Where the sound is loud, it is the test sound's level; and it is there at all.
    double peak = 0;
    for (double v : heard) peak = std::max(peak, std::abs(v));
    EXPECT_NEAR(20 * std::log10(peak), kTestPeakDb, 1.0);
    // Both tones: rising zero crossings in each loud stretch of 0.3 s.
    std::vector<double> pitches;
    for (std::size_t i = 0; i + 14400 < heard.size() && pitches.size() < 2;) {
      if (std::abs(heard[i]) < 0.1) {
        ++i;
        continue;
      }
      // 50 ms into the tone, 0.3 s of it.
      const std::size_t from = i + 2400, to = from + 14400;
      int crossings = 0;
      for (std::size_t k = from + 1; k < to && k < heard.size(); ++k) crossings += heard[k - 1] < 0 && heard[k] >= 0;
      pitches.push_back(crossings / 0.3);
      i = std::size_t(double(i) + (kTestToneSeconds + kTestGapSeconds / 2) * 48000);
    }
    ASSERT_EQ(pitches.size(), 2u);
    EXPECT_NEAR(pitches[0], kTestFirstToneHz, 10);
    EXPECT_NEAR(pitches[1], kTestSecondToneHz, 10);
  }
}

// During a call the test sound plays beside the call's own playback on this speaker,
// and none of it reaches what is sent: the call's capture (a silent microphone) stays
// silence and the call's device runs on.
TEST_F(MicTestStreams, TheTestSoundDuringACallIsNotSent) {
  settings = Settings{};
  settings.bufferCount = 16;
  SetBlockSizeFromSettings();
  SendRing.Reset();
  ReceiveRing.Reset();
  {
    CSoundDevice device(std::make_unique<PulseSound>(server_.Address()));
    ASSERT_EQ(device.statusText, "");
    device.Start();
    TestSoundPlayer player(server_.Address());
    SourceRecorder speaker(server_.Address(), "fyx_speaker.monitor", 48000);
    player.Play("");
    std::vector<uint8_t> sent;
    const bool finished = WaitUntil(
        [&] {
          while (!SendRing.IsEmpty()) {
            const uint8_t* slot = SendRing.Slot(sendIndex.load(std::memory_order_relaxed));
            sent.insert(sent.end(), slot, slot + blockSize);
            SendRing.AdvanceRead();
          }
          return player.GetState() == State::kFinished;
        },
        milliseconds(8000));
    EXPECT_TRUE(finished);
    const std::vector<double> heard = speaker.Read(1.0);
    double peak = 0;
    for (double v : heard) peak = std::max(peak, std::abs(v));
    EXPECT_NEAR(20 * std::log10(std::max(peak, 1e-9)), kTestPeakDb, 1.5) << "heard on the speaker";
    EXPECT_GE(sent.size(), std::size_t(4 * blockSize)) << "the call's capture ran on";
    EXPECT_TRUE(std::all_of(sent.begin(), sent.end(), [](uint8_t b) { return b == 0; })) << "nothing of it was sent";
    EXPECT_EQ(sentSoundLevel.Read().level.peakDb, kLevelFloorDb);
    EXPECT_EQ(device.RunningPumps(), 2);
    device.Stop();
  }
  settings = Settings{};
  SendRing.Reset();
  ReceiveRing.Reset();
}

// No server, and a server that takes the connection but never answers: both streams
// fail, within their time limit, and the caller's thread never waits. Needs no daemon.
TEST(MicTestNoServer, BothStreamsFailWithoutWaiting) {
  SilentServer silent;
  ASSERT_FALSE(silent.Address().empty());
  for (const std::string& address : {std::string("unix:/nonexistent/fyx/native"), silent.Address()}) {
    SCOPED_TRACE(address);
    // A time limit long enough that a thread that waited for it is told from one that
    // a loaded machine held up.
    constexpr int kLimitMs = 4000;
    LevelProbe probe(address, kLimitMs);
    TestSoundPlayer player(address, kLimitMs);
    const auto start = Clock::now();
    probe.Open("");
    player.Play("");
    EXPECT_LT(Clock::now() - start, milliseconds(kLimitMs)) << "opening waited for the server";
    EXPECT_TRUE(WaitUntil([&] { return probe.GetState() == State::kFailed; }, milliseconds(3 * kLimitMs)));
    EXPECT_TRUE(WaitUntil([&] { return player.GetState() == State::kFailed; }, milliseconds(3 * kLimitMs)));
    EXPECT_EQ(probe.Level().count, 0u);
  }
}
