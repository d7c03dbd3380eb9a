#pragma once
// The single-instance guard: an abstract Unix socket bound under a fixed name.
//
// The kernel releases the name when the process ends, however it ends. Abstract
// names belong to a network namespace, so the guard is per host as a peer sees it.

inline constexpr const char* kSingleInstanceName = "FYX.EXE is already exists.";

class SingleInstance {
 public:
  // Takes the name `name`. Check Acquired() afterwards.
  explicit SingleInstance(const char* name = kSingleInstanceName);
  ~SingleInstance();  // gives the name back
  SingleInstance(const SingleInstance&) = delete;
  SingleInstance& operator=(const SingleInstance&) = delete;

  // False when another process holds the name, or the guard could not be made.
  bool Acquired() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};
