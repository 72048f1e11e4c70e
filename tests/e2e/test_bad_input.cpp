// Careless input, run as the program: every script below once crashed, hung, wrote numbers that are not
// numbers, corrupted a file or ran on silently. Each now ends with one error line that names the command
// and the script line (status 1), or goes on with the warning its input calls for (status 0); a file that
// existed before a failing command keeps its content.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/memory_group.h"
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
// The bound that refuses a request beyond every bound here: the machine, or a control group held to less.
const std::string kRefusedBy = test::refusal_words().bound;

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
     "of memory, more than " +
         kRefusedBy,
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

    // ---- The end of the script, line lengths and asterisks ----
    {"ScriptWithoutEnd",
     "LOAD_MAT\n1\n1 1\n\n",
     {},
     1,
     "END (input.dat line 4): input.dat ends without END",
     ""},
    {"EmptyScript", "", {}, 1, "END (input.dat): input.dat is empty: it holds no command and no END", ""},
    {"OverlongScriptLine",
     "LOAD_MAT\n1\n" + std::string(2 << 20, '1') + "\nEND\n",
     {},
     1,
     "LOAD_MAT (input.dat line 3): the line is longer than 1048576 characters (is \"input.dat\" a text "
     "file?)",
     ""},
    // Where the next command is looked for (a keyword line, a comment), the error carries the step SCRIPT.
    {"OverlongLineWhereTheNextCommandIsLookedFor",
     "LOAD_MAT\n1\n1 1\n# " + std::string(2 << 20, 'x') + "\nEND\n",
     {},
     1,
     "SCRIPT (input.dat line 4): the line is longer than 1048576 characters (is \"input.dat\" a text file?)",
     ""},
    {"OverlongFirstLine",
     std::string(3 << 20, '\0') + "\nEND\n",
     {},
     1,
     "SCRIPT (input.dat line 1): the line is longer than 1048576 characters (is \"input.dat\" a text file?)",
     ""},
    {"OverlongLineInAnInputFile",
     kTensor + "M_LOAD\n1 m.txt\nEND\n",
     {{"m.txt", "        1\n" + std::string(3 << 20, ' ') + "\n"}},
     1,
     "M_LOAD (input.dat line 14): file \"m.txt\" line 2 is longer than 1048576 characters (not a text file?)",
     ""},
    {"FieldTooWideForTheTextLayout",
     kTensor + "INIT_M\n4\nADD_EXT_FIELD\n1\n1e16 0 0\nCALC_FIELD\nH_SAVE\n1 h.txt\nEND\n",
     {},
     0,
     "warning: H_SAVE (input.dat line 20): file \"h.txt\" line 2: a value too wide for its fixed-width field "
     "is written as asterisks, which cannot be read back as a number (reported once per file)",
     ""},
};

void PrintTo(const BadInput& c, std::ostream* os) {
  *os << c.name;
}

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

// ---------------------------------------------------------------------------------------------------
// Check first, then write; no quiet NaN; memory of arrays sized from a header or a parameter. Every
// failing command below leaves the file that existed before it as it was.

// One record of a mode file: a 32-bit integer and four 64-bit reals, little-endian as the machine.
std::string mode_record(std::int32_t i, double a, double b, double c, double d) {
  std::string r(36, '\0');
  std::memcpy(&r[0], &i, 4);
  const double v[4] = {a, b, c, d};
  std::memcpy(&r[4], v, 32);
  return r;
}

// A mode file of the 2 x 2 x 1 sample of kSample, every cell its own position, with two modes whose
// vector entries are all 0.5 except the first component of position `at` of mode 2, which is `odd`.
std::string mode_file(double odd, int at = 3) {
  std::string f = mode_record(4, 2.0, 0.0, 0.0, 0.0);
  for (int i = 0; i <= 1; ++i)
    for (int j = 0; j <= 1; ++j) f += mode_record(i, j, 0.0, 1 + 2 * i + j, 0.0);
  f += mode_record(-1, -1.0, 0.0, -1.0, 0.0);
  for (int m = 1; m <= 2; ++m) {
    f += mode_record(m, 1000.0 * m, -1.0, 1000.0 * m, -1.0);
    for (int p = 1; p <= 4; ++p) f += mode_record(p, m == 2 && p == at ? odd : 0.5, 0.0, 0.0, 0.5);
  }
  return f;
}

// The 2 x 2 x 1 sample in a field along y, unstable under a step far too large (damped).
const std::string kUnstable = kField + "SET_BETA\n0.5\nSET_TIMESTEP\n1e6\n";  // line 22

