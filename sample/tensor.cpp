// Closed-form and dipole-sum interaction tensors and the anisotropy term; see tensor.h. The kernel
// functions and their difference combinations are evaluated left to right exactly as written, so
// that rounding is the same on every machine and thread count.
#include "sample/tensor.h"

#include <omp.h>

#include <cmath>
#include <vector>

#include "base/error.h"
#include "base/progress.h"

namespace navek {

namespace kernel {

double ph(double t) {
  return std::log(t + std::sqrt(t * t + 1.0));
}

double fs(double x, double y, double z) {
  const double x2 = x * x, y2 = y * y, z2 = z * z;
  const double r = std::sqrt(x2 + y2 + z2);
  double s = 0.0;
  if (!(std::fabs(x) < 1e-10 && std::fabs(z) < 1e-10)) s += (y / 2) * (z2 - x2) * ph(y / std::sqrt(x2 + z2));
  if (!(std::fabs(x) < 1e-200 && std::fabs(y) < 1e-200))
    s += (z / 2) * (y2 - x2) * ph(z / std::sqrt(x2 + y2));
  if (!(std::fabs(x) < 1e-10)) s -= x * y * z * std::atan(y * z / (x * r));
  return s + (r / 6) * (2 * x2 - y2 - z2);
}

double gs(double x, double y, double z) {
  const double x2 = x * x, y2 = y * y, z2 = z * z;
  const double r = std::sqrt(x2 + y2 + z2);
  const bool x0 = std::fabs(x) < 1e-10, y0 = std::fabs(y) < 1e-10, z0 = std::fabs(z) < 1e-10;
  double s = 0.0;
  if (!(x0 || y0)) s += x * y * z * ph(z / std::sqrt(x2 + y2));
  if (!y0) s += (y / 6) * (3 * z2 - y2) * ph(x / std::sqrt(y2 + z2));
  if (!x0) s += (x / 6) * (3 * z2 - x2) * ph(y / std::sqrt(x2 + z2));
  s -= x * y * r / 3;
  if (!z0) s -= (z * z2 / 6) * std::atan(x * y / (z * r));
  if (!y0) s -= (z * y2 / 2) * std::atan(x * z / (y * r));
  if (!x0) s -= (z * x2 / 2) * std::atan(y * z / (x * r));
  return s;
}

double f2(double x, double y, double z) {
  return fs(x, y, z) - fs(x, 0, z) - fs(x, y, 0) + fs(x, 0, 0);
}

double f1(double x, double y, double z, double, double dy, double dz) {
  return f2(x, y - dy, z - dz) - f2(x, y, z - dz) - f2(x, y - dy, z) + f2(x, y, z);
}

double f(double x, double y, double z, double dx, double dy, double dz) {
  return f1(x, y + dy, z + dz, dx, dy, dz) - f1(x, y, z + dz, dx, dy, dz) - f1(x, y + dy, z, dx, dy, dz) +
         f1(x, y, z, dx, dy, dz);
}

double g2(double x, double y, double z) {
  return gs(x, y, z) - gs(x, y, 0);
}

double g1(double x, double y, double z, double dx, double, double dz) {
  return g2(x + dx, y, z + dz) - g2(x + dx, y, z) - g2(x, y, z + dz) + g2(x, y, z);
}

double g(double x, double y, double z, double dx, double dy, double dz) {
  return g1(x, y - dy, z - dz, dx, dy, dz) - g1(x, y, z - dz, dx, dy, dz) - g1(x, y - dy, z, dx, dy, dz) +
         g1(x, y, z, dx, dy, dz);
}

}  // namespace kernel

namespace {

// Second difference of f along its first coordinate: ((F0 - F+) - F-) + F0.
double diagonal_bracket(double x, double y, double z, double dx, double dy, double dz) {
  const double f0 = kernel::f(x, y, z, dx, dy, dz);
  return ((f0 - kernel::f(x + dx, y, z, dx, dy, dz)) - kernel::f(x - dx, y, z, dx, dy, dz)) + f0;
}

double offdiagonal_bracket(double x, double y, double z, double dx, double dy, double dz) {
  return ((kernel::g(x, y, z, dx, dy, dz) - kernel::g(x - dx, y, z, dx, dy, dz)) -
          kernel::g(x, y + dy, z, dx, dy, dz)) +
         kernel::g(x - dx, y + dy, z, dx, dy, dz);
}

// Calls body(ix, iy, iz) for every displacement of the grid, in parallel; each call must touch only
// its own displacement.
template <class Body>
void for_each_displacement(const TensorGrid& gr, bool balance, LongWork& work, Body body) {
  const long l1 = 2L * gr.nx + 2, l2 = 2L * gr.ny + 2, l3 = 2L * gr.nz + 2;
  const long total = l1 * l2 * l3;
  auto visit = [&](long n) {
    const long q3 = n % l3, q2 = (n / l3) % l2, q1 = n / (l3 * l2);
    body(q1 - gr.nx, q2 - gr.ny, q3 - gr.nz);
    work.advance();
  };
  // A displacement costs tens of microseconds: below a few dozen a thread team costs more than it saves.
  const bool team = total >= 32;
  if (balance) {
#pragma omp parallel for schedule(dynamic, 8) if (team)
    for (long n = 0; n < total; ++n) visit(n);
  } else {
#pragma omp parallel for schedule(static) if (team)
    for (long n = 0; n < total; ++n) visit(n);
  }
}

// Processor time of one displacement of the closed-form tensor and of one evaluation of the dipole kernel
// on one thread, measured on the development machine (the benchmarks of bench/tensor.cpp): the estimates
// of the notice that a long tensor computation gives.
constexpr double kClosedFormSeconds = 2e-6;
constexpr double kDipoleSeconds = 5e-9;

double tensor_displacements(const TensorGrid& gr) {
  return (2.0 * gr.nx + 2) * (2.0 * gr.ny + 2) * (2.0 * gr.nz + 2);
}

// Adds the exchange couplings on the diagonal at the six nearest displacements that the grid holds.
void add_exchange(FArray<double, 6>& aij, const TensorGrid& gr, const std::array<double, 3>& e,
                  std::int32_t k) {
  const std::int32_t lo[3] = {-gr.nx, -gr.ny, -gr.nz};
  for (int axis = 0; axis < 3; ++axis)
    for (int sign : {-1, 1}) {
      long d[3] = {0, 0, 0};
      d[axis] = sign;
      if (d[axis] < lo[axis]) continue;  // a single cell along this axis has no displacement -1
      for (int c = 1; c <= 3; ++c) aij(d[0], d[1], d[2], c, c, k) += e[axis];
    }
}

}  // namespace

void check_material(const FArray<double, 6>& aij, std::int32_t k) {
  if (k < aij.lbound(5) || k > aij.ubound(5))
    fail("material " + std::to_string(k) + " is outside 1.." + std::to_string(aij.ubound(5)));
}

TensorGrid tensor_grid(const FArray<double, 6>& aij) {
  TensorGrid g{static_cast<std::int32_t>(aij.ubound(0) - 1), static_cast<std::int32_t>(aij.ubound(1) - 1),
               static_cast<std::int32_t>(aij.ubound(2) - 1), static_cast<std::int32_t>(aij.extent(5))};
  if (!aij.allocated() || aij.lbound(0) != -g.nx || aij.lbound(1) != -g.ny || aij.lbound(2) != -g.nz ||
      aij.extent(3) != 3 || aij.extent(4) != 3 || g.nx < 0 || g.ny < 0 || g.nz < 0)
    fail("internal: an array that is not an interaction tensor of a grid");
  return g;
}

std::array<double, 3> exchange_couplings(const FArray<double, 1>& a, const FArray<double, 1>& ms,
                                         std::int32_t k, double dx, double dy, double dz) {
  const double m2 = ms(k) * ms(k);
  return {2 * a(k) / (dx * dx * m2), 2 * a(k) / (dy * dy * m2), 2 * a(k) / (dz * dz * m2)};
}

void tensornewall(const FArray<double, 1>& a, const FArray<double, 1>& ms, FArray<double, 6>& aij, double dx,
                  double dy, double dz, std::int32_t k) {
  const TensorGrid gr = tensor_grid(aij);
  check_material(aij, k);
  const double v = dx * dy * dz;
  const double displacements = tensor_displacements(gr);
  LongWork work("the closed-form tensor of material " + std::to_string(k) + ": " +
                    number_text(displacements) + " displacements",
                displacements * kClosedFormSeconds / omp_get_max_threads(), displacements);
  for_each_displacement(gr, true, work, [&](long ix, long iy, long iz) {
    const double x = ix * dx, y = iy * dy, z = iz * dz;
    auto t = [&](int p, int q) -> double& { return aij(ix, iy, iz, p, q, k); };
    t(1, 1) -= diagonal_bracket(x, y, z, dx, dy, dz) / v;
    t(2, 2) -= diagonal_bracket(y, -x, z, dy, dx, dz) / v;
    t(3, 3) -= diagonal_bracket(z, x, y, dz, dx, dy) / v;
    t(1, 2) -= offdiagonal_bracket(x, y, z, dx, dy, dz) / v;
    t(1, 3) -= offdiagonal_bracket(x, z, -y, dx, dz, dy) / v;
    t(2, 3) -= offdiagonal_bracket(y, z, x, dy, dz, dx) / v;
    t(2, 1) = t(1, 2);
    t(3, 1) = t(1, 3);
    t(3, 2) = t(2, 3);
  });
  add_exchange(aij, gr, exchange_couplings(a, ms, k, dx, dy, dz), k);
}

namespace {

// Sub-cell centres relative to the cell centre along one axis: -d/2 + (i - 1/2) d/n, i = 1..n.
std::vector<double> subcell_centres(double d, std::int32_t n) {
  std::vector<double> c(static_cast<std::size_t>(n));
  const double h = d / n;
  for (std::int32_t i = 1; i <= n; ++i) c[static_cast<std::size_t>(i - 1)] = -d / 2 + (i - 0.5) * h;
  return c;
}

// Adds the upper entries of the dipole kernel 3 r_a r_b / |r|^5 - delta_ab / |r|^3 at r (order 11, 12,
// 13, 22, 23, 33); a separation of 1e-24 or less (a sub-cell and itself) adds nothing.
inline void add_dipole(double rx, double ry, double rz, double s[6]) {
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
}

}  // namespace

void calctensorc(const FArray<double, 1>& a, const FArray<double, 1>& ms, FArray<double, 6>& aij,
                 std::int32_t n1, std::int32_t n2, std::int32_t n3, double r0, double dx, double dy,
                 double dz, std::int32_t k) {
  const TensorGrid gr = tensor_grid(aij);
  check_material(aij, k);
  if (n1 < 1 || n2 < 1 || n3 < 1)
    fail("the sub-cell counts must be at least 1 (got " + std::to_string(n1) + ", " + std::to_string(n2) +
         ", " + std::to_string(n3) + ")");
  const std::vector<double> xs = subcell_centres(dx, n1), ys = subcell_centres(dy, n2),
                            zs = subcell_centres(dz, n3);
  const double v = (dx / n1) * (dy / n2) * (dz / n3);
  const double nsub = static_cast<double>(n1) * n2 * n3;
  const double terms = calctensorc_terms(gr.nx, gr.ny, gr.nz, n1, n2, n3, r0, dx, dy, dz);
  LongWork work("the dipole-sum tensor of material " + std::to_string(k) + ": " + number_text(terms) +
                    " kernel evaluations",
                terms * kDipoleSeconds / omp_get_max_threads(), tensor_displacements(gr));
  for_each_displacement(gr, true, work, [&](long ix, long iy, long iz) {
    const double x = ix * dx, y = iy * dy, z = iz * dz;
    const double rho = std::sqrt(x * x + y * y + z * z);
    auto t = [&](int p, int q) -> double& { return aij(ix, iy, iz, p, q, k); };
    // The sums start from what the slice holds, which is scaled with them.
    double s[6] = {t(1, 1), t(1, 2), t(1, 3), t(2, 2), t(2, 3), t(3, 3)};
    const bool near = rho < r0;
    if (!near) {
      for (double xi : xs)
        for (double yj : ys)
          for (double zk : zs) add_dipole(x - xi, y - yj, z - zk, s);
    } else {
      for (double xt : xs)
        for (double yt : ys)
          for (double zt : zs)
            for (double xi : xs)
              for (double yj : ys)
                for (double zk : zs) add_dipole(x + xt - xi, y + yt - yj, z + zt - zk, s);
    }
    const int idx[6][2] = {{1, 1}, {1, 2}, {1, 3}, {2, 2}, {2, 3}, {3, 3}};
    for (int e = 0; e < 6; ++e) {
      const double scaled = s[e] * v;
      t(idx[e][0], idx[e][1]) = near ? scaled / nsub : scaled;
    }
    t(2, 1) = t(1, 2);
    t(3, 1) = t(1, 3);
    t(3, 2) = t(2, 3);
  });
  add_exchange(aij, gr, exchange_couplings(a, ms, k, dx, dy, dz), k);
}

double calctensorc_terms(std::int32_t nx, std::int32_t ny, std::int32_t nz, std::int32_t n1, std::int32_t n2,
                         std::int32_t n3, double r0, double dx, double dy, double dz) {
  const double nsub = static_cast<double>(n1) * n2 * n3;
  double far = 0.0, near = 0.0;
  // The same distance test as calctensorc, displacement by displacement.
  for (long ix = -nx; ix <= nx + 1L; ++ix)
    for (long iy = -ny; iy <= ny + 1L; ++iy)
      for (long iz = -nz; iz <= nz + 1L; ++iz) {
        const double x = ix * dx, y = iy * dy, z = iz * dz;
        if (std::sqrt(x * x + y * y + z * z) < r0)
          near += 1.0;
        else
          far += 1.0;
      }
  return far * nsub + near * nsub * nsub;
}

void add_uniaxial(FArray<double, 6>& aij, double ux, double uy, double uz, double c, std::int32_t k) {
  check_material(aij, k);
  const double u[3] = {ux, uy, uz};
  // The block is checked whole before it is changed: a tensor holding a NaN would spoil every field.
  for (int p = 1; p <= 3; ++p)
    for (int q = 1; q <= 3; ++q)
      if (!std::isfinite(aij(0, 0, 0, p, q, k) + c * u[p - 1] * u[q - 1]))
        fail("the anisotropy term along the axis (" + number_text(ux) + ", " + number_text(uy) + ", " +
             number_text(uz) + ") with the coefficient " + number_text(c) +
             " (KA over MS or MS^2) is not a finite number");
  for (int p = 1; p <= 3; ++p)
    for (int q = 1; q <= 3; ++q) aij(0, 0, 0, p, q, k) += c * u[p - 1] * u[q - 1];
}

void addanisotropy(FArray<double, 6>& aij, const FArray<double, 1>& ms, double ux, double uy, double uz,
                   double ka, std::int32_t k) {
  check_material(aij, k);
  add_uniaxial(aij, ux, uy, uz, ka / (ms(k) * ms(k)), k);
}

}  // namespace navek
