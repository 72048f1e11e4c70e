// Runs in time: the time-domain run fm under the static field and the periodic drive, with its time trace
// file (one record per step: time, mean magnetization, energy) and VRML frames, and the automatic choice
// of the time step, which compares test runs of doubling steps. The clock runs in internal units (script
// time multiplied by gyro); end time and frame interval are in script units.
#pragma once

#include <array>
#include <cstdint>
#include <string>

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

// Mean magnetization over the magnetic cells divided by ms1 (the ms of material 1, for every cell).
std::array<double, 3> mean_magnetization(const MagneticCells& cells, const FArray<double, 4>& m, double ms1);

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

// One step of a traced run: writes t/gyro and the mean magnetization of the state at time t (F25.14,
// 3F12.6), advances m by one Runge-Kutta step from t and ends the record with the energy of that state
// (F25.3). Returns the step's result.
RkStep traced_step(io::TextOut& trace, FArray<double, 4>& m, const FieldContext& f,
                   const AppliedField& applied, double dt, double t, double gyro, double ms1,
                   RkWorkspace& ws);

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
// trace and scenes would not fit on the disk is refused before the trace file is opened.
RunOutcome fm(FArray<double, 4>& m, const FieldContext& f, const AppliedField& applied, double gyro,
              double dt, double tend, const std::string& fname, const FrameSettings& frames, double tframe,
              io::Units& units, io::TextOut& out);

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
