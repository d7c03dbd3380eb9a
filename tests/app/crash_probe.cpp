// A small program with the crash handler installed that faults on purpose, in the
// way its argument names. Started as the crash helper, it only says so.

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>
#include <thread>

#include "platform/CrashHandler.h"

int main(int argc, char** argv) {
  if (argc == 2 && std::strcmp(argv[1], kCrashHelperArgument) == 0) {
    std::fprintf(stderr, "crash helper ran\n");
    return 0;
  }
  InstallCrashHandler();
  const std::string mode = argc > 1 ? argv[1] : "";
  std::thread worker([mode] {
    if (mode == "segv-thread") {
      volatile std::uintptr_t address = 16;  // not null, so only the hardware catches it
      *reinterpret_cast<volatile int*>(address) = 1;
    } else if (mode == "throw-thread") {
      throw std::runtime_error("nobody catches this");
    } else if (mode == "abort-thread") {
      std::abort();
    } else if (mode == "fpe-thread") {
      ::raise(SIGFPE);
    }
  });
  worker.detach();
  // Only the handler may end the process: the main thread would wait long past the test's limit.
  std::this_thread::sleep_for(std::chrono::seconds(60));
  return 0;
}
