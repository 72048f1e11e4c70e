// Runs in time: the trace file (layout, record count, time units), a single cell precessing at the field
// frequency, the energy of an undamped undriven run, and the automatic time step with its edge cases.
#include <gtest/gtest.h>

#include <algorithm>

#include <cmath>
#include <filesystem>
#include <sstream>

#include "base/error.h"
#include "base/random.h"
#include "dynamics/init_states.h"
#include "dynamics/time_run.h"
#include "tests/dynamics/sample_fixture.h"
#include "tests/support/run_navek.h"

namespace navek::test {
namespace {

struct TraceRecord {
  double t, mx, my, mz, e;
};

std::vector<TraceRecord> read_trace(const std::filesystem::path& p) {
  std::vector<TraceRecord> r;
  for (const std::string& line : split_lines(read_file(p))) {
    EXPECT_EQ(line.size(), 86u) << line;
    r.push_back({std::stod(line.substr(0, 25)), std::stod(line.substr(25, 12)),
                 std::stod(line.substr(37, 12)), std::stod(line.substr(49, 12)),
                 std::stod(line.substr(61, 25))});
  }
  return r;
}

// Runs fm in a temporary folder, with standard-output lines going to a file there.
struct RunDir {
  TempDir dir;
  io::Units units;
  std::filesystem::path cwd = std::filesystem::current_path();
  RunDir() { std::filesystem::current_path(dir.path()); }
  ~RunDir() { std::filesystem::current_path(cwd); }
  std::vector<std::string> lines(const std::string& name) { return split_lines(read_file(dir / name)); }
};

TEST(TimeRun, SixRecordsForTheEndTimeTwoAndTheStepAHalf) {
  for (double gyro : {1.0, 2.0}) {
    SCOPED_TRACE(gyro);
    RunDir run;
    FieldSample s = single_cube_cell(800.0);
    FArray<double, 4> m = make_field(s.g), h0 = make_field(s.g);
    m(0, 0, 0, 1) = 800.0;
    h0(0, 0, 0, 3) = 0.1;
    io::TextOut out((run.dir / "stdout.txt").string(), io::Writing::kStandardOutput);
    // The step is internal time: 0.5 script time units are 0.5 gyro internal ones.
    const RunOutcome r = fm(m, s.context(1), {&h0, nullptr, 0.0}, gyro, 0.5 * gyro, 2.0, "trace.dat", {},
                            -1.0, run.units, out);
    out.close();
    EXPECT_EQ(r.steps, 6);
    const auto rec = read_trace(run.dir / "trace.dat");
    ASSERT_EQ(rec.size(), 6u);
    for (std::size_t k = 0; k < 6; ++k) EXPECT_EQ(rec[k].t, 0.5 * k);
    EXPECT_EQ(split_lines(read_file(run.dir / "trace.dat"))[0].substr(0, 25), "         0.00000000000000");
    EXPECT_EQ(rec[0].mx, 1.0);
    // Energy of the state at the start: -(M . H) = -(M . (-4pi/3) M) = 4pi/3 MS^2.
    EXPECT_NEAR(rec[0].e, 4.0 * M_PI / 3.0 * 800.0 * 800.0, 1e-3);
    const auto lines = run.lines("stdout.txt");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].rfind(" time spent ", 0), 0u);
    EXPECT_FALSE(std::filesystem::exists(run.dir / "1.wrl"));  // no frame interval, no scene
  }
}

TEST(TimeRun, ZeroEndTimeTakesTwoStepsAndANegativeOneOne) {
  RunDir run;
  FieldSample s = single_cube_cell(800.0);
  FArray<double, 4> m = make_field(s.g), h0 = make_field(s.g);
  m(0, 0, 0, 3) = 800.0;
  io::TextOut out((run.dir / "stdout.txt").string(), io::Writing::kStandardOutput);
  EXPECT_EQ(fm(m, s.context(1), {&h0, nullptr, 0.0}, 1.0, 0.1, 0.0, "a.dat", {}, 0.0, run.units, out).steps,
            2);
  EXPECT_EQ(fm(m, s.context(1), {&h0, nullptr, 0.0}, 1.0, 0.1, -1.0, "b.dat", {}, 0.0, run.units, out).steps,
            1);
}

TEST(TimeRun, AStepThatIsNotPositiveIsRefusedBeforeTheTraceIsOpened) {
  RunDir run;
  FieldSample s = single_cube_cell(800.0);
  FArray<double, 4> m = make_field(s.g), h0 = make_field(s.g);
  m(0, 0, 0, 3) = 800.0;
  io::TextOut out((run.dir / "stdout.txt").string(), io::Writing::kStandardOutput);
  for (double dt : {-1.0, 0.0, std::nan("")}) {
    try {
      fm(m, s.context(1), {&h0, nullptr, 0.0}, 1.0, dt, 1.0, "t.dat", {}, 0.0, run.units, out);
      ADD_FAILURE() << "no error for dt " << dt;
    } catch (const RunError& e) {
      EXPECT_NE(std::string(e.what()).find("give SET_TIMESTEP first"), std::string::npos);
    }
  }
  EXPECT_THROW(
      fm(m, s.context(1), {&h0, nullptr, 0.0}, 1.0, 0.1, std::nan(""), "t.dat", {}, 0.0, run.units, out),
      RunError);
  EXPECT_THROW(fm(m, s.context(1), {&h0, nullptr, 0.0}, 0.0, 0.1, 1.0, "t.dat", {}, 0.0, run.units, out),
               RunError);
  EXPECT_FALSE(std::filesystem::exists(run.dir / "t.dat"));
}

