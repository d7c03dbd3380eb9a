#pragma once
// The status lines of callers turned away by the allow list, said once per address per
// minute: a flood of attempts from one host gives one line a minute, not one per
// attempt, and a flood from many hosts gives at most a few lines per look.

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

// How long a turned-away address stays unmentioned after its line.
inline constexpr std::chrono::seconds kTurnedAwayQuiet{60};

// "Turned away <address> (not on the allow list).\r\n" for an IPv4 address in network
// byte order.
std::string TurnedAwayLine(uint32_t address);

// Records that the caller `address` was turned away at `now`. Queues its line unless
// one was queued for the same address less than kTurnedAwayQuiet before; at most
// kMaxTurnedAwayLines wait, and lines beyond them are dropped. The addresses said
// recently are remembered up to kTurnedAwayMemory of them (the longest unmentioned is
// forgotten first). Any thread; a short lock, no wait otherwise.
inline constexpr std::size_t kMaxTurnedAwayLines = 8;
inline constexpr std::size_t kTurnedAwayMemory = 64;
void NoteTurnedAway(uint32_t address,
                    std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now());

// The lines queued since the last call, oldest first; the queue is empty afterwards.
// The status monitor, once a tick.
std::vector<std::string> TakeTurnedAwayLines();

// Forgets every address and line (for tests).
void ForgetTurnedAway();
