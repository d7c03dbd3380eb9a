#pragma once
// One link: the pair of threads that carry a call, with the flags that steer them
// and the signal that cancels their blocking calls.
//
// Every link has flags of its own, so a thread of an ended link can only ever stop
// its own link. Link control (LinkControl.cpp) creates a link, starts its threads
// and joins them before it lets the link go.

#include <atomic>
#include <cstdint>
#include <thread>

#include "link/CancelSignal.h"
#include "link/CTimedSocket.h"
#include "link/LinkEnd.h"

// Bytes set aside by the receiving thread for peeks and discarded blocks.
inline constexpr int kScratchBytes = 200000;
// The kernel buffer sizes asked for on both connections.
inline constexpr int kSocketBufferBytes = 200000;

struct Link {
  // `limits` are copied; the two texts must outlive the link.
  Link(const TimeLimits& timeLimits, const char* port1BindText, const char* port2BindText)
      : limits(timeLimits), bindText1(port1BindText), bindText2(port2BindText) {}

  // 0/1 flags: release stores, acquire loads.
  std::atomic<int32_t> listenFlag{1};     // both threads wait for a caller while set
  std::atomic<int32_t> linkRun{1};        // both threads transfer while set
  std::atomic<int32_t> senderStarted{0};  // the sending thread has begun
  // The far end of each thread's connection (IPv4, network order; 0: none yet).
  // The receiving thread's connection (the caller it answered, or its dial) says who
  // the call is with: it stores receivePeer once, then raises receivePeerKnown. The
  // sending thread stores sendPeer only once its own connection leads to that same
  // host, so sendPeer != 0 means the call is confirmed. Each has one writer; release
  // stores, acquire loads.
  std::atomic<uint32_t> sendPeer{0};
  std::atomic<uint32_t> receivePeer{0};
  // Why the link ended (a LinkEnd): the first thread to tell wins; stored before that
  // thread stops the link, so the window reads it, with acquire order, once the link
  // has closed.
  std::atomic<int32_t> endReason{int32_t(LinkEnd::kNone)};

  // A private call: each connection starts with its handshake (PrivateStart.h) and
  // carries sealed blocks. Set by StartLink before the threads start, then only read.
  bool privateCall = false;
  // The connections whose handshake has succeeded and whose stream has begun (0..2):
  // a private call is under way only at 2. Each thread adds at most 1; release
  // increments, acquire loads.
  std::atomic<int32_t> privateReady{0};
  // Raised once the handshake of the connection that carries the caller's sound has
  // succeeded: the other connection's handshake waits for it (StartCallConnection).
  CancelSignal callerSoundStarted;
  // The sending thread dialled its connection (else accepted it). That thread only.
  bool sendDialled = false;

  const TimeLimits limits;
  CancelSignal cancel;               // raised by Stop: ends every blocked call of this link
  CancelSignal listenEnded;          // raised by StopListening and Stop: wakes the accept loops
  CancelSignal receivePeerKnown;     // raised once receivePeer names a host: wakes the sender
  const char* const bindText1;       // the note for a port1 that cannot be bound
  const char* const bindText2;       // the same for port2
  std::thread sender;
  std::thread receiver;

  // Keeps `why` as the reason the link ends, unless one is kept already or the link
  // has been stopped (a failure that the stop itself caused says nothing). Any thread;
  // before it stops the link.
  void NoteEnd(LinkEnd why) {
    if (why == LinkEnd::kNone || cancel.IsRaised()) return;
    int32_t none = int32_t(LinkEnd::kNone);
    endReason.compare_exchange_strong(none, int32_t(why), std::memory_order_release,
                                      std::memory_order_relaxed);
  }

  // Ends the link in whatever phase: linkRun, then listenFlag, to 0, then every
  // blocked call of the link returns its failure result. No dial follows. Any thread.
  void Stop() {
    linkRun.store(0, std::memory_order_release);
    listenFlag.store(0, std::memory_order_release);
    listenEnded.Raise();
    cancel.Raise();
  }
};

