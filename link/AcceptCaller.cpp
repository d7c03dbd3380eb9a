#include "link/Link.h"
#include "link/Note.h"

bool AcceptCaller(Link& link, int port, const char* bindText, CTimedSocket& target) {
  CTimedSocket listener(link.limits, link.cancel);
  bool noted = false;
  while (link.listenFlag.load(std::memory_order_acquire) != 0) {
    if (!listener.IsOpen()) {
      if (listener.Listen(port)) {
        noted = false;
      } else if (!noted) {
        bindNote.Set(bindText);
        noted = true;
      }
    }
    // Without a listener this only waits out the accept limit, which paces the retries.
    if (listener.Accept(target)) return true;
  }
  return false;
}
