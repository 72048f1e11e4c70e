// Test samples for the field and dynamics tests: a grid with its mask and materials, hand-built
// interaction tensors (a random symmetric one for comparisons of the field methods, and a point-dipole
// tensor of cube cells with nearest-neighbour exchange for physics checks), and their transform to the
// doubled grid in the FFT order (displacements 0..N+1, then -N..-1), computed here independently of the
// program's own tensor transform.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstdint>
#include <random>
#include <vector>

#include "base/farray.h"
#include "dynamics/field.h"
#include "dynamics/field_fft.h"
#include "numeric/fft.h"
#include "state/run_state.h"

namespace navek::test {

using cplx = std::complex<double>;

struct Grid {
  int nx = 0, ny = 0, nz = 0, nmat = 1;
};

inline FArray<std::int32_t, 3> make_mask(const Grid& g) {
  return FArray<std::int32_t, 3>(Range{0, g.nx}, Range{0, g.ny}, Range{0, g.nz});
}
inline FArray<double, 4> make_field(const Grid& g) {
  return FArray<double, 4>(Range{0, g.nx}, Range{0, g.ny}, Range{0, g.nz}, Range{1, 3});
}
inline FArray<double, 6> make_aij(const Grid& g) {
  return FArray<double, 6>(Range{-g.nx, g.nx + 1}, Range{-g.ny, g.ny + 1}, Range{-g.nz, g.nz + 1},
                           Range{1, 3}, Range{1, 3}, Range{1, g.nmat});
}

// Random symmetric blocks at every displacement (entries in [-1, 1)); `asymmetry` is added to the
// (1,2) entries only, to make a tensor that is not symmetric.
inline FArray<double, 6> random_tensor(const Grid& g, unsigned seed, double asymmetry = 0.0) {
  FArray<double, 6> aij = make_aij(g);
  std::mt19937 gen(seed);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  for (int m = 1; m <= g.nmat; ++m)
    for (int ix = -g.nx; ix <= g.nx + 1; ++ix)
      for (int iy = -g.ny; iy <= g.ny + 1; ++iy)
        for (int iz = -g.nz; iz <= g.nz + 1; ++iz)
          for (int a = 1; a <= 3; ++a)
            for (int b = a; b <= 3; ++b) {
              const double v = u(gen);
              aij(ix, iy, iz, a, b, m) = v;
              aij(ix, iy, iz, b, a, m) = v;
              if (a == 1 && b == 2) aij(ix, iy, iz, a, b, m) += asymmetry;
            }
  return aij;
}

// Point-dipole interaction of cubic cells of edge d (field per unit magnetization), the self block
// -4pi/3 on the diagonal, and the exchange 2A/(d^2 ms^2) on the diagonal at the six nearest displacements.
inline FArray<double, 6> dipole_tensor(const Grid& g, double d, const std::vector<double>& a,
                                       const std::vector<double>& ms) {
  FArray<double, 6> aij = make_aij(g);
  const double v = d * d * d;
  for (int m = 1; m <= g.nmat; ++m)
    for (int ix = -g.nx; ix <= g.nx + 1; ++ix)
      for (int iy = -g.ny; iy <= g.ny + 1; ++iy)
        for (int iz = -g.nz; iz <= g.nz + 1; ++iz) {
          const double r[3] = {ix * d, iy * d, iz * d};
          const double r2 = r[0] * r[0] + r[1] * r[1] + r[2] * r[2];
          for (int p = 1; p <= 3; ++p)
            for (int q = 1; q <= 3; ++q) {
              double t;
              if (r2 == 0.0) {
                t = p == q ? -4.0 * M_PI / 3.0 : 0.0;
              } else {
                const double rl = std::sqrt(r2);
                t = v * (3.0 * r[p - 1] * r[q - 1] / r2 - (p == q ? 1.0 : 0.0)) / (r2 * rl);
              }
              aij(ix, iy, iz, p, q, m) = t;
            }
          const int nearest = std::abs(ix) + std::abs(iy) + std::abs(iz);
          if (nearest == 1)
            for (int p = 1; p <= 3; ++p)
              aij(ix, iy, iz, p, p, m) += 2.0 * a[m - 1] / (d * d * ms[m - 1] * ms[m - 1]);
        }
  return aij;
}

// The unscaled forward transform of every (a, b, material) slice on the doubled grid, in the FFT order;
// a single layer gets the 2-D transform of displacement 0 along z in its first z-plane.
inline FArray<cplx, 6> transform_tensor(const Grid& g, const FArray<double, 6>& aij) {
  const int l1 = 2 * g.nx + 2, l2 = 2 * g.ny + 2, l3 = 2 * g.nz + 2;
  FArray<cplx, 6> out(Range{1, l1}, Range{1, l2}, Range{1, l3}, Range{1, 3}, Range{1, 3}, Range{1, g.nmat});
  const bool layer = g.nz == 0;
  const int t3 = layer ? 1 : l3;
  numeric::FftwBuffer<cplx> buf(static_cast<std::size_t>(l1) * l2 * t3);
  numeric::FftPlan plan =
      layer ? numeric::FftPlan::c2c({l1, l2}, buf.data(), buf.data(), numeric::kForward)
            : numeric::FftPlan::c2c({l1, l2, l3}, buf.data(), buf.data(), numeric::kForward);
  auto w = [](int q, int n) { return q <= n + 1 ? q : q - (2 * n + 2); };
  for (int m = 1; m <= g.nmat; ++m)
    for (int a = 1; a <= 3; ++a)
      for (int b = 1; b <= 3; ++b) {
        for (int q3 = 0; q3 < t3; ++q3)
          for (int q2 = 0; q2 < l2; ++q2)
            for (int q1 = 0; q1 < l1; ++q1)
              buf[q1 + l1 * (q2 + l2 * q3)] = aij(w(q1, g.nx), w(q2, g.ny), layer ? 0 : w(q3, g.nz), a, b, m);
        plan.execute();
        for (int q3 = 0; q3 < t3; ++q3)
          for (int q2 = 0; q2 < l2; ++q2)
            for (int q1 = 0; q1 < l1; ++q1)
              out(q1 + 1, q2 + 1, q3 + 1, a, b, m) = buf[q1 + l1 * (q2 + l2 * q3)];
      }
  return out;
}

// The interaction field at every cell of the grid, empty ones included, by the plain definition:
// sum over the magnetic sources of aij(target - source) m(source).
inline FArray<double, 4> reference_field(const Grid& g, const FArray<double, 6>& aij,
                                         const FArray<double, 4>& m, const FArray<std::int32_t, 3>& mask) {
  FArray<double, 4> h = make_field(g);
  for (int i = 0; i <= g.nx; ++i)
    for (int j = 0; j <= g.ny; ++j)
      for (int k = 0; k <= g.nz; ++k)
        for (int si = 0; si <= g.nx; ++si)
          for (int sj = 0; sj <= g.ny; ++sj)
            for (int sk = 0; sk <= g.nz; ++sk) {
              const int mat = mask(si, sj, sk);
              if (mat == 0) continue;
              for (int a = 1; a <= 3; ++a)
                for (int b = 1; b <= 3; ++b)
                  h(i, j, k, a) += aij(i - si, j - sj, k - sk, a, b, mat) * m(si, sj, sk, b);
            }
  return h;
}

// A run state with a grid, materials (A, MS), a mask and a tensor with its transform.
inline void fill_state(RunState& st, const Grid& g, const FArray<std::int32_t, 3>& mask,
                       const std::vector<double>& a, const std::vector<double>& ms,
                       const FArray<double, 6>& aij) {
  SampleState& s = st.sample;
  s.nx = g.nx;
  s.ny = g.ny;
  s.nz = g.nz;
  s.nmat = g.nmat;
  s.ms = FArray<double, 1>(Range{1, g.nmat});
  s.a = FArray<double, 1>(Range{1, g.nmat});
  for (int m = 1; m <= g.nmat; ++m) {
    s.ms(m) = ms[m - 1];
    s.a(m) = a[m - 1];
  }
  s.masque = mask;
  s.aij = aij;
  s.aij_fft = transform_tensor(g, aij);
}

// A sample with everything a field needs, owned in one place, and field contexts over it.
struct FieldSample {
  FieldSample(const Grid& grid, FArray<std::int32_t, 3> mask_, std::vector<double> ms_,
              FArray<double, 6> aij_)
      : g(grid),
        mask(std::move(mask_)),
        ms(Range{1, grid.nmat}),
        aij(std::move(aij_)),
        aij_fft(transform_tensor(grid, aij)),
        ws(grid.nx, grid.ny, grid.nz) {
    for (int m = 1; m <= g.nmat; ++m) ms(m) = ms_[m - 1];
    bind_fft_tensor(ws, aij_fft, ms, mask);
  }
  FieldContext context(int fmode, double beta = 0.0, std::array<double, 3> mp = {0, 0, 0}) {
    FieldContext f;
    f.ms = &ms;
    f.masque = &mask;
    f.mp = mp;
    f.beta = beta;
    f.fmode = fmode;
    f.aij = &aij;
    f.fft = &ws;
    f.cells = magnetic_cells(mask);
    return f;
  }
  Grid g;
  FArray<std::int32_t, 3> mask;
  FArray<double, 1> ms;
  FArray<double, 6> aij;
  FArray<cplx, 6> aij_fft;
  FieldWorkspace ws;
};

// A single cube cell of edge d: its self block is -4pi/3 on the diagonal.
inline FieldSample single_cube_cell(double ms) {
  const Grid g{0, 0, 0, 1};
  FArray<std::int32_t, 3> mask = make_mask(g);
  mask(0, 0, 0) = 1;
  return FieldSample(g, std::move(mask), {ms}, dipole_tensor(g, 1.0, {0.0}, {ms}));
}

// A box of permalloy (MS 800, A 1.3e-6 erg/cm with nm) filling the grid, cube cells of edge d nm, with
// the point-dipole tensor.
inline FieldSample permalloy_box(const Grid& g, double d) {
  FArray<std::int32_t, 3> mask = make_mask(g);
  mask.fill(1);
  return FieldSample(g, std::move(mask), {800.0}, dipole_tensor(g, d, {1.3e8}, {800.0}));
}

// Every magnetic cell of m has the length ms of material 1 and every empty one is zero.
inline void expect_lengths(const FArray<double, 4>& m, const FArray<std::int32_t, 3>& mask, double ms) {
  for (long i = 0; i <= mask.ubound(0); ++i)
    for (long j = 0; j <= mask.ubound(1); ++j)
      for (long k = 0; k <= mask.ubound(2); ++k) {
        const double l = std::sqrt(m(i, j, k, 1) * m(i, j, k, 1) + m(i, j, k, 2) * m(i, j, k, 2) +
                                   m(i, j, k, 3) * m(i, j, k, 3));
        EXPECT_NEAR(l, mask(i, j, k) != 0 ? ms : 0.0, 1e-9 * ms) << i << " " << j << " " << k;
      }
}

inline double max_abs(const FArray<double, 4>& a) {
  double v = 0;
  for (double x : a) v = std::max(v, std::fabs(x));
  return v;
}

}  // namespace navek::test
