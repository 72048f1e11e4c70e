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
// BLAS alone, OPENBLAS_NUM_THREADS (or GOTO_NUM_THREADS): a fixed count is changed only where an
// address-space limit (ulimit -v) leaves no room for so many threads, with a warning. The results of
// the program's own loops do not depend on the thread count, to the last bit; those of the dense
// solve's BLAS do, at the level of rounding, so runs that must repeat it bit for bit fix the count.
#pragma once

#include <chrono>
#include <string>

namespace navek::numeric {

// The rule: as many threads as processors left free by `others` runnable tasks of other processes, no
// more than the control group's CPU quota grants (`quota` processors, 0 for none), at least one and at
// most `ceiling`.
int threads_for_load(int ceiling, int processors, int others, int quota = 0);

// The BLAS's thread count as the library takes it when nothing holds it: the first positive count of its
// variables, read as it reads them (`openblas` OPENBLAS_NUM_THREADS, then `goto_blas` GOTO_NUM_THREADS,
// then `omp` OMP_NUM_THREADS, each by atoi: "4,2" is 4; null for one not set), else every processor; no
// more than the `processors` it counts nor the `max_threads` it was built for (0: not known).
int blas_count_of(const char* openblas, const char* goto_blas, const char* omp, int processors,
                  int max_threads);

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

// OpenBLAS starts a pool of threads, one per processor (or as many as its variables say), in its
// initialiser, before main. Each thread maps a work buffer of the library (128 MiB of address space) and
// a stack, and waits for work by yielding the processor in a loop for a while before it sleeps. That
// costs a CPU quota's time at every start, and under an address-space limit (ulimit -v) that leaves no
// room for the buffers the library retries for ever: the run hangs before its first line, or at its end
// when the pool is stopped. So the executable gives the libraries its own getenv (interpreter/
// library_getenv.cpp), which the loader binds in their place as it binds every symbol of the executable
// first: until main starts (release_blas_pool_hold) it answers OPENBLAS_NUM_THREADS with "1", and the
// library's initialiser starts no pool, whatever the environment holds, an empty one too. Every other
// name, and every name from main on, reads as the C library's getenv reads it. The environment itself is
// never changed: main and every library see exactly the one the process was given, and the counts a user
// sets (OMP_NUM_THREADS, OPENBLAS_NUM_THREADS, GOTO_NUM_THREADS) are read as they were given.
char* getenv_holding_blas_pool(const char* name) noexcept;
void release_blas_pool_hold() noexcept;

// The value of `name` in the environment `env` ("NAME=value" entries, null-terminated) as the C
// library's getenv finds it: the first entry that starts with the name and an "="; null for none, for an
// empty name or a null environment. While `held`, OPENBLAS_NUM_THREADS reads "1" whatever `env` holds.
char* environment_value(char* const* env, const char* name, bool held = false) noexcept;

// Puts the BLAS on one thread and stops a pool of threads that the library started (in a process that did
// not hold it, such as the tests, which link no getenv of their own); the library starts a pool again when
// the dense solve sets its count (BlasThreads), and this program stops it after the solve.
void release_idle_blas_threads();

// The BLAS library's address space. Each thread that runs a BLAS call (the caller, each thread of the
// library's pool, each thread of a team that calls it) holds a work buffer of the library (128 MiB)
// while it does; the library keeps the buffers it has made for later calls. When a buffer cannot be
// mapped, under an address-space limit (ulimit -v), the library tries again for ever: the run hangs.
// Under such a limit the commands that call the BLAS therefore make sure that every buffer fits before
// the call that needs it. Without a limit, or with a BLAS library other than OpenBLAS (whose needs are
// not known), nothing is held back.
// For a command that calls the BLAS, before it allocates or writes anything: ends the run with the memory
// error (`what`, the command's request as require_memory names it) when the buffer of the calling thread
// does not fit beside the `other_bytes` that the command will allocate; then has the library take that
// buffer at once (the library keeps it), so that the command's arrays are held against what it leaves.
void require_blas_work_space(double other_bytes, const std::string& what);
// Right before work on a thread team or the library's pool (`pool`): the most of `wanted` threads whose
// buffers (and stacks) still fit beside `bytes_to_come` that the work allocates before it calls the BLAS.
// Warns when it lowers a count of the dense solve that the user fixed.
int blas_threads_that_fit(int wanted, bool pool, double bytes_to_come = 0.0);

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

// The most threads of a team that may call the BLAS at once (each call holds a work buffer of the
// library): no limit but while a BlasCallers object lives. The loops that call the BLAS from a thread
// team (dgemv_rows_parallel) take no more threads than this; their results do not depend on the count.
int blas_callers();
class BlasCallers {
 public:
  explicit BlasCallers(int n);
  ~BlasCallers();
  BlasCallers(const BlasCallers&) = delete;
  BlasCallers& operator=(const BlasCallers&) = delete;

 private:
  int saved_;
};

}  // namespace navek::numeric