std::vector<BadInput> check_first_cases() {
  const std::string nan_modes = mode_file(std::nan(""));
  return {
      // A refused solve leaves the numbering picture fort.110 of an earlier run as it was.
      {"SolveBeyondMemoryWritesNoNumbering",
       kField + "SOLVE_MATRIX\n2147483647\nEND\n",
       {{"fort.110", kBefore}},
       1,
       "SOLVE_MATRIX (input.dat line 20): SOLVE_MATRIX of 4 positions and 2147483647 modes needs about ",
       "fort.110"},
      {"ArnoldiBeyondMemoryWritesNoNumbering",
       kField + "SOLVE_MATRIX_AR\n1\n1000 1000000000\nEND\n",
       {{"fort.110", kBefore}},
       1,
       "SOLVE_MATRIX_AR (input.dat line 21): SOLVE_MATRIX_AR of 4 positions with a basis of 2000000000 "
       "vectors needs about ",
       "fort.110"},
      // A grid without a cell along an axis is refused where it is made, before anything numbers,
      // draws or reads it.
      {"GridWithoutALayerKeepsTheNumbering",
       "LOAD_MAT\n1\n1.3e8 800\nSET_CELL\n5 5 10\nMASQUE_CREATE\n120 120 3\nSET_SCALE\n1 1 1\nEND\n",
       {{"fort.110", kBefore}},
       1,
       "MASQUE_CREATE (input.dat line 7): the grid of 24 x 24 x 0 cells has no cell along z",
       "fort.110"},
      // The whole mode files are read and checked before the numbering picture is drawn.
      {"ModeFileHoldingNaNWritesNoNumbering",
       kSample + "EIGEN_LOAD\nEND\n",
       {{"eig.dat", mode_file(0.5)}, {"eigl.dat", nan_modes}, {"fort.110", kBefore}},
       1,
       "EIGEN_LOAD (input.dat line 11): mode file \"eigl.dat\" record 15 holds a value that is not a finite "
       "number",
       "fort.110"},
      // A run whose first step is unstable opens none of its files.
      {"UnstableRunKeepsTheTrace",
       kUnstable + "EXEC\n1e7 0 trace.txt\nEND\n",
       {{"trace.txt", kBefore}},
       1,
       "EXEC (input.dat line 24): the run is unstable: after the step from time 0 the magnetization of 4 "
       "cell(s) is no longer a finite number",
       "trace.txt"},
      {"UnstableProjectionRunKeepsModesDat",
       kModes + "SET_BETA\n0.5\nSET_TIMESTEP\n1e6\nVEC3\n2 1e7 1e6 trace.txt\nEND\n",
       {{"modes.dat", kBefore}},
       1,
       "VEC3 (input.dat line 26): the run is unstable: after the step from time 0 the magnetization of 4 "
       "cell(s) is no longer a finite number",
       "modes.dat"},
      {"UnstableProjectionRunKeepsPhasesDat",
       kModes + "SET_BETA\n0.5\nSET_TIMESTEP\n1e6\nVEC3\n2 1e7 1e6 trace.txt\nEND\n",
       {{"phases.dat", kBefore}},
       1,
       "VEC3 (input.dat line 26): the run is unstable",
       "phases.dat"},
      // A relaxation that diverges writes neither its log line nor its files.
      {"DivergingRelaxationKeepsItsFiles",
       kUnstable + "RELAX\n1 1e-5 0\nEND\n",
       {{"1m.dat", kBefore}},
       1,
       "RELAX (input.dat line 24): trial 1: the relaxation diverged: the energy is no longer a finite "
       "number after ",
       "1m.dat"},

      // Finite but extreme input whose computed quantities overflow.
      {"DampingOverflowingTheField",
       kTensor + "INIT_M\n4\nADD_EXT_FIELD\n1\n0 1000 0\nSET_BETA\n1e308\nCALC_FIELD\nEND\n",
       {},
       1,
       "CALC_FIELD (input.dat line 20): the effective field is not a finite number on every cell",
       ""},
      {"MeanOfHugeFieldOverflowing",
       kTensor + "INIT_M\n4\nADD_EXT_FIELD\n1\n1e308 0 0\nCALC_FIELD\nH_AVERAGE\n0 0 0 10 10 5\nEND\n",
       {},
       1,
       "H_AVERAGE (input.dat line 20): the mean field over the box is not a finite number",
       ""},
      {"HugeFieldInTheTrace",
       kTensor + "INIT_M\n4\nADD_EXT_FIELD\n1\n1e308 0 0\nSET_TIMESTEP\n1e-3\nEXEC\n1 0 trace.txt\nEND\n",
       {{"trace.txt", kBefore}},
       1,
       "EXEC (input.dat line 21): the energy of the state at time 0 is not a finite number",
       "trace.txt"},
      {"HugeMSInTheMacroTensor",
       "LOAD_MAT\n1\n1.3e8 1e308\nSET_CELL\n5 5 5\nMASQUE_CREATE\n10 10 5\nADD_SHAPE\n3\n10 10 5 0 0 0 1\n"
       "TENSOR_CREATE\n0\nTENSOR_MACRO\nEND\n",
       {{"macro.txt", kBefore}},
       1,
       "TENSOR_MACRO (input.dat line 13): the macro tensor is not a finite number",
       "macro.txt"},
      {"HugeMSInTheField",
       "LOAD_MAT\n1\n1.3e8 1e308\nSET_CELL\n5 5 5\nMASQUE_CREATE\n10 10 5\nADD_SHAPE\n3\n10 10 5 0 0 0 1\n"
       "TENSOR_CREATE\n0\nINIT_M\n4\nCALC_FIELD\nEND\n",
       {},
       1,
       "CALC_FIELD (input.dat line 15): the effective field is not a finite number on every cell",
       ""},
      {"CellEdgeOverflowingTheTensor",
       "LOAD_MAT\n1\n1.3e8 800\nSET_CELL\n2147483647 1 1\nMASQUE_CREATE\n4294967294 2 1\n"
       "TENSOR_CREATE\n0\nEND\n",
       {},
       1,
       "TENSOR_CREATE (input.dat line 9): the tensor is not a finite number everywhere: the cell edges "
       "(2.14748e+09, 1, 1)",
       ""},
      {"HugeModeValueInTheCouplings",
       kField + "EIGEN_LOAD\nSET_HRF\n1\n1 0 1 0 1 0\nCALC_C\nPRINT_C\nc.txt\nEND\n",
       {{"eig.dat", mode_file(1e300)}, {"eigl.dat", mode_file(1e300, 1)}, {"c.txt", kBefore}},
       1,
       "CALC_C (input.dat line 23): the coupling of mode 2 is not a finite number",
       "c.txt"},

      // Arrays sized from a file's header or a parameter.
      {"MaskFileHeaderBeyondItsLength",
       kCells + "MASQUE_LOAD\n2\nm.dat\nEND\n",
       {{"m.dat", std::string("\x00\x00\xc0\x7f\xff\x07\x00\x00\xff\x07\x00\x00\xfe\x01\x00\x00", 16)}},
       1,
       "MASQUE_LOAD (input.dat line 8): the mask file \"m.dat\" is too short: its header announces "
       "2143289344 "
       "cells, it holds 0",
       ""},
      // The header's grid is checked before a mask of that size is allocated: its count must be the
      // cells of the grid, every upper index at least 0, and the file must hold that many cells.
      {"MaskFileCountBelowItsGrid",
       kCells + "MASQUE_LOAD\n2\nm.dat\nEND\n",
       {{"m.dat", std::string("\x00\x00\x00\x00\xff\x07\x00\x00\xff\x07\x00\x00\xfe\x01\x00\x00", 16)}},
       1,
       "MASQUE_LOAD (input.dat line 8): the mask file \"m.dat\" announces 0 cells, but its grid of 2048 x "
       "2048 x 511 cells has 2143289344",
       ""},
      {"MaskFileNegativeUpperIndex",
       kCells + "MASQUE_LOAD\n2\nm.dat\nEND\n",
       {{"m.dat", std::string("\x00\x00\x00\x00\xfb\xff\xff\xff\x01\x00\x00\x00\x00\x00\x00\x00", 16)}},
       1,
       "MASQUE_LOAD (input.dat line 8): the mask file \"m.dat\" gives the upper cell indices -5, 1, 0: each "
       "must be at least 0",
       ""},
      {"MaskTextNegativeUpperIndex",
       kCells + "MASQUE_LOAD\n1\nm.txt\nEND\n",
       {{"m.txt", "      0    -1     3     0\n"}},
       1,
       "MASQUE_LOAD (input.dat line 8): the mask file \"m.txt\" gives the upper cell indices -1, 3, 0: each "
       "must be at least 0",
       ""},
      {"MaskTextCountAboveItsGrid",
       kCells + "MASQUE_LOAD\n1\nm.txt\nEND\n",
       {{"m.txt",
         "      3     0     0     0\n     0     0     0  1\n     0     0     0  1\n     0     0     0  1\n"}},
       1,
       "MASQUE_LOAD (input.dat line 8): the mask file \"m.txt\" announces 3 cells, but its grid of 1 x 1 x 1 "
       "cells has 1",
       ""},
      {"MaskTextHeaderBeyondItsLength",
       kCells + "MASQUE_LOAD\n1\nm.txt\nEND\n",
       {{"m.txt", "9000000  2999  2999     0\n     0     0     0  1\n     1     0     0  1\n"}},
       1,
       "MASQUE_LOAD (input.dat line 8): the mask text file \"m.txt\" is too short: its header announces "
       "9000000 cells, it holds 2 line(s) after the header",
       ""},
      {"MaskPictureNegativeUpperIndex",
       kCells + "MASQUE_LOAD\n3\nm.txt\nEND\n",
       {{"m.txt", "      0     1     1    -3\nz=0\n00\n00\n"}},
       1,
       "MASQUE_LOAD (input.dat line 8): the mask file \"m.txt\" gives the upper cell indices 1, 1, -3: each "
       "must be at least 0",
       ""},
      {"MaskPictureCountBelowItsGrid",
       kCells + "MASQUE_LOAD\n3\nm.txt\nEND\n",
       {{"m.txt", "      1     1     1     0\nz=0\n10\n01\n"}},
       1,
       "MASQUE_LOAD (input.dat line 8): the mask file \"m.txt\" announces 1 cells, but its grid of 2 x 2 x 1 "
       "cells has 4",
       ""},
      {"MaskPictureHeaderBeyondItsLength",
       kCells + "MASQUE_LOAD\n3\nm.txt\nEND\n",
       {{"m.txt", "9000000  2999  2999     0\nz=0\n"}},
       1,
       "MASQUE_LOAD (input.dat line 8): the mask picture file \"m.txt\" is too short for the grid of its "
       "header (3000 x 3000 x 1 cells need at least ",
       ""},
  };
}

