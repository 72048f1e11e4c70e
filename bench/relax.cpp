// Runge-Kutta relaxation of the 64 x 64 x 4 permalloy element of element.h: a fixed number of steps of
// relaxrk4 (the step limit ends it) with all threads and with one; steps per second, cells x steps per
// second, and the share of the time spent in the four field evaluations of each step.
//
// Run: ./bench_relax --benchmark_repetitions=3
#include "dynamics/relax.h"

#include <benchmark/benchmark.h>

#include "bench/element.h"

namespace navek {
namespace {

constexpr long kSteps = 40;

void BM_RelaxRk4_64x64x4(benchmark::State& state) {
  const int threads = bench::use_threads(state);
  bench::Element& e = bench::element();
  std::unique_ptr<FieldWorkspace> ws;
  const FieldContext f = e.context(ws);
  io::TextOut out("/dev/null");
  double seconds = 0;
  for (auto _ : state) {
    FArray<double, 4> m = e.m;
    const auto t0 = std::chrono::steady_clock::now();
    relaxrk4(m, f, e.h0, 1.0, 2e-6, 1e-30, out, kSteps);
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  }
  const double step = seconds / (static_cast<double>(state.iterations()) * kSteps);
  e.report(state, f, step, threads);
}

BENCHMARK(BM_RelaxRk4_64x64x4)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace navek

BENCHMARK_MAIN();
