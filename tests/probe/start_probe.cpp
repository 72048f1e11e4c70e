// Started as navek starts (the executable's getenv, the same libraries), this program prints what its main
// finds before anything else runs: the threads of the BLAS library and of the process, the OpenMP run
// time's count (which it read from the environment as it started), then each entry of its environment,
// in order, and what getenv gives for the BLAS library's variable.
#include <omp.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "base/machine_load.h"
#include "numeric/threads.h"

extern "C" int openblas_get_num_threads(void) __attribute__((weak));

int main() {
  navek::numeric::release_blas_pool_hold();
  const int tasks = navek::threads_of_process();
  std::printf("blas %d\ntasks %d\nomp %d\n", openblas_get_num_threads ? openblas_get_num_threads() : 1, tasks,
              omp_get_max_threads());
  for (char** e = environ; e && *e; ++e) std::printf("env %s\n", *e);
  const char* held = std::getenv("OPENBLAS_NUM_THREADS");
  std::printf("OPENBLAS_NUM_THREADS %s\n", held ? held : "(not set)");
  return 0;
}
