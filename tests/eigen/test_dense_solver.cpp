// The dense eigen-solution: the physics of small samples with known spectra (a single cell in a field,
// with damping, spin current and anisotropy; a flat cell's Kittel frequency; the spin-wave dispersion of
// an exchange chain), and the properties of every returned mode (ascending frequencies, small residuals,
// bi-orthogonal left and right modes), the mode choice and its fault handling.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <vector>

#include "eigen/dense_solver.h"
#include "tests/eigen/hand_state.h"
#include "tests/support/run_navek.h"

namespace navek {
namespace {

using test::kPi;

struct Solved {
  FArray<cplx, 1> w;
  FArray<cplx, 3> modes, modesl;
  int info = 0;
  std::string printed;
};

Solved solve_dense(const RunState& st, int nmodes) {
  Solved s;
  const int nmag = st.eigen.nmag;
  s.w.allocate(Range{1, nmodes});
  s.modes.allocate(Range{1, nmag}, Range{1, 2}, Range{1, nmodes});
  s.modesl.allocate(Range{1, nmag}, Range{1, 2}, Range{1, nmodes});
  test::TempDir dir;
  {
    io::TextOut out((dir / "stdout.txt").string(), io::Writing::kStandardOutput);
    s.info = calcmatrix(test::equilibrium_of(st), s.w, s.modes, s.modesl, out);
    out.close();
  }
  s.printed = test::read_file(dir / "stdout.txt");
  return s;
}

std::array<double, 3> direction(double theta_deg, double phi_deg) {
  const double t = theta_deg * kPi / 180, p = phi_deg * kPi / 180;
  return {std::sin(t) * std::cos(p), std::sin(t) * std::sin(p), std::cos(t)};
}

// One cube cell magnetized along u in the field h0 u: the cube's own demagnetizing field is isotropic and
// drops out, so the mode precesses at the field (plus the anisotropy field KA/MS of an axis along u) and
// decays at beta times that frequency, less the spin current's component along the magnetization.
struct CellCase {
  const char* name;
  std::array<double, 3> u;
  double h0, beta, current, ka;
};

TEST(DenseSolver, SingleCubeCellPrecessesAtTheField) {
  const double ms = 800;
  const CellCase cases[] = {
      {"field along z", {0, 0, 1}, 1000, 0, 0, 0},
      {"field along -z", {0, 0, -1}, 1000, 0, 0, 0},
      {"oblique field", direction(40, 30), 1500, 0, 0, 0},
      {"in-plane field", direction(90, 120), 700, 0, 0, 0},
      {"damping", {0, 0, 1}, 1000, 0.01, 0, 0},
      {"damping and spin current", {0, 0, 1}, 1000, 0.01, 3, 0},
      {"spin current against m", direction(40, 30), 1000, 0.02, -4, 0},
      {"anisotropy", {0, 0, 1}, 1000, 0, 0, 8e5},
      {"all oblique", direction(70, -45), 2500, 0.005, 2, -3e5},
  };
  for (const CellCase& c : cases) {
    SCOPED_TRACE(c.name);
    RunState st;
    test::make_grid(st, 0, 0, 0, 5, 5, 5, {{1.3e8, ms}});
    st.sample.masque(0, 0, 0) = 1;
    test::make_tensor(st, false);
    for (int a = 1; a <= 3; ++a)
      for (int b = 1; b <= 3; ++b)
        st.sample.aij(0, 0, 0, a, b, 1) += c.ka / (ms * ms) * c.u[a - 1] * c.u[b - 1];
    st.dyn.beta = c.beta;
    for (int a = 0; a < 3; ++a) st.dyn.mp[a] = c.current * c.u[a];
    test::magnetize(st, c.u);
    test::effective_field(st, {c.h0 * c.u[0], c.h0 * c.u[1], c.h0 * c.u[2]});
    test::number_by_hand(st);
    const Solved s = solve_dense(st, 3);
    const double heff = c.h0 + c.ka / ms;
    EXPECT_NEAR(s.w(1).real(), heff, 1e-12 * heff);
    EXPECT_NEAR(s.w(1).imag(), -c.beta * heff + c.current, 1e-12 * heff);
    // One cell, one conjugate pair: one mode; the other requested modes stay zero.
    EXPECT_EQ(s.w(2), cplx(0, 0));
    EXPECT_EQ(s.w(3), cplx(0, 0));
    // A circular precession: both components of equal size, a quarter period apart.
    EXPECT_NEAR(std::abs(s.modes(1, 1, 1)), std::abs(s.modes(1, 2, 1)), 1e-12);
    EXPECT_NEAR(std::norm(s.modes(1, 1, 1)) + std::norm(s.modes(1, 2, 1)), 1.0, 1e-12);
  }
}

TEST(DenseSolver, TimingLines) {
  RunState st;
  test::make_grid(st, 0, 0, 0, 5, 5, 5, {{1.3e8, 800}});
  st.sample.masque(0, 0, 0) = 1;
  test::make_tensor(st, false);
  test::magnetize(st, {0, 0, 1});
  test::effective_field(st, {0, 0, 1000});
  test::number_by_hand(st);
  const Solved s = solve_dense(st, 1);
  const std::vector<std::string> lines = test::split_lines(s.printed);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].rfind(" matrix prepared in ", 0), 0u) << lines[0];
  EXPECT_EQ(lines[1].rfind(" matrix solved in ", 0), 0u) << lines[1];
  EXPECT_EQ(lines[0].size(), std::string(" matrix prepared in ").size() + 24);
}

