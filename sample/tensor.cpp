// Closed-form and dipole-sum interaction tensors and the anisotropy term; see tensor.h. The kernel
// functions and their difference combinations are evaluated left to right exactly as written, so
// that rounding is the same on every machine and thread count.
#include "sample/tensor.h"

#include <omp.h>

#include <cmath>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/progress.h"
#include "base/resources.h"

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

// The displacements that are computed: every axis from 0 to its slot n+1. The other blocks follow from
// the symmetry of two equal cells: the diagonal entries are even in each displacement component, the
// entry (a, b) off the diagonal is odd in the components along a and along b and even in the third.
// body(ix, iy, iz) may touch that displacement and its mirror images (mirror_count), which belong to no
// other computed displacement; the calls are spread over the thread team. `costly`: each call costs
// microseconds or more and the costs differ, so they are handed out in small dynamic chunks; otherwise
// in equal static shares.
template <class Body>
void for_each_octant_displacement(const TensorGrid& gr, bool costly, LongWork* work, Body body) {
  const long l1 = gr.nx + 2L, l2 = gr.ny + 2L, l3 = gr.nz + 2L;
  const long total = l1 * l2 * l3;
  // x fastest, as in the tensor array: neighbouring calls write neighbouring entries.
  auto visit = [&](long n) {
    const long q1 = n % l1, q2 = (n / l1) % l2, q3 = n / (l1 * l2);
    body(q1, q2, q3);
    if (work) work->advance();
  };
  // Below a few dozen costly calls, or some ten thousand cheap ones, a thread team costs more than it
  // saves.
  if (costly) {
#pragma omp parallel for schedule(dynamic, 8) if (total >= 32)
    for (long n = 0; n < total; ++n) visit(n);
  } else {
#pragma omp parallel for schedule(static) if (total >= 16384)
    for (long n = 0; n < total; ++n) visit(n);
  }
}

// The displacements that are computed.
double octant_displacements(const TensorGrid& gr) {
  return (gr.nx + 2.0) * (gr.ny + 2.0) * (gr.nz + 2.0);
}

// Processor time on one thread, measured on the development machine (the benchmarks of bench/tensor.cpp),
// of one lattice point of one entry of the closed form (its kernel value, its differences and its share of
// the writing) and of one evaluation of the dipole kernel: the estimates of the notice that a long tensor
// computation gives.
constexpr double kClosedFormPointSeconds = 1e-7;
constexpr double kDipoleSeconds = 5e-9;

