#pragma once
// Stand-ins for the link, the sound device and the ciphers, so the windows can be
// driven without sockets or a sound server. Each records what was asked of it.

#include <string>
#include <vector>

namespace fake {

// Every call made into the stand-ins, in order: "StartLink", "StopLink",
// "StopListening", "JoinLink", "Start", "Stop", "Cipher(<key>,<n>)", "~Cipher",
// "~Sound", "Sound()".
extern std::vector<std::string> calls;
// What the next constructed sound device reports as its status ("" = ready).
extern std::string nextStatusText;
// blockSize the next constructed sound device sets.
extern int nextBlockSize;
// What LinkConnected answers (true: a call's connections are up).
extern bool linkConnected;

// Forgets the recorded calls and restores the defaults above.
void Reset();
// Joined with commas, for readable comparisons.
std::string CallList();

}  // namespace fake