// A flat cell (1 x 1 x 0.2) magnetized along an axis by a field along it precesses at the Kittel
// frequency sqrt((H + 4 pi MS (N1 - N)) (H + 4 pi MS (N2 - N))) of its demagnetizing factors.
TEST(DenseSolver, FlatCellKittelFrequency) {
  const double ms = 800;
  const std::array<double, 3> n = test::cell_factors(5, 5, 1);
  struct Case {
    const char* name;
    int axis;
    double h0;
  } cases[] = {{"perpendicular", 2, 12000}, {"in plane", 0, 500}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RunState st;
    test::make_grid(st, 0, 0, 0, 5, 5, 1, {{1.3e8, ms}});
    st.sample.masque(0, 0, 0) = 1;
    test::make_tensor(st, false);
    std::array<double, 3> u{0, 0, 0};
    u[c.axis] = 1;
    test::magnetize(st, u);
    test::effective_field(st, {c.h0 * u[0], c.h0 * u[1], c.h0 * u[2]});
    test::number_by_hand(st);
    const Solved s = solve_dense(st, 1);
    const double na = n[c.axis], n1 = n[(c.axis + 1) % 3], n2 = n[(c.axis + 2) % 3];
    const double kittel = std::sqrt((c.h0 + 4 * kPi * ms * (n1 - na)) * (c.h0 + 4 * kPi * ms * (n2 - na)));
    EXPECT_NEAR(s.w(1).real(), kittel, 1e-10 * kittel);
    EXPECT_NEAR(s.w(1).imag(), 0.0, 1e-9 * kittel);
  }
}

TEST(DenseSolver, PrismFactorsOfTheTestTensor) {
  const std::array<double, 3> cube = test::cell_factors(5, 5, 5);
  for (double f : cube) EXPECT_NEAR(f, 1.0 / 3.0, 1e-14);
  const std::array<double, 3> flat = test::cell_factors(5, 5, 1);
  EXPECT_NEAR(flat[0] + flat[1] + flat[2], 1.0, 1e-13);
  EXPECT_NEAR(flat[0], flat[1], 1e-14);
  EXPECT_GT(flat[2], 0.6);
}

// A chain of N exchange-coupled cubes magnetized along a strong field: the modes are the standing waves
// of the open chain, omega_k = H + 2 J MS (1 - cos(k pi / N)), with J = 2 A / (D^2 MS^2), whatever the
// direction of the field.
TEST(DenseSolver, ExchangeChainDispersion) {
  const int ncell = 12;
  const double ms = 800, a = 1.3e8, d = 5, h0 = 10000;
  const double jms = 2 * a / (d * d * ms * ms) * ms;
  for (const std::array<double, 3>& u : {std::array<double, 3>{0, 0, 1}, direction(55, 20)}) {
    SCOPED_TRACE(u[0]);
    RunState st;
    test::make_grid(st, ncell - 1, 0, 0, d, d, d, {{a, ms}});
    for (int i = 0; i < ncell; ++i) st.sample.masque(i, 0, 0) = 1;
    test::make_tensor(st, false);
    test::magnetize(st, u);
    test::effective_field(st, {h0 * u[0], h0 * u[1], h0 * u[2]});
    test::number_by_hand(st);
    const Solved s = solve_dense(st, -1 + ncell + 1);
    for (int k = 0; k < ncell; ++k) {
      const double want = h0 + 2 * jms * (1 - std::cos(k * kPi / ncell));
      EXPECT_NEAR(s.w(k + 1).real(), want, 1e-10 * want) << k;
      EXPECT_NEAR(s.w(k + 1).imag(), 0.0, 1e-10 * want) << k;
    }
    // The lowest mode is uniform: every cell has the same amplitude.
    for (int p = 2; p <= ncell; ++p)
      EXPECT_NEAR(std::abs(s.modes(p, 1, 1)), std::abs(s.modes(1, 1, 1)), 1e-10);
  }
}

// A small film element with dipolar and exchange coupling, damping and two materials, magnetized
// perpendicular to its plane by a strong field (an exact equilibrium).
RunState small_element(double beta) {
  RunState st;
  test::make_grid(st, 4, 3, 0, 5, 5, 3, {{1.3e8, 800}, {0.5e8, 1000}});
  for (int i = 0; i <= 4; ++i)
    for (int j = 0; j <= 3; ++j)
      if (!(i == 0 && j == 0) && !(i == 4 && j == 3)) st.sample.masque(i, j, 0) = (i + j) % 3 == 0 ? 2 : 1;
  test::make_tensor(st, true);
  st.dyn.beta = beta;
  test::magnetize(st, {0, 0, 1});
  test::effective_field(st, {0, 0, 15000});
  return st;
}

