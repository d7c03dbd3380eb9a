// Call control driven directly, on stand-ins of the view, the link, the sound device
// and the ciphers that all write into one log: the order at open, CONNECT,
// DISCONNECT, a peer's call, a closed link with its pause, closing (also during the
// pause), a link that cannot start, and the end of the objects' life.

#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include "call/CallControl.h"
#include "link/CipherBlock.h"
#include "settings/Settings.h"
#include "settings/StreamFormat.h"

namespace {

struct Log {
  std::vector<std::string> lines;
  void Add(std::string line) { lines.push_back(std::move(line)); }
  std::string Take() {
    std::string out;
    for (const std::string& l : lines) out += (out.empty() ? "" : ",") + l;
    lines.clear();
    return out;
  }
};

// The window: CONNECT's state, the pause it was asked for and the link's posts,
// which wait in a queue until the test delivers them (as the event loop would).
class StandInView final : public CallView {
 public:
  explicit StandInView(Log& log) : log_(log) {}
  void EnableConnect(bool enabled) override {
    connectEnabled = enabled;
    log_.Add(enabled ? "Connect on" : "Connect off");
  }
  void StartPause(int ms) override { log_.Add("Pause(" + std::to_string(ms) + ")"); }
  void PostLinkMessage(int message) override { posted.push_back(message); }

  bool connectEnabled = true;
  std::deque<int> posted;

 private:
  Log& log_;
};

class StandInLink final : public CallLink {
 public:
  explicit StandInLink(Log& log) : log_(log) {}
  void SetWindow(LinkWindow* w) override {
    window = w;
    log_.Add(w != nullptr ? "Window" : "Window(none)");
  }
  // A link whose threads cannot be had reports itself closed, as StartLink does.
  void Start() override {
    log_.Add("StartLink");
    if (cannotStart && window != nullptr) window->PostLinkMessage(WM_LINK_CLOSED);
  }
  void Stop() override { log_.Add("StopLink"); }
  void StopListening() override { log_.Add("StopListening"); }
  void Join() override { log_.Add("JoinLink"); }
  bool Connected() override { return connected; }

  LinkWindow* window = nullptr;
  bool cannotStart = false;
  bool connected = false;

 private:
  Log& log_;
};

class StandInSound final : public CallSound {
 public:
  StandInSound(Log& log, std::string status) : log_(log), status_(std::move(status)) { log_.Add("Sound()"); }
  ~StandInSound() override { log_.Add("~Sound"); }
  const std::string& StatusText() const override { return status_; }
  void Start() override { log_.Add("Start"); }
  void Stop() override { log_.Add("Stop"); }

 private:
  Log& log_;
  std::string status_;
};

class StandInCipher final : public CVoiceCipher {
 public:
  StandInCipher(Log& log, std::string_view key, int32_t n, int number)
      : CVoiceCipher(key, n), log_(log), number_(number) {}
  ~StandInCipher() override { log_.Add("~Cipher#" + std::to_string(number_)); }

 private:
  Log& log_;
  int number_;
};

// The device sets the block size the ciphers are then built for (as it did before
// the settings set it), so the order shows in the ciphers' length.
class StandInParts final : public CallParts {
 public:
  explicit StandInParts(Log& log) : log_(log) {}
  std::unique_ptr<CallSound> MakeSound() override {
    blockSize = deviceBlockSize;
    return std::make_unique<StandInSound>(log_, status);
  }
  std::unique_ptr<CVoiceCipher> MakeCipher(std::string_view key, int32_t n) override {
    ++made_;
    log_.Add("Cipher#" + std::to_string(made_) + "(" + std::string(key) + "," + std::to_string(n) + ")");
    return std::make_unique<StandInCipher>(log_, key, n, made_);
  }

  std::string status;
  int32_t deviceBlockSize = 400;

 private:
  Log& log_;
  int made_ = 0;
};

class CallControlTest : public ::testing::Test {
 protected:
  CallControlTest() { settings = Settings{}; }
  ~CallControlTest() override {
    control_.reset();
    blockSize = kSavedBlockSize;
  }

  CallControl& Opened() {
    control_->Open();
    log_.Take();
    return *control_;
  }
  // Hands the view's queued posts to the control, as the user-interface thread does.
  void Deliver() {
    while (!view_.posted.empty()) {
      const int message = view_.posted.front();
      view_.posted.pop_front();
      control_->HandleLinkMessage(message);
    }
  }

