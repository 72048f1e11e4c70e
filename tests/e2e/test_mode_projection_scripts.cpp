// Scripts of the mode-projection run VEC3 run by the program: the errors that stop it before it writes a
// file.
#include <gtest/gtest.h>

#include <filesystem>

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
  EXPECT_EQ(r.err,
            "NAVEK error: VEC3 (input.dat line 21): needs the eigenmodes: give SOLVE_MATRIX, SOLVE_MATRIX_AR or "
            "EIGEN_LOAD first\n");
  for (const char* f : {"trace.dat", "modes.dat", "phases.dat", "modesmax.dat"})
    EXPECT_FALSE(std::filesystem::exists(dir / f)) << f;
}

}  // namespace
}  // namespace navek::test
