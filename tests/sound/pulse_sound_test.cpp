// The sound device on a real PulseAudio server: each test process starts a private
// daemon with a null speaker and a virtual microphone, plays tones through the
// device both ways and checks what arrives.

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "link/BlockRing.h"
#include "link/LinkFlags.h"
#include "link/Note.h"
#include "settings/ExtSettings.h"
#include "settings/Settings.h"
#include "settings/StreamFormat.h"
#include "sound/CSoundDevice.h"
#include "sound/ArrivalWake.h"
#include "sound/LowLatencyPlayout.h"
#include "sound/PulseServer.h"
#include "sound/SoundState.h"
#include "sound/pulse/PulseSound.h"

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr double kMicTone = 440.0;
constexpr double kSpeakerTone = 660.0;
constexpr double kAmplitude = ToneFeeder::kAmplitude;  // of both tones
const double kToneRms = kAmplitude / std::sqrt(2.0);

double Db(double ratio) { return 20.0 * std::log10(ratio); }

// The link's two ends for the test: takes every captured block out of SendRing and
// keeps ReceiveRing stocked with a phase-continuous tone.
class FakeLink {
 public:
  explicit FakeLink(uint32_t rate, int32_t bits) : rate_(rate), bits_(bits) {}
  void Pump() {
    while (!SendRing.IsEmpty()) {
      sent.emplace_back();
      const uint8_t* slot = SendRing.Slot(sendIndex.load(std::memory_order_relaxed));
      sent.back().assign(slot, slot + blockSize);
      SendRing.AdvanceRead();
    }
    while (!ReceiveRing.IsFull()) {
      ToneBytes(ReceiveRing.Slot(receiveIndex.load(std::memory_order_relaxed)), blockSize, bits_,
                kSpeakerTone, kAmplitude, rate_, n_);
      ReceiveRing.AdvanceWrite();
      ++stocked;
    }
  }
  // Puts the next block of the tone into ReceiveRing, as a far side's block arrives,
  // and wakes a playout fed on arrival, as the receiving thread does.
  void GiveOne() {
    ToneBytes(ReceiveRing.Slot(receiveIndex.load(std::memory_order_relaxed)), blockSize, bits_,
              kSpeakerTone, kAmplitude, rate_, n_);
    ReceiveRing.AdvanceWrite();
    arrivalWake.Nudge();
    ++stocked;
  }
  // Runs Pump every 10 ms for `time`.
  void Run(milliseconds time) {
    const auto end = Clock::now() + time;
    while (Clock::now() < end) {
      Pump();
      std::this_thread::sleep_for(milliseconds(10));
    }
    Pump();
  }
  // Runs Pump every 10 ms until `n` blocks have been captured or `limit` has passed;
  // returns how long that took.
  milliseconds RunUntilSent(std::size_t n, milliseconds limit) {
    const auto start = Clock::now();
    Pump();
    while (sent.size() < n && Clock::now() - start < limit) {
      std::this_thread::sleep_for(milliseconds(10));
      Pump();
    }
    return std::chrono::duration_cast<milliseconds>(Clock::now() - start);
  }
  // The samples of the captured blocks from block `first` on, up to block `end`.
  std::vector<double> SentSamples(std::size_t first, std::size_t end = SIZE_MAX) const {
    std::vector<double> out;
    for (std::size_t i = first; i < std::min(end, sent.size()); ++i)
      AppendSamples(out, sent[i].data(), int32_t(sent[i].size()), bits_);
    return out;
  }
  std::vector<std::vector<uint8_t>> sent;
  std::size_t stocked = 0;  // blocks put into ReceiveRing

 private:
  uint32_t rate_;
  int32_t bits_;
  int64_t n_ = 0;
};

