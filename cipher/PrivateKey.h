#pragma once
// The private-call key: 32 bytes derived once, at start-up, from the common key text
// with Argon2id (libsodium's crypto_pwhash), so that every guess at the text costs an
// attacker the same work. Both peers derive the same key from the same text: the
// salt is fixed and the cost is part of the handshake's version (docs/privacy.md).
//
// The key lives in locked, read-only memory out of core dumps (LockedSecret) and is
// zeroed when the object goes. It is only ever read after derivation, so the two
// link threads may share one object.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>

#include "cipher/LockedSecret.h"

// What one derivation costs: Argon2id passes over memLimit bytes.
struct PasswordCost {
  unsigned long long opsLimit;
  std::size_t memLimit;
};

// The cost of the private-call key: 3 passes over 128 MiB, about 0.3 s on one core
// of the machine it was chosen on (docs/privacy.md). Part of the wire: a peer with
// another cost derives another key.
inline constexpr PasswordCost kPrivateKeyCost{3, std::size_t(128) << 20};

enum class PrivateKeyStatus : uint8_t {
  kReady,
  kEmptyKey,     // no key text to derive from
  kUnavailable,  // the library did not start, or no locked memory for the key
  kNoMemory,     // the derivation did not get its working memory
};

class PrivateKey;

struct PrivateKeyResult {
  PrivateKeyStatus status = PrivateKeyStatus::kUnavailable;
  std::unique_ptr<PrivateKey> key;   // set only with kReady
  std::chrono::microseconds took{};  // how long the derivation ran
};

class PrivateKey {
 public:
  static constexpr std::size_t kBytes = 32;
  // The fixed salt: exactly crypto_pwhash_SALTBYTES (16) bytes.
  static constexpr std::string_view kSalt = "FYX private call";

  // Derives the key from the key text (code page 932 bytes), taken as the voice cipher
  // takes it: up to its first zero byte and at most its first 1024 bytes. Blocks for
  // the derivation (kPrivateKeyCost: a few tenths of a second, memLimit bytes of
  // working memory, released before it returns). Leaves no copy of the text or the key
  // outside locked memory. Thread-safe.
  static PrivateKeyResult Derive(std::string_view keyText, const PasswordCost& cost = kPrivateKeyCost);

  ~PrivateKey() = default;
  PrivateKey(const PrivateKey&) = delete;
  PrivateKey& operator=(const PrivateKey&) = delete;

  // The key's bytes, read-only, valid as long as the object.
  std::span<const uint8_t, kBytes> Bytes() const noexcept { return std::span<const uint8_t, kBytes>(*bytes_); }

 private:
  PrivateKey() = default;
  using Key = uint8_t[kBytes];
  LockedSecret<Key> bytes_;
};
