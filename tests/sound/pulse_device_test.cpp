// The choice of sound devices on a real PulseAudio server: the listing the extended
// settings dialog shows, streams on the chosen devices, and a chosen device that is not
// there when a call starts or that goes away during it (the call goes on on the
// default device, with a note). Each test process starts a private daemon (fyx_speaker
// and fyx_mic its defaults) and adds devices of its own.

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "link/BlockRing.h"
#include "settings/ExtSettings.h"
#include "settings/Settings.h"
#include "settings/StreamFormat.h"
#include "sound/CSoundDevice.h"
#include "sound/PulseServer.h"
#include "sound/SoundState.h"
#include "sound/pulse/DeviceList.h"
#include "sound/pulse/PulseSound.h"

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

std::string Trimmed(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
  return s;
}

// The far side of the call: takes the captured blocks and keeps ReceiveRing full of
// silence, counting both, so a test sees that the device goes on in both directions.
struct BlockCounter {
  std::size_t sent = 0;
  std::size_t given = 0;
  void Pump() {
    while (!SendRing.IsEmpty()) {
      SendRing.AdvanceRead();
      ++sent;
    }
    while (!ReceiveRing.IsFull()) {
      ReceiveRing.AdvanceWrite();
      ++given;
    }
  }
  // Pumps every 10 ms until `n` more blocks went each way, or `limit`; whether they did.
  bool MoreBothWays(std::size_t n, milliseconds limit) {
    Pump();
    const std::size_t sent0 = sent, given0 = given;
    return WaitUntil(
        [&] {
          Pump();
          return sent >= sent0 + n && given >= given0 + n;
        },
        limit);
  }
};

class DeviceServer : public ::testing::Test {
 protected:
  void SetUp() override {
    settings = Settings{};
    settings.bufferCount = 16;
    extSettings = ExtSettings{};
    SendRing.Reset();
    ReceiveRing.Reset();
    outputDeviceNote.Take();
    inputDeviceNote.Take();
    if (!server_.Start({}, filters_)) GTEST_SKIP() << "no sound server for this test: " << server_.Error();
  }
  void TearDown() override {
    device_.reset();
    settings = Settings{};
    extSettings = ExtSettings{};
    SendRing.Reset();
    ReceiveRing.Reset();
  }
  CSoundDevice& Make() {
    settings.sampleRate = 8000;
    settings.sampleBits = 16;
    SetBlockSizeFromSettings();
    auto backend = std::make_unique<PulseSound>(server_.Address());
    sound_ = backend.get();
    device_ = std::make_unique<CSoundDevice>(std::move(backend));
    return *device_;
  }
  // A speaker of the server's own (a null sink); its module's index.
  std::string AddSpeaker(const std::string& name, const std::string& description) {
    return Trimmed(server_.Run("pactl load-module module-null-sink sink_name=" + name +
                               " \"sink_properties=\\\"device.description='" + description + "'\\\"\""));
  }
  // A microphone that hears what is played into fyx_mic_feed; its module's index.
  std::string AddMicrophone(const std::string& name, const std::string& description) {
    return Trimmed(server_.Run("pactl load-module module-remap-source source_name=" + name +
                               " master=fyx_mic_feed.monitor channels=1 channel_map=mono master_channel_map=mono"
                               " \"source_properties=\\\"device.description='" + description + "'\\\"\""));
  }
  void Remove(const std::string& module) { server_.Run("pactl unload-module " + module); }

