#pragma once
// The start of one connection of a private call: its handshake (PrivateHandshake)
// driven over the connection's timed socket, with one time limit for all of it, so
// that a classic FYX or a silent peer ends the call within that limit.

#include "cipher/PrivateHandshake.h"
#include "link/CTimedSocket.h"
#include "link/CancelSignal.h"
#include "link/Link.h"
#include "link/LinkEnd.h"

struct PrivateStart {
  HandshakeResult result = HandshakeResult::kInProgress;
  bool timedOut = false;  // the limit ran out before the handshake was over
};

// Runs `handshake` (just built, not started) over `connection` until it is over or
// `limitMs` have passed since the call: sends its records, reads exactly the bytes
// each record still lacks (nothing that follows the handshake), and sends a refusal
// that comes with a failure. A connection that ends, fails or is cancelled ends the
// handshake as PeerEnded does. Returns the handshake's result; kSucceeded means the
// sound stream may begin.
//
// With `turn`, the handshake waits at its proofs (PrivateHandshake::AtProofs: before
// the caller sends its proof, after the answerer has sent its reply) until
// turn->before is raised; a wait that runs out of the limit counts as the limit, one
// ended by turn->cancel as a cancelled start.
struct KeyTurn {
  const CancelSignal& before;  // raised once the connection that goes first has succeeded
  const CancelSignal& cancel;  // raised when the call ends
};
PrivateStart RunPrivateStart(CTimedSocket& connection, PrivateHandshake& handshake, int limitMs,
                             const KeyTurn* turn = nullptr);

// The start of one connection of `link`'s call, with the link's limit. The call's
// two connections take turns with the private key: the caller's sound goes first,
// and the other connection's handshake comes to its proofs only once the first has
// succeeded (link.callerSoundStarted). So whoever answers or dials both connections
// without the key learns from a call whether one guess at it was right, not two; a
// first connection that fails ends the call before the second uses the key.
PrivateStart StartCallConnection(Link& link, CTimedSocket& connection, PrivateHandshake& handshake);

// What the status box is to say of a start that failed: kNone for a success and for
// a cancelled one; kPrivateTimeout when the limit ran out, kHungUp when the peer
// ended the connection, kNoPrivateKey when there was no memory for the handshake.
LinkEnd PrivateStartEnd(const PrivateStart& start);

// Which side of the connection this thread is and whose sound it carries: the
// sending thread carries its own side's sound, the receiving thread the other's.
// `dialled`: this thread dialled its connection (else it accepted it).
HandshakeRole StartRole(bool dialled);
CallConnection StartConnection(bool sendingThread, bool dialled);
