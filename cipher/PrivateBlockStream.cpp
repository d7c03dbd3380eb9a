/*
 * Seals fixed-size sound blocks into authenticated messages at one end and opens them at the
 * other, through libsodium's secretstream. Each end holds its stream state in locked memory behind
 * an open_ flag, which a successful Begin sets and the final message clears; at the receiver a
 * failed message clears it too. The sender's header has to reach the receiver's Begin first, and
 * messages must then be opened in the order they were sealed.
 */
#include "cipher/PrivateBlockStream.h"

#include <sodium.h>

#include <cstring>

static_assert(private_stream::kHeaderBytes == crypto_secretstream_xchacha20poly1305_HEADERBYTES);
static_assert(private_stream::kExtraBytes == crypto_secretstream_xchacha20poly1305_ABYTES);
static_assert(PrivateHandshake::kSoundKeyBytes == crypto_secretstream_xchacha20poly1305_KEYBYTES);

namespace private_stream {
struct State {
  crypto_secretstream_xchacha20poly1305_state stream;
};
}  // namespace private_stream

// blockSize_ is declared ahead of the buffers, so it is set before they are sized: blocks of 960
// bytes give a wire_ of 977.
PrivateBlockSender::PrivateBlockSender(int32_t blockSize)
    : blockSize_(std::size_t(blockSize)),
      wire_(blockSize_ + kExtraBytes),
      header_(kHeaderBytes),
      silence_(blockSize_),
      state_(new LockedSecret<private_stream::State>) {}

// Defaulted here because unique_ptr needs the complete State to delete it.
PrivateBlockSender::~PrivateBlockSender() = default;

std::span<const uint8_t> PrivateBlockSender::Begin(
    std::span<const uint8_t, PrivateHandshake::kSoundKeyBytes> soundKey) {
  if (!state_->ok()) return {};
  if (crypto_secretstream_xchacha20poly1305_init_push(&(*state_)->stream, header_.data(), soundKey.data()) != 0) {
    return {};
  }
  open_ = true;
  return header_;
}

std::span<const uint8_t> PrivateBlockSender::Seal(std::span<const uint8_t> sound) {
  return Push(sound.data(), crypto_secretstream_xchacha20poly1305_TAG_MESSAGE);
}

std::span<const uint8_t> PrivateBlockSender::End() {
  return Push(silence_.data(), crypto_secretstream_xchacha20poly1305_TAG_FINAL);
}

std::span<const uint8_t> PrivateBlockSender::Push(const uint8_t* sound, uint8_t tag) {
  if (!open_) return {};
  open_ = tag != crypto_secretstream_xchacha20poly1305_TAG_FINAL;
  crypto_secretstream_xchacha20poly1305_push(&(*state_)->stream, wire_.data(), nullptr, sound, blockSize_, nullptr,
                                             0, tag);
  return wire_;
}

PrivateBlockReceiver::PrivateBlockReceiver(int32_t blockSize)
    : blockSize_(std::size_t(blockSize)),
      wire_(blockSize_ + kExtraBytes),
      state_(new LockedSecret<private_stream::State>) {}

PrivateBlockReceiver::~PrivateBlockReceiver() = default;

bool PrivateBlockReceiver::Begin(std::span<const uint8_t, PrivateHandshake::kSoundKeyBytes> soundKey,
                                 std::span<const uint8_t> header) {
  // The order matters: the state is reached only once ok() holds, and the size is checked before
  // libsodium reads the header.
  open_ = state_->ok() && header.size() == kHeaderBytes &&
          crypto_secretstream_xchacha20poly1305_init_pull(&(*state_)->stream, header.data(), soundKey.data()) == 0;
  return open_;
}

BlockResult PrivateBlockReceiver::Open(std::span<uint8_t> sound) {
  unsigned long long length = 0;
  unsigned char tag = 0;
  const bool opened =
      open_ && crypto_secretstream_xchacha20poly1305_pull(&(*state_)->stream, sound.data(), &length, &tag,
                                                          wire_.data(), wire_.size(), nullptr, 0) == 0;
  // tag starts at 0, which is also TAG_MESSAGE, so the tag alone cannot show that a message was
  // opened.
  if (opened && length == blockSize_ && tag == crypto_secretstream_xchacha20poly1305_TAG_MESSAGE) {
    return BlockResult::kSound;
  }
  sodium_memzero(sound.data(), blockSize_);
  const bool ended = opened && length == blockSize_ && tag == crypto_secretstream_xchacha20poly1305_TAG_FINAL;
  // Later calls to Open now skip the pull, so they never run on the wiped state.
  open_ = false;
  // The stream's state is of no more use; what it held goes now.
  if (state_->ok()) sodium_memzero(state_->get(), sizeof(private_stream::State));
  return ended ? BlockResult::kEnded : BlockResult::kTampered;
}
