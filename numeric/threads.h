// The thread counts of the run: the OpenMP teams of the program's own loops and the BLAS threads of the
// dense solve. A team waits for its slowest thread at every barrier, and threads that wait spin; on a
// machine whose processors other jobs keep busy, a team larger than the processors they leave free
// therefore runs many times slower than one thread, and so does a team larger than the CPU quota of a
// container (its control group), whose threads are stopped for the rest of each period once the quota is
// spent. So, unless the user fixed the counts, the program sizes its teams to the free processors within
// the quota: before every command, and again about every second during a long one (runs in time,
// relaxation, the Arnoldi iteration). On an idle machine without a quota that is every processor. The
// transforms of FFTW run on these teams too (each plan on one thread).
//
// The user fixes the counts with OMP_NUM_THREADS (OpenMP and the BLAS, which reads it too) or, for the
// BLAS alone, OPENBLAS_NUM_THREADS (or GOTO_NUM_THREADS): a fixed count is never changed. The results of
// the program's own loops do not depend on the thread count, to the last bit; those of the dense
// solve's BLAS do, at the level of rounding, so runs that must repeat it bit for bit fix the count.
#pragma once

#include <chrono>

namespace navek::numeric {

// The rule: as many threads as processors left free by `others` runnable tasks of other processes, no
// more than the control group's CPU quota grants (`quota` processors, 0 for none), at least one and at
// most `ceiling`.
int threads_for_load(int ceiling, int processors, int others, int quota = 0);

// The most threads a team of this run may have: OMP_NUM_THREADS (its first value) when the user set
// it, else the processors of the process. Per-thread buffers are sized for it.
int thread_ceiling();

// Sets the OpenMP thread count that the user did not fix to the processors free now, and notes the BLAS
// threads for the dense solve (blas_threads_for_solve).
void fit_threads_to_load();

// The BLAS threads of the dense solve: as many as the last fit found free (unless the user fixed the
// count: then that count). Set for the solve alone (BlasThreads): between solves the BLAS runs on one
// thread without its pool (release_idle_blas_threads).
int blas_threads_for_solve();

// OpenBLAS starts a thread per processor when it loads, before main, and those threads wait for work by
// yielding the processor in a loop for a while (about a tenth of a second) before they sleep; so do they
// after every call that used them, and whenever the count is set. Inside a CPU quota, or beside busy
// processes, that loop spends processor time the run's own threads need. Called at the start of the run,
// this puts the BLAS on one thread and stops the pool (unless the user fixed the BLAS count); the library
// starts it again when the dense solve sets its count.
void release_idle_blas_threads();

// Fits the thread counts during a long computation, at most once per interval (checking costs about a
// millisecond).
class LoadWatch {
 public:
  explicit LoadWatch(double seconds = 1.0);
  void check() {
    if (std::chrono::steady_clock::now() >= next_) refit();
  }

 private:
  void refit();
  std::chrono::steady_clock::duration interval_;
  std::chrono::steady_clock::time_point next_;
};

// Keeps the BLAS library on `n` threads while the object lives (OpenBLAS; a library without that control
// is left as it is). The dense solve takes the fitted count; the Arnoldi iteration makes thousands of
// small BLAS calls, for which a BLAS thread team would only spin and compete with the program's own
// threads: one.
class BlasThreads {
 public:
  explicit BlasThreads(int n);
  ~BlasThreads();
  BlasThreads(const BlasThreads&) = delete;
  BlasThreads& operator=(const BlasThreads&) = delete;

 private:
  int saved_ = 0;
};

}  // namespace navek::numeric
