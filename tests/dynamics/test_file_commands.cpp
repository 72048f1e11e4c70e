// The commands M_SAVE, M_LOAD, H_SAVE and H_LOAD, run in-process on a run state filled by hand: what
// each selector writes or reads, the arrays M_LOAD creates, the preconditions, and a save-load-save
// cycle through the commands. One script run checks the keyword wiring and the error line.
#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>

#include "base/error.h"
#include "dynamics/vector_files.h"
#include "dynamics/vrml.h"
#include "interpreter/handlers.h"
#include "tests/support/in_process.h"
#include "tests/support/run_navek.h"

namespace navek {
namespace {

using test::read_file;
using test::TempDir;

// Every test calls start() before touching st() or session(), since run_ stays empty until then;
// each start() gives a fresh run state, so the helpers below must be called again after it.
class FileCommands : public ::testing::Test {
 protected:
  // A fresh session reading `script`, printing into a file of the test folder.
  void start(const std::string& script) {
    // The old run is destroyed before the new one is built, so two sessions never exist at once.
    run_.reset();
    run_ = std::make_unique<test::InProcessRun>(script);
  }
  std::string printed() { return run_->printed(); }
  // A file of the test folder as the script names it (quoted) and as a path.
  std::string q(const std::string& name) const { return "'" + path(name) + "'"; }
  std::string path(const std::string& name) const { return (dir_ / name).string(); }
  bool exists(const std::string& name) const { return std::filesystem::exists(dir_ / name); }

  // Grid 0..2 x 0..1 x 0..1 with five non-empty cells of two materials.
  void give_sample() {
    SampleState& sm = run_->st().sample;
    // With nx = 2, ny = 1 and nz = 1, the indices run 0..2, 0..1 and 0..1, matching the ranges
    // allocated next.
    sm.nx = 2, sm.ny = 1, sm.nz = 1;
    sm.masque.allocate(Range{0, 2}, Range{0, 1}, Range{0, 1});
    sm.masque(0, 0, 0) = 1;
    sm.masque(1, 0, 0) = 1;
    sm.masque(2, 1, 0) = 2;
    sm.masque(0, 1, 1) = 2;
    sm.masque(2, 0, 1) = 1;
  }
  // M, H and HINIT as INIT_M would leave them, with distinct values everywhere.
  void give_magnetization() {
    DynamicsState& d = run_->st().dyn;
    // M, H and HINIT share one shape whose last index is the vector component 1..3; HINIT is only
    // allocated here, and HRF gets the same shape below without being filled.
    for (auto* f : {&d.m, &d.h, &d.hinit}) f->allocate(Range{0, 2}, Range{0, 1}, Range{0, 1}, Range{1, 3});
    // A fixed seed makes the same values appear in each run; M and H draw from one stream, so
    // their values differ.
    std::mt19937 rng(3);
    std::uniform_real_distribution<double> v(-800.0, 800.0);
    for (double& x : d.m) x = v(rng);
    for (double& x : d.h) x = v(rng);
    d.hrf.allocate(Range{0, 2}, Range{0, 1}, Range{0, 1}, Range{1, 3});
  }

