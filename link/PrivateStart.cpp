#include "link/PrivateStart.h"

#include <poll.h>

#include <algorithm>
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

enum class TurnWait : uint8_t { kTaken, kTimedOut, kCancelled };

// Sleeps until turn.before is raised (kTaken), turn.cancel is raised or `end` comes.
TurnWait WaitForTurn(const KeyTurn& turn, Clock::time_point end) {
  while (!turn.before.IsRaised()) {
    if (turn.cancel.IsRaised()) return TurnWait::kCancelled;
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(end - Clock::now()).count();
    if (left <= 0) return TurnWait::kTimedOut;
    pollfd fds[2] = {{turn.before.Fd(), POLLIN, 0}, {turn.cancel.Fd(), POLLIN, 0}};
    if (fds[0].fd < 0 || fds[1].fd < 0) {
      turn.cancel.Sleep(int(std::min<long long>(left, 10)));  // no descriptors: a short sleep at a time
    } else {
      ::poll(fds, 2, int(left));
    }
  }
  return TurnWait::kTaken;
}

// A start given up while waiting for its turn: as if the peer had gone, at the limit
// or because the call ended.
PrivateStart GaveUp(PrivateHandshake& handshake, TurnWait wait) {
  return {handshake.PeerEnded().result, wait == TurnWait::kTimedOut};
}

}  // namespace

PrivateStart RunPrivateStart(CTimedSocket& connection, PrivateHandshake& handshake, int limitMs,
                             const KeyTurn* turn) {
  const auto end = Clock::now() + std::chrono::milliseconds(limitMs);
  PrivateStart start;
  HandshakeStep step = handshake.Start();
  if (step.result != HandshakeResult::kInProgress) return {step.result, false};
  if (!SendStep(connection, step)) return {handshake.PeerEnded().result, false};

  bool turnTaken = turn == nullptr;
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
    // The caller waits for its turn before its proof goes, the answerer after its
    // reply has gone and before it reads the caller's proof.
    const bool turnNow = !turnTaken && step.result == HandshakeResult::kInProgress && handshake.AtProofs();
    if (turnNow && handshake.Role() == HandshakeRole::kCaller) {
      if (const TurnWait wait = WaitForTurn(*turn, end); wait != TurnWait::kTaken) return GaveUp(handshake, wait);
      turnTaken = true;
    }
    // A refusal goes out even though this side has given up: the other side then
    // shows the same reason. Its failure to go changes nothing here; an answerer's
    // proof that did not go leaves the caller without one, so the start has failed.
    const bool sent = SendStep(connection, step);
    if (!sent && (step.result == HandshakeResult::kInProgress || step.result == HandshakeResult::kSucceeded))
      return {step.result == HandshakeResult::kSucceeded ? HandshakeResult::kPeerEnded : handshake.PeerEnded().result,
              false};
    if (turnNow && !turnTaken) {
      if (const TurnWait wait = WaitForTurn(*turn, end); wait != TurnWait::kTaken) return GaveUp(handshake, wait);
      turnTaken = true;
    }
  }
  start.result = handshake.Result();
  return start;
}

PrivateStart StartCallConnection(Link& link, CTimedSocket& connection, PrivateHandshake& handshake) {
  const bool first = handshake.Connection() == CallConnection::kCallerSound;
  const KeyTurn turn{link.callerSoundStarted, link.cancel};
  const PrivateStart start = RunPrivateStart(connection, handshake, link.limits.handshakeMs, first ? nullptr : &turn);
  if (first && start.result == HandshakeResult::kSucceeded) link.callerSoundStarted.Raise();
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
