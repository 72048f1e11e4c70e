// Scripts of the mode-projection run VEC3 run by the program: a relaxed element driven at the frequency of
// its lowest mode projects on that mode, growing at resonance and turning at its frequency; the Arnoldi
// path without the overlap line; the mode commands after VEC3; the errors that stop it before it writes a
// file.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <sstream>

#include "tests/support/run_navek.h"

namespace navek::test {
namespace {

// A 20 x 10 x 5 nm permalloy element of 5 nm cells with its closed-form tensor, magnetized along x, with
// a time step.
const std::string kElement =
    "LOAD_MAT\n1\n1.3e8 800\nSET_CELL\n5 5 5\nSET_GYRO\n0.017588\nMASQUE_CREATE\n20 10 5\n"
    "ADD_SHAPE\n3\n20 10 5 0 0 0 1\nTENSOR_CREATE\n0\nINIT_M\n1\n1 0 0\nSET_TIMESTEP\n0.0001\n";

TEST(ModeProjectionScripts, Vec3WithoutModesStopsBeforeAnyFile) {
  TempDir dir;
  RunResult r = run_navek(dir, kElement + "VEC3\n1 0.01 0.001 trace.dat\nEND\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(
      r.err,
      "NAVEK error: VEC3 (input.dat line 21): needs the eigenmodes: give SOLVE_MATRIX, SOLVE_MATRIX_AR or "
      "EIGEN_LOAD first\n");
  for (const char* f : {"trace.dat", "modes.dat", "phases.dat", "modesmax.dat"})
    EXPECT_FALSE(std::filesystem::exists(dir / f)) << f;
}

// A 20 x 10 x 5 nm permalloy element of eight cells relaxed along x, its modes, and a time step of
// 5e-5 ns (the highest of the eight modes turns by 0.06 rad per step).
const std::string kSolved =
    "LOAD_MAT\n1\n1.3e8 800\nSET_CELL\n5 5 5\nSET_GYRO\n0.017588\nMASQUE_CREATE\n20 10 5\n"
    "ADD_SHAPE\n3\n20 10 5 0 0 0 1\nTENSOR_CREATE\n0\nINIT_M\n2\n1 0 0\n"
    "RELAX\n1 1e-9 0.5\nCALC_FIELD\nSOLVE_MATRIX\n-1\nOMEGA_PRINT\nomega.txt\n"
    "SET_TIMESTEP\n0.00005\n";

// The rows of a frame file: the time, then one value per mode.
std::vector<std::vector<double>> rows(const std::filesystem::path& p) {
  return number_rows(read_file(p));
}

TEST(ModeProjectionScripts, ADriveAtTheLowestModeFrequencyProjectsOnThatModeAlone) {
  TempDir dir;
  RunResult r = run_navek(dir, kSolved + "END\n");
  ASSERT_EQ(r.status, 0) << r.err;
  std::istringstream table(read_file(dir / "omega.txt"));
  int first;
  double w1;  // rad/ns
  table >> first >> w1;
  ASSERT_GT(w1, 10.0);
  std::ostringstream drive;
  drive.precision(17);
  drive << w1;
  // A uniform drive of 1 Oe along y, undamped, for 1 ns, frames every 5 ps.
  r = run_navek(dir,
                kSolved + "SET_HRF\n1\n0 0 1 0 0 0\nVEC3\n8 1.0 0.005 trace.dat\n" + drive.str() + "\nEND\n");
  ASSERT_EQ(r.status, 0) << r.err;
  const std::vector<std::string> out = r.out_lines();
  ASSERT_GE(out.size(), 3u);
  EXPECT_EQ(out[out.size() - 3].rfind(" (", 0), 0u) << out[out.size() - 3];  // the overlap of modes 1 and 8
  EXPECT_EQ(out[out.size() - 2].rfind(" time spent ", 0), 0u);
  EXPECT_EQ(out.back(), " VEC3 ok");

  const auto amps = rows(dir / "modes.dat");
  const auto phases = rows(dir / "phases.dat");
  ASSERT_GT(amps.size(), 150u);
  ASSERT_EQ(phases.size(), amps.size());
  EXPECT_NEAR(amps[0][0], 0.00005, 1e-12);  // the first frame follows the first step
  // At resonance the lowest mode grows in proportion to the time; the others stay far below it.
  const std::size_t last = amps.size() - 1, mid = last / 2;
  EXPECT_NEAR(amps[last][1] / amps[mid][1], amps[last][0] / amps[mid][0], 0.02);
  for (int s = 2; s <= 8; ++s) {
    double top = 0;
    for (const auto& a : amps) top = std::max(top, a[s]);
    EXPECT_LT(top, 0.01 * amps[last][1]) << "mode " << s;
  }
  // Its phase turns back by w1 per unit time: over the second half of the run (about three and a half
  // periods), frame by frame without jumps of 2 pi.
  double turned = 0.0;
  for (std::size_t f = mid; f < last; ++f)
    turned += std::remainder(phases[f + 1][1] - phases[f][1], 2 * M_PI);
  EXPECT_NEAR(-turned / (phases[last][0] - phases[mid][0]), w1, 0.001 * w1);
  // Only the lowest mode is listed and has its own file; every table has one row per frame.
  const auto t01 = split_lines(read_file(dir / "modes01.dat"));
  EXPECT_EQ(t01[0], std::string(15, ' ') + "   mode1       ");
  EXPECT_EQ(read_file(dir / "modes03.dat"), read_file(dir / "modes01.dat"));
  EXPECT_EQ(t01.size(), amps.size() + 1);
  EXPECT_EQ(split_lines(read_file(dir / "mode1.dat")).size(), amps.size());
  for (int s = 2; s <= 8; ++s)
    EXPECT_FALSE(std::filesystem::exists(dir / ("mode" + std::to_string(s) + ".dat")));
  EXPECT_EQ(split_lines(read_file(dir / "modesmax.dat")).size(), 8u);
  // One trace record per step: the frames fall every (records - 1) / (frames - 1) steps.
  const auto trace = split_lines(read_file(dir / "trace.dat"));
  EXPECT_EQ((trace.size() - 1) % (amps.size() - 1), 0u);
}

TEST(ModeProjectionScripts, ArnoldiModesOfFewerThanEightPrintNoOverlap) {
  TempDir dir;
  std::string script = kSolved;
  script.replace(script.find("SOLVE_MATRIX\n-1\n"), 16, "SOLVE_MATRIX_AR\n1\n2 6\n");
  const RunResult r = run_navek(dir, script + "VEC3\n2 0.01 0.001 trace.dat\nEND\n");
  ASSERT_EQ(r.status, 0) << r.err;
  const std::vector<std::string> out = r.out_lines();
  ASSERT_GE(out.size(), 3u);
  EXPECT_EQ(out[out.size() - 3], " SET_TIMESTEP ok");
  EXPECT_EQ(out[out.size() - 2].rfind(" time spent ", 0), 0u);
  EXPECT_EQ(out.back(), " VEC3 ok");
  EXPECT_EQ(rows(dir / "modes.dat")[0].size(), 3u);
}

TEST(ModeProjectionScripts, AfterVec3TheFrequenciesRemainButTheModesAreGone) {
  struct Case {
    const char* after;
    const char* error;
  };
  const Case cases[] = {
      {"DRAW_MODES\n1 1\n", "the two-component modes were released by VEC3; give this command before VEC3"},
      {"VEC3\n1 0 0.001 again.dat\n",
       "VEC3 has already run in this script: it releases the two-component modes, so a run holds one VEC3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.after);
    TempDir dir;
    const RunResult r =
        run_navek(dir, kSolved + "VEC3\n1 0 0.001 trace.dat\nOMEGA_PRINT\nafter.txt\n" + c.after + "END\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find(c.error), std::string::npos) << r.err;
    EXPECT_EQ(read_file(dir / "after.txt"), read_file(dir / "omega.txt"));
    EXPECT_FALSE(std::filesystem::exists(dir / "0-1.eps"));
    EXPECT_FALSE(std::filesystem::exists(dir / "again.dat"));
  }
}

}  // namespace
}  // namespace navek::test
