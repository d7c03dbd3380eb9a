/*
 * Shuts off core dumps through two kernel settings.
 */
#include "platform/CoreDumps.h"

#include <sys/prctl.h>
#include <sys/resource.h>

bool KeepOutOfCoreDumps() {
  const rlimit none{0, 0};
  const bool limited = ::setrlimit(RLIMIT_CORE, &none) == 0;
  const bool undumpable = ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) == 0;
  // Combined only here, so a failed setrlimit never skips prctl.
  return limited && undumpable;
}
