#pragma once
// What a core dump of this process would hold, read from /proc/self.

#include <fcntl.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "cipher/SecretMemory.h"

namespace dump_flags {

struct Mapping {
  std::uintptr_t begin = 0, end = 0;
  std::string perms;
  std::string name;
  bool leftOut = false;  // "dd" among its VmFlags
};

inline std::vector<Mapping> Mappings() {
  std::vector<Mapping> out;
  std::ifstream smaps("/proc/self/smaps");
  std::string line;
  while (std::getline(smaps, line)) {
    std::uintptr_t b = 0, e = 0;
    char perms[8] = {};
    if (std::sscanf(line.c_str(), "%lx-%lx %7s", &b, &e, perms) == 3 && line.find(':') > line.find(' ')) {
      Mapping m;
      m.begin = b, m.end = e, m.perms = perms;
      std::istringstream fields(line);
      std::string skip;
      for (int i = 0; i < 5; ++i) fields >> skip;
      fields >> m.name;
      out.push_back(m);
    } else if (line.rfind("VmFlags:", 0) == 0 && !out.empty()) {
      out.back().leftOut = (line + " ").find(" dd ") != std::string::npos;
    }
  }
  return out;
}

}  // namespace dump_flags

// True when every page of [p, p + bytes) lies in a mapping that core dumps leave out.
inline bool LeftOutOfCoreDumps(const void* p, std::size_t bytes) {
  const std::uintptr_t page = std::uintptr_t(::sysconf(_SC_PAGESIZE));
  std::uintptr_t at = reinterpret_cast<std::uintptr_t>(p) / page * page;
  const std::uintptr_t end = reinterpret_cast<std::uintptr_t>(p) + (bytes == 0 ? 1 : bytes);
  for (const dump_flags::Mapping& m : dump_flags::Mappings()) {
    if (at >= m.begin && at < m.end) {
      if (!m.leftOut) return false;
      at = m.end;
      if (at >= end) return true;
    }
  }
  return false;
}

// How often `needle` occurs in the readable memory of this process that a core dump
// would hold (every readable mapping not marked "dd", the system's vsyscall pages
// aside). Keep the needle itself, and anything built from it, in secret memory.
inline std::size_t CountInDumpableMemory(std::string_view needle) {
  const int mem = ::open("/proc/self/mem", O_RDONLY | O_CLOEXEC);
  if (mem < 0) return std::size_t(-1);
  constexpr std::size_t kChunk = std::size_t(1) << 20;
  SecretBuffer chunk(kChunk + needle.size());  // not itself dumped, so never counted
  std::size_t count = 0;
  for (const dump_flags::Mapping& m : dump_flags::Mappings()) {
    if (m.leftOut || m.perms[0] != 'r' || m.name == "[vsyscall]" || m.name == "[vvar]") continue;
    // Overlapping chunks, so a copy across a chunk's end is seen once.
    for (std::uintptr_t at = m.begin; at < m.end; at += kChunk) {
      const std::size_t want = std::size_t(std::min<std::uintptr_t>(m.end - at, kChunk + needle.size() - 1));
      const ssize_t got = ::pread(mem, chunk.data(), want, off_t(at));
      if (got <= 0) break;
      const std::size_t scan = std::min<std::size_t>(std::size_t(got), kChunk + needle.size() - 1);
      const unsigned char* p = chunk.data();
      const unsigned char* const last = chunk.data() + scan;
      while (p < last) {
        void* hit = ::memmem(p, std::size_t(last - p), needle.data(), needle.size());
        if (hit == nullptr) break;
        const auto* h = static_cast<const unsigned char*>(hit);
        if (std::size_t(h - chunk.data()) < kChunk) ++count;  // the rest is the next chunk's
        p = h + 1;
      }
    }
  }
  ::close(mem);
  return count;
}

// A distinctive key that a test can use without ever holding it in dumpable memory:
// its bytes are kept scrambled in the program and unscrambled into secret memory only.
class UndumpedKey {
 public:
  UndumpedKey() : bytes_(sizeof kScrambled) {
    for (std::size_t i = 0; i < sizeof kScrambled; ++i) bytes_.data()[i] = kScrambled[i] ^ 0x5A;
  }
  std::string_view view() const { return {reinterpret_cast<const char*>(bytes_.data()), bytes_.size()}; }

 private:
  // "Zq7-distinctive-user-key-4411", each byte XOR 0x5A.
  static constexpr unsigned char kScrambled[] = {0x00, 0x2b, 0x6d, 0x77, 0x3e, 0x33, 0x29, 0x2e, 0x33, 0x34,
                                                 0x39, 0x2e, 0x33, 0x2c, 0x3f, 0x77, 0x2f, 0x29, 0x3f, 0x28,
                                                 0x77, 0x31, 0x3f, 0x23, 0x77, 0x6e, 0x6e, 0x6b, 0x6b};
  SecretBuffer bytes_;
};
