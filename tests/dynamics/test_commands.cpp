// The magnetization, field, relaxation, time-step and run commands, in-process on a run state filled by
// hand: what each reads and leaves in the run state, what it prints, the field-method rule, and the
// errors that keep a command from running forever or on nothing.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <memory>
#include <sstream>

#include "base/error.h"
#include "interpreter/handlers.h"
#include "tests/dynamics/sample_fixture.h"
#include "tests/support/fields.h"
#include "tests/support/in_process.h"
#include "tests/support/run_navek.h"

namespace navek::test {
namespace {

// Each test starts a session over a script, fills the run state by hand and calls the command
// handlers directly. `dir_` is declared before `run_`, so it is built first and outlives the run,
// and the files a command writes can be checked under it.
class DynamicsCommands : public ::testing::Test {
 protected:
  // A fresh session on `script` (the run state starts empty).
  void start(const std::string& script) {
    // The old run is destroyed before the new one is built, so two sessions never exist at once.
    run_.reset();
    run_ = std::make_unique<InProcessRun>(script);
  }
  std::vector<std::string> printed() { return run_->printed_lines(); }
  // A sample of the grid with the given number of magnetic cells (first in memory order), one
  // material of MS 800, a random symmetric tensor, and unit cells.
  void give_sample(const Grid& g, long magnetic) {
    FArray<std::int32_t, 3> mask = make_mask(g);
    long n = 0;
    // The first `magnetic` cells in memory order get material 1 and the rest stay empty. For
    // example, a grid {2, 1, 0, 1} has 3 x 2 = 6 cells, and `magnetic` 4 leaves the fifth and
    // sixth cells, (1, 1, 0) and (2, 1, 0), empty.
    for (auto& v : mask) v = n++ < magnetic ? 1 : 0;
    RunState& st = run_->st();
    // This also computes the tensor's transform, so the FFT field method is ready.
    fill_state(st, g, mask, {1.3e8}, {800.0}, random_tensor(g, 77));
    // `fill_state` does not set the cell sizes or `cell_defined`, so they are set here as unit
    // cells.
    st.sample.dx = st.sample.dy = st.sample.dz = 1.0;
    st.sample.cell_defined = true;
  }
  // INIT_M through its handler, on a script of its own.
  void init_m(int k) {
    // INIT_M reads its mode and the direction (1, 0, 0) from this separate script, so the test's
    // main script is left unread.
    const std::string reason = run_->run_on(std::to_string(k) + "\n1 0 0\n", cmd_init_m);
    ASSERT_EQ(reason, "");
  }
  std::string error(void (*handler)(Session&)) {
    const std::string reason = run_->run(handler);
    // An empty reason becomes a readable text, so a failed `find` or equality shows that the
    // command succeeded.
    return reason.empty() ? "(no error)" : reason;
  }

