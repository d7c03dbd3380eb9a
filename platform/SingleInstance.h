#pragma once
// The single-instance guard: a lock on a file in the user's private runtime
// directory (see RuntimeDir.h).
//
// One guard per user and network namespace: a second copy of the same user on the
// same host, as a peer sees it, finds it taken; another user's copy has a guard of
// its own and meets this one only at the ports. No other user can take this user's
// guard, since nobody else may enter the directory. The kernel releases the lock
// when the process ends, however it ends; the file stays, unlocked.

#include <string>

#include "platform/RuntimeDir.h"

class SingleInstance {
 public:
  // Takes the guard of the user running the program, in the places of its
  // environment, or in `places`. Check HeldElsewhere() and Acquired() afterwards.
  SingleInstance();
  explicit SingleInstance(const RuntimeDirPlaces& places);
  ~SingleInstance();  // gives the guard back
  SingleInstance(const SingleInstance&) = delete;
  SingleInstance& operator=(const SingleInstance&) = delete;

  // This process holds the guard.
  bool Acquired() const { return fd_ >= 0; }
  // Another process of this user and network namespace holds it.
  bool HeldElsewhere() const { return heldElsewhere_; }
  // Neither: why no guard could be made (no private runtime directory, say).
  const std::string& Problem() const { return problem_; }
  // The lock file, once the directory was found.
  const std::string& LockPath() const { return lockPath_; }

 private:
  int fd_ = -1;
  bool heldElsewhere_ = false;
  std::string problem_;
  std::string lockPath_;
};

// True when a process holds the guard that SingleInstance(places) would take.
// Takes nothing.
bool SingleInstanceHeld(const RuntimeDirPlaces& places);
