// CPace on ristretto255 and SHA-512: the draft's encodings and its four operations.

#include "cipher/Cpace.h"

namespace cpace {
namespace {

constexpr char kDsi[] = "CPaceRistretto255";         // the group's domain separation
constexpr char kDsiIsk[] = "CPaceRistretto255_ISK";  // and that of the session key
constexpr std::size_t kHashBlockBytes = 128;          // SHA-512's input block (s_in_bytes)

std::span<const uint8_t> Text(const char* text, std::size_t withZero) {
  return {reinterpret_cast<const uint8_t*>(text), withZero - 1};
}

// How many bytes prepend_len puts before `length` bytes: its LEB128 encoding.
std::size_t LengthBytes(std::size_t length) {
  std::size_t n = 1;
  while (length >= 0x80) length >>= 7, ++n;
  return n;
}

// prepend_len(data), hashed: the length in LEB128, then the bytes.
void HashWithLength(crypto_hash_sha512_state& state, std::span<const uint8_t> data) {
  uint8_t length[10];
  std::size_t n = 0, left = data.size();
  do {
    length[n] = uint8_t(left & 0x7f);
    left >>= 7;
    if (left != 0) length[n] |= 0x80;
    ++n;
  } while (left != 0);
  crypto_hash_sha512_update(&state, length, n);
  if (!data.empty()) crypto_hash_sha512_update(&state, data.data(), data.size());
}

}  // namespace

void Generator(std::span<const uint8_t> prs, std::span<const uint8_t> ci, std::span<const uint8_t> sid,
               uint8_t generator[kElementBytes], crypto_hash_sha512_state& scratch) {
  const std::span<const uint8_t> dsi = Text(kDsi, sizeof kDsi);
  // The padding makes DSI and PRS fill the hash's first block, so that the secret is
  // absorbed before anything that varies from session to session.
  const std::size_t used = 1 + LengthBytes(prs.size()) + prs.size() + LengthBytes(dsi.size()) + dsi.size();
  const std::size_t padding = kHashBlockBytes > used ? kHashBlockBytes - used : 0;
  static constexpr uint8_t kZeros[kHashBlockBytes] = {};

  uint8_t hash[crypto_core_ristretto255_HASHBYTES];
  static_assert(sizeof hash == crypto_hash_sha512_BYTES);
  crypto_hash_sha512_init(&scratch);
  HashWithLength(scratch, dsi);
  HashWithLength(scratch, prs);
  HashWithLength(scratch, std::span<const uint8_t>(kZeros, padding));
  HashWithLength(scratch, ci);
  HashWithLength(scratch, sid);
  crypto_hash_sha512_final(&scratch, hash);
  crypto_core_ristretto255_from_hash(generator, hash);
  sodium_memzero(hash, sizeof hash);
  sodium_memzero(&scratch, sizeof scratch);
}

void NewScalar(uint8_t scalar[kScalarBytes]) { crypto_core_ristretto255_scalar_random(scalar); }

bool Share(const uint8_t scalar[kScalarBytes], const uint8_t generator[kElementBytes], uint8_t share[kElementBytes]) {
  return crypto_scalarmult_ristretto255(share, scalar, generator) == 0;
}

bool SharedElement(const uint8_t scalar[kScalarBytes], const uint8_t peerShare[kElementBytes],
                   uint8_t shared[kElementBytes]) {
  // The library refuses an encoding that is not an element and a result that is the
  // identity (which a share of small order or the identity itself would give).
  if (crypto_scalarmult_ristretto255(shared, scalar, peerShare) == 0) return true;
  sodium_memzero(shared, kElementBytes);
  return false;
}

void IntermediateKey(std::span<const uint8_t> sid, const uint8_t shared[kElementBytes],
                     const uint8_t initiatorShare[kElementBytes], std::span<const uint8_t> initiatorData,
                     const uint8_t responderShare[kElementBytes], std::span<const uint8_t> responderData,
                     uint8_t isk[kIskBytes], crypto_hash_sha512_state& scratch) {
  crypto_hash_sha512_init(&scratch);
  HashWithLength(scratch, Text(kDsiIsk, sizeof kDsiIsk));
  HashWithLength(scratch, sid);
  HashWithLength(scratch, std::span<const uint8_t>(shared, kElementBytes));
  HashWithLength(scratch, std::span<const uint8_t>(initiatorShare, kElementBytes));
  HashWithLength(scratch, initiatorData);
  HashWithLength(scratch, std::span<const uint8_t>(responderShare, kElementBytes));
  HashWithLength(scratch, responderData);
  crypto_hash_sha512_final(&scratch, isk);
  sodium_memzero(&scratch, sizeof scratch);
}

}  // namespace cpace