  const int32_t kSavedBlockSize = blockSize;
  Log log_;
  StandInView view_{log_};
  StandInLink link_{log_};
  StandInParts parts_{log_};
  std::unique_ptr<CallControl> control_ = std::make_unique<CallControl>(view_, link_, parts_);
};

// The device, then both ciphers from the key in force for the device's blocks, all
// before the link starts; both ciphers are published for the link threads.
TEST_F(CallControlTest, OpensInSafeOrder) {
  struct Case {
    int32_t useDefaultKey;
    const char* log;
  };
  const Case cases[] = {
      {1, "Window,Sound(),Cipher#1(noctule,400),Cipher#2(noctule,400),StartLink"},
      {0, "Window,Sound(),Cipher#1(granite cup,400),Cipher#2(granite cup,400),StartLink"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.useDefaultKey);
    Log log;
    StandInView view(log);
    StandInLink link(log);
    StandInParts parts(log);
    settings.useDefaultKey = c.useDefaultKey;
    {
      CallControl control(view, link, parts);
      EXPECT_EQ(control.SoundStatusText(), "");
      control.Open();
      EXPECT_EQ(log.Take(), c.log);
      EXPECT_EQ(link.window, &view);
      ASSERT_NE(sendCipher, nullptr);
      ASSERT_NE(receiveCipher, nullptr);
      EXPECT_NE(sendCipher, receiveCipher);
      EXPECT_EQ(sendCipher->BlockLength(), 400);
      EXPECT_TRUE(view.connectEnabled);
    }
    EXPECT_EQ(sendCipher, nullptr);
    EXPECT_EQ(receiveCipher, nullptr);
  }
}

TEST_F(CallControlTest, SoundStatusComesFromTheDevice) {
  parts_.status = "DirectSoundCreate error.\r\n";
  control_->Open();
  EXPECT_EQ(control_->SoundStatusText(), "DirectSoundCreate error.\r\n");
}

// A second Open keeps the objects of the first and only starts the link again.
TEST_F(CallControlTest, SecondOpenKeepsTheObjects) {
  CallControl& control = Opened();
  CVoiceCipher* send = sendCipher;
  CVoiceCipher* receive = receiveCipher;
  control.Open();
  EXPECT_EQ(log_.Take(), "Window,StartLink");
  EXPECT_EQ(sendCipher, send);
  EXPECT_EQ(receiveCipher, receive);
}

// What each event asks of the link, the sound and CONNECT, from a listening call
// control; "|" marks the end of the pause where a case lets it run.
TEST_F(CallControlTest, EventsDriveLinkSoundAndConnect) {
  enum Step { kConnect, kDisconnect, kCalled, kClosed, kPauseEnds, kClose, kOtherMessage, kRelisten };
  struct Case {
    const char* name;
    std::vector<Step> steps;
    const char* log;
    bool connectEnabled;
    bool pausing;
  };
  const Case cases[] = {
      {"connect", {kConnect}, "Connect off,StopListening,Start", false, false},
      {"disconnect", {kConnect, kDisconnect}, "Connect off,StopListening,Start,StopLink,Stop", false, false},
      {"called", {kCalled}, "Start,Connect off", false, false},
      {"closed: the pause", {kCalled, kClosed}, "Start,Connect off,StopLink,Stop,Connect off,Pause(1000)", false,
       true},
      {"closed: listens again after the pause",
       {kCalled, kClosed, kPauseEnds},
       "Start,Connect off,StopLink,Stop,Connect off,Pause(1000),Connect on,StartLink",
       true,
       false},
      {"failed dial ends like a call", {kConnect, kClosed, kPauseEnds},
       "Connect off,StopListening,Start,StopLink,Stop,Connect off,Pause(1000),Connect on,StartLink", true, false},
      {"close mid-call", {kCalled, kClose}, "Start,Connect off,StopLink,Stop", false, false},
      {"close, then the link reports back", {kCalled, kClose, kClosed, kPauseEnds},
       "Start,Connect off,StopLink,Stop,StopLink,Stop,Connect off,Pause(1000),Connect on", true, false},
      {"close during the pause", {kClosed, kClose, kPauseEnds},
       "StopLink,Stop,Connect off,Pause(1000),StopLink,Stop,Connect on", true, false},
      {"second close does nothing", {kClose, kClose}, "StopLink,Stop", true, false},
      {"no pause, no pause end", {kPauseEnds}, "", true, false},
      {"other messages are ignored", {kOtherMessage}, "", true, false},
      // Settings a link takes as it starts changed: only a link that just listens is
      // started anew.
      {"relisten while listening", {kRelisten}, "StartLink", true, false},
      {"no relisten in a dial", {kConnect, kRelisten}, "Connect off,StopListening,Start", false, false},
      {"no relisten in a call", {kCalled, kRelisten}, "Start,Connect off", false, false},
      {"no relisten in the pause", {kCalled, kClosed, kRelisten},
       "Start,Connect off,StopLink,Stop,Connect off,Pause(1000)", false, true},
      {"relisten after the call", {kCalled, kClosed, kPauseEnds, kRelisten},
       "Start,Connect off,StopLink,Stop,Connect off,Pause(1000),Connect on,StartLink,StartLink", true, false},
      {"no relisten when closing", {kClose, kRelisten}, "StopLink,Stop", true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Log log;
    StandInView view(log);
    StandInLink link(log);
    StandInParts parts(log);
    CallControl control(view, link, parts);
    control.Open();
    log.Take();
    int closes = 0;
    for (Step step : c.steps) {
      switch (step) {
        case kConnect: control.Connect("10.0.5.0"); break;
        case kDisconnect: control.Disconnect(); break;
        case kCalled: control.HandleLinkMessage(WM_PEER_CALLED); break;
        case kClosed: control.HandleLinkMessage(WM_LINK_CLOSED); break;
        case kPauseEnds: control.PauseEnded(); break;
        case kClose: EXPECT_EQ(control.Close(), closes++ == 0); break;
        case kOtherMessage: control.HandleLinkMessage(103); break;
        case kRelisten: control.Relisten(); break;
      }
    }
    EXPECT_EQ(log.Take(), c.log);
    EXPECT_EQ(view.connectEnabled, c.connectEnabled);
    EXPECT_EQ(control.Pausing(), c.pausing);
    EXPECT_EQ(control.Closing(), closes > 0);
  }
}

TEST_F(CallControlTest, ConnectWritesThePeerAddress) {
  CallControl& control = Opened();
  std::snprintf(peerAddress, sizeof peerAddress, "192.168.100.200");
  control.Connect("10.0.5.0");
  EXPECT_STREQ(peerAddress, "10.0.5.0");
  // An over-long text is cut to the buffer, never written past it.
  const std::string longText(400, '7');
  control.Connect(longText.c_str());
  EXPECT_EQ(std::string(peerAddress), longText.substr(0, sizeof peerAddress - 1));
}

// A link whose threads cannot be had reports itself closed; the control tries again
// once per pause, never straight away.
TEST_F(CallControlTest, LinkThatCannotStartIsRetriedAfterEachPause) {
  link_.cannotStart = true;
  control_->Open();
  EXPECT_EQ(log_.Take(), "Window,Sound(),Cipher#1(noctule,400),Cipher#2(noctule,400),StartLink");
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    ASSERT_EQ(view_.posted.size(), 1u);
    Deliver();
    EXPECT_EQ(log_.Take(), "StopLink,Stop,Connect off,Pause(1000)");
    EXPECT_FALSE(view_.connectEnabled);
    control_->PauseEnded();
    EXPECT_EQ(log_.Take(), "Connect on,StartLink");
  }
  // Closing while the report is queued: the pause ends without a new link.
  control_->Close();
  Deliver();
  control_->PauseEnded();
  EXPECT_EQ(log_.Take(), "StopLink,Stop,StopLink,Stop,Connect off,Pause(1000),Connect on");
}

TEST_F(CallControlTest, LinkConnectedAsksTheLink) {
  CallControl& control = Opened();
  EXPECT_FALSE(control.LinkConnected());
  link_.connected = true;
  EXPECT_TRUE(control.LinkConnected());
}

// The end: stop, then join, then the device and the send and receive ciphers go, in
// this order, and the published pointers with them; once only.
TEST_F(CallControlTest, EndJoinsBeforeDeleting) {
  CallControl& control = Opened();
  control.Connect("10.0.5.0");
  log_.Take();
  control.End();
  EXPECT_EQ(log_.Take(), "Stop,StopLink,JoinLink,Window(none),~Sound,~Cipher#1,~Cipher#2");
  EXPECT_EQ(sendCipher, nullptr);
  EXPECT_EQ(receiveCipher, nullptr);
  EXPECT_EQ(control.SoundStatusText(), "");
  control.End();
  control_.reset();
  EXPECT_EQ(log_.Take(), "");
}

TEST_F(CallControlTest, DestructionEndsAnOpenControl) {
  Opened();
  control_.reset();
  EXPECT_EQ(log_.Take(), "Stop,StopLink,JoinLink,Window(none),~Sound,~Cipher#1,~Cipher#2");
}

TEST_F(CallControlTest, NeverOpenedEndsQuietly) {
  control_->End();
  control_.reset();
  EXPECT_EQ(log_.Take(), "");
}

}  // namespace