TEST(TimeRun, OneCellPrecessesAtTheFieldFrequencyInScriptTimeWithAUnitMeanMagnetization) {
  RunDir run;
  const double gyro = 0.017588, hz = 1000.0, theta = 0.3;  // times in ns, frequencies in rad/ns
  FieldSample s = single_cube_cell(800.0);
  FArray<double, 4> m = make_field(s.g), h0 = make_field(s.g);
  m(0, 0, 0, 1) = 800.0 * std::sin(theta);
  m(0, 0, 0, 3) = 800.0 * std::cos(theta);
  h0(0, 0, 0, 3) = hz;
  io::TextOut out((run.dir / "stdout.txt").string(), io::Writing::kStandardOutput);
  const double dt_script = 0.002;
  fm(m, s.context(1), {&h0, nullptr, 0.0}, gyro, dt_script * gyro, 0.5, "trace.dat", {}, -1.0, run.units,
     out);
  const auto rec = read_trace(run.dir / "trace.dat");
  ASSERT_GE(rec.size(), 251u);
  const double omega = gyro * hz;  // rad per ns
  for (const TraceRecord& r : rec) {
    EXPECT_NEAR(std::sqrt(r.mx * r.mx + r.my * r.my + r.mz * r.mz), 1.0, 2e-6);
    EXPECT_NEAR(r.mx, std::sin(theta) * std::cos(omega * r.t), 2e-6) << r.t;
    EXPECT_NEAR(r.my, std::sin(theta) * std::sin(omega * r.t), 2e-6) << r.t;
  }
}

// Whatever the random start, an undamped run without drive keeps its energy.
TEST(TimeRun, AnUndampedUndrivenRunKeepsItsEnergy) {
  for (const std::uint64_t seed : {1ull, 2ull, 3ull, 4ull, 5ull}) {
    SCOPED_TRACE(seed);
    RunDir run;
    const Grid g{4, 3, 1, 1};
    FieldSample s = permalloy_box(g, 5.0);
    FArray<double, 4> m = make_field(g), h0 = make_field(g);
    RandomEngine rng(seed);
    initrandom(m, s.ms, s.mask, rng);
    io::TextOut out((run.dir / "stdout.txt").string(), io::Writing::kStandardOutput);
    // The automatic step lets a test run stray by up to 1 % of the reference; over 300 such steps the
    // fourth-order scheme's energy error of a random state can reach a few 1e-4. Half that step divides
    // it by about 30, so the check holds for every random start.
    const double dt = set_timestep(s.context(1), {&h0, nullptr, 0.0}, m, rng, run.units, out) / 2;
    fm(m, s.context(1), {&h0, nullptr, 0.0}, 1.0, dt, 300 * dt, "trace.dat", {}, -1.0, run.units, out);
    const auto rec = read_trace(run.dir / "trace.dat");
    ASSERT_GT(rec.size(), 300u);
    for (const TraceRecord& r : rec) EXPECT_NEAR(r.e, rec[0].e, 1e-4 * std::fabs(rec[0].e));
    expect_lengths(m, s.mask, 800.0);
  }
}

// One cell at 90 degrees to 1000 Oe with GYRO = 2: a step of H dt = 3.2 (internal) is beyond the limit
// 2.83 of the Runge-Kutta step; at 2.5 it is not. The run warns once, at the start time of its first step
// (script units), and still writes every record; the automatic time step's test runs turn the watch off.
TEST(TimeRun, AStepBeyondTheStabilityLimitWarnsOnceUnlessTheWatchIsOff) {
  struct Case {
    double hdt;
    bool watch, warns;
  };
  for (const Case c : {Case{3.2, true, true}, Case{3.2, false, false}, Case{2.5, true, false}}) {
    SCOPED_TRACE(std::to_string(c.hdt) + (c.watch ? " watched" : " not watched"));
    RunDir run;
    FieldSample s = single_cube_cell(800.0);
    FArray<double, 4> m = make_field(s.g), h0 = make_field(s.g);
    m(0, 0, 0, 1) = 800.0;
    h0(0, 0, 0, 3) = 1000.0;
    io::TextOut out((run.dir / "stdout.txt").string(), io::Writing::kStandardOutput);
    testing::internal::CaptureStderr();
    const RunOutcome r = fm(m, s.context(1), {&h0, nullptr, 0.0}, 2.0, c.hdt / 1000.0, 0.02, "trace.dat", {},
                            -1.0, run.units, out, c.watch);
    const std::string err = testing::internal::GetCapturedStderr();
    out.close();
    EXPECT_EQ(static_cast<std::size_t>(r.steps), read_trace(run.dir / "trace.dat").size());
    EXPECT_GT(r.steps, 10);
    if (c.warns)
      EXPECT_NE(err.find("the run is unstable from time 0 on: in the step from that time a cell's "
                         "magnetization turned by "),
                std::string::npos)
          << err;
    else
      EXPECT_EQ(err, "");
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), c.warns ? 1 : 0);
  }
}