  InTempDir dir_;
  std::unique_ptr<InProcessRun> run_;
};

TEST_F(DynamicsCommands, InitMCreatesTheFieldsClearsTheDriveAndSetsTheState) {
  start("5\n");
  give_sample({2, 1, 0, 1}, 4);
  DynamicsState& d = run_->st().dyn;
  d.hrf.allocate(Range{0, 2}, Range{0, 1}, Range{0, 0}, Range{1, 3});
  // `hrf` is preset to nonzero values, so the check below shows that INIT_M clears the drive.
  d.hrf.fill({1.0, 2.0});
  cmd_init_m(run_->session());
  EXPECT_EQ(printed(), std::vector<std::string>{" INIT_M ok"});
  for (double v : d.m) EXPECT_EQ(v, 0.0);
  for (double v : d.hinit) EXPECT_EQ(v, 0.0);
  for (auto v : d.hrf) EXPECT_EQ(v, cplx(0.0));
  // The bounds follow the grid: nx = 2 and ny = 1.
  EXPECT_EQ(d.m.ubound(0), 2);
  EXPECT_EQ(d.h.ubound(1), 1);
  // A second creation of M is an error.
  start("4\n");
  // The second half needs a run state without M, so the run state is replaced by a fresh one.
  run_->st() = std::move(RunState());
  give_sample({2, 1, 0, 1}, 4);
  cmd_init_m(run_->session());
  EXPECT_EQ(run_->st().dyn.m(0, 0, 0, 1), 800.0);
  // Mode 4 sets the magnetic cells to 800 along x and leaves the empty cells zero.
  EXPECT_EQ(run_->st().dyn.m(1, 1, 0, 1), 0.0);  // empty (the fifth and sixth cells in memory order)
  EXPECT_NE(error(cmd_init_m).find("the array M already exists"), std::string::npos);
}

TEST_F(DynamicsCommands, InitMWithAZeroDirectionOrWithoutMaskIsAnError) {
  start("2\n0 0 0\n");
  EXPECT_NE(error(cmd_init_m).find("needs a mask"), std::string::npos);
  give_sample({1, 1, 0, 1}, 4);
  // Once a mask exists, the zero direction is reported with exactly this message.
  EXPECT_EQ(error(cmd_init_m), "the direction of the uniform state is the zero vector");
}

TEST_F(DynamicsCommands, InitMLayeredVortexOnASingleLayerWarnsAndSetsTheFirst) {
  start("9\n");
  // This is a single layer of 5 x 5 cells, all magnetic. The centre (2, 2) points along +z and its
  // neighbour (3, 2) points along -y.
  give_sample({4, 4, 0, 1}, 25);
  const std::string err = captured_stderr([&] { cmd_init_m(run_->session()); });
  EXPECT_NE(err.find("single layer"), std::string::npos);
  EXPECT_EQ(run_->st().dyn.m(2, 2, 0, 3), 800.0);
  EXPECT_EQ(run_->st().dyn.m(3, 2, 0, 2), -800.0);
}

TEST_F(DynamicsCommands, AddExtFieldAccumulatesOnEveryCellAndOtherSelectorsReadNothing) {
  // The script holds three calls. Selector 1 reads (1, 0, 0), selector 1 reads (0, 2, 0), and
  // selector 7 reads nothing. The applied fields add up to (1, 2, 0).
  start("1\n1 0 0\n1\n0 2 0\n7\n");
  give_sample({2, 1, 1, 1}, 3);
  init_m(5);
  cmd_add_ext_field(run_->session());
  cmd_add_ext_field(run_->session());
  cmd_add_ext_field(run_->session());
  for (int i = 0; i <= 2; ++i)
    for (int j = 0; j <= 1; ++j)
      for (int k = 0; k <= 1; ++k) {
        // The sum reaches every cell, including the 9 empty cells of this 12-cell grid.
        EXPECT_EQ(run_->st().dyn.hinit(i, j, k, 1), 1.0);
        EXPECT_EQ(run_->st().dyn.hinit(i, j, k, 2), 2.0);
        EXPECT_EQ(run_->st().dyn.hinit(i, j, k, 3), 0.0);
      }
  const auto lines = printed();
  // The four printed lines are INIT_M ok and three ADD_EXT_FIELD ok.
  EXPECT_EQ(lines.size(), 4u);  // INIT_M ok and three ADD_EXT_FIELD ok
  EXPECT_EQ(lines.back(), " ADD_EXT_FIELD ok");
}

TEST_F(DynamicsCommands, AddExtFieldWithoutMagnetizationNamesTheCommandsToGive) {
  start("1\n1 0 0\n");
  EXPECT_EQ(error(cmd_add_ext_field), "needs a magnetization: give INIT_M or M_LOAD first");
}

// 300 non-empty cells take the direct sum, which leaves empty cells at the preset; 301 the FFT
// convolution, which adds the stray field there.
TEST_F(DynamicsCommands, CalcFieldUsesTheDirectSumUpTo300CellsAndTheFftAbove) {
  // The grid has 20 x 20 = 400 cells. Its last cell, (19, 19, 0), is empty in both runs, so it
  // shows which method ran.
  for (long magnetic : {300L, 301L}) {
    SCOPED_TRACE(magnetic);
    start("");
    give_sample({19, 19, 0, 1}, magnetic);
    init_m(3);
    // The preset 5.0 in `hinit` marks the cells that the direct sum leaves alone.
    for (auto& v : run_->st().dyn.hinit) v = 5.0;
    cmd_calc_field(run_->session());
    const FArray<double, 4>& h = run_->st().dyn.h;
    EXPECT_EQ(h(19, 19, 0, 2) == 5.0, magnetic == 300);
    // On the magnetic cells the field is the same by either method.
    FArray<double, 4> direct = run_->st().dyn.hinit;
    calcfields(run_->st().dyn.m, run_->st().sample.ms, {0, 0, 0}, 0.0, run_->st().sample.masque,
               run_->st().sample.aij, direct);
    // Cell (3, 4, 0) has memory index 3 + 20 x 4 = 83, so it is magnetic in both runs.
    EXPECT_NEAR(h(3, 4, 0, 1), direct(3, 4, 0, 1), 1e-9 * max_abs(direct));
    EXPECT_EQ(printed().back(), " CALC_FIELD ok");
  }
}

TEST_F(DynamicsCommands, CalcFieldWithAMaterialOutsideTheTableIsAnError) {
  start("");
  give_sample({1, 1, 0, 1}, 4);
  init_m(4);
  // The mask now holds material 2, but the table has only one material.
  run_->st().sample.masque(1, 1, 0) = 2;
  EXPECT_EQ(error(cmd_calc_field), "the mask holds material 2 but LOAD_MAT defined 1 material(s)");
}

TEST_F(DynamicsCommands, HAverageTruncatesTheCornersAndSkipsCellsOutsideTheGrid) {
  const std::string boxes[] = {"0 0 0 2 2 1\n", "0.9 0 0 2.9 2 1\n", "-3 -3 -3 2 2 1\n", "0 0 0 2 2 1.5\n"};
  for (const std::string& box : boxes) {
    SCOPED_TRACE(box);
    start(box);
    // The grid has 3 x 3 x 2 = 18 cells and 17 of them are magnetic, so the last cell in memory
    // order, (2, 2, 1), is empty.
    give_sample({2, 2, 1, 1}, 17);  // cell (2, 2, 1) empty
    init_m(5);
    FArray<double, 4>& h = run_->st().dyn.h;
    for (int i = 0; i <= 2; ++i)
      for (int j = 0; j <= 2; ++j)
        for (int k = 0; k <= 1; ++k)
          for (int c = 1; c <= 3; ++c) h(i, j, k, c) = i + 10 * j + 100 * k + 1000 * c;
    // Cell (1, 1, 0) is emptied so that the average must skip it.
    run_->st().sample.masque(1, 1, 0) = 0;
    cmd_h_average(run_->session());
    // Cells (0,0,0), (1,0,0), (0,1,0): mean i 1/3, mean j 1/3.
    const auto lines = printed();
    ASSERT_EQ(lines.size(), 3u);
    std::istringstream ss(lines[1]);
    double v[3];
    ss >> v[0] >> v[1] >> v[2];
    // The mean over the three cells is 1000c + (1 + 0 + 0)/3 + 10(0 + 0 + 1)/3 = 1000c + 11/3.
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(v[c], 1000.0 * (c + 1) + 11.0 / 3.0, 1e-9);
    EXPECT_EQ(lines[2], " H_AVERAGE ok");
  }
  // This box lies wholly beyond the grid's 3 x 3 x 2 cells.
  start("5 5 5 9 9 9\n");
  give_sample({2, 2, 1, 1}, 17);
  init_m(5);
  EXPECT_EQ(error(cmd_h_average), "the box holds no magnetic cell, so there is no mean field to give");
}

TEST_F(DynamicsCommands, SetTimestepStoresTheStepTimesGyroAndPrintsItInScriptTime) {
  start("0.05\n0\n");
  run_->st().dyn.gyro = 2.0;
  cmd_set_timestep(run_->session());
  // The step is 0.05 x gyro 2.0 = 0.1. The printed line shows the script value 0.05.
  EXPECT_EQ(run_->st().dyn.dt, 0.1);
  cmd_set_timestep(run_->session());
  EXPECT_EQ(run_->st().dyn.dt, 0.0);  // zero stays zero
  const auto lines = printed();
  // The output has two lines per call: the timestep line and the ok line.
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0].rfind(" timestep=", 0), 0u);
  // substr(10) skips the ten characters of " timestep=".
  EXPECT_DOUBLE_EQ(std::stod(lines[0].substr(10)), 0.05);
  EXPECT_EQ(lines[1], " SET_TIMESTEP ok");
  start("0.05\n");
  run_->st().dyn.gyro = 0.0;
  EXPECT_NE(error(cmd_set_timestep).find("GYRO must be positive"), std::string::npos);
}

