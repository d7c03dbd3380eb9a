#include "settings/KeyString.h"

#include <cstring>
#include <utility>

#include "cipher/SecretMemory.h"

KeyString::KeyString(std::string_view text) { *this = text; }

KeyString::KeyString(KeyString&& other) noexcept
    : bytes_(std::exchange(other.bytes_, nullptr)), size_(std::exchange(other.size_, 0)) {}

KeyString::~KeyString() { Release(); }

KeyString& KeyString::operator=(std::string_view text) {
  if (text.size() > kCapacity) text = text.substr(0, kCapacity);
  if (bytes_ == nullptr) {
    if (text.empty()) return *this;
    bytes_ = static_cast<char*>(AllocateSecret(kCapacity + 1));
  }
  // memmove: the text may be a part of this very key.
  std::memmove(bytes_, text.data(), text.size());
  ClearSecret(bytes_ + text.size(), kCapacity + 1 - text.size());
  size_ = text.size();
  return *this;
}

KeyString& KeyString::operator=(KeyString&& other) noexcept {
  if (this != &other) {
    Release();
    bytes_ = std::exchange(other.bytes_, nullptr);
    size_ = std::exchange(other.size_, 0);
  }
  return *this;
}

void KeyString::Release() noexcept {
  FreeSecret(bytes_, kCapacity + 1);
  bytes_ = nullptr;
  size_ = 0;
}
