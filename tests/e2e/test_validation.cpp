// Validation of the program's answers by physics that crosses its subsystems, run as a user runs it:
// (a) the lowest mode of a saturated thin square against the Kittel formula of its demagnetizing factors,
// (b) the ringdown of a tilted element against its lowest eigenmode, (c) the Arnoldi solutions against
// the dense one, and (d) the FFT field against the direct sum on samples of two materials. Permalloy in CGS
// units with lengths in nm: MS 800 emu/cm^3, A 1.3e8, fields in Oe, GYRO 0.017588 rad/(ns Oe).
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <complex>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/output_files.h"
#include "tests/support/run_navek.h"

namespace navek::test {
namespace {

constexpr double kGyro = 0.017588;  // rad per ns and Oe
constexpr double kMs = 800;         // emu/cm^3
constexpr double kPi = 3.14159265358979323846;

const std::string kPermalloy = "LOAD_MAT\n1\n1.3e8 800\nSET_CELL\n5 5 5\nSET_GYRO\n0.017588\n";

// Column `col` of the rows of a text table.
std::vector<double> column(const std::vector<std::vector<double>>& rows, std::size_t col) {
  std::vector<double> v;
  for (const auto& r : rows) v.push_back(r.at(col));
  return v;
}

// ---------------------------------------------------------------------------------------------------
// (a) A thin permalloy square, 40 x 40 x 5 nm in 5 nm cells, saturated along x by a strong in-plane field
// H. Its uniform precession has the Kittel frequency
//   omega_K = GYRO sqrt((H + 4 pi MS (Ny - Nx)) (H + 4 pi MS (Nz - Nx))),
// with N the magnetometric demagnetizing factors of the prism (Aharoni's closed form: Nx = Ny = 0.11328,
// Nz = 0.77344; omega_K = 226.856 rad/ns at 10 kOe, 405.949 rad/ns at 20 kOe). The lowest eigenmode is the
// quasi-uniform one, but not exactly uniform: the static field inside the square is weaker near the two edges
// normal to the field (their magnetic charges), so the mode leans on them and lies a little below omega_K.
// Exchange over 40 nm keeps that shift small, and a stronger field makes the spread of the demagnetizing
// field relatively smaller. Checked: below omega_K by less than 2 % at 10 and at 20 kOe (1.4 % and 0.8 %
// here), and closer at 20 kOe. A wrong factor of the tensor, the field, GYRO or the frequency scale would
// miss by far more.

struct KittelRun {
  double omega1 = 0;  // lowest eigenfrequency, rad/ns
  double kittel = 0;  // from the macro tensor of the same element
  double kittel_aharoni = 0;
};

KittelRun thin_square_in_field(int h) {
  TempDir dir;
  const RunResult r =
      run_navek(dir, kPermalloy +
                         "MASQUE_CREATE\n40 40 5\nADD_SHAPE\n3\n40 40 5 0 0 0 1\nTENSOR_CREATE\n0\n"
                         "TENSOR_MACRO\nINIT_M\n4\nADD_EXT_FIELD\n1\n" +
                         std::to_string(h) +
                         " 0 0\nRELAX\n1 1e-12 0.5\nCALC_FIELD\nSOLVE_MATRIX\n-1\n"
                         "OMEGA_PRINT\nomega.txt\nSET_HRF\n1\n0 0 1 0 0 0\nCALC_C\n"
                         "PRINT_C\nc.txt\nEND\n");
  EXPECT_EQ(r.status, 0) << r.err;
  KittelRun k;
  // The macro tensor: T = -4 pi N plus the mean exchange of the neighbours, which is the same on every
  // diagonal entry and drops out of the differences.
  const std::array<double, 9> t = read_tensor_self_block(dir / "macro.dat");
  const std::array<double, 3> n = prism_factors(40, 40, 5);
  EXPECT_NEAR(t[0], t[4], 1e-12);
  EXPECT_NEAR(t[0] - t[8], 4 * kPi * (n[2] - n[0]), 1e-9);
  k.kittel = kGyro * std::sqrt((h + kMs * (t[0] - t[4])) * (h + kMs * (t[0] - t[8])));
  k.kittel_aharoni =
      kGyro * std::sqrt((h + 4 * kPi * kMs * (n[1] - n[0])) * (h + 4 * kPi * kMs * (n[2] - n[0])));
  const auto omega = numeric_rows(dir / "omega.txt");
  EXPECT_EQ(omega.size(), 64u);
  k.omega1 = omega.at(0).at(1);
  // The lowest mode is the one a uniform drive couples to most strongly: the quasi-uniform mode.
  const std::vector<double> coupling = column(numeric_rows(dir / "c.txt"), 2);
  EXPECT_EQ(std::max_element(coupling.begin(), coupling.end(),
                             [](double a, double b) { return std::abs(a) < std::abs(b); }) -
                coupling.begin(),
            0);
  return k;
}

TEST(Validation, ThinSquareInAStrongFieldPrecessesAtTheKittelFrequency) {
  const KittelRun k10 = thin_square_in_field(10000);
  const KittelRun k20 = thin_square_in_field(20000);
  for (const KittelRun* k : {&k10, &k20}) {
    EXPECT_NEAR(k->kittel, k->kittel_aharoni, 1e-9 * k->kittel);
    const double shift = k->omega1 / k->kittel - 1;
    SCOPED_TRACE(testing::Message() << "omega1 " << k->omega1 << " Kittel " << k->kittel << " shift "
                                    << shift);
    EXPECT_LT(shift, 0.0);
    EXPECT_GT(shift, -0.02);
  }
  EXPECT_LT(std::abs(k20.omega1 / k20.kittel - 1), 0.75 * std::abs(k10.omega1 / k10.kittel - 1));
}

// The same square uniformly magnetized along x (not relaxed) and numbered as one position (SET_SCALE
// 8 8 1): its one mode is the uniform precession by construction, and the energy of a uniform state is
// that of the magnetometric factors whatever the local fields, so it precesses at omega_K exactly (to the
// five decimals of the table).
TEST(Validation, UniformSquareAsOnePositionPrecessesExactlyAtTheKittelFrequency) {
  TempDir dir;
  const RunResult r =
      run_navek(dir, kPermalloy +
                         "MASQUE_CREATE\n40 40 5\nADD_SHAPE\n3\n40 40 5 0 0 0 1\nTENSOR_CREATE\n0\n"
                         "INIT_M\n4\nADD_EXT_FIELD\n1\n10000 0 0\nCALC_FIELD\nSET_SCALE\n8 8 1\n"
                         "SOLVE_MATRIX\n-1\nOMEGA_PRINT\nomega.txt\nEND\n");
  ASSERT_EQ(r.status, 0) << r.err;
  const auto omega = numeric_rows(dir / "omega.txt");
  ASSERT_EQ(omega.size(), 1u);
  const std::array<double, 3> n = prism_factors(40, 40, 5);
  const double h = 10000;
  EXPECT_NEAR(omega[0][1],
              kGyro * std::sqrt((h + 4 * kPi * kMs * (n[1] - n[0])) * (h + 4 * kPi * kMs * (n[2] - n[0]))),
              1e-5);
}

// ---------------------------------------------------------------------------------------------------
// (b) Ringdown. A 30 x 15 x 5 nm element relaxed in 1000 Oe along x; its modes are solved about that
// state with the damping BETA = 0.002. Then the state is tilted a little: relaxed again with 100 Oe added
// along y, the 100 Oe taken away, and left to ring for 5 ns without drive. The mean magnetization of the
// trace oscillates at the modes that have a net moment, above all the lowest (quasi-uniform) one. Its
// spectrum (a Hann-windowed DFT) must peak at the lowest eigenfrequency within the resolution 2 pi / T of
// the record (64.56 against 64.57 rad/ns here, the resolution 1.26 rad/ns), and the ringing must decay at
// the mode's decay rate -Im omega_1 within 5 % (0.1473 against 0.1479 per ns here).

// |DFT|^2 of y at angular frequency w, y sampled at times t.
double power_at(const std::vector<double>& t, const std::vector<double>& y, double w) {
  std::complex<double> s = 0;
  for (std::size_t k = 0; k < t.size(); ++k) s += y[k] * std::polar(1.0, w * t[k]);
  return std::norm(s);
}

// Amplitude of the oscillation at w of y over the samples with t0 <= t < t1.
double amplitude_at(const std::vector<double>& t, const std::vector<double>& y, double w, double t0,
                    double t1) {
  std::vector<double> ts, ys;
  double mean = 0;
  for (std::size_t k = 0; k < t.size(); ++k)
    if (t[k] >= t0 && t[k] < t1) ts.push_back(t[k]), ys.push_back(y[k]), mean += y[k];
  mean /= static_cast<double>(ys.size());
  for (double& v : ys) v -= mean;
  return 2 * std::sqrt(power_at(ts, ys, w)) / static_cast<double>(ys.size());
}

TEST(Validation, RingdownOfATiltedElementRingsAtItsLowestMode) {
  TempDir dir;
  const RunResult r = run_navek(
      dir, kPermalloy +
               "MASQUE_CREATE\n30 15 5\nADD_SHAPE\n3\n30 15 5 0 0 0 1\nTENSOR_CREATE\n0\nINIT_M\n4\n"
               "ADD_EXT_FIELD\n1\n1000 0 0\nRELAX\n1 1e-12 0.5\nSET_BETA\n0.002\nCALC_FIELD\n"
               "SOLVE_MATRIX\n-1\nOMEGA_PRINT\nomega.txt\n"
               "SET_BETA\n0\nADD_EXT_FIELD\n1\n0 100 0\nRELAX\n1 1e-12 0.5\nADD_EXT_FIELD\n1\n0 -100 0\n"
               "SET_BETA\n0.002\nSET_TIMESTEP\n0.001\nEXEC\n5 0 trace.dat\nEND\n");
  ASSERT_EQ(r.status, 0) << r.err;
  const auto omega = numeric_rows(dir / "omega.txt");
  ASSERT_EQ(omega.size(), 18u);
  const double w1 = omega[0][1], decay1 = -omega[0][2];
  // The highest mode bounds the fourth-order Runge-Kutta step: omega_max DT within its stability limit.
  EXPECT_LT(omega.back()[1] * 0.001, 2.5);

  const auto trace = numeric_rows(dir / "trace.dat");
  ASSERT_GE(trace.size(), 5001u);  // a record per step of 1 ps up to 5 ns
  const std::vector<double> t = column(trace, 0);
  std::vector<double> my = column(trace, 2);
  const double duration = t.back() - t.front();
  EXPECT_GT(*std::max_element(my.begin(), my.end()), 0.02);  // the tilt: about 2.6 degrees
  double mean = 0;
  for (double v : my) mean += v;
  mean /= static_cast<double>(my.size());
  const double n = static_cast<double>(my.size() - 1);
  for (std::size_t k = 0; k < my.size(); ++k)
    my[k] = (my[k] - mean) * 0.5 * (1 - std::cos(2 * kPi * static_cast<double>(k) / n));

  // The peak of the spectrum up to three times the lowest mode: a coarse scan, then a fine one about it.
  const double resolution = 2 * kPi / duration;
  double best = 0, peak = 0;
  for (double w = 2; w < 3 * w1; w += resolution / 8)
    if (const double p = power_at(t, my, w); p > best) best = p, peak = w;
  for (double w = peak - resolution / 8; w < peak + resolution / 8; w += resolution / 400)
    if (const double p = power_at(t, my, w); p > best) best = p, peak = w;
  SCOPED_TRACE(testing::Message() << "peak " << peak << " omega1 " << w1 << " resolution " << resolution);
  EXPECT_NEAR(peak, w1, resolution);

  // The decay: the amplitude at omega_1 over ten periods at the start and at the end of the record.
  const std::vector<double> mz = column(trace, 3);
  const double ten = 10 * 2 * kPi / w1;
  const double a0 = amplitude_at(t, mz, w1, 0, ten), a1 = amplitude_at(t, mz, w1, 4, 4 + ten);
  EXPECT_NEAR(std::log(a0 / a1) / 4, decay1, 0.05 * decay1);
}

// ---------------------------------------------------------------------------------------------------
// (c) One relaxed state, three solvers: the dense SOLVE_MATRIX and the Arnoldi SOLVE_MATRIX_AR on the
// dense matrix and on the sparse matrix with a cut-off (1000 nm) larger than the sample, which is then
// the same matrix. Two states, with damping: a 30 x 20 x 10 nm element relaxed in 300 Oe along a
// diagonal of the plane (not uniform, and without a symmetry that could make modes degenerate), one cell
// per position; and a disk of 60 nm by 10 nm relaxed from a vortex in 200 Oe, numbered by the radius rule
// (cells within 10 nm of the centre alone, the others in columns of 2 x 2 cells through both layers). The
// four lowest modes agree in frequency and decay rate to 1e-10 (1e-14 here: ARPACK iterates to machine
// precision), and their vectors agree up to a complex factor.

TEST(Validation, ArnoldiModesAreTheLowestDenseModes) {
  struct State {
    const char* name;
    const char* sample;     // mask and tensor
    const char* field;      // the static field
    const char* start;      // the starting state
    const char* numbering;  // a numbering command, or none
    int positions;
  };
  const State states[] = {
      {"element", "MASQUE_CREATE\n30 20 10\nADD_SHAPE\n3\n30 20 10 0 0 0 1\nTENSOR_CREATE\n0\n", "212 212 0",
       "4", "", 48},
      {"vortex disk", "MASQUE_CREATE\n60 60 10\nADD_SHAPE\n4\n60 60 10 0 0 0 1\nTENSOR_CREATE\n0\n",
       "200 0 0", "1", "SET_SCALE_R\n10 2 2\n", 56},
  };
  for (const State& state : states) {
    SCOPED_TRACE(state.name);
    // The state is relaxed once; each solver run reads it back and computes its field.
    const std::string sample = kPermalloy + state.sample;
    const std::string field = "ADD_EXT_FIELD\n1\n" + std::string(state.field) + "\n";
    TempDir relax_dir;
    RunResult r = run_navek(relax_dir, sample + "INIT_M\n" + state.start + "\n" + field +
                                           "RELAX\n1 1e-8 0.5\nM_SAVE\n2 relaxed.dat\nEND\n");
    ASSERT_EQ(r.status, 0) << r.err;
    auto solve = [&](const TempDir& dir, const std::string& command) {
      std::filesystem::copy_file(relax_dir / "relaxed.dat", dir / "relaxed.dat");
      const RunResult s =
          run_navek(dir, sample + "M_LOAD\n2 relaxed.dat\n" + field + "SET_BETA\n0.01\nCALC_FIELD\n" +
                             state.numbering + command + "END\n");
      EXPECT_EQ(s.status, 0) << s.err;
      return read_mode_file(dir / "eig.dat");
    };
    TempDir dense_dir;
    const ModeFile dense = solve(dense_dir, "SOLVE_MATRIX\n4\n");
    ASSERT_EQ(dense.w.size(), 4u);
    EXPECT_EQ(dense.nmag, state.positions);
    for (const char* lines : {"1\n4 12\n", "2\n4 12\n1000\n"}) {
      SCOPED_TRACE(lines);
      TempDir dir;
      const ModeFile arnoldi = solve(dir, std::string("SOLVE_MATRIX_AR\n") + lines);
      ASSERT_EQ(arnoldi.w.size(), 4u);
      EXPECT_EQ(read_file(dir / "eig.dat"), read_file(dir / "eigl.dat"));  // no left modes on this path
      for (std::size_t k = 0; k < 4; ++k) {
        SCOPED_TRACE(k + 1);
        EXPECT_NEAR(arnoldi.w[k].real(), dense.w[k].real(), 1e-10 * dense.w[k].real());
        EXPECT_NEAR(arnoldi.w[k].imag(), dense.w[k].imag(), 1e-10 * dense.w[k].real());
        EXPECT_NEAR(mode_overlap(arnoldi.modes[k], dense.modes[k]), 1.0, 1e-10);
      }
    }
  }
}

// ---------------------------------------------------------------------------------------------------
// (d) The two field methods on one sample of two materials (permalloy and a harder material with an
// anisotropy), non-cubic cells, a static field and a non-uniform magnetization (the vortex of INIT_M).
// The sample has fewer than 300 cells, so CALC_FIELD sums directly; a Runge-Kutta RELAX trial always ends
// with an FFT field, so the RELAX whose tolerance stops it after its second step leaves the FFT field of
// its final state, which CALC_FIELD (damping off, as in that FFT field) then sums directly. Both fields on
// every magnetic cell agree to rounding (1e-12 of the largest field; 2e-15 here). Two layers use the 3-D
// transform, one layer the 2-D one.

// The cell count that MASQUE_INFO printed (the line before its confirmation).
int magnetic_cells(const RunResult& r) {
  const std::vector<std::string> lines = r.out_lines();
  const auto ok = std::find(lines.begin(), lines.end(), " MASQUE_INFO ok");
  return ok == lines.begin() || ok == lines.end() ? -1 : std::stoi(*(ok - 1));
}

// The direct-sum field agrees with the FFT field on every cell of the direct one's file (listed first in
// both), to rounding: 1e-12 of the largest field.
void expect_same_fields(const std::vector<CellVector>& direct, const std::vector<CellVector>& fft) {
  ASSERT_GE(fft.size(), direct.size());
  double largest = 0, diff = 0;
  for (std::size_t c = 0; c < direct.size(); ++c) {
    ASSERT_EQ(fft[c].i, direct[c].i);
    ASSERT_EQ(fft[c].j, direct[c].j);
    ASSERT_EQ(fft[c].k, direct[c].k);
    for (std::size_t a = 0; a < 3; ++a) {
      largest = std::max(largest, std::abs(direct[c].v[a]));
      diff = std::max(diff, std::abs(fft[c].v[a] - direct[c].v[a]));
    }
  }
  SCOPED_TRACE(testing::Message() << "largest field " << largest << " Oe, largest difference " << diff);
  EXPECT_GT(largest, 1000.0);
  EXPECT_LT(diff, 1e-12 * largest);
}

TEST(Validation, FftFieldEqualsTheDirectSumOnATwoMaterialSample) {
  const std::pair<const char*, const char*> samples[] = {
      {"three layers",
       "MASQUE_CREATE\n50 40 9\nADD_SHAPE\n4\n50 40 9 0 0 0 1\nADD_SHAPE\n3\n15 12 6 10 8 0 2\n"},
      {"one layer",
       "MASQUE_CREATE\n90 72 3\nADD_SHAPE\n4\n90 72 3 0 0 0 1\nADD_SHAPE\n3\n25 16 3 30 24 0 2\n"},
  };
  for (const auto& [name, sample] : samples) {
    SCOPED_TRACE(name);
    TempDir dir;
    const RunResult r = run_navek(
        dir, std::string("LOAD_MAT\n2\n1.3e8 800\n3e8 1400\nSET_CELL\n5 4 3\n") + sample +
                 "MASQUE_INFO\nTENSOR_CREATE\n0\nADD_ANISOTROPY\n2 0 0 1 5e6\nINIT_M\n1\n"
                 "ADD_EXT_FIELD\n1\n100 -50 300\nSET_BETA\n0.5\nSET_TIMESTEP\n0.0001\n"
                 "RELAX\n1 0.9 0\nH_SAVE\n2 fft.dat\nSET_BETA\n0\nCALC_FIELD\nH_SAVE\n2 direct.dat\n"
                 "END\n");
    ASSERT_EQ(r.status, 0) << r.err;
    const int cells = magnetic_cells(r);
    EXPECT_GT(cells, 150);
    EXPECT_LE(cells, 300);
    const auto direct = read_vector_file(dir / "direct.dat");
    EXPECT_EQ(direct.size(), static_cast<std::size_t>(cells));
    expect_same_fields(direct, read_vector_file(dir / "fft.dat"));
  }
}

// The switch between the methods itself: CALC_FIELD sums directly up to 300 magnetic cells and convolves
// by FFT above. A two-material sample of exactly 300 cells, in a vortex, with a static field and the
// damping term on (BETA = 0.3), gets its field by the direct sum; the same sample with one more cell far
// from the others (301 cells), magnetized from the first run's file so that the new cell holds no
// magnetization, gets it by FFT. The new cell adds no field, so the two fields agree on the 300 cells.
TEST(Validation, FieldIsTheSameJustBelowAndJustAboveThreeHundredCells) {
  const std::string sample =
      "LOAD_MAT\n2\n1.3e8 800\n3e8 1400\nSET_CELL\n5 5 5\nMASQUE_CREATE\n120 75 10\n"
      "ADD_SHAPE\n3\n100 75 5 0 0 0 1\nADD_SHAPE\n3\n30 25 5 35 25 0 2\n";
  const std::string field = "TENSOR_CREATE\n0\nADD_ANISOTROPY\n2 0 0 1 5e6\n";
  const std::string rest = "ADD_EXT_FIELD\n1\n100 -50 300\nSET_BETA\n0.3\nCALC_FIELD\n";
  TempDir below, above;
  RunResult r = run_navek(below, sample + "MASQUE_INFO\n" + field + "INIT_M\n1\n" + rest +
                                     "M_SAVE\n2 m.dat\nH_SAVE\n2 h.dat\nEND\n");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(magnetic_cells(r), 300);
  std::filesystem::copy_file(below / "m.dat", above / "m.dat");
  r = run_navek(above, sample + "ADD_SHAPE\n3\n5 5 5 115 70 5 1\nMASQUE_INFO\n" + field +
                           "M_LOAD\n2 m.dat\n" + rest + "H_SAVE\n2 h.dat\nEND\n");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(magnetic_cells(r), 301);
  const auto direct = read_vector_file(below / "h.dat");
  const auto fft = read_vector_file(above / "h.dat");
  ASSERT_EQ(direct.size(), 300u);
  ASSERT_EQ(fft.size(), 301u);
  EXPECT_EQ(fft.back().i, 23);  // the new cell is the last one listed
  expect_same_fields(direct, fft);
}

}  // namespace
}  // namespace navek::test