TEST(AutomaticStep, DoublesFromTheFirstEstimateAndReturnsHalfTheFirstStepThatFails) {
  RunDir run;
  RandomEngine rng(21);
  const Grid g{3, 2, 0, 1};
  FieldSample s = permalloy_box(g, 5.0);
  FArray<double, 4> like = make_field(g), h0 = make_field(g);
  for (auto& v : h0) v = 100.0;
  io::TextOut out((run.dir / "stdout.txt").string(), io::Writing::kStandardOutput);
  const double dt = set_timestep(s.context(1), {&h0, nullptr, 0.0}, like, rng, run.units, out);
  out.close();
  std::vector<std::vector<double>> rows;
  for (const std::string& line : run.lines("stdout.txt")) {
    if (line.find("time spent") != std::string::npos) continue;
    std::istringstream ss(line);
    std::vector<double> v;
    double x;
    while (ss >> x) v.push_back(x);
    rows.push_back(v);
  }
  ASSERT_GE(rows.size(), 2u);
  ASSERT_EQ(rows[0].size(), 1u);
  const double first = rows[0][0];
  for (std::size_t k = 1; k < rows.size(); ++k) {
    ASSERT_EQ(rows[k].size(), 2u);
    EXPECT_NEAR(rows[k][0], first * std::pow(2.0, static_cast<double>(k)), 1e-13 * rows[k][0]);
    if (k + 1 < rows.size()) {
      EXPECT_LE(rows[k][1], 0.01);
    }
  }
  EXPECT_GT(rows.back()[1], 0.01);
  EXPECT_NEAR(dt, 0.5 * rows.back()[0], 1e-13 * dt);
  // test.dat holds the last trial run, in internal time: its steps are that run's step.
  const auto rec = read_trace(run.dir / "test.dat");
  ASSERT_GE(rec.size(), 2u);
  EXPECT_NEAR(rec[1].t, rows.back()[0], 1e-13);
}

TEST(AutomaticStep, AFieldThatIsZeroEverywhereIsAClearError) {
  RunDir run;
  RandomEngine rng(21);
  const Grid g{1, 1, 0, 1};
  FArray<std::int32_t, 3> mask = make_mask(g);
  mask.fill(1);
  FieldSample s(g, std::move(mask), {800.0}, make_aij(g));  // a tensor of zeros
  FArray<double, 4> like = make_field(g), h0 = make_field(g);
  io::TextOut out((run.dir / "stdout.txt").string(), io::Writing::kStandardOutput);
  EXPECT_THROW(set_timestep(s.context(1), {&h0, nullptr, 0.0}, like, rng, run.units, out), RunError);
}

TEST(AutomaticStep, AStateThatDoesNotMoveEndsAtTheFirstEstimate) {
  // A lone cube cell without applied field: its own field is parallel to M, the torque is zero.
  RunDir run;
  RandomEngine rng(21);
  FieldSample s = single_cube_cell(800.0);
  FArray<double, 4> like = make_field(s.g), h0 = make_field(s.g);
  io::TextOut out((run.dir / "stdout.txt").string(), io::Writing::kStandardOutput);
  testing::internal::CaptureStderr();
  const double dt = set_timestep(s.context(1), {&h0, nullptr, 0.0}, like, rng, run.units, out);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_DOUBLE_EQ(dt, 1.0 / (16.0 * 4.0 * M_PI / 3.0 * 800.0));
  EXPECT_NE(err.find("does not move"), std::string::npos);
}

TEST(AutomaticStep, TheDriveAmplitudeEntersAtFrequencyZero) {
  // Without the drive the field is zero; its real part alone sets HMAX.
  RunDir run;
  RandomEngine rng(21);
  const Grid g{0, 0, 0, 1};
  FArray<std::int32_t, 3> mask = make_mask(g);
  mask.fill(1);
  FieldSample s(g, std::move(mask), {800.0}, make_aij(g));
  FArray<double, 4> like = make_field(g), h0 = make_field(g);
  FArray<std::complex<double>, 4> hrf(Range{0, 0}, Range{0, 0}, Range{0, 0}, Range{1, 3});
  hrf(0, 0, 0, 3) = {250.0, 7.0};
  io::TextOut out((run.dir / "stdout.txt").string(), io::Writing::kStandardOutput);
  set_timestep(s.context(1), {&h0, &hrf, 0.0}, like, rng, run.units, out);
  out.close();
  EXPECT_NEAR(std::stod(run.lines("stdout.txt")[0]), 1.0 / (16.0 * 250.0), 1e-17);
}

}  // namespace
}  // namespace navek::test
