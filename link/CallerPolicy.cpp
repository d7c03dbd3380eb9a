#include "link/CallerPolicy.h"

#include <mutex>

#include "settings/AllowList.h"

namespace {

// The policy in force: written by the user-interface thread, read by the accepting
// link threads, both under policyLock.
std::mutex policyLock;
AnswerMode policyMode = AnswerMode::kAll;
std::vector<uint32_t> policyAllowList;

}  // namespace

CallerAnswer DecideCaller(AnswerMode mode, const std::vector<uint32_t>& allowList, uint32_t address) {
  if (mode == AnswerMode::kAll) return CallerAnswer::kAnswer;
  if (address != 0 && OnAllowList(allowList, address)) return CallerAnswer::kAnswer;
  return mode == AnswerMode::kRing ? CallerAnswer::kRing : CallerAnswer::kTurnAway;
}

void SetCallerPolicy(AnswerMode mode, const std::vector<uint32_t>& allowList) {
  std::vector<uint32_t> copy = allowList;  // made outside the lock
  const std::lock_guard<std::mutex> hold(policyLock);
  policyMode = mode;
  policyAllowList.swap(copy);
}

CallerAnswer DecideCaller(uint32_t address) {
  const std::lock_guard<std::mutex> hold(policyLock);
  return DecideCaller(policyMode, policyAllowList, address);
}