INSTANTIATE_TEST_SUITE_P(CheckFirst, BadInputs, ::testing::ValuesIn(check_first_cases()),
                         [](const ::testing::TestParamInfo<BadInput>& i) {
                           return std::string(i.param.name);
                         });

// A file that the run keeps open and writes as it goes (the relaxation log fort.101, a trace) or a
// picture still to be completed cannot be replaced by another output of the run: the command that names
// it is refused, and the open file goes on receiving its lines.
TEST(BadInput, OutputNamedLikeAFileTheRunIsWritingIsRefused) {
  struct Case {
    const char* name;
    std::string script;
    std::string message;
    const char* kept;        // the open file, which keeps what the run wrote into it
    const char* kept_start;  // how that file starts
    std::size_t kept_lines;  // its lines (0: any number)
  };
  // The log keeps the line of the first RELAX, the only one written.
  const std::string relaxed = kField + "RELAX\n1 1e-5 0.5\n";  // line 20
  const Case cases[] = {
      {"VectorFieldOverTheRelaxationLog", relaxed + "M_SAVE\n1 fort.101\nRELAX\n2 1e-5 0.5\nEND\n",
       "M_SAVE (input.dat line 22): cannot create file \"fort.101\": it is \"fort.101\", which this run "
       "keeps "
       "open and writes as it goes; give the new file another name",
       "fort.101", "            1", 1},
      {"TraceOverTheRelaxationLog", relaxed + "SET_TIMESTEP\n1e-3\nEXEC\n0.002 0 './fort.101'\nEND\n",
       "EXEC (input.dat line 24): cannot create file \"./fort.101\": it is \"fort.101\", which this run "
       "keeps "
       "open and writes as it goes; give the new file another name",
       "fort.101", "            1", 1},
      {"TraceOverAPictureNotYetComplete",
       kModes + "DRAW_MODES\n1 1\nSET_TIMESTEP\n1e-3\nEXEC\n0.002 0 0-1.eps\nEND\n",
       "EXEC (input.dat line 26): cannot create file \"0-1.eps\": it is \"0-1.eps\", which this run is still "
       "writing; give the new file another name",
       "0-1.eps", "%!PS", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const RunResult r = run_navek(dir, c.script);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "NAVEK error: " + c.message + "\n");
    const std::vector<std::string> kept = split_lines(read_file(dir / c.kept));
    ASSERT_FALSE(kept.empty());
    if (c.kept_lines > 0) {
      EXPECT_EQ(kept.size(), c.kept_lines);
    }
    EXPECT_EQ(kept[0].rfind(c.kept_start, 0), 0u) << kept[0];
  }
}

// A limit on the address space (ulimit -v) is memory the run cannot have: a mask beyond it is refused
// with the mask and the limit named, before it is allocated (the message named the machine, whose 25 GB
// did not explain a refusal of 8.6 GB).
TEST(BadInput, MaskBeyondTheAddressSpaceLimitIsRefused) {
#ifdef __SANITIZE_ADDRESS__
  // The address sanitizer reserves terabytes of address space for its shadow memory: under an address
  // space limit the program cannot even start.
  GTEST_SKIP() << "an address space limit leaves no room for the address sanitizer";
#endif
  TempDir dir;
  write_file(dir / "input.dat", kCells + "STUDY_SHAPE\n3\n231700 231700 5\nEND\n");
  const std::string cmd = "cd '" + dir.path().string() + "' && ulimit -v 4000000 && '" + NAVEK_EXE +
                          "' > navek.stdout 2> navek.stderr";
  const int raw = std::system(cmd.c_str());
  ASSERT_TRUE(WIFEXITED(raw));
  EXPECT_EQ(WEXITSTATUS(raw), 1);
  const std::string err = read_file(dir / "navek.stderr");
  // The address space refuses, or a machine or a control group that leaves less than it (a build machine
  // held to a memory limit below 4 GB).
  const std::string start =
      "NAVEK error: STUDY_SHAPE (input.dat line 8): the mask of 46340 x 46340 x 1 cells needs about 8.59 GB "
      "of memory, more than ";
  const bool by_the_limit = err.rfind(start + "the address-space limit (ulimit -v) leaves (", 0) == 0 &&
                            err.find(" available of its 4.1 GB") != std::string::npos;
  EXPECT_TRUE(by_the_limit || err.rfind(start + kRefusedBy, 0) == 0) << err;
}

// The memory limit of a control group (a container's, a batch job's) is memory the run cannot have,
// though /proc/meminfo shows the whole machine: in a group of 600 MB, a tensor of 1.11 GB is refused
// with the group's limit named, where the kernel killed the run without a word (status 137); a tensor of
// 70 MB runs.
TEST(BadInput, RequestBeyondTheControlGroupsMemoryLimitIsRefused) {
  const MemoryGroup group(600e6);
  if (!group.ready()) GTEST_SKIP() << group.why_not();
  struct Case {
    const char* lengths;  // of the grid, in nm: cells of 5 nm
    int status;
    std::string err;  // standard error starts with it
  };
  const Case cases[] = {
      {"4000 4000 5", 1,
       "NAVEK error: TENSOR_CREATE (input.dat line 9): the interaction tensor of 1 material(s) on a grid of "
       "800 x 800 x 1 cells needs about 1.11 GB of memory, more than its control group's memory limit can "
       "give ("},
      {"1000 1000 5", 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lengths);
    TempDir dir;
    const RunResult r = run_navek(dir, kCells + "MASQUE_CREATE\n" + c.lengths + "\nTENSOR_CREATE\n0\nEND\n",
                                  {}, 2, group.entry_command());
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_EQ(r.err.rfind(c.err, 0), 0u) << r.err;
    if (c.status == 1) {
      EXPECT_NE(r.err.find(" available of the group's limit of 600 MB"), std::string::npos) << r.err;
      EXPECT_EQ(split_lines(r.err).size(), 1u) << r.err;
    } else {
      EXPECT_EQ(r.out_lines().back(), " TENSOR_CREATE ok");
    }
  }
}

