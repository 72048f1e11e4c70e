// SOLVE_MATRIX_AR for 10 modes on a permalloy film of 2000 magnetic cells, with the dense matrix and with
// the sparse matrix at two cut-offs, beside SOLVE_MATRIX on the same state: time, matrix-vector products
// (the summary's "OP*x" count) and the largest relative difference of the 10 lowest frequencies from the
// dense solution. The film size can be changed with the environment variable NAVEK_BENCH_CELLS.
// Beside them, the build of the sparse matrix alone (row layout and entries) on a box of 20000 cells with
// a cut-off of a few cells: the column walk of sparse_layout and sparse_fill against the test of every
// pair, and the count alone, whose time per column of a row cell is the estimate of its notice.
// Run: ./bench_eigen_arnoldi --benchmark_filter='Sparse(Build|Count)' --benchmark_repetitions=3
//      --benchmark_enable_random_interleaving=true
#include <benchmark/benchmark.h>
#include <omp.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "bench/eigen_film.h"
#include "eigen/dynamic_matrix.h"
#include "tests/eigen/sparse_reference.h"

namespace navek::bench {
namespace {

long cells() {
  const char* v = std::getenv("NAVEK_BENCH_CELLS");
  return v ? std::atol(v) : 2000;
}

constexpr int kModes = 10;

// The frequencies of SOLVE_MATRIX, computed once.
const std::vector<cplx>& dense_reference() {
  static const std::vector<cplx> w = [] {
    Scratch scratch;
    InProcess run("-1\n");
    film_of(run.s->st, cells());
    cmd_solve_matrix(*run.s);
    const auto& e = run.s->st.eigen;
    return std::vector<cplx>(e.w.begin(), e.w.end());
  }();
  return w;
}

// Products reported by the summary line of the last run ("stdout.txt" of the scratch folder).
double products() {
  std::ifstream f("stdout.txt");
  for (std::string line; std::getline(f, line);)
    if (line.rfind("  The number of OP*x is ", 0) == 0) return std::atof(line.substr(24).c_str());
  return -1;
}

void run_arnoldi(benchmark::State& state, const std::string& params) {
  const std::vector<cplx>& ref = dense_reference();
  double nops = 0, worst = 0, kept = 0;
  time_command(
      state, cmd_solve_matrix_ar, params, cells(),
      [&](const RunState& st) {
        const EigenState& e = st.eigen;
        kept = e.nmodes;
        worst = 0;
        for (int k = 1; k <= std::min(e.nmodes, kModes); ++k)
          worst = std::max(worst, std::abs(e.w(k) - ref[static_cast<std::size_t>(k - 1)]) /
                                      std::abs(ref[static_cast<std::size_t>(k - 1)]));
      },
      [&] { nops = products(); });
  state.counters["OPx"] = nops;
  state.counters["kept"] = kept;
  state.counters["max_rel_diff"] = worst;
}

void BM_ArnoldiDense(benchmark::State& state) {
  run_arnoldi(state, "1\n10 " + std::to_string(state.range(0)) + "\n");
}

void BM_ArnoldiSparse(benchmark::State& state) {
  run_arnoldi(state,
              "2\n10 " + std::to_string(state.range(0)) + "\n" + std::to_string(state.range(1)) + "\n");
}

void BM_SolveMatrixSameState(benchmark::State& state) {
  time_command(state, cmd_solve_matrix, "-1\n", cells());
}

// Basis of 2 x 25 vectors for 2 x 10 Ritz values; cut-offs of 20 nm (4 cells) and 50 nm (10 cells).
BENCHMARK(BM_ArnoldiDense)->Arg(25)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_ArnoldiSparse)
    ->Args({25, 20})
    ->Args({25, 50})
    ->Unit(benchmark::kSecond)
    ->UseRealTime()
    ->Iterations(1);
BENCHMARK(BM_SolveMatrixSameState)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);

// A permalloy box of 40 x 25 x 20 cells 5 x 5 x 3 nm magnetized along z in its applied field of 15 kOe (the
// field alone: the build's time does not depend on the values), numbered cell by cell, and its pair
// blocks; the cut-off of 15 nm takes in some 200 partners per cell.
struct Box {
  RunState st;
  std::unique_ptr<PairBlocks> pb;
  static constexpr double kCut = 15.0;
  Box() {
    test::make_grid(st, 39, 24, 19, 5, 5, 3, {{1.3e8, 800}});
    st.sample.masque.fill(1);
    test::make_tensor(st, true);
    test::magnetize(st, {0, 0, 1});
    for (auto* f : {&st.dyn.h, &st.dyn.hinit})
      for (long i = 0; i <= 39; ++i)
        for (long j = 0; j <= 24; ++j)
          for (long k = 0; k <= 19; ++k) (*f)(i, j, k, 3) = 15000;
    test::number_by_hand(st);
    pb = std::make_unique<PairBlocks>(test::equilibrium_of(st));
  }
};

const Box& box() {
  static const Box b;
  return b;
}

// Layout and entries: the column walk (0) or the test of every pair (1).
void BM_SparseBuild(benchmark::State& state) {
  const Box& b = box();
  const SampleState& s = b.st.sample;
  std::int64_t npair = 0;
  for (auto _ : state) {
    SparseRows a;
    if (state.range(0) == 0) {
      const NearColumns near(*b.pb, s.dx, s.dy, s.dz, Box::kCut);
      a = sparse_layout(*b.pb, near);
      sparse_fill(a, *b.pb, near, b.st.eigen.degr);
    } else {
      a = test::sparse_of_all_pairs(*b.pb, b.st.eigen.degr, s.dx, s.dy, s.dz, Box::kCut);
    }
    npair = a.npair;
    benchmark::DoNotOptimize(a.val.data());
  }
  state.counters["pairs"] = static_cast<double>(npair);
}

// The count alone; "per_column" is its time per column of a row cell, times the threads (in seconds).
void BM_SparseCount(benchmark::State& state) {
  const Box& b = box();
  const SampleState& s = b.st.sample;
  const NearColumns near(*b.pb, s.dx, s.dy, s.dz, Box::kCut);
  for (auto _ : state) benchmark::DoNotOptimize(sparse_layout(*b.pb, near).npair);
  state.counters["per_column"] = benchmark::Counter(
      static_cast<double>(b.pb->cells()) * static_cast<double>(near.walk()) / omp_get_max_threads(),
      benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

BENCHMARK(BM_SparseBuild)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SparseCount)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace navek::bench

BENCHMARK_MAIN();
