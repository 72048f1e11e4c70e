// SOLVE_MATRIX_AR for 10 modes on a permalloy film of 2000 magnetic cells, with the dense matrix and with
// the sparse matrix at two cut-offs, beside SOLVE_MATRIX on the same state: time, matrix-vector products
// (the summary's "OP*x" count) and the largest relative difference of the 10 lowest frequencies from the
// dense solution. The film size can be changed with the environment variable NAVEK_BENCH_CELLS.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "bench/eigen_film.h"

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

}  // namespace
}  // namespace navek::bench

BENCHMARK_MAIN();
