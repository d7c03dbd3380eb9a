#pragma once
// What the sound side shares with the rest of the program: whether the device runs,
// and the note of the playback pump.

#include <atomic>
#include <cstdint>

#include "link/Note.h"

// 1 while the sound device runs; the pumps run while it is set. A 0/1 value stored
// with release and loaded with acquire order.
extern std::atomic<int32_t> audioRunning;

// Set by the playback pump when it had to play silence for an empty ring.
extern Note killedNote;

inline constexpr const char* kKilledNoteText = ">>>some voice block killed!\r\n";
