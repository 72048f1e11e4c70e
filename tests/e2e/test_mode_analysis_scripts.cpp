// The six mode table and picture commands run by the program on the modes of a relaxed permalloy disk:
// the files they name, their layouts, the agreement of the slice and angle tables with the phase tables,
// every picture accepted by Ghostscript, no value that is not a number, and what the tables say about
// the two lowest modes of a thin disk in an in-plane field. Then modes loaded from files that hold huge
// or tiny values: tables and pictures as those of the same modes at ordinary sizes.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "tests/support/output_files.h"
#include "tests/support/run_navek.h"

namespace navek::test {
namespace {

constexpr double kPi = 3.14159265358979323846;

// A disk of 60 nm diameter and 10 nm thickness (two layers of 5 nm cells, 88 cells each) relaxed in
// 500 Oe along x; its eight lowest modes; a uniform drive along y and its couplings; then the six
// commands on modes 1 to 3.
const std::string kScript =
    "LOAD_MAT\n1\n1.3e8 800\nSET_CELL\n5 5 5\nSET_GYRO\n0.017588\n"
    "MASQUE_CREATE\n60 60 10\nADD_SHAPE\n4\n60 60 10 0 0 0 1\nTENSOR_CREATE\n0\n"
    "INIT_M\n4\nADD_EXT_FIELD\n1\n500 0 0\nRELAX\n1 1e-10 0.5\nCALC_FIELD\nSOLVE_MATRIX\n8\n"
    "SET_HRF\n1\n0 0 1 0 0 0\nCALC_C\nPRINT_C\nc.txt\n"
    "PRINT_PHASES\n1 3\nDRAW_MODES\n1 3\nDRAW_MODES_E\n0.1\nDRAW_MODES_P\n3 0.0\n1 2\n"
    "PRINT_SLICES\n1 3 1 0 6 0\nPRINT_ANGLE\n1 3 3 5.5 5.5 0 4.0\nEND\n";

struct Cell {
  int i, j, k;
  bool operator<(const Cell& o) const { return std::tie(i, j, k) < std::tie(o.i, o.j, o.k); }
};
using Values = std::array<double, 4>;  // angle at phase 0, major-axis angle, semi-minor, semi-major

class ModeAnalysisScript : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new TempDir;
    result_ = new RunResult(run_navek(*dir_, kScript));
  }
  static void TearDownTestSuite() {
    delete result_;
    delete dir_;
  }
  void SetUp() override { ASSERT_EQ(result_->status, 0) << result_->err; }
  static const TempDir& dir() { return *dir_; }
  static const RunResult& result() { return *result_; }

  // The phase table of mode n: the values of every cell.
  static std::map<Cell, Values> phase_table(int n) {
    std::map<Cell, Values> t;
    for (const auto& row : numeric_rows(dir() / ("0-" + std::to_string(n) + "p.dat")))
      t[{static_cast<int>(row.at(0)), static_cast<int>(row.at(1)), static_cast<int>(row.at(2))}] = {
          row.at(3), row.at(4), row.at(5), row.at(6)};
    return t;
  }

 private:
  static TempDir* dir_;
  static RunResult* result_;
};
TempDir* ModeAnalysisScript::dir_ = nullptr;
RunResult* ModeAnalysisScript::result_ = nullptr;

TEST_F(ModeAnalysisScript, RunsAndNamesItsFiles) {
  ASSERT_EQ(result().status, 0) << result().err;
  EXPECT_EQ(result().err, "");
  // DRAW_MODES_E 0.1 draws the modes whose coupling reaches a tenth of the largest: here mode 1 alone.
  const auto c = numeric_rows(dir() / "c.txt");
  ASSERT_EQ(c.size(), 8u);
  double cmax = 0;
  for (const auto& row : c) cmax = std::max(cmax, row[2]);
  EXPECT_EQ(cmax, c[0][2]);
  for (std::size_t n = 1; n < 8; ++n) EXPECT_LT(c[n][2], 0.1 * cmax) << n + 1;

  std::set<std::string> expected = {"0-1.eps", "0-2.eps", "0-3.eps", "1-1.eps",
                                    "2-1.eps", "3-1.eps", "3-2.eps"};
  for (int n = 1; n <= 3; ++n)
    for (const char* suffix : {"p.dat", "s1.dat", "a3.dat"})
      expected.insert("0-" + std::to_string(n) + suffix);
  std::set<std::string> written;
  for (const auto& e : std::filesystem::directory_iterator(dir().path())) {
    const std::string name = e.path().filename().string();
    if (name.ends_with(".eps") || (name.starts_with("0-") && name.ends_with(".dat"))) written.insert(name);
  }
  EXPECT_EQ(written, expected);
}

