// SET_HRF, CALC_C, PRINT_C and PRINT_ABS run in-process: every drive pattern, the coupling table's
// layout, the band rule and the GYRO scaling of the spectrum, and the error paths.
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>

#include "tests/analysis/mode_fixture.h"

namespace navek::test {
namespace {

// Runs one handler on a script; returns standard output.
std::string run(InProcessRun& t, Handler h) {
  h(t.session());
  return t.printed();
}

// Runs a handler that must fail; returns the reason.
std::string run_error(InProcessRun& t, Handler h) {
  const std::string reason = t.run(h);
  if (reason.empty()) ADD_FAILURE() << "no error";
  return reason;
}

TEST(SetHrf, UniformDrive) {
  InTempDir dir;
  InProcessRun t("1\n1 2 3 4 5 6\n");
  make_grid(t.st(), 2, 1, 1, {1, 0, 1, 1, 1, 1, 0, 0, 1, 1, 1, 1});
  EXPECT_EQ(run(t, cmd_set_hrf), " SET_HRF ok\n");
  const FArray<cplx, 4>& h = t.st().dyn.hrf;
  for (long k = 0; k <= 1; ++k)
    for (long j = 0; j <= 1; ++j)
      for (long i = 0; i <= 2; ++i) {  // empty cells included
        EXPECT_EQ(h(i, j, k, 1), cplx(1, 2));
        EXPECT_EQ(h(i, j, k, 2), cplx(3, 4));
        EXPECT_EQ(h(i, j, k, 3), cplx(5, 6));
      }
  EXPECT_TRUE(t.st().dyn.rf_set);
}

TEST(SetHrf, RampFactorsAlongEachAxis) {
  for (int axis = 1; axis <= 3; ++axis) {
    SCOPED_TRACE(axis);
    InTempDir dir;
    InProcessRun t("2\n1 0 0 2 0 0\n" + std::to_string(axis) + "\n");
    make_grid(t.st(), 4, 4, 4);
    EXPECT_EQ(run(t, cmd_set_hrf), " SET_HRF ok\n");
    const double factor[] = {1, 0.5, 0, -0.5, -1};
    for (long i = 0; i <= 4; ++i)
      for (long j = 0; j <= 4; ++j)
        for (long k = 0; k <= 4; ++k) {
          const double f = factor[axis == 1 ? i : axis == 2 ? j : k];
          ASSERT_EQ(t.st().dyn.hrf(i, j, k, 1), cplx(f, 0));
          ASSERT_EQ(t.st().dyn.hrf(i, j, k, 2), cplx(0, 2 * f));
          ASSERT_EQ(t.st().dyn.hrf(i, j, k, 3), cplx(0, 0));
        }
  }
}

// Selectors and axes that SET_HRF does not know leave the field zero, still read their lines, confirm
// and mark the drive as set. A second SET_HRF replaces the first pattern whole.
TEST(SetHrf, UnknownSelectorsAndAxesLeaveZero) {
  const char* scripts[] = {"1\n1 1 1 1 1 1\nSET_HRF\n2\n1 1 1 1 1 1\n5\n7\n",
                           "1\n1 1 1 1 1 1\nSET_HRF\n0\n1 2 3 4 5 6\n7\n",
                           "1\n1 1 1 1 1 1\nSET_HRF\n-3\n1 2 3 4 5 6\n7\n",
                           "1\n1 1 1 1 1 1\nSET_HRF\n3\n2 drive.txt\n7\n", "1\n1 1 1 1 1 1\nSET_HRF\n5\n7\n"};
  for (const char* script : scripts) {
    SCOPED_TRACE(script);
    InTempDir dir;
    InProcessRun t(script);
    make_grid(t.st(), 2, 2, 0);
    cmd_set_hrf(t.session());
    std::string kw;
    t.session().script.read({io::ListReader::Item::word(kw)});
    cmd_set_hrf(t.session());
    std::int32_t next = 0;
    t.session().script.read({next});
    EXPECT_EQ(next, 7);  // each line read, none more
    for (const cplx& v : t.st().dyn.hrf) ASSERT_EQ(v, cplx(0, 0));
    EXPECT_TRUE(t.st().dyn.rf_set);
    EXPECT_EQ(t.printed(), " SET_HRF ok\n SET_HRF ok\n");
  }
}

// The drive-field file: a count line (I9), then per cell i, j, k (3I6) and the real and imaginary parts
// of the three components (6F20.5). Cells it does not list stay zero.
TEST(SetHrf, FromTheDriveFieldFile) {
  InTempDir dir;
  write_file(dir.dir() / "drive.txt",
             "        2\n"
             "     1     0     0             1.00000            -2.00000             0.50000"
             "             0.00000             0.00000             3.00000\n"
             "     0     1     0             0.00000             0.00000             0.00000"
             "             0.00000            -1.00000             0.00000\n");
  InProcessRun t("1\n1 1 1 1 1 1\nSET_HRF\n3\n1 drive.txt\n");
  make_grid(t.st(), 1, 1, 0);
  cmd_set_hrf(t.session());
  std::string kw;
  t.session().script.read({io::ListReader::Item::word(kw)});
  cmd_set_hrf(t.session());
  EXPECT_EQ(t.printed(), " SET_HRF ok\n SET_HRF ok\n");
  const FArray<cplx, 4>& h = t.st().dyn.hrf;
  EXPECT_EQ(h(1, 0, 0, 1), cplx(1, -2));
  EXPECT_EQ(h(1, 0, 0, 2), cplx(0.5, 0));
  EXPECT_EQ(h(1, 0, 0, 3), cplx(0, 3));
  EXPECT_EQ(h(0, 1, 0, 3), cplx(-1, 0));
  for (int c = 1; c <= 3; ++c) {  // cells the file does not list: the uniform pattern before is gone
    EXPECT_EQ(h(0, 0, 0, c), cplx(0, 0));
    EXPECT_EQ(h(1, 1, 0, c), cplx(0, 0));
    if (c < 3) {
      EXPECT_EQ(h(0, 1, 0, c), cplx(0, 0));
    }
  }
  EXPECT_TRUE(t.st().dyn.rf_set);
}

TEST(SetHrf, PerpendicularToTheMagnetization) {
  InTempDir dir;
  InProcessRun t("4\n2\n3 0 0\n");
  make_grid(t.st(), 1, 0, 0, {1, 0});
  EXPECT_EQ(run(t, cmd_set_hrf), " SET_HRF ok\n");
  const FArray<cplx, 4>& h = t.st().dyn.hrf;
  EXPECT_EQ(h(0, 0, 0, 1), cplx(0, 0));
  EXPECT_EQ(h(0, 0, 0, 2), cplx(-2, 0));
  EXPECT_EQ(h(0, 0, 0, 3), cplx(0, 0));
  for (int a = 1; a <= 3; ++a) EXPECT_EQ(h(1, 0, 0, a), cplx(0, 0));  // empty cell
  EXPECT_EQ(t.st().dyn.mprf, (std::array<double, 3>{2, 0, 0}));
}

TEST(SetHrf, Errors) {
  struct Case {
    const char* name;
    const char* script;
    int ny;
    const char* reason;
  };
  const Case cases[] = {
      {"ramp across one plane", "2\n1 0 0 0 0 0\n2\n", 0,
       "a ramp along axis 2 needs at least two cell planes; the grid has one"},
      {"zero direction", "4\n2\n0 0 0\n", 1, "the direction of the drive is the zero vector"},
      {"missing drive file", "3\n1 nodrive.txt\n", 1, "nodrive.txt"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    InTempDir dir;
    InProcessRun t(c.script);
    make_grid(t.st(), 2, c.ny, 0);
    EXPECT_NE(run_error(t, cmd_set_hrf).find(c.reason), std::string::npos);
  }
  InTempDir dir;
  InProcessRun t("1\n1 0 0 0 0 0\n");
  EXPECT_EQ(run_error(t, cmd_set_hrf), "needs a mask: give MASQUE_CREATE, STUDY_SHAPE or MASQUE_LOAD first");
}

TEST(SetHrf, ZeroDirectionWithoutAmplitudeIsNoDrive) {
  InTempDir dir;
  InProcessRun t("4\n0\n0 0 0\n");
  make_grid(t.st(), 1, 1, 0);
  EXPECT_EQ(run(t, cmd_set_hrf), " SET_HRF ok\n");
  for (const cplx& v : t.st().dyn.hrf) EXPECT_EQ(std::abs(v), 0.0);
}

// One cell at +z; mode 1 precesses counter-clockwise about z, the others are zero.
void one_cell_circular_mode(RunState& st, int nmodes) {
  make_grid(st, 0, 0, 0);
  make_modes(st, nmodes);
  set_mode(st, 1, {{cplx(1, 0), cplx(0, 1)}});
}

// CALC_C twice, then PRINT_C.
TEST(CalcC, TwiceGivesTheSameCouplingsAndTheTableLayout) {
  InTempDir dir;
  InProcessRun t("1\n1 0 0 0 0 0\nCALC_C\nPRINT_C\ncoupling.dat\n");
  RunState& st = t.st();
  one_cell_circular_mode(st, 2);
  set_mode(st, 2, {{cplx(0.5, 0), cplx(0, -0.5)}});
  st.eigen.w(1) = cplx(1.5, 0.25);
  st.dyn.gyro = 2;
  cmd_set_hrf(t.session());
  std::string kw;
  t.session().script.read({io::ListReader::Item::word(kw)});
  cmd_calc_c(t.session());
  const cplx first = st.analysis.c(1);
  cmd_calc_c(t.session());
  EXPECT_EQ(st.analysis.c(1), first);
  EXPECT_NEAR(first.imag(), 400.0, 1e-10);
  t.session().script.read({io::ListReader::Item::word(kw)});
  cmd_print_c(t.session());
  EXPECT_EQ(t.printed(), " SET_HRF ok\n CALC_C ok\n CALC_C ok\n PRINT_C ok\n");
  std::ostringstream want;
  want << "    1            0.000000          400.000000                      3.0000                      "
          "0.5000\n"
       << "    2            0.000000         -400.000000                      4.0000                      "
          "0.0400\n";
  EXPECT_EQ(dir.read("coupling.dat"), want.str());
}

TEST(CalcC, ZeroModeWarnsAndCouplesWithZero) {
  InTempDir dir;
  InProcessRun t("");
  RunState& st = t.st();
  one_cell_circular_mode(st, 2);
  st.dyn.hrf(0, 0, 0, 1) = 1.0;
  testing::internal::CaptureStderr();
  cmd_calc_c(t.session());
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("mode(s) 2 have no finite non-zero mutual product"), std::string::npos) << err;
  EXPECT_EQ(st.analysis.c(2), cplx(0, 0));
  EXPECT_NEAR(st.analysis.c(1).imag(), 400.0, 1e-10);
}

TEST(CalcC, NeedsTheModesBeforeVec3) {
  InTempDir dir;
  InProcessRun t("");
  make_grid(t.st(), 0, 0, 0);
  EXPECT_EQ(run_error(t, cmd_calc_c),
            "needs the eigenmodes: give SOLVE_MATRIX, SOLVE_MATRIX_AR or EIGEN_LOAD first");
  make_modes(t.st(), 1);
  t.st().eigen.modes_freed = true;
  EXPECT_NE(run_error(t, cmd_calc_c).find("released by VEC3"), std::string::npos);
  InProcessRun u("x.dat\n");
  EXPECT_EQ(run_error(u, cmd_print_c), "needs the couplings of the modes: give CALC_C first");
}

// Number of scan points from lo while below hi, the step added as the spectrum adds it.
std::size_t scan_points(double lo, double hi, double step) {
  std::size_t n = 0;
  for (double w = lo; w < hi; w = w + step) ++n;
  return n;
}

// Four modes with |Im C| 5, 0.01, 3, 0.04 and Re W 1..4: the threshold is 0.05, so the band runs from
// Re W 1 to 3, widened to 0.7 .. 4.5.
struct AbsSetup {
  explicit AbsSetup(const std::string& script) : t(script) {
    RunState& st = t.st();
    make_grid(st, 0, 0, 0);
    make_modes(st, 4);
    set_couplings(st, {cplx(0.1, 5), cplx(0.2, -0.01), cplx(0.3, -3), cplx(0.4, 0.04)});
    for (int k = 1; k <= 4; ++k) st.eigen.w(k) = cplx(k, 0.05);
  }
  InProcessRun t;
};

TEST(PrintAbs, BandOfTheStronglyCoupledModes) {
  InTempDir dir;
  AbsSetup a("abs.dat\n0.1\n");
  EXPECT_EQ(run(a.t, cmd_print_abs), " PRINT_ABS ok\n");
  const RunState& st = a.t.st();
  EXPECT_EQ(st.analysis.flow, 0.7 * 1.0);
  EXPECT_EQ(st.analysis.fhigh, 1.5 * 3.0);
  const auto rows = number_rows(dir.read("abs.dat"));
  ASSERT_EQ(rows.size(), scan_points(0.7, 4.5, 0.1));
  EXPECT_EQ(rows.size(), 38u);  // 0.7, 0.8, ..., 4.4
  double w = 0.7;
  for (const auto& r : rows) {
    ASSERT_EQ(r.size(), 3u);
    EXPECT_NEAR(r[0], w, 1e-12);
    w += 0.1;
  }
  EXPECT_NEAR(rows.back()[0], 4.4, 1e-12);
  // Near each mode its own term is the largest.
  EXPECT_EQ(rows[3][2], 1);   // w = 1.0
  EXPECT_EQ(rows[23][2], 3);  // w = 3.0
}

TEST(PrintAbs, GyroScalesTheStepAndThePrintedFrequency) {
  InTempDir dir;
  AbsSetup a("abs.dat\n0.1\n");
  a.t.st().dyn.gyro = 2;
  run(a.t, cmd_print_abs);
  const auto rows = number_rows(dir.read("abs.dat"));
  EXPECT_EQ(rows.size(), scan_points(0.7, 4.5, 0.1 / 2));  // internal step 0.05
  EXPECT_NEAR(rows[0][0], 1.4, 1e-12);
  EXPECT_NEAR(rows[1][0], 1.5, 1e-12);
}

// A single damped mode: the absorption per frequency, S, peaks at the mode's frequency.
TEST(PrintAbs, PeaksAtTheModeFrequency) {
  InTempDir dir;
  InProcessRun t("abs.dat\n0.001\n");
  RunState& st = t.st();
  make_grid(st, 0, 0, 0);
  make_modes(st, 1);
  set_couplings(st, {cplx(0, 400)});
  st.eigen.w(1) = cplx(2, 0.02);
  run(t, cmd_print_abs);
  double best = 0, at = 0;
  for (const auto& r : number_rows(dir.read("abs.dat"))) {
    EXPECT_EQ(r[2], 1);
    const double s = r[1] / (0.5 * r[0]);
    if (s > best) best = s, at = r[0];
  }
  EXPECT_NEAR(at, 2.0, 0.001);
  EXPECT_NEAR(best, 400 / 0.02, 1.0);  // Lorentzian height |C| / decay rate
}

// A zero mode whose frequency falls on the scan grid, undamped: the spectrum stays finite.
TEST(PrintAbs, ZeroModeOnTheScanGridAddsNothing) {
  InTempDir dir;
  InProcessRun t("abs.dat\n0.1\n");
  RunState& st = t.st();
  make_grid(st, 0, 0, 0);
  make_modes(st, 2);
  set_couplings(st, {cplx(0, 2), 0.0});
  st.eigen.w(1) = cplx(1, 0.1);
  st.eigen.w(2) = cplx(0.7, 0);  // the first scan point
  run(t, cmd_print_abs);
  const std::string text = dir.read("abs.dat");
  EXPECT_EQ(text.find("NaN"), std::string::npos) << text;
  EXPECT_EQ(number_rows(text).size(), 8u);
}

TEST(PrintAbs, NoPassingModeWidensTheKeptBandAgain) {
  InTempDir dir;
  AbsSetup a("abs.dat\n0.1\nPRINT_ABS\nabs2.dat\n0.1\n");
  cmd_print_abs(a.t.session());
  RunState& st = a.t.st();
  st.analysis.c.fill(0.0);
  std::string kw;
  a.t.session().script.read({io::ListReader::Item::word(kw)});
  cmd_print_abs(a.t.session());
  EXPECT_EQ(st.analysis.flow, 0.7 * (0.7 * 1.0));
  EXPECT_EQ(st.analysis.fhigh, 1.5 * (1.5 * 3.0));
}

TEST(PrintAbs, BadStepIsAnErrorBeforeTheFileIsOpened) {
  struct Case {
    const char* dw;
    double gyro;
  };
  const Case cases[] = {{"0", 1}, {"-0.1", 1}, {"nan", 1}, {"inf", 1}, {"0.1", 0}, {"0.1", -1}, {"1e-30", 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dw);
    InTempDir dir;
    write_file(dir.dir() / "abs.dat", "keep\n");
    AbsSetup a(std::string("abs.dat\n") + c.dw + "\n");
    a.t.st().dyn.gyro = c.gyro;
    a.t.st().eigen.w(3) = cplx(3e15, 0.05);
    EXPECT_NE(run_error(a.t, cmd_print_abs).find("the frequency step DW"), std::string::npos);
    EXPECT_EQ(dir.read("abs.dat"), "keep\n");
  }
}

}  // namespace
}  // namespace navek::test

namespace navek::test {
namespace {

// As a process: a command without its inputs ends the run with one line naming what to give first.
TEST(AnalysisScript, MissingInputsEndTheRun) {
  struct Case {
    const char* script;
    const char* err;
  };
  const Case cases[] = {
      {"SET_GYRO\n2\nPRINT_ABS\nabs.dat\n0.1\nEND\n",
       "NAVEK error: PRINT_ABS (input.dat line 3): needs the couplings of the modes: give CALC_C first\n"},
      {"DRAW_MODES\n1 1\nEND\n",
       "NAVEK error: DRAW_MODES (input.dat line 1): needs the eigenmodes: give SOLVE_MATRIX, SOLVE_MATRIX_AR "
       "or "
       "EIGEN_LOAD first\n"},
      {"SET_HRF\n1\n1 0 0 0 0 0\nEND\n",
       "NAVEK error: SET_HRF (input.dat line 1): needs a mask: give MASQUE_CREATE, STUDY_SHAPE or "
       "MASQUE_LOAD "
       "first\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    TempDir dir;
    const RunResult r = run_navek(dir, c.script);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, c.err);
    EXPECT_FALSE(std::filesystem::exists(dir / "abs.dat"));
  }
}

}  // namespace
}  // namespace navek::test
