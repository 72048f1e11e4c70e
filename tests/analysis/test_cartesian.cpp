// Cartesian modes and drive coupling: the frames of known magnetizations, the mean over a position's
// cells, the coupling of a single precessing cell, its independence from the phase and scale of the
// eigenvectors, zero modes and thread counts.
#include <gtest/gtest.h>
#include <omp.h>

#include <cmath>
#include <complex>
#include <random>

#include "analysis/cartesian.h"
#include "tests/analysis/mode_fixture.h"

namespace navek::test {
namespace {

FArray<cplx, 2> loc(std::int32_t nmag, cplx z1, cplx z2) {
  FArray<cplx, 2> z(Range{1, nmag}, Range{1, 2});
  z(1, 1) = z1;
  z(1, 2) = z2;
  return z;
}

TEST(LocalToCart, FramesOfKnownMagnetizations) {
  const cplx a(0.3, -0.2), b(-0.1, 0.7);
  struct Case {
    const char* name;
    std::array<double, 3> m;
    std::array<cplx, 3> want;
  };
  const Case cases[] = {
      {"+z", {0, 0, 1}, {a, b, 0.0}},
      {"+x", {1, 0, 0}, {0.0, b, -a}},
      {"+y", {0, 1, 0}, {-b, 0.0, -a}},
      {"-z", {0, 0, -1}, {-a, b, 0.0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RunState st;
    make_grid(st, 0, 0, 0, {}, c.m);
    FArray<cplx, 2> z =
        local_to_cart(st.dyn.m, CellNumbering{st.sample.masque, st.eigen.num, 1}, loc(1, a, b));
    for (int k = 0; k < 3; ++k) {
      EXPECT_NEAR(z(1, k + 1).real(), c.want[k].real(), 1e-15);
      EXPECT_NEAR(z(1, k + 1).imag(), c.want[k].imag(), 1e-15);
    }
  }
}

TEST(LocalToCart, MeanOverTheCellsOfAPosition) {
  const cplx a(1, 0.5), b(-2, 1);
  RunState st;
  make_grid(st, 1, 0, 0);  // two cells sharing position 1; a third position without a cell
  st.eigen.num(1, 0, 0) = 1;
  FArray<cplx, 2> z1 = loc(3, a, b);
  // One cell at +z and one without magnetization: half the first cell's vector.
  for (int c = 1; c <= 3; ++c) st.dyn.m(1, 0, 0, c) = 0.0;
  FArray<cplx, 2> z = local_to_cart(st.dyn.m, CellNumbering{st.sample.masque, st.eigen.num, 3}, z1);
  EXPECT_EQ(z(1, 1), 0.5 * a);
  EXPECT_EQ(z(1, 2), 0.5 * b);
  EXPECT_EQ(z(1, 3), cplx(0, 0));
  for (int p = 2; p <= 3; ++p)
    for (int c = 1; c <= 3; ++c) EXPECT_EQ(z(p, c), cplx(0, 0));
  // +z and -z: e_theta flips, e_phi stays.
  st.dyn.m(1, 0, 0, 3) = -800;
  z = local_to_cart(st.dyn.m, CellNumbering{st.sample.masque, st.eigen.num, 3}, z1);
  EXPECT_EQ(z(1, 1), cplx(0, 0));
  EXPECT_EQ(z(1, 2), b);
  EXPECT_EQ(z(1, 3), cplx(0, 0));
}

TEST(LocalToCart, NumberingOfAnotherMaskIsAnError) {
  RunState st;
  make_grid(st, 1, 1, 0);
  st.eigen.num(1, 1, 0) = 9;
  try {
    local_to_cart(st.dyn.m, CellNumbering{st.sample.masque, st.eigen.num, 4}, loc(4, 1.0, 0.0));
    FAIL() << "no error";
  } catch (const RunError& e) {
    EXPECT_NE(std::string(e.what()).find("(1, 1, 0)"), std::string::npos) << e.what();
  }
}

// One cell at +z precessing counter-clockwise about z: z = (1, i) in (e_theta, e_phi), i.e. (x, y) =
// (cos wt, sin wt). A drive along x of amplitude h couples with C = i MS h^2 / 2; a circular drive of
// the same sense with twice that on each axis' share, the opposite sense not at all.
TEST(CalcC, SingleCellCircularMode) {
  RunState st;
  make_grid(st, 0, 0, 0);
  make_modes(st, 1);
  set_mode(st, 1, {{cplx(1, 0), cplx(0, 1)}});
  FArray<cplx, 1> c(Range{1, 1});
  struct Case {
    const char* name;
    std::array<cplx, 3> h;
    cplx want;
  };
  const double ms = 800;
  const Case cases[] = {
      {"linear x, unit", {1.0, 0.0, 0.0}, cplx(0, ms / 2)},
      {"linear x, 3", {3.0, 0.0, 0.0}, cplx(0, 9 * ms / 2)},
      {"linear y, unit", {0.0, 1.0, 0.0}, cplx(0, ms / 2)},
      {"same sense", {1.0, cplx(0, 1), 0.0}, cplx(0, 2 * ms)},
      {"opposite sense", {1.0, cplx(0, -1), 0.0}, 0.0},
      {"along m", {0.0, 0.0, 5.0}, 0.0},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    for (int a = 1; a <= 3; ++a) st.dyn.hrf(0, 0, 0, a) = k.h[static_cast<std::size_t>(a - 1)];
    EXPECT_TRUE(calc_c(c, st.dyn.m, st.dyn.hrf, st.eigen.modes, st.eigen.modesl,
                       CellNumbering{st.sample.masque, st.eigen.num, 1}, 1)
                    .empty());
    EXPECT_NEAR(c(1).real(), k.want.real(), 1e-10);
    EXPECT_NEAR(c(1).imag(), k.want.imag(), 1e-10);
  }
}

// A small sample with a non-uniform magnetization and random modes and drive.
void random_sample(RunState& st, int nmodes, unsigned seed) {
  make_grid(st, 3, 2, 1, {1, 1, 1, 0, 1, 1, 1, 1, 0, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 1, 1, 1, 1, 1});
  make_modes(st, nmodes);
  std::mt19937 gen(seed);
  std::uniform_real_distribution<double> u(-1, 1);
  for (double& v : st.dyn.m) v = 800 * u(gen);
  for (cplx& v : st.dyn.hrf) v = cplx(u(gen), u(gen));
  for (cplx& v : st.eigen.modes) v = cplx(u(gen), u(gen));
  for (cplx& v : st.eigen.modesl) v = cplx(u(gen), u(gen));
}

FArray<cplx, 1> couplings(const RunState& st) {
  FArray<cplx, 1> c(Range{1, st.eigen.nmodes});
  calc_c(c, st.dyn.m, st.dyn.hrf, st.eigen.modes, st.eigen.modesl,
         CellNumbering{st.sample.masque, st.eigen.num, st.eigen.nmag}, st.eigen.nmodes);
  return c;
}

TEST(CalcC, UnchangedByPhaseAndScaleOfTheEigenvectors) {
  RunState st;
  random_sample(st, 6, 11);
  const FArray<cplx, 1> c0 = couplings(st);
  for (int k = 1; k <= 6; ++k) {
    const cplx ar = std::polar(0.1 + k, 0.7 * k), al = std::polar(3.0 / k, -1.1 * k);
    for (long p = 1; p <= st.eigen.nmag; ++p)
      for (int c = 1; c <= 2; ++c) {
        st.eigen.modes(p, c, k) *= ar;
        st.eigen.modesl(p, c, k) *= al;
      }
  }
  const FArray<cplx, 1> c1 = couplings(st);
  for (int k = 1; k <= 6; ++k) {
    EXPECT_GT(std::abs(c0(k)), 1e-3) << k;
    EXPECT_NEAR(std::abs(c1(k) - c0(k)), 0.0, 1e-12 * std::abs(c0(k))) << k;
  }
}

TEST(CalcC, ZeroModeHasZeroCoupling) {
  RunState st;
  random_sample(st, 3, 5);
  for (long p = 1; p <= st.eigen.nmag; ++p)
    for (int c = 1; c <= 2; ++c) st.eigen.modes(p, c, 2) = st.eigen.modesl(p, c, 2) = 0.0;
  FArray<cplx, 1> c(Range{1, 3});
  const std::vector<std::int32_t> undefined =
      calc_c(c, st.dyn.m, st.dyn.hrf, st.eigen.modes, st.eigen.modesl,
             CellNumbering{st.sample.masque, st.eigen.num, st.eigen.nmag}, 3);
  EXPECT_EQ(undefined, std::vector<std::int32_t>{2});
  EXPECT_EQ(c(2), cplx(0, 0));
  EXPECT_TRUE(std::isfinite(c(1).real()) && std::isfinite(c(3).imag()));
  EXPECT_NE(c(1), cplx(0, 0));
}

TEST(CalcC, NoDriveOrDriveAlongMGivesZero) {
  RunState st;
  random_sample(st, 3, 7);
  for (long i = 0; i <= 3; ++i)
    for (long j = 0; j <= 2; ++j)
      for (long k = 0; k <= 1; ++k)
        for (int a = 1; a <= 3; ++a) st.dyn.hrf(i, j, k, a) = cplx(0.5, -2.0) * st.dyn.m(i, j, k, a);
  for (const cplx& v : couplings(st)) EXPECT_NEAR(std::abs(v), 0.0, 1e-9);
  st.dyn.hrf.fill(0.0);
  for (const cplx& v : couplings(st)) EXPECT_EQ(v, cplx(0, 0));
}

TEST(CalcC, SameResultOnAnyNumberOfThreads) {
  RunState st;
  random_sample(st, 40, 3);
  const int saved = omp_get_max_threads();
  omp_set_num_threads(1);
  const FArray<cplx, 1> c1 = couplings(st);
  omp_set_num_threads(4);
  const FArray<cplx, 1> c4 = couplings(st);
  omp_set_num_threads(saved);
  for (int k = 1; k <= 40; ++k) EXPECT_EQ(c1(k), c4(k)) << k;
}

}  // namespace
}  // namespace navek::test
