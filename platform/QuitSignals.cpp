/*
 * Passes signals from a handler to ordinary code through a pipe: the handler writes a byte, Take
 * drains them. The handler gets no object, so the write end is a file-wide variable.
 */
#include "platform/QuitSignals.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>

namespace {

constexpr int kSignals[] = {SIGTERM, SIGINT, SIGHUP};
int writeFd = -1;  // the handler's end of the pipe

void OnQuitSignal(int) {
  const int saved = errno;
  const char byte = 1;
  // A full pipe already says that a signal came.
  [[maybe_unused]] const ssize_t n = ::write(writeFd, &byte, 1);
  errno = saved;
}

}  // namespace

bool QuitSignals::Install() {
  if (installed_) return false;
  int fds[2];
  // Non-blocking at both ends: the handler cannot hang on a full pipe, and Take's loop ends once
  // it is empty.
  if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return false;
  readFd_ = fds[0];
  writeFd = fds[1];
  struct sigaction action {};
  action.sa_handler = OnQuitSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (int s : kSignals) ::sigaction(s, &action, nullptr);
  installed_ = true;
  return true;
}

bool QuitSignals::Take() {
  bool came = false;
  char bytes[16];
  while (::read(readFd_, bytes, sizeof bytes) > 0) came = true;
  return came;
}

QuitSignals::~QuitSignals() {
  if (!installed_) return;
  struct sigaction action {};
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  // Restored before the pipe closes, so no later signal writes to a closed descriptor.
  for (int s : kSignals) ::sigaction(s, &action, nullptr);
  ::close(writeFd);
  writeFd = -1;
  ::close(readFd_);
}
