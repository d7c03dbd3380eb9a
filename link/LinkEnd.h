#pragma once
// Why a link ended, as far as its threads could tell: what the status box says of a
// call that did not come about or that the far side ended. A local DISCONNECT (or the
// window closing) leaves it at kNone.

#include <cstdint>

enum class LinkEnd : int32_t {
  kNone = 0,       // not ended, ended here, or for a reason not told apart
  kRefused,        // a dial met a closed port: nothing listens there
  kNoAnswer,       // a dial the kernel gave up: nothing answered (no host, or dropped)
  kDialFailed,     // a dial failed otherwise (no route, no such address text, ...)
  kHungUp,         // the far side closed or reset the call
  kReceiveLimit,   // no whole block came within the receive limit
  // A private call (PrivateStart.h) that ended before or during its sound:
  kNotPrivatePeer,   // the other side does not make private calls (a classic FYX)
  kOtherVersion,     // the other side makes another version of private calls
  kKeyMismatch,      // the other side does not share this private key
  kTampered,         // a record or a block was not as sent
  kPrivateTimeout,   // the other side did not complete the handshake within the limit
  kNoPrivateKey,     // private calls are on but this side has no usable private key
  kCut,              // a connection closed or reset without the stream's last message
};

// What a failed dial's socket error (CTimedSocket::LastError) says: kRefused,
// kNoAnswer or kDialFailed; kNone for a dial that was cancelled (ECANCELED).
LinkEnd DialEnd(int error);

// What a failed receive or send says: kReceiveLimit for a limit that ran out when
// `receiving` (a send that ran out is not told apart: kNone), kHungUp for a close or
// reset by the far side, kNone for a cancel or any other error.
LinkEnd TransferEnd(int error, bool receiving);
