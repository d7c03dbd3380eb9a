#pragma once
// CPace, the balanced password-authenticated key exchange of the IRTF's CFRG
// (draft-irtf-cfrg-cpace), with the group ristretto255 and the hash SHA-512, in its
// initiator-responder form, built from libsodium's ristretto255 and SHA-512 functions.
//
// Both sides turn the shared secret (PRS) into a generator of the group that nobody
// can relate to any other: a generator made from one guess at the secret tells
// nothing about the generator of another. Each side sends its fresh scalar times the
// generator; each multiplies what it received by its own scalar. The two results
// agree only when both sides made the same generator, and a side that answered with
// one guess at the secret cannot, afterwards, test another guess against what it got:
// an active attacker gets one guess per exchange, a passive one none.
//
// The functions are the draft's own, byte for byte (its test vectors check them). The
// hash state they are given carries secret data while they run and is zeroed before
// they return; the caller keeps it, like every other secret here, in locked memory.

#include <sodium.h>

#include <cstddef>
#include <cstdint>
#include <span>

namespace cpace {

inline constexpr std::size_t kElementBytes = crypto_core_ristretto255_BYTES;    // 32
inline constexpr std::size_t kScalarBytes = crypto_core_ristretto255_SCALARBYTES;  // 32
inline constexpr std::size_t kIskBytes = crypto_hash_sha512_BYTES;              // 64

// The generator of the secret `prs` on channel `ci` in session `sid`:
// SHA-512 of lv_cat(DSI, PRS, zero padding, CI, sid), mapped into the group.
void Generator(std::span<const uint8_t> prs, std::span<const uint8_t> ci, std::span<const uint8_t> sid,
               uint8_t generator[kElementBytes], crypto_hash_sha512_state& scratch);

// A fresh secret scalar, never zero.
void NewScalar(uint8_t scalar[kScalarBytes]);

// The share sent to the other side: scalar times generator. False only when the
// generator is not an element of the group (which Generator never gives).
bool Share(const uint8_t scalar[kScalarBytes], const uint8_t generator[kElementBytes], uint8_t share[kElementBytes]);

// The shared element: own scalar times the other side's share, checked as the draft
// asks (scalar_mult_vfy). False when the share is not a valid encoding of an element
// or the result is the identity: the exchange must then be given up.
bool SharedElement(const uint8_t scalar[kScalarBytes], const uint8_t peerShare[kElementBytes],
                   uint8_t shared[kElementBytes]);

// The intermediate session key: SHA-512 of lv_cat(DSI_ISK, sid, K) followed by the
// initiator-responder transcript lv_cat(Ya, ADa) || lv_cat(Yb, ADb).
void IntermediateKey(std::span<const uint8_t> sid, const uint8_t shared[kElementBytes],
                     const uint8_t initiatorShare[kElementBytes], std::span<const uint8_t> initiatorData,
                     const uint8_t responderShare[kElementBytes], std::span<const uint8_t> responderData,
                     uint8_t isk[kIskBytes], crypto_hash_sha512_state& scratch);

}  // namespace cpace