TEST(DenseSolver, ModesAreAscendingEigenpairsAndBiorthogonal) {
  for (const BlockSizes& b : {BlockSizes{1, 1, 1}, BlockSizes{2, 2, 1}}) {
    SCOPED_TRACE(b.s1);
    RunState st = small_element(0.02);
    test::number_by_hand(st, b);
    const int nmag = st.eigen.nmag;
    const Solved s = solve_dense(st, -1 + nmag + 1);
    const DenseMatrix a = assemble_dense(test::equilibrium_of(st));
    const int n = 2 * nmag;
    double anorm = 0;
    for (long e = 0; e < static_cast<long>(n) * n; ++e) anorm = std::max(anorm, std::fabs(a.a[e]));
    for (int k = 1; k <= nmag; ++k) {
      SCOPED_TRACE(k);
      ASSERT_GT(s.w(k).real(), 0.0);
      if (k > 1) {
        EXPECT_LE(s.w(k - 1).real(), s.w(k).real());
      }
      const cplx lambda = cplx(0, 1) * s.w(k);  // eigenvalue of the matrix
      double rr = 0, rl = 0;
      for (int r = 0; r < n; ++r) {
        cplx ax = 0, ua = 0;
        for (int c = 0; c < n; ++c) {
          ax += a(r, c) * s.modes(c / 2 + 1, c % 2 + 1, k);
          ua += std::conj(s.modesl(c / 2 + 1, c % 2 + 1, k)) * a(c, r);
        }
        rr = std::max(rr, std::abs(ax - lambda * s.modes(r / 2 + 1, r % 2 + 1, k)));
        rl = std::max(rl, std::abs(ua - lambda * std::conj(s.modesl(r / 2 + 1, r % 2 + 1, k))));
      }
      EXPECT_LT(rr, 1e-11 * anorm);
      EXPECT_LT(rl, 1e-11 * anorm);
      for (int l = 1; l <= nmag; ++l) {
        cplx dot = 0, dk = 0, dl = 0;
        for (int p = 1; p <= nmag; ++p)
          for (int q = 1; q <= 2; ++q) {
            dot += std::conj(s.modesl(p, q, k)) * s.modes(p, q, l);
            dk += std::conj(s.modesl(p, q, k)) * s.modes(p, q, k);
            dl += std::conj(s.modesl(p, q, l)) * s.modes(p, q, l);
          }
        if (l != k) {
          EXPECT_LT(std::abs(dot), 1e-9 * std::sqrt(std::abs(dk) * std::abs(dl))) << l;
        }
      }
      // Damped modes decay.
      EXPECT_LT(s.w(k).imag(), 0.0);
    }
  }
}

TEST(DenseSolver, ChoiceOfPairsIsTheSelectionOrder) {
  // Pairs start where wi > 0; real eigenvalues and second members are skipped; ties keep index order;
  // values of 1e200 and more are never chosen.
  const double wi[] = {0, 3, -3, 1, -1, 0, 3, -3, 2, -2, 1e200, -1e200, INFINITY, -INFINITY, 0.5};
  const long n = sizeof wi / sizeof wi[0];
  EXPECT_EQ(choose_pairs(wi, n, 10), (std::vector<long>{3, 8, 1, 6}));
  EXPECT_EQ(choose_pairs(wi, n, 2), (std::vector<long>{3, 8}));
  EXPECT_EQ(choose_pairs(wi, n, 0), (std::vector<long>{}));
  // The last entry has no partner inside the list.
  EXPECT_EQ(choose_pairs(wi + 14, 1, 5), (std::vector<long>{}));
}

TEST(DenseSolver, NoMagneticCellMakesNoLapackCall) {
  RunState st;
  test::make_grid(st, 2, 1, 0, 5, 5, 5, {{1.3e8, 800}});
  test::make_tensor(st, false);
  test::number_by_hand(st);
  ASSERT_EQ(st.eigen.nmag, 0);
  const Solved s = solve_dense(st, 4);
  EXPECT_EQ(s.info, 0);
  for (int k = 1; k <= 4; ++k) EXPECT_EQ(s.w(k), cplx(0, 0));
  EXPECT_EQ(test::split_lines(s.printed).size(), 2u);
}

TEST(DenseSolver, MatrixThatIsNotFiniteTakesNoMode) {
  // A field that is not a number makes no matrix LAPACK could take: a warning, and the mode set stays zero.
  RunState st = small_element(0.0);
  st.dyn.h(1, 1, 0, 3) = NAN;
  test::number_by_hand(st);
  testing::internal::CaptureStderr();
  const Solved s = solve_dense(st, 3);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(s.info, 0);
  EXPECT_NE(err.find("not finite"), std::string::npos) << err;
  EXPECT_EQ(test::split_lines(s.printed).size(), 2u) << s.printed;
  for (int k = 1; k <= 3; ++k) {
    EXPECT_EQ(s.w(k), cplx(0, 0));
    for (int p = 1; p <= st.eigen.nmag; ++p) EXPECT_EQ(s.modes(p, 1, k), cplx(0, 0));
  }
}

}  // namespace
}  // namespace navek
