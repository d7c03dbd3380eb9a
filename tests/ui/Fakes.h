#pragma once
// Stand-ins for the link, the sound device and the ciphers that the windows' call
// control runs on, so the windows can be driven without sockets or a sound server.
// Each records what was asked of it.

#include <string>
#include <vector>

#include "call/CallLink.h"
#include "call/CallParts.h"

namespace fake {

// Every call made into the stand-ins, in order: "StartLink", "StopLink",
// "StopListening", "JoinLink", "Start", "Stop", "Cipher(<key>,<n>)", "~Cipher",
// "~Sound", "Sound()".
extern std::vector<std::string> calls;
// What the next made sound device reports as its status ("" = ready).
extern std::string nextStatusText;
// The block size in force once the next stand-in sound device is made (it sets it,
// so a test can choose the length the ciphers are built for).
extern int nextBlockSize;
// What the link answers to Connected (true: a call's connections are up).
extern bool linkConnected;
// What the link answers to Peer (the call's host, network order) and EndReason.
extern uint32_t linkPeer;
extern LinkEnd linkEnd;
// What the link answers to Private (the call is private and under way).
extern bool linkPrivate;

// The stand-in link and parts (one each for the process).
CallLink& Link();
CallParts& Parts();
// The window the stand-in link was last given (null when cleared).
LinkWindow* LinkWindowSet();

// Forgets the recorded calls and restores the defaults above.
void Reset();
// Joined with commas, for readable comparisons.
std::string CallList();

}  // namespace fake
