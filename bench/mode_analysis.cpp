// Mode analysis kernels on the thread team: the coupling of every mode to the drive (calc_c, parallel
// over the modes) and the phase walk of one mode (find_phase, parallel over the positions), each run
// with 1 thread and with 4; and, for comparison, the Cartesian forms with the frames rebuilt per mode. Sizes:
// a 40 x 40 layer (1600 positions) with 400 modes for calc_c, and a mode of 4000 positions for find_phase.
#include <benchmark/benchmark.h>
#include <omp.h>

#include <complex>
#include <random>

#include "analysis/cartesian.h"
#include "analysis/phase.h"

namespace {

using navek::FArray;
using navek::Range;
using cplx = std::complex<double>;

struct Sample {
  FArray<double, 4> m;
  FArray<cplx, 4> hrf;
  FArray<std::int32_t, 3> masque, num;
  FArray<cplx, 3> modes, modesl;
  std::int32_t nmag = 0, nmodes = 0;
};

Sample make_sample(int n, int nmodes) {
  Sample s;
  std::mt19937 gen(1);
  std::uniform_real_distribution<double> u(-1, 1);
  s.m.allocate(Range{0, n - 1}, Range{0, n - 1}, Range{0, 0}, Range{1, 3});
  s.hrf.allocate(Range{0, n - 1}, Range{0, n - 1}, Range{0, 0}, Range{1, 3});
  s.masque.allocate(Range{0, n - 1}, Range{0, n - 1}, Range{0, 0});
  s.num.allocate(Range{0, n - 1}, Range{0, n - 1}, Range{0, 0});
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j) {
      s.masque(i, j, 0) = 1;
      s.num(i, j, 0) = ++s.nmag;
      for (int c = 1; c <= 3; ++c) {
        s.m(i, j, 0, c) = 800 * u(gen);
        s.hrf(i, j, 0, c) = cplx(u(gen), u(gen));
      }
    }
  s.nmodes = nmodes;
  s.modes.allocate(Range{1, s.nmag}, Range{1, 2}, Range{1, nmodes});
  s.modesl.allocate(Range{1, s.nmag}, Range{1, 2}, Range{1, nmodes});
  for (cplx& v : s.modes) v = cplx(u(gen), u(gen));
  for (cplx& v : s.modesl) v = cplx(u(gen), u(gen));
  return s;
}

void BM_calc_c(benchmark::State& state) {
  static const Sample s = make_sample(40, 400);
  omp_set_num_threads(static_cast<int>(state.range(0)));
  FArray<cplx, 1> c(Range{1, s.nmodes});
  for (auto _ : state) {
    navek::calc_c(c, s.m, s.hrf, s.modes, s.modesl, navek::CellNumbering{s.masque, s.num, s.nmag}, s.nmodes);
    benchmark::DoNotOptimize(c.data());
  }
  state.counters["modes/s"] = benchmark::Counter(s.nmodes, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_calc_c)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime();

// What calc_c would spend on the Cartesian forms alone if it rebuilt every cell's frame for each mode
// (two conversions per mode through the public local_to_cart), on one thread.
void BM_cartesian_forms_frames_per_mode(benchmark::State& state) {
  static const Sample s = make_sample(40, 400);
  omp_set_num_threads(1);
  for (auto _ : state)
    for (std::int32_t k = 1; k <= s.nmodes; ++k) {
      benchmark::DoNotOptimize(navek::local_to_cart(s.m, navek::CellNumbering{s.masque, s.num, s.nmag},
                                                    navek::mode_copy(s.modes, k)));
      benchmark::DoNotOptimize(navek::local_to_cart(s.m, navek::CellNumbering{s.masque, s.num, s.nmag},
                                                    navek::mode_copy(s.modesl, k)));
    }
  state.counters["modes/s"] = benchmark::Counter(s.nmodes, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_cartesian_forms_frames_per_mode)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_find_phase(benchmark::State& state) {
  const std::int32_t nmag = 4000;
  FArray<cplx, 2> z(Range{1, nmag}, Range{1, 2});
  std::mt19937 gen(2);
  std::uniform_real_distribution<double> u(-1, 1);
  for (cplx& v : z) v = cplx(u(gen), u(gen));
  FArray<double, 2> ph(Range{1, nmag}, Range{1, 4});
  omp_set_num_threads(static_cast<int>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(navek::find_phase(z, nmag, ph));
  state.counters["positions/s"] = benchmark::Counter(nmag, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_find_phase)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
