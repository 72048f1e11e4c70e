// SOLVE_MATRIX (assembly, dgeevx, mode choice and both mode files) against a bare dgeevx_ call with the
// same arguments on the same matrix, on permalloy films of 500, 1000 and 2000 magnetic cells; the peak
// memory of the process is reported as a counter (run one size per process for a clean figure).
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "bench/eigen_film.h"
#include "eigen/dynamic_matrix.h"

extern "C" void dgeevx_(const char*, const char*, const char*, const char*, const int*, double*, const int*,
                        double*, double*, double*, const int*, double*, const int*, int*, int*, double*,
                        double*, double*, double*, double*, const int*, int*, int*, std::size_t, std::size_t,
                        std::size_t, std::size_t);

namespace navek::bench {
namespace {

void BM_SolveMatrix(benchmark::State& state) {
  time_command(state, cmd_solve_matrix, "-1\n", state.range(0));
}

void BM_BareDgeevx(benchmark::State& state) {
  RunState st;
  film_of(st, state.range(0));
  test::number_by_hand(st);
  const EigenState& e = st.eigen;
  const DenseMatrix dmat = assemble_dense(test::equilibrium_of(st));
  const int n = dmat.n;
  const std::size_t nn = static_cast<std::size_t>(n) * n;
  std::vector<double> a(nn), vl(nn), vr(nn), wr(n), wi(n), scale(n), rconde(n), rcondv(n);
  std::vector<int> iwork(2 * n);
  int ilo, ihi, info;
  double abnrm;
  auto call = [&](double* work, int lwork) {
    dgeevx_("B", "V", "V", "N", &n, a.data(), &n, wr.data(), wi.data(), vl.data(), &n, vr.data(), &n, &ilo,
            &ihi, scale.data(), &abnrm, rconde.data(), rcondv.data(), work, &lwork, iwork.data(), &info, 1, 1,
            1, 1);
  };
  // The workspace of the solver: the larger of LAPACK's optimum and 50 per position.
  double query = 0;
  call(&query, -1);
  std::vector<double> work(static_cast<std::size_t>(std::max(static_cast<int>(query), 50 * e.nmag)));
  for (auto _ : state) {
    state.PauseTiming();
    std::copy(dmat.a.get(), dmat.a.get() + nn, a.begin());
    state.ResumeTiming();
    call(work.data(), static_cast<int>(work.size()));
    benchmark::DoNotOptimize(wr.data());
  }
  state.counters["info"] = info;
  state.counters["peak_MB"] = peak_mb();
}

// Films of 500, 1000 and 2000 cells, one timed run each (repeat with --benchmark_repetitions).
void film_sizes(benchmark::internal::Benchmark* b) {
  b->Arg(500)->Arg(1000)->Arg(2000)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);
}
BENCHMARK(BM_SolveMatrix)->Apply(film_sizes);
BENCHMARK(BM_BareDgeevx)->Apply(film_sizes);

}  // namespace
}  // namespace navek::bench

BENCHMARK_MAIN();
