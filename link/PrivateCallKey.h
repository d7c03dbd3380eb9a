#pragma once
// The private key of this run (PrivateKey), for the link threads of private calls.
//
// The key is derived once per run, from the user key, on a thread of its own: the
// derivation takes a few tenths of a second, which the user-interface thread must not
// stand still for. A link thread that needs the key before it is ready waits for it.
// Only the user's own key can make one: the factory key and the preset common key are
// known to everyone who has FYX, so a private call refuses them.

#include <atomic>
#include <cstdint>

#include "link/CancelSignal.h"
#include "link/Note.h"

class PrivateKey;
struct Settings;
class KeyString;

enum class PrivateKeyState : int32_t {
  kNone,      // private calls have not been asked for in this run
  kDeriving,  // the derivation runs
  kReady,     // ReadyPrivateKey() gives the key
  kRefused,   // the classic settings use the factory key or the preset common key
  kFailed,    // the derivation failed (no memory, no library)
};

// Whether `values` key the calls with a text a private call may take: the user key,
// chosen (useDefaultKey 0), not empty, and neither the factory user key nor the text
// of the preset common key `preset`.
bool PrivateKeyTextUsable(const Settings& values, const KeyString& preset);

// When extSettings.privateCall is on: keeps the process out of core dumps (once per
// run) and, the first time, starts deriving the private key from settings.userKey,
// or marks it refused when PrivateKeyTextUsable says no (privateKeyNote says which).
// Otherwise, and on later calls, nothing. User-interface thread; at start-up and
// before every link starts.
void PreparePrivateCalls();

// Where the key stands; acquire order, so kReady makes ReadyPrivateKey valid. Any thread.
PrivateKeyState PrivateKeyNow();

// The key once PrivateKeyNow() is kReady, else null. Lives until JoinPrivateKey.
const PrivateKey* ReadyPrivateKey();

// Waits until the derivation is over, or `cancel` is raised, sleeping `pollMs` at a
// time; then the key, or null (refused, failed, never asked for, cancelled). Link threads.
const PrivateKey* AwaitPrivateKey(const CancelSignal& cancel, int pollMs);

// Waits for a derivation still running and lets the key go. At the end of the run,
// on the user-interface thread, after the link threads have been joined.
void JoinPrivateKey();

// The status box's line of the key: how long its derivation took, or why there is
// none. Set once, by the derivation's thread or PreparePrivateCalls.
extern Note privateKeyNote;

inline constexpr const char* kPrivateKeyRefusedText =
    "Private calls need a user key of your own (not the factory key or the preset common key).\r\n";
inline constexpr const char* kPrivateKeyFailedText = "Private key could not be made.\r\n";
