#include "link/Link.h"
#include "link/LinkControl.h"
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
    // While listening, sleep until a caller comes or the waiting ends; without a
    // listener, Accept only waits out its limit, which paces the retries.
    if (listener.IsOpen() && !listener.WaitForCaller(link.listenEnded)) continue;
    if (listener.Accept(target)) return true;
  }
  return false;
}

bool AcceptOrDial(Link& link, int listenPort, const char* bindText, int dialPort,
                  CTimedSocket& target) {
  if (AcceptCaller(link, listenPort, bindText, target)) return true;
  if (link.linkRun.load(std::memory_order_acquire) != 0 && !target.Connect(peerAddress, dialPort))
    link.linkRun.store(0, std::memory_order_release);
  return false;
}
