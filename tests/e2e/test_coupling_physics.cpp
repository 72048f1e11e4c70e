// The drive coupling, the absorption spectrum and the runs in time checked against each other and against
// the physics of precession, as a user runs them: a single cell couples to a drive by the overlap of the
// drive with its circular precession and absorbs at its eigenfrequency; the same state solved by either
// solver couples alike; a tilted cell rings at its eigenfrequency and decays at its decay rate; an element
// driven at a mode's frequency absorbs far more than one driven between two modes. Permalloy in CGS with
// lengths in nm (MS 800 emu/cm^3, A 1.3e8, fields in Oe), GYRO 0.017588 rad/(ns Oe).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <string>
#include <vector>

#include "tests/support/output_files.h"
#include "tests/support/run_navek.h"

namespace navek::test {
namespace {

using cplx = std::complex<double>;

constexpr double kGyro = 0.017588;  // rad per ns and Oe
constexpr double kMs = 800;         // emu/cm^3
constexpr double kPi = 3.14159265358979323846;

const std::string kPermalloy = "LOAD_MAT\n1\n1.3e8 800\nSET_CELL\n5 5 5\nSET_GYRO\n0.017588\n";

// One 5 nm cube of permalloy magnetized along +z in 1000 Oe along z, with damping 0.01. A cube's
// demagnetizing field is parallel to M, so the cell precesses at GYRO H = 17.588 rad/ns and decays at
// BETA GYRO H = 0.17588 per ns; its mode is circular, counter-clockwise about z.
std::string cube(const std::string& direction = "0 0 1") {
  return kPermalloy + "MASQUE_CREATE\n5 5 5\nADD_SHAPE\n3\n5 5 5 0 0 0 1\nTENSOR_CREATE\n0\nINIT_M\n2\n" +
         direction + "\nADD_EXT_FIELD\n1\n0 0 1000\nSET_BETA\n0.01\n";
}

// The coupling of a mode is the product of the projection of the torque m x h on its left vector and of
// the drive on its right vector, the pair scaled to a unit product. For the cube's circular mode e =
// (1, i, 0)/sqrt 2 (in Cartesian components) that is C = i MS |h . conj(e)|^2: i MS/2 for a unit linear
// drive across the axis (its co-rotating half), four times that for twice the drive, 2 i MS for a
// co-rotating circular drive (1, i, 0), nothing for the counter-rotating one and for a drive along M. The
// drive perpendicular to M (SET_HRF 4) of amplitude 1 along x is the linear drive -y.
TEST(CouplingPhysics, SingleCellCouplesByTheOverlapOfTheDriveWithItsPrecession) {
  struct Drive {
    const char* set_hrf;  // the lines of SET_HRF; for a uniform drive XR XI YR YI ZR ZI
    double im_c;
  };
  const Drive drives[] = {{"1\n1 0 0 0 0 0", kMs / 2}, {"1\n2 0 0 0 0 0", 4 * kMs / 2},
                          {"1\n0 0 1 0 0 0", kMs / 2}, {"1\n0 1 0 0 0 0", kMs / 2},
                          {"1\n1 0 0 1 0 0", 2 * kMs}, {"1\n1 0 0 -1 0 0", 0},
                          {"1\n0 0 0 0 1 0", 0},       {"4\n1\n3 0 0", kMs / 2}};
  std::string script = cube() + "CALC_FIELD\nSOLVE_MATRIX\n-1\nOMEGA_PRINT\nomega.txt\n";
  for (std::size_t d = 0; d < std::size(drives); ++d)
    script +=
        "SET_HRF\n" + std::string(drives[d].set_hrf) + "\nCALC_C\nPRINT_C\nc" + std::to_string(d) + ".txt\n";
  TempDir dir;
  const RunResult r = run_navek(dir, script + "END\n");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(read_file(dir / "omega.txt"), "     1                 17.58800                 -0.17588\n");
  for (std::size_t d = 0; d < std::size(drives); ++d) {
    SCOPED_TRACE(drives[d].set_hrf);
    const auto c = numeric_rows(dir / ("c" + std::to_string(d) + ".txt"));
    ASSERT_EQ(c.size(), 1u);
    EXPECT_NEAR(c[0][1], 0.0, 1e-6);
    EXPECT_NEAR(c[0][2], drives[d].im_c, 1e-6);
  }
}

// The absorption of the cube: 0.5 w |Re(C / (w - W))|, a Lorentzian of half-width BETA GYRO H about the
// eigenfrequency, of height 0.5 w |C| / |Im W| = 0.5 (1000 Oe) (400) / (10 Oe) = 20000 in the program's
// internal units. Its largest value lies on the scan point nearest 17.588 rad/ns (step 0.01 rad/ns), and
// is mode 1's.
TEST(CouplingPhysics, SingleCellAbsorbsAtItsEigenfrequency) {
  TempDir dir;
  const RunResult r = run_navek(dir, cube() +
                                         "CALC_FIELD\nSOLVE_MATRIX\n-1\nSET_HRF\n1\n1 0 0 0 0 0\nCALC_C\n"
                                         "PRINT_ABS\nabs.txt\n0.01\nEND\n");
  ASSERT_EQ(r.status, 0) << r.err;
  const auto rows = numeric_rows(dir / "abs.txt");
  // The band of the one coupled mode, widened to 0.7 .. 1.5 times its frequency.
  ASSERT_GT(rows.size(), 1000u);
  EXPECT_NEAR(rows.front()[0], 0.7 * 17.588, 1e-9);
  EXPECT_LT(rows.back()[0], 1.5 * 17.588);
  const auto peak = std::max_element(rows.begin(), rows.end(), [](auto& a, auto& b) { return a[1] < b[1]; });
  EXPECT_NEAR((*peak)[0], 17.588, 0.01);
  EXPECT_NEAR((*peak)[1], 20000, 20);  // the scan point lies 0.004 rad/ns off the centre
  EXPECT_EQ((*peak)[2], 1);
  // Half the height at one half-width, 0.17588 rad/ns, from the centre.
  const auto half = std::min_element(rows.begin(), rows.end(), [](auto& a, auto& b) {
    return std::abs(a[0] - (17.588 + 0.17588)) < std::abs(b[0] - (17.588 + 0.17588));
  });
  EXPECT_NEAR((*half)[1] / (*peak)[1], 0.5, 0.03);
}

// A column of six cubes along z, magnetized and biased along z: every mode precesses circularly, so its
// left vector is its right vector up to a factor. The Arnoldi path takes the right vectors as left ones
// and its vectors come with another phase and scale than the dense solver's: the couplings are the same.
// (Modes that precess on ellipses, as in a film, have left vectors that differ from the right ones; the
// Arnoldi path has none, so their couplings differ between the two solvers.)
TEST(CouplingPhysics, CouplingsOfCircularModesDoNotDependOnTheSolver) {
  const std::string column = kPermalloy +
                             "MASQUE_CREATE\n5 5 30\nADD_SHAPE\n3\n5 5 30 0 0 0 1\nTENSOR_CREATE\n0\n"
                             "INIT_M\n2\n0 0 1\nADD_EXT_FIELD\n1\n0 0 1000\nSET_BETA\n0.01\nCALC_FIELD\n";
  const std::string couple = "SET_HRF\n1\n1 0 0.5 0.3 1 0\nCALC_C\nPRINT_C\nc.txt\nEND\n";
  TempDir dense_dir;
  RunResult r = run_navek(dense_dir, column + "SOLVE_MATRIX\n3\n" + couple);
  ASSERT_EQ(r.status, 0) << r.err;
  const auto dense = numeric_rows(dense_dir / "c.txt");
  const ModeFile dense_modes = read_mode_file(dense_dir / "eig.dat");
  ASSERT_EQ(dense.size(), 3u);
  EXPECT_GT(dense[0][2], 1000.0);  // the uniform precession couples strongly
  TempDir dir;
  r = run_navek(dir, column + "SOLVE_MATRIX_AR\n1\n3 6\n" + couple);
  ASSERT_EQ(r.status, 0) << r.err;
  const auto arnoldi = numeric_rows(dir / "c.txt");
  const ModeFile arnoldi_modes = read_mode_file(dir / "eig.dat");
  ASSERT_EQ(arnoldi.size(), 3u);
  double largest_change = 0;
  for (std::size_t k = 0; k < 3; ++k) {
    SCOPED_TRACE(k + 1);
    EXPECT_NEAR(mode_overlap(arnoldi_modes.modes[k], dense_modes.modes[k]), 1.0, 1e-9);
    for (std::size_t p = 0; p < 6; ++p)
      for (std::size_t c = 0; c < 2; ++c)
        largest_change =
            std::max(largest_change, std::abs(arnoldi_modes.modes[k][p][c] - dense_modes.modes[k][p][c]));
    for (std::size_t col = 1; col <= 4; ++col) EXPECT_NEAR(arnoldi[k][col], dense[k][col], 2e-6) << col;
  }
  EXPECT_GT(largest_change, 0.01);  // the vectors themselves differ
}

// The cube tilted by atan(0.1) from its field rings down in EXEC as the Landau-Lifshitz equation with
// this damping says: the azimuth turns at omega = 17.588 rad/ns, tan(theta/2) = tan(theta0/2) exp(-lambda
// t) with lambda = 0.17588 per ns, the mean magnetization of unit length: the frequency and decay rate
// that SOLVE_MATRIX gives for the same cell (CouplingPhysics.SingleCellCouples...) in script time.
TEST(CouplingPhysics, TiltedCellRingsAtItsEigenfrequencyAndDecayRate) {
  TempDir dir;
  const RunResult r = run_navek(dir, cube("0.1 0 1") + "SET_TIMESTEP\n0.001\nEXEC\n10 0 trace.dat\nEND\n");
  ASSERT_EQ(r.status, 0) << r.err;
  const auto trace = numeric_rows(dir / "trace.dat");
  ASSERT_GE(trace.size(), 10001u);  // a record per step of 1 ps up to 10 ns
  EXPECT_GE(trace.back()[0], 10.0 - 1e-9);
  const double omega = kGyro * 1000, lambda = 0.01 * omega, theta0 = std::atan(0.1);
  for (const auto& row : trace) {
    const double t = row[0], theta = 2 * std::atan(std::tan(theta0 / 2) * std::exp(-lambda * t));
    EXPECT_NEAR(row[1], std::sin(theta) * std::cos(omega * t), 2e-6) << t;
    EXPECT_NEAR(row[2], std::sin(theta) * std::sin(omega * t), 2e-6) << t;
    EXPECT_NEAR(row[3], std::cos(theta), 2e-6) << t;
    EXPECT_NEAR(row[1] * row[1] + row[2] * row[2] + row[3] * row[3], 1.0, 4e-6) << t;
  }
}

// A 30 x 15 x 5 nm element relaxed in 1000 Oe along x, damping 0.01, driven by a weak uniform field of
// 2 Oe along z: once at its lowest mode's frequency omega_1 (the quasi-uniform mode, the one this drive
// couples to) and once half-way to the second mode. After 6 ns (over four decay times) the response is
// steady; the power the drive puts in is the work rate <h . dm/dt> = omega h a_s / 2 per cell (in units of
// MS), a_s the part of the mean m_z in quadrature with the drive. For one Lorentzian mode the ratio of the
// two is ((omega_mid - omega_1)^2 + lambda^2) / lambda^2, about 900 here; the other modes and the damping
// term of the drive itself add absorption off resonance, so the check is a factor above 100, and the
// absorption spectrum of the same modes (PRINT_ABS) must favour the resonance as strongly.
TEST(CouplingPhysics, DrivenAtAModeFrequencyAbsorbsMoreThanBetweenModes) {
  const std::string element = kPermalloy +
                              "MASQUE_CREATE\n30 15 5\nADD_SHAPE\n3\n30 15 5 0 0 0 1\nTENSOR_CREATE\n0\n"
                              "INIT_M\n4\nADD_EXT_FIELD\n1\n1000 0 0\nRELAX\n1 1e-12 0.5\nSET_BETA\n0.01\n"
                              "SET_HRF\n1\n0 0 0 0 2 0\n";
  TempDir dir;
  RunResult r = run_navek(dir, element +
                                   "CALC_FIELD\nSOLVE_MATRIX\n-1\nCALC_C\nPRINT_C\nc.txt\n"
                                   "PRINT_ABS\nabs.txt\n0.01\nEND\n");
  ASSERT_EQ(r.status, 0) << r.err;
  const auto modes = numeric_rows(dir / "c.txt");
  ASSERT_EQ(modes.size(), 18u);
  const double w1 = modes[0][3], lambda1 = -modes[0][4], mid = 0.5 * (modes[0][3] + modes[1][3]);
  EXPECT_GT(modes[0][2], 100 * std::abs(modes[1][2]));  // the drive couples to mode 1, not to mode 2

  // Absorbed power, from the trace, at each drive frequency.
  auto absorbed = [&](double w) {
    TempDir run;
    const RunResult e = run_navek(
        run, element + "SET_TIMESTEP\n0.001\nEXEC\n8 0 trace.dat\n" + std::to_string(w) + "\nEND\n");
    EXPECT_EQ(e.status, 0) << e.err;
    double quadrature = 0, mean = 0;
    std::size_t n = 0;
    const double start = 8 - 2 * kPi / w * std::floor(2 * w / (2 * kPi));  // whole periods up to 8 ns
    const auto trace = numeric_rows(run / "trace.dat");
    for (const auto& row : trace)
      if (row[0] >= start && row[0] < 8) mean += row[3], ++n;
    mean /= static_cast<double>(n);
    for (const auto& row : trace)
      if (row[0] >= start && row[0] < 8) quadrature += (row[3] - mean) * std::sin(w * row[0]);
    quadrature *= 2 / static_cast<double>(n);
    return 0.5 * w * 2 * quadrature;  // omega h a_s / 2 with h = 2 Oe
  };
  const double on = absorbed(w1), off = absorbed(mid);
  SCOPED_TRACE(testing::Message() << "on " << on << " off " << off << " Lorentzian ratio "
                                  << ((mid - w1) * (mid - w1) + lambda1 * lambda1) / (lambda1 * lambda1));
  EXPECT_GT(on, 0.0);
  EXPECT_GT(on, 100 * std::abs(off));

  // The spectrum, at its scan points nearest the two frequencies.
  const auto spectrum = numeric_rows(dir / "abs.txt");
  auto at = [&](double w) {
    return (*std::min_element(spectrum.begin(), spectrum.end(),
                              [w](auto& a, auto& b) { return std::abs(a[0] - w) < std::abs(b[0] - w); }))[1];
  };
  EXPECT_GT(at(w1), 100 * at(mid));
}

}  // namespace
}  // namespace navek::test
