// The FFT field as a run uses it, against the bare transforms it is built on.
//
// Samples: permalloy films of one layer of 5 x 5 x 3 nm cells (100 x 100, 200 x 200, 400 x 400 and
// 800 x 800 cells: 10k, 40k, 160k and 640k) and a 64 x 64 x 16 box, every cell magnetic, MS 800, A
// 1.3e-6 erg/cm, with the closed-form tensor of TENSOR_CREATE 0 and its transform, as the commands make
// them. The field goes through the call path of EXEC: the field context of the run state (its
// workspace planned once and bound to the tensor), BETA 0.01, preset by the applied field.
//
// Per size and thread count (1 and all):
//   BM_Field      one field evaluation (add_field, the routine the Runge-Kutta stages call);
//   BM_BarePair   one complex forward and one backward FFTW transform of the doubled grid, planned once
//                 with FFTW_MEASURE on the same threads: the yardstick of the field;
//   BM_BarePairEstimate  the same planned with FFTW_ESTIMATE, as the field plans its own transforms;
//   BM_Step       one Runge-Kutta step (four field evaluations and the stage loops);
//   BM_Exec       one step of the time-domain run fm with its trace record written every step.
// scripts/bench_summary.py turns these into the ratios field / bare pair, step / (4 fields) and the
// speed-up 1 -> all threads.
//
// Run: ./bench_fields --benchmark_repetitions=3 --benchmark_enable_random_interleaving=true
#include <benchmark/benchmark.h>
#include <omp.h>

#include <array>
#include <complex>
#include <filesystem>
#include <map>
#include <memory>

#include "bench/element.h"
#include "dynamics/field.h"
#include "dynamics/field_fft.h"
#include "dynamics/init_states.h"
#include "dynamics/rk4.h"
#include "dynamics/time_run.h"
#include "io/files.h"
#include "io/units.h"
#include "numeric/fft.h"

