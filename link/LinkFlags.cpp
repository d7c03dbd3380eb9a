#include "link/LinkFlags.h"

std::atomic<int32_t> clearRequest{0};
std::atomic<int32_t> discardedBlocks{0};
