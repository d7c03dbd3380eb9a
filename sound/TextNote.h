#pragma once
// A status note whose text is made when it is set (it names a device, say), handed
// from the sound layer to the status monitor. Unlike Note, the text is copied into
// the note's own buffer, so the setter's text need not outlive the call.
//
// Set and Take each hold the note's lock for one copy of at most kSize bytes, never
// anything more; neither is used on the audio path (per block).

#include <cstddef>
#include <mutex>
#include <string>

class TextNote {
 public:
  static constexpr std::size_t kSize = 256;

  // Any thread. Replaces the note with `text`, cut to kSize - 1 bytes.
  void Set(const char* text);
  // Any thread: the note, or "" when there is none; the note is empty afterwards.
  std::string Take();
  bool Empty() const;

 private:
  mutable std::mutex lock_;
  char text_[kSize] = {};
};
