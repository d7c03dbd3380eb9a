#pragma once
// The call-memory file "ip_ini.dat": the last address of the call window and the
// receive volume. Read when the main window opens, written when it closes.

#include <atomic>
#include <cstdint>

inline constexpr const char* kCallMemoryFileName = "ip_ini.dat";

// The receive gain (1.0 = unchanged). Written by the user-interface thread, read
// once per block by the receiving thread: one whole 8-byte value either way.
extern std::atomic<double> receiveGain;

// The volume slider position, -50..50. User-interface thread only.
extern int32_t volumeStep;

struct CallMemory {
  bool found = false;       // the file could be opened
  uint32_t address = 0;     // a.b.c.d packed with a in bits 31..24; 0 when absent
};

// Reads "ip_ini.dat": the packed address, then receiveGain and volumeStep, each
// only where the file holds it whole. Values are taken as stored. A file reached by
// another user's link, or one that is not a regular file or cannot be read, is taken
// as missing, with a line on stderr. Never blocks.
CallMemory LoadCallMemory();

// Writes the packed address, receiveGain and volumeStep (16 bytes) to a file that
// only its owner may read and write. Errors are ignored; returns whether the whole
// file was written, with errno telling why not (as ReplaceFile).
bool SaveCallMemory(uint32_t packedAddress);