// Layers of 1 pm where 1 nm was meant: 12 x 3 x 10000 cells, and a cut-off that takes in half of the
// 1.3e11 ordered pairs: a sparse matrix of terabytes. Counted pair by pair, its size took minutes in
// silence (some 200 s on one thread) before the refusal; counted column by column (36 columns of cells
// per cell here), the size line and the refusal with the exact count come at once, after the seconds of
// the tensor. The bound (some ten times the run in the sanitizer build, a third of the count pair by
// pair) guards against the count pair by pair coming back; it measures no speed.
TEST(BadInput, SparseMatrixFarBeyondMemoryIsRefusedAtOnce) {
  TempDir dir;
  const auto start = std::chrono::steady_clock::now();
  const RunResult r = run_navek(dir,
                                "LOAD_MAT\n1\n1.3e8 800\nSET_CELL\n5 5 0.001\nSTUDY_SHAPE\n3\n60 15 10\n"
                                "TENSOR_CREATE\n0\nINIT_M\n4\nSOLVE_MATRIX_AR\n2\n3 12\n20\nEND\n",
                                {}, 1);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_EQ(r.status, 1);
  const std::vector<std::string> out = r.out_lines();
  ASSERT_GE(out.size(), 2u);
  EXPECT_EQ(out.end()[-2], " INIT_M ok");
  EXPECT_EQ(out.back(), "254432 elements  49.95%");
  // One line: the quick count gives no notice.
  EXPECT_EQ(r.err.rfind("NAVEK error: SOLVE_MATRIX_AR (input.dat line 16): the sparse dynamic matrix of "
                        "64735886640 cell pairs needs about 3.11 TB of memory, more than " +
                            kRefusedBy,
                        0),
            0u)
      << r.err;
  EXPECT_EQ(split_lines(r.err).size(), 1u) << r.err;
  EXPECT_LT(seconds, 60.0);
}

// ---- Files kept whole when a write fails, killed runs, input files that are no files ----

// An 11 x 11 x 1 permalloy element (lengths in nm), big enough that each file below outgrows 4 KiB.
const std::string kLarge = kCells + "MASQUE_CREATE\n50 50 5\nADD_SHAPE\n3\n50 50 5 0 0 0 1\n";  // line 10
const std::string kLargeField =
    kLarge + "TENSOR_CREATE\n0\nINIT_M\n4\nADD_EXT_FIELD\n1\n1000 0 0\nCALC_FIELD\n";  // line 18

// The names in a folder left by an interrupted replacement.
std::vector<std::string> temporaries(const TempDir& dir) {
  std::vector<std::string> left;
  for (const auto& e : std::filesystem::directory_iterator(dir.path()))
    if (e.path().filename().string().find(".navek-") != std::string::npos) left.push_back(e.path().string());
  return left;
}

// Runs navek in `folder`, its files limited to `file_limit` bytes (0: no limit); returns the exit status
// and standard error (kept beside the folder, out of reach of its limits).
RunResult run_in(const std::filesystem::path& folder, long file_limit = 0) {
  const std::filesystem::path err = folder.string() + ".stderr";
  const pid_t pid = fork();
  if (pid == 0) {
    if (chdir(folder.c_str()) != 0) _exit(99);
    if (!freopen("/dev/null", "w", stdout) || !freopen(err.c_str(), "w", stderr)) _exit(99);
    setenv("OMP_NUM_THREADS", "2", 1);
    if (file_limit > 0) {
      const rlimit limit{static_cast<rlim_t>(file_limit), static_cast<rlim_t>(file_limit)};
      if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(99);
    }
    execl(NAVEK_EXE, NAVEK_EXE, static_cast<char*>(nullptr));
    _exit(98);
  }
  int raw = 0;
  RunResult r;
  if (pid > 0 && waitpid(pid, &raw, 0) == pid) r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  r.err = read_file(err);
  std::filesystem::remove(err);
  return r;
}

struct FullDisk {
  const char* name;
  std::string script;
  std::string file;     // written before the run, must keep its content
  std::string message;  // the error line
};

// A full disk or a file-size limit stops the write of a whole file: the file of the same name that
// existed before keeps its content and no temporary is left.
const std::vector<FullDisk> kFullDisk = {
    {"VectorFieldText", kLargeField + "M_SAVE\n1 m.txt\nEND\n", "m.txt",
     "M_SAVE (input.dat line 20): cannot write file \"m.txt\": File too large"},
    {"MaskText",
     kCells + "MASQUE_CREATE\n100 100 5\nADD_SHAPE\n3\n100 100 5 0 0 0 1\nMASQUE_SAVE\n1\nm.txt\nEND\n",
     "m.txt", "MASQUE_SAVE (input.dat line 13): cannot write file \"m.txt\": File too large"},
    {"TensorBinary", kLarge + "TENSOR_CREATE\n0\nTENSOR_SAVE\n1 2 t.dat\nEND\n", "t.dat",
     "TENSOR_SAVE (input.dat line 14): cannot write file \"t.dat\": File too large"},
    {"ModeFile", kLargeField + "SOLVE_MATRIX\n-1\nEND\n", "eig.dat",
     "SOLVE_MATRIX (input.dat line 20): cannot write file \"eig.dat\": File too large"},
    // The solves draw their numbering in fort.110 only once the mode files are written.
    {"ModeFileKeepsTheNumbering", kLargeField + "SOLVE_MATRIX\n-1\nEND\n", "fort.110",
     "SOLVE_MATRIX (input.dat line 20): cannot write file \"eig.dat\": File too large"},
    {"ArnoldiModeFileKeepsTheNumbering", kLargeField + "SOLVE_MATRIX_AR\n1\n2 8\nEND\n", "fort.110",
     "SOLVE_MATRIX_AR (input.dat line 21): cannot write file \"eig.dat\": File too large"},
};

void PrintTo(const FullDisk& c, std::ostream* os) {
  *os << c.name;
}

class FullDisks : public ::testing::TestWithParam<FullDisk> {};

TEST_P(FullDisks, KeepThePreviousFile) {
  const FullDisk& c = GetParam();
  TempDir dir;
  write_file(dir / "input.dat", c.script);
  write_file(dir / c.file, kBefore);
  const RunResult r = run_in(dir.path(), 4096);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "NAVEK error: " + c.message + "\n");
  EXPECT_EQ(read_file(dir / c.file), kBefore);
  EXPECT_TRUE(temporaries(dir).empty());
}

INSTANTIATE_TEST_SUITE_P(FileSizeLimit, FullDisks, ::testing::ValuesIn(kFullDisk),
                         [](const ::testing::TestParamInfo<FullDisk>& i) {
                           return std::string(i.param.name);
                         });

// The same on a disk that is really full: a small memory file system (mounted when the tests may mount
// one). The write fails when the buffer of the file reaches the disk, at the latest when it is closed.
TEST(FullDisks, SmallFileSystem) {
  TempDir dir;
  const std::filesystem::path disk = dir / "disk";
  std::filesystem::create_directory(disk);
  if (mount("navek-test", disk.c_str(), "tmpfs", 0, "size=64k") != 0)
    GTEST_SKIP() << "no file system can be mounted here; the file-size limit cases cover this";
  struct Unmount {
    std::string path;
    ~Unmount() { umount2(path.c_str(), MNT_DETACH); }
  } unmount{disk.string()};
  // A mask text file of 101 x 101 x 1 cells: about 80 KiB.
  write_file(disk / "input.dat", kCells +
                                     "MASQUE_CREATE\n500 500 5\nADD_SHAPE\n3\n500 500 5 0 0 0 1\n"
                                     "MASQUE_SAVE\n1\nm.txt\nEND\n");
  write_file(disk / "m.txt", kBefore);
  const RunResult r = run_in(disk);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(
      r.err,
      "NAVEK error: MASQUE_SAVE (input.dat line 13): cannot write file \"m.txt\": No space left on device\n");
  EXPECT_EQ(read_file(disk / "m.txt"), kBefore);
  std::vector<std::string> left;
  for (const auto& e : std::filesystem::directory_iterator(disk))
    if (e.path().filename().string().find(".navek-") != std::string::npos) left.push_back(e.path().string());
  EXPECT_TRUE(left.empty());
}