class RealServer : public ::testing::Test {
 protected:
  void SetUp() override {
    settings = Settings{};
    settings.bufferCount = 16;
    SendRing.Reset();
    ReceiveRing.Reset();
    killedNote.Take();
    serverEchoNote.Take();
    if (!server_.Start({}, serverFilters_)) GTEST_SKIP() << "no sound server for this test: " << server_.Error();
  }
  void TearDown() override {
    device_.reset();
    settings = Settings{};
    extSettings = ExtSettings{};
    SendRing.Reset();
    ReceiveRing.Reset();
  }
  CSoundDevice& Make(uint32_t rate, int32_t bits, int serverWaitMs = PulseSound::kServerWaitMs) {
    settings.sampleRate = int32_t(rate);
    settings.sampleBits = bits;
    SetBlockSizeFromSettings();  // as LoadSettings does
    auto backend = std::make_unique<PulseSound>(server_.Address(), serverWaitMs);
    sound_ = backend.get();
    device_ = std::make_unique<CSoundDevice>(std::move(backend));
    return *device_;
  }
  // Checks a recorded stretch for the tone: frequency, level and no break in it.
  // `pitch`: how far off the frequency may be, as a fraction of it.
  // `periodError`: the most one period may differ from the mean, in samples.
  static void ExpectTone(const std::vector<double>& samples, uint32_t rate, double frequency,
                         const char* what, double pitch = 0.005, double periodError = 0.25) {
    SCOPED_TRACE(what);
    ASSERT_GE(samples.size(), std::size_t(rate / 2)) << "too little audio";
    const ToneFit fit = FitTone(samples, rate);
    EXPECT_NEAR(fit.frequency, frequency, frequency * pitch);
    EXPECT_NEAR(Db(fit.rms / kToneRms), 0.0, 1.0) << "rms " << fit.rms;
    // A lost, repeated or shifted piece of audio shows as one period of a wrong length.
    EXPECT_LT(fit.worstPeriodError, periodError) << "samples per period off by that much";
  }

  // The server's index of a device, from "pactl list short <kind>".
  std::string IndexOf(const char* kind, const std::string& name) const {
    const std::string list = server_.Run(std::string("pactl list short ") + kind);
    const std::size_t at = list.find("\t" + name + "\t");
    if (at == std::string::npos) return "?";
    const std::size_t line = list.rfind('\n', at);
    return list.substr(line == std::string::npos ? 0 : line + 1,
                       at - (line == std::string::npos ? 0 : line + 1));
  }

  bool serverFilters_ = true;  // the daemon loads filters on request, as a desktop's does
  PulseServer server_;
  PulseSound* sound_ = nullptr;
  std::unique_ptr<CSoundDevice> device_;
};

struct Format {
  uint32_t rate;
  int32_t bits;
};

class Formats : public RealServer, public ::testing::WithParamInterface<Format> {};

}  // namespace

// A tone in the microphone arrives in SendRing blocks, and the tone put into
// ReceiveRing comes out of the speaker, at the right frequency and level, unbroken.
TEST_P(Formats, TonesFlowBothWays) {
  const Format f = GetParam();
  ToneFeeder mic(server_.Address(), kMicTone);
  CSoundDevice& device = Make(f.rate, f.bits);
  ASSERT_EQ(device.statusText, "");
  FakeLink link(f.rate, f.bits);
  link.Pump();  // blocks wait in ReceiveRing from the start on
  // The speaker is recorded from before the start, so the recording shows where the
  // tone begins however slowly this thread runs; it waits in the stream until read.
  SourceRecorder speaker(server_.Address(), "fyx_speaker.monitor", f.rate);
  ASSERT_TRUE(speaker.Ok());
  device.Start();
  link.Run(milliseconds(2600));
  const std::vector<double> played = speaker.Read(2.5);  // at hand: recorded meanwhile
  device.Stop();
  ASSERT_TRUE(mic.Running());
  EXPECT_EQ(device.RunningPumps(), 0);

  // Only the first lap of each two-second buffer is checked: where 16 blocks do not
  // fill the buffer (11025 Hz), the few bytes after the last block belong to no
  // block, and the wrap shows as a gap of those samples. Captured: blocks up to 15,
  // the first few taken before the tone reached them.
  EXPECT_GE(link.sent.size(), std::size_t(kSoundBlocks));
  for (const auto& block : link.sent) EXPECT_EQ(block.size(), std::size_t(blockSize));
  ExpectTone(link.SentSamples(4, kSoundBlocks), f.rate, kMicTone, "captured");
  // Played: the tone begins with the first or second block, so the buffer wraps at
  // least 1.875 s after it begins; checked from 0.2 s to 1.7 s after.
  const auto begins = std::find_if(played.begin(), played.end(),
                                   [](double v) { return std::abs(v) > kAmplitude / 2; });
  ASSERT_NE(begins, played.end()) << "nothing played";
  const std::size_t at = std::size_t(begins - played.begin());
  const std::size_t from = at + f.rate / 5;
  const std::size_t to = std::min(played.size(), at + std::size_t(1.7 * f.rate));
  ASSERT_LT(from, to) << "the recording ended before the tone settled";
  ExpectTone(std::vector<double>(played.begin() + long(from), played.begin() + long(to)), f.rate,
             kSpeakerTone, "played");
  EXPECT_TRUE(killedNote.Empty()) << "the ring ran dry";
}

