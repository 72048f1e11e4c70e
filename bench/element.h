// The sample of the relaxation and time-domain benchmarks: a 64 x 64 x 4 permalloy element of 5 nm cells
// (MS 800, A 1.3e-6 erg/cm), every cell magnetic, with its closed-form tensor and transform, GYRO 1, BETA
// 0.5, no applied field, magnetized along (1, 1, 0.2); and the time of one FFT field of it, for the share
// of a step spent in the field.
#pragma once

#include <benchmark/benchmark.h>
#include <omp.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "dynamics/field.h"
#include "dynamics/field_fft.h"
#include "dynamics/init_states.h"
#include "dynamics/time_run.h"
#include "io/files.h"
#include "io/units.h"
#include "numeric/fft.h"
#include "sample/tensor.h"
#include "sample/tensor_fft.h"

namespace navek::bench {

// A permalloy box of (nx + 1) x (ny + 1) x (nz + 1) cells of edges dx, dy, dz (nm), every cell magnetic
// (MS 800, A 1.3e-6 erg/cm), with the closed-form tensor of TENSOR_CREATE 0 and its transform, as the
// commands make them; magnetized along (1, 1, 0.2), no applied field.
struct PermalloyBox {
  PermalloyBox(int nx_, int ny_, int nz_, double dx, double dy, double dz) : nx(nx_), ny(ny_), nz(nz_) {
    masque.allocate(Range{0, nx}, Range{0, ny}, Range{0, nz});
    masque.fill(1);
    ms.allocate(Range{1, 1});
    a.allocate(Range{1, 1});
    ms(1) = 800.0;
    a(1) = 1.3e8;
    aij.allocate(Range{-nx, nx + 1}, Range{-ny, ny + 1}, Range{-nz, nz + 1}, Range{1, 3}, Range{1, 3},
                 Range{1, 1});
    tensornewall(a, ms, aij, dx, dy, dz, 1);
    aij_fft.allocate(Range{1, 2 * nx + 2}, Range{1, 2 * ny + 2}, Range{1, 2 * nz + 2}, Range{1, 3},
                     Range{1, 3}, Range{1, 1});
    transform_tensor(aij, aij_fft);
    m.allocate(Range{0, nx}, Range{0, ny}, Range{0, nz}, Range{1, 3});
    h0 = m;
    initdir(m, ms, masque, 1.0, 1.0, 0.2);
  }
  long cells() const { return static_cast<long>(masque.size()); }
  // The FFT field context of a run (fmode 2, damping beta) on ws, a workspace of this grid planned for
  // the present thread count, which this binds to the tensor.
  FieldContext context(FieldWorkspace& ws, double beta) {
    bind_fft_tensor(ws, aij_fft, ms, masque, &aij);
    FieldContext f;
    f.ms = &ms;
    f.masque = &masque;
    f.beta = beta;
    f.fmode = 2;
    f.aij = &aij;
    f.fft = &ws;
    f.cells = magnetic_cells(masque);
    return f;
  }
  int nx, ny, nz;
  FArray<std::int32_t, 3> masque;
  FArray<double, 1> ms, a;
  FArray<double, 6> aij;
  FArray<std::complex<double>, 6> aij_fft;
  FArray<double, 4> m, h0;
};

struct Element : PermalloyBox {
  static constexpr int kNx = 63, kNy = 63, kNz = 3;
  Element() : PermalloyBox(kNx, kNy, kNz, 5, 5, 5) {}
  // The FFT field context, bound to a workspace planned for the present thread count.
  FieldContext context(std::unique_ptr<FieldWorkspace>& ws) {
    ws = std::make_unique<FieldWorkspace>(kNx, kNy, kNz);
    return PermalloyBox::context(*ws, 0.5);
  }
  // Seconds of one field evaluation, the mean of `n`.
  double field_seconds(const FieldContext& f, int n) {
    FArray<double, 4> h = h0;
    const auto t0 = std::chrono::steady_clock::now();
    for (int k = 0; k < n; ++k) add_field(f, m, h);
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count() / n;
  }
  // The figures of a run that took `step` seconds per step with the field context f.
  void report(benchmark::State& state, const FieldContext& f, double step, int threads) {
    state.counters["steps_per_s"] = 1.0 / step;
    state.counters["cells_x_steps_per_s"] = static_cast<double>(f.cells.size()) / step;
    state.counters["field_share"] = 4.0 * field_seconds(f, 20) / step;
    state.counters["threads"] = threads;
  }
};

// The thread count of a benchmark, state.range(0) (0: every processor), for OpenMP and the FFTW plans
// made from now on.
inline int use_threads(const benchmark::State& state) {
  const int threads = state.range(0) > 0 ? static_cast<int>(state.range(0)) : omp_get_num_procs();
  omp_set_num_threads(threads);
  numeric::fft_set_threads(threads);
  return threads;
}

// Times the time-domain run fm over `steps` steps of length 1e-5 from m0, its trace (a record every step)
// in a file `name` of the temporary folder, removed afterwards; counts the steps as the items processed.
inline void time_exec_runs(benchmark::State& state, const FArray<double, 4>& m0, const FieldContext& f,
                           const AppliedField& applied, long steps, const std::string& name) {
  io::Units units;
  io::TextOut out("/dev/null");
  const std::string trace = (std::filesystem::temp_directory_path() / name).string();
  const double dt = 1e-5;
  for (auto _ : state) {
    FArray<double, 4> m = m0;
    // The run takes the step that starts past the end time: `steps` steps in all.
    fm(m, f, applied, 1.0, dt, (steps - 1.5) * dt, trace, {}, -1.0, units, out);
  }
  std::filesystem::remove(trace);
  state.SetItemsProcessed(state.iterations() * steps);
}

inline Element& element() {
  static Element e;
  return e;
}

}  // namespace navek::bench
