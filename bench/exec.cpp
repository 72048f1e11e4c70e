// The time-domain run EXEC on the 64 x 64 x 4 permalloy element of element.h: fm for a fixed number of
// steps (end time = steps x step) with its trace file, under a uniform drive, with all threads and with
// one; cells x steps per second and the share of the time spent in the field evaluations.
//
// Run: ./bench_exec --benchmark_repetitions=3
#include <benchmark/benchmark.h>

#include <filesystem>

#include "bench/element.h"
#include "dynamics/time_run.h"

namespace navek {
namespace {

constexpr long kSteps = 40;

void BM_Exec_64x64x4(benchmark::State& state) {
  const int threads = bench::use_threads(state);
  bench::Element& e = bench::element();
  std::unique_ptr<FieldWorkspace> ws;
  const FieldContext f = e.context(ws);
  FArray<std::complex<double>, 4> hrf(Range{0, e.kNx}, Range{0, e.kNy}, Range{0, e.kNz}, Range{1, 3});
  hrf.fill({5.0, 0.0});
  const AppliedField applied{&e.h0, &hrf, 1e4};
  io::Units units;
  io::TextOut out("/dev/null");
  const std::string trace = (std::filesystem::temp_directory_path() / "navek_bench_trace.dat").string();
  const double dt = 2e-6;
  long steps = 0;
  double seconds = 0;
  for (auto _ : state) {
    FArray<double, 4> m = e.m;
    const auto t0 = std::chrono::steady_clock::now();
    // The run takes the step that starts past the end time: kSteps steps in all.
    steps += fm(m, f, applied, 1.0, dt, (kSteps - 1.5) * dt, trace, {}, -1.0, units, out).steps;
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  }
  std::filesystem::remove(trace);
  const double step = seconds / static_cast<double>(steps);
  e.report(state, f, step, threads);
}

BENCHMARK(BM_Exec_64x64x4)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace navek

BENCHMARK_MAIN();
