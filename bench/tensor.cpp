// The interaction tensor of a 64 x 64 x 8 grid (one material): the closed form with one thread and with
// all threads, and its transform against the same number of bare FFTW transforms of the doubled grid
// planned once. "All threads" is the OpenMP maximum (OMP_NUM_THREADS, else the number of cores).
//
// TENSOR_CREATE of one material on a film of 800 x 200 x 1 cells and a box of 128 x 128 x 16: the
// tensor and its transform as the command computes them, the same by the direct way (every
// displacement on its own with all its kernel evaluations, as before the symmetry was used), and the
// bare complex FFTW forward + backward pair of the doubled grid that the summary counts them in. The
// direct way takes minutes on one thread: scripts/run-benchmarks runs it on all threads only.
#include "sample/tensor.h"

#include <benchmark/benchmark.h>
#include <omp.h>

#include <vector>

#include "numeric/fft.h"
#include "sample/tensor_fft.h"
#include "tests/support/tensor_reference.h"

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

// ---------------------------------------------------------------- TENSOR_CREATE on large grids

struct CreateGrid {
  long nx, ny, nz;
  double dx, dy, dz;
};
// Arg 0 of the benchmarks below: 0 the permalloy film of 5 x 5 x 3 nm cells, 1 the box of 5 nm cubes.
constexpr CreateGrid kCreateGrids[] = {{799, 199, 0, 5, 5, 3}, {127, 127, 15, 5, 5, 5}};

// Arg 1: threads, 0 = all.
int threads_arg(const benchmark::State& state) {
  return state.range(1) > 0 ? static_cast<int>(state.range(1)) : omp_get_max_threads();
}

struct CreateArrays {
  explicit CreateArrays(const CreateGrid& g)
      : aij(Range{-g.nx, g.nx + 1}, Range{-g.ny, g.ny + 1}, Range{-g.nz, g.nz + 1}, Range{1, 3}, Range{1, 3},
            Range{1, 1}),
        aij_fft(Range{1, 2 * g.nx + 2}, Range{1, 2 * g.ny + 2}, Range{1, 2 * g.nz + 2}, Range{1, 3},
                Range{1, 3}, Range{1, 1}) {}
  FArray<double, 6> aij;
  FArray<cplx, 6> aij_fft;
};

// Times compute(a, ms, arrays, grid) on the grid and threads of the state's arguments, the tensor slice
// cleared (untimed) before each call, and puts the thread counts back afterwards.
template <class Compute>
void time_tensor(benchmark::State& state, Compute compute) {
  const int saved = omp_get_max_threads();
  const int threads = threads_arg(state);
  omp_set_num_threads(threads);
  numeric::fft_set_threads(threads);
  const CreateGrid& g = kCreateGrids[state.range(0)];
  CreateArrays arr(g);
  const FArray<double, 1> a = one(1.3e8), ms = one(800);
  for (auto _ : state) {
    state.PauseTiming();
    arr.aij.fill(0.0);
    state.ResumeTiming();
    compute(a, ms, arr, g);
  }
  omp_set_num_threads(saved);
  numeric::fft_set_threads(saved);
  state.counters["threads"] = threads;
}

// TENSOR_CREATE 0: the tensor and its transform. way 0: the program's routines; way 1: the direct way.
void tensor_create(benchmark::State& state, int way) {
  time_tensor(state, [way](const FArray<double, 1>& a, const FArray<double, 1>& ms, CreateArrays& arr,
                           const CreateGrid& g) {
    if (way == 0)
      tensornewall(a, ms, arr.aij, g.dx, g.dy, g.dz, 1);
    else
      test::direct_tensornewall(a, ms, arr.aij, g.dx, g.dy, g.dz, 1);
    transform_tensor(arr.aij, arr.aij_fft);
    benchmark::DoNotOptimize(arr.aij_fft.data());
  });
}

void BM_TensorCreate(benchmark::State& state) {
  tensor_create(state, 0);
}
void BM_TensorCreateDirect(benchmark::State& state) {
  tensor_create(state, 1);
}

// One in-place complex forward and one backward transform of the doubled grid (2-D for the film, as its
// field uses), planned once.
void BM_BareComplexFftPair(benchmark::State& state) {
  const int saved = omp_get_max_threads();
  const int threads = threads_arg(state);
  omp_set_num_threads(threads);
  numeric::fft_set_threads(threads);
  const CreateGrid& g = kCreateGrids[state.range(0)];
  std::vector<int> dims = {static_cast<int>(2 * g.nx + 2), static_cast<int>(2 * g.ny + 2)};
  if (g.nz > 0) dims.push_back(static_cast<int>(2 * g.nz + 2));
  std::size_t n = 1;
  for (int d : dims) n *= static_cast<std::size_t>(d);
  numeric::FftwBuffer<cplx> buf(n);
  for (std::size_t i = 0; i < n; ++i) buf[i] = cplx(static_cast<double>(i % 17), static_cast<double>(i % 5));
  numeric::FftPlan f = numeric::FftPlan::c2c(dims, buf.data(), buf.data(), numeric::kForward);
  numeric::FftPlan b = numeric::FftPlan::c2c(dims, buf.data(), buf.data(), numeric::kBackward);
  for (auto _ : state) {
    f.execute();
    b.execute();
    benchmark::ClobberMemory();
  }
  omp_set_num_threads(saved);
  numeric::fft_set_threads(saved);
  state.counters["threads"] = threads;
}

// The dipole sum on the film with 2 x 2 x 2 sub-cells, both cells subdivided closer than 3 cells.
void dipole_sum(benchmark::State& state, int way) {
  time_tensor(state, [way](const FArray<double, 1>& a, const FArray<double, 1>& ms, CreateArrays& arr,
                           const CreateGrid& g) {
    if (way == 0)
      calctensorc(a, ms, arr.aij, 2, 2, 2, 3 * g.dx, g.dx, g.dy, g.dz, 1);
    else
      test::direct_calctensorc(a, ms, arr.aij, 2, 2, 2, 3 * g.dx, g.dx, g.dy, g.dz, 1);
    benchmark::DoNotOptimize(arr.aij.data());
  });
}

void BM_DipoleSum(benchmark::State& state) {
  dipole_sum(state, 0);
}
void BM_DipoleSumDirect(benchmark::State& state) {
  dipole_sum(state, 1);
}

void create_args(benchmark::internal::Benchmark* b) {
  for (int g : {0, 1})
    for (int t : {1, 0}) b->Args({g, t});
  b->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
}

BENCHMARK(BM_TensorCreate)->Apply(create_args)->Repetitions(3);
BENCHMARK(BM_TensorCreateDirect)->Apply(create_args);
BENCHMARK(BM_BareComplexFftPair)
    ->Args({0, 1})
    ->Args({0, 0})
    ->Args({1, 1})
    ->Args({1, 0})
    ->Repetitions(5)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DipoleSum)
    ->Args({0, 1})
    ->Args({0, 0})
    ->Iterations(1)
    ->Repetitions(3)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DipoleSumDirect)
    ->Args({0, 1})
    ->Args({0, 0})
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace navek

BENCHMARK_MAIN();