  // The name of the device FYX's stream is on: `kind` "sink-inputs" (field "Sink") or
  // "source-outputs" ("Source"), looked up in "pactl list".
  std::string DeviceOfOurStream(const char* kind, const char* field, const char* devices) const {
    const std::string list = server_.Run(std::string("pactl list ") + kind);
    std::string index;
    std::size_t begin = 0;
    while (begin < list.size() && index.empty()) {
      std::size_t end = begin;
      do {
        end = list.find('\n', end);
        end = end == std::string::npos ? list.size() : end + 1;
      } while (end < list.size() && list[end] == '\t');
      const std::string block = list.substr(begin, end - begin);
      const std::size_t at = block.find(std::string("\t") + field + ": ");
      if (block.find("application.name = \"FYX\"") != std::string::npos && at != std::string::npos)
        index = block.substr(at + 3 + std::strlen(field), block.find('\n', at) - at - 3 - std::strlen(field));
      begin = end;
    }
    const std::string shortList = "\n" + server_.Run(std::string("pactl list short ") + devices);
    const std::size_t at = shortList.find("\n" + index + "\t");
    if (index.empty() || at == std::string::npos) return "none";
    const std::size_t from = at + index.size() + 2;
    return shortList.substr(from, shortList.find('\t', from) - from);
  }
  std::string OurSink() const { return DeviceOfOurStream("sink-inputs", "Sink", "sinks"); }
  std::string OurSource() const { return DeviceOfOurStream("source-outputs", "Source", "sources"); }

  // Two round trips of the device's own connection: whatever the server had sent it
  // before (a move), and what it asked in answer, has been dealt with by then.
  void Settle() {
    sound_->PlaybackLatencyUs();
    sound_->PlaybackLatencyUs();
  }

  static std::string Note(const char* format, const char* device) {
    char text[256];
    std::snprintf(text, sizeof text, format, device);
    return text;
  }

  bool filters_ = false;  // the daemon loads filters on request, as a desktop's does
  PulseServer server_;
  PulseSound* sound_ = nullptr;
  std::unique_ptr<CSoundDevice> device_;
};

// A daemon that loads the echo canceller for streams that ask for it.
class DeviceServerWithFilters : public DeviceServer {
 protected:
  DeviceServerWithFilters() { filters_ = true; }
};

std::vector<std::string> Names(const std::vector<SoundDeviceEntry>& list) {
  std::vector<std::string> out;
  for (const SoundDeviceEntry& e : list) out.push_back(e.name);
  return out;
}
std::vector<std::string> Descriptions(const std::vector<SoundDeviceEntry>& list) {
  std::vector<std::string> out;
  for (const SoundDeviceEntry& e : list) out.push_back(e.description);
  return out;
}

}  // namespace

// The listing has every sink and every source but the monitors, by name and
// description in the server's order, and follows devices that come and go.
TEST_F(DeviceServer, ListsSpeakersAndMicrophonesWithoutMonitors) {
  const std::string speaker = AddSpeaker("fyx_usb_speaker", "Zweiter Lautsprecher (USB)");
  const std::string mic = AddMicrophone("fyx_usb_mic", "Headset-Mikrofon");
  ASSERT_FALSE(speaker.empty());
  ASSERT_FALSE(mic.empty());
  SoundDeviceLists lists = ListSoundDevices(server_.Address());
  EXPECT_TRUE(lists.reached);
  EXPECT_EQ(Names(lists.outputs), (std::vector<std::string>{"fyx_speaker", "fyx_mic_feed", "fyx_usb_speaker"}));
  EXPECT_EQ(Descriptions(lists.outputs),
            (std::vector<std::string>{"fyx_speaker", "fyx_mic_feed", "Zweiter Lautsprecher (USB)"}));
  EXPECT_EQ(Names(lists.inputs), (std::vector<std::string>{"fyx_mic", "fyx_usb_mic"}));
  EXPECT_EQ(Descriptions(lists.inputs), (std::vector<std::string>{"fyx_mic", "Headset-Mikrofon"}));

  Remove(speaker);
  Remove(mic);
  lists = ListSoundDevices(server_.Address());
  EXPECT_TRUE(lists.reached);
  EXPECT_EQ(Names(lists.outputs), (std::vector<std::string>{"fyx_speaker", "fyx_mic_feed"}));
  EXPECT_EQ(Names(lists.inputs), (std::vector<std::string>{"fyx_mic"}));
}

