#include "link/PrivateSound.h"

#include <cerrno>
#include <limits>

LinkEnd PrivateReceiveEnd(int got, int error) {
  if (got == 0) return LinkEnd::kCut;
  switch (error) {
    case ECONNRESET:
    case EPIPE:
      return LinkEnd::kCut;
    case ETIMEDOUT:
      return LinkEnd::kReceiveLimit;
    default:
      return LinkEnd::kNone;
  }
}

LinkEnd OpenPrivateMessage(PrivateBlockReceiver& opener, std::span<uint8_t> sound) {
  switch (opener.Open(sound)) {
    case BlockResult::kSound:
      return LinkEnd::kNone;
    case BlockResult::kEnded:
      return LinkEnd::kHungUp;
    case BlockResult::kTampered:
      break;
  }
  return LinkEnd::kTampered;
}

bool ReceivePrivateMessage(CTimedSocket& connection, PrivateBlockReceiver& opener, std::span<uint8_t> sound,
                           LinkEnd& why) {
  const std::span<uint8_t> wire = opener.WireBuffer();
  const int got = connection.ReceiveAll(wire.data(), int(wire.size()));
  if (got != int(wire.size())) {
    why = PrivateReceiveEnd(got, connection.LastError());
    return false;
  }
  why = OpenPrivateMessage(opener, sound);
  return why == LinkEnd::kNone;
}

bool SendPrivateEnd(CTimedSocket& connection, PrivateBlockSender& sealer, std::span<const uint8_t> rest) {
  connection.SetUnsentLimit(std::numeric_limits<int>::max());
  // The rest lies in the sealer's own buffer, which End overwrites: it goes first.
  if (!rest.empty() && connection.SendAtOnce(rest.data(), int(rest.size())) != int(rest.size())) return false;
  const std::span<const uint8_t> last = sealer.End();
  if (last.empty()) return false;
  return connection.SendAtOnce(last.data(), int(last.size())) == int(last.size());
}
