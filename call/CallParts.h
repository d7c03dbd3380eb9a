#pragma once
// The objects of the calls whose life call control holds: the sound device and the
// two ciphers. DeviceParts makes the real ones; tests give stand-ins.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "cipher/CVoiceCipher.h"

// The sound device as call control uses it.
class CallSound {
 public:
  virtual ~CallSound() = default;
  // "" when the device is ready, else the message of its first failed step.
  virtual const std::string& StatusText() const = 0;
  // CSoundDevice::Start: the pumps run and audioRunning is set. Harmless when
  // running or failed.
  virtual void Start() = 0;
  // CSoundDevice::Stop: audioRunning cleared, the pumps joined. Harmless when stopped.
  virtual void Stop() = 0;
};

class CallParts {
 public:
  virtual ~CallParts() = default;
  // The sound device on the default devices. Never null; a failed device says so in
  // its StatusText. User-interface thread; may block while the sound server answers.
  virtual std::unique_ptr<CallSound> MakeSound() = 0;
  // A cipher for blocks of `blockLength` bytes from `key`. Never null.
  virtual std::unique_ptr<CVoiceCipher> MakeCipher(std::string_view key, int32_t blockLength) = 0;
};

// The real parts: a CSoundDevice, published as soundDevice while it lives, and
// CVoiceCipher objects.
CallParts& DeviceParts();
