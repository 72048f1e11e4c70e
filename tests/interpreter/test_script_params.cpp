// The script parameters that deliberately carry over from one command to the next: commands read into
// the shared variables of ScriptParams, so a slash (or an empty value between commas) keeps the value an
// earlier command gave, commands share parameters of the same name (the selector K, FTYPE and the file
// name, a body's corner and material), and R0 of TENSOR_CREATE, RCUT of SOLVE_MATRIX_AR and RRING of
// PRINT_ANGLE are one variable. Each case runs a script in-process and checks what the carried value did.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <string>

#include "tests/support/in_process.h"

namespace navek::test {
namespace {

// Permalloy, cells of 5 nm and a grid of 4 x 4 x 2 cells.
const std::string kGrid = "LOAD_MAT\n1\n1.3e8 800\nSET_CELL\n5 5 5\nMASQUE_CREATE\n20 20 10\n";
// A row of 3 cells of that material (5 nm apart, so a cut-off of 7.5 nm keeps only neighbours) in
// 1000 Oe along x, magnetized along x, with its field.
const std::string kElement =
    "LOAD_MAT\n1\n1.3e8 800\nSET_CELL\n5 5 5\nMASQUE_CREATE\n15 5 5\nADD_SHAPE\n3\n15 5 5 0 0 0 1\n";
const std::string kField = "INIT_M\n4\nADD_EXT_FIELD\n1\n1000 0 0\nCALC_FIELD\n";

struct CarryOver {
  const char* name;
  std::string script;
  std::function<void(InProcessRun&, const InTempDir&)> check;
};

long cells_of_material(const RunState& st, int mat) {
  long n = 0;
  for (std::int32_t v : st.sample.masque) n += v == mat;
  return n;
}

// The line of SOLVE_MATRIX_AR's sparse path on the cell pairs it keeps ("<n> elements <share>%").
std::string pairs_line(InProcessRun& r) {
  for (const std::string& line : r.printed_lines())
    if (line.find("elements") != std::string::npos) return line;
  return "(no line on the pairs kept)";
}

const CarryOver kCases[] = {
    {"a slash keeps the corner and material of the previous body",
     kGrid + "ADD_SHAPE\n3\n10 10 5 0 0 0 1\nADD_SHAPE\n3\n20 20 10 /\nEND\n",
     [](InProcessRun& r, const InTempDir&) {
       EXPECT_EQ(cells_of_material(r.st(), 1), 32);  // the second box, at corner 0 0 0, material 1
     }},
    {"the selector K of ADD_SHAPE is the one INIT_M keeps after a slash",
     kGrid + "ADD_SHAPE\n1\n20 0 10 0 0 0 1\nINIT_M\n/\nEND\n",
     [](InProcessRun& r, const InTempDir&) {
       EXPECT_EQ(r.st().par.k, 1);
       // K = 1 makes a vortex about the grid centre (1.5, 1.5); the cylinder of 4 cells across holds the
       // 2 x 2 central cells of each layer, all within 0.9 of the centre: the core, along +z.
       const FArray<double, 4>& m = r.st().dyn.m;
       for (int i = 1; i <= 2; ++i)
         for (int j = 1; j <= 2; ++j)
           for (int k = 0; k <= 1; ++k) {
             EXPECT_EQ(m(i, j, k, 1), 0.0);
             EXPECT_EQ(m(i, j, k, 2), 0.0);
             EXPECT_EQ(m(i, j, k, 3), 800.0);
           }
     }},
    {"a slash keeps both the selector and the field of the previous ADD_EXT_FIELD",
     kGrid +
         "ADD_SHAPE\n3\n20 20 10 0 0 0 1\nINIT_M\n4\nADD_EXT_FIELD\n1\n100 0 50\nADD_EXT_FIELD\n/\n/\nEND\n",
     [](InProcessRun& r, const InTempDir&) {
       const FArray<double, 4>& h = r.st().dyn.hinit;
       EXPECT_EQ(h(3, 3, 1, 1), 200.0);
       EXPECT_EQ(h(3, 3, 1, 2), 0.0);
       EXPECT_EQ(h(0, 0, 0, 3), 100.0);
     }},
    {"H_SAVE after a slash writes with the selector and into the file of M_SAVE",
     kElement + "TENSOR_CREATE\n0\n" + kField + "M_SAVE\n2 a.dat\nH_SAVE\n/\nH_SAVE\n2 b.dat\nEND\n",
     [](InProcessRun& r, const InTempDir& dir) {
       EXPECT_EQ(r.st().par.ftype, 2);
       EXPECT_EQ(r.st().par.fname, "b.dat");
       ASSERT_TRUE(dir.exists("a.dat"));
       EXPECT_EQ(dir.read("a.dat"), dir.read("b.dat"));  // H over M, as binary
     }},
    {"R0 of TENSOR_CREATE is the cut-off RCUT of SOLVE_MATRIX_AR after a slash",
     kElement + "TENSOR_CREATE\n1\n1 1 7.5\n" + kField + "SOLVE_MATRIX_AR\n2\n1 3\n/\nEND\n",
     [](InProcessRun& r, const InTempDir&) {
       EXPECT_EQ(r.st().par.r0, 7.5);
       const std::string carried = pairs_line(r);
       for (const char* rcut : {"7.5", "100"}) {
         InProcessRun given(kElement + "TENSOR_CREATE\n1\n1 1 7.5\n" + kField + "SOLVE_MATRIX_AR\n2\n1 3\n" +
                            rcut + "\nEND\n");
         ASSERT_EQ(given.run_script(), 0) << given.err();
         if (std::string(rcut) == "7.5")
           EXPECT_EQ(pairs_line(given), carried);
         else
           EXPECT_NE(pairs_line(given), carried);  // the cut-off matters: the slash did keep 7.5
       }
     }},
};

TEST(ScriptParams, CarryOversBetweenCommands) {
  for (const CarryOver& c : kCases) {
    SCOPED_TRACE(c.name);
    InTempDir dir;
    InProcessRun r(c.script);
    ASSERT_EQ(r.run_script(), 0) << r.err();
    c.check(r, dir);
  }
}

}  // namespace
}  // namespace navek::test