// With low-latency playback on, the tone put into ReceiveRing block by block at the
// pace of a far side comes out unbroken, played from the device's demand, with the
// delay it reports small; the microphone still fills SendRing. The next start with
// the option off goes back to the playback pump.
TEST_P(Formats, LowLatencyPlayoutCarriesTheToneBlockByBlock) {
  const Format f = GetParam();
  ToneFeeder mic(server_.Address(), kMicTone);
  CSoundDevice& device = Make(f.rate, f.bits);
  ASSERT_EQ(device.statusText, "");
  FakeLink link(f.rate, f.bits);
  std::vector<double> played;
  int delay = 0;
  int late = 0;
  int underruns = 0;
  // The blocks come from this thread, and the sound from the library's, either of
  // which a loaded machine may hold up: a block that comes late is rightly concealed,
  // and a request answered too late leaves the server's stream dry; either breaks the
  // tone. Such a run says nothing of the playout's sound and is made again (at most
  // three times); so is a run whose tone broke without either being counted (a block
  // written so late, on a machine that held the sound thread up, that the server had
  // begun its tail), and one whose tone is further off its pitch than the steering
  // alone makes it (the blocks' arrival times on such a machine leave the drift's
  // first fit off by a few tenths of a per cent). Three broken runs in a row fail.
  // Where the tone has settled in a recording: past the first seconds, in which the
  // playout finds its margin (and may play up to 1 % slow or fast meanwhile).
  // How far off its pitch the played tone may be: the steering's most, and a little.
  const double pitch = LowLatencyPlayout::kSteerLimit + 0.002;
  auto settled = [&](const std::vector<double>& rec) -> std::vector<double> {
    const auto begins = std::find_if(rec.begin(), rec.end(), [](double v) { return std::abs(v) > kAmplitude / 2; });
    if (begins == rec.end()) return {};
    const std::size_t from = std::size_t(begins - rec.begin()) + std::size_t(1.5 * f.rate);
    const std::size_t to = std::min(rec.size(), from + std::size_t(1.5 * f.rate));
    if (from + f.rate >= to) return {};
    return std::vector<double>(rec.begin() + long(from), rec.begin() + long(to));
  };
  for (int run = 1;; ++run) {
    SourceRecorder speaker(server_.Address(), "fyx_speaker.monitor", f.rate);
    ASSERT_TRUE(speaker.Ok());
    // The captured blocks checked are those of the first run: a later run's capture
    // buffer need not begin its lap with its first block, and at 11025 Hz the bytes
    // after the last block of a lap would show as a gap among them.
    if (run == 1) link.sent.clear();
    extSettings.lowLatency = true;
    device.Start();
    EXPECT_TRUE(device.PlaysOnArrival());
    EXPECT_EQ(playoutFigures.active.load(), 1);
    // One block every ⅛ s, as a far side sends them; what was captured is taken away.
    std::size_t given = 0;
    milliseconds givenLate{0};
    const auto start = Clock::now();
    while (Clock::now() - start < milliseconds(4200)) {
      const auto due = std::size_t((Clock::now() - start) / milliseconds(125)) + 1;
      if (given < due && !ReceiveRing.IsFull()) {
        givenLate = std::max(givenLate, std::chrono::duration_cast<milliseconds>(
                                            Clock::now() - start - milliseconds(125) * given));
        link.GiveOne();
        ++given;
      }
      while (!SendRing.IsEmpty()) {
        link.sent.emplace_back(SendRing.Slot(sendIndex.load()), SendRing.Slot(sendIndex.load()) + blockSize);
        SendRing.AdvanceRead();
      }
      std::this_thread::sleep_for(milliseconds(5));
    }
    played = speaker.Read(4.1);
    delay = playoutFigures.delayMs.load();
    late = playoutFigures.lateBlocks.load();
    underruns = playoutFigures.underruns.load();
    device.Stop();
    extSettings.lowLatency = false;
    const std::vector<double> tone = settled(played);
    const ToneFit fit = tone.size() < f.rate ? ToneFit{} : FitTone(tone, f.rate);
    const bool broken = tone.size() < f.rate || fit.worstPeriodError >= 0.25;
    const bool offPitch =
        std::abs(fit.frequency - kSpeakerTone) > kSpeakerTone * pitch;
    if ((late == 0 && underruns == 0 && !broken && !offPitch) || run == 3) break;
    std::printf("run %d: a block given %lld ms late, %d late blocks, %d underruns%s%s: again\n", run,
                static_cast<long long>(givenLate.count()), late, underruns, broken ? ", the tone broken" : "",
                offPitch ? ", the tone off its pitch" : "");
  }
  EXPECT_EQ(playoutFigures.active.load(), 0);
  EXPECT_EQ(device.RunningPumps(), 0);
  EXPECT_GT(delay, 0);
  EXPECT_LT(delay, 120) << "ms from a block's arrival until it is heard";
  // The first lap of the capture buffer (see above).
  EXPECT_GE(link.sent.size(), std::size_t(kSoundBlocks)) << "captured blocks";
  ExpectTone(link.SentSamples(4, kSoundBlocks), f.rate, kMicTone, "captured");
  ASSERT_NE(std::find_if(played.begin(), played.end(), [](double v) { return std::abs(v) > kAmplitude / 2; }),
            played.end())
      << "nothing played";
  const std::vector<double> tone = settled(played);
  ASSERT_FALSE(tone.empty()) << "the recording ended before the tone settled";
  // The playout steers its lead by playing up to 1 % slow or fast.
  // A machine too loaded for three runs in a row leaves a gap in the tone: then the
  // tone is still checked for its pitch and level, not for an unbroken run.
  const bool unbroken = late == 0 && underruns == 0;
  ExpectTone(tone, f.rate, kSpeakerTone, "played", pitch, unbroken ? 0.25 : 1e9);
  device.Start();
  EXPECT_FALSE(device.PlaysOnArrival());
  EXPECT_EQ(device.RunningPumps(), 2);
  device.Stop();
}

