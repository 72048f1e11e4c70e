// Thread counts of the run; see threads.h.
#include "numeric/threads.h"

#include <omp.h>
#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "base/error.h"
#include "base/machine_load.h"
#include "base/resources.h"
#include "numeric/lapack.h"

extern "C" {
// OpenBLAS's thread control, weak so that another BLAS links too (the pointers are then null).
int openblas_get_num_threads(void) __attribute__((weak));
void openblas_set_num_threads(int) __attribute__((weak));
// Stops OpenBLAS's pool of threads (OpenBLAS calls it itself before a fork); the library starts the pool
// again when its thread count is next set, or for its next call that uses threads.
int blas_thread_shutdown_(void) __attribute__((weak));
// The processors OpenBLAS counts (its affinity mask), and its build configuration.
int openblas_get_num_procs(void) __attribute__((weak));
char* openblas_get_config(void) __attribute__((weak));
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

// The most threads the library was built for (MAX_THREADS of its configuration); 0 when it does not say.
int blas_max_threads() {
  if (!openblas_get_config) return 0;
  const char* config = openblas_get_config();
  const char* at = config ? std::strstr(config, "MAX_THREADS=") : nullptr;
  return at ? std::max(0, std::atoi(at + 12)) : 0;
}

// The BLAS's thread count as the library takes it when nothing holds it (blas_count_of), read from main
// on, when the variables read as they were given (release_blas_pool_hold).
int blas_ceiling() {
  static const int n = [] {
    if (!have_blas_control()) return 1;
    return blas_count_of(
        std::getenv("OPENBLAS_NUM_THREADS"), std::getenv("GOTO_NUM_THREADS"), std::getenv("OMP_NUM_THREADS"),
        openblas_get_num_procs ? openblas_get_num_procs() : processors_of_process(), blas_max_threads());
  }();
  return n;
}

// The most threads the library's pool ever had: a pool stopped and started again (by setting a count)
// starts every one of them again, each with its stack and its work buffer.
int g_pool_high = 1;

// Threads of a team that may call the BLAS at once while a BlasCallers object lives; 0 for no limit.
int g_callers = 0;

// The BLAS threads for the processors free at the last fit (the dense solve takes them).
int g_blas_fitted = 0;

// ---- The pool held at the start (getenv_holding_blas_pool) ----

// Read before the program's own initialisers run: constant-initialised, never dynamically. Atomic, as
// getenv may be called from any thread a library starts.
constinit std::atomic<bool> g_blas_pool_held{true};
constexpr char kHeldVariable[] = "OPENBLAS_NUM_THREADS";
constinit char g_held_value[] = "1";

}  // namespace

char* environment_value(char* const* env, const char* name, bool held) noexcept {
  if (held && name && std::strcmp(name, kHeldVariable) == 0) return g_held_value;
  if (!env || !name || !*name) return nullptr;
  const std::size_t n = std::strlen(name);
  for (; *env; ++env)
    if (std::strncmp(*env, name, n) == 0 && (*env)[n] == '=') return *env + n + 1;
  return nullptr;
}

char* getenv_holding_blas_pool(const char* name) noexcept {
  return environment_value(environ, name, g_blas_pool_held.load(std::memory_order_relaxed));
}

void release_blas_pool_hold() noexcept {
  g_blas_pool_held.store(false, std::memory_order_relaxed);
}

int threads_for_load(int ceiling, int processors, int others, int quota) {
  int free = processors - std::max(others, 0);
  if (quota > 0) free = std::min(free, quota);
  return std::clamp(free, 1, std::max(ceiling, 1));
}

