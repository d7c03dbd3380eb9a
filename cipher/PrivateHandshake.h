#pragma once
// The handshake that opens one connection of a private call.
//
// Each of the call's two connections starts with four fixed-size records, two each
// way, before any sound travels on it:
//
//   caller   -> answerer   hello:          the caller's fresh X25519 public key and CPace share
//   answerer -> caller     reply:          the answerer's fresh X25519 public key and CPace share
//   caller   -> answerer   caller proof:   transcript hash, tag under the caller's proof key
//   answerer -> caller     answerer proof: transcript hash, tag under the answerer's proof key
//                          (or a refusal that says why the caller's proof failed)
//
// The private key (PrivateKey) enters only through a password-authenticated key
// exchange (CPace, Cpace.h), whose result both sides mix with the X25519 exchange's
// and the transcript of this connection's hello and reply. A side that holds another
// private key cannot make a proof the other accepts, and one that answered with a
// guess at the key learns, from the proof it gets, only whether that one guess was
// right: it cannot test other guesses afterwards. The caller proves first and the
// answerer only after checking that proof. After success each side knows the other
// holds the same private key and both hold this connection's sound key, new for every
// call. docs/privacy.md has the construction, the records byte by byte and what the
// handshake does and does not protect.
//
// A pure state machine: it is given the bytes that arrived and hands back the bytes to
// send and where it stands; the caller does the sending and receiving, with whatever
// time limits it keeps. One object per connection per call, used by one thread.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "cipher/LockedSecret.h"
#include "cipher/PrivateKey.h"

// The side of one connection: the caller dialled it, the answerer accepted it.
enum class HandshakeRole : uint8_t { kCaller, kAnswerer };

// The call's two connections, named by whose sound travels on them.
enum class CallConnection : uint8_t { kCallerSound = 1, kAnswererSound = 2 };

enum class HandshakeResult : uint8_t {
  kInProgress,      // wants more bytes (Wanted())
  kSucceeded,       // both sides hold the same private key; SoundKey() is ready
  kNotPrivatePeer,  // the other side does not speak the private-call handshake (a classic FYX)
  kOtherVersion,    // the other side speaks another version of it
  kKeyMismatch,     // the other side does not share this private key
  kTampered,        // records were changed, cut short, replayed or taken from another connection
  kPeerEnded,       // the connection ended between records, before the handshake was over
  kUnavailable,     // no locked memory or no library for the handshake
};

struct HandshakeStep {
  HandshakeResult result = HandshakeResult::kInProgress;
  // Bytes to send now, before acting on the result (a refusal accompanies some
  // failures, the answerer's proof its success). Valid until the next call.
  std::span<const uint8_t> send;
  // How many of the bytes given to Receive it took; the rest belong to what follows.
  std::size_t taken = 0;
};

class PrivateHandshake {
 public:
  static constexpr std::size_t kRecordBytes = 80;
  static constexpr std::size_t kSoundKeyBytes = 32;
  static constexpr uint8_t kVersion = 2;

  // Keeps a reference to `key`, which must outlive the object. Allocates the
  // handshake's locked memory; its failure shows as kUnavailable from Start().
  PrivateHandshake(const PrivateKey& key, HandshakeRole role, CallConnection connection);
  ~PrivateHandshake();
  PrivateHandshake(const PrivateHandshake&) = delete;
  PrivateHandshake& operator=(const PrivateHandshake&) = delete;

  // Makes this side's key pair. For the caller, `send` is the hello; the answerer has
  // nothing to send yet. Call once, first.
  HandshakeStep Start();

  // Takes bytes that arrived, as many as Wanted() at most (more are left, see `taken`).
  // Any split of the records is fine. Returns kInProgress until a record is complete
  // and has been judged; a first record that is not this handshake's fails at its
  // first wrong byte. After a result other than kInProgress, takes nothing more.
  HandshakeStep Receive(std::span<const uint8_t> bytes);

  // The connection ended (or gave up) with the handshake still in progress:
  // kTampered when a record was cut short, else kPeerEnded.
  HandshakeStep PeerEnded();

  // How many bytes the record being read still lacks; 0 once the handshake is over.
  std::size_t Wanted() const;

  HandshakeResult Result() const { return result_; }
  HandshakeRole Role() const { return role_; }
  CallConnection Connection() const { return connection_; }

  // Whether the handshake has come to its proofs, the records made and checked with
  // the private key: true from the moment the caller holds its proof to send (the
  // step after the reply) and the answerer has sent its reply, until it is over.
  bool AtProofs() const { return await_ == Await::kCallerProof || await_ == Await::kAnswererProof; }

  // The key of this connection's sound stream (PrivateBlockStream), valid after
  // kSucceeded while the object lives; zeroed with it.
  std::span<const uint8_t, kSoundKeyBytes> SoundKey() const;

 private:
  struct Secrets;
  enum class Await : uint8_t { kNothing, kHello, kReply, kCallerProof, kAnswererProof };

  HandshakeStep Finish(HandshakeResult result, bool sendRecord);
  HandshakeStep Refuse(HandshakeResult result);
  HandshakeStep Judge();
  HandshakeStep OnHello();
  HandshakeStep OnReply();
  HandshakeStep OnCallerProof();
  HandshakeStep OnAnswererProof();
  HandshakeResult CheckHeader(uint8_t kind) const;
  bool DeriveKeys();
  void MakeRecord(uint8_t kind, uint8_t reason);
  void MakeProof(uint8_t kind, const uint8_t* proofKey);

  const PrivateKey& key_;
  HandshakeRole role_;
  CallConnection connection_;
  HandshakeResult result_ = HandshakeResult::kInProgress;
  Await await_ = Await::kNothing;
  bool firstRecord_ = true;    // nothing has yet shown the peer speaks this handshake
  std::size_t have_ = 0;       // bytes of `in_` filled
  uint8_t in_[kRecordBytes] = {};
  uint8_t out_[kRecordBytes] = {};
  uint8_t hello_[kRecordBytes] = {};  // the transcript: both public records as sent
  uint8_t reply_[kRecordBytes] = {};
  uint8_t transcript_[32] = {};       // hash of hello and reply (public)
  uint8_t share_[32] = {};            // this side's CPace share (public)
  std::unique_ptr<LockedSecret<Secrets>> secrets_;  // key pair, exchange results, derived keys
};