// Every table and picture: no value that is not a number, no field too narrow for its value.
TEST_F(ModeAnalysisScript, NoValueIsNotANumber) {
  for (const auto& e : std::filesystem::directory_iterator(dir().path())) {
    const std::string name = e.path().filename().string();
    if (!name.ends_with(".eps") && !name.ends_with(".dat")) continue;
    if (name == "eig.dat" || name == "eigl.dat" || name.ends_with("m.dat") || name.ends_with("h.dat"))
      continue;
    SCOPED_TRACE(name);
    const std::string text = read_file(e.path());
    for (const char* bad : {"NaN", "nan", "Infinity", "inf", "*"})
      EXPECT_EQ(text.find(bad), std::string::npos) << bad;
  }
}

TEST_F(ModeAnalysisScript, TablesHaveTheirLayoutsAndAgreeWithThePhaseTables) {
  for (int n = 1; n <= 3; ++n) {
    SCOPED_TRACE(n);
    const std::string p = "0-" + std::to_string(n);
    // Phase table: one record 3I6,4F12.6 per magnetic cell (blocks of one cell).
    for (const std::string& line : split_lines(read_file(dir() / (p + "p.dat")))) EXPECT_EQ(line.size(), 66u);
    const auto table = phase_table(n);
    ASSERT_EQ(table.size(), 176u);
    double largest = 0;
    for (const auto& [cell, v] : table) largest = std::max(largest, v[3]);
    EXPECT_NEAR(largest, 1.0, 1e-4);  // normalised to a largest semi-major axis of 1

    // Slice along x through j = 6, k = 0: I6,4F12.6, the cells of that line in order of i.
    const auto slice = numeric_rows(dir() / (p + "s1.dat"));
    for (const std::string& line : split_lines(read_file(dir() / (p + "s1.dat"))))
      EXPECT_EQ(line.size(), 54u);
    std::vector<int> line_cells;
    for (const auto& [cell, v] : table)
      if (cell.j == 6 && cell.k == 0) line_cells.push_back(cell.i);
    ASSERT_EQ(slice.size(), line_cells.size());
    for (std::size_t r = 0; r < slice.size(); ++r) {
      EXPECT_EQ(slice[r][0], line_cells[r]);
      const Values& v = table.at({line_cells[r], 6, 0});
      for (std::size_t c = 0; c < 4; ++c) EXPECT_NEAR(slice[r][c + 1], v[c], 2e-6) << r << " " << c;
    }

    // Ring of radius 4.0 .. 4.65 cells about (5.5, 5.5) in the layer k = 0: F9.6,4F12.6, each cell with
    // the quadrant angle of its indices (j the abscissa, i the ordinate), i outer and j inner.
    const auto ring = numeric_rows(dir() / (p + "a3.dat"));
    for (const std::string& line : split_lines(read_file(dir() / (p + "a3.dat"))))
      EXPECT_EQ(line.size(), 57u);
    std::vector<Cell> ring_cells;
    for (int i = 0; i <= 11; ++i)
      for (int j = 0; j <= 11; ++j) {
        const double r = std::hypot(i - 5.5, j - 5.5);
        if (table.count({i, j, 0}) && r >= 4.0 && r <= 4.65) ring_cells.push_back({i, j, 0});
      }
    ASSERT_EQ(ring.size(), ring_cells.size());
    ASSERT_GT(ring.size(), 10u);
    for (std::size_t r = 0; r < ring.size(); ++r) {
      const Cell& cell = ring_cells[r];
      EXPECT_NEAR(ring[r][0], std::atan2(cell.i, cell.j), 1e-6);
      const Values& v = table.at(cell);
      for (std::size_t c = 0; c < 4; ++c) EXPECT_NEAR(ring[r][c + 1], v[c], 2e-6) << r << " " << c;
    }
  }
}