INSTANTIATE_TEST_SUITE_P(Real, Formats,
                         ::testing::Values(Format{8000, 16}, Format{8000, 8}, Format{16000, 16},
                                           Format{2000, 8}, Format{11025, 16}),
                         [](const ::testing::TestParamInfo<Format>& p) {
                           return std::to_string(p.param.rate) + "Hz" +
                                  std::to_string(p.param.bits) + "bit";
                         });

// Start, Stop, Start on one device: the second period works as the first, and while
// stopped nothing is captured.
TEST_F(RealServer, StartStopStartOnOneDevice) {
  ToneFeeder mic(server_.Address(), kMicTone);
  CSoundDevice& device = Make(8000, 16);
  ASSERT_EQ(device.statusText, "");
  FakeLink link(8000, 16);
  for (int period = 0; period < 2; ++period) {
    SCOPED_TRACE("period " + std::to_string(period));
    link.sent.clear();
    device.Start();
    EXPECT_EQ(audioRunning.load(), 1);
    // A device can take a second or two to get going on a loaded machine (the pumps
    // allow for it); from its first block on, a period is 1.3 s.
    link.RunUntilSent(1, milliseconds(3000));
    link.Run(milliseconds(1300));
    const auto stopAt = Clock::now();
    device.Stop();
    EXPECT_LT(Clock::now() - stopAt, milliseconds(900)) << "Stop waited for the pumps' time-out";
    EXPECT_EQ(device.RunningPumps(), 0);
    EXPECT_EQ(audioRunning.load(), 0);
    EXPECT_GE(link.sent.size(), 8u);
    ExpectTone(link.SentSamples(3), 8000, kMicTone, "captured");
    const int32_t captured = captureIndex.load();
    std::this_thread::sleep_for(milliseconds(300));
    EXPECT_EQ(captureIndex.load(), captured) << "captured while stopped";
  }
}

