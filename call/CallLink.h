#pragma once
// The link operations call control uses. The process's link (ProcessLink) passes
// them to link control; tests give stand-ins.

#include "link/LinkControl.h"

class CallLink {
 public:
  virtual ~CallLink() = default;
  // SetLinkWindow: where the link's messages go from now on (nullptr: nowhere).
  virtual void SetWindow(LinkWindow* window) = 0;
  // StartLink: a new link listening on both ports.
  virtual void Start() = 0;
  // StopLink: the current link ends, whatever its phase; does not wait.
  virtual void Stop() = 0;
  // StopListening: the current link's threads dial peerAddress.
  virtual void StopListening() = 0;
  // JoinLink: stops the current link and waits for its threads to end.
  virtual void Join() = 0;
  // LinkConnected: both connections of a call are up and lead to one host.
  virtual bool Connected() = 0;
  // LinkPeer: the host of the call (IPv4, network order) once connected, also after
  // the call ended, until the next Start; 0 otherwise.
  virtual uint32_t Peer() { return 0; }
  // LinkEndReason: why the current link ended; kNone while it runs or when it was
  // stopped here.
  virtual LinkEnd EndReason() { return LinkEnd::kNone; }
  // LinkPrivate: the current call is private and both its connections have begun.
  virtual bool Private() { return false; }
};

// The link control of this process. User-interface thread, like link control.
CallLink& ProcessLink();
