/*
 * Pins the calling thread to one CPU and raises its priority; threads it creates later inherit
 * both.
 */
#include "platform/ProcessTuning.h"

#include <sched.h>
#include <sys/resource.h>

bool PinToFirstCpu() {
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  if (sched_getaffinity(0, sizeof allowed, &allowed) != 0) return false;
  // With CPUs 2 and 3 allowed, this picks 2.
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
    if (CPU_ISSET(cpu, &allowed)) {
      cpu_set_t one;
      CPU_ZERO(&one);
      CPU_SET(cpu, &one);
      return sched_setaffinity(0, sizeof one, &one) == 0;
    }
  }
  return false;
}

// Going below the current nice value needs CAP_SYS_NICE or a sufficient RLIMIT_NICE.
bool RaisePriority() { return setpriority(PRIO_PROCESS, 0, -10) == 0; }
