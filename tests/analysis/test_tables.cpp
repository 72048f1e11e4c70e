// PRINT_PHASES, PRINT_SLICES and PRINT_ANGLE run in-process on a hand-made mode: the file names and
// record layouts (golden files), the sampling by the numbering blocks, the invariance under the mode's
// scale and phase, zero modes, the cell at the plane origin, and the errors raised before any file.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>

#include "tests/analysis/mode_fixture.h"

namespace navek::test {
namespace {

// A 3 x 3 layer with its corner (2, 2) empty: eight positions (i slowest) moving in every way: along
// one axis, elliptically, in circles of both senses, not at all.
const std::vector<std::array<cplx, 2>> kMode = {
    {cplx(1, 0), cplx(0, 0)},          {cplx(0, 0), cplx(0.5, 0)},   {cplx(0.8, 0), cplx(0, 0.4)},
    {cplx(0.3, 0.3), cplx(-0.3, 0.3)}, {cplx(0, 0), cplx(0, 0)},     {cplx(0.2, 0), cplx(0.2, 0)},
    {cplx(0, -0.5), cplx(0.25, 0)},    {cplx(0.6, 0), cplx(0, -0.6)}};

// Mode 1 is kMode, mode 2 the same times 2.5 exp(0.4 i), mode 3 zero.
void setup(RunState& st) {
  make_grid(st, 2, 2, 0, {1, 1, 1, 1, 1, 1, 1, 1, 0});
  make_modes(st, 3);
  set_mode(st, 1, kMode);
  std::vector<std::array<cplx, 2>> m2 = kMode;
  for (auto& p : m2)
    for (auto& c : p) c *= std::polar(2.5, 0.4);
  set_mode(st, 2, m2);
}

struct TableRun : CommandRun {
  explicit TableRun(const std::string& script) : CommandRun(script, setup) {}
};

TEST(Tables, GoldenPhaseSliceAndAngleTables) {
  TableRun r("1 1\n1 1 1 0 1 0\n1 1 3 0 0 0 0.9\n");
  cmd_print_phases(r.t.session());
  cmd_print_slices(r.t.session());
  cmd_print_angle(r.t.session());
  EXPECT_EQ(r.t.printed(), " PRINT_PHASES ok\n PRINT_SLICES ok\n PRINT_ANGLE ok\n");
  expect_golden(r.dir.read("0-1p.dat"), "analysis/0-1p.dat");
  expect_golden(r.dir.read("0-1s1.dat"), "analysis/0-1s1.dat");
  expect_golden(r.dir.read("0-1a3.dat"), "analysis/0-1a3.dat");
  for (const char* f : {"0-1p.dat", "0-1s1.dat", "0-1a3.dat"}) {
    const std::size_t width = std::string(f) == "0-1p.dat" ? 66 : std::string(f) == "0-1s1.dat" ? 54 : 57;
    for (const std::string& line : split_lines(r.dir.read(f))) EXPECT_EQ(line.size(), width) << f;
  }
}

// The slice rows are the phase-table rows of the same cells: both describe the normalised mode.
TEST(Tables, SliceRowsAreThePhaseRowsOfTheLine) {
  TableRun r("1 1\n1 1 2 1 0 0\n");
  cmd_print_phases(r.t.session());
  cmd_print_slices(r.t.session());
  const auto phase = split_lines(r.dir.read("0-1p.dat"));
  const auto slice = split_lines(r.dir.read("0-1s2.dat"));
  ASSERT_EQ(phase.size(), 8u);
  ASSERT_EQ(slice.size(), 3u);  // (1, 0..2, 0)
  for (int j = 0; j < 3; ++j) {
    EXPECT_EQ(slice[j].substr(0, 6), "     " + std::to_string(j));
    EXPECT_EQ(slice[j].substr(6), phase[3 + j].substr(18));
  }
}

// A mode times a complex constant gives the same tables, up to the rounding of the walk.
TEST(Tables, ScaleAndPhaseOfTheModeAreNormalisedAway) {
  TableRun r("1 2\n1 2 1 0 1 0\n");
  cmd_print_phases(r.t.session());
  cmd_print_slices(r.t.session());
  for (const char* tag : {"p", "s1"}) {
    const auto a = split_lines(r.dir.read(std::string("0-1") + tag + ".dat"));
    const auto b = split_lines(r.dir.read(std::string("0-2") + tag + ".dat"));
    ASSERT_EQ(a.size(), b.size());
    const std::size_t first = std::string(tag) == "p" ? 18 : 6;
    for (std::size_t l = 0; l < a.size(); ++l) {
      auto value = [&](const std::string& line, int c) { return std::stod(line.substr(first + 12 * c, 12)); };
      // The major axis of a circle has no direction: its walk meets rounding only.
      const bool circle = value(a[l], 2) > 0.99 * value(a[l], 3);
      for (int c = 0; c < 4; ++c) {
        if (c == 1 && circle) continue;
        const double va = value(a[l], c), vb = value(b[l], c);
        double d = std::fabs(va - vb);
        if (c < 2) d = std::min(d, std::fabs(d - 3.14159265));  // an orientation may flip by pi
        EXPECT_LT(d, 0.03) << tag << " line " << l << " column " << c;
      }
    }
  }
}

TEST(Tables, SamplingByTheBlockSizes) {
  TableRun r("1 1\n1 1 1 0 0 0\n");
  RunState& st = r.t.st();
  st.eigen.scale1 = 2;
  st.eigen.scale2 = 2;
  cmd_print_phases(r.t.session());
  cmd_print_slices(r.t.session());
  std::vector<std::string> ij;
  for (const std::string& line : split_lines(r.dir.read("0-1p.dat"))) ij.push_back(line.substr(0, 18));
  EXPECT_EQ(ij, (std::vector<std::string>{"     0     0     0", "     0     2     0", "     2     0     0"}));
  std::vector<std::string> idx;
  for (const std::string& line : split_lines(r.dir.read("0-1s1.dat"))) idx.push_back(line.substr(0, 6));
  EXPECT_EQ(idx, (std::vector<std::string>{"     0", "     2"}));
}

TEST(Tables, EmptyRangesAndUnknownDirections) {
  TableRun r("2 1\n1 1 4 0 0 0\n1 1 0 0 0 0 1\n");
  cmd_print_phases(r.t.session());
  cmd_print_slices(r.t.session());
  cmd_print_angle(r.t.session());
  EXPECT_EQ(r.t.printed(), " PRINT_PHASES ok\n PRINT_SLICES ok\n PRINT_ANGLE ok\n");
  EXPECT_FALSE(r.dir.exists("0-2p.dat"));
  EXPECT_FALSE(r.dir.exists("0-1p.dat"));
  EXPECT_EQ(r.dir.read("0-1s4.dat"), "");
  EXPECT_TRUE(r.dir.exists("0-1s4.dat"));
  EXPECT_EQ(r.dir.read("0-1a0.dat"), "");
  EXPECT_TRUE(r.dir.exists("0-1a0.dat"));
}

// In-plane indices about the grid origin: (0, j) has angle pi/2, (i, 0) angle 0; the origin cell itself
// has no quadrant angle and is listed with 0.
TEST(Tables, AngleOfTheCellsAtThePlaneAxes) {
  TableRun r("1 1 3 0 0 0 0\n1 1 1 0 0 0 0\n");
  cmd_print_angle(r.t.session());
  std::vector<std::string> angles;
  for (const std::string& line : split_lines(r.dir.read("0-1a3.dat"))) angles.push_back(line.substr(0, 9));
  EXPECT_EQ(angles, (std::vector<std::string>{" 0.000000"}));  // only the origin within 0.65
  TableRun q("1 1 3 0.4 0.4 0 0.5\n");
  cmd_print_angle(q.t.session());
  angles.clear();
  for (const std::string& line : split_lines(q.dir.read("0-1a3.dat"))) angles.push_back(line.substr(0, 9));
  // Cells (0, 0), (0, 1), (1, 0), (1, 1): the outer index i is the ordinate, the inner j the abscissa.
  EXPECT_EQ(angles, (std::vector<std::string>{" 0.000000", " 0.000000", " 1.570796", " 0.785398"}));
}

TEST(Tables, ZeroModeWarnsAndWritesZeros) {
  TableRun r("3 3\n3 3 1 0 1 0\n");
  testing::internal::CaptureStderr();
  cmd_print_phases(r.t.session());
  cmd_print_slices(r.t.session());
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("mode 3 is zero at every position"), std::string::npos) << err;
  for (const char* f : {"0-3p.dat", "0-3s1.dat"})
    for (const std::string& line : split_lines(r.dir.read(f)))
      EXPECT_EQ(line.substr(line.size() - 48), "    0.000000    0.000000    0.000000    0.000000") << f;
}

TEST(Tables, ErrorsComeBeforeAnyFile) {
  expect_errors_before_any_file(
      {
          {"mode 0", cmd_print_phases, "0 1\n", "mode 0 does not exist: the mode set holds modes 1..3"},
          {"mode 4", cmd_print_phases, "1 4\n", "mode 4 does not exist: the mode set holds modes 1..3"},
          {"slice mode", cmd_print_slices, "2 9 1 0 0 0\n", "mode 9 does not exist"},
          {"angle mode", cmd_print_angle, "-1 1 3 0 0 0 1\n", "mode -1 does not exist"},
          {"slice off the grid", cmd_print_slices, "1 2 3 0 3 0\n",
           "the slice index J0 3 lies outside the grid (0..2)"},
          {"slice K0 off", cmd_print_slices, "1 2 1 0 0 1\n",
           "the slice index K0 1 lies outside the grid (0..0)"},
          {"plane off the grid", cmd_print_angle, "1 2 1 2.5 0 0 1\n",
           "NINT(XC) 3 lies outside the grid (0..2)"},
          {"centre not a number", cmd_print_angle, "1 2 3 nan 0 0 1\n", "must be finite numbers"},
      },
      setup);
}

TEST(Tables, ModesReleasedByVec3) {
  for (Handler h : {cmd_print_phases, cmd_print_slices, cmd_print_angle}) {
    TableRun r("1 1 1 0 0 0 1\n");
    r.t.st().eigen.modes_freed = true;
    EXPECT_EQ(r.error(h), "the two-component modes were released by VEC3; give this command before VEC3");
  }
  TableRun r("1 1\n");
  r.t.st().eigen.mode_set = false;
  EXPECT_EQ(r.error(cmd_print_phases),
            "needs the eigenmodes: give SOLVE_MATRIX, SOLVE_MATRIX_AR or EIGEN_LOAD first");
}

}  // namespace
}  // namespace navek::test
