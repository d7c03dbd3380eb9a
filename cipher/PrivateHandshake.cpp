// The private-call handshake: its records, its key derivation and the checks of
// each record.

#include "cipher/PrivateHandshake.h"

#include "cipher/Cpace.h"

#include <sodium.h>

#include <algorithm>
#include <cstring>

namespace {

// Record layout: magic, version, kind, connection, reason, six zero bytes, then two
// fields of 32 bytes (A: an X25519 public key or the transcript hash; B: a CPace share
// or a proof tag). Every byte not in use is zero and is checked to be.
constexpr uint8_t kMagic[6] = {'F', 'Y', 'X', '-', 'P', 'C'};
constexpr std::size_t kVersionAt = 6, kKindAt = 7, kConnectionAt = 8, kReasonAt = 9, kHeaderBytes = 16;
constexpr std::size_t kFieldA = 16, kFieldB = 48, kFieldBytes = 32;
static_assert(kFieldA == kHeaderBytes && kFieldB + kFieldBytes == PrivateHandshake::kRecordBytes);

enum Kind : uint8_t { kHello = 1, kReply = 2, kCallerProof = 3, kAnswererProof = 4, kRefusal = 5 };
enum Reason : uint8_t { kNoReason = 0, kReasonKeyMismatch = 1, kReasonTampered = 2 };

// Domain labels: of the transcript hash, of the key derivation, and the channel of the
// password exchange (followed by the connection's number, so that each connection's
// exchange has a generator of its own).
constexpr char kTranscriptLabel[] = "FYX private call handshake 2";
constexpr char kKdfContext[crypto_kdf_CONTEXTBYTES + 1] = "FYXcall2";
constexpr char kChannelLabel[] = "FYX private call";
enum SubkeyId : uint64_t { kCallerProofKeyId = 1, kAnswererProofKeyId = 2, kSoundKeyId = 3 };

static_assert(crypto_kx_PUBLICKEYBYTES == kFieldBytes && crypto_kx_SECRETKEYBYTES == 32);
static_assert(crypto_kx_SESSIONKEYBYTES == 32 && crypto_auth_BYTES == kFieldBytes && crypto_auth_KEYBYTES == 32);
static_assert(crypto_kdf_KEYBYTES == 32 && crypto_generichash_BYTES == kFieldBytes);
static_assert(cpace::kElementBytes == kFieldBytes);
static_assert(cpace::kIskBytes >= crypto_generichash_KEYBYTES_MIN && cpace::kIskBytes <= crypto_generichash_KEYBYTES_MAX);

const uint8_t kNoKey[PrivateHandshake::kSoundKeyBytes] = {};

bool AllZero(const uint8_t* p, std::size_t n) { return sodium_is_zero(p, n) == 1; }

}  // namespace

struct PrivateHandshake::Secrets {
  crypto_hash_sha512_state hashing;  // the password exchange's, while it runs
  uint8_t generator[cpace::kElementBytes];  // made from the private key: as secret as it
  uint8_t scalar[cpace::kScalarBytes];
  uint8_t shared[cpace::kElementBytes];
  uint8_t isk[cpace::kIskBytes];            // the password exchange's result
  crypto_generichash_state mixing;  // keyed with that result while it runs
  uint8_t publicKey[crypto_kx_PUBLICKEYBYTES];
  uint8_t secretKey[crypto_kx_SECRETKEYBYTES];
  uint8_t up[crypto_kx_SESSIONKEYBYTES];    // the exchange's key for caller -> answerer
  uint8_t down[crypto_kx_SESSIONKEYBYTES];  // and for answerer -> caller
  uint8_t mixed[crypto_kdf_KEYBYTES];       // both, the transcript and the private key in one
  uint8_t callerProofKey[crypto_auth_KEYBYTES];
  uint8_t answererProofKey[crypto_auth_KEYBYTES];
  uint8_t soundKey[PrivateHandshake::kSoundKeyBytes];
};

PrivateHandshake::PrivateHandshake(const PrivateKey& key, HandshakeRole role, CallConnection connection)
    : key_(key), role_(role), connection_(connection), secrets_(new LockedSecret<Secrets>) {}

PrivateHandshake::~PrivateHandshake() = default;