// Both picture kinds: the head lines, the box of the grid (12 x 12 cells, two layers), one ellipse or
// square per magnetic cell, and Ghostscript reads every one.
TEST_F(ModeAnalysisScript, PicturesHaveTheirBoxesAndRender) {
  for (const char* name : {"0-1.eps", "0-2.eps", "0-3.eps", "1-1.eps", "2-1.eps", "3-1.eps", "3-2.eps"}) {
    SCOPED_TRACE(name);
    const auto lines = split_lines(read_file(dir() / name));
    ASSERT_GT(lines.size(), 2u);
    EXPECT_EQ(lines[0], "%!PS-Adobe-3.0 EPSF-3.0");
    const bool ellipses = name[0] == '0';
    // Ellipses: 42 points apart, box -50 .. 11 * 42 + 92 along x and -50 .. 12 * 2 * 42 + 100 along y.
    // Maps: a unit square per cell, the two layers 5 units apart, box 12 x (24 + 5 + 5).
    EXPECT_EQ(lines[1], ellipses ? "%%BoundingBox:     -50     -50     554    1108"
                                 : "%%BoundingBox:       0       0      12      34");
    const std::string per_cell = ellipses ? "plotEllipse" : " rectfill";
    long cells = 0;
    for (const std::string& l : lines)
      if (ellipses ? l == per_cell : l.ends_with(per_cell)) ++cells;
    EXPECT_EQ(cells, 176);
    EXPECT_TRUE(ghostscript_accepts(dir() / name));
  }
}

// The lowest mode of a thin disk magnetized in plane is the quasi-uniform precession: every cell in phase,
// larger near the two edges normal to the field where the static field is weakest, symmetric about the
// disk's centre line, and an ellipse flattened into the plane (the in-plane e_phi component, the
// abscissa of the tables, is the major axis: the film's demagnetizing field stiffens the motion out of
// its plane). The second mode is the antisymmetric edge mode: the two halves in opposite phase, a node on
// the centre line. Its coupling to the uniform drive is zero.
TEST_F(ModeAnalysisScript, LowestModesOfTheDiskLookLikeTheirPhysics) {
  const auto slice1 = numeric_rows(dir() / "0-1s1.dat");
  const auto slice2 = numeric_rows(dir() / "0-2s1.dat");
  ASSERT_EQ(slice1.size(), 10u);
  ASSERT_EQ(slice2.size(), 10u);
  for (std::size_t r = 0; r < 10; ++r) {
    SCOPED_TRACE(r);
    const auto& a = slice1[r];
    EXPECT_NEAR(std::remainder(a[1] - slice1[0][1], 2 * kPi), 0.0, 0.05);  // in phase
    EXPECT_NEAR(a[4], slice1[9 - r][4], 1e-5);                             // symmetric about the centre line
    EXPECT_NEAR(std::sin(a[2]), 0.0, 0.05);                                // major axis along e_phi
    EXPECT_LT(a[3] / a[4], 0.5);                                           // flattened into the plane
    EXPECT_GE(a[4], slice1[4][4]);                                         // weakest in the middle
    const auto& b = slice2[r];
    EXPECT_NEAR(b[4], slice2[9 - r][4], 1e-5);
    if (r < 5) {
      EXPECT_NEAR(std::abs(std::remainder(b[1] - slice2[9 - r][1], 2 * kPi)), kPi, 0.05);
    }
  }
  EXPECT_LT(slice2[4][4], 0.2);  // the node

  // The in-plane transverse component of mode 1 (map 2-1.eps) has one sign over the whole disk: every
  // square's hue lies on one side of green (0), between it and red (+1) or blue (-1), and one square has
  // the full value.
  double hue_max = 0, hue_min = 1;
  for (const std::string& l : split_lines(read_file(dir() / "2-1.eps")))
    if (l.ends_with(" sethsbcolor")) {
      const double hue = std::stod(l);
      hue_max = std::max(hue_max, hue), hue_min = std::min(hue_min, hue);
    }
  EXPECT_TRUE((hue_min == 0.0 && hue_max <= 0.34) || (hue_min >= 0.33 && hue_max == 0.67))
      << hue_min << " .. " << hue_max;
}

