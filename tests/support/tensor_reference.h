// The interaction tensors computed the direct way: every displacement of the grid on its own, with the
// kernel functions called as the closed form and the dipole sum are written, no symmetry and no shared
// kernel values. Slow (the closed form costs 960 kernel evaluations per displacement) but obviously
// right: the tests compare the fast routines of sample/tensor.cpp with it, and the tensor benchmark
// times it as the old way. Header-only, so that benchmarks can use it too.
#pragma once

#include <omp.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "base/farray.h"
#include "sample/tensor.h"

namespace navek::test {

namespace direct {

// Second difference of f along its first coordinate: ((F0 - F+) - F-) + F0.
inline double diagonal_bracket(double x, double y, double z, double dx, double dy, double dz) {
  const double f0 = kernel::f(x, y, z, dx, dy, dz);
  return ((f0 - kernel::f(x + dx, y, z, dx, dy, dz)) - kernel::f(x - dx, y, z, dx, dy, dz)) + f0;
}

inline double offdiagonal_bracket(double x, double y, double z, double dx, double dy, double dz) {
  return ((kernel::g(x, y, z, dx, dy, dz) - kernel::g(x - dx, y, z, dx, dy, dz)) -
          kernel::g(x, y + dy, z, dx, dy, dz)) +
         kernel::g(x - dx, y + dy, z, dx, dy, dz);
}

// Calls body(ix, iy, iz) for every displacement -n..n+1 of each axis, spread over the thread team.
template <class Body>
void for_each_displacement(const TensorGrid& gr, Body body) {
  const long l1 = 2L * gr.nx + 2, l2 = 2L * gr.ny + 2, l3 = 2L * gr.nz + 2;
  const long total = l1 * l2 * l3;
#pragma omp parallel for schedule(dynamic, 8) if (total >= 32)
  for (long n = 0; n < total; ++n) {
    const long q3 = n % l3, q2 = (n / l3) % l2, q1 = n / (l3 * l2);
    body(q1 - gr.nx, q2 - gr.ny, q3 - gr.nz);
  }
}

inline void add_exchange(FArray<double, 6>& aij, const TensorGrid& gr, const std::array<double, 3>& e,
                         std::int32_t k) {
  const long lo[3] = {-gr.nx, -gr.ny, -gr.nz};
  for (int axis = 0; axis < 3; ++axis)
    for (int sign : {-1, 1}) {
      long d[3] = {0, 0, 0};
      d[axis] = sign;
      if (d[axis] < lo[axis]) continue;
      for (int c = 1; c <= 3; ++c) aij(d[0], d[1], d[2], c, c, k) += e[axis];
    }
}

}  // namespace direct

// The closed form of material k, accumulated into the slice like tensornewall.
inline void direct_tensornewall(const FArray<double, 1>& a, const FArray<double, 1>& ms, FArray<double, 6>& aij,
                                double dx, double dy, double dz, std::int32_t k) {
  const TensorGrid gr = tensor_grid(aij);
  const double v = dx * dy * dz;
  direct::for_each_displacement(gr, [&](long ix, long iy, long iz) {
    const double x = ix * dx, y = iy * dy, z = iz * dz;
    auto t = [&](int p, int q) -> double& { return aij(ix, iy, iz, p, q, k); };
    t(1, 1) -= direct::diagonal_bracket(x, y, z, dx, dy, dz) / v;
    t(2, 2) -= direct::diagonal_bracket(y, -x, z, dy, dx, dz) / v;
    t(3, 3) -= direct::diagonal_bracket(z, x, y, dz, dx, dy) / v;
    t(1, 2) -= direct::offdiagonal_bracket(x, y, z, dx, dy, dz) / v;
    t(1, 3) -= direct::offdiagonal_bracket(x, z, -y, dx, dz, dy) / v;
    t(2, 3) -= direct::offdiagonal_bracket(y, z, x, dy, dz, dx) / v;
    t(2, 1) = t(1, 2);
    t(3, 1) = t(1, 3);
    t(3, 2) = t(2, 3);
  });
  direct::add_exchange(aij, gr, exchange_couplings(a, ms, k, dx, dy, dz), k);
}

// The dipole sum of material k on a zero slice, like calctensorc.
inline void direct_calctensorc(const FArray<double, 1>& a, const FArray<double, 1>& ms, FArray<double, 6>& aij,
                               std::int32_t n1, std::int32_t n2, std::int32_t n3, double r0, double dx,
                               double dy, double dz, std::int32_t k) {
  const TensorGrid gr = tensor_grid(aij);
  auto centres = [](double d, std::int32_t n) {
    std::vector<double> c(static_cast<std::size_t>(n));
    for (std::int32_t i = 1; i <= n; ++i) c[static_cast<std::size_t>(i - 1)] = -d / 2 + (i - 0.5) * (d / n);
    return c;
  };
  const std::vector<double> xs = centres(dx, n1), ys = centres(dy, n2), zs = centres(dz, n3);
  const double v = (dx / n1) * (dy / n2) * (dz / n3);
  const double nsub = static_cast<double>(n1) * n2 * n3;
  auto add = [](double rx, double ry, double rz, double s[6]) {
    const double r2 = rx * rx + ry * ry + rz * rz;
    const double r = std::sqrt(r2);
    if (!(r > 1e-24)) return;
    const double c3 = 1.0 / (r * r2);
    const double c5 = c3 / r2;
    s[0] += 3 * rx * rx * c5 - c3;
    s[1] += 3 * rx * ry * c5;
    s[2] += 3 * rx * rz * c5;
    s[3] += 3 * ry * ry * c5 - c3;
    s[4] += 3 * ry * rz * c5;
    s[5] += 3 * rz * rz * c5 - c3;
  };
  direct::for_each_displacement(gr, [&](long ix, long iy, long iz) {
    const double x = ix * dx, y = iy * dy, z = iz * dz;
    const bool near = std::sqrt(x * x + y * y + z * z) < r0;
    double s[6] = {0, 0, 0, 0, 0, 0};
    if (!near) {
      for (double xi : xs)
        for (double yj : ys)
          for (double zk : zs) add(x - xi, y - yj, z - zk, s);
    } else {
      for (double xt : xs)
        for (double yt : ys)
          for (double zt : zs)
            for (double xi : xs)
              for (double yj : ys)
                for (double zk : zs) add(x + xt - xi, y + yt - yj, z + zt - zk, s);
    }
    const int idx[6][2] = {{1, 1}, {1, 2}, {1, 3}, {2, 2}, {2, 3}, {3, 3}};
    for (int e = 0; e < 6; ++e) {
      const double scaled = s[e] * v;
      aij(ix, iy, iz, idx[e][0], idx[e][1], k) = near ? scaled / nsub : scaled;
      aij(ix, iy, iz, idx[e][1], idx[e][0], k) = aij(ix, iy, iz, idx[e][0], idx[e][1], k);
    }
  });
  direct::add_exchange(aij, gr, exchange_couplings(a, ms, k, dx, dy, dz), k);
}

}  // namespace navek::test
