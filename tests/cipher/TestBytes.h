#pragma once
// Reproducible test data for the cipher tests.

#include <cstdint>
#include <random>
#include <string>
#include <vector>

// n bytes from a fixed-seed engine.
inline std::vector<uint8_t> RandomBytes(uint32_t seed, int n) {
  std::mt19937 engine(seed);
  std::vector<uint8_t> out(static_cast<std::size_t>(n));
  for (auto& b : out) b = uint8_t(engine());
  return out;
}

// A key text of `length` non-zero bytes, many of them in the ranges of CP932
// double-byte characters (lead 0x81-0x9F / 0xE0-0xFC, trail 0x40-0xFC).
inline std::string RandomKey(uint32_t seed, int length) {
  std::mt19937 engine(seed);
  std::string key;
  while (int(key.size()) < length) {
    if (engine() % 2 && int(key.size()) + 2 <= length) {
      const uint32_t lead = engine() % 2 ? 0x81 + engine() % 31 : 0xE0 + engine() % 29;
      key.push_back(char(lead));
      key.push_back(char(0x40 + engine() % 189));
    } else {
      key.push_back(char(1 + engine() % 255));
    }
  }
  return key;
}

// FNV-1a, 64 bits: a short fingerprint of a block for the known-answer tables.
inline uint64_t Fingerprint(const std::vector<uint8_t>& bytes) {
  uint64_t h = 0xcbf29ce484222325ull;
  for (uint8_t b : bytes) h = (h ^ b) * 0x100000001b3ull;
  return h;
}