// A mode file with the parts of mode `mode` changed by `change`, which gets the position and the four
// reals of its vector record (real and imaginary part of each component). The records are 36 bytes: a
// 32-bit integer and four 64-bit reals, little-endian; the modes follow the marker record (integer -1).
std::string with_mode_changed(std::string file, int mode,
                              const std::function<void(int, std::array<double, 4>&)>& change) {
  auto integer = [&](std::size_t r) {
    std::int32_t i;
    std::memcpy(&i, &file[(r - 1) * 36], 4);
    return i;
  };
  const int nmag = integer(1);
  std::size_t marker = 2;
  while (integer(marker) >= 0) ++marker;
  for (int p = 1; p <= nmag; ++p) {
    const std::size_t at = (marker + static_cast<std::size_t>(mode - 1) * (nmag + 1) + 1 + p - 1) * 36 + 4;
    std::array<double, 4> v;
    std::memcpy(v.data(), &file[at], 32);
    change(p, v);
    std::memcpy(&file[at], v.data(), 32);
  }
  return file;
}

// The modes of a uniform state of four cells, as SOLVE_MATRIX writes them; then, in fresh runs, the
// tables and pictures of mode 2 from those files with mode 2 changed, against mode 2 changed into
// ordinary values. Powers of two scale every step exactly, so the files must be equal byte for byte.
TEST(ModeAnalysisSizes, HugeAndTinyModesGiveTheTablesAndPicturesOfOrdinaryOnes) {
  const std::string sample =
      "LOAD_MAT\n1\n1.3e8 800\nSET_CELL\n5 5 5\nSET_GYRO\n0.017588\nMASQUE_CREATE\n10 10 5\n"
      "ADD_SHAPE\n3\n10 10 5 0 0 0 1\nINIT_M\n2\n1 1 1\n";
  TempDir solved;
  const RunResult solve = run_navek(
      solved,
      sample + "TENSOR_CREATE\n0\nADD_EXT_FIELD\n1\n1000 1000 1000\nCALC_FIELD\nSOLVE_MATRIX\n-1\nEND\n");
  ASSERT_EQ(solve.status, 0) << solve.err;
  const std::string script =
      sample +
      "EIGEN_LOAD\nDRAW_MODES\n2 2\nDRAW_MODES_P\n1 0.3\n2 2\nDRAW_MODES_P\n3 0\n2 2\n"
      "PRINT_PHASES\n2 2\nPRINT_SLICES\n2 2 1 0 1 0\nPRINT_ANGLE\n2 2 3 0 0 0 0.5\nEND\n";
  const char* outputs[] = {"0-2.eps", "1-2.eps", "3-2.eps", "0-2p.dat", "0-2s1.dat", "0-2a3.dat"};

  using Change = std::function<void(int, std::array<double, 4>&)>;
  auto times = [](double f) -> Change {
    return [f](int, std::array<double, 4>& v) {
      for (double& x : v) x *= f;
    };
  };
  // The report: +1e308 and -1e308 in two positions, ordinary parts beside them.
  const Change reported = [](int p, std::array<double, 4>& v) {
    if (p == 1) v[0] = 1e308;
    if (p == 3) v[2] = -1e308;
  };
  const Change unchanged = [](int, std::array<double, 4>&) {};
  struct Case {
    const char* name;
    Change change, ordinary;
  };
  const Case cases[] = {
      {"parts at +1e308 and -1e308", reported,
       [&](int p, std::array<double, 4>& v) {
         reported(p, v);
         times(0x1p-1000)(p, v);
       }},
      {"mode times 2^1000", times(0x1p1000), unchanged},
      {"mode times 2^-1000", times(0x1p-1000), unchanged},
  };
  auto run_with = [&](const TempDir& dir, const Change& change) {
    std::map<std::string, std::string> files;
    for (const char* name : {"eig.dat", "eigl.dat"})
      files[name] = with_mode_changed(read_file(solved / name), 2, change);
    return run_navek(dir, script, files);
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir, ordinary_dir;
    const RunResult r = run_with(dir, c.change);
    const RunResult ordinary = run_with(ordinary_dir, c.ordinary);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(ordinary.err, "");
    EXPECT_EQ(r.out, ordinary.out);
    for (const char* name : outputs) {
      SCOPED_TRACE(name);
      const std::string text = read_file(dir / name);
      for (const char* bad : {"NaN", "nan", "Inf", "inf", "*"})
        EXPECT_EQ(text.find(bad), std::string::npos) << bad;
      EXPECT_EQ(text, read_file(ordinary_dir / name));
    }
  }
}

}  // namespace
}  // namespace navek::test
