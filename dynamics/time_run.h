// Runs in time: the time-domain run fm under the static field and the periodic drive, with its time trace
// file (one record per step: time, mean magnetization, energy) and VRML frames, and the automatic choice
// of the time step, which compares test runs of doubling steps. The clock runs in internal units (script
// time multiplied by gyro); end time and frame interval are in script units.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "base/farray.h"
#include "base/random.h"
#include "dynamics/field.h"
#include "dynamics/rk4.h"
#include "io/files.h"
#include "io/units.h"

namespace navek {

// No run comes near this many steps; beyond it the clock t + dt would advance by less than a step, and
// far beyond it not at all.
constexpr double kMaxRunSteps = 1e15;

// Checks that a run in time can end: a positive finite step, a positive gyro factor, a finite end time,
// and no more than kMaxRunSteps steps to reach it.
void check_time_run(double dt, double gyro, double tend);

// The clock of a run in time, internal units: t is the start time of the next step, tf the frame clock.
// tick() follows each step: that step was the last when its start time t/gyro exceeded tend; t and tf
// advance by dt; a frame falls when tframe > 0 and tf/gyro >= tframe, and the frame clock restarts at 0.
struct RunClock {
  double gyro, dt, tend, tframe;
  double t = 0.0, tf = 0.0;
  struct Tick {
    bool last = false;
    bool frame = false;
  };
  Tick tick() {
    Tick k;
    k.last = t / gyro > tend;
    t += dt;
    tf += dt;
    k.frame = tframe > 0.0 && tf / gyro >= tframe;
    if (k.frame) tf = 0.0;
    return k;
  }
};

// The frames a run of this clock takes, counted with the same sums of the clock as the run itself.
long frames_of_run(RunClock clock);

// Refuses a time trace named like one of the run's own files `own` (the same file once both names are
// made absolute and normal), which the run would write over while the trace is open or after it. `what`
// says what the clashing file is, as in "one of the files of the projection run".
void check_trace_name(const std::string& fname, const std::vector<std::string>& own, const std::string& what);

// The number n when fname names a VRML frame "<n>.wrl" of the working folder (n written without leading
// zeros, n >= 1), else 0.
long frame_number(const std::string& fname);

// Number of steps (trace records) of a run from t = 0 to tend (script time) with the internal step dt:
// the step whose start time exceeds tend is the last. A floating-point count: it may exceed every integer.
double run_steps(double dt, double gyro, double tend);

// Bytes of one record of the time trace: F25.14, 3F12.6, F25.3 and the line end.
constexpr double kTraceRecordBytes = 25 + 3 * 12 + 25 + 1;

// Refuses, before any file is opened, a run of `steps` steps whose trace fname, with `extra_bytes` in
// `extra_files` further files (frames, tables), would not fit on the disk.
void require_run_space(const std::string& fname, double steps, double extra_bytes, double extra_files);

// Number of frames of a run of `steps` steps at one frame per tframe (script time, > 0), at most one per
// step: the bound that sizes its frame files.
double run_frames(double steps, double dt, double gyro, double tframe);

// One step of a traced run, taken and checked before anything of it is written: the mean magnetization
// of the state at time t, then one Runge-Kutta step from t with the energy of that state. A mean or an
// energy that is not a finite number (a field or MS too large), or a step that leaves cells no longer
// finite (a step far too large for the field), ends the run with an error; the record is not written.
struct TracedStep {
  std::array<double, 3> mean{};
  RkStep step;
};
TracedStep checked_step(FArray<double, 4>& m, const FieldContext& f, const AppliedField& applied, double dt,
                        double t, double gyro, double ms1, RkWorkspace& ws);

// The trace record of a step taken from time t: t/gyro (F25.14), the mean magnetization (3F12.6) and the
// energy (F25.3), written whole.
void write_trace_record(io::TextOut& trace, double t, double gyro, const TracedStep& s);

// VRML frames of a run: the scene layout and block steps (VRML4, VRML1..VRML3).
struct FrameSettings {
  int layout = 1, step1 = 1, step2 = 1, step3 = 1;
};

// What a run did.
struct RunOutcome {
  long steps = 0;
  long frames = 0;
  long zero_cells = 0;
};

// The time-domain run: from t = 0, one traced step after another until the step whose start time
// exceeds tend (script time) has been taken; every tframe (script time, > 0) a VRML scene of m named
// "<frame>.wrl". The trace file is replaced. Prints "time spent " at the end on `out`. A run whose
// trace and scenes would not fit on the disk, or whose trace is named like one of its frames, is refused
// before the trace file is opened, and so is a run whose first step fails the checks of checked_step: the
// trace is opened (and an earlier file of its name replaced) only once the first step has passed them. A
// run that fails them later stops there with an error; its trace then holds the records of every step
// before, which show how it diverged. A step beyond the stability limit of the Runge-Kutta step gives one
// warning naming its time (script units), unless `watch_stability` is off; the run goes on.
RunOutcome fm(FArray<double, 4>& m, const FieldContext& f, const AppliedField& applied, double gyro,
              double dt, double tend, const std::string& fname, const FrameSettings& frames, double tframe,
              io::Units& units, io::TextOut& out, bool watch_stability = true);

// No test state is stable at more doublings than this (the Runge-Kutta step becomes unstable after a
// few); reaching it means the test runs do not respond to the step.
constexpr int kMaxStepDoublings = 30;
// A reference run that changes the state by no more than this (DELTA) has not moved: its torque is zero
// up to rounding.
constexpr double kStillDelta = 1e-12;

// The automatic time step (internal units): from a random state drawn from `rng`, the first estimate 1/(16
// HMAX), then doubled while a test run of the same length ends within DELTA 0.01 of the reference run. Prints
// the first estimate and each tried step with its DELTA; the test runs write "test.dat". A trial whose
// measure is not a number (the run diverged) counts as too large. A test state that does not move, and a
// search that reaches kMaxStepDoublings, keep the first estimate with a warning; a zero field is an error.
double set_timestep(const FieldContext& f, const AppliedField& applied, const FArray<double, 4>& like,
                    RandomEngine& rng, io::Units& units, io::TextOut& out);

}  // namespace navek