TEST_F(DynamicsCommands, SetTimestepNegativeChoosesTheStepAutomatically) {
  start("-1\n");
  give_sample({3, 2, 0, 1}, 12);
  init_m(4);
  run_->st().dyn.gyro = 4.0;
  run_->st().dyn.omega = 3.0;
  cmd_set_timestep(run_->session());
  EXPECT_EQ(run_->st().dyn.omega, 0.0);
  const double dt = run_->st().dyn.dt;
  EXPECT_GT(dt, 0.0);
  const auto lines = printed();
  ASSERT_GE(lines.size(), 3u);
  // The printed step is in script time: the stored dt divided by gyro 4.0.
  EXPECT_NEAR(std::stod(lines[lines.size() - 2].substr(10)), dt / 4.0, 1e-14 * dt);
  EXPECT_TRUE(std::filesystem::exists(dir_ / "test.dat"));
}

TEST_F(DynamicsCommands, ExecWithoutAPositiveStepStopsBeforeTheTrace) {
  start("1 0 trace.dat\n");
  give_sample({1, 1, 0, 1}, 4);
  init_m(4);
  EXPECT_EQ(
      error(cmd_exec),
      "the time step is not a positive number: give SET_TIMESTEP first, with a positive step or a negative "
      "one for the automatic choice");
  // The trace file is not created, so the error comes before any output.
  EXPECT_FALSE(std::filesystem::exists(dir_ / "trace.dat"));
}

