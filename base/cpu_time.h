// Processor time of the whole process (all threads), for the timing lines of the solvers and the runs.
#pragma once

#include <ctime>

namespace navek {

// Seconds of processor time used by the process so far.
inline double cpu_seconds() {
  timespec ts{};
  if (clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts) != 0)
    return static_cast<double>(std::clock()) / CLOCKS_PER_SEC;
  return static_cast<double>(ts.tv_sec) + 1e-9 * static_cast<double>(ts.tv_nsec);
}

}  // namespace navek
