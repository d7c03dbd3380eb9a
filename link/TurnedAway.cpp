#include "link/TurnedAway.h"

#include <algorithm>
#include <array>
#include <mutex>

#include "settings/AllowList.h"

namespace {

struct Said {
  uint32_t address = 0;
  std::chrono::steady_clock::time_point when;
};

// All under sayLock: the addresses said lately (address 0: a free entry) and the
// lines waiting for the status box.
std::mutex sayLock;
std::array<Said, kTurnedAwayMemory> said;
std::vector<std::string> waiting;

}  // namespace

std::string TurnedAwayLine(uint32_t address) {
  return "Turned away " + NetworkAddressText(address) + " (not on the allow list).\r\n";
}

void NoteTurnedAway(uint32_t address, std::chrono::steady_clock::time_point now) {
  const std::lock_guard<std::mutex> hold(sayLock);
  Said* entry = nullptr;
  for (Said& s : said) {
    if (s.address == address) entry = &s;
  }
  if (entry != nullptr && now - entry->when < kTurnedAwayQuiet) return;
  if (entry == nullptr) {
    // A free entry, else the one said longest ago.
    entry = &*std::min_element(said.begin(), said.end(), [](const Said& a, const Said& b) {
      if ((a.address == 0) != (b.address == 0)) return a.address == 0;
      return a.when < b.when;
    });
  }
  entry->address = address;
  entry->when = now;
  if (waiting.size() < kMaxTurnedAwayLines) waiting.push_back(TurnedAwayLine(address));
}

std::vector<std::string> TakeTurnedAwayLines() {
  std::vector<std::string> lines;
  const std::lock_guard<std::mutex> hold(sayLock);
  lines.swap(waiting);
  return lines;
}

void ForgetTurnedAway() {
  const std::lock_guard<std::mutex> hold(sayLock);
  said.fill(Said{});
  waiting.clear();
}
