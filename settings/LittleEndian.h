#pragma once
// Little-endian fields of the program's binary files.

#include <cstdint>
#include <string>

// The 32-bit value of the four bytes at p, least significant first.
inline uint32_t ReadLe32(const unsigned char* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// Appends the low `bytes` bytes of v, least significant first.
inline void AppendLe(std::string& out, uint64_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(char((v >> (8 * i)) & 0xFF));
}
