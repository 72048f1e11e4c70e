// The interaction tensor: closed form, dipole sum and anisotropy, checked against the physics of
// uniformly magnetized rectangular cells rather than against numbers of this program.
#include <gtest/gtest.h>
#include <omp.h>

#include <cmath>
#include <cstring>

#include "base/error.h"
#include "sample/tensor.h"
#include "tests/sample/fixtures.h"
#include "tests/support/tensor_reference.h"

namespace navek {
namespace {

using test::materials;
using test::tensor_array;

constexpr double kPi = 3.14159265358979323846;

struct Cell {
  double dx, dy, dz;
};

// Closed-form tensor of one material without exchange.
FArray<double, 6> demag(long nx, long ny, long nz, Cell c) {
  FArray<double, 6> aij = tensor_array(nx, ny, nz, 1);
  test::Materials m = materials({0.0}, {800.0});
  tensornewall(m.a, m.ms, aij, c.dx, c.dy, c.dz, 1);
  return aij;
}

// Largest |entry| of a tensor slice.
double max_abs(const FArray<double, 6>& aij) {
  double m = 0;
  for (double v : aij) m = std::max(m, std::fabs(v));
  return m;
}

// Field per unit moment of a point dipole times the cell volume: V (3 r_a r_b / r^5 - delta_ab / r^3).
double point_dipole(double v, const double r[3], int a, int b) {
  const double r2 = r[0] * r[0] + r[1] * r[1] + r[2] * r[2];
  const double rr = std::sqrt(r2);
  return v * (3 * r[a - 1] * r[b - 1] / (r2 * r2 * rr) - (a == b ? 1.0 : 0.0) / (r2 * rr));
}

TEST(ClosedForm, CubeSelfBlockIsMinusFourPiOverThree) {
  for (double d : {1.0, 5.0, 3e-7}) {
    SCOPED_TRACE(d);
    FArray<double, 6> t = demag(0, 0, 0, {d, d, d});
    for (int a = 1; a <= 3; ++a)
      for (int b = 1; b <= 3; ++b) EXPECT_NEAR(t(0, 0, 0, a, b, 1), a == b ? -4 * kPi / 3 : 0.0, 1e-12);
  }
}

TEST(ClosedForm, SelfBlockTraceIsMinusFourPiForAnyCell) {
  const Cell cells[] = {{1, 2, 0.5}, {5, 5, 1}, {3, 7, 11}, {1, 1, 10}, {10, 10, 1}};
  for (const Cell& c : cells) {
    SCOPED_TRACE(testing::Message() << c.dx << " x " << c.dy << " x " << c.dz);
    FArray<double, 6> t = demag(0, 0, 0, c);
    EXPECT_NEAR(t(0, 0, 0, 1, 1, 1) + t(0, 0, 0, 2, 2, 1) + t(0, 0, 0, 3, 3, 1), -4 * kPi, 1e-11);
    // Each diagonal entry is negative; the shortest edge carries the largest demagnetizing factor.
    for (int a = 1; a <= 3; ++a) EXPECT_LT(t(0, 0, 0, a, a, 1), 0.0);
    if (c.dz < c.dx && c.dz < c.dy) {
      EXPECT_LT(t(0, 0, 0, 3, 3, 1), t(0, 0, 0, 1, 1, 1));
    }
  }
}

TEST(ClosedForm, SelfBlockHoldsTheDemagnetizingFactorsOfThePrism) {
  // Demagnetizing factors from Aharoni's closed form for rectangular prisms (J. Appl. Phys. 83, 3432),
  // evaluated independently of this program.
  struct Case {
    Cell c;
    double n[3];
  };
  const Case cases[] = {{{10, 10, 1}, {0.09746118317955965, 0.09746118317955965, 0.8050776336408807}},
                        {{3, 7, 11}, {0.578083331656903, 0.25967147586902123, 0.16224519247407643}}};
  for (const Case& k : cases) {
    FArray<double, 6> t = demag(0, 0, 0, k.c);
    for (int a = 1; a <= 3; ++a) EXPECT_NEAR(-t(0, 0, 0, a, a, 1) / (4 * kPi), k.n[a - 1], 1e-12);
  }
}

TEST(ClosedForm, BlocksAreSymmetricEvenAndTracelessAwayFromZero) {
  const long nx = 2, ny = 2, nz = 1;
  FArray<double, 6> t = demag(nx, ny, nz, {5, 4, 3});
  const double scale = max_abs(t);
  for (long ix = -nx; ix <= nx; ++ix)
    for (long iy = -ny; iy <= ny; ++iy)
      for (long iz = -nz; iz <= nz; ++iz) {
        SCOPED_TRACE(testing::Message() << ix << " " << iy << " " << iz);
        double trace = 0;
        for (int a = 1; a <= 3; ++a) {
          trace += t(ix, iy, iz, a, a, 1);
          for (int b = 1; b <= 3; ++b) {
            EXPECT_EQ(t(ix, iy, iz, a, b, 1), t(ix, iy, iz, b, a, 1));
            // The field of a cell at -r equals that at r (the dipolar kernel is even).
            EXPECT_NEAR(t(ix, iy, iz, a, b, 1), t(-ix, -iy, -iz, a, b, 1), 1e-12 * scale);
          }
        }
        if (ix != 0 || iy != 0 || iz != 0) {
          EXPECT_NEAR(trace, 0.0, 1e-11 * scale);
        }
      }
  // Mirror symmetry: the xy entry changes sign with x.
  EXPECT_NEAR(t(1, 1, 0, 1, 2, 1), -t(-1, 1, 0, 1, 2, 1), 1e-12 * scale);
  EXPECT_GT(std::fabs(t(1, 1, 0, 1, 2, 1)), 1e-3);
}

TEST(ClosedForm, FarBlocksApproachThePointDipole) {
  for (const Cell c : {Cell{5, 5, 5}, Cell{4, 5, 3}}) {
    SCOPED_TRACE(testing::Message() << c.dx << " x " << c.dy << " x " << c.dz);
    const long nx = 12, ny = 9, nz = 6;
    FArray<double, 6> t = demag(nx, ny, nz, c);
    const double v = c.dx * c.dy * c.dz;
    // Relative error along one direction at growing distance: it falls at least as 1/r^2 (as 1/r^4
    // for cubes, whose quadrupole moment vanishes).
    double previous = 1.0, previous_scaled = 1.0;
    for (long m : {2, 4, 6}) {
      const long ix = 2 * m, iy = m + m / 2, iz = m;
      const double r[3] = {ix * c.dx, iy * c.dy, iz * c.dz};
      double err = 0, size = 0;
      for (int a = 1; a <= 3; ++a)
        for (int b = 1; b <= 3; ++b) {
          err = std::max(err, std::fabs(t(ix, iy, iz, a, b, 1) - point_dipole(v, r, a, b)));
          size = std::max(size, std::fabs(point_dipole(v, r, a, b)));
        }
      const double rel = err / size;
      EXPECT_LT(rel, previous) << "at multiple " << m;
      EXPECT_LT(rel * m * m, 1.05 * previous_scaled) << "at multiple " << m;
      previous = rel;
      previous_scaled = rel * m * m;
    }
    EXPECT_LT(previous, 2e-3);
    // Along the x axis T(1,1) tends to 2V/X^3.
    EXPECT_NEAR(t(12, 0, 0, 1, 1, 1) / (2 * v / std::pow(12 * c.dx, 3)), 1.0, 3e-3);
  }
}

TEST(ClosedForm, ExchangeOnlyOnTheDiagonalAtTheSixNearestDisplacements) {
  const Cell c{5, 4, 3};
  for (long nz : {1L, 0L}) {
    SCOPED_TRACE(nz);
    const long nx = 2, ny = 1;
    FArray<double, 6> plain = tensor_array(nx, ny, nz, 1), with = tensor_array(nx, ny, nz, 1);
    test::Materials m0 = materials({0.0}, {800.0}), m1 = materials({1.3e8}, {800.0});
    tensornewall(m0.a, m0.ms, plain, c.dx, c.dy, c.dz, 1);
    tensornewall(m1.a, m1.ms, with, c.dx, c.dy, c.dz, 1);
    const double e[3] = {2 * 1.3e8 / (25 * 640000.0), 2 * 1.3e8 / (16 * 640000.0),
                         2 * 1.3e8 / (9 * 640000.0)};
    for (long ix = -nx; ix <= nx + 1; ++ix)
      for (long iy = -ny; iy <= ny + 1; ++iy)
        for (long iz = -nz; iz <= nz + 1; ++iz)
          for (int a = 1; a <= 3; ++a)
            for (int b = 1; b <= 3; ++b) {
              const long dist = std::labs(ix) + std::labs(iy) + std::labs(iz);
              double expect = 0;
              if (a == b && dist == 1) expect = ix != 0 ? e[0] : iy != 0 ? e[1] : e[2];
              const double diff = with(ix, iy, iz, a, b, 1) - plain(ix, iy, iz, a, b, 1);
              if (expect == 0) {
                EXPECT_EQ(diff, 0.0) << ix << " " << iy << " " << iz << " " << a << b;
              } else {
                EXPECT_NEAR(diff, expect, 1e-12 * expect) << ix << " " << iy << " " << iz << " " << a << b;
              }
            }
  }
}

TEST(ClosedForm, ResultDoesNotDependOnTheThreadCount) {
  // The second grid is large enough for the kernel values to be spread over the thread team.
  for (const long n : {3L, 23L}) {
    SCOPED_TRACE(n);
    const int saved = omp_get_max_threads();
    FArray<double, 6> one, many;
    omp_set_num_threads(1);
    one = demag(n, n - 1, n / 4 + 1, {5, 4, 3});
    omp_set_num_threads(4);
    many = demag(n, n - 1, n / 4 + 1, {5, 4, 3});
    omp_set_num_threads(saved);
    ASSERT_EQ(one.size(), many.size());
    EXPECT_EQ(std::memcmp(one.data(), many.data(), one.size() * sizeof(double)), 0);
  }
}

TEST(ClosedForm, OtherMaterialsAreUntouched) {
  FArray<double, 6> aij = tensor_array(1, 1, 0, 2);
  for (long ix = -1; ix <= 2; ++ix)
    for (long iy = -1; iy <= 2; ++iy)
      for (long iz = 0; iz <= 1; ++iz)
        for (int a = 1; a <= 3; ++a)
          for (int b = 1; b <= 3; ++b) aij(ix, iy, iz, a, b, 1) = 7.0;
  test::Materials m = materials({1.0, 2.0}, {800.0, 900.0});
  tensornewall(m.a, m.ms, aij, 5, 5, 5, 2);
  calctensorc(m.a, m.ms, aij, 2, 2, 2, 6.0, 5, 5, 5, 2);
  for (long ix = -1; ix <= 2; ++ix)
    for (long iy = -1; iy <= 2; ++iy)
      for (long iz = 0; iz <= 1; ++iz)
        for (int a = 1; a <= 3; ++a)
          for (int b = 1; b <= 3; ++b) ASSERT_EQ(aij(ix, iy, iz, a, b, 1), 7.0);
}

TEST(ClosedForm, OneLayerExchangeAlongZFallsOnTheUnusedSlot) {
  FArray<double, 6> aij = tensor_array(1, 1, 0, 1);
  test::Materials m = materials({1.3e8}, {800.0});
  FArray<double, 6> plain = demag(1, 1, 0, {5, 5, 5});
  tensornewall(m.a, m.ms, aij, 5, 5, 5, 1);
  EXPECT_NEAR(aij(0, 0, 1, 3, 3, 1) - plain(0, 0, 1, 3, 3, 1), 16.25, 1e-12);
  EXPECT_EQ(aij(0, 0, 0, 3, 3, 1), plain(0, 0, 0, 3, 3, 1));
}

// ---------------------------------------------------------------- dipole sum

FArray<double, 6> dipole_sum(long nx, long ny, long nz, Cell c, int n1, int n2, int n3, double r0,
                             double a = 0) {
  FArray<double, 6> aij = tensor_array(nx, ny, nz, 1);
  test::Materials m = materials({a}, {800.0});
  calctensorc(m.a, m.ms, aij, n1, n2, n3, r0, c.dx, c.dy, c.dz, 1);
  return aij;
}

TEST(DipoleSum, ApproachesTheClosedFormAsSubcellsRefine) {
  // A 10 x 5 x 5 cell cut into near-cubic sub-cells; every pair subdivided on both sides.
  const Cell c{10, 5, 5};
  const FArray<double, 6> exact = demag(1, 1, 1, c);
  double previous = 1e9;
  for (int n : {1, 2, 4, 6}) {
    SCOPED_TRACE(n);
    const FArray<double, 6> t = dipole_sum(1, 1, 1, c, 2 * n, n, n, 1e9);
    double err = 0, self_err = 0;
    for (long ix = -1; ix <= 1; ++ix)
      for (long iy = -1; iy <= 1; ++iy)
        for (long iz = -1; iz <= 1; ++iz)
          for (int a = 1; a <= 3; ++a)
            for (int b = 1; b <= 3; ++b) {
              const double d = t(ix, iy, iz, a, b, 1) - exact(ix, iy, iz, a, b, 1);
              if (ix == 0 && iy == 0 && iz == 0)
                // The self block holds only pairs of distinct sub-cells: each cubic sub-cell's own
                // field, -4 pi / 3 on the diagonal, is missing.
                self_err = std::max(self_err, std::fabs(d - (a == b ? 4 * kPi / 3 : 0.0)));
              else
                err = std::max(err, std::fabs(d));
            }
    // The error of the nearest sub-cell pairs falls as 1/n.
    const double total = std::max(err, self_err);
    EXPECT_LT(total, previous);
    EXPECT_LT(total * n, 0.35);
    previous = total;
  }
}

TEST(DipoleSum, FarPairsAreThePointDipoleOfTheSourceSubcells) {
  const Cell c{5, 4, 3};
  const FArray<double, 6> t = dipole_sum(3, 2, 1, c, 1, 1, 1, 0.0);
  const double v = c.dx * c.dy * c.dz;
  for (long ix : {1L, -3L, 2L})
    for (long iy : {0L, 2L})
      for (long iz : {1L, -1L}) {
        const double r[3] = {ix * c.dx, iy * c.dy, iz * c.dz};
        for (int a = 1; a <= 3; ++a)
          for (int b = 1; b <= 3; ++b) EXPECT_NEAR(t(ix, iy, iz, a, b, 1), point_dipole(v, r, a, b), 1e-14);
      }
  // With one sub-cell the only pair at displacement 0 is the cell with itself, which is skipped.
  for (int a = 1; a <= 3; ++a)
    for (int b = 1; b <= 3; ++b) EXPECT_EQ(t(0, 0, 0, a, b, 1), 0.0);
}

TEST(DipoleSum, DisplacementAtExactlyR0IsAFarPair) {
  const Cell c{5, 5, 5};
  const FArray<double, 6> far = dipole_sum(1, 0, 0, c, 2, 2, 2, 0.0);
  const FArray<double, 6> at = dipole_sum(1, 0, 0, c, 2, 2, 2, 5.0);
  const FArray<double, 6> near = dipole_sum(1, 0, 0, c, 2, 2, 2, 5.0 + 1e-9);
  EXPECT_EQ(at(1, 0, 0, 1, 1, 1), far(1, 0, 0, 1, 1, 1));
  EXPECT_NE(near(1, 0, 0, 1, 1, 1), far(1, 0, 0, 1, 1, 1));
  EXPECT_NE(at(0, 0, 0, 1, 1, 1), far(0, 0, 0, 1, 1, 1));  // displacement 0 is nearer than 5
}

TEST(DipoleSum, SymmetricBlocksAndTheClosedFormExchange) {
  const Cell c{5, 4, 3};
  const FArray<double, 6> plain = dipole_sum(1, 1, 1, c, 3, 2, 2, 8.0);
  const FArray<double, 6> with = dipole_sum(1, 1, 1, c, 3, 2, 2, 8.0, 1.3e8);
  FArray<double, 6> closed = tensor_array(1, 1, 1, 1), closed0 = tensor_array(1, 1, 1, 1);
  test::Materials m1 = materials({1.3e8}, {800.0}), m0 = materials({0.0}, {800.0});
  tensornewall(m1.a, m1.ms, closed, c.dx, c.dy, c.dz, 1);
  tensornewall(m0.a, m0.ms, closed0, c.dx, c.dy, c.dz, 1);
  for (long ix = -1; ix <= 2; ++ix)
    for (long iy = -1; iy <= 2; ++iy)
      for (long iz = -1; iz <= 2; ++iz)
        for (int a = 1; a <= 3; ++a)
          for (int b = 1; b <= 3; ++b) {
            EXPECT_EQ(plain(ix, iy, iz, a, b, 1), plain(ix, iy, iz, b, a, 1));
            const double ex = with(ix, iy, iz, a, b, 1) - plain(ix, iy, iz, a, b, 1);
            const double ex_closed = closed(ix, iy, iz, a, b, 1) - closed0(ix, iy, iz, a, b, 1);
            EXPECT_NEAR(ex, ex_closed, 1e-12 * std::max(1.0, std::fabs(ex)));
          }
}

TEST(DipoleSum, ResultDoesNotDependOnTheThreadCount) {
  const int saved = omp_get_max_threads();
  omp_set_num_threads(1);
  const FArray<double, 6> one = dipole_sum(3, 2, 1, {5, 4, 3}, 2, 2, 1, 9.0);
  omp_set_num_threads(3);
  const FArray<double, 6> many = dipole_sum(3, 2, 1, {5, 4, 3}, 2, 2, 1, 9.0);
  omp_set_num_threads(saved);
  EXPECT_EQ(std::memcmp(one.data(), many.data(), one.size() * sizeof(double)), 0);
}

TEST(DipoleSum, SubcellCountsBelowOneAreRefused) {
  FArray<double, 6> aij = tensor_array(0, 0, 0, 1);
  test::Materials m = materials({0.0}, {800.0});
  EXPECT_THROW(calctensorc(m.a, m.ms, aij, 2, 0, 2, 1.0, 5, 5, 5, 1), RunError);
  EXPECT_THROW(calctensorc(m.a, m.ms, aij, 2, 2, -1, 1.0, 5, 5, 5, 1), RunError);
}

// The cost estimate that refuses absurd subdivisions counts exactly the near and far displacements of the
// sum: on one cell (displacements -0..1 on each axis, 8 of them) the zero displacement and its three
// neighbours at 5 are near for R0 = 6, the three at 5 sqrt 2 and the one at 5 sqrt 3 are far.
TEST(DipoleSum, CostEstimateCountsNearAndFarDisplacements) {
  const double s = 2.0 * 3.0 * 4.0;
  EXPECT_EQ(calctensorc_terms(0, 0, 0, 2, 3, 4, 0.0, 5, 5, 5), 8 * s);
  EXPECT_EQ(calctensorc_terms(0, 0, 0, 2, 3, 4, 6.0, 5, 5, 5), 4 * s * s + 4 * s);
  EXPECT_EQ(calctensorc_terms(0, 0, 0, 2, 3, 4, 1e9, 5, 5, 5), 8 * s * s);
  // Counts beyond every integer stay exact enough to compare with the limit.
  EXPECT_GT(calctensorc_terms(0, 0, 0, 100000, 100000, 100000, 1.0, 5, 5, 5), kMaxDipoleTerms);
}

// ---------------------------------------------------------------- symmetry against the direct way
//
// The routines compute the displacements with no negative component and mirror them, and the closed form
// shares its kernel values between displacements; the direct way computes every displacement on its own.
// Both must give the same tensor to rounding, for odd and even cell counts, one layer and several, two
// materials, with the anisotropy added afterwards, and the mirrored blocks must be exact images.

struct SymmetryCase {
  const char* name;
  long nx, ny, nz;
  Cell c;
  // Edges whose multiples and sums are exact: the computed displacements then see the very same kernel
  // values as the direct way, bit for bit.
  bool exact;
};

const SymmetryCase kSymmetryCases[] = {
    {"5x4x3 cells", 4, 3, 2, {5, 4, 3}, true},
    {"one layer 6x3", 5, 2, 0, {5, 5, 3}, true},
    {"4x5x2 dyadic edges", 3, 4, 1, {2.5, 1, 0.5}, true},
    {"one layer 5x4, inexact edges", 4, 3, 0, {0.7, 1.3, 0.3}, false},
    {"4x3x3 nanometre edges in metres", 3, 2, 2, {5e-9, 4e-9, 3e-9}, false},
    {"single column 1x3x2", 0, 2, 1, {5, 4, 3}, true},
    {"single cell", 0, 0, 0, {3, 7, 11}, true},
};

// Calls f(ix, iy, iz, a, b, k) for every entry of a tensor of two materials.
template <class F>
void for_each_entry(const SymmetryCase& g, F f) {
  for (int k = 1; k <= 2; ++k)
    for (long ix = -g.nx; ix <= g.nx + 1; ++ix)
      for (long iy = -g.ny; iy <= g.ny + 1; ++iy)
        for (long iz = -g.nz; iz <= g.nz + 1; ++iz)
          for (int a = 1; a <= 3; ++a)
            for (int b = 1; b <= 3; ++b) f(ix, iy, iz, a, b, k);
}

// The fast and the direct tensor agree: bit for bit at the computed displacements when `octant_exact`,
// within `rel` of the largest demagnetizing entry elsewhere; and every mirrored block of the fast one is
// the exact image of its computed block.
void expect_same_tensor(const SymmetryCase& g, const FArray<double, 6>& fast, const FArray<double, 6>& direct,
                        bool octant_exact, double rel, double demag_scale) {
  double worst = 0;
  for_each_entry(g, [&](long ix, long iy, long iz, int a, int b, int k) {
    const double f = fast(ix, iy, iz, a, b, k), d = direct(ix, iy, iz, a, b, k);
    if (octant_exact && ix >= 0 && iy >= 0 && iz >= 0) {
      ASSERT_EQ(f, d) << ix << " " << iy << " " << iz << " " << a << b << " material " << k;
    }
    // The exchange on the diagonal of the nearest displacements is far larger than the demagnetizing
    // part and rounds at its own size.
    worst = std::max(worst, std::fabs(f - d) / (demag_scale + std::fabs(d)));
    // Mirror images: the diagonal is even in every component, (a, b) off it odd in those along a and b.
    const long ax = ix > g.nx ? ix : std::labs(ix), ay = iy > g.ny ? iy : std::labs(iy),
               az = iz > g.nz ? iz : std::labs(iz);
    const bool flip[3] = {ix < 0, iy < 0, iz < 0};
    const double sign = a != b && flip[a - 1] != flip[b - 1] ? -1.0 : 1.0;
    ASSERT_EQ(f, sign * fast(ax, ay, az, a, b, k)) << ix << " " << iy << " " << iz << " " << a << b;
  });
  EXPECT_LT(worst, rel);
}

TEST(TensorSymmetry, ClosedFormEqualsTheDirectComputation) {
  for (const SymmetryCase& g : kSymmetryCases) {
    SCOPED_TRACE(g.name);
    test::Materials m = materials({1.3e-11, 2.5e-11}, {8e5, 1.4e6});
    if (g.c.dx > 1e-3) m = materials({1.3e8, 0.4e8}, {800.0, 1400.0});
    FArray<double, 6> fast = tensor_array(g.nx, g.ny, g.nz, 2), direct = tensor_array(g.nx, g.ny, g.nz, 2);
    FArray<double, 6> each = fast;
    tensornewall_all(m.a, m.ms, fast, g.c.dx, g.c.dy, g.c.dz);
    for (int k = 1; k <= 2; ++k) {
      tensornewall(m.a, m.ms, each, g.c.dx, g.c.dy, g.c.dz, k);
      test::direct_tensornewall(m.a, m.ms, direct, g.c.dx, g.c.dy, g.c.dz, k);
    }
    // All materials at once are the materials one by one.
    ASSERT_EQ(std::memcmp(fast.data(), each.data(), fast.size() * sizeof(double)), 0);
    // The anisotropy sits at displacement 0 of its material only.
    for (FArray<double, 6>* t : {&fast, &direct}) {
      addanisotropy(*t, m.ms, 1, 1, 0, -2.5e5, 2);
      addanisotropy(*t, m.ms, 0, 0.6, 0.8, 4e5, 1);
    }
    expect_same_tensor(g, fast, direct, g.exact, 1e-12, 4 * kPi);
  }
}

TEST(TensorSymmetry, DipoleSumEqualsTheDirectComputation) {
  struct Sub {
    int n1, n2, n3;
    double r0;  // in cell edges along x
  };
  const Sub subs[] = {{2, 2, 1, 1.5}, {3, 1, 2, 0.0}, {1, 1, 1, 2.5}};
  for (const SymmetryCase& g : kSymmetryCases)
    for (const Sub& sub : subs) {
      SCOPED_TRACE(testing::Message() << g.name << ", sub-cells " << sub.n1 << sub.n2 << sub.n3);
      test::Materials m = materials({1.3e-11, 2.5e-11}, {8e5, 1.4e6});
      if (g.c.dx > 1e-3) m = materials({1.3e8, 0.4e8}, {800.0, 1400.0});
      FArray<double, 6> fast = tensor_array(g.nx, g.ny, g.nz, 2), direct = tensor_array(g.nx, g.ny, g.nz, 2);
      FArray<double, 6> each = fast;
      const double r0 = sub.r0 * g.c.dx;
      calctensorc_all(m.a, m.ms, fast, sub.n1, sub.n2, sub.n3, r0, g.c.dx, g.c.dy, g.c.dz);
      for (int k = 1; k <= 2; ++k) {
        calctensorc(m.a, m.ms, each, sub.n1, sub.n2, sub.n3, r0, g.c.dx, g.c.dy, g.c.dz, k);
        test::direct_calctensorc(m.a, m.ms, direct, sub.n1, sub.n2, sub.n3, r0, g.c.dx, g.c.dy, g.c.dz, k);
      }
      ASSERT_EQ(std::memcmp(fast.data(), each.data(), fast.size() * sizeof(double)), 0);
      for (FArray<double, 6>* t : {&fast, &direct}) addanisotropy(*t, m.ms, 1, 1, 0, -2.5e5, 2);
      // The computed displacements are summed exactly as the direct way sums them, whatever the edges.
      expect_same_tensor(g, fast, direct, true, 1e-14, 4 * kPi);
    }
}

// ---------------------------------------------------------------- anisotropy

TEST(Anisotropy, AddsTheUniaxialTermAtDisplacementZeroOnly) {
  struct Case {
    double u[3];
    double expect[3][3];  // in units of KA / MS^2
  };
  const Case cases[] = {
      {{0, 0, 1}, {{0, 0, 0}, {0, 0, 0}, {0, 0, 1}}},
      {{1, 1, 0}, {{1, 1, 0}, {1, 1, 0}, {0, 0, 0}}},  // the axis is not normalised
      {{0, 0, 2}, {{0, 0, 0}, {0, 0, 0}, {0, 0, 4}}},
  };
  test::Materials m = materials({0.0, 0.0}, {800.0, 500.0});
  for (const Case& c : cases) {
    FArray<double, 6> aij = tensor_array(1, 0, 0, 2);
    addanisotropy(aij, m.ms, c.u[0], c.u[1], c.u[2], -2.5e5, 2);
    const double unit = -2.5e5 / (500.0 * 500.0);
    for (long ix = -1; ix <= 2; ++ix)
      for (long iy = 0; iy <= 1; ++iy)
        for (long iz = 0; iz <= 1; ++iz)
          for (int a = 1; a <= 3; ++a)
            for (int b = 1; b <= 3; ++b)
              for (int k = 1; k <= 2; ++k) {
                const bool here = ix == 0 && iy == 0 && iz == 0 && k == 2;
                EXPECT_DOUBLE_EQ(aij(ix, iy, iz, a, b, k), here ? c.expect[a - 1][b - 1] * unit : 0.0);
              }
  }
}

TEST(Anisotropy, TwoCallsAddTwiceAndAMissingMaterialIsRefused) {
  test::Materials m = materials({0.0}, {800.0});
  FArray<double, 6> aij = tensor_array(0, 0, 0, 1);
  addanisotropy(aij, m.ms, 0, 1, 0, 6.4e5, 1);
  addanisotropy(aij, m.ms, 0, 1, 0, 6.4e5, 1);
  EXPECT_DOUBLE_EQ(aij(0, 0, 0, 2, 2, 1), 2.0);
  EXPECT_THROW(addanisotropy(aij, m.ms, 0, 1, 0, 1.0, 2), RunError);
  EXPECT_THROW(add_uniaxial(aij, 0, 1, 0, 1.0, 0), RunError);
}

TEST(Anisotropy, ATermThatIsNotANumberIsRefusedAndTheBlockKept) {
  test::Materials m = materials({0.0}, {800.0});
  FArray<double, 6> aij = tensor_array(0, 0, 0, 1);
  addanisotropy(aij, m.ms, 0, 0, 1, 6.4e5, 1);
  const FArray<double, 6> before = aij;
  const double nan = std::nan("");
  EXPECT_THROW(addanisotropy(aij, m.ms, 0, 0, 1, nan, 1), RunError);
  EXPECT_THROW(add_uniaxial(aij, nan, 0, 1, 1.0, 1), RunError);
  EXPECT_THROW(add_uniaxial(aij, 0, 0, HUGE_VAL, 1.0, 1), RunError);
  EXPECT_THROW(add_uniaxial(aij, 0, 0, 1e200, 1e200, 1), RunError);  // an overflow
  EXPECT_EQ(std::memcmp(aij.data(), before.data(), aij.size() * sizeof(double)), 0);
}

}  // namespace
}  // namespace navek
