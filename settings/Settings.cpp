#include "settings/Settings.h"

#include <unistd.h>

#include <cstring>

#include "cipher/SecretMemory.h"
#include "settings/FileReplace.h"
#include "settings/LittleEndian.h"
#include "settings/OwnFile.h"
#include "settings/StreamFormat.h"

Settings settings;
KeyString defaultCommonKey = "noctule";

namespace {

constexpr std::size_t kFieldCount = 13;
constexpr std::size_t kHeaderBytes = kFieldCount * 4;

// The thirteen numeric fields in file order.
int32_t Settings::* const kFields[kFieldCount] = {
    &Settings::bufferCount,  &Settings::sampleBits,    &Settings::port1,
    &Settings::port2,        &Settings::sampleRate,    &Settings::singleCpu,
    &Settings::highPriority, &Settings::encryption,    &Settings::useDefaultKey,
    &Settings::autoClear,    &Settings::clearThreshold, &Settings::clearDelay,
    &Settings::cipherRounds,
};

// Values a damaged file may hold that the rest of the program must never see
// go back to their factory values. cipherRounds has its own rule.
void RepairOutOfRange(Settings& s) {
  const Settings factory;
  auto keep = [&](int32_t Settings::*f, bool ok) {
    if (!ok) s.*f = factory.*f;
  };
  keep(&Settings::bufferCount, kBufferCountRange.Holds(s.bufferCount));
  keep(&Settings::sampleBits, s.sampleBits == 8 || s.sampleBits == 16);
  keep(&Settings::port1, kPortRange.Holds(s.port1));
  keep(&Settings::port2, kPortRange.Holds(s.port2));
  keep(&Settings::sampleRate, kSampleRateRange.Holds(s.sampleRate));
  keep(&Settings::singleCpu, kSwitchRange.Holds(s.singleCpu));
  keep(&Settings::highPriority, kSwitchRange.Holds(s.highPriority));
  keep(&Settings::encryption, kSwitchRange.Holds(s.encryption));
  keep(&Settings::useDefaultKey, kSwitchRange.Holds(s.useDefaultKey));
  keep(&Settings::autoClear, kSwitchRange.Holds(s.autoClear));
  keep(&Settings::clearThreshold, kClearThresholdRange.Holds(s.clearThreshold));
  keep(&Settings::clearDelay, kClearDelayRange.Holds(s.clearDelay));
  if (uint32_t(s.cipherRounds) > uint32_t(kCipherRoundsRange.high)) s.cipherRounds = factory.cipherRounds;
}

}  // namespace

Settings ParseSettings(const unsigned char* data, std::size_t size) {
  Settings s;
  for (std::size_t i = 0; i < kFieldCount; ++i) {
    if (size < (i + 1) * 4) break;  // a field cut short keeps its factory value
    s.*kFields[i] = int32_t(ReadLe32(data + i * 4));
  }
  RepairOutOfRange(s);
  std::size_t keyBytes = size > kHeaderBytes ? size - kHeaderBytes : 0;
  if (keyBytes > kMaxUserKeyBytes) keyBytes = kMaxUserKeyBytes;
  if (keyBytes < 4) {
    s.userKey = kFactoryUserKey;
  } else {
    // The key is a zero-terminated text: a zero byte inside it ends it there.
    const char* key = reinterpret_cast<const char*>(data + kHeaderBytes);
    s.userKey = std::string_view(key, strnlen(key, keyBytes));
  }
  return s;
}

void LoadSettings() {
  const int fd = OpenFileForReading(kSettingsFileName, /*ownLinksOnly=*/true);
  if (fd >= 0) {
    // Only the first 52 + 1024 bytes can matter; read no more than that. The image
    // holds the key, so it is secret memory too.
    SecretBuffer image(kHeaderBytes + kMaxUserKeyBytes);
    const std::size_t size = ReadUpTo(fd, image.data(), image.size());
    ::close(fd);
    settings = ParseSettings(image.data(), size);
  }
  SetBlockSizeFromSettings();
}

namespace {

// Writes the settings file image of `values` to `out` (room for 52 + 1024 bytes);
// returns its length.
std::size_t SerializeInto(const Settings& values, unsigned char* out) {
  std::size_t at = 0;
  for (auto field : kFields) {
    const uint32_t v = uint32_t(values.*field);
    for (int i = 0; i < 4; ++i) out[at++] = static_cast<unsigned char>((v >> (8 * i)) & 0xFF);
  }
  const std::string_view key = values.userKey.view().substr(0, kMaxUserKeyBytes);
  std::memcpy(out + at, key.data(), key.size());
  return at + key.size();
}

}  // namespace

std::string SerializeSettings(const Settings& values) {
  unsigned char image[kHeaderBytes + kMaxUserKeyBytes];
  const std::size_t size = SerializeInto(values, image);
  std::string out(reinterpret_cast<const char*>(image), size);
  ClearSecret(image, sizeof image);
  return out;
}

bool SaveSettings(const Settings& values) {
  // The file holds the user's key: owner-only. Written whole or not at all, so a
  // failed save (a full disk, say) keeps the settings saved before.
  SecretBuffer image(kHeaderBytes + kMaxUserKeyBytes);
  const std::size_t size = SerializeInto(values, image.data());
  return ReplaceFile(kSettingsFileName, std::string_view(reinterpret_cast<const char*>(image.data()), size), 0600);
}

void LoadDefaultCommonKey(const char* path) {
  const int fd = OpenFileForReading(path, /*ownLinksOnly=*/false);
  if (fd < 0) return;
  SecretBuffer text(kMaxUserKeyBytes + 2);
  std::size_t size = ReadUpTo(fd, text.data(), text.size());
  ::close(fd);
  const char* key = reinterpret_cast<const char*>(text.data());
  while (size > 0 && (key[size - 1] == '\n' || key[size - 1] == '\r')) --size;
  size = strnlen(key, size);
  if (size == 0 || size > kMaxUserKeyBytes) return;
  defaultCommonKey = std::string_view(key, size);
}

const KeyString& EffectiveKeyText() {
  return settings.useDefaultKey ? defaultCommonKey : settings.userKey;
}

