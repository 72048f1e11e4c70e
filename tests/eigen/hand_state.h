// Test support for the eigenmode solver: run states built by hand (grid, materials, mask, an interaction
// tensor of self-demagnetization, point-dipole coupling and nearest-neighbour exchange, a magnetization
// and the effective field that belongs to it) and the demagnetizing factors of a rectangular prism. The
// scoped change of the working folder comes with the in-process harness.
#pragma once

#include <unistd.h>

#include <array>
#include <cmath>
#include <filesystem>
#include <functional>
#include <string>

#include "state/run_state.h"
#include "tests/support/in_process.h"
#include "tests/support/prism.h"

namespace navek::test {

constexpr double kPi = 3.14159265358979323846;

// Demagnetizing factors (x, y, z) of a cell dx x dy x dz.
inline std::array<double, 3> cell_factors(double dx, double dy, double dz) {
  return prism_factors(dx, dy, dz);
}

struct Material {
  double a;   // exchange constant
  double ms;  // saturation magnetization
};

// A grid with its cell size and materials; mask, magnetization and fields all zero.
inline void make_grid(RunState& st, int nx, int ny, int nz, double dx, double dy, double dz,
                      std::initializer_list<Material> mats) {
  SampleState& s = st.sample;
  s.nx = nx, s.ny = ny, s.nz = nz;
  s.dx = dx, s.dy = dy, s.dz = dz;
  s.cell_defined = true;
  s.nmat = static_cast<std::int32_t>(mats.size());
  s.ms.allocate(Range{1, s.nmat});
  s.a.allocate(Range{1, s.nmat});
  int k = 1;
  for (const Material& m : mats) s.a(k) = m.a, s.ms(k++) = m.ms;
  s.masque.allocate(Range{0, nx}, Range{0, ny}, Range{0, nz});
  for (auto* f : {&st.dyn.m, &st.dyn.h, &st.dyn.hinit})
    f->allocate(Range{0, nx}, Range{0, ny}, Range{0, nz}, Range{1, 3});
}

// The interaction tensor: -4 pi N on the diagonal at offset 0 (N the cell's factors), the point-dipole
// field V (3 r r^T - 1)/|r|^3 at every other offset when `dipolar`, and the exchange 2 A/(D^2 MS^2) of the
// source material on the diagonal at the six nearest offsets.
inline void make_tensor(RunState& st, bool dipolar) {
  SampleState& s = st.sample;
  const long nx = s.nx, ny = s.ny, nz = s.nz;
  s.aij.allocate(Range{-nx, nx + 1}, Range{-ny, ny + 1}, Range{-nz, nz + 1}, Range{1, 3}, Range{1, 3},
                 Range{1, s.nmat});
  const std::array<double, 3> n = cell_factors(s.dx, s.dy, s.dz);
  const double vol = s.dx * s.dy * s.dz;
  for (long mat = 1; mat <= s.nmat; ++mat) {
    for (int c = 1; c <= 3; ++c) s.aij(0, 0, 0, c, c, mat) = -4 * kPi * n[c - 1];
    if (dipolar)
      for (long di = -nx; di <= nx + 1; ++di)
        for (long dj = -ny; dj <= ny + 1; ++dj)
          for (long dk = -nz; dk <= nz + 1; ++dk) {
            if (di == 0 && dj == 0 && dk == 0) continue;
            const double r[3] = {di * s.dx, dj * s.dy, dk * s.dz};
            const double len = std::sqrt(r[0] * r[0] + r[1] * r[1] + r[2] * r[2]);
            for (int a = 0; a < 3; ++a)
              for (int b = 0; b < 3; ++b)
                s.aij(di, dj, dk, a + 1, b + 1, mat) =
                    vol * (3 * r[a] * r[b] / (len * len) - (a == b ? 1.0 : 0.0)) / (len * len * len);
          }
    const double d[3] = {s.dx, s.dy, s.dz};
    const long lo[3] = {-nx, -ny, -nz};
    for (int axis = 0; axis < 3; ++axis)
      for (int sign : {-1, 1}) {
        long off[3] = {0, 0, 0};
        off[axis] = sign;
        if (off[axis] < lo[axis]) continue;  // a single cell along the axis: no offset -1
        const double j = 2 * s.a(mat) / (d[axis] * d[axis] * s.ms(mat) * s.ms(mat));
        for (int c = 1; c <= 3; ++c) s.aij(off[0], off[1], off[2], c, c, mat) += j;
      }
  }
}

// Every magnetic cell magnetized along the unit vector u (times its MS).
inline void magnetize(RunState& st, std::array<double, 3> u) {
  const SampleState& s = st.sample;
  for (long i = 0; i <= s.nx; ++i)
    for (long j = 0; j <= s.ny; ++j)
      for (long k = 0; k <= s.nz; ++k) {
        const int mat = s.masque(i, j, k);
        for (int c = 1; c <= 3; ++c) st.dyn.m(i, j, k, c) = mat ? s.ms(mat) * u[c - 1] : 0.0;
      }
}

// Applied field `h0` everywhere, then h := hinit + sum of aij M over the magnetic cells plus the damping and
// spin-current term M x (beta h - mp) / MS on the magnetic cells.
inline void effective_field(RunState& st, std::array<double, 3> h0) {
  const SampleState& s = st.sample;
  DynamicsState& d = st.dyn;
  for (long i = 0; i <= s.nx; ++i)
    for (long j = 0; j <= s.ny; ++j)
      for (long k = 0; k <= s.nz; ++k)
        for (int c = 1; c <= 3; ++c) d.hinit(i, j, k, c) = d.h(i, j, k, c) = h0[c - 1];
  for (long i = 0; i <= s.nx; ++i)
    for (long j = 0; j <= s.ny; ++j)
      for (long k = 0; k <= s.nz; ++k) {
        if (!s.masque(i, j, k)) continue;
        for (long i2 = 0; i2 <= s.nx; ++i2)
          for (long j2 = 0; j2 <= s.ny; ++j2)
            for (long k2 = 0; k2 <= s.nz; ++k2) {
              const int mat = s.masque(i2, j2, k2);
              if (!mat) continue;
              for (int a = 1; a <= 3; ++a)
                for (int b = 1; b <= 3; ++b)
                  d.h(i, j, k, a) += s.aij(i - i2, j - j2, k - k2, a, b, mat) * d.m(i2, j2, k2, b);
            }
      }
  for (long i = 0; i <= s.nx; ++i)
    for (long j = 0; j <= s.ny; ++j)
      for (long k = 0; k <= s.nz; ++k) {
        const int mat = s.masque(i, j, k);
        if (!mat) continue;
        double w[3], m[3];
        for (int c = 0; c < 3; ++c) w[c] = d.beta * d.h(i, j, k, c + 1) - d.mp[c], m[c] = d.m(i, j, k, c + 1);
        const double x[3] = {m[1] * w[2] - m[2] * w[1], m[2] * w[0] - m[0] * w[2], m[0] * w[1] - m[1] * w[0]};
        for (int c = 0; c < 3; ++c) d.h(i, j, k, c + 1) += x[c] / s.ms(mat);
      }
}

}  // namespace navek::test

