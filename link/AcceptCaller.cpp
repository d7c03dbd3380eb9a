/*
 * Gets one connection for a link: a caller taken from a listening port or, once listening is over
 * and the link still runs, a connection dialled to the peer. AcceptCaller keeps its own listener
 * for the length of the wait, reopens it after a failure and drops callers that the policy
 * refuses.
 */
#include "link/CallerPolicy.h"
#include "link/Link.h"
#include "link/LinkControl.h"
#include "link/Note.h"
#include "link/TurnedAway.h"

bool OpenListener(CTimedSocket& listener, int port, const char* bindText, bool& noted) {
  if (listener.IsOpen()) return true;
  if (listener.Listen(port)) {
    noted = false;
    return true;
  }
  if (!noted) {
    bindNote.Set(bindText);
    noted = true;
  }
  return false;
}

bool TurnAwayCaller(CTimedSocket& connection) {
  // Read before Close, since the address comes from the open descriptor; 0 means none could be
  // read.
  const uint32_t far = connection.PeerAddress();
  if (DecideCaller(far) != CallerAnswer::kTurnAway) return false;
  connection.Close();
  if (far != 0) NoteTurnedAway(far);
  return true;
}

bool AcceptCaller(Link& link, int port, const char* bindText, CTimedSocket& target) {
  CTimedSocket listener(link.limits, link.cancel);
  bool noted = false;
  while (link.listenFlag.load(std::memory_order_acquire) != 0) {
    // While listening, sleep until a caller comes or the waiting ends; without a
    // listener, Accept only waits out its limit, which paces the retries.
    if (OpenListener(listener, port, bindText, noted) && !listener.WaitForCaller(link.listenEnded))
      continue;
    if (listener.Accept(target) && !TurnAwayCaller(target)) return true;
  }
  return false;
}

// False does not mean failure: a dialled connection returns it too. A failed dial shows in linkRun
// going to 0.
bool AcceptOrDial(Link& link, int listenPort, const char* bindText, int dialPort,
                  CTimedSocket& target) {
  const bool accepted = AcceptCaller(link, listenPort, bindText, target);
  if (!accepted && link.linkRun.load(std::memory_order_acquire) != 0 &&
      !target.Connect(peerAddress, dialPort)) {
    link.NoteEnd(DialEnd(target.LastError()));
    link.linkRun.store(0, std::memory_order_release);
  }
  return accepted;
}