int blas_count_of(const char* openblas, const char* goto_blas, const char* omp, int processors,
                  int max_threads) {
  int n = std::max(processors, 1);
  for (const char* v : {openblas, goto_blas, omp})
    if (v)
      if (const int k = std::atoi(v); k > 0) {
        n = std::min(k, n);
        break;
      }
  return max_threads > 0 ? std::min(n, max_threads) : n;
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

// ---- Under an address-space limit ----

namespace {

// OpenBLAS's work buffer and a page: BUFFER_SIZE of its build, 32 << 22 bytes on x86-64 and most targets,
// 64 << 22 on POWER; the size of the first buffer the library makes is measured (take_blas_work_buffer).
// The library keeps the buffers it has made (its allocator without thread-local tables, as the
// distributions build it) and gives them to later calls, whichever thread makes them.
#if defined(__powerpc64__)
double g_buffer_bytes = 256.0 * 1024 * 1024 + 4096;
#else
double g_buffer_bytes = 128.0 * 1024 * 1024 + 4096;
#endif
int g_buffers_held = 0;  // buffers the library surely holds

// Address space that a command takes besides the arrays its checks count (allocator arenas of threads,
// small allocations), kept free for the buffer of a BLAS call to fit at the moment of the call.
constexpr double kAddressSpaceMargin = 32.0 * 1024 * 1024;

// The address space of a new thread: its stack and guard as the threads library makes them by default.
double thread_stack_bytes() {
  pthread_attr_t attr;
  std::size_t stack = 8 << 20, guard = 4096;
  if (pthread_getattr_default_np(&attr) == 0) {
    pthread_attr_getstacksize(&attr, &stack);
    pthread_attr_getguardsize(&attr, &guard);
    pthread_attr_destroy(&attr);
  }
  return static_cast<double>(stack) + static_cast<double>(guard);
}

// Bytes of an OpenMP thread's stack: OMP_STACKSIZE or GOMP_STACKSIZE ("<size>[B|K|M|G]", kilobytes
// without a unit, as the run time reads them) and a guard page, else the threads library's default.
double team_thread_bytes() {
  static const double bytes = [] {
    for (const char* name : {"OMP_STACKSIZE", "GOMP_STACKSIZE"})
      if (const char* v = std::getenv(name)) {
        char* end = nullptr;
        const double size = std::strtod(v, &end);
        if (end == v || !(size > 0.0)) continue;
        while (*end == ' ') ++end;
        const char unit = *end ? static_cast<char>(*end | 0x20) : 'k';
        const double scale = unit == 'b'   ? 1.0
                             : unit == 'k' ? 1024.0
                             : unit == 'm' ? 1048576.0
                             : unit == 'g' ? 1073741824.0
                                           : 0.0;
        if (scale > 0.0) return size * scale + 4096.0;
      }
    return thread_stack_bytes();
  }();
  return bytes;
}

// Members of the OpenMP team that the run time would have to make again for a team of the present size:
// it lets the threads of a larger team go when a smaller one starts (a transform of a small grid, a load
// that leaves fewer processors free), and makes them again for the next larger one. Outside a dense
// solve the BLAS library runs no threads, so every thread but this one is a member of the team.
int team_threads_to_make() {
  const int alive = threads_of_process();
  return std::max(0, omp_get_max_threads() - std::max(alive, 1));
}

// Buffers promised to a team's calls (BlasCallers: each of its threads may hold one) beyond those the
// library surely holds.
int buffers_promised() {
  return std::max(0, g_callers - g_buffers_held);
}

// What every check of the address space leaves free (set_address_space_reserve): the stacks of the
// team's members to be made again, and the buffers promised.
double reserve_bytes() {
  return team_threads_to_make() * team_thread_bytes() + buffers_promised() * g_buffer_bytes;
}

bool g_told_team = false;

// Under an address-space limit, a team whose threads have no room for their stacks cannot be made (the
// OpenMP run time ends the process then): the team is held to the threads that fit and made at once, and
// what is missing of it later is kept free (reserve_bytes). A count the user fixed is lowered with a
// warning, once.
void keep_team_within_address_space() {
  // Every check of the address space from now on keeps the reserve free.
  set_address_space_reserve(reserve_bytes);
  const double left = address_space_left_bytes(false);
  if (!std::isfinite(left)) return;
  const int alive = std::max(threads_of_process(), 1);
  // The room for new members: what is left beside the buffers promised to a team's calls.
  const double room = left - buffers_promised() * g_buffer_bytes - kAddressSpaceMargin;
  const double more = room > 0.0 ? std::floor(room / team_thread_bytes()) : 0.0;
  const int want = omp_fixed() ? thread_ceiling() : omp_get_max_threads();
  const int n = std::clamp(want, 1, static_cast<int>(std::min<double>(alive + more, 1 << 20)));
  if (n != omp_get_max_threads()) omp_set_num_threads(n);
  if (n < want && omp_fixed() && !g_told_team) {
    g_told_team = true;
    warn("the program's loops run on " + std::to_string(n) + " thread" + (n == 1 ? "" : "s") + ", not the " +
         std::to_string(want) +
         " that OMP_NUM_THREADS asks for: the address-space limit (ulimit -v) leaves room for the stacks of "
         "no more");
  }
  if (alive < n) {
    // A region that does something: an empty one may be left out by the compiler.
    int made = 0;
#pragma omp parallel num_threads(n)
    {
#pragma omp master
      made = omp_get_num_threads();
    }
    (void)made;
  }
}

// Address space (bytes) that the library maps for work on `buffers` threads at once with a pool of `pool`
// threads (1: none; each pool thread also has a stack, and a pool started again starts every thread it
// ever had), beyond the buffers it surely holds.
double blas_address_space_bytes(int buffers, int pool) {
  if (!have_blas_control()) return 0.0;
  double bytes = 0.0;
  if (pool > 1) {
    // A pool starts again every thread it ever had, each taking its buffer as it starts.
    const int threads = std::max(pool, g_pool_high);
    buffers = std::max(buffers, threads);
    bytes += (threads - 1) * thread_stack_bytes();
  }
  return bytes + std::max(0, buffers - g_buffers_held) * g_buffer_bytes;
}

// Has the library take the work buffer of the calling thread now: it keeps a buffer once made, so that
// the address space it takes is gone before the checks of a command's later arrays rather than after
// them. The first one tells the buffer's size.
void take_blas_work_buffer() {
  if (!have_blas_control()) return;
  // A product far beyond what the library serves from the stack (MAX_STACK_ALLOC of its build) needs the
  // buffer: one row of 131072 columns, made before the address space is measured.
  constexpr int columns = 1 << 17;
  const std::vector<double> a(columns, 0.0), x(columns, 0.0);
  double y = 0.0;
  const double before = mapped_address_space_bytes();
  dgemv(1, columns, 1.0, a.data(), 1, x.data(), 0.0, &y);
  const double grown = mapped_address_space_bytes() - before;
  // The first buffer tells its size (a build with another BUFFER_SIZE); later calls reuse it.
  if (g_buffers_held == 0 && grown > 0.5 * g_buffer_bytes && grown < 4.0 * g_buffer_bytes)
    g_buffer_bytes = grown;
  g_buffers_held = std::max(g_buffers_held, 1);
}

}  // namespace

void fit_threads_to_load() {
  const bool omp = !omp_fixed();
  const bool blas = !blas_fixed() && have_blas_control();
  if (omp || blas) {
    const int ceiling = thread_ceiling();
    const int others = other_runnable_tasks();
    const int quota = processors_of_cpu_quota();
    // When the system tells nothing, the counts stay as they are.
    if (others >= 0 || quota > 0) {
      const int n = threads_for_load(ceiling, processors_of_process(), others, quota);
      if (omp) omp_set_num_threads(n);
      if (blas) g_blas_fitted = std::min(n, blas_ceiling());
    }
  }
  keep_team_within_address_space();
}

int blas_threads_for_solve() {
  if (!have_blas_control()) return 1;
  if (blas_fixed()) return blas_ceiling();
  return g_blas_fitted > 0 ? g_blas_fitted : blas_ceiling();  // no fit (the system tells nothing): all
}

void release_idle_blas_threads() {
  if (!have_blas_control()) return;
  blas_ceiling();
  const int started = openblas_get_num_threads();
  g_pool_high = std::max(g_pool_high, started);
  if (started <= 1 || !blas_thread_shutdown_) return;  // no pool (held at the start)
  // On one thread a BLAS call needs no pool; setting the count first, since setting it starts the pool.
  openblas_set_num_threads(1);
  blas_thread_shutdown_();
}

void require_blas_work_space(double other_bytes, const std::string& what) {
  const double left = address_space_left_bytes();
  if (std::isfinite(left)) {
    const double need = other_bytes + blas_address_space_bytes(1, 1) + kAddressSpaceMargin;
    if (!(need <= left))
      // The address space refuses here, whatever the group's room: the buffer is mapped, not filled.
      fail(memory_refusal(
          need - kAddressSpaceMargin, std::max(0.0, left - kAddressSpaceMargin),
          what + " with the work buffer of the BLAS library (" + bytes_text(g_buffer_bytes) + ")", false,
          {MemoryBound::Kind::kAddressSpace, address_space_limit_bytes()}));
  }
  take_blas_work_buffer();
}

int blas_threads_that_fit(int wanted, bool pool, double bytes_to_come) {
  wanted = std::max(wanted, 1);
  const double left = address_space_left_bytes();
  if (!std::isfinite(left) || !have_blas_control()) return wanted;
  int n = wanted;
  while (n > 1 && !(blas_address_space_bytes(n, pool ? n : 1) + bytes_to_come + kAddressSpaceMargin <= left))
    --n;
  if (pool && n < wanted && blas_fixed())
    warn("the dense solve runs on " + std::to_string(n) + " BLAS thread" + (n == 1 ? "" : "s") +
         ", not the " + std::to_string(wanted) +
         " that the thread variables ask for: the address-space limit (ulimit -v) leaves room for the work "
         "buffers (" +
         bytes_text(g_buffer_bytes) + " each) of no more");
  return n;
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
  if (n != saved_) {
    openblas_set_num_threads(n);
    g_pool_high = std::max(g_pool_high, n);
  }
}

BlasThreads::~BlasThreads() {
  if (!have_blas_control()) return;
  if (saved_ > 0 && openblas_get_num_threads() != saved_) {
    openblas_set_num_threads(saved_);
    // Back on one thread: the pool the solve started would only wait (see release_idle_blas_threads).
    if (saved_ == 1 && blas_thread_shutdown_) blas_thread_shutdown_();
  }
}

int blas_callers() {
  return g_callers > 0 ? g_callers : INT_MAX;
}

BlasCallers::BlasCallers(int n) : saved_(g_callers) {
  g_callers = std::max(n, 1);
}

BlasCallers::~BlasCallers() {
  g_callers = saved_;
}

}  // namespace navek::numeric
