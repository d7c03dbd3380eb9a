#pragma once
// The text of a common key: at most 1024 bytes (code page 932), held in memory
// that core dumps leave out and that is cleared whenever the text is replaced or
// goes. Reads like a string; copies are as secret as the original.

#include <cstddef>
#include <string>
#include <string_view>

class KeyString {
 public:
  static constexpr std::size_t kCapacity = 1024;

  KeyString() noexcept = default;
  // Longer texts are cut to kCapacity bytes. Zero bytes are kept as they are.
  KeyString(std::string_view text);
  KeyString(const char* text) : KeyString(std::string_view(text)) {}
  KeyString(const std::string& text) : KeyString(std::string_view(text)) {}
  KeyString(const KeyString& other) : KeyString(other.view()) {}
  KeyString(KeyString&& other) noexcept;
  ~KeyString();

  KeyString& operator=(std::string_view text);
  KeyString& operator=(const char* text) { return *this = std::string_view(text); }
  KeyString& operator=(const std::string& text) { return *this = std::string_view(text); }
  KeyString& operator=(const KeyString& other) { return *this = other.view(); }
  KeyString& operator=(KeyString&& other) noexcept;

  std::string_view view() const noexcept { return {c_str(), size_}; }
  operator std::string_view() const noexcept { return view(); }
  // Zero-terminated after size() bytes.
  const char* c_str() const noexcept { return bytes_ != nullptr ? bytes_ : ""; }
  std::size_t size() const noexcept { return size_; }
  bool empty() const noexcept { return size_ == 0; }

  friend bool operator==(const KeyString& a, std::string_view b) noexcept { return a.view() == b; }

 private:
  void Release() noexcept;

  char* bytes_ = nullptr;  // kCapacity + 1 bytes of secret memory, or none while empty
  std::size_t size_ = 0;
};
