#pragma once
// The sound of one connection of a private call, block by block, after its handshake
// (PrivateHandshake): libsodium's crypto_secretstream_xchacha20poly1305 under the
// connection's sound key. The sender first sends the stream's header, then each
// sound block of blockSize bytes as one message of blockSize + kExtraBytes bytes.
// Every message is authenticated and numbered by the stream itself, so a block that
// was changed, dropped, reordered, replayed or taken from another call or connection
// fails, and so does every block after it.
//
// Both ends make all their memory when they are built (once per call) and nothing
// per block. Each end is used by one thread.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "cipher/LockedSecret.h"
#include "cipher/PrivateHandshake.h"

namespace private_stream {
struct State;
inline constexpr std::size_t kHeaderBytes = 24;  // crypto_secretstream_xchacha20poly1305_HEADERBYTES
inline constexpr std::size_t kExtraBytes = 17;   // crypto_secretstream_xchacha20poly1305_ABYTES
}  // namespace private_stream

enum class BlockResult : uint8_t {
  kSound,     // the block is sound from the other side
  kEnded,     // the other side ended the call cleanly (its last message)
  kTampered,  // the block (or one before it) was not as sent; the call must end
};

class PrivateBlockSender {
 public:
  static constexpr std::size_t kHeaderBytes = private_stream::kHeaderBytes;
  static constexpr std::size_t kExtraBytes = private_stream::kExtraBytes;

  // For blocks of `blockSize` bytes (> 0).
  explicit PrivateBlockSender(int32_t blockSize);
  ~PrivateBlockSender();
  PrivateBlockSender(const PrivateBlockSender&) = delete;
  PrivateBlockSender& operator=(const PrivateBlockSender&) = delete;

  // Starts the stream under `soundKey` (the handshake's SoundKey(), which may go
  // once this returns) and returns the header to send before the first block.
  // Empty when the stream's locked memory could not be had. Once per object.
  std::span<const uint8_t> Begin(std::span<const uint8_t, PrivateHandshake::kSoundKeyBytes> soundKey);

  // Seals one block of blockSize bytes; returns the message to send, WireBytes()
  // long, valid until the next Seal or End. Empty (nothing to send) before a
  // successful Begin or after End. The caller guarantees `sound` holds blockSize
  // bytes. No allocation, no system call.
  std::span<const uint8_t> Seal(std::span<const uint8_t> sound);

  // The stream's last message (WireBytes() long, no sound in it): tells the other
  // side the call ends here and was not cut short. Nothing can follow it. Empty as
  // for Seal.
  std::span<const uint8_t> End();

  std::size_t WireBytes() const { return wire_.size(); }

 private:
  std::span<const uint8_t> Push(const uint8_t* sound, uint8_t tag);

  std::size_t blockSize_;
  std::vector<uint8_t> wire_;  // one sealed message (not secret)
  std::vector<uint8_t> header_;
  std::vector<uint8_t> silence_;  // what the last message carries
  bool open_ = false;             // begun, and not yet ended
  std::unique_ptr<LockedSecret<private_stream::State>> state_;  // the stream: keys and counter
};

class PrivateBlockReceiver {
 public:
  static constexpr std::size_t kHeaderBytes = private_stream::kHeaderBytes;
  static constexpr std::size_t kExtraBytes = private_stream::kExtraBytes;

  explicit PrivateBlockReceiver(int32_t blockSize);
  ~PrivateBlockReceiver();
  PrivateBlockReceiver(const PrivateBlockReceiver&) = delete;
  PrivateBlockReceiver& operator=(const PrivateBlockReceiver&) = delete;

  // Starts the stream from the sender's header (kHeaderBytes) under `soundKey`.
  // False when the header cannot start a stream or there is no locked memory for it.
  // Once per object.
  bool Begin(std::span<const uint8_t, PrivateHandshake::kSoundKeyBytes> soundKey, std::span<const uint8_t> header);

  // Where the next message's WireBytes() bytes are to be read to.
  std::span<uint8_t> WireBuffer() { return wire_; }
  std::size_t WireBytes() const { return wire_.size(); }

  // Opens the message in WireBuffer() into `sound` (blockSize bytes). kSound: `sound`
  // holds the block. Otherwise `sound` is all zero: kEnded after the sender's End(),
  // kTampered for a message that fails, and for every message after a failure or the
  // end, or before a successful Begin. No allocation, no system call.
  BlockResult Open(std::span<uint8_t> sound);

 private:
  std::size_t blockSize_;
  std::vector<uint8_t> wire_;
  bool open_ = false;  // begun, and no failure or end yet
  std::unique_ptr<LockedSecret<private_stream::State>> state_;  // the stream: keys and counter
};