// The mirror images of the displacement i >= 0 along an axis of upper index n: i itself and, for
// 1 <= i <= n, -i (the slot n+1 has no image, -(n+1) is not a displacement of the range).
inline int mirror_count(long i, long n) {
  return i >= 1 && i <= n ? 2 : 1;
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

// ----------------------------------------------------------------- the closed form from shared values
//
// Each entry of the closed form is a difference of the generating function (fs or gs) over the corners
// of the cells involved: a sixth difference, step one cell edge, whose points lie on the lattice of
// cell edges. Neighbouring displacements share nearly all of them, so the generating function is
// tabulated once over the lattice points that the computed displacements need, and the differences are
// then taken level by level (f2, f1, f and the bracket; g2, g1, g and the bracket), each level with the
// terms in the order of the kernel functions. A lattice point's coordinate is its index times the edge;
// where the kernel functions would reach the same point by adding and subtracting edges, the value is
// the same whenever that arithmetic is exact (edges of a few binary digits, such as whole numbers) and
// otherwise differs only by the rounding of the coordinate.
//
// An entry T(p, q) passes the displacement components to the kernel in its own order and sign: kernel
// coordinate c is sign[c] times the displacement component along axis[c], and its edge is that axis's.
struct EntryForm {
  int p, q;
  bool diagonal;  // fs and the bracket of f, otherwise gs and the bracket of g
  int axis[3];
  int sign[3];
};
constexpr EntryForm kEntryForms[6] = {
    {1, 1, true, {0, 1, 2}, {1, 1, 1}},    // f(X, Y, Z; DX, DY, DZ)
    {2, 2, true, {1, 0, 2}, {1, -1, 1}},   // f(Y, -X, Z; DY, DX, DZ)
    {3, 3, true, {2, 0, 1}, {1, 1, 1}},    // f(Z, X, Y; DZ, DX, DY)
    {1, 2, false, {0, 1, 2}, {1, 1, 1}},   // g(X, Y, Z; DX, DY, DZ)
    {1, 3, false, {0, 2, 1}, {1, 1, -1}},  // g(X, Z, -Y; DX, DZ, DY)
    {2, 3, false, {1, 2, 0}, {1, 1, 1}},   // g(Y, Z, X; DY, DZ, DX)
};

// A table of values over a box of lattice points, first index fastest, on storage that it does not own:
// the boxes of the six entries are permutations of the same extents, so two buffers serve them all.
class Table {
 public:
  Table(std::vector<double>& store, const Range& ra, const Range& rb, const Range& rc)
      : p_(store.data()), lo_{ra.lo, rb.lo, rc.lo}, na_(ra.extent()), nb_(rb.extent()), nc_(rc.extent()) {
    if (static_cast<std::size_t>(na_ * nb_ * nc_) > store.size())
      fail("internal: a lattice table larger than its storage");
  }
  double& operator()(long a, long b, long c) const {
#ifdef NAVEK_BOUNDS_CHECK
    if (a < lo_[0] || a >= lo_[0] + na_ || b < lo_[1] || b >= lo_[1] + nb_ || c < lo_[2] || c >= lo_[2] + nc_)
      fail("internal: lattice point outside its table");
#endif
    return p_[(a - lo_[0]) + na_ * ((b - lo_[1]) + nb_ * (c - lo_[2]))];
  }

 private:
  double* p_;
  long lo_[3];
  long na_, nb_, nc_;
};

// Runs body(a, b, c) for every lattice point a in [a0, a1], b in [b0, b1], c in [c0, c1], the rows of a
// spread over the thread team. Every point is computed on its own, so the values do not depend on the
// thread count.
template <class Body>
void for_each_point(long a0, long a1, long b0, long b1, long c0, long c1, bool costly, Body body,
                    LongWork* work = nullptr) {
  const long nb = b1 - b0 + 1, nc = c1 - c0 + 1, rows = nb * nc;
  const long points = rows * (a1 - a0 + 1);
  const bool team = points >= (costly ? 4096 : 65536);
#pragma omp parallel for schedule(dynamic, 1) if (team)
  for (long r = 0; r < rows; ++r) {
    const long b = b0 + r % nb, c = c0 + r / nb;
    for (long a = a0; a <= a1; ++a) body(a, b, c);
    if (work) work->advance();
  }
}

// The brackets of one entry, over the kernel-index box lo..hi of the computed displacements, divided by
// the cell volume: t(a, b, c) is what the entry loses at the displacement of kernel indices (a, b, c).
// The two buffers hold at least the box widened by one point on each side; the result lies in the first.
// One unit of `work` is one row (along the first coordinate) of kernel values.
Table entry_values(const EntryForm& form, const long lo[3], const long hi[3], const double d[3], double v,
                   std::vector<double>& store1, std::vector<double>& store2, LongWork& work) {
  // Every level lives on the box widened by one point on each side; the generating function is needed on
  // all of it, which takes in the planes of coordinate 0 that f2 and g2 subtract.
  const Range ra{lo[0] - 1, hi[0] + 1}, rb{lo[1] - 1, hi[1] + 1}, rc{lo[2] - 1, hi[2] + 1};
  const Table one(store1, ra, rb, rc), two(store2, ra, rb, rc);
  const double da = d[0], db = d[1], dc = d[2];
  if (form.diagonal) {
    for_each_point(
        ra.lo, ra.hi, rb.lo, rb.hi, rc.lo, rc.hi, true,
        [&](long a, long b, long c) { one(a, b, c) = kernel::fs(a * da, b * db, c * dc); }, &work);
    // f2(x, y, z) = fs(x, y, z) - fs(x, 0, z) - fs(x, y, 0) + fs(x, 0, 0)
    for_each_point(ra.lo, ra.hi, rb.lo, rb.hi, rc.lo, rc.hi, false, [&](long a, long b, long c) {
      two(a, b, c) = one(a, b, c) - one(a, 0, c) - one(a, b, 0) + one(a, 0, 0);
    });
    // f1(x, y, z) = f2(x, y - dy, z - dz) - f2(x, y, z - dz) - f2(x, y - dy, z) + f2(x, y, z)
    for_each_point(ra.lo, ra.hi, lo[1], hi[1] + 1, lo[2], hi[2] + 1, false, [&](long a, long b, long c) {
      one(a, b, c) = two(a, b - 1, c - 1) - two(a, b, c - 1) - two(a, b - 1, c) + two(a, b, c);
    });
    // f(x, y, z) = f1(x, y + dy, z + dz) - f1(x, y, z + dz) - f1(x, y + dy, z) + f1(x, y, z)
    for_each_point(ra.lo, ra.hi, lo[1], hi[1], lo[2], hi[2], false, [&](long a, long b, long c) {
      two(a, b, c) = one(a, b + 1, c + 1) - one(a, b, c + 1) - one(a, b + 1, c) + one(a, b, c);
    });
    // The bracket ((F0 - F+) - F-) + F0 along the first coordinate.
    for_each_point(lo[0], hi[0], lo[1], hi[1], lo[2], hi[2], false, [&](long a, long b, long c) {
      const double f0 = two(a, b, c);
      one(a, b, c) = (((f0 - two(a + 1, b, c)) - two(a - 1, b, c)) + f0) / v;
    });
  } else {
    for_each_point(
        ra.lo, ra.hi, rb.lo, rb.hi, rc.lo, rc.hi, true,
        [&](long a, long b, long c) { one(a, b, c) = kernel::gs(a * da, b * db, c * dc); }, &work);
    // g2(x, y, z) = gs(x, y, z) - gs(x, y, 0)
    for_each_point(ra.lo, ra.hi, rb.lo, rb.hi, rc.lo, rc.hi, false,
                   [&](long a, long b, long c) { two(a, b, c) = one(a, b, c) - one(a, b, 0); });
    // g1(x, y, z) = g2(x + dx, y, z + dz) - g2(x + dx, y, z) - g2(x, y, z + dz) + g2(x, y, z)
    for_each_point(ra.lo, hi[0], rb.lo, rb.hi, rc.lo, hi[2], false, [&](long a, long b, long c) {
      one(a, b, c) = two(a + 1, b, c + 1) - two(a + 1, b, c) - two(a, b, c + 1) + two(a, b, c);
    });
    // g(x, y, z) = g1(x, y - dy, z - dz) - g1(x, y, z - dz) - g1(x, y - dy, z) + g1(x, y, z)
    for_each_point(ra.lo, hi[0], lo[1], hi[1] + 1, lo[2], hi[2], false, [&](long a, long b, long c) {
      two(a, b, c) = one(a, b - 1, c - 1) - one(a, b, c - 1) - one(a, b - 1, c) + one(a, b, c);
    });
    // The bracket ((G(x, y) - G(x - dx, y)) - G(x, y + dy)) + G(x - dx, y + dy).
    for_each_point(lo[0], hi[0], lo[1], hi[1], lo[2], hi[2], false, [&](long a, long b, long c) {
      one(a, b, c) = (((two(a, b, c) - two(a - 1, b, c)) - two(a, b + 1, c)) + two(a - 1, b + 1, c)) / v;
    });
  }
  return one;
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

namespace {

// The closed form of the materials k0..k1: the demagnetizing part depends on the cells only, so each
// value is computed once and subtracted from every one of these slices.
void closed_form(const FArray<double, 1>& a, const FArray<double, 1>& ms, FArray<double, 6>& aij, double dx,
                 double dy, double dz, std::int32_t k0, std::int32_t k1) {
  const TensorGrid gr = tensor_grid(aij);
  const double v = dx * dy * dz;
  const double edge[3] = {dx, dy, dz};
  const long n[3] = {gr.nx, gr.ny, gr.nz};
  // Storage of the lattice tables: the computed displacements 0..n+1 widened by one point on each side.
  const double points = (gr.nx + 4.0) * (gr.ny + 4.0) * (gr.nz + 4.0);
  if (2 * points * sizeof(double) >= kMemoryCheckBytes)
    require_memory(2 * points * sizeof(double), "the tables of the closed-form tensor");
  std::vector<double> store1(static_cast<std::size_t>(points)), store2(static_cast<std::size_t>(points));
  // Progress in rows of kernel values: each entry's box is a permutation of the same extents.
  double rows = 0;
  for (const EntryForm& form : kEntryForms) rows += points / (n[form.axis[0]] + 4.0);
  const std::string materials = k0 == k1 ? "material " + std::to_string(k0) : "all materials";
  LongWork work("the closed-form tensor of " + materials + ": " + number_text(6 * points) + " kernel values",
                6 * points * kClosedFormPointSeconds / omp_get_max_threads(), rows);
  for (const EntryForm& form : kEntryForms) {
    // The kernel-index box of the computed displacements 0..n+1, in the entry's order and signs.
    long lo[3], hi[3];
    double d[3];
    for (int c = 0; c < 3; ++c) {
      const long top = n[form.axis[c]] + 1;
      lo[c] = form.sign[c] > 0 ? 0 : -top;
      hi[c] = form.sign[c] > 0 ? top : 0;
      d[c] = edge[form.axis[c]];
    }
    const Table t = entry_values(form, lo, hi, d, v, store1, store2, work);
    // Off the diagonal the entry changes sign with each of its two displacement components.
    const bool odd[3] = {!form.diagonal && (form.p == 1 || form.q == 1),
                         !form.diagonal && (form.p == 2 || form.q == 2),
                         !form.diagonal && (form.p == 3 || form.q == 3)};
    for_each_octant_displacement(gr, false, nullptr, [&](long ix, long iy, long iz) {
      const long i[3] = {ix, iy, iz};
      long ki[3];
      for (int c = 0; c < 3; ++c) ki[c] = form.sign[c] * i[form.axis[c]];
      const double value = t(ki[0], ki[1], ki[2]);
      for (int mx = 0; mx < mirror_count(ix, gr.nx); ++mx)
        for (int my = 0; my < mirror_count(iy, gr.ny); ++my)
          for (int mz = 0; mz < mirror_count(iz, gr.nz); ++mz) {
            const int flips = (mx && odd[0]) + (my && odd[1]) + (mz && odd[2]);
            const long jx = mx ? -ix : ix, jy = my ? -iy : iy, jz = mz ? -iz : iz;
            for (std::int32_t k = k0; k <= k1; ++k) {
              double& e = aij(jx, jy, jz, form.p, form.q, k);
              e -= flips == 1 ? -value : value;
              if (!form.diagonal) aij(jx, jy, jz, form.q, form.p, k) = e;
            }
          }
    });
  }
  for (std::int32_t k = k0; k <= k1; ++k) add_exchange(aij, gr, exchange_couplings(a, ms, k, dx, dy, dz), k);
}

}  // namespace

void tensornewall(const FArray<double, 1>& a, const FArray<double, 1>& ms, FArray<double, 6>& aij, double dx,
                  double dy, double dz, std::int32_t k) {
  check_material(aij, k);
  closed_form(a, ms, aij, dx, dy, dz, k, k);
}

void tensornewall_all(const FArray<double, 1>& a, const FArray<double, 1>& ms, FArray<double, 6>& aij,
                      double dx, double dy, double dz) {
  const TensorGrid gr = tensor_grid(aij);
  closed_form(a, ms, aij, dx, dy, dz, 1, gr.nmat);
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

// The dipole sum of the materials k0..k1: the sums depend on the cells only, so each is computed once and
// added to every one of these slices.
void dipole_sum(const FArray<double, 1>& a, const FArray<double, 1>& ms, FArray<double, 6>& aij,
                std::int32_t n1, std::int32_t n2, std::int32_t n3, double r0, double dx, double dy, double dz,
                std::int32_t k0, std::int32_t k1) {
  const TensorGrid gr = tensor_grid(aij);
  if (n1 < 1 || n2 < 1 || n3 < 1)
    fail("the sub-cell counts must be at least 1 (got " + std::to_string(n1) + ", " + std::to_string(n2) +
         ", " + std::to_string(n3) + ")");
  const std::vector<double> xs = subcell_centres(dx, n1), ys = subcell_centres(dy, n2),
                            zs = subcell_centres(dz, n3);
  const double v = (dx / n1) * (dy / n2) * (dz / n3);
  const double nsub = static_cast<double>(n1) * n2 * n3;
  const double terms = calctensorc_terms(gr.nx, gr.ny, gr.nz, n1, n2, n3, r0, dx, dy, dz);
  const std::string materials = k0 == k1 ? "material " + std::to_string(k0) : "all materials";
  LongWork work("the dipole-sum tensor of " + materials + ": " + number_text(terms) + " kernel evaluations",
                terms * kDipoleSeconds / omp_get_max_threads(), octant_displacements(gr));
  const int idx[6][2] = {{1, 1}, {1, 2}, {1, 3}, {2, 2}, {2, 3}, {3, 3}};
  for_each_octant_displacement(gr, true, &work, [&](long ix, long iy, long iz) {
    const double x = ix * dx, y = iy * dy, z = iz * dz;
    const double rho = std::sqrt(x * x + y * y + z * z);
    double s[6] = {0, 0, 0, 0, 0, 0};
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
    // The mirror images: entry (a, b) off the diagonal changes sign with the displacement components
    // along a and along b. The sums are added to what the slice holds, which is scaled with them.
    for (int mx = 0; mx < mirror_count(ix, gr.nx); ++mx)
      for (int my = 0; my < mirror_count(iy, gr.ny); ++my)
        for (int mz = 0; mz < mirror_count(iz, gr.nz); ++mz) {
          const bool flip[3] = {mx == 1, my == 1, mz == 1};
          const long jx = mx ? -ix : ix, jy = my ? -iy : iy, jz = mz ? -iz : iz;
          for (int e = 0; e < 6; ++e) {
            const int p = idx[e][0], q = idx[e][1];
            const bool negate = p != q && flip[p - 1] != flip[q - 1];
            for (std::int32_t k = k0; k <= k1; ++k) {
              double& t = aij(jx, jy, jz, p, q, k);
              const double scaled = (t + (negate ? -s[e] : s[e])) * v;
              t = near ? scaled / nsub : scaled;
              aij(jx, jy, jz, q, p, k) = t;
            }
          }
        }
  });
  for (std::int32_t k = k0; k <= k1; ++k) add_exchange(aij, gr, exchange_couplings(a, ms, k, dx, dy, dz), k);
}

}  // namespace

void calctensorc(const FArray<double, 1>& a, const FArray<double, 1>& ms, FArray<double, 6>& aij,
                 std::int32_t n1, std::int32_t n2, std::int32_t n3, double r0, double dx, double dy,
                 double dz, std::int32_t k) {
  check_material(aij, k);
  dipole_sum(a, ms, aij, n1, n2, n3, r0, dx, dy, dz, k, k);
}

void calctensorc_all(const FArray<double, 1>& a, const FArray<double, 1>& ms, FArray<double, 6>& aij,
                     std::int32_t n1, std::int32_t n2, std::int32_t n3, double r0, double dx, double dy,
                     double dz) {
  dipole_sum(a, ms, aij, n1, n2, n3, r0, dx, dy, dz, 1, tensor_grid(aij).nmat);
}

double calctensorc_terms(std::int32_t nx, std::int32_t ny, std::int32_t nz, std::int32_t n1, std::int32_t n2,
                         std::int32_t n3, double r0, double dx, double dy, double dz) {
  const double nsub = static_cast<double>(n1) * n2 * n3;
  double far = 0.0, near = 0.0;
  // The same distance test as calctensorc, over the displacements that it computes (the others are
  // their mirror images).
  for (long ix = 0; ix <= nx + 1L; ++ix)
    for (long iy = 0; iy <= ny + 1L; ++iy)
      for (long iz = 0; iz <= nz + 1L; ++iz) {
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
