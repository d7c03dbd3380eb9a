/*
 * Gives a test an empty working directory of its own, so code that opens files by bare name works
 * there. Write and Read resolve names the same way, so they need a live TempCwd.
 */
#pragma once
// A fresh temporary directory made the current directory for the life of the object.

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

class TempCwd {
 public:
  TempCwd() {
    char tmpl[] = "/tmp/fyx-test-XXXXXX";
    dir_ = ::mkdtemp(tmpl);
    old_ = std::filesystem::current_path();
    std::filesystem::current_path(dir_);
  }
  ~TempCwd() {
    // Leaves the directory before deleting it, so the process is not left standing in a removed
    // one.
    std::filesystem::current_path(old_);
    std::filesystem::remove_all(dir_);
  }
  static void Write(const std::string& name, const std::string& bytes) {
    std::ofstream(name, std::ios::binary | std::ios::trunc).write(bytes.data(), std::streamsize(bytes.size()));
  }
  static std::string Read(const std::string& name) {
    std::ifstream in(name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

 private:
  std::filesystem::path dir_, old_;
};

// Low byte first whatever the host's order: 10 gives 0A 00 00 00.
inline std::string Le32(uint32_t v) {
  std::string s;
  for (int i = 0; i < 4; ++i) s.push_back(char((v >> (8 * i)) & 0xFF));
  return s;
}
