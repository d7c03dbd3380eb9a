#pragma once
// The status monitor: once a second it writes the ring levels, the workers'
// notes and the start and end of each call into the status box, empties an
// over-long box and runs the automatic clearing rule.

#include <cstdint>
#include <ctime>
#include <functional>
#include <string>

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
  // Connected." on the first such tick, the sound server's echo note when there is
  // one, and a level line with the pending notes every tick (emptying a box of more
  // than 500 lines first; while playout on arrival is active, its delay and late
  // blocks follow the levels); while the sound runs for a dial that has not connected
  // yet, only drops the notes of the blocks (the echo note waits for the call); on the
  // tick after the sound stopped drops the echo note and appends the time stamp and
  // the restart lines; shows a bind failure note; then runs UpdateAutoClear.
  void Tick();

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

 private:
  StatusBox& box_;
  bool lastAudioRunning_ = false;
  bool shownConnected_ = false;  // "TCP Connected." written for the sound now running
  int32_t overLevelSeconds_ = 0;
};
