#pragma once
// The status monitor: once a second it writes the ring levels, the workers'
// notes and the start and end of each call into the status box, empties an
// over-long box and runs the automatic clearing rule.

#include <cstdint>
#include <ctime>
#include <functional>
#include <string>

#include "link/LinkEnd.h"

class StatusBox;

// Asks the receiving side to throw one incoming block away (raises clearRequest).
// Any thread; requests made before the receiver acted merge into one.
void RequestBufferClear();

// "TCPPort<port1>/<port2> Listening.\r\n" with the ports in force: the line that
// ends the start-up banner and the lines written when a call has ended.
std::string ListeningLine();

class StatusMonitor {
 public:
  explicit StatusMonitor(StatusBox& box) : box_(box) {}

  // One tick of the status timer, on the UI thread. Takes the levels of both
  // rings once; while the sound runs and the link is connected appends "TCP
  // Connected." on the first such tick, the sound server's echo note and the device
  // notes (a chosen device not there) when there are any, and a level line with the pending notes every tick (emptying a box of more
  // than 500 lines first; while playout on arrival is active, its delay and late
  // blocks follow the levels); while the sound runs for a dial that has not connected
  // yet, only drops the notes of the blocks (the echo and device notes wait for the
  // call); on the tick after the sound stopped drops those notes and appends the time stamp and
  // the restart lines; shows a bind failure note and the lines of callers
  // turned away; then runs UpdateAutoClear.
  // Right after "TCP Connected." comes "Connected with <address>." (when linkPeer
  // names the host), for a private call (linkPrivate) "Private call with <address>.",
  // and connectedWith is told of the host. The private key's note (privateKeyNote)
  // is shown once, whenever it comes.
  void Tick();

  // CONNECT pressed for `address` (dotted-decimal): appends "Calling <address>...".
  void Calling(const char* address);

  // The link has closed (its WM_LINK_CLOSED): appends what ended it, before the tick's
  // restart lines: for a dial of `dialled` that was refused, not answered or failed
  // otherwise, for a hang-up of the call's host `peer` (network order; none when 0),
  // for the receive limit, and for each way a private call can fail. Nothing for
  // kNone (the user's own DISCONNECT).
  void LinkEnded(LinkEnd why, uint32_t peer, const char* dialled);

  // The clearing rule: with autoClear on, counts consecutive ticks at which
  // `level` >= clearThreshold (reset below it) and requests a clear at every such
  // tick once the count exceeds clearDelay. With autoClear off, does nothing.
  void UpdateAutoClear(int level);

  int overLevelSeconds() const { return overLevelSeconds_; }
  bool lastAudioRunning() const { return lastAudioRunning_; }

  // The time source of the disconnect stamp (std::time by default; tests set it).
  std::function<std::time_t()> clock = [] { return std::time(nullptr); };
  // Whether both connections of the call are up (LinkConnected by default; the call
  // window asks its call control, tests set it).
  std::function<bool()> linkConnected;
  // The host the connected call is with, network order (LinkPeer by default; the call
  // window asks its call control, tests set it).
  std::function<uint32_t()> linkPeer;
  // Whether the connected call is private (LinkPrivate by default; the call window
  // asks its call control, tests set it).
  std::function<bool()> linkPrivate;
  // Told of the call's host (network order, 0 when unknown) on the tick that shows
  // "TCP Connected.".
  std::function<void(uint32_t)> connectedWith;

 private:
  StatusBox& box_;
  bool lastAudioRunning_ = false;
  bool shownConnected_ = false;  // "TCP Connected." written for the sound now running
  int32_t overLevelSeconds_ = 0;
};
