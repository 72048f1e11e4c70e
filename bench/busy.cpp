// A run in time on a machine that other jobs keep busy: EXEC (fm with its trace) of a 400 x 400 x 1
// permalloy film (160,000 cells of 5 x 5 x 3 nm, closed-form tensor) on every processor, alone and
// beside as many competing processes as there are processors, each spinning on its own. The ratio of
// the step times (busy / idle) is the slowdown; with the processors shared two ways it cannot be much
// below 2. The competitors are child processes of this benchmark, started before and killed after the
// timed runs of the busy case.
//
// The OpenMP runtime's wait policy decides much of it: run once as it stands and once with
// OMP_WAIT_POLICY=passive in the environment (scripts/run-benchmarks does both).
//
// Run: ./bench_busy --benchmark_repetitions=3 --benchmark_enable_random_interleaving=true
#include <benchmark/benchmark.h>
#include <omp.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <complex>
#include <filesystem>
#include <vector>

#include "bench/element.h"
#include "dynamics/field.h"
#include "dynamics/field_fft.h"
#include "dynamics/init_states.h"
#include "dynamics/time_run.h"
#include "io/files.h"
#include "io/units.h"
#include "numeric/fft.h"

namespace navek {
namespace {

using cplx = std::complex<double>;

struct Film : bench::PermalloyBox {
  static constexpr int kN = 399;
  Film() : PermalloyBox(kN, kN, 0, 5, 5, 3), ws(kN, kN, 0), f(context(ws, 0.01)) {}
  FieldWorkspace ws;
  FieldContext f;
};

Film& film() {
  static Film f;
  return f;
}

// Competing processes that only spin; killed (by their ids) when the object goes.
struct Competitors {
  explicit Competitors(int n) {
    for (int i = 0; i < n; ++i) {
      const pid_t pid = fork();
      if (pid == 0) {
        volatile unsigned long k = 0;
        for (;;) k = k + 1UL;
      }
      if (pid > 0) pids.push_back(pid);
    }
  }
  ~Competitors() {
    for (pid_t p : pids) kill(p, SIGKILL);
    for (pid_t p : pids) waitpid(p, nullptr, 0);
  }
  std::vector<pid_t> pids;
};

// state.range(0): 0 idle, 1 beside one competitor per processor.
void BM_ExecBusy_160k(benchmark::State& state) {
  constexpr long kSteps = 10;
  const int procs = omp_get_num_procs();
  omp_set_num_threads(procs);
  Film& s = film();
  Competitors busy(state.range(0) ? procs : 0);
  bench::time_exec_runs(state, s.m, s.f, {&s.h0, nullptr, 0.0}, kSteps, "navek_bench_busy_trace.dat");
  state.counters["threads"] = procs;
  state.counters["competitors"] = static_cast<double>(busy.pids.size());
}

BENCHMARK(BM_ExecBusy_160k)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

}  // namespace
}  // namespace navek

BENCHMARK_MAIN();
