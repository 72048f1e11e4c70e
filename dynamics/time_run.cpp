// Time-domain run, trace records and automatic time step; see time_run.h.
#include "dynamics/time_run.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <optional>

#include "base/cpu_time.h"
#include "base/error.h"
#include "base/finite.h"
#include "base/resources.h"
#include "dynamics/init_states.h"
#include "dynamics/relax.h"
#include "dynamics/vrml.h"
#include "io/format.h"

namespace navek {

void check_time_run(double dt, double gyro, double tend) {
  if (!(dt > 0.0) || !std::isfinite(dt))
    fail(
        "the time step is not a positive number: give SET_TIMESTEP first, with a positive step or a "
        "negative one for the automatic choice");
  if (!(gyro > 0.0) || !std::isfinite(gyro)) fail("the gyromagnetic factor GYRO must be positive");
  if (!std::isfinite(tend)) fail("the end time of the run is not a finite number");
  const double steps = tend * gyro / dt;
  if (steps > kMaxRunSteps)
    fail("the run would take about " + io::free_real(steps) +
         " steps (end time times GYRO over the time step), too many to count in time steps: give a "
         "larger step or an earlier end time");
}

double run_steps(double dt, double gyro, double tend) {
  return tend >= 0.0 ? std::floor(tend * gyro / dt) + 2.0 : 1.0;
}

double run_frames(double steps, double dt, double gyro, double tframe) {
  return tframe > 0.0 ? std::min(steps, std::floor(steps * dt / (tframe * gyro)) + 1.0) : 0.0;
}

void require_run_space(const std::string& fname, double steps, double extra_bytes, double extra_files) {
  // An end time far beyond the step (or a step far below it) asks for more records than any disk holds.
  require_disk_space(fname, steps * kTraceRecordBytes + extra_bytes, 1.0 + extra_files,
                     "the run of " + number_text(steps) + " time steps");
}

long frames_of_run(RunClock clock) {
  long frames = 0;
  for (;;) {
    const RunClock::Tick tick = clock.tick();
    if (tick.frame) ++frames;
    if (tick.last) return frames;
  }
}

namespace {

std::filesystem::path normal_path(const std::filesystem::path& p) {
  return std::filesystem::absolute(p).lexically_normal();
}

}  // namespace

void check_trace_name(const std::string& fname, const std::vector<std::string>& own,
                      const std::string& what) {
  const std::filesystem::path trace = normal_path(fname);
  for (const std::string& name : own)
    if (trace == normal_path(name))
      fail("the time trace file \"" + fname + "\" is also " + what + " (\"" + name +
           "\"): give the trace another name");
}

long frame_number(const std::string& fname) {
  const std::filesystem::path p = normal_path(fname);
  if (p.parent_path() != std::filesystem::current_path().lexically_normal()) return 0;
  const std::string name = p.filename().string();
  if (name.size() < 5 || name.size() > 22 || name.compare(name.size() - 4, 4, ".wrl") != 0 || name[0] == '0')
    return 0;
  const std::size_t digits = name.size() - 4;
  long n = 0;
  for (std::size_t c = 0; c < digits; ++c) {
    if (name[c] < '0' || name[c] > '9') return 0;
    n = 10 * n + (name[c] - '0');
  }
  return n;
}

TracedStep checked_step(FArray<double, 4>& m, const FieldContext& f, const AppliedField& applied, double dt,
                        double t, double gyro, double ms1, RkWorkspace& ws) {
  TracedStep r;
  r.step = iterate(m, f, applied, dt, t, ws);
  const double norm = static_cast<double>(f.cells.size()) * ms1;
  for (int c = 0; c < 3; ++c)
    r.mean[static_cast<std::size_t>(c)] = r.step.msum[static_cast<std::size_t>(c)] / norm;
  const std::string when = "the state at time " + number_text(t / gyro);
  if (!all_finite(r.mean.data(), r.mean.size()))
    fail("the mean magnetization of " + when +
         " is not a finite number (the sum of M over the magnetic cells, divided by MS of material 1 = " +
         number_text(ms1) + ", is too large to represent)");
  if (!std::isfinite(r.step.e))
    fail("the energy of " + when +
         " is not a finite number: its effective field is too large to represent (check the applied "
         "field, MS, the cell size and the tensor)");
  // A step far too large for the field blows the magnetization up: the run stops before a record of
  // values that are not numbers is written, and the trace keeps the steps up to here.
  if (r.step.lost_cells > 0)
    fail("the run is unstable: after the step from time " + number_text(t / gyro) + " the magnetization of " +
         std::to_string(r.step.lost_cells) +
         " cell(s) is no longer a finite number; the time step is too large for the field (SET_TIMESTEP with "
         "a negative value chooses one)");
  return r;
}

void write_trace_record(io::TextOut& trace, double t, double gyro, const TracedStep& s) {
  trace.put(io::fmt_f(t / gyro, 25, 14));
  for (double v : s.mean) trace.put(io::fmt_f(v, 12, 6));
  trace.put(io::fmt_f(s.step.e, 25, 3));
  trace.end_record();
}

RunOutcome fm(FArray<double, 4>& m, const FieldContext& f, const AppliedField& applied, double gyro,
              double dt, double tend, const std::string& fname, const FrameSettings& frames, double tframe,
              io::Units& units, io::TextOut& out, bool watch_stability) {
  check_time_run(dt, gyro, tend);
  const double steps = run_steps(dt, gyro, tend);
  const double scenes = run_frames(steps, dt, gyro, tframe);
  require_run_space(
      fname, steps,
      scenes * scene_bytes(static_cast<double>(f.cells.size()), frames.step1, frames.step2, frames.step3),
      scenes);
  // The name is looked at as a path below: one the script did not give (empty) is refused first.
  io::refuse_open_output(fname);
  // The frames are written while the trace is open: a trace named like one of them would be cut short
  // by a scene. Counting the frames takes every step of the clock, so only a frame-like name is counted.
  if (const long n = frame_number(fname); n > 0 && n <= frames_of_run(RunClock{gyro, dt, tend, tframe}))
    check_trace_name(fname, {io::fmt_i(n, 0) + ".wrl"}, "the name of one of the run's VRML frames");
  RunOutcome r;
  RkWorkspace ws(m);
  const double ms1 = (*f.ms)(1);
  std::optional<io::TextOut> trace;  // opened once the first step has passed its checks
  RunClock clock{gyro, dt, tend, tframe};
  StabilityWatch stability;
  const double start = cpu_seconds();
  for (;;) {
    const TracedStep traced = checked_step(m, f, applied, dt, clock.t, gyro, ms1, ws);
    if (!trace) trace.emplace(fname, io::Writing::kGrowing);
    write_trace_record(*trace, clock.t, gyro, traced);
    if (watch_stability) stability.check(traced.step, clock.t / gyro);
    ++r.steps;
    r.zero_cells = std::max(r.zero_cells, traced.step.zero_cells);
    const RunClock::Tick tick = clock.tick();
    if (tick.frame) {
      ++r.frames;
      print_red_m(units, m, *f.masque, frames.layout, frames.step1, frames.step2, frames.step3,
                  io::fmt_i(r.frames, 0) + ".wrl");
    }
    if (tick.last) break;
  }
  out.free({"time spent ", cpu_seconds() - start});
  trace->close();
  return r;
}

double set_timestep(const FieldContext& f, const AppliedField& applied, const FArray<double, 4>& like,
                    RandomEngine& rng, io::Units& units, io::TextOut& out) {
  if (f.cells.size() == 0)
    fail("the sample has no magnetic cells: there is nothing to choose a time step for");
  FArray<double, 4> mr(like), mref(like), mtry(like), h(like);
  initrandom(mr, *f.ms, *f.masque, rng);
  inith(h, applied, 0.0);
  add_field(f, mr, h);
  const long nc = h.extent(0) * h.extent(1) * h.extent(2);
  double hmax = 0.0;
  for (std::int64_t p : f.cells.pos) {
    const double hx = h.data()[p], hy = h.data()[p + nc], hz = h.data()[p + 2 * nc];
    const double len = std::sqrt(hx * hx + hy * hy + hz * hz);
    if (len > hmax || std::isnan(len)) hmax = len;
  }
  if (!(hmax > 0.0) || !std::isfinite(hmax))
    fail(hmax == 0.0
             ? "the effective field of the test state is zero on every magnetic cell, so it sets no time "
               "scale: give SET_TIMESTEP a positive step"
             : "the effective field of the test state is not finite: check the tensor and the fields");
  double dt = 1.0 / (16.0 * hmax);
  const double first = dt;
  out.free({dt});
  const double ttot = 128.0 * dt;
  const FrameSettings none;
  // The search tries steps beyond the stability limit on purpose: its runs are not watched.
  mref = mr;
  fm(mref, f, applied, 1.0, dt, ttot, "test.dat", none, -1.0, units, out, false);
  // A state whose torque vanishes (up to rounding) has no dynamics to resolve: no step is too large.
  if (delta_measure(f.cells, *f.ms, mref, mr) <= kStillDelta) {
    warn(
        "the test state does not move under its field (zero torque), so no step is too large; the time "
        "step stays at the first estimate 1/(16 HMAX)");
    return first;
  }
  for (int doubling = 1;; ++doubling) {
    dt = 2.0 * dt;
    mtry = mr;
    fm(mtry, f, applied, 1.0, dt, ttot, "test.dat", none, -1.0, units, out, false);
    const double delta = delta_measure(f.cells, *f.ms, mtry, mref);
    out.free({dt, delta});
    // A run that diverged has an undefined measure: that step is too large as well.
    if (delta > 0.01 || std::isnan(delta)) return 0.5 * dt;
    if (doubling >= kMaxStepDoublings) {
      warn("the test runs still agree after " + std::to_string(doubling) +
           " doublings of the step, so they set no limit; the time step stays at the first estimate "
           "1/(16 HMAX)");
      return first;
    }
  }
}

}  // namespace navek
