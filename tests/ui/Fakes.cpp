#include "Fakes.h"

#include "link/CipherBlock.h"
#include "link/LinkControl.h"
#include "link/LinkFlags.h"
#include "settings/StreamFormat.h"
#include "sound/CSoundDevice.h"
#include "sound/SoundState.h"

namespace fake {

std::vector<std::string> calls;
std::string nextStatusText;
int nextBlockSize = 2000;
bool linkConnected = true;

void Reset() {
  calls.clear();
  nextStatusText.clear();
  nextBlockSize = 2000;
  linkConnected = true;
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

// The link.
char peerAddress[256];
namespace {
LinkWindow* linkWindow = nullptr;
}
void SetLinkWindow(LinkWindow* window) { linkWindow = window; }
int StartLink() {
  fake::calls.push_back("StartLink");
  return 1;
}
int StopLink() {
  fake::calls.push_back("StopLink");
  return 1;
}
int StopListening() {
  fake::calls.push_back("StopListening");
  return 1;
}
void JoinLink() { fake::calls.push_back("JoinLink"); }
bool LinkConnected() { return fake::linkConnected; }

// The sound device.
CSoundDevice* soundDevice = nullptr;
CSoundDevice::CSoundDevice() {
  statusText = fake::nextStatusText;
  blockSize = fake::nextBlockSize;
  fake::calls.push_back("Sound()");
}
CSoundDevice::~CSoundDevice() { fake::calls.push_back("~Sound"); }
int CSoundDevice::Start() {
  fake::calls.push_back("Start");
  audioRunning.store(1, std::memory_order_release);
  return 1;
}
int CSoundDevice::Stop() {
  fake::calls.push_back("Stop");
  audioRunning.store(0, std::memory_order_release);
  return 1;
}

// The ciphers.
CVoiceCipher* sendCipher = nullptr;
CVoiceCipher* receiveCipher = nullptr;
CVoiceCipher::CVoiceCipher(std::string_view key, int32_t n) {
  fake::calls.push_back("Cipher(" + std::string(key) + "," + std::to_string(n) + ")");
}
CVoiceCipher::~CVoiceCipher() { fake::calls.push_back("~Cipher"); }
int CVoiceCipher::Encipher(uint8_t*, int32_t) { return 0; }
int CVoiceCipher::Decipher(uint8_t*, int32_t) { return 0; }
void EncipherBlock(uint8_t*) {}
void DecipherBlock(uint8_t*) {}