TEST_F(DynamicsCommands, ExecReadsTheDriveFrequencyOnlyAfterSetHrfAndChoosesTheFieldMethod) {
  for (long magnetic : {300L, 301L}) {
    // With `rf_set`, the first EXEC also reads the line "2". The second EXEC reads only "0 0
    // second.dat", and END stays unread.
    start("0 0 trace.dat\n2\n0 0 second.dat\nEND\n");
    give_sample({19, 19, 0, 1}, magnetic);
    init_m(4);
    DynamicsState& d = run_->st().dyn;
    d.gyro = 2.0;
    d.dt = 1e-6;
    d.rf_set = true;
    cmd_exec(run_->session());
    // With gyro 2.0, the frequency 2 that was read becomes omega 1.0.
    EXPECT_EQ(d.omega, 1.0);
    // Up to 300 magnetic cells give fmode 1, the direct sum; 301 give fmode 2, the FFT.
    EXPECT_EQ(d.fmode, magnetic > 300 ? 2 : 1);
    d.rf_set = false;
    cmd_exec(run_->session());  // reads one line only
    EXPECT_EQ(d.omega, 0.0);
    std::string next;
    run_->session().script.read({io::ListReader::Item::word(next)});
    // The next word is END, which shows that EXEC without the drive consumed exactly one line.
    EXPECT_EQ(next, "END");
    EXPECT_EQ(split_lines(read_file(dir_ / "trace.dat")).size(), 2u);  // TEND 0: two steps
    EXPECT_EQ(printed().back(), " EXEC ok");
  }
}