// A file rewritten in place (a folder that may not be written) and cut short by a file-size limit while
// it is written gets its old contents back before the error is told: a user who reads the error may end
// the process at once. Standard error is a pipe kept full, so that the run stops in the write of its
// error line; the file is looked at then.
TEST(FullDisks, OldContentsArePutBackBeforeTheErrorIsTold) {
  if (read_file("/proc/self/syscall").empty()) GTEST_SKIP() << "the system call of a process cannot be seen";
  TempDir dir;
  const std::filesystem::path folder = dir / "ro", keep = dir / "keep";
  std::filesystem::create_directory(folder);
  std::filesystem::create_directory(keep);
  write_file(folder / "input.dat", kCells +
                                       "MASQUE_CREATE\n500 500 5\nADD_SHAPE\n3\n500 500 5 0 0 0 1\n"
                                       "MASQUE_SAVE\n1\nm.txt\nEND\n");  // about 80 KiB
  const std::string old(4000, 'x');
  write_file(folder / "m.txt", old);
  ASSERT_EQ(chmod((folder / "m.txt").c_str(), 0666), 0);
  ASSERT_EQ(chmod(keep.c_str(), 0777), 0);
  ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
  ASSERT_EQ(chmod(folder.c_str(), 0555), 0);
  int err[2];
  ASSERT_EQ(pipe(err), 0);
  const int flags = fcntl(err[1], F_GETFL);
  ASSERT_EQ(fcntl(err[1], F_SETFL, flags | O_NONBLOCK), 0);
  const std::string filler(4096, '.');
  std::size_t filled = 0;
  for (ssize_t n; (n = write(err[1], filler.data(), filler.size())) > 0;)
    filled += static_cast<std::size_t>(n);
  ASSERT_EQ(fcntl(err[1], F_SETFL, flags), 0);
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    close(err[0]);
    if (chdir(folder.c_str()) != 0 || !freopen("/dev/null", "w", stdout) || dup2(err[1], 2) < 0) _exit(99);
    setenv("TMPDIR", keep.c_str(), 1);
    setenv("OMP_NUM_THREADS", "2", 1);
    if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(96);
    if (access(".", W_OK) == 0) _exit(96);
    const rlimit limit{8192, 8192};
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(99);
    execl(NAVEK_EXE, NAVEK_EXE, static_cast<char*>(nullptr));
    _exit(98);
  }
  close(err[1]);
  // Waits until the run is stopped in a write to its standard error (system call 1, descriptor 2).
  const std::filesystem::path call = "/proc/" + std::to_string(pid) + "/syscall";
  bool stopped = false;
  int raw = 0;
  bool ended = false;
  for (int i = 0; i < 600 && !stopped && !ended; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    stopped = read_file(call).rfind("1 0x2 ", 0) == 0;
    ended = waitpid(pid, &raw, WNOHANG) == pid;
  }
  const std::string during = read_file(folder / "m.txt");
  std::string said;
  char buf[4096];
  for (ssize_t n; (n = read(err[0], buf, sizeof buf)) > 0;) said.append(buf, static_cast<std::size_t>(n));
  close(err[0]);
  if (!ended) {
    ASSERT_EQ(waitpid(pid, &raw, 0), pid);
  }
  ASSERT_EQ(chmod(folder.c_str(), 0755), 0);
  ASSERT_TRUE(WIFEXITED(raw)) << raw;
  if (WEXITSTATUS(raw) == 96) GTEST_SKIP() << "no user here for whom the folder may not be written";
  EXPECT_EQ(WEXITSTATUS(raw), 1);
  ASSERT_TRUE(stopped) << "the run never wrote to its standard error";
  EXPECT_TRUE(during == old) << during.size() << " bytes while the error was being told";
  EXPECT_EQ(said.substr(std::min(filled, said.size())),
            "NAVEK error: MASQUE_SAVE (input.dat line 13): cannot write file \"m.txt\": File too large\n");
  EXPECT_TRUE(read_file(folder / "m.txt") == old);
  EXPECT_TRUE(std::filesystem::is_empty(keep));
}

// A mode picture is written out when its command ends (it replaces the old one when the next file opens
// or at the end of the run): a failure to write it is that command's error, at once, and the old picture
// stays.
TEST(FullDisks, PictureThatCannotBeWrittenIsItsCommandsError) {
  TempDir dir;
  write_file(dir / "input.dat", kLargeField + "SOLVE_MATRIX\n1\nDRAW_MODES\n1 1\nEND\n");
  const RunResult first = run_in(dir.path());
  ASSERT_EQ(first.status, 0) << first.err;
  // A limit that the other files keep and the picture exceeds.
  std::uintmax_t others = 0;
  for (const auto& e : std::filesystem::directory_iterator(dir.path()))
    if (e.path().filename() != "0-1.eps") others = std::max(others, e.file_size());
  const long limit = static_cast<long>(others) + 1024;
  ASSERT_LT(limit, static_cast<long>(std::filesystem::file_size(dir / "0-1.eps")));
  write_file(dir / "0-1.eps", kBefore);
  const RunResult r = run_in(dir.path(), limit);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            "NAVEK error: DRAW_MODES (input.dat line 22): cannot write file \"0-1.eps\": File too large\n");
  EXPECT_EQ(read_file(dir / "0-1.eps"), kBefore);
  EXPECT_TRUE(temporaries(dir).empty());
}

// Starts the program in `dir` (two OpenMP threads, one BLAS thread, standard output to `out`), waits
// (up to five minutes on a loaded machine) until its run in time has written `records` records of
// trace.txt, sends it `sig` and returns its wait status; -1, with a failure, when it ended before.
int kill_during_the_trace(const TempDir& dir, int sig, std::size_t records, const char* out) {
  const pid_t pid = fork();
  if (pid < 0) {
    ADD_FAILURE() << "fork failed";
    return -1;
  }
  if (pid == 0) {
    if (chdir(dir.path().c_str()) != 0) _exit(99);
    setenv("OMP_NUM_THREADS", "2", 1);
    setenv("OPENBLAS_NUM_THREADS", "1", 1);
    if (!freopen(out, "w", stdout)) _exit(99);
    // A shell started the test in the background with SIGINT ignored: the program gets it as a user would.
    signal(sig, SIG_DFL);
    execl(NAVEK_EXE, NAVEK_EXE, static_cast<char*>(nullptr));
    _exit(98);
  }
  int raw = 0;
  for (int i = 0; i < 3000; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    if (waitpid(pid, &raw, WNOHANG) == pid) {
      ADD_FAILURE() << "the run ended before it was killed";
      return -1;
    }
    if (split_lines(read_file(dir / "trace.txt")).size() >= records) break;
  }
  kill(pid, sig);
  if (waitpid(pid, &raw, 0) != pid) return -1;
  return raw;
}

