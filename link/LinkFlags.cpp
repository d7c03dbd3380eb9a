#include "link/LinkFlags.h"

std::atomic<int32_t> audioRunning{0};
std::atomic<int32_t> clearRequest{0};
