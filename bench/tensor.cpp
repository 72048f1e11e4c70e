// The interaction tensor of a 64 x 64 x 8 grid (one material): the closed form with one thread and with
// all threads, and its transform against the same number of bare FFTW transforms of the doubled grid
// planned once. "All threads" is the OpenMP maximum (OMP_NUM_THREADS, else the number of cores).
#include "sample/tensor.h"

#include <benchmark/benchmark.h>
#include <omp.h>

#include "numeric/fft.h"
#include "sample/tensor_fft.h"

namespace navek {
namespace {

constexpr long kNx = 63, kNy = 63, kNz = 7;  // 64 x 64 x 8 cells

FArray<double, 6> tensor_array() {
  return FArray<double, 6>(Range{-kNx, kNx + 1}, Range{-kNy, kNy + 1}, Range{-kNz, kNz + 1}, Range{1, 3},
                           Range{1, 3}, Range{1, 1});
}

FArray<double, 1> one(double v) {
  FArray<double, 1> a(Range{1, 1});
  a(1) = v;
  return a;
}

void BM_TensorClosedForm(benchmark::State& state) {
  const int saved = omp_get_max_threads();
  omp_set_num_threads(static_cast<int>(state.range(0)));
  FArray<double, 6> aij = tensor_array();
  const FArray<double, 1> a = one(1.3e8), ms = one(800);
  for (auto _ : state) {
    state.PauseTiming();
    aij.fill(0.0);
    state.ResumeTiming();
    tensornewall(a, ms, aij, 5, 5, 5, 1);
    benchmark::DoNotOptimize(aij.data());
  }
  omp_set_num_threads(saved);
  state.counters["threads"] = static_cast<double>(state.range(0));
}
BENCHMARK(BM_TensorClosedForm)
    ->Arg(1)
    ->Arg(omp_get_max_threads())
    ->Iterations(1)
    ->Repetitions(3)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

// A tensor with values at every displacement (a computed one takes seconds; the transform does not
// care about the values).
FArray<double, 6> filled_tensor() {
  FArray<double, 6> aij = tensor_array();
  long n = 0;
  for (double& v : aij) v = 1.0 / (1 + (n++ % 977));
  return aij;
}

void BM_TransformTensor(benchmark::State& state) {
  numeric::fft_set_threads(omp_get_max_threads());
  const FArray<double, 6> aij = filled_tensor();
  FArray<cplx, 6> aij_fft(Range{1, 2 * kNx + 2}, Range{1, 2 * kNy + 2}, Range{1, 2 * kNz + 2}, Range{1, 3},
                          Range{1, 3}, Range{1, 1});
  for (auto _ : state) {
    transform_tensor(aij, aij_fft);
    benchmark::DoNotOptimize(aij_fft.data());
  }
}
BENCHMARK(BM_TransformTensor)->Repetitions(5)->UseRealTime()->Unit(benchmark::kMillisecond);

// Nine in-place transforms of the doubled grid with one plan made beforehand: the floor for the
// transform of one material.
void BM_BareFftwNineTransforms(benchmark::State& state) {
  numeric::fft_set_threads(omp_get_max_threads());
  const int l1 = 2 * kNx + 2, l2 = 2 * kNy + 2, l3 = 2 * kNz + 2;
  numeric::FftwBuffer<cplx> buf(static_cast<std::size_t>(l1) * l2 * l3);
  for (std::size_t i = 0; i < buf.size(); ++i) buf[i] = 1.0 / (1 + (i % 977));
  numeric::FftPlan plan = numeric::FftPlan::c2c({l1, l2, l3}, buf.data(), buf.data(), numeric::kForward);
  for (auto _ : state) {
    for (int s = 0; s < 9; ++s) plan.execute();
    benchmark::DoNotOptimize(buf.data());
  }
}
BENCHMARK(BM_BareFftwNineTransforms)->Repetitions(5)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace navek

BENCHMARK_MAIN();
