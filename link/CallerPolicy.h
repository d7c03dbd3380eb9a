#pragma once
// Who may call: the answer policy ([calls] answer= and allow= of the extended
// settings) applied to the address a caller's connection comes from.
//
// The policy is local: what the far side has set does not matter, and nothing of it
// goes on the wire.

#include <cstdint>
#include <vector>

#include "settings/ExtSettings.h"

// What becomes of a caller.
enum class CallerAnswer {
  kAnswer,    // answered at once, as every caller classically is
  kRing,      // rings: nothing of either side is heard until the user answers
  kTurnAway,  // closed at once, having got nothing
};

// The decision for a caller from `address` (IPv4, network byte order; 0 for a
// connection that has already gone) under `mode` with `allowList`. Pure.
CallerAnswer DecideCaller(AnswerMode mode, const std::vector<uint32_t>& allowList, uint32_t address);

// Puts `mode` and `allowList` in force for the link threads: every caller accepted
// from now on is decided by them. The classic policy (answer all) until first called.
// User-interface thread.
void SetCallerPolicy(AnswerMode mode, const std::vector<uint32_t>& allowList);

// DecideCaller under the policy in force. Any thread; takes a short lock, so it
// belongs to the accepting of a connection, never to the handling of a block.
CallerAnswer DecideCaller(uint32_t address);
