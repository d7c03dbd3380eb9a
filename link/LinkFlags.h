#pragma once
// The clear request shared by the receiving thread, the clear button and the
// status monitor. A 32-bit value used as a boolean (0/1), stored with release and
// loaded with acquire order. And the count of blocks the receiving thread threw
// away, for the playout that would otherwise take the hole for a late block.

#include <atomic>
#include <cstdint>

// Raised by the clear button and the automatic clearing rule; the receiving
// thread discards one whole block and lowers it.
extern std::atomic<int32_t> clearRequest;

// Blocks the receiving thread read and threw away (ring full or a clear) since the
// program started; raised with release order before the next block is published, so
// a consumer that sees that block with acquire order sees the count too.
extern std::atomic<int32_t> discardedBlocks;
