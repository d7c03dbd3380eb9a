#pragma once
// Link control: the two link threads of a call and the operations that steer them.
//
// A link is one SendThreadProc and one ReceiveThreadProc. Each link has its own
// flags, so a thread of an ended link can never touch the next one.

#include <cstdint>

#include "link/CTimedSocket.h"
#include "link/LinkEnd.h"

// Posted by the receiving thread to the main window.
inline constexpr int WM_PEER_CALLED = 101;  // a caller was accepted on port2
inline constexpr int WM_LINK_CLOSED = 102;  // the receiving thread has ended

// What the link needs of the main window: a queued delivery of its two messages
// to the user-interface thread. Called from link threads; must not block.
class LinkWindow {
 public:
  virtual ~LinkWindow() = default;
  virtual void PostLinkMessage(int message) = 0;
};

// Sets (or, with nullptr, clears) the window that receives the link's messages.
// With none set, nothing is posted. Returns once no post to the previous window is
// under way, so that window may then be destroyed. Any thread, but not from inside
// PostLinkMessage.
void SetLinkWindow(LinkWindow* window);

// The dotted-decimal IPv4 address to dial, written by CONNECT before StopListening
// and not while a link dials.
extern char peerAddress[256];

// The time limits each new link takes (accept, send/receive, writability, polls).
// The defaults are the production values; tests lower them while no link runs.
extern TimeLimits linkLimits;

// The four operations below belong to the user-interface thread (one thread only).

// Starts a new link listening on port1 and port2. First ends and joins the threads
// of the previous link (cancelling their blocked calls) and empties both rings, so
// the caller must have stopped the sound device (pumps joined) before. Requires
// blockSize, sendCipher and receiveCipher to be set. The link makes private calls
// while extSettings.privateCall is on (PreparePrivateCalls runs first). Also withdraws
// a pending clearRequest and clears unansweredCaller. When a thread cannot be started,
// no link runs and WM_LINK_CLOSED is posted, so the window tries again. Returns 1.
int StartLink();

// Ends the current link in whatever phase: no dial follows, blocked socket calls
// are cancelled. Does not wait for the threads. Returns 1.
int StopLink();

// Ends the waiting for a caller: both threads of the current link dial peerAddress.
// Returns 1.
int StopListening();

// StopLink, then waits for both threads of the current link to end. For shutdown.
void JoinLink();

// Whether both connections of the current link are up and lead to one host: a call
// is under way, not a dial still waiting for the far side. For a private call, also
// both connections' handshakes have succeeded. User-interface thread.
bool LinkConnected();

// Whether the current link makes a private call whose two connections have both
// succeeded their handshakes and begun their streams (also after it ended, until the
// next StartLink). User-interface thread.
bool LinkPrivate();

// The host the current link's call is with (IPv4, network order), once both
// connections lead to it (LinkConnected), also after the link has ended; 0 otherwise.
// User-interface thread.
uint32_t LinkPeer();

// Why the current link ended, as its threads told it; kNone while it runs, when it
// was stopped here (StopLink), or when no link is kept. Valid from WM_LINK_CLOSED
// until the next StartLink. User-interface thread.
LinkEnd LinkEndReason();

// The far end (IPv4, network byte order) of the current link's receiving connection:
// the caller it answered, published before WM_PEER_CALLED is posted, or the host it
// dialled; 0 before either. User-interface thread.
uint32_t LinkCaller();
