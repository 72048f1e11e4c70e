// Careless input, run as the program: every script below once crashed, hung, wrote numbers that are not
// numbers, corrupted a file or ran on silently. Each now ends with one error line that names the command
// and the script line (status 1), or goes on with the warning its input calls for (status 0); a file that
// existed before a failing command keeps its content.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "tests/support/run_navek.h"

namespace navek::test {
namespace {

// A 2 x 2 x 1 permalloy element (lengths in nm) in 1000 Oe along x, its tensor, field and dense modes.
const std::string kCells = "LOAD_MAT\n1\n1.3e8 800\nSET_CELL\n5 5 5\n";
const std::string kSample = kCells + "MASQUE_CREATE\n10 10 5\nADD_SHAPE\n3\n10 10 5 0 0 0 1\n";  // line 10
const std::string kTensor = kSample + "TENSOR_CREATE\n0\n";                                      // line 12
const std::string kField = kTensor + "INIT_M\n4\nADD_EXT_FIELD\n1\n1000 0 0\nCALC_FIELD\n";      // line 18
const std::string kModes = kField + "SOLVE_MATRIX\n-1\n";                                        // line 20
const std::string kStepped = kModes + "SET_TIMESTEP\n0.001\n";                                   // line 22
const std::string kCoupled = kModes + "SET_HRF\n1\n0 0 1 0 0 0\nCALC_C\n";                       // line 24

const std::string kBefore = "written before the run\n";

struct BadInput {
  const char* name;
  std::string script;
  std::map<std::string, std::string> files;  // written into the folder before the run
  int status;
  std::string message;  // the last line of standard error starts "NAVEK <error|warning>: " + message
  std::string kept;     // a file written with kBefore that must still hold it
};

std::string binary_mask() {
  // The first record of a binary mask file: 16 cells of a 4 x 4 x 1 grid.
  return std::string("\x10\x00\x00\x00\x03\x00\x00\x00\x03\x00\x00\x00\x00\x00\x00\x00", 16);
}

const std::vector<BadInput> kCases = {
    // Files of the wrong kind.
    {"BinaryFileReadAsText",
     kCells + "MASQUE_LOAD\n1\nm.dat\nEND\n",
     {{"m.dat", binary_mask()}},
     1,
     "MASQUE_LOAD (input.dat line 8): file \"m.dat\" line 1: cannot read "
     "\"\\x10\\x00\\x00\\x00\\x03\\x00\\x00\" "
     "(binary data where text is due) as an integer",
     ""},
    {"DirectoryAsInputFile",
     kCells + "MASQUE_LOAD\n2\n.\nEND\n",
     {},
     1,
     "MASQUE_LOAD (input.dat line 8): cannot open file \".\": it is a directory",
     ""},
    {"MaskTextFileReadAsPicture",
     kCells + "MASQUE_LOAD\n3\nm.txt\nEND\n",
     {{"m.txt", "      2     1     0     0\n     0     0     0  1\n     1     0     0  1\n"}},
     0,
     "warning: MASQUE_LOAD (input.dat line 8): the layer lines of the mask picture file \"m.txt\" do not "
     "start "
     "with \"z=\": is it a picture file (selector 3)?",
     ""},
    {"VectorFileHoldingNaN",
     kTensor + "M_LOAD\n1 m.txt\nEND\n",
     {{"m.txt",
       "        1\n     0     0     0                 NaN             0.00000             0.00000\n"}},
     1,
     "M_LOAD (input.dat line 14): file \"m.txt\" line 2: the value nan is not a finite number",
     ""},
    {"VectorFileWithNegativeCount",
     kTensor + "M_LOAD\n1 m.txt\nEND\n",
     {{"m.txt", "       -5\n"}},
     0,
     "warning: M_LOAD (input.dat line 14): file \"m.txt\" announces -5 entries: nothing is read and the "
     "field "
     "stays zero (a file of another kind?)",
     ""},
    {"TensorFileHoldingInf",
     kSample + "TENSOR_LOAD\n1 1 t.txt\nEND\n",
     {{"t.txt", "        1\n     0     0     0\n             Inf     0.000000000     0.000000000\n"}},
     1,
     "TENSOR_LOAD (input.dat line 12): file \"t.txt\" line 3: the tensor entry inf is not a finite number",
     ""},
    {"OutputFileOverTheScript",
     kField + "M_SAVE\n1 input.dat\nEND\n",
     {},
     1,
     "M_SAVE (input.dat line 20): cannot create file \"input.dat\": it is the command script \"input.dat\", "
     "which an output file must not replace",
     ""},

    // Values that are not numbers, or infinite.
    {"InfiniteCellEdge",
     "SET_CELL\nInf 5 5\nMASQUE_CREATE\n10 10 5\nEND\n",
     {},
     1,
     "MASQUE_CREATE (input.dat line 3): the cell edges must be positive finite numbers (SET_CELL gave inf, "
     "5, "
     "5)",
     ""},
    {"MaterialNotANumber",
     "LOAD_MAT\n2\n1.3e8 800\nNaN 800\nEND\n",
     {},
     1,
     "LOAD_MAT (input.dat line 4): material 2 has A = nan and MS = 800: both must be finite numbers",
     ""},
    {"GyroZero",
     "SET_GYRO\n0\nEND\n",
     {},
     1,
     "SET_GYRO (input.dat line 2): the gyromagnetic factor GYRO must be a positive finite number (got 0)",
     ""},
    {"DampingNotANumber",
     "SET_BETA\nNaN\nEND\n",
     {},
     1,
     "SET_BETA (input.dat line 2): the damping factor BETA must be a finite number (got nan)",
     ""},
    {"InfiniteSpinCurrent",
     "SET_CURRENT\nInf\n0 0 1\nEND\n",
     {},
     1,
     "SET_CURRENT (input.dat line 3): the spin current JMAG must be a finite number (got inf)",
     ""},
    {"BodyOfNaNSize",
     kSample + "ADD_SHAPE\n2\nNaN 0 0 0 1\nEND\n",
     {},
     1,
     "ADD_SHAPE (input.dat line 13): the ellipsoid has a size or a position that is not a finite number: it "
     "would mark no cell",
     ""},
    {"SubdivisionDistanceNaN",
     kSample + "TENSOR_CREATE\n2\n2 2 NaN\nEND\n",
     {},
     1,
     "TENSOR_CREATE (input.dat line 13): the subdivision distance R0 is not a number",
     ""},
    {"AnisotropyNaN",
     kTensor + "ADD_ANISOTROPY\n1 0 0 1 NaN\nEND\n",
     {},
     1,
     "ADD_ANISOTROPY (input.dat line 14): the anisotropy term along the axis (0, 0, 1) with the coefficient "
     "nan "
     "(KA over MS or MS^2) is not a finite number",
     ""},
    {"InfiniteAppliedField",
     kTensor + "INIT_M\n4\nADD_EXT_FIELD\n1\nInf 0 0\nEND\n",
     {},
     1,
     "ADD_EXT_FIELD (input.dat line 17): the applied field (inf, 0, 0) is not finite, or makes the static "
     "field too large to be a number",
     ""},
    {"RelaxMixingInfinite",
     kField + "RELAX\n1 1e-5 Inf\nEND\n",
     {},
     1,
     "RELAX (input.dat line 20): the mixing factor ALPHA must be a finite number (got inf)",
     ""},
    {"DriveAmplitudeNaN",
     kModes + "SET_HRF\n1\nNaN 0 0 0 0 0\nEND\n",
     {},
     1,
     "SET_HRF (input.dat line 23): the drive amplitude (nan, 0, 0, 0, 0, 0) must be finite numbers",
     ""},
    {"NumberingRadiusNaN",
     kField + "SET_SCALE_R\nNaN 1 1\nEND\n",
     {},
     1,
     "SET_SCALE_R (input.dat line 20): a radius of the numbering is not a number",
     ""},
    {"ArnoldiCutOffNaN",
     kField + "SOLVE_MATRIX_AR\n2\n2 8\nNaN\nEND\n",
     {},
     1,
     "SOLVE_MATRIX_AR (input.dat line 22): the cut-off distance RCUT must be a number of at least 0 (got "
     "nan)",
     ""},
    {"CouplingThresholdNaN",
     kCoupled + "DRAW_MODES_E\nNaN\nEND\n",
     {},
     1,
     "DRAW_MODES_E (input.dat line 26): the coupling threshold FRAC is not a number",
     ""},

    // Requests beyond the machine or beyond any reasonable time.
    {"DipoleSumOfAbsurdSubdivision",
     kSample + "TENSOR_CREATE\n100000\n100000 100000 10\nEND\n",
     {},
     1,
     "TENSOR_CREATE (input.dat line 13): the dipole sum with 100000 x 100000 x 100000 sub-cells and R0 = 10 "
     "needs 8e+30 kernel evaluations, more than the 1e+15 that can be done in a reasonable time: give "
     "fewer "
     "sub-cells or a smaller R0",
     ""},
    {"ModeSetBeyondMemory",
     kField + "SOLVE_MATRIX\n2147483647\nEND\n",
     {},
     1,
     "SOLVE_MATRIX (input.dat line 20): SOLVE_MATRIX of 4 positions and 2147483647 modes needs about 584 GB "
     "of "
     "memory, more than this machine can give",
     ""},
    {"RelaxTrialsBeyondDisk",
     kField + "RELAX\n2000000000 1e-5 0.5\nEND\n",
     {},
     1,
     "RELAX (input.dat line 20): RELAX with 2000000000 trials would ",
     ""},
    {"RunBeyondDisk",
     kStepped + "EXEC\n1e11 0 trace.txt\nEND\n",
     {{"trace.txt", kBefore}},
     1,
     "EXEC (input.dat line 24): the run of 1e+14 time steps would write about 8.7 PB, more than the ",
     "trace.txt"},
    {"ProjectionRunBeyondDisk",
     kStepped + "VEC3\n2 1e10 0.01 trace.txt\nEND\n",
     {{"trace.txt", kBefore}},
     1,
     "VEC3 (input.dat line 24): the run of 1e+13 time steps would write about ",
     "trace.txt"},
    {"SpectrumBeyondDisk",
     kCoupled + "PRINT_ABS\nabs.txt\n1e-12\nEND\n",
     {{"abs.txt", kBefore}},
     1,
     "PRINT_ABS (input.dat line 27): the spectrum of 1.48632e+15 frequencies (DW 1e-12) would write about "
     "92.2 PB, more than the ",
     "abs.txt"},

    // A step far too large for the field: the run stops where the magnetization stops being a number, and
    // the trace keeps the finite steps before it.
    {"UnstableRun",
     kField + "SET_BETA\n0.5\nSET_TIMESTEP\n1e6\nEXEC\n1e7 0 trace.txt\nEND\n",
     {},
     1,
     "EXEC (input.dat line 24): the run is unstable: after the step from time 0 the magnetization of 4 "
     "cell(s) "
     "is no longer a finite number; the time step is too large for the field",
     ""},

    // A step that overflows once converted to the internal time unit.
    {"TimeStepOverflowingWithGyro",
     kCells + "SET_GYRO\n1e300\nSET_TIMESTEP\n1e300\nEND\n",
     {},
     1,
     "SET_TIMESTEP (input.dat line 9): the time step times GYRO is too large to represent",
     ""},

    // Requests the solvers cannot meet in full: the run goes on with what exists.
    {"MoreModesThanTheMatrixHas",
     kField + "SOLVE_MATRIX\n10\nEND\n",
     {},
     0,
     "warning: SOLVE_MATRIX (input.dat line 20): only 4 of the 10 modes asked for exist (the matrix of 4 "
     "positions has 4 pairs of complex eigenvalues); modes 5..10 stay zero",
     ""},
    {"ArnoldiBasisLargerThanTheOrder",
     kField + "SOLVE_MATRIX_AR\n1\n2 100\nEND\n",
     {},
     0,
     "warning: SOLVE_MATRIX_AR (input.dat line 21): the Arnoldi iteration (ARPACK dnaupd) stopped with INFO "
     "= "
     "-3: the basis must hold at least 2 vectors more than the eigenvalues asked for, and at most as many as "
     "the order of the matrix; here the matrix has order 8, 4 eigenvalues were asked for with a basis of 200 "
     "vectors (NMODES and NCV doubled); no eigenmodes are kept",
     ""},
};

void PrintTo(const BadInput& c, std::ostream* os) { *os << c.name; }

class BadInputs : public ::testing::TestWithParam<BadInput> {};

TEST_P(BadInputs, EndWithOneClearLineOrGoOnWithAWarning) {
  const BadInput& c = GetParam();
  TempDir dir;
  std::map<std::string, std::string> files = c.files;
  const RunResult r = run_navek(dir, c.script, files);
  EXPECT_EQ(r.status, c.status) << r.err;
  const std::vector<std::string> err = split_lines(r.err);
  ASSERT_FALSE(err.empty());
  const std::string prefix = c.status == 0 ? "NAVEK " : "NAVEK error: ";
  // Warnings of earlier commands may come first; the line that matters is the last.
  EXPECT_EQ(err.back().substr(0, prefix.size() + c.message.size()), prefix + c.message) << r.err;
  if (c.status == 0) {
    EXPECT_NE(r.out.find(" ok\n"), std::string::npos);
  }
  if (!c.kept.empty()) {
    EXPECT_EQ(read_file(dir / c.kept), kBefore);
  }
  // The command script is never touched.
  EXPECT_EQ(read_file(dir / "input.dat"), c.script);
}

INSTANTIATE_TEST_SUITE_P(Scripts, BadInputs, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<BadInput>& i) {
                           return std::string(i.param.name);
                         });

// A limit on the size of files (ulimit -f) ends a write with the error of that file; without the signal
// ignored, the process was killed without a word.
TEST(BadInput, FileSizeLimitIsAnErrorNamingTheFile) {
  TempDir dir;
  write_file(dir / "input.dat", kCells +
                                    "MASQUE_CREATE\n100 100 5\nADD_SHAPE\n3\n100 100 5 0 0 0 1\n"
                                    "MASQUE_SAVE\n1\nm.txt\nEND\n");
  const std::string cmd =
      "cd '" + dir.path().string() + "' && ulimit -f 4 && '" + NAVEK_EXE + "' > navek.stdout 2> navek.stderr";
  const int raw = std::system(cmd.c_str());
  ASSERT_TRUE(WIFEXITED(raw));
  EXPECT_EQ(WEXITSTATUS(raw), 1);
  EXPECT_EQ(read_file(dir / "navek.stderr"),
            "NAVEK error: MASQUE_SAVE (input.dat line 13): cannot write file \"m.txt\": File too large\n");
}

}  // namespace
}  // namespace navek::test
