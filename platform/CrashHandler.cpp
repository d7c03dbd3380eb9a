/*
 * Signal and terminate handlers both end in Report, which the first caller alone carries through
 * to the exit. It relies on the path and stack that InstallCrashHandler prepares beforehand.
 */
#include "platform/CrashHandler.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <exception>

extern char** environ;

namespace {

// Resolved at install time: nothing may be looked up inside the handler.
char exePath[4096];
std::atomic<int> crashing{0};
// Static storage, so the handler has room even when the thread's own stack is exhausted.
alignas(16) char altStack[64 * 1024];

void WriteAll(int fd, const char* text) {
  std::size_t left = std::strlen(text);
  while (left > 0) {
    ssize_t n = ::write(fd, text, left);
    if (n <= 0) return;
    text += n;
    left -= std::size_t(n);
  }
}

[[noreturn]] void Report(int exitCode) {
  // A second fault (another thread, or inside this path) only waits for the first.
  if (crashing.exchange(1) != 0) {
    for (;;) ::pause();
  }
  WriteAll(2, kCrashMessage);
  WriteAll(2, "\n");
  if (exePath[0] != '\0') {
    // _Fork skips the pthread_atfork handlers, which could wait on a lock the crashed thread
    // holds. If it fails, the process exits without the message box.
    pid_t child = ::_Fork();
    if (child == 0) {
      char* argv[] = {exePath, const_cast<char*>(kCrashHelperArgument), nullptr};
      ::execve(exePath, argv, environ);
      ::_exit(127);
    }
    if (child > 0) {
      int status = 0;
      while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
      }
    }
  }
  ::_exit(exitCode);
}

// SIGSEGV (11) exits with 139, as a shell reports it.
void OnFatalSignal(int signo) { Report(128 + signo); }

void OnTerminate() { Report(128 + SIGABRT); }

}  // namespace

void InstallCrashHandler() {
  // readlink adds no terminator, so one byte is kept for it. On failure the path stays empty and
  // Report skips the helper.
  ssize_t n = ::readlink("/proc/self/exe", exePath, sizeof exePath - 1);
  exePath[n > 0 ? n : 0] = '\0';

  stack_t ss{};
  ss.ss_sp = altStack;
  ss.ss_size = sizeof altStack;
  ::sigaltstack(&ss, nullptr);

  struct sigaction sa{};
  sa.sa_handler = OnFatalSignal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_ONSTACK;
  for (int signo : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGSYS, SIGTRAP}) {
    ::sigaction(signo, &sa, nullptr);
  }
  std::set_terminate(OnTerminate);
}
