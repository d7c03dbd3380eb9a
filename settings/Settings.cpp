#include "settings/Settings.h"

#include <cstring>
#include <fstream>
#include <iterator>

#include "settings/FileReplace.h"
#include "settings/LittleEndian.h"

Settings settings;
std::string defaultCommonKey = "noctule";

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

bool InRange(int32_t v, int32_t lo, int32_t hi) { return v >= lo && v <= hi; }

// Values a damaged file may hold that the rest of the program must never see
// go back to their factory values. cipherRounds has its own rule.
void RepairOutOfRange(Settings& s) {
  const Settings factory;
  auto keep = [&](int32_t Settings::*f, bool ok) {
    if (!ok) s.*f = factory.*f;
  };
  keep(&Settings::bufferCount, InRange(s.bufferCount, 3, 16));
  keep(&Settings::sampleBits, s.sampleBits == 8 || s.sampleBits == 16);
  keep(&Settings::port1, InRange(s.port1, 1, 65535));
  keep(&Settings::port2, InRange(s.port2, 1, 65535));
  keep(&Settings::sampleRate, InRange(s.sampleRate, 2000, 16000));
  keep(&Settings::singleCpu, InRange(s.singleCpu, 0, 1));
  keep(&Settings::highPriority, InRange(s.highPriority, 0, 1));
  keep(&Settings::encryption, InRange(s.encryption, 0, 1));
  keep(&Settings::useDefaultKey, InRange(s.useDefaultKey, 0, 1));
  keep(&Settings::autoClear, InRange(s.autoClear, 0, 1));
  keep(&Settings::clearThreshold, InRange(s.clearThreshold, 2, 12));
  keep(&Settings::clearDelay, InRange(s.clearDelay, 5, 30));
  if (uint32_t(s.cipherRounds) > 128) s.cipherRounds = 8;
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
    s.userKey.assign(key, strnlen(key, keyBytes));
  }
  return s;
}

void LoadSettings() {
  std::ifstream in(kSettingsFileName, std::ios::binary);
  if (!in) return;
  // Only the first 52 + 1024 bytes can matter; read no more than that.
  std::string image(kHeaderBytes + kMaxUserKeyBytes, '\0');
  in.read(image.data(), std::streamsize(image.size()));
  image.resize(std::size_t(in.gcount()));
  settings = ParseSettings(reinterpret_cast<const unsigned char*>(image.data()), image.size());
}

std::string SerializeSettings(const Settings& values) {
  std::string out;
  out.reserve(kHeaderBytes + values.userKey.size());
  for (auto field : kFields) AppendLe(out, uint32_t(values.*field), 4);
  out.append(values.userKey, 0, kMaxUserKeyBytes);
  return out;
}

bool SaveSettings(const Settings& values) {
  // The file holds the user's key: owner-only. Written whole or not at all, so a
  // failed save (a full disk, say) keeps the settings saved before.
  return ReplaceFile(kSettingsFileName, SerializeSettings(values), 0600);
}

void LoadDefaultCommonKey(const char* path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return;
  std::string key(kMaxUserKeyBytes + 2, '\0');
  in.read(key.data(), std::streamsize(key.size()));
  key.resize(std::size_t(in.gcount()));
  while (!key.empty() && (key.back() == '\n' || key.back() == '\r')) key.pop_back();
  key.resize(strnlen(key.c_str(), key.size()));
  if (key.empty() || key.size() > kMaxUserKeyBytes) return;
  defaultCommonKey = std::move(key);
}

const std::string& EffectiveKeyText() {
  return settings.useDefaultKey ? defaultCommonKey : settings.userKey;
}

int32_t EffectiveRounds() { return settings.useDefaultKey ? 2 : settings.cipherRounds; }
