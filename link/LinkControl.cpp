#include "link/LinkControl.h"

#include <cstdio>
#include <memory>
#include <system_error>

#include "link/BlockRing.h"
#include "link/Link.h"
#include "link/LinkFlags.h"
#include "link/PrivateCallKey.h"
#include "settings/ExtSettings.h"
#include "settings/Settings.h"
#include "sound/SoundState.h"

char peerAddress[256] = {};
TimeLimits linkLimits;

namespace {

// The current link; user-interface thread only. Not owned by a static object, so
// that leaving main without JoinLink cannot end the process in a thread destructor.
Link* currentLink = nullptr;

// The bind notes of the current link, written by StartLink before its threads start.
char bindText1[64];
char bindText2[64];

std::atomic<LinkWindow*> linkWindow{nullptr};
// Posts under way. Window and counter use sequentially consistent order on both
// sides, so a post either sees the new window or is waited for by SetLinkWindow.
std::atomic<int32_t> postsInFlight{0};

// Stops the current link, joins its threads and lets it go. Afterwards no link
// thread runs.
void EndCurrentLink() {
  Link* link = currentLink;
  if (link == nullptr) return;
  link->Stop();
  if (link->sender.joinable()) link->sender.join();
  if (link->receiver.joinable()) link->receiver.join();
  currentLink = nullptr;
  delete link;
}

}  // namespace

void SetLinkWindow(LinkWindow* window) {
  linkWindow.store(window, std::memory_order_seq_cst);
  for (int32_t n; (n = postsInFlight.load(std::memory_order_seq_cst)) != 0;) {
    postsInFlight.wait(n, std::memory_order_seq_cst);
  }
}

void PostToLinkWindow(int message) {
  postsInFlight.fetch_add(1, std::memory_order_seq_cst);
  if (LinkWindow* window = linkWindow.load(std::memory_order_seq_cst)) {
    window->PostLinkMessage(message);
  }
  postsInFlight.fetch_sub(1, std::memory_order_seq_cst);
  postsInFlight.notify_all();
}

int StartLink() {
  EndCurrentLink();

  // No link thread runs now, and the caller has stopped the pumps: nothing left
  // of the last call may reach the next peer or the loudspeaker.
  SendRing.Reset();
  ReceiveRing.Reset();
  clearRequest.store(0, std::memory_order_release);
  unansweredCaller.store(0, std::memory_order_release);  // a new link has no caller yet

  std::snprintf(bindText1, sizeof bindText1, ">>>TCPPort%d cannot be opened (in use?)\r\n",
                int(settings.port1));
  std::snprintf(bindText2, sizeof bindText2, ">>>TCPPort%d cannot be opened (in use?)\r\n",
                int(settings.port2));

  auto link = std::make_unique<Link>(linkLimits, bindText1, bindText2);
  // Private calls as the extended settings stand now; their key, the first time.
  PreparePrivateCalls();
  link->privateCall = extSettings.privateCall;
  try {
    link->sender = std::thread(SendThreadProc, std::ref(*link));
  } catch (const std::system_error&) {
    PostToLinkWindow(WM_LINK_CLOSED);  // the window tries again with the next StartLink
    return 1;
  }
  // The sending thread always begins before the receiving thread is created.
  link->senderStarted.wait(0, std::memory_order_acquire);
  try {
    link->receiver = std::thread(ReceiveThreadProc, std::ref(*link));
  } catch (const std::system_error&) {
    link->Stop();
    link->sender.join();
    PostToLinkWindow(WM_LINK_CLOSED);
    return 1;
  }
  currentLink = link.release();
  return 1;
}

int StopLink() {
  if (currentLink != nullptr) currentLink->Stop();
  return 1;
}

int StopListening() {
  if (currentLink != nullptr) EndListening(*currentLink);
  return 1;
}

void JoinLink() { EndCurrentLink(); }

bool LinkConnected() {
  if (currentLink == nullptr) return false;
  // A private call is under way only once both connections have begun their streams.
  if (currentLink->privateCall && currentLink->privateReady.load(std::memory_order_acquire) != 2) return false;
  const uint32_t send = currentLink->sendPeer.load(std::memory_order_acquire);
  return send != 0 && send == currentLink->receivePeer.load(std::memory_order_acquire);
}

uint32_t LinkPeer() {
  if (currentLink == nullptr) return 0;
  const uint32_t send = currentLink->sendPeer.load(std::memory_order_acquire);
  return send == currentLink->receivePeer.load(std::memory_order_acquire) ? send : 0;
}

LinkEnd LinkEndReason() {
  if (currentLink == nullptr) return LinkEnd::kNone;
  return LinkEnd(currentLink->endReason.load(std::memory_order_acquire));
}

uint32_t LinkCaller() {
  if (currentLink == nullptr) return 0;
  return currentLink->receivePeer.load(std::memory_order_acquire);
}

bool LinkPrivate() {
  return currentLink != nullptr && currentLink->privateCall &&
         currentLink->privateReady.load(std::memory_order_acquire) == 2;
}