// SIGTERM and SIGINT in a long run: the process ends with the signal, the relaxation log holds the lines
// RELAX wrote before, the trace ends at a record boundary and no temporary is left.
TEST(KilledRun, LeavesCompleteRecordsAndNoTemporaries) {
  for (int sig : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(sig);
    TempDir dir;
    write_file(dir / "input.dat", kLargeField +
                                      "RELAX\n2 1e-3 0.5\nSET_TIMESTEP\n1e-5\n"
                                      "EXEC\n10 0 trace.txt\nEND\n");
    const int raw = kill_during_the_trace(dir, sig, 20, "/dev/null");
    ASSERT_TRUE(raw != -1 && WIFSIGNALED(raw));
    EXPECT_EQ(WTERMSIG(raw), sig);
    EXPECT_EQ(split_lines(read_file(dir / "fort.101")).size(), 2u);
    const std::string trace = read_file(dir / "trace.txt");
    ASSERT_FALSE(trace.empty());
    EXPECT_EQ(trace.back(), '\n');
    for (const std::string& line : split_lines(trace)) EXPECT_EQ(line.size(), 25u + 3 * 12 + 25) << line;
    EXPECT_TRUE(temporaries(dir).empty());
  }
}

// The first mode's picture 0-1.eps of a whole run on kLargeField, the picture a killed run must keep.
std::string picture_of_a_whole_run() {
  TempDir whole;
  const RunResult r = run_navek(whole, kLargeField + "SOLVE_MATRIX\n3\nDRAW_MODES\n1 1\nEND\n", {}, 2);
  EXPECT_EQ(r.status, 0) << r.err;
  return read_file(whole / "0-1.eps");
}

// A picture whose command reported ok stays when a signal ends the run later (Ctrl-C during a long run
// after DRAW_MODES): it replaces the picture of an earlier run, as the end of the run would have.
TEST(KilledRun, KeepsThePictureItReportedOk) {
  const std::string expected = picture_of_a_whole_run();
  ASSERT_EQ(expected.rfind("%!PS", 0), 0u);
  for (int sig : {SIGTERM, SIGHUP}) {
    SCOPED_TRACE(sig);
    TempDir dir;
    write_file(dir / "input.dat", kLargeField +
                                      "SOLVE_MATRIX\n3\nDRAW_MODES\n1 1\nSET_TIMESTEP\n1e-5\n"
                                      "EXEC\n10 0 trace.txt\nEND\n");
    write_file(dir / "0-1.eps", kBefore);
    const int raw = kill_during_the_trace(dir, sig, 5, "navek.stdout");
    ASSERT_TRUE(raw != -1 && WIFSIGNALED(raw));
    EXPECT_EQ(WTERMSIG(raw), sig);
    EXPECT_NE(read_file(dir / "navek.stdout").find(" DRAW_MODES ok\n"), std::string::npos);
    EXPECT_TRUE(read_file(dir / "0-1.eps") == expected);
    EXPECT_TRUE(temporaries(dir).empty());
  }
}

// The reader of standard output goes away after the picture's ok line (navek | head, a pager quit early):
// the next line the program prints meets a closed pipe. SIGPIPE then ends the run as SIGTERM does: the
// picture it reported ok is kept, nothing unfinished is left, and the status is the signal's. Where
// whoever started the run ignored SIGPIPE, the failed write is a run-ending error instead of success.
TEST(KilledRun, AReaderOfStandardOutputThatGoesAwayKeepsThePictureItReportedOk) {
  const std::string expected = picture_of_a_whole_run();
  ASSERT_EQ(expected.rfind("%!PS", 0), 0u);
  for (const bool ignored : {false, true}) {
    SCOPED_TRACE(ignored ? "SIGPIPE ignored" : "SIGPIPE");
    TempDir dir;
    // The run in time prints its next line about a second after the picture's.
    write_file(dir / "input.dat", kLargeField +
                                      "SOLVE_MATRIX\n3\nDRAW_MODES\n1 1\nSET_TIMESTEP\n1e-5\n"
                                      "EXEC\n0.05 0 trace.txt\nEND\n");
    write_file(dir / "0-1.eps", kBefore);
    int out[2];
    ASSERT_EQ(pipe(out), 0);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      if (chdir(dir.path().c_str()) != 0 || dup2(out[1], 1) < 0) _exit(99);
      close(out[0]);
      close(out[1]);
      if (!freopen("navek.stderr", "w", stderr)) _exit(99);
      setenv("OMP_NUM_THREADS", "2", 1);
      setenv("OPENBLAS_NUM_THREADS", "1", 1);
      signal(SIGPIPE, ignored ? SIG_IGN : SIG_DFL);
      execl(NAVEK_EXE, NAVEK_EXE, static_cast<char*>(nullptr));
      _exit(98);
    }
    close(out[1]);
    std::string seen;
    char buf[4096];
    for (ssize_t n;
         seen.find(" DRAW_MODES ok\n") == std::string::npos && (n = read(out[0], buf, sizeof buf)) > 0;)
      seen.append(buf, static_cast<std::size_t>(n));
    close(out[0]);
    int raw = 0;
    ASSERT_EQ(waitpid(pid, &raw, 0), pid);
    ASSERT_NE(seen.find(" DRAW_MODES ok\n"), std::string::npos) << seen;
    const std::string err = read_file(dir / "navek.stderr");
    if (ignored) {
      ASSERT_TRUE(WIFEXITED(raw)) << raw;
      EXPECT_EQ(WEXITSTATUS(raw), 1);
      // The first line that meets the closed pipe: SET_TIMESTEP's or the end of EXEC's, as fast as the
      // run is.
      EXPECT_EQ(err.rfind("NAVEK error: ", 0), 0u) << err;
      const std::string reason = ": cannot write file \"standard output\": Broken pipe\n";
      EXPECT_TRUE(err.size() > reason.size() && err.substr(err.size() - reason.size()) == reason &&
                  std::count(err.begin(), err.end(), '\n') == 1)
          << err;
    } else {
      ASSERT_TRUE(WIFSIGNALED(raw)) << raw << " " << err;
      EXPECT_EQ(WTERMSIG(raw), SIGPIPE);
      EXPECT_EQ(err, "");
    }
    EXPECT_TRUE(read_file(dir / "0-1.eps") == expected);
    EXPECT_TRUE(temporaries(dir).empty());
  }
}

// ---- Standard streams the caller closed ----

// How a run's standard streams are left when it starts: a file (a path), or closed (nullptr).
struct Streams {
  const char* in;
  const char* out;
  const char* err;
};