#include "eigen/dynamic_matrix.h"
#include "eigen/numbering.h"

namespace navek::test {

// The equilibrium of a run state, as the solve commands hand it to the matrix builders.
inline Equilibrium equilibrium_of(const RunState& st) {
  const EigenState& e = st.eigen;
  return Equilibrium{st.dyn.m,         st.sample.aij, st.dyn.h,     st.dyn.mp, st.dyn.beta,
                     st.sample.masque, e.num,         st.sample.ms, e.nmag,    e.degr};
}

// Numbers the magnetic cells in blocks (no files) and counts the cells of every position.
inline void number_by_hand(RunState& st, BlockSizes b = {}) {
  EigenState& e = st.eigen;
  const auto& m = st.sample.masque;
  e.num.allocate(Range{0, m.ubound(0)}, Range{0, m.ubound(1)}, Range{0, m.ubound(2)});
  e.nmag = number(m, e.num, b);
  e.degr.allocate(Range{1, e.nmag});
  for (long i = 0; i <= m.ubound(0); ++i)
    for (long j = 0; j <= m.ubound(1); ++j)
      for (long k = 0; k <= m.ubound(2); ++k)
        if (m(i, j, k)) ++e.degr(e.num(i, j, k));
}

}  // namespace navek::test

namespace navek::test {

inline long count_cells(const RunState& st) {
  long n = 0;
  for (std::int32_t v : st.sample.masque) n += v != 0;
  return n;
}

}  // namespace navek::test