// Ends the waiting for a caller: both threads dial. Any thread.
inline void EndListening(Link& link) {
  link.listenFlag.store(0, std::memory_order_release);
  link.listenEnded.Raise();
}

// Opens `listener` on `port` when it is closed. While the port cannot be had, sets
// bindNote to `bindText` once per such spell (`noted` carries the spell between
// calls). Returns whether the listener is open.
bool OpenListener(CTimedSocket& listener, int port, const char* bindText, bool& noted);

// Under the answer policy in force (CallerPolicy.h), closes the caller just accepted
// into `connection` when it is to be turned away, having got nothing, and notes it for
// the status box (TurnedAway.h). Returns whether it was turned away.
bool TurnAwayCaller(CTimedSocket& connection);

// The listening phase of a link thread: while the link's listenFlag is set, waits for
// a caller on `port` (retrying the bind at the accept pace while the port cannot be
// had, and setting bindNote to `bindText` once per such spell); a caller the answer
// policy turns away is closed at once and the waiting goes on. Returns true with
// the connection in `target`; false once listenFlag was found 0. The listener is
// closed on return either way.
bool AcceptCaller(Link& link, int port, const char* bindText, CTimedSocket& target);

// How the receiving thread gets its connection: AcceptCaller on `listenPort`; when
// the listening ended without a caller and the link still runs, dials
// peerAddress:dialPort into `target`, and stops the link if that fails. Only
// StopListening leads to a dial; a stopped link does not ring the last peer.
// Returns true when a caller was accepted.
bool AcceptOrDial(Link& link, int listenPort, const char* bindText, int dialPort,
                  CTimedSocket& target);

// How the sending thread gets its connection. Nothing may be sent before the call is
// confirmed: this connection and the receiving thread's lead to one host.
// While listening, a caller the answer policy turns away is closed at once; any
// other caller accepted on port1 is only provisional, and the listener
// stays open so that the real caller's connection waits in its queue. The
// provisional one is closed, having got nothing, when the receiving thread's far end
// turns out to be another host (the next caller is then accepted), when its own far
// end closes it or it fails, or on StopListening unless it comes from the dialled
// address. After StopListening the thread dials peerAddress:port2, as before, and
// waits for the receiving thread's far end. Waits sleep on the connection, the
// listener and the link's signals; no polling on a clock.
// Returns true with the confirmed connection in `connection` and sendPeer stored;
// false when the link stopped, the dial failed (linkRun cleared), the connection
// ended before the call was confirmed, or the receiving thread's call is with
// another host than the one dialled. The listener is closed on return.
bool ConnectSender(Link& link, CTimedSocket& connection);

// The outgoing half of a call: listens on port1, or dials peerAddress:port2 after
// StopListening (ConnectSender); once the call is confirmed, sends the blocks of
// SendRing until the link ends, the far end closes the connection, or a send fails.
// A private call's stream then ends with its last message, if it can go at once.
// Only this thread advances sendIndex. Ends by stopping its link.
void SendThreadProc(Link& link);

// The incoming half of a call: listens on port2 (posting WM_PEER_CALLED when a caller
// comes, after publishing its far end, and for a caller who must ring after storing it
// in unansweredCaller), or dials peerAddress:port1 after StopListening; then receives blocks into
// ReceiveRing, discarding whole blocks while the ring is full or a clear is requested.
// While unansweredCaller is set, each block received is replaced by the next piece of
// the ring (RingTone) before it is published. A block that has not come whole within
// transferMs ends the call. Publishes its
// far end for the sending thread. Only this thread advances receiveIndex. Ends by
// stopping its link and posting WM_LINK_CLOSED.
void ReceiveThreadProc(Link& link);

// Posts `message` to the window set by SetLinkWindow; nothing when none is set.
void PostToLinkWindow(int message);
