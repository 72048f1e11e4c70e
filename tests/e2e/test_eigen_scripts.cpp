// Scripts of the eigenmode commands run by the program: a cube in a field precesses at the field and
// decays with the damping, a relaxed permalloy element gives the same table after reading its mode files
// back. (The two solvers are compared on one state in test_validation.cpp.)
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

#include "tests/support/run_navek.h"

namespace navek::test {
namespace {

// Frequency and decay columns of an eigenfrequency table.
std::vector<std::pair<double, double>> table(const std::filesystem::path& p) {
  std::vector<std::pair<double, double>> rows;
  for (const std::string& line : split_lines(read_file(p))) {
    std::istringstream ss(line);
    int i;
    std::pair<double, double> v;
    ss >> i >> v.first >> v.second;
    rows.push_back(v);
  }
  return rows;
}

const std::string kPermalloy = "LOAD_MAT\n1\n1.3e8 800\nSET_CELL\n5 5 5\n";

TEST(EigenScripts, CubeInAFieldPrecessesAtTheField) {
  TempDir dir;
  const RunResult r =
      run_navek(dir, kPermalloy +
                         "MASQUE_CREATE\n5 5 5\nADD_SHAPE\n3\n5 5 5 0 0 0 1\nTENSOR_CREATE\n0\n"
                         "INIT_M\n2\n0 0 1\nADD_EXT_FIELD\n1\n0 0 1000\nSET_BETA\n0.01\n"
                         "CALC_FIELD\nSOLVE_MATRIX\n-1\nOMEGA_PRINT\ntable.txt\nEND\n");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(read_file(dir / "table.txt"), "     1               1000.00000                -10.00000\n");
}

// A 20 x 10 x 5 nm permalloy element of eight cells, relaxed from a uniform state along x.
const std::string kElement =
    kPermalloy + "SET_GYRO\n0.017588\nMASQUE_CREATE\n20 10 5\nADD_SHAPE\n3\n20 10 5 0 0 0 1\n";
const std::string kRelaxed = kElement + "TENSOR_CREATE\n0\nINIT_M\n2\n1 0 0\nRELAX\n1 1e-9 0.5\nCALC_FIELD\n";

TEST(EigenScripts, RelaxedElementFromItsModeFiles) {
  TempDir dir;
  RunResult r = run_navek(dir, kRelaxed + "SOLVE_MATRIX\n-1\nOMEGA_PRINT\nt1.txt\nEND\n");
  ASSERT_EQ(r.status, 0) << r.err;
  const auto dense = table(dir / "t1.txt");
  ASSERT_EQ(dense.size(), 8u);
  for (std::size_t k = 0; k < dense.size(); ++k) {
    EXPECT_GT(dense[k].first, 0.0);
    if (k > 0) {
      EXPECT_LE(dense[k - 1].first, dense[k].first);
    }
  }
  // A second run on the same sample reads the modes back: the same table, character for character.
  r = run_navek(dir, kElement + "EIGEN_LOAD\nOMEGA_PRINT\nt2.txt\nEND\n");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(read_file(dir / "t2.txt"), read_file(dir / "t1.txt"));
}

}  // namespace
}  // namespace navek::test
