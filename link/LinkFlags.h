#pragma once
// The clear request shared by the receiving thread, the clear button and the
// status monitor. A 32-bit value used as a boolean (0/1), stored with release and
// loaded with acquire order.

#include <atomic>
#include <cstdint>

// Raised by the clear button and the automatic clearing rule; the receiving
// thread discards one whole block and lowers it.
extern std::atomic<int32_t> clearRequest;
