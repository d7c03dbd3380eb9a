/*
 * Doubles for the link, sound and cipher interfaces append short tokens to one shared list, so a
 * test can check an order of operations by comparing one string. The variables starting with
 * "next" are read when a sound device is made and must be set before that, while those starting
 * with "link" are read on each query and can change mid-test. Link and Parts return the same
 * objects for the whole process, so what one test leaves behind reaches the next unless Reset runs
 * between them.
 */
#include "Fakes.h"

#include <memory>

#include "settings/StreamFormat.h"
#include "sound/CSoundDevice.h"
#include "sound/SoundBackend.h"
#include "sound/SoundState.h"

namespace fake {

std::vector<std::string> calls;
std::string nextStatusText;
int nextBlockSize = 2000;
bool linkConnected = true;
uint32_t linkPeer = 0;
bool linkPrivate = false;
LinkEnd linkEnd = LinkEnd::kNone;

namespace {

LinkWindow* linkWindow = nullptr;

class RecordingLink final : public CallLink {
 public:
  void SetWindow(LinkWindow* window) override { linkWindow = window; }
  void Start() override { calls.push_back("StartLink"); }
  void Stop() override { calls.push_back("StopLink"); }
  void StopListening() override { calls.push_back("StopListening"); }
  void Join() override { calls.push_back("JoinLink"); }
  bool Connected() override { return linkConnected; }
  uint32_t Peer() override { return linkPeer; }
  LinkEnd EndReason() override { return linkEnd; }
  bool Private() override { return linkPrivate; }
};

// A sound layer with no device at all: the device made on it never starts.
class NoBuffer final : public SoundBuffer {
 public:
  int WaitNotification(int) override { return -1; }
  // Sets the length to 0 as well as returning null, so a caller that goes by the length alone also
  // finds no room to write.
  uint8_t* Lock(int32_t, int32_t, int32_t* lockedLength) override {
    *lockedLength = 0;
    return nullptr;
  }
  void Unlock(uint8_t*, int32_t) override {}
};
class NoSound final : public SoundBackend {
 public:
  bool Open(SoundStep, const SoundSetup&) override { return false; }
  SoundBuffer* Playback() override { return &playback_; }
  SoundBuffer* Capture() override { return &capture_; }
  void Start() override {}
  void Stop() override {}

 private:
  NoBuffer playback_;
  NoBuffer capture_;
};

class RecordingSound final : public CallSound {
 public:
  // Takes a copy of nextStatusText, so changing the global later affects only devices made
  // afterwards.
  RecordingSound() : status_(nextStatusText), device_(std::make_unique<NoSound>()) {
    blockSize = nextBlockSize;
    // Named by soundDevice while it lives, as the real one is.
    soundDevice = &device_;
    calls.push_back("Sound()");
  }
  ~RecordingSound() override {
    // The destructor body runs before the members are destroyed, so soundDevice is null by the
    // time device_ goes.
    soundDevice = nullptr;
    calls.push_back("~Sound");
  }
  const std::string& StatusText() const override { return status_; }
  void Start() override {
    calls.push_back("Start");
    audioRunning.store(1, std::memory_order_release);
  }
  void Stop() override {
    calls.push_back("Stop");
    audioRunning.store(0, std::memory_order_release);
  }

 private:
  std::string status_;
  CSoundDevice device_;
};

class RecordingCipher final : public CVoiceCipher {
 public:
  RecordingCipher(std::string_view key, int32_t n) : CVoiceCipher(key, n) {}
  ~RecordingCipher() override { calls.push_back("~Cipher"); }
};

class RecordingParts final : public CallParts {
 public:
  std::unique_ptr<CallSound> MakeSound() override { return std::make_unique<RecordingSound>(); }
  std::unique_ptr<CVoiceCipher> MakeCipher(std::string_view key, int32_t n) override {
    // Recorded before the cipher is built: key "noctule" with n 2000 gives "Cipher(noctule,2000)".
    // The destructor's token carries no key, so two ciphers going away look alike in the list.
    calls.push_back("Cipher(" + std::string(key) + "," + std::to_string(n) + ")");
    return std::make_unique<RecordingCipher>(key, n);
  }
};

}  // namespace

CallLink& Link() {
  static RecordingLink link;
  return link;
}

CallParts& Parts() {
  static RecordingParts parts;
  return parts;
}

LinkWindow* LinkWindowSet() { return linkWindow; }

void Reset() {
  // These values repeat the initialisers at the top, so a default changed there must change here
  // too.
  calls.clear();
  nextStatusText.clear();
  nextBlockSize = 2000;
  linkConnected = true;
  linkPeer = 0;
  linkEnd = LinkEnd::kNone;
  linkPrivate = false;
}

std::string CallList() {
  std::string out;
  for (const std::string& c : calls) {
    if (!out.empty()) out += ",";
    out += c;
  }
  return out;
}

}  // namespace fake
