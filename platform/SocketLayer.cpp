/*
 * Sets SIGPIPE to ignored, then opens one TCP socket and closes it unused, as a trial.
 */
#include "platform/SocketLayer.h"

#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

bool InitSocketLayer() {
  struct sigaction sa{};
  sa.sa_handler = SIG_IGN;
  sigemptyset(&sa.sa_mask);
  if (::sigaction(SIGPIPE, &sa, nullptr) != 0) return false;
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}
