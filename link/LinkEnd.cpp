#include "link/LinkEnd.h"

#include <cerrno>

LinkEnd DialEnd(int error) {
  switch (error) {
    case ECANCELED:
      return LinkEnd::kNone;
    case ECONNREFUSED:
      return LinkEnd::kRefused;
    // The kernel's SYN retries ran out, or no host took the address on the local net.
    case ETIMEDOUT:
    case EHOSTUNREACH:
      return LinkEnd::kNoAnswer;
    default:
      return LinkEnd::kDialFailed;
  }
}

LinkEnd TransferEnd(int error, bool receiving) {
  switch (error) {
    case ETIMEDOUT:
      return receiving ? LinkEnd::kReceiveLimit : LinkEnd::kNone;
    case ECONNRESET:
    case EPIPE:
      return LinkEnd::kHungUp;
    default:
      return LinkEnd::kNone;
  }
}