// Runs navek in `folder` (two OpenMP threads) with its standard streams as `streams` says; returns the
// exit status, -1 when it did not exit.
int run_with_streams(const std::filesystem::path& folder, const Streams& streams) {
  const pid_t pid = fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    if (chdir(folder.c_str()) != 0) _exit(99);
    const char* paths[] = {streams.in, streams.out, streams.err};
    for (int fd = 0; fd < 3; ++fd) {
      if (!paths[fd]) {
        close(fd);
        continue;
      }
      // With a lower stream closed already, the file takes that number: it is moved to its own.
      const int f = open(paths[fd], fd == 0 ? O_RDONLY : O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (f < 0) _exit(99);
      if (f != fd && (dup2(f, fd) < 0 || close(f) != 0)) _exit(99);
    }
    setenv("OMP_NUM_THREADS", "2", 1);
    setenv("OPENBLAS_NUM_THREADS", "1", 1);
    execl(NAVEK_EXE, NAVEK_EXE, static_cast<char*>(nullptr));
    _exit(98);
  }
  int raw = 0;
  if (waitpid(pid, &raw, 0) != pid || !WIFEXITED(raw)) return -1;
  return WEXITSTATUS(raw);
}

// The names in a folder besides input.dat, sorted.
std::vector<std::string> files_besides_the_script(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(folder))
    if (e.path().filename() != "input.dat") names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// A magnetization too large for the text layout (MS 1e15): M_SAVE warns of the asterisks in its file.
const std::string kTooWide =
    "LOAD_MAT\n1\n1.3e8 1e15\nSET_CELL\n5 5 5\nMASQUE_CREATE\n10 10 5\nADD_SHAPE\n3\n10 10 5 0 0 0 1\n"
    "INIT_M\n4\nM_SAVE\n1 m.txt\nEND\n";

// Started with standard input and standard error closed (as some job starters and services leave them),
// the run's files took descriptors 0 and 2, and the warning on the asterisks went into m.txt as its first
// line. The places are held: the warning goes nowhere, m.txt holds its own lines only.
TEST(StandardStreams, ClosedInputAndErrorAreTakenByNoFile) {
  TempDir usual;
  const RunResult expected = run_navek(usual, kTooWide);
  ASSERT_EQ(expected.status, 0) << expected.err;
  const std::string m = read_file(usual / "m.txt");
  ASSERT_EQ(m.rfind("        4\n", 0), 0u) << m;

  TempDir dir;
  const std::filesystem::path folder = dir / "run";
  std::filesystem::create_directory(folder);
  write_file(folder / "input.dat", kTooWide);
  const std::string out = (dir / "navek.stdout").string();
  EXPECT_EQ(run_with_streams(folder, {nullptr, out.c_str(), nullptr}), 0);
  EXPECT_EQ(read_file(out), expected.out);
  EXPECT_EQ(read_file(folder / "m.txt"), m);
  EXPECT_EQ(files_besides_the_script(folder), std::vector<std::string>{"m.txt"});
}

// Standard output closed, or unable to take the banner: its lines are results, so the run ends at the
// start (status 1) with the step START, before it opens the script's output files. A closed one is found
// before the script is opened (which would otherwise take its number).
TEST(StandardStreams, StandardOutputThatCannotBeWrittenEndsTheRunAtTheStart) {
  struct Case {
    const char* name;
    const char* out;
    std::string reason;
  };
  const Case cases[] = {
      {"Closed", nullptr, "Bad file descriptor"},
      {"FullDevice", "/dev/full", "No space left on device"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::filesystem::path folder = dir / "run";
    std::filesystem::create_directory(folder);
    write_file(folder / "input.dat", kTooWide);
    const std::string err = (dir / "navek.stderr").string();
    EXPECT_EQ(run_with_streams(folder, {"/dev/null", c.out, err.c_str()}), 1);
    EXPECT_EQ(read_file(err),
              "NAVEK error: START (input.dat): cannot write file \"standard output\": " + c.reason + "\n");
    EXPECT_EQ(files_besides_the_script(folder), std::vector<std::string>{});
    EXPECT_EQ(read_file(folder / "input.dat"), kTooWide);
  }
}

// ---- File names cut at a slash, and no file name at all ----

struct NameCase {
  const char* name;
  std::string script;
  int status;
  std::string err;                 // the whole of standard error
  std::vector<std::string> files;  // the folder's files besides input.dat after the run, sorted
};

const std::string kCutWarning =
    "the file name \"res\" ends at a slash, which ends the line's values, so the file \"res\" is used; a "
    "name with slashes must be quoted (\"res/m.txt\")\n";
const std::string kNoName =
    "no file name was given: the name was not read (a slash ends the line's values; an empty value between "
    "commas skips one) and no earlier command gave one; a name with slashes must be quoted\n";

// A slash ends a line's values, also right after a file name: "res/m.txt" names the file "res", as
// stored scripts may expect, with a warning that a path must be quoted. A line that ends before its name
// keeps the name of an earlier command, silently; with none before, the command is refused before it
// creates or reads anything (it made and removed a temporary "..navek-XXXXXX", then failed on "").
const std::vector<NameCase> kNameCases = {
    {"PathOfAVectorField",
     kSample + "INIT_M\n4\nM_SAVE\n1 res/m.txt\nEND\n",
     0,
     "NAVEK warning: M_SAVE (input.dat line 14): " + kCutWarning,
     {"res"}},
    {"PathOfATensor",
     kTensor + "TENSOR_SAVE\n1 1 tensors/t.dat\nEND\n",
     0,
     "NAVEK warning: TENSOR_SAVE (input.dat line 14): the file name \"tensors\" ends at a slash, which ends "
     "the line's values, so the file \"tensors\" is used; a name with slashes must be quoted "
     "(\"tensors/t.dat\")\n",
     {"tensors"}},
    {"SlashSetApart", kSample + "INIT_M\n4\nM_SAVE\n1 res /\nEND\n", 0, "", {"res"}},
    {"QuotedPath",
     kSample + "INIT_M\n4\nM_SAVE\n1 'res/m.txt'\nEND\n",
     1,
     "NAVEK error: M_SAVE (input.dat line 14): cannot create file \"res/m.txt\": No such file or directory\n",
     {}},
    {"NameOfAnEarlierCommandKept",
     kSample + "INIT_M\n4\nM_SAVE\n1 m.txt\nH_SAVE\n2 /\nEND\n",
     0,
     "",
     {"m.txt"}},
    {"NoNameForAnOutput",
     kTensor + "TENSOR_SAVE\n1 1 / dev/full\nEND\n",
     1,
     "NAVEK error: TENSOR_SAVE (input.dat line 14): " + kNoName,
     {}},
    {"NoNameForAnInput",
     kSample + "M_LOAD\n1,,\nEND\n",
     1,
     "NAVEK error: M_LOAD (input.dat line 12): " + kNoName,
     {}},
    {"NoNameForATrace",
     kField + "SET_TIMESTEP\n0.001\nEXEC\n0.002 0 /\nEND\n",
     1,
     "NAVEK error: EXEC (input.dat line 22): " + kNoName,
     {}},
    {"NoNameForAProjectionRun",
     kStepped + "VEC3\n2 0.002 0.001 /\nEND\n",
     1,
     "NAVEK error: VEC3 (input.dat line 24): " + kNoName,
     {"eig.dat", "eigl.dat", "fort.110"}},
};

TEST(FileNames, CutAtASlashWarnsAndNoNameIsRefused) {
  for (const NameCase& c : kNameCases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const RunResult r = run_navek(dir, c.script);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(files_besides_the_script(dir.path()), c.files);
  }
}

// An unquoted absolute path: its first slash ended the line's values, so the command took the file name
// of an earlier command, overwrote that file or read it as its input, and said "ok". Each script now ends
// at that line with one error that shows the quoted form, before anything is created, written or read:
// the earlier file keeps its bytes and nothing appears at the path.
TEST(FileNames, AnUnquotedAbsolutePathIsRefused) {
  struct Case {
    const char* name;
    std::string earlier;  // the script up to the command of the path: it writes the earlier files
    std::string lead;     // that command's lines before the path's line
    std::string line;     // the path's line, with @ for the test folder's absolute path
    std::string after;    // the rest of the script
    int line_no;
    std::vector<std::string> files;  // the folder's files besides input.dat and the three folders, sorted
  };
  const Case cases[] = {
      {"VrmlSceneOverAVectorField",
       kSample + "INIT_M\n4\nM_SAVE\n1 m.txt\n",
       "M_SAVE\n",
       "4 @/elsewhere/wanted.wrl",
       "END\n",
       16,
       {"m.txt"}},
      {"BinaryTensorOverATextOne",
       kTensor + "TENSOR_SAVE\n1 1 t.dat\n",
       "TENSOR_SAVE\n",
       "1 2 @/scratch/t.bin",
       "END\n",
       16,
       {"t.dat"}},
      {"MaskReadAsTheMagnetization",
       kTensor + "MASQUE_SAVE\n1\nmask.txt\n",
       "M_LOAD\n",
       "1 @/data/m0.txt",
       "M_SAVE\n1 back.txt\nEND\n",
       17,
       {"mask.txt"}},
      // A name on a line of its own.
      {"MaskOnItsOwnLine",
       kTensor + "MASQUE_SAVE\n1\nmask.txt\n",
       "MASQUE_SAVE\n3\n",
       "@/data/picture.txt",
       "END\n",
       18,
       {"mask.txt"}},
      {"TraceOfARun",
       kField + "SET_TIMESTEP\n0.001\n",
       "EXEC\n",
       "0.002 0 @/data/trace.dat",
       "END\n",
       22,
       {}},
      // The selector left out: the path stands where it is due, and the earlier selector and name would
      // have written the field over the magnetization's file.
      {"SelectorLeftOut",
       kSample + "INIT_M\n4\nM_SAVE\n1 m.txt\n",
       "H_SAVE\n",
       "@/elsewhere/h.txt",
       "END\n",
       16,
       {"m.txt"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The earlier command's files, as a run that ends before the path writes them.
    TempDir first;
    const RunResult r0 = run_navek(first, c.earlier + "END\n");
    ASSERT_EQ(r0.status, 0) << r0.err;

    TempDir dir;
    for (const char* folder : {"elsewhere", "scratch", "data"})
      std::filesystem::create_directory(dir / folder);
    // The vector-field file that M_LOAD was to read: the state (0, 0, 800) on the 2 x 2 x 1 cells.
    std::string field = "        4\n";
    for (int i = 0; i < 4; ++i)
      field += "     " + std::to_string(i % 2) + "     " + std::to_string(i / 2) +
               "     0             0.00000             0.00000           800.00000\n";
    write_file(dir / "data" / "m0.txt", field);
    for (const std::string& f : c.files) write_file(dir / f, read_file(first / f));
    std::string line = c.line;
    line.replace(line.find('@'), 1, dir.path().string());
    const std::string written = line.substr(line.find('/'));
    const std::string keyword = c.lead.substr(0, c.lead.find('\n'));

    const RunResult r = run_navek(dir, c.earlier + c.lead + line + "\n" + c.after);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "NAVEK error: " + keyword + " (input.dat line " + std::to_string(c.line_no) +
                         "): the file name was not read, because a slash ends the line's values; a name with "
                         "slashes must be quoted ('" +
                         written + "')\n");
    for (const std::string& f : c.files) {
      SCOPED_TRACE(f);
      EXPECT_EQ(read_file(dir / f), read_file(first / f));
    }
    std::vector<std::string> files = files_besides_the_script(dir.path());
    std::erase_if(files,
                  [](const std::string& f) { return f == "elsewhere" || f == "scratch" || f == "data"; });
    EXPECT_EQ(files, c.files);
    EXPECT_TRUE(std::filesystem::is_empty(dir / "elsewhere"));
    EXPECT_TRUE(std::filesystem::is_empty(dir / "scratch"));
    EXPECT_EQ(read_file(dir / "data" / "m0.txt"), field);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir / "data"), {}), 1);
  }
}

