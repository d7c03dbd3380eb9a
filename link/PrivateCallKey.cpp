#include "link/PrivateCallKey.h"

#include <cstdio>
#include <memory>
#include <thread>

#include "cipher/PrivateKey.h"
#include "platform/CoreDumps.h"
#include "settings/ExtSettings.h"
#include "settings/Settings.h"

Note privateKeyNote;

namespace {

std::atomic<int32_t> keyState{int32_t(PrivateKeyState::kNone)};
// Written by the derivation's thread before it stores kReady (release).
std::unique_ptr<PrivateKey> readyKey;
std::thread deriving;  // user-interface thread only
bool keptOutOfDumps = false;
char derivedText[64];  // the note of a derivation that succeeded

void Publish(PrivateKeyState state) {
  keyState.store(int32_t(state), std::memory_order_release);
  keyState.notify_all();
}

}  // namespace

bool PrivateKeyTextUsable(const Settings& values, const KeyString& preset) {
  if (values.useDefaultKey != 0) return false;
  const std::string_view key = values.userKey.view();
  return !key.empty() && key != kFactoryUserKey && key != preset.view();
}

void PreparePrivateCalls() {
  if (!extSettings.privateCall) return;
  if (!keptOutOfDumps) {
    keptOutOfDumps = true;
    if (!KeepOutOfCoreDumps()) std::fprintf(stderr, "fyx: the process could not be kept out of core dumps\n");
  }
  if (PrivateKeyNow() != PrivateKeyState::kNone) return;
  if (!PrivateKeyTextUsable(settings, defaultCommonKey)) {
    privateKeyNote.Set(kPrivateKeyRefusedText);
    Publish(PrivateKeyState::kRefused);
    return;
  }
  Publish(PrivateKeyState::kDeriving);
  // The thread's own copy of the text lives in secret memory and is cleared with it.
  deriving = std::thread([text = KeyString(settings.userKey)] {
    PrivateKeyResult result = PrivateKey::Derive(text.view());
    if (result.status != PrivateKeyStatus::kReady) {
      privateKeyNote.Set(kPrivateKeyFailedText);
      Publish(PrivateKeyState::kFailed);
      return;
    }
    readyKey = std::move(result.key);
    std::snprintf(derivedText, sizeof derivedText, "Private key derived in %.2f s.\r\n",
                  double(result.took.count()) / 1e6);
    privateKeyNote.Set(derivedText);
    Publish(PrivateKeyState::kReady);
  });
}

PrivateKeyState PrivateKeyNow() { return PrivateKeyState(keyState.load(std::memory_order_acquire)); }

const PrivateKey* ReadyPrivateKey() {
  return PrivateKeyNow() == PrivateKeyState::kReady ? readyKey.get() : nullptr;
}

const PrivateKey* AwaitPrivateKey(const CancelSignal& cancel, int pollMs) {
  while (PrivateKeyNow() == PrivateKeyState::kDeriving && !cancel.IsRaised()) cancel.Sleep(pollMs);
  return ReadyPrivateKey();
}

void JoinPrivateKey() {
  if (deriving.joinable()) deriving.join();
  Publish(PrivateKeyState::kNone);
  readyKey.reset();
}
