#pragma once
// Process-wide flags shared by the sound device, the pumps, the receiving thread
// and the status monitor. 32-bit values used as booleans (0/1), stored with
// release and loaded with acquire order.

#include <atomic>
#include <cstdint>

// 1 while the sound device runs; the pumps run while it is set.
extern std::atomic<int32_t> audioRunning;
// Raised by the clear button and the automatic clearing rule; the receiving
// thread discards one whole block and lowers it.
extern std::atomic<int32_t> clearRequest;
