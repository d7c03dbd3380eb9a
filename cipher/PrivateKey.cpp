#include "cipher/PrivateKey.h"

#include <sodium.h>

#include <algorithm>
#include <cstring>

namespace {

static_assert(PrivateKey::kSalt.size() == crypto_pwhash_SALTBYTES);
static_assert(PrivateKey::kBytes >= crypto_pwhash_BYTES_MIN);

// The voice cipher's reading of a key text: to the first zero byte, at most 1024 bytes.
std::string_view KeyBytes(std::string_view text) {
  text = text.substr(0, std::min<std::size_t>(text.size(), 1024));
  return text.substr(0, std::min(text.size(), text.find('\0')));
}

// Argon2id's last hash leaves the key in locals of the library that nobody clears.
// The derivation runs in this frame, which keeps it at least a kilobyte down the
// stack, and ClearStackBelow, called from the same depth, then clears everything
// from just below its own frame's top: all the library wrote.
[[gnu::noinline]] int DeriveBelow(uint8_t* key, std::string_view text, const PasswordCost& cost) {
  volatile unsigned char spacer[1024];
  spacer[0] = 0;
  const int derived = crypto_pwhash(key, PrivateKey::kBytes, text.data(), text.size(),
                                    reinterpret_cast<const unsigned char*>(PrivateKey::kSalt.data()),
                                    cost.opsLimit, cost.memLimit, crypto_pwhash_ALG_ARGON2ID13);
  spacer[sizeof spacer - 1] = spacer[0];
  return derived;
}

[[gnu::noinline]] void ClearStackBelow() {
  volatile unsigned char area[64 * 1024];
  sodium_memzero(const_cast<unsigned char*>(area), sizeof area);
}

}  // namespace

PrivateKeyResult PrivateKey::Derive(std::string_view keyText, const PasswordCost& cost) {
  PrivateKeyResult result;
  const std::string_view text = KeyBytes(keyText);
  if (text.empty()) {
    result.status = PrivateKeyStatus::kEmptyKey;
    return result;
  }
  std::unique_ptr<PrivateKey> key(new PrivateKey);
  if (!key->bytes_.ok()) return result;  // kUnavailable
  const auto start = std::chrono::steady_clock::now();
  const int derived = DeriveBelow(*key->bytes_, text, cost);
  result.took = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start);
  if (derived != 0) {
    ClearStackBelow();
    result.status = PrivateKeyStatus::kNoMemory;
    return result;
  }
  key->bytes_.MakeReadOnly();  // a system that refuses leaves it writable, still locked
  ClearStackBelow();
  result.status = PrivateKeyStatus::kReady;
  result.key = std::move(key);
  return result;
}
