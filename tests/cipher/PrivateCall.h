#pragma once
// Helpers for the private-call tests: cheap private keys, and two handshakes run
// against each other with a hand on the records in between.

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>
#include <vector>

#include "cipher/PrivateHandshake.h"
#include "cipher/PrivateKey.h"

// The library's least cost: the key is derived as the program derives it, only with
// less work, so the tests of the handshake need not wait for Argon2id.
inline constexpr PasswordCost kCheapCost{1, 8192};

inline std::unique_ptr<PrivateKey> CheapKey(std::string_view text) {
  PrivateKeyResult made = PrivateKey::Derive(text, kCheapCost);
  EXPECT_EQ(made.status, PrivateKeyStatus::kReady);
  return std::move(made.key);
}

using Record = std::vector<uint8_t>;

// The four records of a handshake, in the order they travel.
enum RecordIndex : int { kHelloRecord = 0, kReplyRecord = 1, kCallerProofRecord = 2, kAnswererProofRecord = 3 };

// What reaches the other side of record `index` (sent by the caller for even
// indices): the record, changed in place, or emptied to drop it and end the
// connection there, or cut short to end the connection inside it.
using Tamper = std::function<void(int index, Record& record)>;

struct HandshakeOutcome {
  HandshakeResult caller = HandshakeResult::kInProgress;
  HandshakeResult answerer = HandshakeResult::kInProgress;
  std::vector<Record> records;  // as they were sent, before any tampering
};

// Runs a caller and an answerer against each other until both are over, passing
// each record whole (or `chunk` bytes at a time). A side whose peer has finished and
// sent nothing more sees the connection end.
inline HandshakeOutcome RunHandshake(PrivateHandshake& caller, PrivateHandshake& answerer,
                                     const Tamper& tamper = nullptr, std::size_t chunk = 0) {
  HandshakeOutcome outcome;
  PrivateHandshake* side[2] = {&caller, &answerer};
  HandshakeStep step[2] = {caller.Start(), answerer.Start()};
  Record pending[2];  // bytes on their way to side i
  bool cut[2] = {false, false};  // the connection to side i ends after pending
  auto post = [&](int from, const HandshakeStep& s) {
    if (s.send.empty()) return;
    Record record(s.send.begin(), s.send.end());
    const int index = int(outcome.records.size());
    outcome.records.push_back(record);
    if (tamper) tamper(index, record);
    if (record.size() != s.send.size()) cut[1 - from] = true;
    pending[1 - from].insert(pending[1 - from].end(), record.begin(), record.end());
  };
  post(0, step[0]);
  post(1, step[1]);
  for (int rounds = 0; rounds < 10000; ++rounds) {
    bool moved = false;
    for (int i = 0; i < 2; ++i) {
      if (side[i]->Result() != HandshakeResult::kInProgress) continue;
      if (!pending[i].empty()) {
        const std::size_t n = chunk == 0 ? pending[i].size() : std::min(chunk, pending[i].size());
        const HandshakeStep s = side[i]->Receive(std::span<const uint8_t>(pending[i].data(), n));
        pending[i].erase(pending[i].begin(), pending[i].begin() + std::ptrdiff_t(s.taken));
        post(i, s);
        moved = moved || s.taken > 0;
      } else if (cut[i] || side[1 - i]->Result() != HandshakeResult::kInProgress) {
        side[i]->PeerEnded();
        moved = true;
      }
    }
    if (!moved) break;
  }
  outcome.caller = caller.Result();
  outcome.answerer = answerer.Result();
  return outcome;
}

inline const char* Name(HandshakeResult r) {
  switch (r) {
    case HandshakeResult::kInProgress: return "in progress";
    case HandshakeResult::kSucceeded: return "succeeded";
    case HandshakeResult::kNotPrivatePeer: return "not a private-call peer";
    case HandshakeResult::kOtherVersion: return "other version";
    case HandshakeResult::kKeyMismatch: return "key mismatch";
    case HandshakeResult::kTampered: return "tampered";
    case HandshakeResult::kPeerEnded: return "peer ended";
    case HandshakeResult::kUnavailable: return "unavailable";
  }
  return "?";
}

inline void PrintTo(HandshakeResult r, std::ostream* os) { *os << Name(r); }
