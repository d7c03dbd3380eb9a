#pragma once
// The settings record and the settings file "fyx_ini.dat".
//
// One process-wide record, loaded once at start-up before any thread exists and
// only read afterwards; new values take effect at the next start.

#include <cstddef>
#include <cstdint>
#include <string>

#include "settings/KeyString.h"

inline constexpr const char* kSettingsFileName = "fyx_ini.dat";
inline constexpr std::size_t kMaxUserKeyBytes = 1024;
inline constexpr const char* kFactoryUserKey = "granite cup";

// The range of a numeric setting, both ends included: what the settings dialog
// lets through and what LoadSettings keeps of a stored value.
struct SettingRange {
  int32_t low;
  int32_t high;
  constexpr bool Holds(int64_t value) const { return value >= low && value <= high; }
};
inline constexpr SettingRange kPortRange{1, 65535};
inline constexpr SettingRange kBufferCountRange{3, 16};
inline constexpr SettingRange kSampleRateRange{2000, 16000};
inline constexpr SettingRange kClearThresholdRange{2, 12};
inline constexpr SettingRange kClearDelayRange{5, 30};
// The dialog's range; of a stored value the reader repairs only one above 128.
inline constexpr SettingRange kCipherRoundsRange{1, 128};
inline constexpr SettingRange kSwitchRange{0, 1};  // the on/off settings

struct Settings {
  int32_t bufferCount = 6;     // 3..16 slots in use per ring
  int32_t sampleBits = 16;     // 8 or 16
  int32_t port1 = 9090;        // 1..65535
  int32_t port2 = 9091;        // 1..65535
  int32_t sampleRate = 8000;   // 2000..16000 Hz
  int32_t singleCpu = 0;       // 0/1: pin the process to the first CPU
  int32_t highPriority = 0;    // 0/1: raise the scheduling priority
  int32_t encryption = 1;      // 0/1: encipher every block on the wire
  int32_t useDefaultKey = 1;   // 0/1: key with defaultCommonKey instead of userKey
  int32_t autoClear = 1;       // 0/1: automatic clearing of an over-full receive ring
  int32_t clearThreshold = 3;  // 2..12
  int32_t clearDelay = 6;      // 5..30 seconds
  int32_t cipherRounds = 8;    // 1..128 (0 only from a hand-edited file)
  // The user's common key as code page 932 bytes, at most kMaxUserKeyBytes, kept
  // out of core dumps.
  KeyString userKey = kFactoryUserKey;
};

// The values in force. Written only by LoadSettings (and by tests while no thread runs).
extern Settings settings;

// Fills `settings` from "fyx_ini.dat" in the current directory, then sets blockSize
// from them. A missing file, or one that is to be taken as missing (reached by
// another user's link, not a regular file, unreadable: said on stderr), leaves the
// factory values; a field the file does not reach in full keeps its factory value;
// a value out of its range falls back to the factory value (cipherRounds above 128
// unsigned becomes 8, a stored 0 stays 0); a key of fewer than 4 bytes becomes
// "granite cup". Never fails. At start-up, before any thread starts.
void LoadSettings();

// Writes `values` to "fyx_ini.dat" (52 + key bytes, little-endian). A new file is
// created readable and writable by its owner only. Errors are silently ignored;
// returns whether the whole file was written, for callers that care, with errno
// telling why not (as ReplaceFile: a link of another user at the name is refused).
bool SaveSettings(const Settings& values);

// Parses a settings file image exactly as LoadSettings does (for tests and LoadSettings).
Settings ParseSettings(const unsigned char* data, std::size_t size);

// Serialises `values` to the settings file layout. (For checks: the copy of the key
// it returns is ordinary memory. SaveSettings keeps its copy secret.)
std::string SerializeSettings(const Settings& values);

// The installation's common key, used instead of userKey while useDefaultKey is set.
// Read at start-up from the file CommonKeyFile() names, that of the installation the
// program runs from; "noctule" when that is absent.
// Never shown, logged or written anywhere else; kept out of core dumps.
extern KeyString defaultCommonKey;

// Reads defaultCommonKey from `path` (one line; a trailing newline is dropped).
// A missing or unusable file (empty, over 1024 bytes, not a regular file: the last
// said on stderr) leaves the factory value. Never blocks.
void LoadDefaultCommonKey(const char* path);

// The key text both ciphers are built from: defaultCommonKey or userKey.
const KeyString& EffectiveKeyText();
