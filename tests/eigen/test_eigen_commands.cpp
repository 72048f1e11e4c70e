// The eigenmode commands run in-process on states built by hand: what they print and write, the mode
// set they leave, reading the mode files back in a second run, and their errors.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

#include "base/error.h"
#include "interpreter/handlers.h"
#include "tests/eigen/hand_state.h"
#include "tests/support/golden.h"
#include "tests/support/in_process.h"
#include "tests/support/run_navek.h"

namespace navek {
namespace {

// A chain of four cells (dipolar and exchange coupling) magnetized along a field perpendicular to it.
void chain_sample(RunState& st, bool tensor = true) {
  // Only the loop below marks cells magnetic, and it marks the four cells with first index 0 to 3,
  // so the solve sees exactly four positions.
  test::make_grid(st, 3, 0, 0, 5, 5, 5, {{1.3e8, 800}});
  for (int i = 0; i <= 3; ++i) st.sample.masque(i, 0, 0) = 1;
  st.dyn.gyro = 0.017588;
  st.dyn.beta = 0.01;
  // Callers pass false when they only number cells or load modes from files; without the tensor,
  // cmd_solve_matrix refuses to run, as the Preconditions test shows.
  if (!tensor) return;
  test::make_tensor(st, true);
  test::magnetize(st, {0, 0, 1});
  test::effective_field(st, {0, 0, 5000});
}

TEST(EigenCommands, SolveMatrixThenEigenLoadReproducesTheTable) {
  test::InTempDir dir;
  FArray<cplx, 1> w;
  FArray<cplx, 3> modes, modesl;
  {
    // Each command reads its parameters from the next lines of this input in turn: "-1" goes to
    // cmd_solve_matrix, which then keeps all four modes, and "omega1.txt" names the table written
    // by cmd_omega_print.
    test::InProcessRun r("-1\nomega1.txt\n");
    chain_sample(r.st());
    cmd_solve_matrix(r.session());
    cmd_omega_print(r.session());
    const EigenState& e = r.st().eigen;
    EXPECT_EQ(e.nmag, 4);
    EXPECT_EQ(e.nmodes, 4);
    // The results are copied out because the run and its state end with this block, and the reload
    // runs below compare against them.
    w = e.w, modes = e.modes, modesl = e.modesl;
    const std::vector<std::string> lines = r.printed_lines();
    ASSERT_EQ(lines.size(), 4u);
    // rfind(prefix, 0) == 0 checks only the start of the line, because the timing lines end with
    // durations that vary from run to run.
    EXPECT_EQ(lines[0].rfind(" matrix prepared in ", 0), 0u);
    EXPECT_EQ(lines[1].rfind(" matrix solved in ", 0), 0u);
    EXPECT_EQ(lines[2], " SOLVE_MATRIX ok");
    EXPECT_EQ(lines[3], " OMEGA_PRINT ok");
  }
  // Header, four cells, marker, four modes of five records.
  EXPECT_EQ(std::filesystem::file_size(dir / "eig.dat"), 26u * 36);
  EXPECT_EQ(std::filesystem::file_size(dir / "eigl.dat"), 26u * 36);
  // The solve writes fort.110 without any SET_SCALE; NumberingCommands shows that blocks of 2 1 1
  // write " 2 2 2 2" instead.
  EXPECT_EQ(test::read_file(dir / "fort.110"), " 1 1 1 1\n");
  EXPECT_EQ(test::split_lines(test::read_file(dir / "omega1.txt")).size(), 4u);
  // A second run without numbering takes it from "eig.dat"; a third one numbers first.
  for (const char* params : {"omega2.txt\n", "1 1 1\nomega2.txt\n"}) {
    SCOPED_TRACE(params);
    // Without this removal, the second iteration could pass on a table left over from the first.
    std::filesystem::remove(dir / "omega2.txt");
    test::InProcessRun r(params);
    chain_sample(r.st(), false);
    if (std::string(params).size() > 12) cmd_set_scale(r.session());
    cmd_eigen_load(r.session());
    cmd_omega_print(r.session());
    const EigenState& e = r.st().eigen;
    EXPECT_EQ(e.nmag, 4);
    EXPECT_EQ(e.nmodes, 4);
    for (int k = 1; k <= 4; ++k) {
      // Exact equality: what was written to the mode files must read back bit for bit.
      EXPECT_EQ(e.w(k), w(k));
      for (int p = 1; p <= 4; ++p)
        for (int q = 1; q <= 2; ++q) {
          EXPECT_EQ(e.modes(p, q, k), modes(p, q, k));
          EXPECT_EQ(e.modesl(p, q, k), modesl(p, q, k));
        }
    }
    // Either way each of the four cells gets its own position, numbered 1 to 4, which is why
    // blocks of 1 1 1 agree with the files.
    for (int i = 0; i <= 3; ++i) EXPECT_EQ(e.num(i, 0, 0), i + 1);
    EXPECT_EQ(r.printed_lines().back(), " OMEGA_PRINT ok");
    EXPECT_EQ(test::read_file(dir / "omega2.txt"), test::read_file(dir / "omega1.txt"));
  }
}

TEST(EigenCommands, EigenLoadRefusesFilesOfAnotherNumbering) {
  test::InTempDir dir;
  {
    // The "2" keeps only two modes, which the second case's message relies on.
    test::InProcessRun r("2\n");
    chain_sample(r.st());
    cmd_solve_matrix(r.session());
  }
  struct Case {
    const char* name;
    const char* params;  // SET_SCALE line, or none
    const char* remove;  // file removed first, or none
    const char* message;
  } cases[] = {
      {"blocks of two", "2 1 1\n", nullptr,
       "mode file \"eig.dat\" was written for 4 positions, the numbering in force has 2"},
      {"all positions wanted, two modes held", "1 1 1\n", nullptr,
       "mode file \"eig.dat\" is too short: it holds 2 modes, 4 are to be read"},
      {"no left modes", nullptr, "eigl.dat", "cannot open file \"eigl.dat\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.remove) std::filesystem::remove(dir / c.remove);
    test::InProcessRun r(c.params ? c.params : "");
    chain_sample(r.st(), false);
    if (c.params) cmd_set_scale(r.session());
    // r.run returns the command's error text; find is used because the message is checked only as
    // a part of that text.
    const std::string err = r.run(cmd_eigen_load);
    EXPECT_NE(err.find(c.message), std::string::npos) << err;
    // Nothing was created or changed.
    EXPECT_FALSE(r.st().eigen.w.allocated());
    EXPECT_FALSE(r.st().eigen.modes.allocated());
    // The numbering exists only when SET_SCALE ran first; a failed load neither creates it nor
    // takes it away.
    EXPECT_EQ(r.st().eigen.num.allocated(), c.params != nullptr);
    EXPECT_EQ(r.st().eigen.num.allocated(), c.params != nullptr);
  }
}

TEST(EigenCommands, ArnoldiSolveCopiesTheRightModes) {
  test::InTempDir dir;
  // Selector 1 is the dense matrix (see the selector-3 message); the line "2 4" leads to two modes
  // kept out of four converged, as checked below.
  test::InProcessRun r("1\n2 4\n");
  RunState& st = r.st();
  test::make_grid(st, 7, 0, 0, 5, 5, 5, {{1.3e8, 800}});
  for (int i = 0; i <= 7; ++i) st.sample.masque(i, 0, 0) = 1;
  test::make_tensor(st, true);
  test::magnetize(st, {0, 0, 1});
  test::effective_field(st, {0, 0, 5000});
  cmd_solve_matrix_ar(r.session());
  const EigenState& e = st.eigen;
  // Here ncv is 8, the same as the number of magnetic cells in the chain.
  EXPECT_EQ(e.ncv, 8);
  EXPECT_EQ(e.nconv, 4);
  EXPECT_EQ(e.nmodes, 2);
  EXPECT_GT(e.w(1).real(), 0.0);
  EXPECT_LT(e.w(1).real(), e.w(2).real());
  // The left-mode slots hold copies of the right modes, and the two files written are
  // byte-identical.
  for (int p = 1; p <= 8; ++p) EXPECT_EQ(e.modesl(p, 1, 2), e.modes(p, 1, 2));
  EXPECT_EQ(r.printed_lines().back(), " SOLVE_MATRIX_AR ok");
  EXPECT_EQ(test::read_file(dir / "eig.dat"), test::read_file(dir / "eigl.dat"));
  // Worked: 1 + 8 + 1 + 2 * 9 = 28 records, so 1008 bytes.
  EXPECT_EQ(std::filesystem::file_size(dir / "eig.dat"), (1 + 8 + 1 + 2 * 9) * 36u);
}

// Only selector 2 reads a cut-off line; if a selector read too many or too few lines,
// cmd_omega_print would take the wrong line as its file name and omega.txt would be missing.
TEST(EigenCommands, ArnoldiSelectorDecidesTheLinesRead) {
  struct Case {
    const char* params;
    const char* first_line;  // of the solve's output
  } cases[] = {
      {"0\n2 4\nomega.txt\n", " matrix created"},
      {"-5\n2 4\nomega.txt\n", " matrix created"},
      {"2\n2 4\n7.5\nomega.txt\n", "5 elements  28.00%"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.params);
    test::InTempDir dir;
    test::InProcessRun r(c.params);
    RunState& st = r.st();
    test::make_grid(st, 9, 0, 0, 5, 5, 5, {{1.3e8, 800}});
    for (int i = 0; i <= 9; ++i) st.sample.masque(i, 0, 0) = 1;
    test::make_tensor(st, true);
    test::magnetize(st, {0, 0, 1});
    test::effective_field(st, {0, 0, 5000});
    cmd_solve_matrix_ar(r.session());
    cmd_omega_print(r.session());
    const std::vector<std::string> lines = r.printed_lines();
    // The first printed line tells the dense path, which starts with " matrix created", from the
    // sparse one.
    EXPECT_EQ(lines[0].rfind(c.first_line, 0), 0u) << lines[0];
    EXPECT_TRUE(std::filesystem::exists(dir / "omega.txt"));
  }
}

TEST(EigenCommands, SelectorThreeIsAnError) {
  test::InTempDir dir;
  test::InProcessRun r("3\n2 4\n");
  chain_sample(r.st());
  EXPECT_EQ(
      r.run(cmd_solve_matrix_ar),
      "selector 3 would take the sparse matrix without reading a cut-off distance; give 2 (sparse, followed "
      "by a line with the cut-off) or 1 (dense)");
  // The selector is rejected before anything is solved or written.
  EXPECT_FALSE(std::filesystem::exists(dir / "eig.dat"));
}

TEST(EigenCommands, NumberingCommands) {
  test::InTempDir dir;
  test::InProcessRun r("2 1 1\n1 1 1\n");
  chain_sample(r.st(), false);
  cmd_set_scale(r.session());
  EXPECT_EQ(r.st().eigen.nmag, 2);
  EXPECT_EQ(r.run(cmd_set_scale), "the array NUM already exists: it can be created only once per run");
  // The second, failing call printed nothing; the single line carries nmag, which is 2 for blocks
  // of two over four cells.
  EXPECT_EQ(r.printed_lines(), std::vector<std::string>{" SET_SCALE ok" + io::free_int(2)});
  EXPECT_EQ(test::read_file(dir / "fort.110"), " 2 2 2 2\n");
}

TEST(EigenCommands, BlockSizesBelowOneAreErrors) {
  struct Case {
    Handler cmd;
    const char* params;
    const char* message;
  } cases[] = {
      {cmd_set_scale, "0 1 1\n", "the numbering block sizes must be at least 1 (got 0, 1, 1)"},
      {cmd_set_scale, "1 1 -3\n", "the numbering block sizes must be at least 1 (got 1, 1, -3)"},
      {cmd_set_scale_r, "10 1 0\n", "the numbering block sizes must be at least 1 (got 1, 0, 1)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.params);
    test::InTempDir dir;
    test::InProcessRun r(c.params);
    chain_sample(r.st(), false);
    EXPECT_EQ(r.run(c.cmd), c.message);
    // A rejected numbering writes no fort.110.
    EXPECT_FALSE(std::filesystem::exists(dir / "fort.110"));
  }
}

TEST(EigenCommands, RadiusNumberingSetsTheLayerBlock) {
  test::InTempDir dir;
  test::InProcessRun r("0 1 1\n");
  RunState& st = r.st();
  // Indices 0..2, 0..2 and 0..3 give nine columns of four layers, all of them magnetic.
  test::make_grid(st, 2, 2, 3, 5, 5, 5, {{1.3e8, 800}});
  st.sample.masque.fill(1);
  cmd_set_scale_r(r.session());
  EXPECT_EQ(st.eigen.scale3, 4);
  // The centre column is its own position in each of the four layers; the rest shares 1 x 1 x 4 columns.
  EXPECT_EQ(st.eigen.nmag, 8 + 4);
}

TEST(EigenCommands, NoMagneticCell) {
  struct Case {
    const char* params;
    std::uintmax_t records;
    const char* table;
  } cases[] = {
      {"3\nomega.txt\n", 2 + 3,
       "     1                  0.00000                  0.00000\n"
       "     2                  0.00000                  0.00000\n"
       "     3                  0.00000                  0.00000\n"},
      {"0\nomega.txt\n", 2, ""},
      {"-1\nomega.txt\n", 2, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.params);
    test::InTempDir dir;
    test::InProcessRun r(c.params);
    RunState& st = r.st();
    // No mask entry is set, so there are no magnetic cells and nmag is 0.
    test::make_grid(st, 2, 1, 0, 5, 5, 5, {{1.3e8, 800}});
    test::make_tensor(st, false);
    cmd_solve_matrix(r.session());
    cmd_omega_print(r.session());
    EXPECT_EQ(r.st().eigen.nmag, 0);
    // Both timing lines and both ok lines appear even when there is nothing to solve.
    EXPECT_EQ(r.printed_lines().size(), 4u);
    EXPECT_EQ(std::filesystem::file_size(dir / "eig.dat"), c.records * 36);
    EXPECT_EQ(test::read_file(dir / "omega.txt"), c.table);
  }
}

TEST(EigenCommands, TextDumpOfLeftOrRightModes) {
  test::InTempDir dir;
  // The leading number of each dump line chooses the modes: 1 the right modes and 2 the left ones;
  // 0 writes the same text as 2, as checked below.
  test::InProcessRun r("-1\n1 right.txt\n2 left.txt\n0 other.txt\n");
  chain_sample(r.st());
  cmd_solve_matrix(r.session());
  for (int i = 0; i < 3; ++i) cmd_eigen_save_text(r.session());
  const EigenState& e = r.st().eigen;
  const std::vector<std::string> right = test::split_lines(test::read_file(dir / "right.txt"));
  const std::vector<std::string> left = test::split_lines(test::read_file(dir / "left.txt"));
  // Each of the four modes takes one frequency line plus one line for each of its four positions,
  // so 4 * 5 lines.
  ASSERT_EQ(right.size(), 4u * 5);
  EXPECT_EQ(right[1], "     0     0     0" + io::fmt_f(e.modes(1, 1, 1).real(), 15, 6) +
                          io::fmt_f(e.modes(1, 1, 1).imag(), 15, 6) +
                          io::fmt_f(e.modes(1, 2, 1).real(), 15, 6) +
                          io::fmt_f(e.modes(1, 2, 1).imag(), 15, 6));
  // The three cell indices take 6 characters each, so substr(18) skips to the four 15-wide values
  // of the second position.
  EXPECT_EQ(left[2].substr(18),
            io::fmt_f(e.modesl(2, 1, 1).real(), 15, 6) + io::fmt_f(e.modesl(2, 1, 1).imag(), 15, 6) +
                io::fmt_f(e.modesl(2, 2, 1).real(), 15, 6) + io::fmt_f(e.modesl(2, 2, 1).imag(), 15, 6));
  EXPECT_EQ(right[0], " " + io::free_complex(e.w(1)));
  EXPECT_EQ(test::read_file(dir / "other.txt"), test::read_file(dir / "left.txt"));
  EXPECT_EQ(r.printed_lines().back(), " EIGEN_SAVE ok");
}

TEST(EigenCommands, FrequencyTableLayout) {
  test::InTempDir dir;
  test::InProcessRun r("table.txt\n");
  EigenState& e = r.st().eigen;
  r.st().dyn.gyro = 2.0;
  // The modes are set up by hand, without any solve, so the golden table depends only on these two
  // values and on gyro.
  e.w.allocate(Range{1, 2});
  e.w(1) = cplx(0.5, 0.001);
  e.w(2) = cplx(1234.567891, -3.3);
  e.nmodes = 2;
  e.mode_set = true;
  cmd_omega_print(r.session());
  test::expect_golden(test::read_file(dir / "table.txt"), "eigen/omega.txt");
}

TEST(EigenCommands, Preconditions) {
  test::InTempDir dir;
  // The spare lines are there in case a command reads its parameters before checking what it
  // needs.
  test::InProcessRun r("4\nx.txt\n1 y.txt\n");
  chain_sample(r.st(), false);
  EXPECT_EQ(r.run(cmd_solve_matrix), "needs the interaction tensor: give TENSOR_CREATE or TENSOR_LOAD first");
  EXPECT_EQ(r.run(cmd_omega_print),
            "needs the eigenmodes: give SOLVE_MATRIX, SOLVE_MATRIX_AR or EIGEN_LOAD first");
  EXPECT_EQ(r.run(cmd_eigen_save_text),
            "needs the eigenmodes: give SOLVE_MATRIX, SOLVE_MATRIX_AR or EIGEN_LOAD first");
}

}  // namespace
}  // namespace navek

namespace navek::test {
namespace {

// Errors of the eigenmode commands as the program reports them: one line on standard error, status 1.
TEST(EigenCommandErrors, ProgramReportsThem) {
  struct Case {
    const char* script;
    const char* error;
  } cases[] = {
      {"SET_SCALE\n1 1 1\nEND\n",
       "NAVEK error: SET_SCALE (input.dat line 1): needs a mask: give MASQUE_CREATE, STUDY_SHAPE or "
       "MASQUE_LOAD "
       "first\n"},
      {"SOLVE_MATRIX_AR\n3\n2 4\nEND\n",
       "NAVEK error: SOLVE_MATRIX_AR (input.dat line 3): selector 3 would take the sparse matrix without "
       "reading a "
       "cut-off distance; give 2 (sparse, followed by a line with the cut-off) or 1 (dense)\n"},
      {"SOLVE_MATRIX\n-1\nEND\n",
       "NAVEK error: SOLVE_MATRIX (input.dat line 2): needs a mask: give MASQUE_CREATE, STUDY_SHAPE or "
       "MASQUE_LOAD first\n"},
      {"EIGEN_LOAD\nEND\n",
       "NAVEK error: EIGEN_LOAD (input.dat line 1): needs a mask: give MASQUE_CREATE, STUDY_SHAPE or "
       "MASQUE_LOAD "
       "first\n"},
      {"OMEGA_PRINT\nt.txt\nEND\n",
       "NAVEK error: OMEGA_PRINT (input.dat line 2): needs the eigenmodes: give SOLVE_MATRIX, "
       "SOLVE_MATRIX_AR or "
       "EIGEN_LOAD first\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    TempDir dir;
    const RunResult r = run_navek(dir, c.script);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, c.error);
    // Only OMEGA_PRINT names t.txt, and it fails before writing it.
    EXPECT_FALSE(std::filesystem::exists(dir / "t.txt"));
  }
}

}  // namespace
}  // namespace navek::test

namespace navek {
namespace {

// The sample built by the sample commands (mask, box, closed-form tensor), magnetized along z by hand with
// the effective field of that tensor, then solved: a single cube precesses exactly at the applied field,
// and on a small film the dense and Arnoldi solutions agree.
void built_sample(test::InProcessRun& r, double h0) {
  // The order matters because each command reads the next lines of the input in turn: material,
  // cell, mask, shape, then the tensor.
  cmd_load_mat(r.session());
  cmd_set_cell(r.session());
  cmd_masque_create(r.session());
  cmd_add_shape(r.session());
  cmd_tensor_create(r.session());
  RunState& st = r.st();
  // The magnetization and field arrays are sized to the grid, with components 1 to 3, before the
  // two helpers below write into them.
  for (auto* f : {&st.dyn.m, &st.dyn.h, &st.dyn.hinit})
    f->allocate(Range{0, st.sample.nx}, Range{0, st.sample.ny}, Range{0, st.sample.nz}, Range{1, 3});
  test::magnetize(st, {0, 0, 1});
  test::effective_field(st, {0, 0, h0});
}

TEST(EigenCommands, SampleFromTheSampleCommands) {
  const std::string materials = "1\n1.3e8 800\n5 5 5\n";
  {
    test::InTempDir dir;
    test::InProcessRun r(materials + "5 5 5\n3\n5 5 5 0 0 0 1\n0\n-1\n");
    built_sample(r, 1000);
    cmd_solve_matrix(r.session());
    ASSERT_EQ(r.st().eigen.nmodes, 1);
    // A lone cube gives one mode, whose real frequency equals the applied 1000 to within 1e-9.
    EXPECT_NEAR(r.st().eigen.w(1).real(), 1000.0, 1e-9);
  }
  std::vector<cplx> dense;
  // The dense "-1" case has to come first, because it fills the reference list that the two
  // Arnoldi cases (dense selector 1, and sparse selector 2 with a cut-off of 1000) are compared
  // against.
  for (const char* solve : {"-1\n", "1\n3 8\n", "2\n3 8\n1000\n"}) {
    SCOPED_TRACE(solve);
    test::InTempDir dir;
    test::InProcessRun r(materials + "20 15 5\n3\n20 15 5 0 0 0 1\n0\n" + solve);
    built_sample(r, 12000);
    if (std::string(solve) == "-1\n") {
      cmd_solve_matrix(r.session());
      for (int k = 1; k <= r.st().eigen.nmodes; ++k) dense.push_back(r.st().eigen.w(k));
      ASSERT_EQ(dense.size(), 12u);
      continue;
    }
    cmd_solve_matrix_ar(r.session());
    const EigenState& e = r.st().eigen;
    ASSERT_GE(e.nmodes, 3);
    for (int k = 1; k <= 3; ++k) {
      // Both parts are checked to a tolerance of 1e-8 times the real part of the dense frequency,
      // for each of the three lowest modes.
      EXPECT_NEAR(e.w(k).real(), dense[k - 1].real(), 1e-8 * dense[k - 1].real());
      EXPECT_NEAR(e.w(k).imag(), dense[k - 1].imag(), 1e-8 * dense[k - 1].real());
    }
  }
}

}  // namespace
}  // namespace navek
