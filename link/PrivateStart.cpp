#include "link/PrivateStart.h"

#include <cerrno>
#include <chrono>
#include <cstdint>

namespace {

using Clock = std::chrono::steady_clock;

// Sends a step's bytes, when it has any. False when they did not all go.
bool SendStep(CTimedSocket& connection, const HandshakeStep& step) {
  if (step.send.empty()) return true;
  const int length = int(step.send.size());
  return connection.Send(step.send.data(), length) == length;
}

}  // namespace

PrivateStart RunPrivateStart(CTimedSocket& connection, PrivateHandshake& handshake, int limitMs) {
  const auto end = Clock::now() + std::chrono::milliseconds(limitMs);
  PrivateStart start;
  HandshakeStep step = handshake.Start();
  if (step.result != HandshakeResult::kInProgress) return {step.result, false};
  if (!SendStep(connection, step)) return {handshake.PeerEnded().result, false};

  uint8_t piece[PrivateHandshake::kRecordBytes];
  while (handshake.Result() == HandshakeResult::kInProgress) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(end - Clock::now()).count();
    int got = -1;
    if (left > 0) got = connection.ReceiveWithin(piece, int(handshake.Wanted()), int(left));
    if (got <= 0) {
      start.timedOut = left <= 0 || (got < 0 && connection.LastError() == ETIMEDOUT);
      start.result = handshake.PeerEnded().result;
      return start;
    }
    step = handshake.Receive(std::span<const uint8_t>(piece, std::size_t(got)));
    // A refusal goes out even though this side has given up: the other side then
    // shows the same reason. Its failure to go changes nothing here; an answerer's
    // proof that did not go leaves the caller without one, so the start has failed.
    const bool sent = SendStep(connection, step);
    if (!sent && (step.result == HandshakeResult::kInProgress || step.result == HandshakeResult::kSucceeded))
      return {step.result == HandshakeResult::kSucceeded ? HandshakeResult::kPeerEnded : handshake.PeerEnded().result,
              false};
  }
  start.result = handshake.Result();
  return start;
}

LinkEnd PrivateStartEnd(const PrivateStart& start) {
  if (start.timedOut) return LinkEnd::kPrivateTimeout;
  switch (start.result) {
    case HandshakeResult::kInProgress:
    case HandshakeResult::kSucceeded:
      return LinkEnd::kNone;
    case HandshakeResult::kNotPrivatePeer:
      return LinkEnd::kNotPrivatePeer;
    case HandshakeResult::kOtherVersion:
      return LinkEnd::kOtherVersion;
    case HandshakeResult::kKeyMismatch:
      return LinkEnd::kKeyMismatch;
    case HandshakeResult::kTampered:
      return LinkEnd::kTampered;
    case HandshakeResult::kPeerEnded:
      return LinkEnd::kHungUp;
    case HandshakeResult::kUnavailable:
      return LinkEnd::kNoPrivateKey;
  }
  return LinkEnd::kNone;
}

HandshakeRole StartRole(bool dialled) { return dialled ? HandshakeRole::kCaller : HandshakeRole::kAnswerer; }

CallConnection StartConnection(bool sendingThread, bool dialled) {
  // The caller's sending thread dials the answerer's receiving thread (the caller's
  // sound); the caller's receiving thread dials the answerer's sending thread.
  return sendingThread == dialled ? CallConnection::kCallerSound : CallConnection::kAnswererSound;
}
