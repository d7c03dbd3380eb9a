#include "call/CallParts.h"

#include "sound/CSoundDevice.h"

namespace {

// The one sound device, named by soundDevice from its construction to its end.
class DeviceSound final : public CallSound {
 public:
  DeviceSound() { soundDevice = &device_; }
  ~DeviceSound() override { soundDevice = nullptr; }  // then device_ stops and goes

  const std::string& StatusText() const override { return device_.statusText; }
  void Start() override { device_.Start(); }
  void Stop() override { device_.Stop(); }

 private:
  CSoundDevice device_;
};

class RealParts final : public CallParts {
 public:
  std::unique_ptr<CallSound> MakeSound() override { return std::make_unique<DeviceSound>(); }
  std::unique_ptr<CVoiceCipher> MakeCipher(std::string_view key, int32_t blockLength) override {
    return std::make_unique<CVoiceCipher>(key, blockLength);  // the class's own new: secret memory
  }
};

}  // namespace

CallParts& DeviceParts() {
  static RealParts parts;
  return parts;
}
