// The mode-projection run of VEC3 on the 64 x 64 x 4 permalloy element of element.h, beside the plain
// run in time: fm and fm3 for the same number of steps, fm3 taking a frame after every step (its
// heaviest use) with 10 and 100 random modes, with all threads and with one. The ratio of the step rates
// is the cost of the projections and of their files. And the projection of one frame on 100 modes alone,
// on 1 and on 4 threads: it reads 16 bytes of mode per product and is bound by the memory.
//
// Run: ./bench_mode_projection --benchmark_repetitions=3 --benchmark_enable_random_interleaving=true
#include "analysis/mode_projection.h"

#include <benchmark/benchmark.h>

#include <filesystem>
#include <random>

#include "bench/element.h"
#include "dynamics/time_run.h"

namespace navek {
namespace {

constexpr long kSteps = 40;
constexpr double kDt = 2e-6;

// Runs in a scratch folder: fm3 writes its tables into the working directory.
struct ScratchDir {
  ScratchDir() : old(std::filesystem::current_path()) {
    dir = std::filesystem::temp_directory_path() / "navek_bench_projection";
    std::filesystem::create_directories(dir);
    std::filesystem::current_path(dir);
  }
  ~ScratchDir() {
    std::filesystem::current_path(old);
    std::filesystem::remove_all(dir);
  }
  std::filesystem::path old, dir;
};

struct Drive {
  explicit Drive(const bench::Element& e)
      : hrf(Range{0, e.kNx}, Range{0, e.kNy}, Range{0, e.kNz}, Range{1, 3}) {
    hrf.fill({5.0, 0.0});
  }
  FArray<std::complex<double>, 4> hrf;
};

// Cell numbering one position per cell, i slowest, and nn random left modes.
struct Modes {
  Modes(const bench::Element& e, int nn) : num(Range{0, e.kNx}, Range{0, e.kNy}, Range{0, e.kNz}) {
    std::int32_t n = 0;
    for (int i = 0; i <= e.kNx; ++i)
      for (int j = 0; j <= e.kNy; ++j)
        for (int k = 0; k <= e.kNz; ++k) num(i, j, k) = ++n;
    modes2l.allocate(Range{1, n}, Range{1, 3}, Range{1, nn});
    std::mt19937 gen(3);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    for (auto& v : modes2l) v = {u(gen), u(gen)};
  }
  FArray<std::int32_t, 3> num;
  FArray<std::complex<double>, 3> modes2l;
};

// Runs `run` (a run in time of the element from the state it is given; returns its steps) once per
// iteration from the element's state, in a scratch folder with the FFT field of the benchmark's thread
// count, and reports the steps per second.
template <class Run>
void time_runs(benchmark::State& state, Run run) {
  const int threads = bench::use_threads(state);
  ScratchDir scratch;
  bench::Element& e = bench::element();
  std::unique_ptr<FieldWorkspace> ws;
  const FieldContext f = e.context(ws);
  const Drive drive(e);
  const AppliedField applied{&e.h0, &drive.hrf, 1e4};
  long steps = 0;
  double seconds = 0;
  for (auto _ : state) {
    FArray<double, 4> m = e.m;
    const auto t0 = std::chrono::steady_clock::now();
    steps += run(m, f, applied);
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  }
  state.counters["steps_per_s"] = static_cast<double>(steps) / seconds;
  state.counters["threads"] = threads;
}

// The run takes the step that starts past the end time: kSteps steps in all.
constexpr double kEnd = (kSteps - 1.5) * kDt;

void BM_Fm(benchmark::State& state) {
  io::Units units;
  io::TextOut out("/dev/null");
  time_runs(state, [&](FArray<double, 4>& m, const FieldContext& f, const AppliedField& applied) {
    return fm(m, f, applied, 1.0, kDt, kEnd, "trace.dat", {}, -1.0, units, out).steps;
  });
}

void BM_Fm3(benchmark::State& state) {
  const Modes modes(bench::element(), static_cast<int>(state.range(1)));
  io::TextOut out("/dev/null");
  // A frame interval of half a step: a frame after every step.
  time_runs(state, [&](FArray<double, 4>& m, const FieldContext& f, const AppliedField& applied) {
    return fm3(m, f, applied, 1.0, kDt, kEnd, "trace.dat", modes.modes2l, modes.num, 0.5 * kDt, out).steps;
  });
}

void BM_Projection(benchmark::State& state) {
  omp_set_num_threads(static_cast<int>(state.range(0)));
  const bench::Element& e = bench::element();
  const Modes modes(e, 100);
  const long ncell = modes.modes2l.extent(0);
  std::vector<std::int32_t> npos(static_cast<std::size_t>(ncell));
  for (long q = 0; q < ncell; ++q) npos[static_cast<std::size_t>(q)] = static_cast<std::int32_t>(q + 1);
  std::vector<double> dm(static_cast<std::size_t>(3 * ncell));
  std::mt19937 gen(4);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  for (double& v : dm) v = u(gen);
  std::vector<std::complex<double>> p(100);
  for (auto _ : state) {
    project_on_modes(dm, npos, modes.modes2l, p);
    benchmark::DoNotOptimize(p.data());
  }
  state.counters["products_per_s"] = benchmark::Counter(3.0 * static_cast<double>(ncell) * 100.0,
                                                        benchmark::Counter::kIsIterationInvariantRate);
}

BENCHMARK(BM_Projection)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Fm)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Fm3)
    ->Args({0, 10})
    ->Args({1, 10})
    ->Args({0, 100})
    ->Args({1, 100})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
}  // namespace navek

BENCHMARK_MAIN();