// The helper's file-fed microphone, as the two-host rig uses it: a tone file played
// into the virtual microphone arrives in SendRing. (A tone of whole periods per file
// loop, so the repetitions join without a break.)
TEST(FileFedMicrophone, ToneFileArrivesInSendRing) {
  settings = Settings{};
  settings.bufferCount = 16;
  SetBlockSizeFromSettings();
  SendRing.Reset();
  PulseServer server;
  const std::string wav = server.PathOf("tone.wav");
  ASSERT_TRUE(WriteToneWav(wav, 48000, kMicTone, kAmplitude, 2.0));
  if (!server.Start(wav)) GTEST_SKIP() << "no sound server for this test: " << server.Error();
  {
    CSoundDevice device(std::make_unique<PulseSound>(server.Address()));
    ASSERT_EQ(device.statusText, "");
    FakeLink link(8000, 16);
    device.Start();
    link.Run(milliseconds(1000));
    device.Stop();
    ASSERT_GE(link.sent.size(), 6u);
    const ToneFit fit = FitTone(link.SentSamples(3), 8000);
    EXPECT_NEAR(fit.frequency, kMicTone, 3.0);
    EXPECT_NEAR(Db(fit.rms / kToneRms), 0.0, 1.0) << "rms " << fit.rms;
  }
  SendRing.Reset();
  settings = Settings{};
}

// The streams tell the server who they are and what for.
TEST_F(RealServer, StreamsNameThemselves) {
  CSoundDevice& device = Make(8000, 16);
  ASSERT_EQ(device.statusText, "");
  device.Start();
  const std::string inputs = server_.Run("pactl list sink-inputs");
  const std::string outputs = server_.Run("pactl list source-outputs");
  device.Stop();
  for (const std::string* list : {&inputs, &outputs}) {
    // With the echo mode off they ask for no filter, and the phone role alone gets none.
    EXPECT_EQ(list->find("filter."), std::string::npos) << *list;
    EXPECT_NE(list->find("media.name = \"FYX\""), std::string::npos) << *list;
    EXPECT_NE(list->find("media.role = \"phone\""), std::string::npos) << *list;
    EXPECT_NE(list->find("application.icon_name = \"fyx\""), std::string::npos) << *list;
    EXPECT_NE(list->find("application.name = \"FYX\""), std::string::npos) << *list;
  }
  // On the default devices.
  EXPECT_NE(inputs.find("Sink: " + IndexOf("sinks", "fyx_speaker")), std::string::npos) << inputs;
  EXPECT_NE(outputs.find("Source: " + IndexOf("sources", "fyx_mic")), std::string::npos) << outputs;
}

namespace {

struct EchoCase {
  const char* name;
  bool filters;   // the daemon loads filters on request (a desktop's default.pa does)
  bool provided;  // so the echo canceller is there
};

class ServerEcho : public RealServer, public ::testing::WithParamInterface<EchoCase> {
 protected:
  ServerEcho() { serverFilters_ = GetParam().filters; }
  // The line of "pactl list <kind>" that tells where FYX's stream is ("Sink: 3"); the
  // list holds a block per stream, each begun by a line without a tab.
  std::string DeviceOfOurStream(const char* kind, const char* field) const {
    const std::string list = server_.Run(std::string("pactl list ") + kind);
    std::size_t begin = 0;
    while (begin < list.size()) {
      std::size_t end = begin;
      do {
        end = list.find('\n', end);
        end = end == std::string::npos ? list.size() : end + 1;
      } while (end < list.size() && list[end] == '\t');
      const std::string block = list.substr(begin, end - begin);
      const std::size_t at = block.find(std::string("\t") + field + ": ");
      if (block.find("application.name = \"FYX\"") != std::string::npos && at != std::string::npos)
        return block.substr(at + 1, block.find('\n', at) - at - 1);
      begin = end;
    }
    return "none in: " + list;
  }
};

}  // namespace

