#include "link/Link.h"
#include "link/LinkControl.h"
#include "settings/Settings.h"

namespace {

// The call is confirmed with `far`: from now on the thread may send.
bool Confirm(Link& link, uint32_t far) {
  link.sendPeer.store(far, std::memory_order_release);
  return true;
}

// Whether the link has been stopped: its flags are down and its waits end at once.
bool Stopped(const Link& link) {
  return link.linkRun.load(std::memory_order_acquire) == 0 || link.cancel.IsRaised();
}

}  // namespace

bool ConnectSender(Link& link, CTimedSocket& connection) {
  CTimedSocket listener(link.limits, link.cancel);
  bool noted = false;

  // Listening. `connection`, while open here, is a provisional caller on port1.
  while (link.listenFlag.load(std::memory_order_acquire) != 0) {
    if (connection.IsOpen()) {
      // Once the signal is seen raised, receivePeer is seen as well.
      const bool known = link.receivePeerKnown.IsRaised();
      const uint32_t theirs = link.receivePeer.load(std::memory_order_acquire);
      const uint32_t far = connection.PeerAddress();
      if (far != 0 && far == theirs) {
        listener.Close();  // a third party is refused from here on
        return Confirm(link, far);
      }
      if (far == 0 || known) {
        connection.Close();  // gone already, or not the host the call is with: it got nothing
        continue;
      }
      // Sleeps until the receiving side knows its far end, the waiting ends or this
      // caller goes; the listener keeps further callers waiting in its queue.
      if (connection.WaitForHangUp(link.listenEnded, &link.receivePeerKnown)) connection.Close();
      continue;
    }
    // While listening, sleep until a caller comes or the waiting ends; without a
    // listener, Accept only waits out its limit, which paces the retries.
    if (OpenListener(listener, settings.port1, link.bindText1, noted) &&
        !listener.WaitForCaller(link.listenEnded))
      continue;
    if (listener.Accept(connection)) TurnAwayCaller(connection);
  }
  listener.Close();
  if (Stopped(link)) return false;  // DISCONNECT or the window closing: no dial

  // CONNECT: the call is with peerAddress. A caller from there already waiting is
  // its own; anyone else's connection is closed, having got nothing.
  if (!connection.FarEndIs(peerAddress)) {
    if (!connection.Connect(peerAddress, settings.port2)) {
      link.NoteEnd(DialEnd(connection.LastError()));
      link.linkRun.store(0, std::memory_order_release);
      return false;
    }
    link.sendDialled = true;
  }
  for (;;) {
    const bool known = link.receivePeerKnown.IsRaised();
    const uint32_t theirs = link.receivePeer.load(std::memory_order_acquire);
    const uint32_t far = connection.PeerAddress();
    if (far != 0 && far == theirs) return Confirm(link, far);
    if (far == 0) return false;  // the connection failed
    if (known) {
      // The receiving side answered another caller just before CONNECT: two hosts
      // are no call, and the one dialled gets nothing.
      connection.Close();
      return false;
    }
    if (Stopped(link)) return false;
    // Sleeps until the receiving side has its connection (a failed dial there stops
    // the link), or this connection ends.
    if (connection.WaitForHangUp(link.receivePeerKnown)) return false;
  }
}
