#pragma once
// The sound of a private call on one link connection, once its start (PrivateStart.h)
// has succeeded: one sealed message received and opened, what the end of the
// connection says, and the stream's last message, with which a side that ends the
// call tells the other that the call was not cut on the way.

#include <cstdint>
#include <span>

#include "cipher/PrivateBlockStream.h"
#include "link/CTimedSocket.h"
#include "link/LinkEnd.h"

// What a receive of a private call's message that did not bring it whole says, from
// ReceiveAll's result `got` and the socket's `error`: a connection closed or reset
// before the stream's last message came was cut on the way (kCut); a limit that ran
// out is kReceiveLimit; a cancel or any other error kNone.
LinkEnd PrivateReceiveEnd(int got, int error);

// What one message that came whole into opener.WireBuffer() says: kNone when it opened
// into `sound` (blockSize bytes), kHungUp for the stream's last message (the far side
// ended the call), kTampered for one that does not open. `sound` is all zero unless
// kNone. No allocation, no system call.
LinkEnd OpenPrivateMessage(PrivateBlockReceiver& opener, std::span<uint8_t> sound);

// Receives one message into opener.WireBuffer() (within one transferMs) and opens it
// into `sound`. True with the block in `sound`; false when the call ends, with `why`
// as OpenPrivateMessage and PrivateReceiveEnd say (kNone for a cancel).
bool ReceivePrivateMessage(CTimedSocket& connection, PrivateBlockReceiver& opener, std::span<uint8_t> sound,
                           LinkEnd& why);

// Sends `rest` (what a failed send of the last sealed message left unsent, if any)
// and then the stream's last message on `connection`, if the kernel takes them at
// once, even after the link was stopped; never waits. Lifts the connection's unsent
// limit first, so that only a full send buffer keeps them back. Returns whether all
// went. Nothing is sent when the stream has not begun or has ended.
bool SendPrivateEnd(CTimedSocket& connection, PrivateBlockSender& sealer, std::span<const uint8_t> rest = {});