struct NotAFile {
  const char* name;
  std::string script;
  std::string message;
};

// Input files that are no regular files are refused at once, never waited on or read without end.
const std::vector<NotAFile> kNotAFile = {
    {"NamedPipeAsMask", kCells + "MASQUE_LOAD\n1\npipe\nEND\n",
     "MASQUE_LOAD (input.dat line 8): cannot open file \"pipe\": it is a named pipe, not a regular file"},
    {"DeviceAsVectorField", kTensor + "M_LOAD\n1 zero\nEND\n",
     "M_LOAD (input.dat line 14): cannot open file \"zero\": it is a character device, not a regular file"},
};

void PrintTo(const NotAFile& c, std::ostream* os) {
  *os << c.name;
}

class NotAFiles : public ::testing::TestWithParam<NotAFile> {};

TEST_P(NotAFiles, AreRefused) {
  const NotAFile& c = GetParam();
  TempDir dir;
  write_file(dir / "input.dat", c.script);
  ASSERT_EQ(mkfifo((dir / "pipe").c_str(), 0600), 0);
  std::filesystem::create_symlink("/dev/zero", dir / "zero");
  const RunResult r = run_in(dir.path());
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "NAVEK error: " + c.message + "\n");
}

INSTANTIATE_TEST_SUITE_P(Inputs, NotAFiles, ::testing::ValuesIn(kNotAFile),
                         [](const ::testing::TestParamInfo<NotAFile>& i) {
                           return std::string(i.param.name);
                         });

// The command script itself: missing, or a named pipe; errors before any command carry START.
TEST(NotAFiles, CommandScript) {
  TempDir dir;
  RunResult r = run_in(dir.path());
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            "NAVEK error: START (input.dat): cannot open the command script \"input.dat\": No such file or "
            "directory\n");
  ASSERT_EQ(mkfifo((dir / "input.dat").c_str(), 0600), 0);
  r = run_in(dir.path());
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(
      r.err,
      "NAVEK error: START (input.dat): cannot open the command script \"input.dat\": it is a named pipe, "
      "not a regular file\n");
}

// A script and an input file with lines ended by a lone CR (old Macintosh text) read as with LF.
TEST(LineEnds, CarriageReturnAloneEndsALine) {
  TempDir dir;
  const std::string field =
      "        1\r     0     0     0             1.00000             2.00000             3.00000\r";
  const std::string script =
      "LOAD_MAT\r1\r1.3e8 800\rSET_CELL\r5 5 5\rMASQUE_CREATE\r5 5 5\rADD_SHAPE\r3\r"
      "5 5 5 0 0 0 1\rM_LOAD\r1 m.txt\rM_SAVE\r1 back.txt\rEND\r";
  const RunResult r = run_navek(dir, script, {{"m.txt", field}});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(read_file(dir / "back.txt"),
            "        1\n     0     0     0             1.00000             2.00000             3.00000\n");
}

}  // namespace
}  // namespace navek::test