// Where no server answers, the listing is empty and says so, within its time limit:
// no server at the address, and one that takes the connection and never answers.
TEST(DeviceListWithoutServer, EmptyWithinTheTimeLimit) {
  char dir[] = "/tmp/fyx-silent.XXXXXX";
  ASSERT_NE(::mkdtemp(dir), nullptr);
  const std::string path = std::string(dir) + "/native";
  const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(listener, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(listener, 4), 0);
  struct Case {
    const char* what;
    std::string address;
  };
  for (const Case& c : {Case{"no server", "unix:/nonexistent/fyx/native"}, Case{"a silent server", "unix:" + path}}) {
    SCOPED_TRACE(c.what);
    const auto start = Clock::now();
    const SoundDeviceLists lists = ListSoundDevices(c.address, 500);
    const auto took = std::chrono::duration_cast<milliseconds>(Clock::now() - start);
    EXPECT_FALSE(lists.reached);
    EXPECT_TRUE(lists.outputs.empty());
    EXPECT_TRUE(lists.inputs.empty());
    // The limit, and room for a loaded machine; a hang would take for ever.
    EXPECT_LT(took.count(), 10000);
  }
  ::close(listener);
  ::unlink(path.c_str());
  ::rmdir(dir);
}

// The streams go to the chosen devices, nothing is said, and the sound goes both ways;
// the next call with the defaults chosen again is on the defaults.
TEST_F(DeviceServer, StreamsGoToTheChosenDevices) {
  ASSERT_FALSE(AddSpeaker("fyx_usb_speaker", "USB").empty());
  ASSERT_FALSE(AddMicrophone("fyx_usb_mic", "USB").empty());
  CSoundDevice& device = Make();
  ASSERT_EQ(device.statusText, "");
  BlockCounter link;
  extSettings.outputDevice = "fyx_usb_speaker";
  extSettings.inputDevice = "fyx_usb_mic";
  device.Start();
  EXPECT_EQ(OurSink(), "fyx_usb_speaker");
  EXPECT_EQ(OurSource(), "fyx_usb_mic");
  EXPECT_TRUE(link.MoreBothWays(4, milliseconds(8000)));
  device.Stop();
  EXPECT_TRUE(outputDeviceNote.Empty());
  EXPECT_TRUE(inputDeviceNote.Empty());

  extSettings = ExtSettings{};
  device.Start();
  EXPECT_EQ(OurSink(), "fyx_speaker") << server_.Run("pactl list sink-inputs") << server_.Run("pactl list short sinks");
  EXPECT_EQ(OurSource(), "fyx_mic");
  device.Stop();
}

// A chosen device the server does not know when the call starts: the stream is on the
// default device, the note names it, once per call and direction; the sound goes on.
TEST_F(DeviceServer, AChosenDeviceNotThereAtTheStartLeavesTheDefaultWithANote) {
  CSoundDevice& device = Make();
  ASSERT_EQ(device.statusText, "");
  BlockCounter link;
  extSettings.outputDevice = "alsa_output.usb-unplugged";
  extSettings.inputDevice = "alsa_input.usb-unplugged";
  for (int call = 0; call < 2; ++call) {
    SCOPED_TRACE("call " + std::to_string(call));
    device.Start();
    EXPECT_EQ(OurSink(), "fyx_speaker");
    EXPECT_EQ(OurSource(), "fyx_mic");
    EXPECT_EQ(outputDeviceNote.Take(), Note(kOutputGoneNote, "fyx_speaker"));
    EXPECT_EQ(inputDeviceNote.Take(), Note(kInputGoneNote, "fyx_mic"));
    EXPECT_TRUE(link.MoreBothWays(4, milliseconds(8000)));
    EXPECT_TRUE(outputDeviceNote.Empty());
    EXPECT_TRUE(inputDeviceNote.Empty());
    device.Stop();
  }
  EXPECT_EQ(std::string(kOutputGoneNote), ">>>the chosen output device is gone; using the default (%s)\r\n");
  EXPECT_EQ(std::string(kInputGoneNote), ">>>the chosen input device is gone; using the default (%s)\r\n");
}