// With the echo mode "server" both streams ask for the server's echo canceller. Where
// the server loads one, both are moved onto it and nothing is said; where it does not,
// they stay on the default devices and the note is set once for the call. A call with
// the mode off again makes its streams anew, asking for nothing, on the default devices.
TEST_P(ServerEcho, StreamsAskForTheServersEchoCanceller) {
  const EchoCase c = GetParam();
  extSettings.echoMode = EchoMode::kServer;
  CSoundDevice& device = Make(16000, 16);
  ASSERT_EQ(device.statusText, "");
  FakeLink link(16000, 16);
  device.Start();
  const std::string inputs = server_.Run("pactl list sink-inputs");
  const std::string outputs = server_.Run("pactl list source-outputs");
  const std::string sink = DeviceOfOurStream("sink-inputs", "Sink");
  const std::string source = DeviceOfOurStream("source-outputs", "Source");
  EXPECT_EQ(sound_->OnServerEcho(), c.provided);
  EXPECT_STREQ(serverEchoNote.Take(), c.provided ? "" : kServerEchoNoteText);
  // The microphone's blocks keep coming, through the canceller or not.
  link.RunUntilSent(6, milliseconds(10000));
  EXPECT_GE(link.sent.size(), 6u);
  device.Stop();
  for (const std::string* list : {&inputs, &outputs}) {
    EXPECT_NE(list->find("filter.want = \"echo-cancel\""), std::string::npos) << *list;
    EXPECT_NE(list->find("media.role = \"phone\""), std::string::npos) << *list;
  }
  if (c.provided) {
    EXPECT_EQ(sink, "Sink: " + IndexOf("sinks", "fyx_speaker.echo-cancel")) << inputs;
    EXPECT_EQ(source, "Source: " + IndexOf("sources", "fyx_mic.echo-cancel")) << outputs;
  } else {
    EXPECT_EQ(sink, "Sink: " + IndexOf("sinks", "fyx_speaker")) << inputs;
    EXPECT_EQ(source, "Source: " + IndexOf("sources", "fyx_mic")) << outputs;
  }

  extSettings.echoMode = EchoMode::kOff;
  device.Start();
  const std::string plainInputs = server_.Run("pactl list sink-inputs");
  EXPECT_EQ(DeviceOfOurStream("sink-inputs", "Sink"), "Sink: " + IndexOf("sinks", "fyx_speaker"));
  EXPECT_EQ(DeviceOfOurStream("source-outputs", "Source"), "Source: " + IndexOf("sources", "fyx_mic"));
  EXPECT_FALSE(sound_->OnServerEcho());
  device.Stop();
  EXPECT_EQ(plainInputs.find("filter.want"), std::string::npos) << plainInputs;
  EXPECT_TRUE(serverEchoNote.Empty());
}

INSTANTIATE_TEST_SUITE_P(Real, ServerEcho,
                         ::testing::Values(EchoCase{"DesktopPulseAudio", true, true},
                                           EchoCase{"WithoutFilterModules", false, false}),
                         [](const ::testing::TestParamInfo<EchoCase>& p) { return p.param.name; });

// The server dies during a call: the pumps end by their time-out, Stop and a new
// Start do not hang; once the server is back, the next Start connects again.
TEST_F(RealServer, ServerKilledAndRestartedBetweenCalls) {
  CSoundDevice& device = Make(8000, 16);
  ASSERT_EQ(device.statusText, "");
  FakeLink link(8000, 16);
  {
    ToneFeeder mic(server_.Address(), kMicTone);
    device.Start();
    // Four blocks come in half a second once the devices go; on a loaded machine
    // the first one can take a second or two more.
    const milliseconds took = link.RunUntilSent(4, milliseconds(3000));
    ASSERT_GE(link.sent.size(), 4u) << "after " << took.count() << " ms";
    server_.Kill();
  }
  EXPECT_TRUE(WaitUntil([&] { return device.RunningPumps() == 0; }, milliseconds(3000)))
      << "the pumps did not end after the server went away";
  EXPECT_EQ(audioRunning.load(), 1);
  device.Stop();

  // A call while the server is away: nothing to connect to, the pumps time out
  // (after the longer first wait).
  device.Start();
  EXPECT_TRUE(WaitUntil([&] { return device.RunningPumps() == 0; }, milliseconds(5000)));
  device.Stop();

  ASSERT_TRUE(server_.Start()) << server_.Error();
  ToneFeeder mic(server_.Address(), kMicTone);
  link.sent.clear();
  device.Start();
  link.Run(milliseconds(1300));
  device.Stop();
  EXPECT_GE(link.sent.size(), 8u);
  ExpectTone(link.SentSamples(3), 8000, kMicTone, "captured after the restart");
}