  test::InTempDir dir_;
  std::unique_ptr<test::InProcessRun> run_;
};

// Each handler reads its selector and file name from the script line; its output is compared byte
// for byte with a reference written straight by the library function into "ref".
TEST_F(FileCommands, EachSaveSelectorWritesItsFile) {
  struct Case {
    void (*handler)(Session&);
    int ftype;
    bool of_h;
    char kind;  // 't' text, 'b' binary, 'v' VRML scene, '-' nothing
    const char* confirmation;
  };
  const Case cases[] = {
      {cmd_m_save, 1, false, 't', " M_SAVE ok\n"}, {cmd_m_save, 2, false, 'b', " M_SAVE ok\n"},
      {cmd_m_save, 3, false, '-', " M_SAVE ok\n"}, {cmd_m_save, 4, false, 'v', " M_SAVE ok\n"},
      {cmd_m_save, 0, false, '-', " M_SAVE ok\n"}, {cmd_h_save, 1, true, 't', " H_SAVE ok\n"},
      {cmd_h_save, 2, true, 'b', " H_SAVE ok\n"},  {cmd_h_save, 3, true, 'v', " H_SAVE ok\n"},
      {cmd_h_save, 4, true, '-', " H_SAVE ok\n"},  {cmd_h_save, 5, true, '-', " H_SAVE ok\n"},
  };
  int n = 0;
  for (const Case& c : cases) {
    // Each case gets its own file name, so a file left by an earlier case cannot satisfy the
    // existence check of a later one.
    const std::string name = "out" + std::to_string(++n);
    SCOPED_TRACE(name);
    start(std::to_string(c.ftype) + " " + q(name) + "\n");
    give_sample();
    give_magnetization();
    AnalysisState& a = run_->st().analysis;
    // These VRML settings are set for every case; the 'v' reference below is built from fixed
    // arguments.
    a.vrml1 = 2, a.vrml2 = 1, a.vrml3 = 2, a.vrml4 = 2;
    c.handler(run_->session());
    EXPECT_EQ(printed(), c.confirmation);
    const FArray<double, 4>& field = c.of_h ? run_->st().dyn.h : run_->st().dyn.m;
    const auto& mask = run_->st().sample.masque;
    io::Units units;
    switch (c.kind) {
      case 't':
        savemt(units, field, mask, path("ref"));
        break;
      case 'b':
        savem(units, field, mask, path("ref"));
        break;
      case 'v':
        print_red_m(units, field, mask, 2, 2, 1, 2, path("ref"));
        break;
      default:
        // Selectors marked '-' must leave no file behind, and there is nothing to compare.
        EXPECT_FALSE(exists(name));
        continue;
    }
    ASSERT_TRUE(exists(name));
    EXPECT_EQ(read_file(dir_ / name), read_file(dir_ / "ref"));
  }
}

TEST_F(FileCommands, SelectorsThatWriteNothingNeedNothing) {
  // Selectors that write nothing succeed with no mask, no magnetization and unquoted names: 3 for
  // M_SAVE, 4 for H_SAVE and 7 for H_LOAD.
  start("3 a\n4 b\n7 c\n");
  cmd_m_save(run_->session());
  cmd_h_save(run_->session());
  cmd_h_load(run_->session());
  EXPECT_EQ(printed(), " M_SAVE ok\n H_SAVE ok\n H_LOAD ok\n");
}

TEST_F(FileCommands, SavingOrLoadingAFieldNeedsAMagnetization) {
  for (auto handler : {cmd_m_save, cmd_h_save, cmd_h_load}) {
    // A selector that would write (2) is used, with a mask but no M, so only the magnetization
    // check can fail; start() resets the run for each handler.
    start("2 " + q("x") + "\n");
    give_sample();
    EXPECT_EQ(run_->run(handler), "needs a magnetization: give INIT_M or M_LOAD first");
  }
  EXPECT_FALSE(exists("x"));
}

TEST_F(FileCommands, MLoadCreatesTheVectorFieldsAndReadsM) {
  // A file written for this grid, in both layouts.
  start("");
  give_sample();
  give_magnetization();
  // Copies are taken before the loop because each start() replaces the run state that holds these
  // arrays.
  const FArray<double, 4> m = run_->st().dyn.m;
  const auto mask = run_->st().sample.masque;
  io::Units units;
  savem(units, m, mask, path("m.dat"));
  savemt(units, m, mask, path("m.txt"));

  for (const auto& [ftype, file, tolerance] :
       {std::tuple{2, "m.dat", 0.0}, std::tuple{1, "m.txt", 5e-6}, std::tuple{5, "m.dat", -1.0}}) {
    SCOPED_TRACE(ftype);
    start(std::to_string(ftype) + " " + q(file) + "\n");
    give_sample();
    cmd_m_load(run_->session());
    EXPECT_EQ(printed(), " M_LOAD ok\n");
    const DynamicsState& d = run_->st().dyn;
    for (const FArray<double, 4>* f : {&d.m, &d.h, &d.hinit}) {
      ASSERT_TRUE(f->allocated());
      EXPECT_TRUE(f->same_shape(m));
    }
    ASSERT_TRUE(d.hrf.allocated());
    for (long i = 0; i <= 2; ++i)
      for (long j = 0; j <= 1; ++j)
        for (long k = 0; k <= 1; ++k)
          for (int c = 1; c <= 3; ++c) {
            // Masked-out cells must come back as zero even though M held random values there; for
            // example mask(1,1,0) is 0, so want is 0. A negative tolerance forces want = 0 and a
            // bound of max(-1, 0) = 0.
            const double want = (tolerance < 0 || mask(i, j, k) == 0) ? 0.0 : m(i, j, k, c);
            EXPECT_LE(std::fabs(d.m(i, j, k, c) - want), std::max(tolerance, 0.0));
            EXPECT_EQ(d.h(i, j, k, c), 0.0);
            EXPECT_EQ(d.hinit(i, j, k, c), 0.0);
            EXPECT_EQ(d.hrf(i, j, k, c), cplx(0.0, 0.0));
          }
  }
}

// M_LOAD must not replace an HRF that already exists; the value (1, -2) survives, and M is still
// created.
TEST_F(FileCommands, MLoadKeepsADriveFieldSetBefore) {
  start("5 x\n");
  give_sample();
  DynamicsState& d = run_->st().dyn;
  d.hrf.allocate(Range{0, 2}, Range{0, 1}, Range{0, 1}, Range{1, 3});
  d.hrf.fill({1.0, -2.0});
  cmd_m_load(run_->session());
  EXPECT_EQ(d.hrf(2, 1, 1, 3), cplx(1.0, -2.0));
  EXPECT_TRUE(d.m.allocated());
}

TEST_F(FileCommands, MLoadCreatesOncePerRunAndNeedsAMask) {
  start("5 x\n5 x\n");
  // With no mask, M_LOAD fails before reading its selector line.
  EXPECT_EQ(run_->run(cmd_m_load), "needs a mask: give MASQUE_CREATE, STUDY_SHAPE or MASQUE_LOAD first");
  start("5 x\n");
  give_sample();
  give_magnetization();  // as INIT_M leaves the run
  // Once M exists, as after give_magnetization(), a second M_LOAD is refused.
  EXPECT_EQ(run_->run(cmd_m_load), "the array M already exists: it can be created only once per run");
}

TEST_F(FileCommands, HLoadReplacesH) {
  start("1 " + q("h.txt") + "\n");
  give_sample();
  give_magnetization();
  // The file is written by hand in the text layout: a count line of 1, then cell (2,1,1) with its
  // three components.
  test::write_file(
      dir_ / "h.txt",
      "        1\n     2     1     1                 1.5                -2.5             1000.25\n");
  const FArray<double, 4> m_before = run_->st().dyn.m;
  cmd_h_load(run_->session());
  EXPECT_EQ(printed(), " H_LOAD ok\n");
  const DynamicsState& d = run_->st().dyn;
  EXPECT_EQ(d.h(2, 1, 1, 1), 1.5);
  EXPECT_EQ(d.h(2, 1, 1, 2), -2.5);
  EXPECT_EQ(d.h(2, 1, 1, 3), 1000.25);
  // Cell (0,0,0) held a random H before the load, so the zero there shows that H_LOAD clears every
  // cell the file does not name.
  EXPECT_EQ(d.h(0, 0, 0, 1), 0.0);
  EXPECT_TRUE(std::equal(d.m.begin(), d.m.end(), m_before.begin()));
}

TEST_F(FileCommands, SaveLoadSaveThroughTheCommandsIsByteIdentical) {
  // The first session uses its two script lines in order: binary a.dat, then text a.txt, both
  // taken from the random M.
  start("2 " + q("a.dat") + "\n1 " + q("a.txt") + "\n");
  give_sample();
  give_magnetization();
  cmd_m_save(run_->session());
  cmd_m_save(run_->session());
  for (const auto& [ftype, first, second] :
       {std::tuple{2, "a.dat", "b.dat"}, std::tuple{1, "a.txt", "b.txt"}}) {
    SCOPED_TRACE(first);
    // Each loop loads the first file into a fresh run and saves it again under a second name; the
    // two files must match.
    start(std::to_string(ftype) + " " + q(first) + "\n" + std::to_string(ftype) + " " + q(second) + "\n");
    give_sample();
    cmd_m_load(run_->session());
    cmd_m_save(run_->session());
    EXPECT_EQ(printed(), " M_LOAD ok\n M_SAVE ok\n");
    EXPECT_EQ(read_file(dir_ / second), read_file(dir_ / first));
  }
}

TEST(FileCommandScript, KeywordsRunTheirHandlers) {
  TempDir dir;
  test::RunResult r =
      test::run_navek(dir, "M_SAVE\n3 m.wrl\nH_SAVE\n4 h.wrl\nH_LOAD\n3 h.dat\nM_LOAD\n2 m.dat\nEND\n");
  EXPECT_EQ(r.status, 1);
  const auto lines = r.out_lines();
  ASSERT_GE(lines.size(), 3u);
  // The three confirmations must be the last lines of standard output, which shows that the run
  // stopped at M_LOAD.
  EXPECT_EQ(std::vector<std::string>(lines.end() - 3, lines.end()),
            (std::vector<std::string>{" M_SAVE ok", " H_SAVE ok", " H_LOAD ok"}));
  EXPECT_EQ(r.err,
            "NAVEK error: M_LOAD (input.dat line 8): needs a mask: give MASQUE_CREATE, STUDY_SHAPE or "
            "MASQUE_LOAD first\n");
  EXPECT_FALSE(std::filesystem::exists(dir / "m.wrl"));
  EXPECT_FALSE(std::filesystem::exists(dir / "h.wrl"));
}

}  // namespace
}  // namespace navek
