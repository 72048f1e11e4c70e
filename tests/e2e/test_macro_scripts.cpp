// TENSOR_MACRO as the program runs it: the macro tensor of cubes, single cells and boxes against the
// demagnetizing-tensor identities, the exchange gain on the diagonal, the normalisation by MS of material
// 1, and both files in the one-cell tensor layouts.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <string>

#include "tests/support/output_files.h"
#include "tests/support/run_navek.h"

namespace navek::test {
namespace {

using Block = std::array<double, 9>;  // (a, b) at (a - 1) + 3 (b - 1)

Block run_macro(const std::string& materials, const std::string& cell, const std::string& shape,
                const std::string& extra = "") {
  TempDir dir;
  RunResult r = run_navek(dir, "LOAD_MAT\n" + materials + "SET_CELL\n" + cell + "\n" + shape +
                                   "TENSOR_CREATE\n0\n" + extra + "TENSOR_MACRO\nEND\n");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out_lines().back(), " TENSOR_MACRO ok");
  return read_tensor_self_block(dir / "macro.dat");
}

const double kPi = 3.14159265358979323846;

TEST(MacroTensor, CubeOfCubesIsIsotropic) {
  const Block t = run_macro("1\n0 800\n", "2 2 2", "STUDY_SHAPE\n3\n6 6 6\n");
  for (int a = 0; a < 3; ++a)
    for (int b = 0; b < 3; ++b) EXPECT_NEAR(t[a + 3 * b], a == b ? -4 * kPi / 3 : 0.0, 1e-9) << a << b;
}

TEST(MacroTensor, TraceIsMinusFourPiForAnyShape) {
  const char* shapes[] = {"STUDY_SHAPE\n3\n8 3 1\n", "STUDY_SHAPE\n2\n9\n", "STUDY_SHAPE\n1\n12 5 2\n"};
  for (const char* shape : shapes) {
    SCOPED_TRACE(shape);
    const Block t = run_macro("1\n0 800\n", "1 1.5 0.5", shape);
    EXPECT_NEAR(t[0] + t[4] + t[8], -4 * kPi, 1e-9);
    for (int a = 0; a < 3; ++a)
      for (int b = 0; b < 3; ++b) EXPECT_NEAR(t[a + 3 * b], t[b + 3 * a], 1e-12);
  }
}

TEST(MacroTensor, SingleCellEqualsItsSelfBlock) {
  TempDir dir;
  RunResult r = run_navek(dir,
                          "LOAD_MAT\n1\n1.3e8 800\nSET_CELL\n1 2 0.5\nSTUDY_SHAPE\n3\n1 2 0.5\n"
                          "TENSOR_CREATE\n0\nTENSOR_SAVE\n1 2 t.dat\nTENSOR_MACRO\nEND\n");
  ASSERT_EQ(r.status, 0) << r.err;
  const Block self = read_tensor_self_block(dir / "t.dat");
  const Block t = read_tensor_self_block(dir / "macro.dat");
  for (int i = 0; i < 9; ++i) EXPECT_NEAR(t[i], self[i], 1e-12) << i;
  // Both files are tensor files of a one-cell grid: 8 displacements.
  EXPECT_EQ(read_file(dir / "macro.dat").size(), 9u * 84u);
  EXPECT_EQ(split_lines(read_file(dir / "macro.txt")).size(), 33u);
  EXPECT_EQ(split_lines(read_file(dir / "macro.txt"))[0], "        8");
}

TEST(MacroTensor, ExchangeAddsTheMeanNeighbourCountOnTheDiagonal) {
  // A chain of four cubes along x: the mean number of neighbours along x is 1.5.
  const double a = 1.3e8, ms = 800, d = 5;
  const Block without = run_macro("1\n0 800\n", "5 5 5", "STUDY_SHAPE\n3\n20 5 5\n");
  const Block with = run_macro("1\n1.3e8 800\n", "5 5 5", "STUDY_SHAPE\n3\n20 5 5\n");
  const double ex = 2 * a / (d * d * ms * ms);
  for (int c = 0; c < 3; ++c) EXPECT_NEAR(with[4 * c] - without[4 * c], 1.5 * ex, 1e-9 * ex);
  EXPECT_NEAR(with[1], without[1], 1e-12);
}

TEST(MacroTensor, NormalisedByTheFirstMaterial) {
  // The sample is made of material 2 only; the result is still divided by MS of material 1.
  const Block t1 = run_macro("1\n0 800\n", "1 1 1", "STUDY_SHAPE\n3\n4 4 4\n");
  const Block t2 =
      run_macro("2\n0 400\n0 800\n", "1 1 1", "MASQUE_CREATE\n4 4 4\nADD_SHAPE\n3\n4 4 4 0 0 0 2\n");
  for (int i = 0; i < 9; ++i) EXPECT_NEAR(t2[i], 2 * t1[i], 1e-9) << i;
}

TEST(MacroTensor, Errors) {
  const std::pair<const char*, const char*> cases[] = {
      {"LOAD_MAT\n1\n0 800\nSET_CELL\n1 1 1\nMASQUE_CREATE\n2 2 2\nTENSOR_MACRO\nEND\n",
       "needs the interaction tensor: give TENSOR_CREATE or TENSOR_LOAD first"},
      {"LOAD_MAT\n1\n0 800\nSET_CELL\n1 1 1\nMASQUE_CREATE\n2 2 2\nTENSOR_CREATE\n0\nTENSOR_MACRO\nEND\n",
       "the sample has no magnetic cell to average over"},
  };
  for (const auto& [script, reason] : cases) {
    SCOPED_TRACE(script);
    TempDir dir;
    RunResult r = run_navek(dir, script);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find(reason), std::string::npos) << r.err;
    EXPECT_FALSE(std::filesystem::exists(dir / "macro.dat"));
  }
}

}  // namespace
}  // namespace navek::test