HandshakeStep PrivateHandshake::Start() {
  if (!secrets_->ok()) return Finish(HandshakeResult::kUnavailable, false);
  Secrets& s = **secrets_;
  crypto_kx_keypair(s.publicKey, s.secretKey);
  uint8_t channel[sizeof kChannelLabel];
  std::memcpy(channel, kChannelLabel, sizeof kChannelLabel - 1);
  channel[sizeof kChannelLabel - 1] = uint8_t(connection_);
  cpace::Generator(key_.Bytes(), channel, {}, s.generator, s.hashing);
  cpace::NewScalar(s.scalar);
  const bool shared = cpace::Share(s.scalar, s.generator, share_);
  sodium_memzero(s.generator, sizeof s.generator);
  if (!shared) return Finish(HandshakeResult::kUnavailable, false);
  if (role_ == HandshakeRole::kAnswerer) {
    await_ = Await::kHello;
    return {};
  }
  MakeRecord(kHello, kNoReason);
  std::memcpy(out_ + kFieldA, s.publicKey, kFieldBytes);
  std::memcpy(out_ + kFieldB, share_, kFieldBytes);
  std::memcpy(hello_, out_, kRecordBytes);
  await_ = Await::kReply;
  return {HandshakeResult::kInProgress, std::span<const uint8_t>(out_), 0};
}

std::size_t PrivateHandshake::Wanted() const {
  return result_ == HandshakeResult::kInProgress && await_ != Await::kNothing ? kRecordBytes - have_ : 0;
}

HandshakeStep PrivateHandshake::Receive(std::span<const uint8_t> bytes) {
  const std::size_t take = std::min(bytes.size(), Wanted());
  if (take == 0) return {result_, {}, 0};
  std::memcpy(in_ + have_, bytes.data(), take);
  have_ += take;
  HandshakeStep step;
  // A peer that does not speak this handshake (a classic FYX sends sound at once) is
  // told apart at its first byte that is not the magic.
  if (firstRecord_ && std::memcmp(in_, kMagic, std::min(have_, sizeof kMagic)) != 0) {
    step = Finish(HandshakeResult::kNotPrivatePeer, false);
  } else if (have_ == kRecordBytes) {
    have_ = 0;
    step = Judge();
  }
  step.taken = take;
  return step;
}

HandshakeStep PrivateHandshake::PeerEnded() {
  if (result_ != HandshakeResult::kInProgress) return {result_, {}, 0};
  return Finish(have_ > 0 ? HandshakeResult::kTampered : HandshakeResult::kPeerEnded, false);
}

std::span<const uint8_t, PrivateHandshake::kSoundKeyBytes> PrivateHandshake::SoundKey() const {
  if (result_ != HandshakeResult::kSucceeded || !secrets_->ok()) return std::span(kNoKey);
  return std::span<const uint8_t, kSoundKeyBytes>((*secrets_)->soundKey);
}

HandshakeStep PrivateHandshake::Judge() {
  switch (await_) {
    case Await::kHello: return OnHello();
    case Await::kReply: return OnReply();
    case Await::kCallerProof: return OnCallerProof();
    case Await::kAnswererProof: return OnAnswererProof();
    case Await::kNothing: break;
  }
  return {result_, {}, 0};
}

// Answerer: the caller's public key; answers with its own.
HandshakeStep PrivateHandshake::OnHello() {
  const HandshakeResult header = CheckHeader(kHello);
  if (header != HandshakeResult::kInProgress) return Finish(header, false);
  firstRecord_ = false;
  std::memcpy(hello_, in_, kRecordBytes);
  MakeRecord(kReply, kNoReason);
  std::memcpy(out_ + kFieldA, (*secrets_)->publicKey, kFieldBytes);
  std::memcpy(out_ + kFieldB, share_, kFieldBytes);
  std::memcpy(reply_, out_, kRecordBytes);
  if (!DeriveKeys()) return Finish(HandshakeResult::kTampered, false);
  await_ = Await::kCallerProof;
  return {HandshakeResult::kInProgress, std::span<const uint8_t>(out_), 0};
}

// Caller: the answerer's public key; proves it holds the private key.
HandshakeStep PrivateHandshake::OnReply() {
  const HandshakeResult header = CheckHeader(kReply);
  if (header != HandshakeResult::kInProgress) return Finish(header, false);
  firstRecord_ = false;
  std::memcpy(reply_, in_, kRecordBytes);
  if (!DeriveKeys()) return Finish(HandshakeResult::kTampered, false);
  MakeProof(kCallerProof, (*secrets_)->callerProofKey);
  await_ = Await::kAnswererProof;
  return {HandshakeResult::kInProgress, std::span<const uint8_t>(out_), 0};
}