TEST_F(DynamicsCommands, RelaxRefusesRunsThatCouldNeverEnd) {
  struct Case {
    const char* script;
    double dt, beta;
    const char* error;
  };
  // Each case breaks one condition: a negative step, zero damping, or a zero tolerance.
  const Case cases[] = {
      {"1 -1 0\n", -1.0, 0.5, "give SET_TIMESTEP first"},
      {"1 -1 0\n", 1e-6, 0.0, "needs damping to lower the energy"},
      {"1 0 0\n", 1e-6, 0.5, "needs a tolerance EPS above 0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    start(c.script);
    give_sample({1, 1, 0, 1}, 4);
    init_m(4);
    run_->st().dyn.dt = c.dt;
    run_->st().dyn.beta = c.beta;
    EXPECT_NE(error(cmd_relax).find(c.error), std::string::npos) << error(cmd_relax);
    // 1m.dat is never written, so each check runs before the relaxation's files.
    EXPECT_FALSE(std::filesystem::exists(dir_ / "1m.dat"));
  }
  start("1 -1 0.5\n");
  // With zero magnetic cells, the run refuses before any trial.
  give_sample({1, 1, 0, 1}, 0);
  init_m(5);
  EXPECT_EQ(error(cmd_relax), "the sample has no magnetic cells: there is nothing to relax");
}

TEST_F(DynamicsCommands, RelaxWithoutTrialsLeavesMAndHAndWarns) {
  start("0 -1 0\n");
  give_sample({2, 1, 0, 1}, 5);
  init_m(3);
  const FArray<double, 4> m = run_->st().dyn.m;
  // h is preset to 3.0 so that any rewrite by RELAX would show.
  run_->st().dyn.h.fill(3.0);
  const std::string err = captured_stderr([&] { cmd_relax(run_->session()); });
  EXPECT_NE(err.find("runs no trial"), std::string::npos);
  for (std::size_t p = 0; p < m.size(); ++p) EXPECT_EQ(run_->st().dyn.m.data()[p], m.data()[p]);
  for (double v : run_->st().dyn.h) EXPECT_EQ(v, 3.0);
  EXPECT_FALSE(run_->st().dyn.m2.allocated());
  EXPECT_EQ(run_->st().par.eps, 1e-05);
  EXPECT_EQ(printed().back(), " RELAX ok");
}

TEST_F(DynamicsCommands, RelaxEndsBeforeTheFilesOfATrialThatDiverged) {
  // A static field that is not a number makes the trial's energy undefined: the command ends before the
  // trial's log line, scene and field files are written, and prints no line of values that are no numbers.
  for (const char* script : {"2 -1 0\n", "2 1e-5 0.5\n"}) {
    SCOPED_TRACE(script);
    start(script);
    give_sample({2, 1, 0, 1}, 5);
    init_m(4);
    DynamicsState& d = run_->st().dyn;
    d.dt = 1e-6;
    d.beta = 0.5;
    // A single NaN in the applied field makes the first trial's energy non-finite.
    d.hinit(0, 0, 0, 1) = std::nan("");
    const std::string err = error(cmd_relax);
    EXPECT_NE(err.find("trial 1: the relaxation diverged: the energy is no longer a finite number"),
              std::string::npos)
        << err;
    EXPECT_FALSE(std::filesystem::exists(dir_ / "fort.101"));
    EXPECT_FALSE(std::filesystem::exists(dir_ / "1m.dat"));
    for (const std::string& line : printed()) {
      // No printed line may carry a value that is not a number.
      EXPECT_EQ(line.find("NaN"), std::string::npos) << line;
      EXPECT_EQ(line.find("Infinity"), std::string::npos) << line;
    }
  }
}

TEST_F(DynamicsCommands, FieldCommandsWarnAboutMaterialsWithoutMagnetizationAndZeroVectors) {
  start("0 0 trace.dat\n");
  give_sample({2, 1, 0, 1}, 5);
  init_m(4);
  // This magnetic cell keeps its material but has no direction. The check at 545 shows that EXEC
  // warns about it and does not change it.
  run_->st().dyn.m(1, 0, 0, 1) = 0.0;  // a magnetic cell without direction
  run_->st().dyn.dt = 1e-6;
  std::string err = captured_stderr([&] { cmd_exec(run_->session()); });
  EXPECT_NE(err.find("1 magnetic cell(s) have a zero magnetization vector"), std::string::npos) << err;
  EXPECT_EQ(run_->st().dyn.m(1, 0, 0, 1), 0.0);
  // With MS = 0 for material 1, CALC_FIELD must warn and still leave h free of NaN.
  run_->st().sample.ms(1) = 0.0;
  err = captured_stderr([&] { cmd_calc_field(run_->session()); });
  EXPECT_NE(err.find("material 1 has MS = 0"), std::string::npos) << err;
  for (double v : run_->st().dyn.h) EXPECT_FALSE(std::isnan(v));
}

}  // namespace
}  // namespace navek::test
