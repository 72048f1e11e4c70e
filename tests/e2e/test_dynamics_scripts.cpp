// Scripts of the magnetization, field, relaxation and time-domain commands run by the program: the RELAX
// bookkeeping (trials, per-trial files, the kept state, the log growing across commands), the mean field of
// a uniformly magnetized element, the field of a loaded tensor by both methods, the trace and frames of
// EXEC, the errors that stop a run that could never end.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/busy_processes.h"
#include "tests/support/run_navek.h"

namespace navek::test {
namespace {

std::vector<std::string> after_banner(const RunResult& r) {
  std::vector<std::string> lines = r.out_lines();
  lines.erase(lines.begin(), lines.begin() + std::min<std::size_t>(3, lines.size()));
  return lines;
}

// The lines of fort.101: trial number and energy.
std::vector<std::pair<int, double>> relax_log(const TempDir& dir) {
  std::vector<std::pair<int, double>> log;
  for (const std::string& line : split_lines(read_file(dir / "fort.101"))) {
    std::istringstream ss(line);
    std::pair<int, double> v;
    ss >> v.first >> v.second;
    log.push_back(v);
  }
  return log;
}

// A 40 x 20 x 5 nm permalloy element of 5 nm cells with its closed-form tensor.
const std::string kElement =
    "LOAD_MAT\n1\n1.3e8 800\nSET_CELL\n5 5 5\nSET_GYRO\n0.017588\nMASQUE_CREATE\n40 20 5\n"
    "ADD_SHAPE\n3\n40 20 5 0 0 0 1\nTENSOR_CREATE\n0\n";

TEST(DynamicsScripts, RelaxKeepsTheLowestEnergyTrialAndLogsEveryTrialOfEveryRelax) {
  TempDir dir;
  const std::string script = kElement +
                             "INIT_M\n3\nSET_BETA\n0.5\nSET_TIMESTEP\n-1\n"
                             "RELAX\n3 1e-6 0\nM_SAVE\n2 final.dat\nM_SAVE\n1 final.txt\n"
                             "SET_BETA\n0\nRELAX\n2 1e-4 0.5\nEND\n";
  RunResult r = run_navek(dir, script);
  ASSERT_EQ(r.status, 0) << r.err;
  const auto lines = after_banner(r);
  EXPECT_EQ(std::count(lines.begin(), lines.end(), " RELAX ok"), 2);

  // fort.101: one line per trial of both commands, "n E".
  const auto log = relax_log(dir);
  ASSERT_EQ(log.size(), 5u);
  for (std::size_t k = 0; k < log.size(); ++k) {
    EXPECT_EQ(log[k].first, k < 3 ? static_cast<int>(k) + 1 : static_cast<int>(k) - 2);
    EXPECT_TRUE(std::isfinite(log[k].second));
  }
  for (const char* f :
       {"1.wrl", "2.wrl", "3.wrl", "1m.dat", "2m.dat", "3m.dat", "1h.dat", "2h.dat", "3h.dat"})
    EXPECT_TRUE(std::filesystem::exists(dir / f)) << f;
  // A binary vector-field file of the 32 cells: a header record and one 36-byte record per cell.
  EXPECT_EQ(read_file(dir / "3h.dat").size(), 33u * 36u);
  // Every magnetic cell has |M| = MS after RELAX.
  const auto text = split_lines(read_file(dir / "final.txt"));
  ASSERT_EQ(text.size(), 33u);
  for (std::size_t k = 1; k < text.size(); ++k) {
    const double x = std::stod(text[k].substr(18, 20)), y = std::stod(text[k].substr(38, 20)),
                 z = std::stod(text[k].substr(58, 20));
    EXPECT_NEAR(std::sqrt(x * x + y * y + z * z), 800.0, 1e-4);
  }
}

TEST(DynamicsScripts, RelaxedStateIsTheBestTrialsFile) {
  TempDir dir;
  const std::string script = kElement +
                             "INIT_M\n3\nSET_BETA\n0.5\nSET_TIMESTEP\n-1\n"
                             "RELAX\n3 1e-6 0\nM_SAVE\n2 final.dat\nEND\n";
  RunResult r = run_navek(dir, script);
  ASSERT_EQ(r.status, 0) << r.err;
  const auto log = relax_log(dir);
  ASSERT_EQ(log.size(), 3u);
  const int best =
      std::min_element(log.begin(), log.end(), [](auto& a, auto& b) { return a.second < b.second; })->first;
  EXPECT_EQ(read_file(dir / "final.dat"), read_file(dir / (std::to_string(best) + "m.dat")));
}

TEST(DynamicsScripts, MeanFieldOfAUniformElementIsItsDemagnetizingField) {
  // A = 0: no exchange. A box of 40 x 20 x 5 nm magnetized along x: N_x = 0.0961034 by the prism formula
  // of Aharoni, so the mean field is -4 pi N_x MS = -966.136 Oe; here along the program's whole road,
  // from the script to H_AVERAGE.
  TempDir dir;
  const std::string script =
      "LOAD_MAT\n1\n0 800\nSET_CELL\n5 5 5\nMASQUE_CREATE\n40 20 5\nADD_SHAPE\n3\n40 20 5 0 0 0 1\n"
      "TENSOR_CREATE\n0\nINIT_M\n4\nCALC_FIELD\nH_AVERAGE\n0 0 0 40 20 5\nEND\n";
  RunResult r = run_navek(dir, script);
  ASSERT_EQ(r.status, 0) << r.err;
  const auto lines = after_banner(r);
  ASSERT_GE(lines.size(), 2u);
  std::istringstream ss(lines[lines.size() - 2]);
  double hx, hy, hz;
  ss >> hx >> hy >> hz;
  EXPECT_NEAR(hx, -966.1363635734, 1e-6);
  EXPECT_NEAR(hy, 0.0, 1e-9);
  EXPECT_NEAR(hz, 0.0, 1e-9);
  EXPECT_EQ(lines.back(), " H_AVERAGE ok");
}

TEST(DynamicsScripts, LoadedTensorWithAnOddCouplingGivesOneFieldByBothMethods) {
  // Two cells along x and a tensor text file: the self term -4pi/3 on the diagonal, and xz = zx = 1 at
  // displacement (1, 0, 0), -1 at (-1, 0, 0), a coupling odd under inversion. M = (0, 0, 800) on cell 0
  // and none on cell 1: CALC_FIELD's direct sum gives Hx = 800 on cell 1, and so must the FFT field that
  // RELAX computes after its trial (which ends at once: M is along its own field).
  TempDir dir;
  // The text layout: a count line, then per displacement a line "ix iy iz" (3I6) and the three rows of
  // its block (3F16.9).
  auto block = [](const char* at, const double(&rows)[3][3]) {
    std::string text = std::string(at) + "\n";
    for (const auto& row : rows) {
      char line[64];
      std::snprintf(line, sizeof line, "%16.9f%16.9f%16.9f\n", row[0], row[1], row[2]);
      text += line;
    }
    return text;
  };
  const double self = -4.0 * M_PI / 3.0;
  const std::string tensor = "        3\n" +
                             block("     0     0     0", {{self, 0, 0}, {0, self, 0}, {0, 0, self}}) +
                             block("     1     0     0", {{0, 0, 1}, {0, 0, 0}, {1, 0, 0}}) +
                             block("    -1     0     0", {{0, 0, -1}, {0, 0, 0}, {-1, 0, 0}});
  const std::string m =
      "        1\n     0     0     0             0.00000             0.00000           800.00000\n";
  const std::string script =
      "LOAD_MAT\n1\n0 800\nSET_CELL\n1 1 1\nSET_GYRO\n0.017588\nMASQUE_CREATE\n2 1 1\nADD_SHAPE\n3\n"
      "2 1 1 0 0 0 1\nTENSOR_LOAD\n1 1 t.txt\nM_LOAD\n1 m.txt\nCALC_FIELD\nH_SAVE\n1 direct.txt\n"
      "SET_BETA\n0.5\nSET_TIMESTEP\n0.001\nRELAX\n1 1e-6 0\nH_SAVE\n1 fft.txt\nEND\n";
  RunResult r = run_navek(dir, script, {{"t.txt", tensor}, {"m.txt", m}});
  ASSERT_EQ(r.status, 0) << r.err;
  for (const char* file : {"direct.txt", "fft.txt"}) {
    SCOPED_TRACE(file);
    // A count line, then i j k Hx Hy Hz of each cell.
    const auto rows = number_rows(read_file(dir / file));
    ASSERT_EQ(rows.size(), 3u);
    ASSERT_EQ(rows[2].size(), 6u);
    EXPECT_EQ(rows[2][0], 1.0);
    EXPECT_NEAR(rows[2][3], 800.0, 1e-5);
    EXPECT_NEAR(rows[2][4], 0.0, 1e-5);
    EXPECT_NEAR(rows[2][5], 0.0, 1e-5);
    // Cell 0 has its own demagnetizing field only: cell 1 carries no magnetization.
    ASSERT_EQ(rows[1].size(), 6u);
    EXPECT_NEAR(rows[1][3], 0.0, 1e-5);
    EXPECT_NEAR(rows[1][5], -4.188790205 * 800.0, 1e-5);
  }
}

TEST(DynamicsScripts, ExecWritesARecordPerStepAndAFrameEveryInterval) {
  // Steps and intervals are powers of two, so the clock adds up without rounding: 256 steps reach the end
  // time, one more passes it; a frame every 64 steps.
  TempDir dir;
  const std::string script =
      "LOAD_MAT\n1\n0 800\nSET_CELL\n5 5 5\nMASQUE_CREATE\n5 5 5\nADD_SHAPE\n3\n5 5 5 0 0 0 "
      "1\nTENSOR_CREATE\n0\n"
      "INIT_M\n2\n1 0 1\nADD_EXT_FIELD\n1\n0 0 1000\nSET_TIMESTEP\n0.00006103515625\n"
      "EXEC\n0.015625 0.00390625 trace.dat\nEND\n";
  RunResult r = run_navek(dir, script);
  ASSERT_EQ(r.status, 0) << r.err;
  const auto trace = split_lines(read_file(dir / "trace.dat"));
  EXPECT_EQ(trace.size(), 258u);
  for (const std::string& line : trace) {
    ASSERT_EQ(line.size(), 86u);
    const double mx = std::stod(line.substr(25, 12)), my = std::stod(line.substr(37, 12)),
                 mz = std::stod(line.substr(49, 12));
    EXPECT_NEAR(mx * mx + my * my + mz * mz, 1.0, 1e-5);
    EXPECT_NEAR(mz, std::sqrt(0.5), 1e-6);  // no damping: the precession keeps its cone
  }
  for (int f = 1; f <= 4; ++f) EXPECT_TRUE(std::filesystem::exists(dir / (std::to_string(f) + ".wrl"))) << f;
  EXPECT_FALSE(std::filesystem::exists(dir / "5.wrl"));
  const auto lines = after_banner(r);
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[lines.size() - 2].rfind(" time spent ", 0), 0u);
  EXPECT_EQ(lines.back(), " EXEC ok");
}

// Runs `script` on each of the thread counts (0: the program's own choice, beside two busy processes)
// and expects the `files` to be the same, bit for bit, on all of them.
void expect_the_same_files(const std::string& script, const std::vector<std::string>& files,
                           const std::vector<int>& counts) {
  std::vector<std::string> first;
  for (int threads : counts) {
    SCOPED_TRACE(threads);
    TempDir dir;
    RunResult r;
    {
      BusyProcesses busy(threads == 0 ? 2 : 0);
      r = run_navek(dir, script, {}, threads);
    }
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<std::string> got;
    for (const std::string& f : files) got.push_back(read_file(dir / f));
    for (std::size_t i = 0; i < got.size(); ++i) ASSERT_FALSE(got[i].empty()) << files[i];
    if (first.empty()) {
      first = got;
      continue;
    }
    for (std::size_t i = 0; i < got.size(); ++i) EXPECT_TRUE(got[i] == first[i]) << files[i];
  }
}

// The program fits its thread teams to the machine's load, before every command and during long ones:
// the results must not depend on it. A relaxation, a driven run in time and the sparse Arnoldi solve of a
// film of 600 cells (FFT fields) give the same files, bit for bit, on one thread, on three, and on the
// counts the program chooses itself beside two busy processes.
TEST(DynamicsScripts, ResultsDoNotDependOnTheThreadCounts) {
  expect_the_same_files(
      "LOAD_MAT\n1\n1.3e8 800\nSET_CELL\n5 5 3\nSET_GYRO\n0.017588\nMASQUE_CREATE\n150 100 3\n"
      "ADD_SHAPE\n3\n150 100 3 0 0 0 1\nTENSOR_CREATE\n0\nINIT_M\n4\nADD_EXT_FIELD\n1\n1000 300 0\n"
      "SET_BETA\n0.5\nSET_TIMESTEP\n0.0002\nRELAX\n1 1e-6 0\nSET_BETA\n0.01\nSET_HRF\n1\n0 0 2 0 0 0\n"
      "EXEC\n0.01 0 trace.dat\n64\nSOLVE_MATRIX_AR\n2\n3 12\n12\nEND\n",
      {"fort.101", "1m.dat", "1h.dat", "trace.dat", "eig.dat"}, {1, 3, 0});
}

// The same on more threads than the machine has processors, as a larger machine's team would be: on a
// film of 160 x 160 cells (large enough for the field's thread team) the tensor's transform, the field and
// a run in time give the same bits on 1, 9, 16 and 64 threads (9 and 16 once differed from 1 to 8 in the
// last bits of most field values).
TEST(DynamicsScripts, ResultsDoNotDependOnThreadCountsAboveTheProcessors) {
  expect_the_same_files(
      "LOAD_MAT\n1\n1.3e8 800\nSET_CELL\n5 5 10\nSET_GYRO\n0.017588\nSTUDY_SHAPE\n4\n800 800 10\n"
      "TENSOR_CREATE\n0\nINIT_M\n4\nCALC_FIELD\nH_SAVE\n2 h.dat\nADD_EXT_FIELD\n1\n1000 300 0\n"
      "SET_BETA\n0.1\nSET_TIMESTEP\n0.0002\nEXEC\n0.002 0 trace.dat\nM_SAVE\n2 m.dat\nEND\n",
      {"h.dat", "trace.dat", "m.dat"}, {1, 9, 16, 64});
}

TEST(DynamicsScripts, ExecWithoutATimeStepStopsWithAClearErrorAndNoTrace) {
  TempDir dir;
  const std::string script = kElement + "INIT_M\n4\nEXEC\n1 0 trace.dat\nEND\n";
  RunResult r = run_navek(dir, script);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(
      r.err,
      "NAVEK error: EXEC (input.dat line 18): the time step is not a positive number: give SET_TIMESTEP "
      "first, with a positive step or a negative one for the automatic choice\n");
  EXPECT_FALSE(std::filesystem::exists(dir / "trace.dat"));
}

// A 40 x 10 nm permalloy film of 2.5 nm cells, one layer (64 cells), in 1000 Oe. The fastest motion is
// the exchange wave with neighbouring cells in antiphase: each in-plane axis adds 8 A/(D^2 MS) = 208 kOe
// to its field, so omega_max ~ GYRO (H + 4 pi MS + 416 kOe) ~ 7.5e3 rad/ns, and the Runge-Kutta step is
// stable below 2.83/omega_max ~ 0.38 ps. Four cells across, the strip's fastest wave is a little slower
// (1 - cos(3 pi/4) = 1.71 instead of 2 along y): its limit lies near 0.415 ps.
const std::string kSmallCells =
    "LOAD_MAT\n1\n1.3e8 800\nSET_CELL\n2.5 2.5 2.5\nSET_GYRO\n0.017588\nMASQUE_CREATE\n40 10 2.5\n"
    "ADD_SHAPE\n3\n40 10 2.5 0 0 0 1\nTENSOR_CREATE\n0\nINIT_M\n2\n1 0.3 0.1\nADD_EXT_FIELD\n1\n1000 0 0\n";

int count_of(const std::string& text, const std::string& what) {
  int n = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// Beyond the stability limit the run goes on writing its records but warns once, naming the time of the
// step where it turned unstable (at 0.5 ps, after about ten steps the mean magnetization and the energy
// jump); below it nothing is said, also at 0.41 ps, within a few percent of the limit.
TEST(DynamicsScripts, ExecWarnsOnceWhenTheStepIsBeyondTheStabilityLimit) {
  struct Case {
    const char* dt;
    bool warns;
  };
  for (const Case c : {Case{"0.0005", true}, Case{"0.00045", true}, Case{"0.00041", false},
                       Case{"0.00035", false}, Case{"0.0001", false}}) {
    SCOPED_TRACE(c.dt);
    TempDir dir;
    RunResult r = run_navek(dir, kSmallCells + "SET_TIMESTEP\n" + c.dt + "\nEXEC\n0.05 0 trace.dat\nEND\n");
    ASSERT_EQ(r.status, 0) << r.err;
    const auto trace = split_lines(read_file(dir / "trace.dat"));
    // The step whose start passes 0.05 is the last (rounding of the clock may make that one step early).
    EXPECT_NEAR(static_cast<double>(trace.size()), std::floor(0.05 / std::stod(c.dt)) + 2, 1.0);
    for (const std::string& line : trace) ASSERT_EQ(line.size(), 86u);
    if (!c.warns) {
      EXPECT_EQ(r.err, "");
      continue;
    }
    EXPECT_EQ(count_of(r.err, "NAVEK warning:"), 1) << r.err;
    const std::string head = "NAVEK warning: EXEC (input.dat line 24): the run is unstable from time ";
    ASSERT_EQ(r.err.rfind(head, 0), 0u) << r.err;
    EXPECT_NE(r.err.find("take a smaller time step"), std::string::npos) << r.err;
    // The time named is the start time of a step of the trace, before its end.
    const double t = std::stod(r.err.substr(head.size()));
    EXPECT_GT(t, 0.0);
    EXPECT_LT(t, 0.05);
    const double steps = t / std::stod(c.dt);
    EXPECT_NEAR(steps, std::round(steps), 1e-6);
  }
}

// The automatic time step tries steps beyond the limit on purpose: its test runs give no warning, and it
// leaves COUNT (printed by STUDY_SHAPE without a shape) as the last shape set it.
TEST(DynamicsScripts, AutomaticTimeStepNeitherWarnsNorChangesCount) {
  TempDir dir;
  RunResult r = run_navek(dir, kSmallCells +
                                   "ADD_SHAPE\n3\n5 5 2.5 0 0 0 1\nSTUDY_SHAPE\n7\nSET_TIMESTEP\n-1\n"
                                   "STUDY_SHAPE\n7\nEND\n");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  const auto lines = after_banner(r);
  std::vector<std::string> counts;
  for (const std::string& l : lines)
    if (l.rfind(" STUDY_SHAPE ok", 0) == 0) counts.push_back(l);
  ASSERT_EQ(counts.size(), 2u);
  EXPECT_EQ(counts[0], " STUDY_SHAPE ok           4");  // the 2 x 2 cells of the last ADD_SHAPE
  EXPECT_EQ(counts[1], counts[0]);
}

// The Runge-Kutta relaxation says so too, with the time of its progress lines.
TEST(DynamicsScripts, RungeKuttaRelaxWarnsWhenTheStepIsBeyondTheStabilityLimit) {
  for (const char* dt : {"0.0005", "0.0001"}) {
    SCOPED_TRACE(dt);
    TempDir dir;
    RunResult r =
        run_navek(dir, kSmallCells + "SET_BETA\n0.5\nSET_TIMESTEP\n" + dt + "\nRELAX\n1 1e-6 0\nEND\n");
    ASSERT_EQ(r.status, 0) << r.err;
    if (std::string(dt) == "0.0001") {
      EXPECT_EQ(r.err, "");
      continue;
    }
    EXPECT_EQ(count_of(r.err, "NAVEK warning:"), 1) << r.err;
    EXPECT_EQ(
        r.err.rfind("NAVEK warning: RELAX (input.dat line 26): the run is unstable from relaxation time ", 0),
        0u)
        << r.err;
  }
}

// A column of 1 x 1 x 40 cells started along its axis keeps the same energy to the last bit from step to
// step: the relaxation ends there (after its second step), instead of running on to the step limit and
// printing a line per step.
TEST(DynamicsScripts, RungeKuttaRelaxEndsOnAnEnergyThatNoLongerChanges) {
  TempDir dir;
  RunResult r = run_navek(dir,
                          "LOAD_MAT\n1\n1.3e8 800\nSET_CELL\n5 5 10\nMASQUE_CREATE\n5 5 400\nADD_SHAPE\n3\n"
                          "5 5 400 0 0 0 1\nTENSOR_CREATE\n0\nINIT_M\n1\nSET_GYRO\n0.017588\nSET_BETA\n0.5\n"
                          "SET_TIMESTEP\n0.0002\nRELAX\n1 1e-3 0\nEND\n");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  std::vector<std::vector<double>> steps;
  for (const std::string& l : after_banner(r)) {
    const auto row = number_rows(l);
    if (!row.empty() && row[0].size() == 2) steps.push_back(row[0]);
  }
  ASSERT_EQ(steps.size(), 2u) << r.out;
  EXPECT_EQ(steps[0][1], steps[1][1]);
  EXPECT_EQ(relax_log(dir).size(), 1u);
  EXPECT_EQ(count_of(r.out, " RELAX ok\n"), 1);
}

// The frames of EXEC are "1.wrl", "2.wrl", ...: a trace of one of those names would be overwritten by a
// frame. It is refused before anything is written; a frame name the run does not reach is a trace name
// like any other.
TEST(DynamicsScripts, ExecRefusesATraceNamedLikeOneOfItsFrames) {
  const std::string base =
      "LOAD_MAT\n1\n0 800\nSET_CELL\n5 5 5\nMASQUE_CREATE\n5 5 5\nADD_SHAPE\n3\n5 5 5 0 0 0 "
      "1\nTENSOR_CREATE\n0\nINIT_M\n2\n1 0 1\nADD_EXT_FIELD\n1\n0 0 1000\nSET_TIMESTEP\n0.00006103515625\n";
  struct Case {
    const char* name;
    bool refused;
  };
  // 258 steps, a frame every 64: frames 1..4.
  for (const Case c : {Case{"1.wrl", true}, Case{"./4.wrl", true}, Case{"sub/../2.wrl", true},
                       Case{"5.wrl", false}, Case{"01.wrl", false}, Case{"sub/1.wrl", false}}) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    std::filesystem::create_directory(dir / "sub");
    write_file(dir / "1.wrl", "kept\n");
    RunResult r = run_navek(dir, base + "EXEC\n0.015625 0.00390625 '" + c.name + "'\nEND\n");
    if (c.refused) {
      EXPECT_EQ(r.status, 1);
      EXPECT_NE(r.err.find("NAVEK error: EXEC (input.dat line 22): the time trace file \"" +
                           std::string(c.name) + "\" is also the name of one of the run's VRML frames"),
                std::string::npos)
          << r.err;
      EXPECT_EQ(read_file(dir / "1.wrl"), "kept\n");
      EXPECT_FALSE(std::filesystem::exists(dir / "2.wrl"));
    } else {
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(split_lines(read_file(dir / c.name)).size(), 258u);
    }
  }
}

}  // namespace
}  // namespace navek::test
