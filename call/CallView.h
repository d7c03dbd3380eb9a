#pragma once
// What call control needs of the window that shows the call: whether CONNECT may be
// pressed, a one-shot pause run by the window's own event loop, and (as the link's
// window) a queued delivery of the link's two messages.

#include "link/LinkControl.h"

class CallView : public LinkWindow {
 public:
  // Shows CONNECT as usable or not. User-interface thread.
  virtual void EnableConnect(bool enabled) = 0;
  // Arranges one call of CallControl::PauseEnded after `ms` milliseconds, on the
  // user-interface thread, which goes on handling events meanwhile. Returns at once.
  virtual void StartPause(int ms) = 0;
  // From LinkWindow: queues CallControl::HandleLinkMessage(message) into the
  // user-interface thread. Any thread; never blocks.
};
