#pragma once
// A short status note handed from a worker thread to the status monitor.
//
// A note is always a text of static storage duration; setting it replaces the
// pointer whole, taking it empties it. No lock, no copy, no allocation.

#include <atomic>

class Note {
 public:
  // Any thread. `text` must live for the whole run (a literal or a static buffer).
  void Set(const char* text) { text_.store(text, std::memory_order_release); }
  // The status monitor: the note, or "" when there is none; the note is empty afterwards.
  const char* Take() {
    const char* t = text_.exchange(nullptr, std::memory_order_acq_rel);
    return t ? t : "";
  }
  bool Empty() const { return text_.load(std::memory_order_acquire) == nullptr; }

 private:
  std::atomic<const char*> text_{nullptr};
};

// Set by the receiving thread whenever it discards a received block.
extern Note lostNote;
// Set by a link thread whose listening port could not be bound.
extern Note bindNote;

inline constexpr const char* kLostNoteText = ">>>received some block lost!\r\n";
