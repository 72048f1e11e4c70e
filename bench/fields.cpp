// The FFT field against the bare transforms it is built on, the Runge-Kutta step, the direct sum against
// the FFT at the size where the methods switch, and the speed-up from one thread to all.
//
// Sample: a box of one material with every cell magnetic, MS 800. Tensor: synthetic, for timing only:
// pseudo-random complex spectra with exactly symmetric blocks (so the six-component product is used), and
// for the direct sum pseudo-random symmetric real blocks. The applied field is zero, BETA 0.01.
//
// Run: ./bench_fields --benchmark_repetitions=5 --benchmark_enable_random_interleaving=true
#include <benchmark/benchmark.h>
#include <omp.h>

#include <complex>
#include <memory>
#include <random>

#include "dynamics/field.h"
#include "dynamics/field_fft.h"
#include "dynamics/init_states.h"
#include "dynamics/rk4.h"
#include "numeric/fft.h"

namespace navek {
namespace {

using cplx = std::complex<double>;

struct Sample {
  Sample(int nx, int ny, int nz) : nx(nx), ny(ny), nz(nz) {
    masque.allocate(Range{0, nx}, Range{0, ny}, Range{0, nz});
    masque.fill(1);
    ms.allocate(Range{1, 1});
    ms(1) = 800.0;
    m.allocate(Range{0, nx}, Range{0, ny}, Range{0, nz}, Range{1, 3});
    h = m;
    h0 = m;
    RandomEngine rng(3);
    initrandom(m, ms, masque, rng);
  }
  void make_spectra() {
    aij_fft.allocate(Range{1, 2 * nx + 2}, Range{1, 2 * ny + 2}, Range{1, 2 * nz + 2}, Range{1, 3},
                     Range{1, 3}, Range{1, 1});
    std::mt19937 gen(1);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    const long plane = aij_fft.extent(0) * aij_fft.extent(1) * aij_fft.extent(2);
    for (int a = 1; a <= 3; ++a)
      for (int b = a; b <= 3; ++b) {
        cplx* s = &aij_fft(1, 1, 1, a, b, 1);
        for (long p = 0; p < plane; ++p) s[p] = cplx(u(gen), u(gen));
        if (a != b) std::copy(s, s + plane, &aij_fft(1, 1, 1, b, a, 1));
      }
  }
  void make_real_tensor() {
    aij.allocate(Range{-nx, nx + 1}, Range{-ny, ny + 1}, Range{-nz, nz + 1}, Range{1, 3}, Range{1, 3},
                 Range{1, 1});
    std::mt19937 gen(2);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    for (int ix = -nx; ix <= nx + 1; ++ix)
      for (int iy = -ny; iy <= ny + 1; ++iy)
        for (int iz = -nz; iz <= nz + 1; ++iz)
          for (int a = 1; a <= 3; ++a)
            for (int b = a; b <= 3; ++b) aij(ix, iy, iz, a, b, 1) = aij(ix, iy, iz, b, a, 1) = u(gen);
  }
  int nx, ny, nz;
  FArray<std::int32_t, 3> masque;
  FArray<double, 1> ms;
  FArray<double, 4> m, h, h0;
  FArray<cplx, 6> aij_fft;
  FArray<double, 6> aij;
};

void set_threads(int n) {
  omp_set_num_threads(n);
  numeric::fft_set_threads(n);
}

// state.range(0): threads (0 = all).
int threads_of(const benchmark::State& state) {
  return state.range(0) > 0 ? static_cast<int>(state.range(0)) : omp_get_num_procs();
}

Sample& big() {
  static std::unique_ptr<Sample> s = [] {
    auto p = std::make_unique<Sample>(127, 127, 7);
    p->make_spectra();
    return p;
  }();
  return *s;
}

void BM_CalcFieldsFft_128x128x8(benchmark::State& state) {
  set_threads(threads_of(state));
  Sample& s = big();
  FieldWorkspace ws(s.nx, s.ny, s.nz);
  bind_fft_tensor(ws, s.aij_fft, s.ms, s.masque);
  for (auto _ : state) {
    calcfieldsfft(ws, s.m, s.ms, {0, 0, 0}, 0.01, s.h, s.masque);
    benchmark::ClobberMemory();
  }
  state.counters["threads"] = threads_of(state);
}

// One in-place complex forward and one backward transform of the doubled grid 256 x 256 x 16.
void BM_BareComplexFftPair_256x256x16(benchmark::State& state) {
  set_threads(threads_of(state));
  const int l1 = 256, l2 = 256, l3 = 16;
  numeric::FftwBuffer<cplx> buf(static_cast<std::size_t>(l1) * l2 * l3);
  numeric::FftPlan f = numeric::FftPlan::c2c({l1, l2, l3}, buf.data(), buf.data(), numeric::kForward);
  numeric::FftPlan b = numeric::FftPlan::c2c({l1, l2, l3}, buf.data(), buf.data(), numeric::kBackward);
  for (std::size_t i = 0; i < buf.size(); ++i) buf[i] = cplx(i % 17, i % 5);
  for (auto _ : state) {
    f.execute();
    b.execute();
    benchmark::ClobberMemory();
  }
  state.counters["threads"] = threads_of(state);
}

// Binding the tensor, done once per command.
void BM_BindTensor_128x128x8(benchmark::State& state) {
  set_threads(threads_of(state));
  Sample& s = big();
  FieldWorkspace ws(s.nx, s.ny, s.nz);
  for (auto _ : state) bind_fft_tensor(ws, s.aij_fft, s.ms, s.masque);
}

void BM_RungeKuttaStep_128x128x8(benchmark::State& state) {
  set_threads(threads_of(state));
  Sample& s = big();
  FieldWorkspace ws(s.nx, s.ny, s.nz);
  bind_fft_tensor(ws, s.aij_fft, s.ms, s.masque);
  FieldContext f;
  f.ms = &s.ms;
  f.masque = &s.masque;
  f.beta = 0.01;
  f.fmode = 2;
  f.fft = &ws;
  f.cells = magnetic_cells(s.masque);
  RkWorkspace rk(s.m);
  FArray<double, 4> m = s.m;
  const AppliedField applied{&s.h0, nullptr, 0.0};
  for (auto _ : state) {
    RkStep r = iterate(m, f, applied, 1e-6, 0.0, rk);
    benchmark::DoNotOptimize(r);
  }
  state.counters["cells_x_steps_per_s"] =
      benchmark::Counter(static_cast<double>(f.cells.size()), benchmark::Counter::kIsIterationInvariantRate);
  state.counters["threads"] = threads_of(state);
}

// 300 magnetic cells (10 x 10 x 3), where the command rule still takes the direct sum.
Sample& small() {
  static std::unique_ptr<Sample> s = [] {
    auto p = std::make_unique<Sample>(9, 9, 2);
    p->make_real_tensor();
    p->make_spectra();
    return p;
  }();
  return *s;
}

void BM_DirectSum_300cells(benchmark::State& state) {
  set_threads(threads_of(state));
  Sample& s = small();
  const MagneticCells cells = magnetic_cells(s.masque);
  for (auto _ : state) {
    direct_sum(cells, s.ms, s.aij, s.m, s.h);
    add_damping_term(s.m, s.ms, {0, 0, 0}, 0.01, s.masque, s.h);
    benchmark::ClobberMemory();
  }
}

void BM_CalcFieldsFft_300cells(benchmark::State& state) {
  set_threads(threads_of(state));
  Sample& s = small();
  FieldWorkspace ws(s.nx, s.ny, s.nz);
  bind_fft_tensor(ws, s.aij_fft, s.ms, s.masque);
  for (auto _ : state) {
    calcfieldsfft(ws, s.m, s.ms, {0, 0, 0}, 0.01, s.h, s.masque);
    benchmark::ClobberMemory();
  }
}

BENCHMARK(BM_CalcFieldsFft_128x128x8)->Arg(0)->Arg(1)->Arg(2)->Arg(4)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BareComplexFftPair_256x256x16)->Arg(0)->Arg(1)->Arg(2)->Arg(4)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BindTensor_128x128x8)->Arg(0)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RungeKuttaStep_128x128x8)->Arg(0)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DirectSum_300cells)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CalcFieldsFft_300cells)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace navek

BENCHMARK_MAIN();
