#include "link/Link.h"
#include "link/LinkControl.h"
#include "link/Note.h"

bool AcceptCaller(Link& link, int port, const char* bindText, CTimedSocket& target) {
  CTimedSocket listener(link.limits, link.cancel);
  bool noted = false;
  while (link.listenFlag.load(std::memory_order_acquire) != 0) {
    if (!listener.IsOpen()) {
      if (listener.Listen(port)) {
        noted = false;
      } else if (!noted) {
        bindNote.Set(bindText);
        noted = true;
      }
    }
    // While listening, sleep until a caller comes or the waiting ends; without a
    // listener, Accept only waits out its limit, which paces the retries.
    if (listener.IsOpen() && !listener.WaitForCaller(link.listenEnded)) continue;
    if (listener.Accept(target)) return true;
  }
  return false;
}

namespace {

// Records this thread's far end and checks it against the partner's.
bool OnePeer(CTimedSocket& connection, std::atomic<uint32_t>& mine,
             const std::atomic<uint32_t>& other) {
  const uint32_t far = connection.PeerAddress();
  if (far == 0) return true;  // no far end to name: the transfer will fail by itself
  mine.store(far, std::memory_order_seq_cst);
  const uint32_t theirs = other.load(std::memory_order_seq_cst);
  return theirs == 0 || theirs == far;
}

}  // namespace

bool AcceptOrDial(Link& link, int listenPort, const char* bindText, int dialPort,
                  CTimedSocket& target, std::atomic<uint32_t>& mine,
                  const std::atomic<uint32_t>& other) {
  bool accepted = AcceptCaller(link, listenPort, bindText, target);
  if (!accepted && link.linkRun.load(std::memory_order_acquire) != 0 &&
      !target.Connect(peerAddress, dialPort))
    link.linkRun.store(0, std::memory_order_release);
  if (target.IsOpen() && !OnePeer(target, mine, other)) {
    target.Close();
    link.Stop();
    accepted = false;
  }
  return accepted;
}
