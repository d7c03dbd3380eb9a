#include "sound/TextNote.h"

#include <cstring>

void TextNote::Set(const char* text) {
  const std::lock_guard<std::mutex> hold(lock_);
  const std::size_t n = strnlen(text, kSize - 1);
  std::memcpy(text_, text, n);
  text_[n] = '\0';
}

std::string TextNote::Take() {
  const std::lock_guard<std::mutex> hold(lock_);
  std::string t(text_);
  text_[0] = '\0';
  return t;
}

bool TextNote::Empty() const {
  const std::lock_guard<std::mutex> hold(lock_);
  return text_[0] == '\0';
}