// Answerer: the caller's proof. Only a caller that holds the private key gets the
// answerer's proof; any other gets a refusal that says why.
HandshakeStep PrivateHandshake::OnCallerProof() {
  const HandshakeResult header = CheckHeader(kCallerProof);
  if (header != HandshakeResult::kInProgress) return Refuse(HandshakeResult::kTampered);
  // The two sides saw different hellos or replies: changed, replayed or from the
  // other connection on the way.
  if (sodium_memcmp(in_ + kFieldA, transcript_, kFieldBytes) != 0) return Refuse(HandshakeResult::kTampered);
  if (crypto_auth_verify(in_ + kFieldB, transcript_, sizeof transcript_, (*secrets_)->callerProofKey) != 0) {
    return Refuse(HandshakeResult::kKeyMismatch);
  }
  MakeProof(kAnswererProof, (*secrets_)->answererProofKey);
  return Finish(HandshakeResult::kSucceeded, true);
}

// Caller: the answerer's proof, or its refusal.
HandshakeStep PrivateHandshake::OnAnswererProof() {
  if (CheckHeader(kRefusal) == HandshakeResult::kInProgress) {
    return Finish(in_[kReasonAt] == kReasonKeyMismatch ? HandshakeResult::kKeyMismatch : HandshakeResult::kTampered,
                  false);
  }
  const HandshakeResult header = CheckHeader(kAnswererProof);
  if (header != HandshakeResult::kInProgress) return Finish(header, false);
  if (sodium_memcmp(in_ + kFieldA, transcript_, kFieldBytes) != 0) return Finish(HandshakeResult::kTampered, false);
  if (crypto_auth_verify(in_ + kFieldB, transcript_, sizeof transcript_, (*secrets_)->answererProofKey) != 0) {
    return Finish(HandshakeResult::kKeyMismatch, false);
  }
  return Finish(HandshakeResult::kSucceeded, false);
}

// kInProgress when in_ is a well-formed record of `kind` for this connection, else
// why not. Only the first record can show the peer is not a private-call peer or
// speaks another version; later, anything wrong is tampering.
HandshakeResult PrivateHandshake::CheckHeader(uint8_t kind) const {
  if (std::memcmp(in_, kMagic, sizeof kMagic) != 0) {
    return firstRecord_ ? HandshakeResult::kNotPrivatePeer : HandshakeResult::kTampered;
  }
  if (in_[kVersionAt] != kVersion) return firstRecord_ ? HandshakeResult::kOtherVersion : HandshakeResult::kTampered;
  if (in_[kKindAt] != kind || in_[kConnectionAt] != uint8_t(connection_)) return HandshakeResult::kTampered;
  const bool refusal = kind == kRefusal;
  if (!refusal && in_[kReasonAt] != kNoReason) return HandshakeResult::kTampered;
  if (!AllZero(in_ + kReasonAt + 1, kHeaderBytes - kReasonAt - 1)) return HandshakeResult::kTampered;
  // A refusal carries nothing but its reason.
  if (refusal && !AllZero(in_ + kFieldA, 2 * kFieldBytes)) return HandshakeResult::kTampered;
  return HandshakeResult::kInProgress;
}