namespace navek {
namespace {

using cplx = std::complex<double>;

// Upper cell indices of the samples, by state.range(0).
constexpr std::array<std::array<int, 3>, 5> kGrids = {{
    {99, 99, 0},    // 10k cells
    {199, 199, 0},  // 40k
    {399, 399, 0},  // 160k
    {799, 799, 0},  // 640k
    {63, 63, 15},   // 64 x 64 x 16
}};

// The sample of a grid, with a small static field so that a run has a torque everywhere.
struct Film : bench::PermalloyBox {
  explicit Film(const std::array<int, 3>& g) : PermalloyBox(g[0], g[1], g[2], 5, 5, 3) {
    for (long p = 0; p < h0.extent(0) * h0.extent(1) * h0.extent(2); ++p) h0.data()[p] = 100.0;
  }
};

// Each film is made at its first use and kept for the other benchmarks of the run.
Film& film(int index) {
  static std::map<int, std::unique_ptr<Film>> films;
  std::unique_ptr<Film>& f = films[index];
  if (!f) {
    omp_set_num_threads(omp_get_num_procs());  // the tensor of a large film takes a while on one thread
    f = std::make_unique<Film>(kGrids[static_cast<std::size_t>(index)]);
  }
  return *f;
}

// state.range(1): threads (0 = all), for OpenMP and for the FFTW plans made from now on.
int use_threads(const benchmark::State& state) {
  const int threads = state.range(1) > 0 ? static_cast<int>(state.range(1)) : omp_get_num_procs();
  omp_set_num_threads(threads);
  numeric::fft_set_threads(threads);
  return threads;
}

// The field context of EXEC: fmode 2, the workspace planned for the present threads and bound.
struct Context {
  explicit Context(Film& s) : ws(s.nx, s.ny, s.nz), f(s.context(ws, 0.01)) {}
  FieldWorkspace ws;
  FieldContext f;
};

void counters(benchmark::State& state, const Film& s, int threads) {
  state.counters["threads"] = threads;
  state.counters["cells"] = static_cast<double>(s.cells());
}

void BM_Field(benchmark::State& state) {
  Film& s = film(static_cast<int>(state.range(0)));
  const int threads = use_threads(state);
  Context c(s);
  FArray<double, 4> h = s.h0;
  for (auto _ : state) {
    add_field(c.f, s.m, h);
    benchmark::ClobberMemory();
  }
  counters(state, s, threads);
}

void bare_pair(benchmark::State& state, unsigned planning) {
  Film& s = film(static_cast<int>(state.range(0)));
  const int threads = use_threads(state);
  const int l1 = 2 * s.nx + 2, l2 = 2 * s.ny + 2, l3 = 2 * s.nz + 2;
  const std::vector<int> dims = s.nz > 0 ? std::vector<int>{l1, l2, l3} : std::vector<int>{l1, l2};
  numeric::FftwBuffer<cplx> buf(static_cast<std::size_t>(l1) * l2 * (s.nz > 0 ? l3 : 1));
  numeric::FftPlan f = numeric::FftPlan::c2c(dims, buf.data(), buf.data(), numeric::kForward, planning);
  numeric::FftPlan b = numeric::FftPlan::c2c(dims, buf.data(), buf.data(), numeric::kBackward, planning);
  for (std::size_t i = 0; i < buf.size(); ++i)
    buf[i] = cplx(static_cast<double>(i % 17), static_cast<double>(i % 5));
  for (auto _ : state) {
    f.execute();
    b.execute();
    benchmark::ClobberMemory();
  }
  counters(state, s, threads);
}

void BM_BarePair(benchmark::State& state) {
  bare_pair(state, FFTW_MEASURE);
}

// The same pair planned as the field plans its transforms (FFTW_ESTIMATE, so that a run's rounding does
// not depend on timings): how much of the field's ratio is the planning.
void BM_BarePairEstimate(benchmark::State& state) {
  bare_pair(state, FFTW_ESTIMATE);
}

void BM_Step(benchmark::State& state) {
  Film& s = film(static_cast<int>(state.range(0)));
  const int threads = use_threads(state);
  Context c(s);
  RkWorkspace rk(s.m);
  FArray<double, 4> m = s.m;
  const AppliedField applied{&s.h0, nullptr, 0.0};
  double t = 0.0;
  for (auto _ : state) {
    const RkStep r = iterate(m, c.f, applied, 1e-5, t, rk);
    benchmark::DoNotOptimize(r);
    t += 1e-5;
  }
  counters(state, s, threads);
}

// fm for 20 steps (trace written every step), timed per step.
void BM_Exec(benchmark::State& state) {
  constexpr long kSteps = 20;
  Film& s = film(static_cast<int>(state.range(0)));
  const int threads = use_threads(state);
  Context c(s);
  FArray<cplx, 4> hrf(Range{0, s.nx}, Range{0, s.ny}, Range{0, s.nz}, Range{1, 3});
  hrf.fill({5.0, 0.0});
  const AppliedField applied{&s.h0, &hrf, 1e4};
  bench::time_exec_runs(state, s.m, c.f, applied, kSteps, "navek_bench_fields_trace.dat");
  state.counters["steps"] = kSteps;
  counters(state, s, threads);
}

void sizes_and_threads(benchmark::internal::Benchmark* b) {
  for (int g = 0; g < static_cast<int>(kGrids.size()); ++g)
    for (int th : {1, 0}) b->Args({g, th});
}

BENCHMARK(BM_Field)->Apply(sizes_and_threads)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_BarePair)->Apply(sizes_and_threads)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_BarePairEstimate)->Apply(sizes_and_threads)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Step)->Apply(sizes_and_threads)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Exec)->Apply(sizes_and_threads)->Unit(benchmark::kMillisecond)->UseRealTime();

// 300 magnetic cells (10 x 10 x 3), where the command rule still takes the direct sum: the direct sum
// against the FFT field on the same sample.
Film& small() {
  static Film s({9, 9, 2});
  return s;
}

void BM_DirectSum_300cells(benchmark::State& state) {
  omp_set_num_threads(state.range(0) > 0 ? static_cast<int>(state.range(0)) : omp_get_num_procs());
  Film& s = small();
  const MagneticCells cells = magnetic_cells(s.masque);
  FArray<double, 4> h = s.h0;
  for (auto _ : state) {
    direct_sum(cells, s.ms, s.aij, s.m, h);
    add_damping_term(s.m, s.ms, {0, 0, 0}, 0.01, s.masque, h);
    benchmark::ClobberMemory();
  }
}

void BM_CalcFieldsFft_300cells(benchmark::State& state) {
  omp_set_num_threads(state.range(0) > 0 ? static_cast<int>(state.range(0)) : omp_get_num_procs());
  Film& s = small();
  Context c(s);
  FArray<double, 4> h = s.h0;
  for (auto _ : state) {
    add_field(c.f, s.m, h);
    benchmark::ClobberMemory();
  }
}

BENCHMARK(BM_DirectSum_300cells)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CalcFieldsFft_300cells)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace navek

BENCHMARK_MAIN();