// During a call: a move by the user says nothing; the chosen devices going away moves
// the streams onto the defaults, the notes name them, and the call goes on both ways.
TEST_F(DeviceServer, AChosenDeviceGoingDuringTheCallLeavesTheDefaultWithANote) {
  const std::string speaker = AddSpeaker("fyx_usb_speaker", "USB");
  const std::string mic = AddMicrophone("fyx_usb_mic", "USB");
  ASSERT_FALSE(speaker.empty());
  ASSERT_FALSE(mic.empty());
  ASSERT_FALSE(AddSpeaker("fyx_hdmi", "HDMI").empty());
  CSoundDevice& device = Make();
  ASSERT_EQ(device.statusText, "");
  BlockCounter link;
  extSettings.outputDevice = "fyx_usb_speaker";
  extSettings.inputDevice = "fyx_usb_mic";
  device.Start();
  ASSERT_EQ(OurSink(), "fyx_usb_speaker");
  ASSERT_TRUE(link.MoreBothWays(4, milliseconds(8000)));

  // The user moves the playback stream elsewhere and back: the device is still there.
  const std::string input = Trimmed(server_.Run("pactl list short sink-inputs | awk '$2 == " +
                                                server_.Run("pactl list short sinks | awk '$2 == \"fyx_usb_speaker\" {printf $1}'") +
                                                " {print $1}'"));
  ASSERT_FALSE(input.empty());
  server_.Run("pactl move-sink-input " + input + " fyx_hdmi");
  ASSERT_EQ(OurSink(), "fyx_hdmi");
  Settle();
  EXPECT_TRUE(outputDeviceNote.Empty()) << outputDeviceNote.Take();
  server_.Run("pactl move-sink-input " + input + " fyx_usb_speaker");
  ASSERT_EQ(OurSink(), "fyx_usb_speaker");

  Remove(speaker);
  Remove(mic);
  EXPECT_TRUE(WaitUntil([] { return !outputDeviceNote.Empty() && !inputDeviceNote.Empty(); }, milliseconds(5000)));
  EXPECT_EQ(OurSink(), "fyx_speaker");
  EXPECT_EQ(OurSource(), "fyx_mic");
  EXPECT_EQ(outputDeviceNote.Take(), Note(kOutputGoneNote, "fyx_speaker"));
  EXPECT_EQ(inputDeviceNote.Take(), Note(kInputGoneNote, "fyx_mic"));
  EXPECT_TRUE(link.MoreBothWays(8, milliseconds(8000))) << "the call stopped with the device";
  EXPECT_EQ(device.RunningPumps(), 2);
  // Once in the call: a later move says nothing more.
  server_.Run("pactl move-sink-input " + input + " fyx_hdmi");
  Settle();
  EXPECT_TRUE(outputDeviceNote.Empty());
  device.Stop();
}

// The server's echo canceller moves both streams off the chosen devices onto the
// canceller it loads for them: the chosen devices are still there, so nothing is said.
TEST_F(DeviceServerWithFilters, TheServersEchoCancellerMovingTheStreamsSaysNothing) {
  ASSERT_FALSE(AddSpeaker("fyx_usb_speaker", "USB").empty());
  ASSERT_FALSE(AddMicrophone("fyx_usb_mic", "USB").empty());
  CSoundDevice& device = Make();
  ASSERT_EQ(device.statusText, "");
  BlockCounter link;
  extSettings.outputDevice = "fyx_usb_speaker";
  extSettings.inputDevice = "fyx_usb_mic";
  extSettings.echoMode = EchoMode::kServer;
  device.Start();
  EXPECT_TRUE(sound_->OnServerEcho());
  EXPECT_EQ(OurSink(), "fyx_usb_speaker.echo-cancel");
  EXPECT_EQ(OurSource(), "fyx_usb_mic.echo-cancel");
  EXPECT_TRUE(link.MoreBothWays(4, milliseconds(8000)));
  Settle();
  EXPECT_TRUE(outputDeviceNote.Empty()) << outputDeviceNote.Take();
  EXPECT_TRUE(inputDeviceNote.Empty()) << inputDeviceNote.Take();
  device.Stop();
  serverEchoNote.Take();
}