// With hello_ and reply_ in place: the transcript hash, both exchanges, and the keys
// that mix their results with the transcript. The password exchange (CPace) brings in
// the private key: its result is the key of the mixing. Clears the secret scalar and
// key and the intermediate results. False when a share of the peer's is unfit (an
// X25519 point of small order, or a CPace share that is no element or gives the
// identity).
bool PrivateHandshake::DeriveKeys() {
  Secrets& s = **secrets_;
  crypto_generichash_state transcript;
  crypto_generichash_init(&transcript, nullptr, 0, sizeof transcript_);
  crypto_generichash_update(&transcript, reinterpret_cast<const uint8_t*>(kTranscriptLabel), sizeof kTranscriptLabel);
  crypto_generichash_update(&transcript, hello_, kRecordBytes);
  crypto_generichash_update(&transcript, reply_, kRecordBytes);
  crypto_generichash_final(&transcript, transcript_, sizeof transcript_);

  int exchanged;
  if (role_ == HandshakeRole::kCaller) {
    exchanged = crypto_kx_client_session_keys(s.down, s.up, s.publicKey, s.secretKey, reply_ + kFieldA);
  } else {
    exchanged = crypto_kx_server_session_keys(s.up, s.down, s.publicKey, s.secretKey, hello_ + kFieldA);
  }
  sodium_memzero(s.secretKey, sizeof s.secretKey);
  if (exchanged != 0) return false;

  // The caller is CPace's initiator; each side's associated data is the rest of its
  // public record (header and X25519 key).
  const uint8_t* peerShare = (role_ == HandshakeRole::kCaller ? reply_ : hello_) + kFieldB;
  const bool agreed = cpace::SharedElement(s.scalar, peerShare, s.shared);
  sodium_memzero(s.scalar, sizeof s.scalar);
  if (!agreed) return false;
  cpace::IntermediateKey({}, s.shared, hello_ + kFieldB, std::span<const uint8_t>(hello_, kFieldB), reply_ + kFieldB,
                         std::span<const uint8_t>(reply_, kFieldB), s.isk, s.hashing);
  sodium_memzero(s.shared, sizeof s.shared);

  crypto_generichash_init(&s.mixing, s.isk, sizeof s.isk, sizeof s.mixed);
  crypto_generichash_update(&s.mixing, transcript_, sizeof transcript_);
  crypto_generichash_update(&s.mixing, s.up, sizeof s.up);
  crypto_generichash_update(&s.mixing, s.down, sizeof s.down);
  crypto_generichash_final(&s.mixing, s.mixed, sizeof s.mixed);
  crypto_kdf_derive_from_key(s.callerProofKey, sizeof s.callerProofKey, kCallerProofKeyId, kKdfContext, s.mixed);
  crypto_kdf_derive_from_key(s.answererProofKey, sizeof s.answererProofKey, kAnswererProofKeyId, kKdfContext,
                             s.mixed);
  crypto_kdf_derive_from_key(s.soundKey, sizeof s.soundKey, kSoundKeyId, kKdfContext, s.mixed);
  sodium_memzero(&s.mixing, sizeof s.mixing);
  sodium_memzero(s.isk, sizeof s.isk);
  sodium_memzero(s.up, sizeof s.up);
  sodium_memzero(s.down, sizeof s.down);
  sodium_memzero(s.mixed, sizeof s.mixed);
  return true;
}

void PrivateHandshake::MakeRecord(uint8_t kind, uint8_t reason) {
  std::memset(out_, 0, sizeof out_);
  std::memcpy(out_, kMagic, sizeof kMagic);
  out_[kVersionAt] = kVersion;
  out_[kKindAt] = kind;
  out_[kConnectionAt] = uint8_t(connection_);
  out_[kReasonAt] = reason;
}

void PrivateHandshake::MakeProof(uint8_t kind, const uint8_t* proofKey) {
  MakeRecord(kind, kNoReason);
  std::memcpy(out_ + kFieldA, transcript_, kFieldBytes);
  crypto_auth(out_ + kFieldB, transcript_, sizeof transcript_, proofKey);
}

HandshakeStep PrivateHandshake::Refuse(HandshakeResult result) {
  MakeRecord(kRefusal, result == HandshakeResult::kKeyMismatch ? kReasonKeyMismatch : kReasonTampered);
  return Finish(result, true);
}

// Ends the handshake with `result`; what is left of the secrets is the sound key
// after a success, nothing after a failure.
HandshakeStep PrivateHandshake::Finish(HandshakeResult result, bool sendRecord) {
  result_ = result;
  await_ = Await::kNothing;
  if (secrets_->ok()) {
    Secrets& s = **secrets_;
    sodium_memzero(&s.hashing, sizeof s.hashing);
    sodium_memzero(s.generator, sizeof s.generator);
    sodium_memzero(s.scalar, sizeof s.scalar);
    sodium_memzero(s.shared, sizeof s.shared);
    sodium_memzero(s.isk, sizeof s.isk);
    sodium_memzero(&s.mixing, sizeof s.mixing);
    sodium_memzero(s.secretKey, sizeof s.secretKey);
    sodium_memzero(s.up, sizeof s.up);
    sodium_memzero(s.down, sizeof s.down);
    sodium_memzero(s.mixed, sizeof s.mixed);
    sodium_memzero(s.callerProofKey, sizeof s.callerProofKey);
    sodium_memzero(s.answererProofKey, sizeof s.answererProofKey);
    if (result != HandshakeResult::kSucceeded) sodium_memzero(s.soundKey, sizeof s.soundKey);
  }
  if (!sendRecord) return {result, {}, 0};
  return {result, std::span<const uint8_t>(out_), 0};
}