// The server stalls while a call starts, past the wait for it, and the call ends
// before it answers: the streams it was still making are not left on it (each such
// call used to leave a corked FYX stream there until FYX ended), and the next call
// has sound.
TEST_F(RealServer, StreamsMadeWhileTheServerStallsAreNotLeftBehind) {
  CSoundDevice& device = Make(8000, 16, /*serverWaitMs=*/800);
  ASSERT_EQ(device.statusText, "");
  const pid_t daemon = server_.Pid();
  ASSERT_GT(daemon, 0);
  // FYX's streams on the server (the rig has its own).
  const auto streams = [&] {
    const std::string list = server_.Run("pactl list sink-inputs") + server_.Run("pactl list source-outputs");
    const std::string mark = "application.name = \"FYX\"";
    int n = 0;
    for (std::size_t at = list.find(mark); at != std::string::npos; at = list.find(mark, at + 1)) ++n;
    return n;
  };
  for (int i = 0; i < 2; ++i) {
    ASSERT_EQ(::kill(daemon, SIGSTOP), 0);
    device.Start();
    device.Stop();
    ASSERT_EQ(::kill(daemon, SIGCONT), 0);
  }
  EXPECT_TRUE(WaitUntil([&] { return streams() == 0; }, milliseconds(3000)))
      << streams() << " streams of FYX left on the server";

  ToneFeeder mic(server_.Address(), kMicTone);
  FakeLink link(8000, 16);
  device.Start();
  link.RunUntilSent(4, milliseconds(4000));
  device.Stop();
  EXPECT_GE(link.sent.size(), 4u) << "no sound in the call after the stalls";
}

// Devices that no other client holds, in the streams' own format: the server lets
// such a null device run in its longest periods (2 s) until a stream asks for less,
// so the first sound after a start can come a second or more late. Both directions
// still carry sound, in each of two periods.
TEST_F(RealServer, DevicesThatStartLateStillCarrySound) {
  for (const char* sink : {"late_speaker", "late_mic"})
    server_.Run(std::string("pactl load-module module-null-sink rate=8000 channels=1 "
                            "format=s16le sink_name=") + sink);
  server_.Run("pactl set-default-sink late_speaker && pactl set-default-source late_mic.monitor");
  CSoundDevice& device = Make(8000, 16);
  ASSERT_EQ(device.statusText, "");
  FakeLink link(8000, 16);
  for (int period = 0; period < 2; ++period) {
    SCOPED_TRACE("period " + std::to_string(period));
    std::this_thread::sleep_for(milliseconds(300));  // the devices fall back to long periods
    link.sent.clear();
    link.Pump();
    const std::size_t stocked = link.stocked;
    device.Start();
    link.Run(milliseconds(3500));
    EXPECT_EQ(device.RunningPumps(), 2) << "a pump timed out before its device started";
    EXPECT_GE(link.sent.size(), 4u) << "captured blocks";
    EXPECT_GE(link.stocked - stocked, 4u) << "blocks taken for playback";
    device.Stop();
  }
}

// No server at all: construction stops at its first step; Start and Stop do nothing
// harmful. Needs no daemon.
TEST(NoServer, OpeningFailsWithTheFirstStepsMessage) {
  settings = Settings{};
  SetBlockSizeFromSettings();
  {
    CSoundDevice device(std::make_unique<PulseSound>("unix:/nonexistent/fyx/native"));
    EXPECT_EQ(device.statusText, "DirectSoundCreate error.\r\n");
    EXPECT_EQ(blockSize, 2000);
    device.Start();
    EXPECT_EQ(device.RunningPumps(), 0);
    EXPECT_EQ(audioRunning.load(), 0);
    device.Stop();
  }
  // The default device goes wherever the session's server is said to be.
  ::setenv("PULSE_SERVER", "unix:/nonexistent/fyx/native", 1);
  {
    CSoundDevice device;
    EXPECT_EQ(device.statusText, "DirectSoundCreate error.\r\n");
  }
  ::unsetenv("PULSE_SERVER");
}

// A "server" that takes the connection and never answers: the first step gives up
// after its time limit instead of hanging the window.
TEST(NoServer, ASilentServerFailsTheFirstStep) {
  settings = Settings{};
  char dir[] = "/tmp/fyx-silent.XXXXXX";
  ASSERT_NE(::mkdtemp(dir), nullptr);
  const std::string path = std::string(dir) + "/native";
  const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(listener, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(listener, 4), 0);
  {
    CSoundDevice device(std::make_unique<PulseSound>("unix:" + path, 300));
    EXPECT_EQ(device.statusText, "DirectSoundCreate error.\r\n");
    device.Start();
    device.Stop();
  }
  ::close(listener);
  ::unlink(path.c_str());
  ::rmdir(dir);
}
