// Thread counts of the run; see threads.h.
#include "numeric/threads.h"

#include <omp.h>

#include <algorithm>
#include <cstdlib>

#include "base/machine_load.h"

extern "C" {
// OpenBLAS's thread control, weak so that another BLAS links too (the pointers are then null).
int openblas_get_num_threads(void) __attribute__((weak));
void openblas_set_num_threads(int) __attribute__((weak));
// Stops OpenBLAS's pool of threads (OpenBLAS calls it itself before a fork); the library starts the pool
// again when its thread count is next set, or for its next call that uses threads.
int blas_thread_shutdown_(void) __attribute__((weak));
}

namespace navek::numeric {
namespace {

bool set_in_environment(const char* name) {
  const char* v = std::getenv(name);
  return v && *v;
}

// OMP_NUM_THREADS fixes both counts (OpenBLAS reads it too); the BLAS's own variables fix its count.
bool omp_fixed() {
  return set_in_environment("OMP_NUM_THREADS");
}
bool blas_fixed() {
  return omp_fixed() || set_in_environment("OPENBLAS_NUM_THREADS") || set_in_environment("GOTO_NUM_THREADS");
}

bool have_blas_control() {
  return openblas_get_num_threads && openblas_set_num_threads;
}

// The BLAS's thread count as the library started (every processor, or its variables): read before the
// program first changes it.
int blas_ceiling() {
  static const int n = have_blas_control() ? std::max(1, openblas_get_num_threads()) : 1;
  return n;
}

// The BLAS threads for the processors free at the last fit (the dense solve takes them).
int g_blas_fitted = 0;

}  // namespace

int threads_for_load(int ceiling, int processors, int others, int quota) {
  int free = processors - std::max(others, 0);
  if (quota > 0) free = std::min(free, quota);
  return std::clamp(free, 1, std::max(ceiling, 1));
}

int thread_ceiling() {
  static const int n = [] {
    // The first value of the list (the outermost level), as the OpenMP runtime takes it.
    if (const char* v = std::getenv("OMP_NUM_THREADS")) {
      char* end = nullptr;
      const long k = std::strtol(v, &end, 10);
      if (end != v && k >= 1 && k <= 4096) return static_cast<int>(k);
    }
    return std::max(1, omp_get_num_procs());
  }();
  return n;
}

void fit_threads_to_load() {
  const bool omp = !omp_fixed();
  const bool blas = !blas_fixed() && have_blas_control();
  if (!omp && !blas) return;
  const int ceiling = thread_ceiling();
  const int others = other_runnable_tasks();
  const int quota = processors_of_cpu_quota();
  if (others < 0 && quota == 0) return;  // the system tells nothing: the counts stay as they are
  const int n = threads_for_load(ceiling, processors_of_process(), others, quota);
  if (omp) omp_set_num_threads(n);
  if (blas) g_blas_fitted = std::min(n, blas_ceiling());
}

int blas_threads_for_solve() {
  if (!have_blas_control()) return 1;
  if (blas_fixed()) return openblas_get_num_threads();
  return g_blas_fitted > 0 ? g_blas_fitted : blas_ceiling();  // no fit (the system tells nothing): all
}

void release_idle_blas_threads() {
  if (!have_blas_control() || !blas_thread_shutdown_ || blas_fixed()) return;
  blas_ceiling();  // the count the library started with, before it is changed
  // On one thread a BLAS call needs no pool; setting the count first, since setting it starts the pool.
  openblas_set_num_threads(1);
  blas_thread_shutdown_();
}

LoadWatch::LoadWatch(double seconds)
    : interval_(std::chrono::duration_cast<std::chrono::steady_clock::duration>(
          std::chrono::duration<double>(seconds))),
      next_(std::chrono::steady_clock::now() + interval_) {}

void LoadWatch::refit() {
  fit_threads_to_load();
  next_ = std::chrono::steady_clock::now() + interval_;
}

// The count is set only when it changes: setting it starts the library's pool of threads.
BlasThreads::BlasThreads(int n) {
  if (!have_blas_control()) return;
  blas_ceiling();
  saved_ = openblas_get_num_threads();
  if (n != saved_) openblas_set_num_threads(n);
}

BlasThreads::~BlasThreads() {
  if (!have_blas_control()) return;
  if (saved_ > 0 && openblas_get_num_threads() != saved_) {
    openblas_set_num_threads(saved_);
    // Back on one thread: the pool the solve started would only wait (see release_idle_blas_threads).
    if (saved_ == 1 && blas_thread_shutdown_) blas_thread_shutdown_();
  }
}

}  // namespace navek::numeric
